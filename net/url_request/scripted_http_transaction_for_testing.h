// A transaction factory for tests of the URL request layer: every
// transaction answers with what the test's script gives for the request it
// was started (or restarted) with, now or on a later task: a start error,
// a header block, a body in chunks, a challenge, a read error. The factory
// keeps what each transaction was started with. Tests only.

#ifndef NET_URL_REQUEST_SCRIPTED_HTTP_TRANSACTION_FOR_TESTING_H_
#define NET_URL_REQUEST_SCRIPTED_HTTP_TRANSACTION_FOR_TESTING_H_

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/http_transaction_factory.h"
#include "net/http/http_util.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/upload/upload_data_stream.h"

namespace net::test {

struct ScriptedResponse {
  // Not OK: the start fails with it (the headers below still show).
  int start_result = OK;
  bool start_async = true;
  // Lines separated by "\n", the status line first; empty: no headers.
  std::string headers = "HTTP/1.1 200 OK";
  // Each read returns bytes of one chunk at most, then 0 at the end.
  std::vector<std::string> body_chunks;
  bool reads_async = false;
  // Returned instead of the end of the body.
  int body_end_result = OK;
  std::optional<AuthChallengeDetails> challenge;
  // What the connected callback learns of the server's certificate.
  bool known_root = false;
  // With ERR_SSL_CLIENT_AUTH_CERT_NEEDED: the authorities the server names.
  std::vector<std::string> cert_authorities;
  // The connection protocol the response claims (0 unknown, 5 a QUIC one).
  int32_t connection_info = 0;
  // The connection's TLS details: none for a plain connection.
  SSLInfo ssl_info;
  // The server's address as the transaction reports it; none: unknown.
  std::optional<IPEndPoint> remote_endpoint;
  // Body bytes the transaction received but nobody has read yet.
  int64_t unread_body_bytes = 0;
  // What the transaction says went wrong beyond the error code.
  bool quic_broken = false;
  // When the request went out and the headers came back; null: the
  // response carries no times.
  base::WallTime response_time;
  // Bytes the transaction counts as received with the headers, before any
  // body byte is read.
  int64_t header_bytes = 0;
  // The addresses the transaction tried and failed to connect to.
  ConnectionAttempts connection_attempts;
  // The start reads the whole upload body (as a network transaction sends
  // it) before it answers; an upload that fails ends the start with its
  // error. Off: the body is left unread.
  bool read_upload = false;
};

// What one Start or restart saw.
struct ScriptedStart {
  std::string url;
  std::string method;
  HttpRequestHeaders headers;
  int32_t load_flags = 0;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  // The credentials of a restart, as "user:password".
  std::optional<std::string> credentials;
  // A restart with a client certificate: whether one was given.
  std::optional<bool> client_certificate;
  // The cache's run numbers the request carried.
  std::optional<int64_t> clear_run_id;
  std::optional<int64_t> current_run_id;
  // The rest of the request description, as the transaction was given it.
  HttpRequestInfo request_info;
};

class ScriptedTransactionFactory;

class ScriptedTransaction : public HttpTransaction {
 public:
  explicit ScriptedTransaction(ScriptedTransactionFactory* factory)
      : factory_(factory) {}
  ~ScriptedTransaction() override;

  [[nodiscard]] int Start(const HttpRequestInfo* request_info,
                          NetCompletionCallback callback,
                          const SourcedNetLog&) override {
    request_info_ = request_info;
    return Begin(std::nullopt, std::move(callback));
  }
  [[nodiscard]] int RestartIgnoringLastError(
      NetCompletionCallback callback) override {
    return Begin(std::nullopt, std::move(callback));
  }
  [[nodiscard]] int RestartWithCertificate(
      X509CertificateRef client_cert, SSLPrivateKeyRef,
      NetCompletionCallback callback) override {
    return Begin(std::nullopt, std::move(callback),
                 static_cast<bool>(client_cert));
  }
  [[nodiscard]] int RestartWithAuth(const UserCredentials& credentials,
                                    NetCompletionCallback callback) override {
    std::string text;
    for (char16_t c : credentials.username()) text += static_cast<char>(c);
    text += ':';
    for (char16_t c : credentials.password()) text += static_cast<char>(c);
    return Begin(text, std::move(callback));
  }
  bool CanRetryForAuth() const override { return false; }
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override {
    int result = response_.body_end_result;
    if (chunk_ < response_.body_chunks.size()) {
      const std::string& chunk = response_.body_chunks[chunk_];
      result = std::min<int>(buf_len, static_cast<int>(chunk.size() - offset_));
      std::memcpy(buf->data(), chunk.data() + offset_, result);
      offset_ += result;
      if (offset_ == chunk.size()) {
        ++chunk_;
        offset_ = 0;
      }
      received_ += result;
    }
    if (!response_.reads_async) return result;
    base::GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](base::WeakHandle<ScriptedTransaction> self,
                          NetCompletionCallback callback, int result) {
                         if (self) std::move(callback).Run(result);
                       },
                       weak_factory_.GetWeakHandle(), std::move(callback),
                       result));
    return ERR_IO_PENDING;
  }
  void StopCacheWrite() override {}
  int64_t TotalReceivedBytes() const override {
    return response_.header_bytes + received_;
  }
  int64_t TotalSentBytes() const override { return 0; }
  int64_t ReceivedBodyBytes() const override {
    return received_ + response_.unread_body_bytes;
  }
  void MarkBodyConsumed() override { body_consumed_ = true; }
  const HttpResponseInfo* ResponseInfo() const override {
    return info_.headers || info_.cert_request_info ? &info_ : nullptr;
  }
  LoadState CurrentLoadState() const override { return LoadState::IDLE; }
  bool RemoteEndpoint(IPEndPoint* endpoint) const override {
    if (!response_.remote_endpoint) return false;
    *endpoint = *response_.remote_endpoint;
    return true;
  }
  void FillErrorDetails(NetErrorDetails* details) const override {
    details->connection_info = response_.connection_info;
    details->quic_broken = response_.quic_broken;
  }
  void ChangePriority(NetRequestPriority) override {}
  void SetConnectedCallback(const ConnectedCallback& callback) override {
    connected_callback_ = callback;
  }
  void SetRequestHeadersCallback(RequestHeadersCallback) override {}
  void SetEarlyResponseHeadersCallback(ResponseHeadersCallback) override {}
  void SetResponseHeadersCallback(ResponseHeadersCallback) override {}
  void SetModifyRequestHeadersCallback(
      ModifyRequestHeadersCallback callback) override {
    modify_headers_callback_ = std::move(callback);
  }
  ConnectionAttempts GetConnectionAttempts() const override {
    return response_.connection_attempts;
  }
  void CloseConnectionOnDestruction() override { close_on_destruction_ = true; }

 private:
  [[nodiscard]] int Begin(
      std::optional<std::string> credentials, NetCompletionCallback callback,
      std::optional<bool> client_certificate = std::nullopt);
  // Reads the upload to its end, then completes the start with `result`
  // (or with the upload's error).
  void ReadUpload(int result, NetCompletionCallback callback);
  void OnUploadStep(int step);
  // The connected callback answered later.
  void ConnectedLater(int result) {
    std::move(pending_start_callback_)
        .Run(result != OK ? result : response_.start_result);
  }

  ScriptedTransactionFactory* const factory_;
  const HttpRequestInfo* request_info_ = nullptr;
  ScriptedResponse response_;
  HttpResponseInfo info_;
  size_t chunk_ = 0;
  size_t offset_ = 0;
  int64_t received_ = 0;
  bool body_consumed_ = false;
  ConnectedCallback connected_callback_;
  NetCompletionCallback pending_start_callback_;
  ModifyRequestHeadersCallback modify_headers_callback_;
  bool close_on_destruction_ = false;
  // The start's result and callback while the upload is read.
  int upload_result_ = OK;
  NetCompletionCallback upload_callback_;
  NetBufferRef<SizedNetBuffer> upload_buffer_;
  enum class UploadState { kNotStarted, kInitializing, kReading, kDone };
  UploadState upload_state_ = UploadState::kNotStarted;
  base::WeakHandleFactory<ScriptedTransaction> weak_factory_{this};
};

class ScriptedTransactionFactory : public HttpTransactionFactory {
 public:
  using Script = std::function<ScriptedResponse(const ScriptedStart&)>;

  explicit ScriptedTransactionFactory(Script script)
      : script_(std::move(script)) {}

  std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority) override {
    ++created_;
    return std::make_unique<ScriptedTransaction>(this);
  }
  HttpCache* Cache() override { return nullptr; }
  HttpNetworkSession* Session() override { return nullptr; }

  const std::vector<ScriptedStart>& starts() const { return starts_; }
  // The headers of each start as the modify-request-headers callback left
  // them; only starts with such a callback are recorded.
  const std::vector<HttpRequestHeaders>& modified_headers() const {
    return modified_headers_;
  }
  int created() const { return created_; }
  // Transactions destroyed after being asked to close their connection.
  int connections_closed() const { return connections_closed_; }

 private:
  friend class ScriptedTransaction;

  ScriptedResponse Respond(ScriptedStart start) {
    starts_.push_back(start);
    return script_(starts_.back());
  }

  Script script_;
  std::vector<ScriptedStart> starts_;
  std::vector<HttpRequestHeaders> modified_headers_;
  int created_ = 0;
  int connections_closed_ = 0;
};

inline ScriptedTransaction::~ScriptedTransaction() {
  if (close_on_destruction_) ++factory_->connections_closed_;
}

inline int ScriptedTransaction::Begin(std::optional<std::string> credentials,
                                      NetCompletionCallback callback,
                                      std::optional<bool> client_certificate) {
  ScriptedStart start;
  start.url = request_info_->url.spec();
  start.method = request_info_->method;
  start.headers = request_info_->extra_headers;
  start.load_flags = request_info_->load_flags;
  start.privacy_mode = request_info_->privacy_mode;
  start.credentials = std::move(credentials);
  start.client_certificate = client_certificate;
  start.clear_run_id = request_info_->clear_run_id;
  start.current_run_id = request_info_->current_run_id;
  start.request_info = *request_info_;
  response_ = factory_->Respond(start);
  // As a network transaction: connected, then the headers are finished.
  // The connected callback's error ends the start.
  int connected = OK;
  if (!connected_callback_.is_null()) {
    TransportInfo transport;
    transport.cert_is_issued_by_known_root = response_.known_root;
    connected = connected_callback_.Run(
        transport, base::BindSingleUse(&ScriptedTransaction::ConnectedLater,
                                       weak_factory_.GetWeakHandle()));
  }
  if (!modify_headers_callback_.is_null()) {
    HttpRequestHeaders headers = start.headers;
    modify_headers_callback_.Run(&headers);
    factory_->modified_headers_.push_back(std::move(headers));
  }
  chunk_ = 0;
  offset_ = 0;
  info_ = HttpResponseInfo();
  if (!response_.headers.empty()) {
    info_.headers =
        HttpResponseHeaders::Create(HttpText::JoinRawHeaderBlock(response_.headers));
  }
  info_.auth_challenge = response_.challenge;
  info_.request_time = response_.response_time;
  info_.response_time = response_.response_time;
  info_.original_response_time = response_.response_time;
  info_.network_accessed = true;
  info_.connection_info = response_.connection_info;
  info_.ssl_info = response_.ssl_info;
  if (response_.start_result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    auto cert_request = std::make_shared<SSLCertRequestInfo>();
    cert_request->host_and_port = HostAndPort::FromURL(request_info_->url);
    cert_request->cert_authorities = response_.cert_authorities;
    info_.cert_request_info = std::move(cert_request);
  }
  if (connected == ERR_IO_PENDING) {
    pending_start_callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  const int result = connected != OK ? connected : response_.start_result;
  if (response_.read_upload && request_info_->upload_data_stream) {
    ReadUpload(result, std::move(callback));
    return ERR_IO_PENDING;
  }
  if (!response_.start_async) return result;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<ScriptedTransaction> self,
                        NetCompletionCallback callback, int result) {
                       if (self) std::move(callback).Run(result);
                     },
                     weak_factory_.GetWeakHandle(), std::move(callback),
                     result));
  return ERR_IO_PENDING;
}

inline void ScriptedTransaction::ReadUpload(int result,
                                            NetCompletionCallback callback) {
  upload_result_ = result;
  upload_callback_ = std::move(callback);
  upload_buffer_ = SizedNetBuffer::Create(65536);
  upload_state_ = UploadState::kNotStarted;
  // The first step runs from a task, as a sending network transaction's
  // would: the start never completes inside Start.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&ScriptedTransaction::OnUploadStep,
                                     weak_factory_.GetWeakHandle(), OK));
}

inline void ScriptedTransaction::OnUploadStep(int step) {
  UploadDataStream* upload = request_info_->upload_data_stream.get();
  for (;;) {
    if (step == ERR_IO_PENDING) return;
    if (step < 0) {
      std::move(upload_callback_).Run(step);
      return;
    }
    auto next = base::BindSingleUse(&ScriptedTransaction::OnUploadStep,
                                    weak_factory_.GetWeakHandle());
    switch (upload_state_) {
      case UploadState::kNotStarted:
        upload_state_ = UploadState::kInitializing;
        step = upload->Init(std::move(next), SourcedNetLog());
        continue;
      case UploadState::kInitializing:
        upload_state_ = UploadState::kReading;
        break;
      case UploadState::kReading:
        // `step` bytes were read; none is the end.
        if (step == 0) upload_state_ = UploadState::kDone;
        break;
      case UploadState::kDone:
        break;
    }
    if (upload_state_ == UploadState::kDone || upload->IsEOF()) {
      upload_state_ = UploadState::kDone;
      std::move(upload_callback_).Run(upload_result_);
      return;
    }
    step = upload->Read(upload_buffer_.get(), 65536, std::move(next));
  }
}

}  // namespace net::test

#endif  // NET_URL_REQUEST_SCRIPTED_HTTP_TRANSACTION_FOR_TESTING_H_
