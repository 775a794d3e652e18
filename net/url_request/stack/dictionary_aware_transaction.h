// DictionaryAwareTransaction: wraps a network transaction for compression
// dictionary transport. When the request may use a shared dictionary and
// its getter finds one, the wrapper holds it, learns from the response's
// Content-Encoding whether the body is compressed against it ("dcb", or
// "dcz" when enabled), loads the dictionary's bytes, and holds reads back
// until they are there. Without a dictionary it is transparent.
// DictionaryAwareTransactionFactory wraps every transaction of a factory.

#ifndef NET_URL_REQUEST_STACK_DICTIONARY_AWARE_TRANSACTION_H_
#define NET_URL_REQUEST_STACK_DICTIONARY_AWARE_TRANSACTION_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/filter/source_stream.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/http_transaction_factory.h"
#include "net/http/shared_dictionary.h"
#include "net/log/sourced_net_log.h"

namespace net {

class DictionaryAwareTransaction : public HttpTransaction {
 public:
  enum class DictionaryStatus : int32_t {
    kNoDictionary = 0,
    kReadingDictionary = 1,
    kDictionaryLoaded = 2,
    kDictionaryFailed = 3,
  };
  enum class DictionaryEncoding : int32_t { kNone = 0, kDcb = 1, kDcz = 2 };

  DictionaryAwareTransaction(std::unique_ptr<HttpTransaction> inner,
                             bool enable_dcz);
  ~DictionaryAwareTransaction() override;

  // HttpTransaction:
  [[nodiscard]] int Start(const HttpRequestInfo* request_info,
                          NetCompletionCallback callback,
                          const SourcedNetLog& net_log) override;
  [[nodiscard]] int RestartIgnoringLastError(
      NetCompletionCallback callback) override;
  [[nodiscard]] int RestartWithCertificate(
      X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key,
      NetCompletionCallback callback) override;
  [[nodiscard]] int RestartWithAuth(const UserCredentials& credentials,
                                    NetCompletionCallback callback) override;
  bool CanRetryForAuth() const override { return inner_->CanRetryForAuth(); }
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  void StopCacheWrite() override { inner_->StopCacheWrite(); }
  int64_t TotalReceivedBytes() const override {
    return inner_->TotalReceivedBytes();
  }
  int64_t TotalSentBytes() const override { return inner_->TotalSentBytes(); }
  int64_t ReceivedBodyBytes() const override {
    return inner_->ReceivedBodyBytes();
  }
  void MarkBodyConsumed() override { inner_->MarkBodyConsumed(); }
  const HttpResponseInfo* ResponseInfo() const override;
  LoadState CurrentLoadState() const override {
    return inner_->CurrentLoadState();
  }
  bool LoadTiming(LoadTimingRecord* load_timing) const override {
    return inner_->LoadTiming(load_timing);
  }
  void FillInternalLoadTiming(HttpStreamInternalTiming* timing) const override {
    inner_->FillInternalLoadTiming(timing);
  }
  bool RemoteEndpoint(IPEndPoint* endpoint) const override {
    return inner_->RemoteEndpoint(endpoint);
  }
  void FillErrorDetails(NetErrorDetails* details) const override {
    inner_->FillErrorDetails(details);
  }
  void ChangePriority(NetRequestPriority priority) override {
    inner_->ChangePriority(priority);
  }
  // Kept here: the inner transaction reports to the wrapper first.
  void SetConnectedCallback(const ConnectedCallback& callback) override {
    connected_callback_ = callback;
  }
  void SetRequestHeadersCallback(RequestHeadersCallback callback) override {
    inner_->SetRequestHeadersCallback(std::move(callback));
  }
  void SetEarlyResponseHeadersCallback(
      ResponseHeadersCallback callback) override {
    inner_->SetEarlyResponseHeadersCallback(std::move(callback));
  }
  void SetResponseHeadersCallback(ResponseHeadersCallback callback) override {
    inner_->SetResponseHeadersCallback(std::move(callback));
  }
  // The wrapper installs its own on the inner transaction.
  void SetModifyRequestHeadersCallback(
      ModifyRequestHeadersCallback callback) override;
  ConnectionAttempts GetConnectionAttempts() const override {
    return inner_->GetConnectionAttempts();
  }
  void CloseConnectionOnDestruction() override {
    inner_->CloseConnectionOnDestruction();
  }
  // A WebSocket handshake's stream comes from the network transaction.
  void SetWebSocketHandshakeStreamCreateHelper(
      WebSocketHandshakeStreamCreateHelper* helper) override {
    inner_->SetWebSocketHandshakeStreamCreateHelper(helper);
  }

  // Kept here, not passed on; must be set before a dictionary is offered.
  void SetReadAllowedCallback(base::ReusableCallback<bool()> callback) override {
    read_allowed_callback_ = std::move(callback);
  }

  DictionaryStatus dictionary_status() const { return dictionary_status_; }
  DictionaryEncoding encoding() const { return encoding_; }

 private:
  [[nodiscard]] int OnConnected(const TransportInfo& info,
                                NetCompletionCallback callback);
  void OnModifyRequestHeaders(url::CanonicalURL request_url,
                              HttpRequestHeaders* headers);
  void OnStartCompleted(NetCompletionCallback callback, int result);
  DictionaryEncoding ResponseEncoding() const;
  void StartDictionaryRead();
  void OnDictionaryLoaded(base::MonotonicTime read_start, int result);
  void OnReplayedReadDone(int result);
  // Reads the body through the header check and the decoder that uses the
  // dictionary, made on the first read.
  [[nodiscard]] int ReadDecoded(NetBuffer* buf, int buf_len,
                                NetCompletionCallback callback);

  struct PendingRead {
    NetBufferRef<NetBuffer> buffer;
    int size = 0;
    NetCompletionCallback callback;
  };

  const bool enable_dcz_;
  std::shared_ptr<SharedDictionary> dictionary_;
  DictionaryEncoding encoding_ = DictionaryEncoding::kNone;
  DictionaryStatus dictionary_status_ = DictionaryStatus::kNoDictionary;
  std::optional<PendingRead> pending_read_;
  base::ReusableCallback<bool()> read_allowed_callback_;
  std::unique_ptr<HttpTransaction> inner_;
  std::unique_ptr<SourceStream> decoding_stream_;
  std::unique_ptr<HttpResponseInfo> response_info_;
  ConnectedCallback connected_callback_;
  bool is_known_root_ = false;
  bool is_document_ = false;
  SourcedNetLog net_log_;
  base::ReusableCallback<std::shared_ptr<SharedDictionary>()> dictionary_getter_;
  NetCompletionCallback replayed_read_callback_;
  base::WeakHandleFactory<DictionaryAwareTransaction> weak_factory_{this};
};

class DictionaryAwareTransactionFactory : public HttpTransactionFactory {
 public:
  DictionaryAwareTransactionFactory(std::unique_ptr<HttpTransactionFactory> inner,
                                    bool enable_dcz)
      : inner_(std::move(inner)), enable_dcz_(enable_dcz) {}

  std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority priority) override {
    return std::make_unique<DictionaryAwareTransaction>(
        inner_->CreateTransaction(priority), enable_dcz_);
  }
  HttpCache* Cache() override { return inner_->Cache(); }
  HttpNetworkSession* Session() override { return inner_->Session(); }

 private:
  const std::unique_ptr<HttpTransactionFactory> inner_;
  const bool enable_dcz_;
};

// The key that keeps dictionaries apart: none unless the frame origin and
// the isolation key's top-frame site are both known, not opaque and the
// key carries no nonce.
std::optional<SharedDictionaryIsolationKey> MakeDictionaryIsolationKey(
    const NetworkIsolationKey& network_isolation_key,
    const std::optional<url::SecurityOrigin>& frame_origin);

}  // namespace net

#endif  // NET_URL_REQUEST_STACK_DICTIONARY_AWARE_TRANSACTION_H_
