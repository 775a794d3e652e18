// Scripted peers of the cache transaction: a network layer whose
// transactions answer from a script or a responder per URL path, and a
// memory store that can pass for a disk store and hold its answers. Shared
// by the cache's unit tests and its fuzz entry point; no test framework.

#ifndef NET_HTTP_CACHE_HTTP_CACHE_SCRIPTED_PEERS_H_
#define NET_HTTP_CACHE_HTTP_CACHE_SCRIPTED_PEERS_H_

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/http/cache/http_cache.h"
#include "net/http/cache/http_cache_transaction.h"
#include "net/http/http_byte_range.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/http_util.h"
#include "net/ssl/ssl_cert_request_info.h"

namespace net::cache_transaction_test {

class ScriptedTransaction;

class ManualClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  base::WallTime now_ = base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
};

// The request flag that marks a prefetch for main frames only.
inline constexpr int32_t kLoadRestrictedPrefetchForMainFrame = 1 << 14;

// One scripted answer: header text ("\n" between lines) and body.
struct Answer {
  std::string headers;
  std::string body;
  int error = OK;
  // The answer waits until the test releases it.
  bool hold = false;
  // The certificate status of the connection it came over.
  CertStatus cert_status = 0;
  // What a body read answers once the body is out: 0 (its end) or an error
  // (the connection failed mid-body).
  int body_error = OK;
  // Where the body lies in the resource it is a piece of; reads record the
  // stretches they hand out at this offset (`ScriptedNetwork::delivered`).
  int64_t body_origin = 0;
};

// What one network request carried.
struct SentRequest {
  std::string method;
  std::string url;
  HttpRequestHeaders headers;
  // Sent again with credentials after a challenge.
  bool auth_retry = false;
};

// A resource the scripted network serves as a server would: whole, or the
// one range asked for while "If-Range" (when sent) matches its tag, or a
// 304 when "If-None-Match" matches.
struct Resource {
  std::string etag;
  std::string body;
};

// A network layer whose transactions answer from a script per URL path:
// answers are used in order, the last one repeated. A path without a
// script is answered by its resource.
class ScriptedNetwork : public HttpTransactionFactory {
 public:
  explicit ScriptedNetwork(ManualClock* clock) : clock_(clock) {}

  void Script(const std::string& path, std::vector<Answer> answers) {
    scripts_[path] = std::deque<Answer>(answers.begin(), answers.end());
  }
  void Serve(const std::string& path, Resource resource) {
    scripts_.erase(path);
    resources_[path] = std::move(resource);
  }
  // Answers every request of `path` from `responder`, which sees what the
  // request carried; before any script or resource of the path.
  using Responder = std::function<Answer(const HttpRequestInfo&)>;
  void Respond(const std::string& path, Responder responder) {
    responders_[path] = std::move(responder);
  }
  // The stretches [start, end) of their resources that body reads of each
  // path handed out, in the order read.
  using Stretches = std::vector<std::pair<int64_t, int64_t>>;
  const Stretches& delivered(const std::string& path) { return delivered_[path]; }
  // Header text of a 103 response handed out before every answer of `path`.
  void SetEarlyHints(const std::string& path, std::string hints) {
    early_hints_[path] = std::move(hints);
  }
  // Whether the transactions can be sent again with credentials.
  void set_can_retry_for_auth(bool can) { can_retry_for_auth_ = can; }
  // Answers as a layer that decoded each body with a shared dictionary,
  // from half as many bytes off the network.
  void set_shared_dictionary(bool used) { shared_dictionary_ = used; }
  const std::vector<SentRequest>& sent() const { return sent_; }
  // Per request sent, what the read-allowed callback it was given answered
  // (none: it was given none).
  const std::vector<std::optional<bool>>& read_allowed() const { return read_allowed_; }
  // Body reads wait until the test answers them (or the transaction goes).
  void set_hold_reads(bool hold) { hold_reads_ = hold; }
  size_t held_reads() const { return held_reads_.size(); }
  // Answers the held body reads with the bytes that come next.
  void ReleaseHeldReads();
  // Answers the held requests.
  void ReleaseHeld() {
    std::map<const void*, NetCompletionCallback> held = std::move(held_);
    held_.clear();
    for (auto& [trans, callback] : held) std::move(callback).Run(OK);
  }

  std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority priority) override;
  HttpCache* Cache() override { return nullptr; }
  HttpNetworkSession* Session() override { return nullptr; }

 private:
  friend class ScriptedTransaction;

  Answer Take(const HttpRequestInfo& request) {
    const std::string path(request.url.ComponentView(url::PATH));
    if (auto responder = responders_.find(path); responder != responders_.end())
      return responder->second(request);
    std::deque<Answer>& answers = scripts_[path];
    if (answers.empty()) {
      auto resource = resources_.find(path);
      if (resource != resources_.end())
        return ServeResource(resource->second, request.extra_headers);
      return {"HTTP/1.1 404 Not Found", "", OK};
    }
    Answer answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }

  static Answer ServeResource(const Resource& resource,
                              const HttpRequestHeaders& headers) {
    const int64_t size = static_cast<int64_t>(resource.body.size());
    const std::string common =
        "\nCache-Control: max-age=3600\nAccept-Ranges: bytes\nETag: " +
        resource.etag;
    if (headers.GetHeader("If-None-Match") == resource.etag)
      return {"HTTP/1.1 304 Not Modified" + common, ""};
    std::optional<std::string> range = headers.GetHeader("Range");
    std::optional<std::string> if_range = headers.GetHeader("If-Range");
    std::vector<HttpByteRange> ranges;
    if (range && (!if_range || *if_range == resource.etag) &&
        HttpText::ParseRanges(*range, &ranges) && ranges.size() == 1) {
      HttpByteRange piece = ranges[0];
      if (!piece.ComputeBounds(size)) {
        return {"HTTP/1.1 416 Range Not Satisfiable\nContent-Range: bytes */" +
                    std::to_string(size) + common,
                ""};
      }
      const int64_t first = piece.first_byte_position();
      const int64_t length = piece.last_byte_position() - first + 1;
      return {"HTTP/1.1 206 Partial Content\nContent-Range: bytes " +
                  std::to_string(first) + "-" +
                  std::to_string(piece.last_byte_position()) + "/" +
                  std::to_string(size) + "\nContent-Length: " +
                  std::to_string(length) + common,
              resource.body.substr(first, length)};
    }
    return {"HTTP/1.1 200 OK\nContent-Length: " + std::to_string(size) + common,
            resource.body};
  }

  ManualClock* const clock_;
  std::map<std::string, std::deque<Answer>> scripts_;
  std::map<std::string, Resource> resources_;
  std::map<std::string, Responder> responders_;
  std::map<std::string, Stretches> delivered_;
  bool can_retry_for_auth_ = false;
  bool shared_dictionary_ = false;
  std::map<std::string, std::string> early_hints_;
  std::vector<SentRequest> sent_;
  std::vector<std::optional<bool>> read_allowed_;
  std::map<const void*, NetCompletionCallback> held_;
  bool hold_reads_ = false;
  std::map<ScriptedTransaction*, NetCompletionCallback> held_reads_;
};

class ScriptedTransaction : public HttpTransaction {
 public:
  // The status bit a TLS connection reports for the certificate errors the
  // tests answer with.
  static CertStatus CertStatusOfError(int error) {
    switch (error) {
      case ERR_CERT_DATE_INVALID: return CERT_STATUS_DATE_INVALID;
      case ERR_CERT_AUTHORITY_INVALID: return CERT_STATUS_AUTHORITY_INVALID;
      case ERR_CERT_CONTAINS_ERRORS: return CERT_STATUS_INVALID;
      case ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN:
        return CERT_STATUS_PINNED_KEY_MISSING;
      default: return 0;
    }
  }

  explicit ScriptedTransaction(ScriptedNetwork* network) : network_(network) {}
  ~ScriptedTransaction() override {
    network_->held_.erase(this);
    network_->held_reads_.erase(this);
  }

  [[nodiscard]] int Start(const HttpRequestInfo* request,
                          NetCompletionCallback callback,
                          const SourcedNetLog&) override {
    request_ = request;
    network_->sent_.push_back(
        {request->method, request->url.spec(), request->extra_headers});
    network_->read_allowed_.push_back(
        read_allowed_.is_null() ? std::nullopt : std::optional<bool>(read_allowed_.Run()));
    return TakeAnswer(std::move(callback));
  }
  // Takes the next answer for the request.
  int TakeAnswer(NetCompletionCallback callback) {
    const HttpRequestInfo* request = request_;
    Answer answer = network_->Take(*request);
    if (answer.error != OK) {
      // What a network transaction that tried reports with its failure.
      past_cert_status_ = CertStatusOfError(answer.error);
      response_ = HttpResponseInfo();
      response_.network_accessed = true;
      response_.ssl_info.cert_status = past_cert_status_;
      if (answer.error == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
        response_.cert_request_info = std::make_shared<SSLCertRequestInfo>();
      }
      return answer.error;
    }
    response_ = HttpResponseInfo();
    // Past a certificate error the connection's state keeps its status.
    response_.ssl_info.cert_status =
        std::exchange(past_cert_status_, 0) | answer.cert_status;
    offset_ = 0;
    response_.request_time = network_->clock_->Now();
    response_.response_time = network_->clock_->Now();
    response_.network_accessed = true;
    // As the network transaction marks a prefetched answer.
    response_.unused_since_prefetch = (request->load_flags & kLoadPrefetch) != 0;
    response_.restricted_prefetch =
        (request->load_flags & kLoadRestrictedPrefetchForMainFrame) != 0;
    response_.shared_dictionary_used = network_->shared_dictionary_;
    auto hints = network_->early_hints_.find(
        std::string(request->url.ComponentView(url::PATH)));
    if (hints != network_->early_hints_.end() && early_callback_) {
      early_callback_.Run(std::make_shared<HttpResponseHeaders>(
          HttpText::JoinRawHeaderBlock(hints->second + "\n")));
    }
    response_.headers = std::make_shared<HttpResponseHeaders>(
        HttpText::JoinRawHeaderBlock(answer.headers + "\n"));
    body_ = request->method == "HEAD" ? "" : answer.body;
    body_error_ = answer.body_error;
    path_ = std::string(request->url.ComponentView(url::PATH));
    body_origin_ = answer.body_origin;
    if (!answer.hold) return OK;
    network_->held_[this] = std::move(callback);
    return ERR_IO_PENDING;
  }
  // Past a scripted error the next answer comes, as from a network
  // transaction that goes on past a certificate error.
  [[nodiscard]] int RestartIgnoringLastError(
      NetCompletionCallback callback) override {
    return TakeAnswer(std::move(callback));
  }
  // With a client certificate the next answer comes.
  [[nodiscard]] int RestartWithCertificate(X509CertificateRef, SSLPrivateKeyRef,
                                           NetCompletionCallback callback) override {
    return TakeAnswer(std::move(callback));
  }
  [[nodiscard]] int RestartWithAuth(const UserCredentials&,
                                    NetCompletionCallback callback) override {
    if (!network_->can_retry_for_auth_) return ERR_NOT_IMPLEMENTED;
    network_->sent_.push_back({request_->method, request_->url.spec(),
                               request_->extra_headers, /*auth_retry=*/true});
    return TakeAnswer(std::move(callback));
  }
  bool CanRetryForAuth() const override {
    const int code = response_.headers ? response_.headers->response_code() : 0;
    return network_->can_retry_for_auth_ && (code == 401 || code == 407);
  }
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override {
    if (network_->hold_reads_) {
      held_buf_ = NetBufferRef<NetBuffer>(buf);
      held_buf_len_ = buf_len;
      network_->held_reads_[this] = std::move(callback);
      return ERR_IO_PENDING;
    }
    return Deliver(buf, buf_len);
  }
  // Answers a held read.
  int ReadHeld() {
    NetBufferRef<NetBuffer> buf = std::move(held_buf_);
    return Deliver(buf.get(), held_buf_len_);
  }
  // The next bytes of the body into `buf`; past its end the answer's body
  // error (0 when it ends cleanly).
  int Deliver(NetBuffer* buf, int buf_len) {
    const int n = std::min<int>(buf_len, static_cast<int>(body_.size() - offset_));
    if (n == 0) return body_error_;
    std::copy_n(body_.data() + offset_, n, buf->data());
    const int64_t start = body_origin_ + static_cast<int64_t>(offset_);
    network_->delivered_[path_].emplace_back(start, start + n);
    offset_ += n;
    return n;
  }
  void StopCacheWrite() override {}
  // The header block counts as received once the answer is there.
  int64_t TotalReceivedBytes() const override {
    return (response_.headers ? 100 : 0) + static_cast<int64_t>(offset_);
  }
  int64_t TotalSentBytes() const override { return 10; }
  int64_t ReceivedBodyBytes() const override {
    return network_->shared_dictionary_ ? offset_ / 2 : offset_;
  }
  void MarkBodyConsumed() override {}
  const HttpResponseInfo* ResponseInfo() const override { return &response_; }
  LoadState CurrentLoadState() const override { return LoadState::IDLE; }
  bool RemoteEndpoint(IPEndPoint*) const override { return false; }
  void FillErrorDetails(NetErrorDetails*) const override {}
  void ChangePriority(NetRequestPriority) override {}
  void SetConnectedCallback(const ConnectedCallback&) override {}
  void SetRequestHeadersCallback(RequestHeadersCallback) override {}
  void SetEarlyResponseHeadersCallback(
      ResponseHeadersCallback callback) override {
    early_callback_ = std::move(callback);
  }
  void SetResponseHeadersCallback(ResponseHeadersCallback) override {}
  void SetModifyRequestHeadersCallback(ModifyRequestHeadersCallback) override {}
  void SetReadAllowedCallback(base::ReusableCallback<bool()> callback) override {
    read_allowed_ = std::move(callback);
  }
  ConnectionAttempts GetConnectionAttempts() const override { return {}; }
  void CloseConnectionOnDestruction() override {}

 private:
  ResponseHeadersCallback early_callback_;
  base::ReusableCallback<bool()> read_allowed_;
  ScriptedNetwork* const network_;
  const HttpRequestInfo* request_ = nullptr;
  HttpResponseInfo response_;
  std::string body_;
  size_t offset_ = 0;
  int body_error_ = OK;
  int64_t body_origin_ = 0;
  std::string path_;
  CertStatus past_cert_status_ = 0;
  NetBufferRef<NetBuffer> held_buf_;
  int held_buf_len_ = 0;
};

inline std::unique_ptr<HttpTransaction> ScriptedNetwork::CreateTransaction(
    NetRequestPriority) {
  return std::make_unique<ScriptedTransaction>(this);
}

inline void ScriptedNetwork::ReleaseHeldReads() {
  std::map<ScriptedTransaction*, NetCompletionCallback> held = std::move(held_reads_);
  held_reads_.clear();
  for (auto& [trans, callback] : held) std::move(callback).Run(trans->ReadHeld());
}

// Forwards to a scripted network that outlives the cache, so that
// transactions and their network transactions may outlive the cache.
class ForwardingNetwork : public HttpTransactionFactory {
 public:
  explicit ForwardingNetwork(ScriptedNetwork* network) : network_(network) {}
  std::unique_ptr<HttpTransaction> CreateTransaction(
      NetRequestPriority priority) override {
    return network_->CreateTransaction(priority);
  }
  HttpCache* Cache() override { return nullptr; }
  HttpNetworkSession* Session() override { return nullptr; }

 private:
  ScriptedNetwork* const network_;
};

// A memory store that can pass for a disk store (the transaction counts
// only those) and can hold its open, create and doom answers until the
// test releases them, in order.
class ForwardingStore : public disk_cache::DiskCacheBackend {
 public:
  explicit ForwardingStore(disk_cache::CacheKind kind)
      : DiskCacheBackend(kind),
        inner_(disk_cache::MemBackendImpl::CreateBackend(1 << 20, nullptr)) {}

  void set_hold(bool hold) { hold_ = hold; }
  size_t held() const { return held_.size(); }
  // Answers the held operations in the order they were asked.
  void Release() {
    std::deque<base::SingleUseCallback<void()>> held = std::move(held_);
    held_.clear();
    for (auto& answer : held) std::move(answer).Run();
  }
  const std::vector<std::string>& calls() const { return calls_; }
  // Runs on every open, create and doom asked of the store.
  void set_call_observer(std::function<void()> observer) {
    call_observer_ = std::move(observer);
  }

  int32_t CountEntries(NetCompletionCallback callback) override {
    return inner_->CountEntries(std::move(callback));
  }
  disk_cache::EntryOpenResult OpenOrCreateEntry(
      const std::string& key, NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    Called("open-or-create " + key);
    return Hold(inner_->OpenOrCreateEntry(key, priority, {}), std::move(callback));
  }
  disk_cache::EntryOpenResult OpenEntry(
      const std::string& key, NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    Called("open " + key);
    return Hold(inner_->OpenEntry(key, priority, {}), std::move(callback));
  }
  disk_cache::EntryOpenResult CreateEntry(
      const std::string& key, NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    Called("create " + key);
    return Hold(inner_->CreateEntry(key, priority, {}), std::move(callback));
  }
  int DoomEntry(const std::string& key, NetRequestPriority priority,
                NetCompletionCallback callback) override {
    Called("doom " + key);
    const int rv = inner_->DoomEntry(key, priority, {});
    if (!hold_ || !callback) return rv;
    held_.push_back(base::BindSingleUse(
        [](NetCompletionCallback callback, int rv) { std::move(callback).Run(rv); },
        std::move(callback), rv));
    return ERR_IO_PENDING;
  }
  int DoomAllEntries(NetCompletionCallback callback) override {
    return inner_->DoomAllEntries(std::move(callback));
  }
  int DoomEntriesBetween(base::WallTime initial, base::WallTime end,
                         NetCompletionCallback callback) override {
    return inner_->DoomEntriesBetween(initial, end, std::move(callback));
  }
  int DoomEntriesSince(base::WallTime initial,
                       NetCompletionCallback callback) override {
    return inner_->DoomEntriesSince(initial, std::move(callback));
  }
  int64_t CalculateSizeOfAllEntries(
      disk_cache::SizeCompletionCallback callback) override {
    return inner_->CalculateSizeOfAllEntries(std::move(callback));
  }
  std::unique_ptr<disk_cache::EntryIterator> NewEntryIterator() override {
    return inner_->NewEntryIterator();
  }
  void ReportStats(std::vector<std::pair<std::string, std::string>>* stats) override {
    inner_->ReportStats(stats);
  }
  void OnExternalCacheHit(const std::string& key) override {
    inner_->OnExternalCacheHit(key);
  }
  uint8_t GetEntryHints(const std::string& key) const override {
    auto found = hints_.find(key);
    return found != hints_.end() ? found->second : inner_->GetEntryHints(key);
  }
  void set_hints(const std::string& key, uint8_t hints) { hints_[key] = hints; }
  int64_t MaxEntryFileSize() const override { return inner_->MaxEntryFileSize(); }

 private:
  disk_cache::EntryOpenResult Hold(disk_cache::EntryOpenResult result,
                                   disk_cache::EntryOpenResultCallback callback) {
    if (!hold_) return result;
    auto shared = std::make_shared<disk_cache::EntryOpenResult>(std::move(result));
    held_.push_back(base::BindSingleUse(
        [](disk_cache::EntryOpenResultCallback callback,
           std::shared_ptr<disk_cache::EntryOpenResult> result) {
          std::move(callback).Run(std::move(*result));
        },
        std::move(callback), shared));
    return disk_cache::EntryOpenResult::MakeError(ERR_IO_PENDING);
  }

  void Called(std::string call) {
    calls_.push_back(std::move(call));
    if (call_observer_) call_observer_();
  }

  std::unique_ptr<disk_cache::MemBackendImpl> inner_;
  std::function<void()> call_observer_;
  bool hold_ = false;
  std::deque<base::SingleUseCallback<void()>> held_;
  std::vector<std::string> calls_;
  std::map<std::string, uint8_t> hints_;
};

class ForwardingStoreFactory : public HttpCacheBackendFactory {
 public:
  ForwardingStoreFactory(disk_cache::CacheKind kind, ForwardingStore** made)
      : HttpCacheBackendFactory(kind, disk_cache::BackendChoice::kDefault,
                                nullptr, base::FilePath(), 0, false),
        kind_(kind),
        made_(made) {}
  disk_cache::BackendCreationResult CreateBackend(
      NetLog*, disk_cache::BackendCreationCallback) override {
    auto store = std::make_unique<ForwardingStore>(kind_);
    *made_ = store.get();
    return disk_cache::BackendCreationResult::Made(std::move(store));
  }

 private:
  const disk_cache::CacheKind kind_;
  ForwardingStore** const made_;
};

}  // namespace net::cache_transaction_test

#endif  // NET_HTTP_CACHE_HTTP_CACHE_SCRIPTED_PEERS_H_
