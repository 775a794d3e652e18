// Cache transactions over the memory store and a scripted network layer, on
// a mock clock: every table row says what the network was asked and what
// the caller got.

#include "net/http/http_cache_transaction.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/json/json_writer.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/http/http_cache.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_byte_range.h"
#include "net/http/http_cache_stored_response.h"
#include "net/http/http_cache_zstd_test_util.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_util.h"
#include "net/http/no_vary_search_cache.h"
#include "net/cert/cert_status_flags.h"
#include "net/log/net_log.h"

namespace net {
namespace {

class ManualClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  base::WallTime now_ = base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
};

// The request flag that marks a prefetch for main frames only.
constexpr int32_t kLoadRestrictedPrefetchForMainFrame = 1 << 14;

// One scripted answer: header text ("\n" between lines) and body.
struct Answer {
  std::string headers;
  std::string body;
  int error = OK;
  // The answer waits until the test releases it.
  bool hold = false;
  // The certificate status of the connection it came over.
  CertStatus cert_status = 0;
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
  bool can_retry_for_auth_ = false;
  bool shared_dictionary_ = false;
  std::map<std::string, std::string> early_hints_;
  std::vector<SentRequest> sent_;
  std::map<const void*, NetCompletionCallback> held_;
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
  ~ScriptedTransaction() override { network_->held_.erase(this); }

  int Start(const HttpRequestInfo* request, NetCompletionCallback callback,
            const SourcedNetLog&) override {
    request_ = request;
    network_->sent_.push_back(
        {request->method, request->url.spec(), request->extra_headers});
    return TakeAnswer(std::move(callback));
  }
  // Takes the next answer for the request.
  int TakeAnswer(NetCompletionCallback callback) {
    const HttpRequestInfo* request = request_;
    Answer answer = network_->Take(*request);
    if (answer.error != OK) {
      past_cert_status_ = CertStatusOfError(answer.error);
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
    if (!answer.hold) return OK;
    network_->held_[this] = std::move(callback);
    return ERR_IO_PENDING;
  }
  // Past a scripted error the next answer comes, as from a network
  // transaction that goes on past a certificate error.
  int RestartIgnoringLastError(NetCompletionCallback callback) override {
    return TakeAnswer(std::move(callback));
  }
  int RestartWithAuth(const UserCredentials&,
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
  int Read(NetBuffer* buf, int buf_len, NetCompletionCallback) override {
    const int n = std::min<int>(buf_len, static_cast<int>(body_.size() - offset_));
    std::copy_n(body_.data() + offset_, n, buf->data());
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
  ConnectionAttempts GetConnectionAttempts() const override { return {}; }
  void CloseConnectionOnDestruction() override {}

 private:
  ResponseHeadersCallback early_callback_;
  ScriptedNetwork* const network_;
  const HttpRequestInfo* request_ = nullptr;
  HttpResponseInfo response_;
  std::string body_;
  size_t offset_ = 0;
  CertStatus past_cert_status_ = 0;
};

std::unique_ptr<HttpTransaction> ScriptedNetwork::CreateTransaction(
    NetRequestPriority) {
  return std::make_unique<ScriptedTransaction>(this);
}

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

  int32_t CountEntries(NetCompletionCallback callback) override {
    return inner_->CountEntries(std::move(callback));
  }
  disk_cache::EntryOpenResult OpenOrCreateEntry(
      const std::string& key, NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    calls_.push_back("open-or-create " + key);
    return Hold(inner_->OpenOrCreateEntry(key, priority, {}), std::move(callback));
  }
  disk_cache::EntryOpenResult OpenEntry(
      const std::string& key, NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    calls_.push_back("open " + key);
    return Hold(inner_->OpenEntry(key, priority, {}), std::move(callback));
  }
  disk_cache::EntryOpenResult CreateEntry(
      const std::string& key, NetRequestPriority priority,
      disk_cache::EntryOpenResultCallback callback) override {
    calls_.push_back("create " + key);
    return Hold(inner_->CreateEntry(key, priority, {}), std::move(callback));
  }
  int DoomEntry(const std::string& key, NetRequestPriority priority,
                NetCompletionCallback callback) override {
    calls_.push_back("doom " + key);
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

  std::unique_ptr<disk_cache::MemBackendImpl> inner_;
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

struct Outcome {
  int rv = ERR_UNEXPECTED;
  bool unused_since_prefetch = false;
  bool restricted_prefetch = false;
  int status = 0;
  CacheEntryStatus cache_status = CacheEntryStatus::kUndefined;
  std::string body;
  std::shared_ptr<const HttpResponseHeaders> headers;
  // What the stored record kept of the body bytes received.
  std::optional<int64_t> received_length;
};

class HttpCacheTransactionTest : public testing::Test {
 protected:
  HttpCacheTransactionTest() {
    auto network = std::make_unique<ScriptedNetwork>(&clock_);
    network_ = network.get();
    cache_ = std::make_unique<HttpCache>(
        std::move(network), HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(1 << 20),
        &clock_);
    cache_->set_tick_clock(env_.GetMockTickClock());
  }

  static HttpRequestInfo Request(const std::string& path, int32_t load_flags = 0,
                                 const std::string& method = "GET") {
    HttpRequestInfo request;
    request.url = url::CanonicalURL("http://a.test" + path);
    request.method = method;
    request.load_flags = load_flags;
    return request;
  }

  // Runs a transaction to the end of its body, running posted tasks while
  // it waits; with `past_error`, a failed start is restarted once ignoring
  // the error, as a caller that accepts a bad certificate does.
  Outcome Run(const HttpRequestInfo& request, bool past_error = false) {
    Outcome outcome;
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    outcome.rv = Wait(trans->Start(&request, Capture(), run_log_));
    if (past_error && outcome.rv != OK) {
      outcome.rv = Wait(trans->RestartIgnoringLastError(Capture()));
    }
    const HttpResponseInfo* info = trans->ResponseInfo();
    outcome.cache_status = static_cast<CacheEntryStatus>(info->cache_status);
    outcome.headers = info->headers;
    outcome.unused_since_prefetch = info->unused_since_prefetch;
    outcome.restricted_prefetch = info->restricted_prefetch;
    if (info->headers) outcome.status = info->headers->response_code();
    outcome.received_length = info->second_optional_number;
    if (outcome.rv != OK) return outcome;
    auto buf = SizedNetBuffer::Create(7);
    for (;;) {
      const int rv = Wait(trans->Read(buf.get(), buf->size(), Capture()));
      if (rv <= 0) {
        if (rv < 0) outcome.rv = rv;
        break;
      }
      outcome.body.append(buf->data(), rv);
    }
    return outcome;
  }

  NetCompletionCallback Capture() {
    have_result_ = false;
    return base::BindSingleUse(
        [](HttpCacheTransactionTest* test, int result) {
          test->result_ = result;
          test->have_result_ = true;
        },
        this);
  }
  int Wait(int rv) {
    if (rv != ERR_IO_PENDING) return rv;
    env_.RunUntilIdle();
    EXPECT_TRUE(have_result_);
    return have_result_ ? result_ : ERR_TIMED_OUT;
  }

  size_t NetworkCount() const { return network_->sent().size(); }

  // The cache over a forwarding store of `kind`, whose store is `store_`
  // once made.
  void UseForwardingStore(disk_cache::CacheKind kind) {
    auto network = std::make_unique<ScriptedNetwork>(&clock_);
    network_ = network.get();
    cache_ = std::make_unique<HttpCache>(
        std::move(network),
        std::make_unique<ForwardingStoreFactory>(kind, &store_), &clock_);
    cache_->set_tick_clock(env_.GetMockTickClock());
    EXPECT_EQ(OK, cache_->CreateBackend(NetCompletionCallback()));
  }
  ForwardingStore* store_ = nullptr;
  // The log transactions of Run write to.
  SourcedNetLog run_log_;

  base::MockTimeEnvironment env_;
  ManualClock clock_;
  ScriptedNetwork* network_;
  std::unique_ptr<HttpCache> cache_;
  int result_ = 0;
  bool have_result_ = false;
};

constexpr char kFreshWithValidators[] =
    "HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"v1\"\n"
    "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\nX-Version: 1";
constexpr char kNotModified[] = "HTTP/1.1 304 Not Modified\nX-Version: 2";

TEST_F(HttpCacheTransactionTest, ModeChoice) {
  struct Case {
    const char* name;
    const char* header;  // "name: value" or null
    int32_t load_flags;
    int rv;
    CacheEntryStatus status;
    size_t network;  // Requests sent.
    const char* validator;  // If-None-Match sent, or null for none.
  } cases[] = {
      {"fresh entry", nullptr, 0, OK, CacheEntryStatus::kUsed, 0, nullptr},
      {"no-cache writes", "Cache-Control: no-cache", 0, OK,
       CacheEntryStatus::kNotCached, 1, nullptr},
      {"pragma no-cache writes", "Pragma: no-cache", 0, OK,
       CacheEntryStatus::kNotCached, 1, nullptr},
      {"max-age=0 validates", "Cache-Control: max-age=0", 0, OK,
       CacheEntryStatus::kValidated, 1, "\"v1\""},
      {"validate flag", nullptr, kLoadValidateCache, OK,
       CacheEntryStatus::kValidated, 1, "\"v1\""},
      {"if-match bypasses", "If-Match: \"v1\"", 0, OK,
       CacheEntryStatus::kUndefined, 1, nullptr},
      {"empty if-none-match bypasses", "If-None-Match: ", 0, OK,
       CacheEntryStatus::kUndefined, 1, ""},
      {"range is served from the entry", "Range: bytes=0-1", 0, OK,
       CacheEntryStatus::kOther, 0, nullptr},
      {"only from cache", nullptr, kLoadOnlyFromCache, OK,
       CacheEntryStatus::kUsed, 0, nullptr},
      {"only from cache with bypass", nullptr,
       kLoadOnlyFromCache | kLoadBypassCache, ERR_CACHE_MISS,
       CacheEntryStatus::kUndefined, 0, nullptr},
      {"disable", nullptr, kLoadDisableCache, OK, CacheEntryStatus::kUndefined,
       1, nullptr},
  };
  for (const Case& c : cases) {
    // A fresh entry for every row.
    network_->Script("/r", {{kFreshWithValidators, "stored"}, {kNotModified, ""}});
    ASSERT_EQ(OK, Run(Request("/r", kLoadBypassCache)).rv) << c.name;
    const size_t before = NetworkCount();
    HttpRequestInfo request = Request("/r", c.load_flags);
    if (c.header) {
      const std::string header = c.header;
      const size_t colon = header.find(':');
      request.extra_headers.Put(header.substr(0, colon),
                                header.substr(colon + 2 > header.size()
                                                  ? header.size()
                                                  : colon + 2));
    }
    network_->Script("/r", {{kNotModified, ""}});
    if (c.status == CacheEntryStatus::kNotCached ||
        c.status == CacheEntryStatus::kUndefined) {
      network_->Script("/r", {{kFreshWithValidators, "fresh"}});
    }
    Outcome outcome = Run(request);
    EXPECT_EQ(c.rv, outcome.rv) << c.name;
    EXPECT_EQ(c.status, outcome.cache_status) << c.name;
    ASSERT_EQ(before + c.network, NetworkCount()) << c.name;
    if (c.network) {
      std::optional<std::string> sent =
          network_->sent().back().headers.GetHeader("If-None-Match");
      EXPECT_EQ(c.validator ? std::optional<std::string>(c.validator)
                            : std::nullopt,
                sent)
          << c.name;
    }
  }
  // A miss that may not use the network.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/absent", kLoadOnlyFromCache)).rv);
}

// The 103 responses of the network reach the caller's callback through
// the cache transaction, for each request the network answers: a fresh
// entry served from the store has none, a validation carries those of its
// 304.
TEST_F(HttpCacheTransactionTest, EarlyHintsOfTheNetworkReachTheCaller) {
  const std::string hints =
      "HTTP/1.1 103 Early Hints\nLink: </a.css>; rel=preload\n"
      "Link: </b.js>; rel=preload";
  network_->Script("/hinted",
                   {{kFreshWithValidators, "v1"}, {kNotModified, ""}});
  network_->SetEarlyHints("/hinted", hints);
  std::vector<std::string> heard;
  auto load = [&](int32_t load_flags) {
    HttpRequestInfo request = Request("/hinted", load_flags);
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    trans->SetEarlyResponseHeadersCallback(base::BindReusable(
        [](std::vector<std::string>* heard,
           std::shared_ptr<const HttpResponseHeaders> headers) {
          std::string links;
          size_t position = 0;
          std::string_view name, value;
          while (headers->NextLine(&position, &name, &value))
            links += std::string(value) + ";";
          heard->push_back(std::to_string(headers->response_code()) + " " +
                           links);
        },
        &heard));
    EXPECT_EQ(Wait(trans->Start(&request, Capture(), run_log_)), OK);
    // The whole body, so that the entry is complete.
    auto buf = SizedNetBuffer::Create(16);
    while (Wait(trans->Read(buf.get(), buf->size(), Capture())) > 0) {
    }
    return trans->ResponseInfo()->headers->response_code();
  };
  const std::string expected =
      "103 </a.css>; rel=preload;</b.js>; rel=preload;";
  EXPECT_EQ(load(0), 200);
  EXPECT_EQ(heard, (std::vector<std::string>{expected}));
  EXPECT_EQ(load(0), 200);
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(load(kLoadValidateCache), 200);
  EXPECT_EQ(heard, (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(NetworkCount(), 2u);
}

// A use of a stored response records whether it is still unused since a
// prefetch; a restricted prefetch serves only requests allowed to use it.
TEST_F(HttpCacheTransactionTest, PrefetchBitsOfTheStoredResponse) {
  struct Step {
    int32_t load_flags;
    CacheEntryStatus status;
    size_t network;  // Requests sent by this step.
    bool read_unused;  // The bit as this use read it.
    bool read_restricted;
  };
  struct Case {
    const char* name;
    int32_t first_flags;  // The request that stores the entry.
    std::vector<Step> steps;
  } cases[] = {
      {"first use after a prefetch clears the bit", kLoadPrefetch,
       {{0, CacheEntryStatus::kUsed, 0, true, false},
        {0, CacheEntryStatus::kUsed, 0, false, false}}},
      {"a prefetch of a used entry sets it again", 0,
       {{kLoadPrefetch, CacheEntryStatus::kUsed, 0, false, false},
        {0, CacheEntryStatus::kUsed, 0, true, false},
        {0, CacheEntryStatus::kUsed, 0, false, false}}},
      {"a second prefetch leaves it", kLoadPrefetch,
       {{kLoadPrefetch, CacheEntryStatus::kUsed, 0, true, false},
        {0, CacheEntryStatus::kUsed, 0, true, false}}},
      {"restricted prefetch: others fetch, an allowed use clears it",
       kLoadPrefetch | kLoadRestrictedPrefetchForMainFrame,
       {{0, CacheEntryStatus::kUndefined, 1, false, false},
        {kLoadOnlyFromCache, CacheEntryStatus::kUndefined, 0, false, false},
        {kLoadCanUseRestrictedPrefetchForMainFrame, CacheEntryStatus::kUsed, 0,
         true, true},
        {0, CacheEntryStatus::kUsed, 0, false, false}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/p" + std::to_string(n++);
    network_->Script(path, {{kFreshWithValidators, "stored"}});
    ASSERT_EQ(OK, Run(Request(path, c.first_flags)).rv) << c.name;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const size_t before = NetworkCount();
      Outcome outcome = Run(Request(path, step.load_flags));
      const bool only_cache = step.load_flags & kLoadOnlyFromCache;
      EXPECT_EQ(only_cache && step.network == 0 &&
                        step.status == CacheEntryStatus::kUndefined
                    ? ERR_CACHE_MISS
                    : OK,
                outcome.rv)
          << c.name << " " << i;
      EXPECT_EQ(step.status, outcome.cache_status) << c.name << " " << i;
      EXPECT_EQ(before + step.network, NetworkCount()) << c.name << " " << i;
      if (outcome.rv == OK) {
        EXPECT_EQ("stored", outcome.body) << c.name << " " << i;
        EXPECT_EQ(step.read_unused, outcome.unused_since_prefetch)
            << c.name << " " << i;
        EXPECT_EQ(step.read_restricted, outcome.restricted_prefetch)
            << c.name << " " << i;
      }
    }
  }
}

TEST_F(HttpCacheTransactionTest, NotModifiedIsMergedIntoTheEntry) {
  network_->Script("/r", {{kFreshWithValidators, "stored body"}, {kNotModified, ""}});
  ASSERT_EQ("stored body", Run(Request("/r")).body);
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  Outcome validated = Run(Request("/r"));
  EXPECT_EQ(CacheEntryStatus::kValidated, validated.cache_status);
  EXPECT_EQ(200, validated.status);
  EXPECT_EQ("stored body", validated.body);
  EXPECT_EQ("2", validated.headers->JoinedValue("X-Version"));
  EXPECT_EQ("Mon, 01 Jan 2024 00:00:00 GMT",
            network_->sent().back().headers.GetHeader("If-Modified-Since"));
  // The merge was stored and its time is the 304's: fresh again.
  Outcome used = Run(Request("/r"));
  EXPECT_EQ(CacheEntryStatus::kUsed, used.cache_status);
  EXPECT_EQ("2", used.headers->JoinedValue("X-Version"));
  EXPECT_EQ(2u, NetworkCount());
}

TEST_F(HttpCacheTransactionTest, StoredResponsesThatCannotBeConditionalized) {
  struct Case {
    const char* name;
    const char* stored;
    const char* accept;  // The second request's Accept, or null.
  } cases[] = {
      {"HTTP/1.0 with only an etag",
       "HTTP/1.0 200 OK\nCache-Control: max-age=0\nETag: \"e\"", nullptr},
      {"no validators", "HTTP/1.1 200 OK\nCache-Control: max-age=0", nullptr},
      {"another variant with only a date",
       "HTTP/1.1 200 OK\nCache-Control: max-age=600\nVary: Accept\n"
       "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT",
       "text/other"},
  };
  int row = 0;
  for (const Case& c : cases) {
    const std::string path = "/row" + std::to_string(row++);
    network_->Script(path, {{c.stored, "old"}, {"HTTP/1.1 200 OK", "new"}});
    HttpRequestInfo first = Request(path);
    first.extra_headers.Put("Accept", "text/first");
    ASSERT_EQ("old", Run(first).body) << c.name;
    HttpRequestInfo second = Request(path);
    second.extra_headers.Put("Accept", c.accept ? c.accept : "text/first");
    Outcome outcome = Run(second);
    EXPECT_EQ(CacheEntryStatus::kCantConditionalize, outcome.cache_status)
        << c.name;
    EXPECT_EQ("new", outcome.body) << c.name;
    EXPECT_FALSE(network_->sent().back().headers.GetHeader("If-None-Match"));
    EXPECT_FALSE(network_->sent().back().headers.GetHeader("If-Modified-Since"));
  }
  // Another variant with an etag is validated by it alone.
  network_->Script("/v", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600\n"
                           "Vary: Accept\nETag: \"e\"\n"
                           "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT",
                           "old"},
                          {kNotModified, ""}});
  ASSERT_EQ(OK, Run(Request("/v")).rv);
  HttpRequestInfo other = Request("/v");
  other.extra_headers.Put("Accept", "text/other");
  EXPECT_EQ(CacheEntryStatus::kValidated, Run(other).cache_status);
  EXPECT_EQ("\"e\"", network_->sent().back().headers.GetHeader("If-None-Match"));
  EXPECT_FALSE(network_->sent().back().headers.GetHeader("If-Modified-Since"));
}

TEST_F(HttpCacheTransactionTest, StaleWhileRevalidateWindow) {
  network_->Script("/s", {{"HTTP/1.1 200 OK\nCache-Control: max-age=10, "
                           "stale-while-revalidate=3600\nETag: \"s\"",
                           "stale ok"},
                          {kNotModified, ""}});
  ASSERT_EQ(OK, Run(Request("/s")).rv);
  clock_.Advance(base::TimeDelta::FromSeconds(20));
  struct Step {
    base::TimeDelta advance;
    int32_t load_flags;
    CacheEntryStatus status;
    size_t network;
  } steps[] = {
      // Without the caller's background revalidation the answer waits.
      {base::TimeDelta(), 0, CacheEntryStatus::kValidated, 2},
      {base::TimeDelta::FromSeconds(20), kLoadSupportAsyncRevalidation,
       CacheEntryStatus::kUsed, 2},
      {base::TimeDelta::FromSeconds(59), kLoadSupportAsyncRevalidation,
       CacheEntryStatus::kUsed, 2},
      {base::TimeDelta::FromSeconds(2), kLoadSupportAsyncRevalidation,
       CacheEntryStatus::kValidated, 3},
  };
  for (const Step& step : steps) {
    clock_.Advance(step.advance);
    Outcome outcome = Run(Request("/s", step.load_flags));
    EXPECT_EQ(step.status, outcome.cache_status);
    EXPECT_EQ("stale ok", outcome.body);
    EXPECT_EQ(step.network, NetworkCount());
  }
}

TEST_F(HttpCacheTransactionTest, UnsafeMethodsDoomTheEntryOnlyOnSuccess) {
  struct Case {
    const char* method;
    const char* answer;
    bool entry_kept;
  } cases[] = {
      {"DELETE", "HTTP/1.1 200 OK", false},
      {"DELETE", "HTTP/1.1 500 Oops", true},
      {"PATCH", "HTTP/1.1 204 No Content", false},
      {"POST", "HTTP/1.1 200 OK", false},
      {"POST", "HTTP/1.1 500 Oops", true},
  };
  for (const Case& c : cases) {
    network_->Script("/d", {{kFreshWithValidators, "stored"}});
    ASSERT_EQ(OK, Run(Request("/d", kLoadBypassCache)).rv);
    network_->Script("/d", {{c.answer, ""}});
    EXPECT_EQ(OK, Run(Request("/d", 0, c.method)).rv) << c.method;
    EXPECT_EQ(c.entry_kept ? OK : ERR_CACHE_MISS,
              Run(Request("/d", kLoadOnlyFromCache)).rv)
        << c.method << " " << c.answer;
  }
}

TEST_F(HttpCacheTransactionTest, CallersOwnValidatorsGetTheirAnswer) {
  network_->Script("/c", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600\n"
                           "ETag: \"c\"\nCross-Origin-Resource-Policy: same-site",
                           "kept"},
                          {"HTTP/1.1 304 Not Modified\nX-Version: 2", ""}});
  ASSERT_EQ(OK, Run(Request("/c")).rv);
  HttpRequestInfo conditional = Request("/c");
  conditional.extra_headers.Put("If-None-Match", "\"c\"");
  Outcome outcome = Run(conditional);
  EXPECT_EQ(304, outcome.status);
  EXPECT_EQ(CacheEntryStatus::kValidated, outcome.cache_status);
  EXPECT_EQ("same-site", outcome.headers->JoinedValue("Cross-Origin-Resource-Policy"));
  // The stored response took the 304's headers.
  Outcome used = Run(Request("/c"));
  EXPECT_EQ(200, used.status);
  EXPECT_EQ("2", used.headers->JoinedValue("X-Version"));
  EXPECT_EQ("kept", used.body);

  // Validators of another response pass by and leave the entry.
  HttpRequestInfo other = Request("/c");
  other.extra_headers.Put("If-None-Match", "\"other\"");
  network_->Script("/c", {{"HTTP/1.1 200 OK\nETag: \"other\"", "other"}});
  EXPECT_EQ(CacheEntryStatus::kOther, Run(other).cache_status);
  EXPECT_EQ("kept", Run(Request("/c")).body);
}

TEST_F(HttpCacheTransactionTest, HeadNeverCreatesAnEntry) {
  network_->Script("/h", {{kFreshWithValidators, "body"}});
  EXPECT_EQ(OK, Run(Request("/h", 0, "HEAD")).rv);
  EXPECT_EQ(OK, Run(Request("/h", kLoadBypassCache, "HEAD")).rv);
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/h", kLoadOnlyFromCache)).rv);
  // A stored GET answers HEAD without a body.
  ASSERT_EQ(OK, Run(Request("/h")).rv);
  Outcome head = Run(Request("/h", 0, "HEAD"));
  EXPECT_EQ(CacheEntryStatus::kUsed, head.cache_status);
  EXPECT_EQ("", head.body);
  EXPECT_EQ(3u, NetworkCount());
}

TEST_F(HttpCacheTransactionTest, NetworkFailureLeavesTheEntry) {
  network_->Script("/f", {{kFreshWithValidators, "kept"},
                          {"", "", ERR_CONNECTION_RESET}});
  ASSERT_EQ(OK, Run(Request("/f")).rv);
  EXPECT_EQ(ERR_CONNECTION_RESET, Run(Request("/f", kLoadValidateCache)).rv);
  EXPECT_EQ("kept", Run(Request("/f", kLoadOnlyFromCache)).body);
}

// A response the caller takes past a certificate error (restarting and
// ignoring it) is passed on and never stored, whether it would make a new
// entry or replace a stored one in a validation; what was stored earlier
// under a good certificate stays. Other failures leave nothing behind
// that a later restart could store either.
TEST_F(HttpCacheTransactionTest, ResponsesPastACertificateErrorAreNotStored) {
  for (int error : {ERR_CERT_DATE_INVALID, ERR_CERT_AUTHORITY_INVALID,
                    ERR_CERT_CONTAINS_ERRORS, ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN}) {
    const std::string path = "/c" + std::to_string(-error);
    network_->Script(path, {{"", "", error}});
    EXPECT_EQ(error, Run(Request(path)).rv) << error;
    network_->Script(path, {{"", "", error}, {kFreshWithValidators, "insecure"}});
    Outcome past = Run(Request(path), /*past_error=*/true);
    EXPECT_EQ(OK, past.rv) << error;
    EXPECT_EQ("insecure", past.body) << error;
    EXPECT_EQ(ERR_CACHE_MISS, Run(Request(path, kLoadOnlyFromCache)).rv) << error;
  }
  // A connection to a host whose bad certificate the caller allowed earlier
  // answers without an error, its status still naming the certificate's
  // fault: not stored either.
  network_->Script("/allowed", {{kFreshWithValidators, "allowed", OK, false,
                                 CERT_STATUS_AUTHORITY_INVALID}});
  EXPECT_EQ("allowed", Run(Request("/allowed")).body);
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/allowed", kLoadOnlyFromCache)).rv);
  // The same answer without the error is stored.
  network_->Script("/good", {{kFreshWithValidators, "secure"}});
  ASSERT_EQ(OK, Run(Request("/good")).rv);
  EXPECT_EQ("secure", Run(Request("/good", kLoadOnlyFromCache)).body);

  network_->Script("/v", {{kFreshWithValidators, "kept"}});
  ASSERT_EQ(OK, Run(Request("/v")).rv);
  network_->Script("/v", {{"", "", ERR_CERT_DATE_INVALID},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"v2\"",
                           "replaced"}});
  Outcome validated = Run(Request("/v", kLoadValidateCache), /*past_error=*/true);
  EXPECT_EQ(OK, validated.rv);
  EXPECT_EQ("replaced", validated.body);
  EXPECT_EQ("kept", Run(Request("/v", kLoadOnlyFromCache)).body);
}

// A caller's byte range is served from a whole stored body, validated
// first when the entry must be; what cannot be served that way goes to the
// network as asked.
TEST_F(HttpCacheTransactionTest, ByteRanges) {
  const std::string kStored =
      "HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"v1\"\n"
      "Content-Length: 20";
  const std::string kBody = "0123456789abcdefghij";
  const std::string kChanged =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-4/20\n"
      "Content-Length: 5\nETag: \"v2\"";
  struct Case {
    const char* name;
    const char* range;
    int32_t load_flags;
    const char* extra;  // Another "name: value" header, or null.
    Answer network;     // The answer when the network is asked.
    int rv;
    int status;
    const char* content_range;  // Null for none.
    std::string body;
    const char* sent_range;  // Null when the network was not asked.
    bool validated;          // The network request carried the validator.
    bool entry_kept;         // A later plain GET is served from the entry.
  } cases[] = {
      {"bounded", "bytes=0-4", 0, nullptr, {}, OK, 206, "bytes 0-4/20",
       "01234", nullptr, false, true},
      {"suffix", "bytes=-5", 0, nullptr, {}, OK, 206, "bytes 15-19/20", "fghij",
       nullptr, false, true},
      {"open end", "bytes=12-", 0, nullptr, {}, OK, 206, "bytes 12-19/20",
       "cdefghij", nullptr, false, true},
      // Ignoring a range is allowed: the whole body answers.
      {"unsatisfiable", "bytes=30-", 0, nullptr, {}, OK, 200, nullptr, kBody,
       nullptr, false, true},
      {"validated by a 304", "bytes=5-9", kLoadValidateCache, nullptr,
       {kNotModified, ""}, OK, 206, "bytes 5-9/20", "56789", "bytes=5-9", true,
       true},
      {"unsatisfiable and validated", "bytes=30-", kLoadValidateCache, nullptr,
       {kNotModified, ""}, OK, 416, "bytes 0-0/20", "", "bytes=30-", true, true},
      {"changed meanwhile", "bytes=0-4", kLoadValidateCache, nullptr,
       {kChanged, "ABCDE"}, OK, 206, "bytes 0-4/20", "ABCDE", "bytes=0-4", true,
       false},
      {"two ranges", "bytes=0-1,5-6", 0, nullptr,
       {"HTTP/1.1 200 OK\nContent-Length: 3", "two"}, OK, 200, nullptr, "two",
       "bytes=0-1,5-6", false, true},
      {"with the caller's validator", "bytes=0-4", 0, "If-None-Match: \"v0\"",
       {kChanged, "ABCDE"}, OK, 206, "bytes 0-4/20", "ABCDE", "bytes=0-4",
       false, true},
      {"only from the cache", "bytes=0-4", kLoadOnlyFromCache, nullptr, {},
       ERR_CACHE_MISS, 0, nullptr, "", nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/range" + std::to_string(&c - cases);
    network_->Script(path, {{kStored, kBody}});
    ASSERT_EQ(kBody, Run(Request(path)).body);
    network_->Script(path, {c.network, {kStored, kBody}});
    const size_t before = NetworkCount();
    HttpRequestInfo request = Request(path, c.load_flags);
    request.extra_headers.Put("Range", c.range);
    if (c.extra) {
      const std::string extra = c.extra;
      const size_t colon = extra.find(": ");
      request.extra_headers.Put(extra.substr(0, colon), extra.substr(colon + 2));
    }
    Outcome outcome = Run(request);
    EXPECT_EQ(c.rv, outcome.rv);
    EXPECT_EQ(c.body, outcome.body);
    if (c.rv == OK) {
      EXPECT_EQ(c.status, outcome.status);
      EXPECT_EQ(c.content_range ? std::optional<std::string>(c.content_range)
                                : std::nullopt,
                outcome.headers->JoinedValue("Content-Range"));
    }
    ASSERT_EQ(before + (c.sent_range ? 1 : 0), NetworkCount());
    if (c.sent_range) {
      const HttpRequestHeaders& sent = network_->sent().back().headers;
      EXPECT_EQ(c.sent_range, sent.GetHeader("Range").value_or(""));
      EXPECT_EQ(c.validated, sent.GetHeader("If-None-Match") == "\"v1\"");
    }
    Outcome later = Run(Request(path));
    EXPECT_EQ(c.entry_kept ? CacheEntryStatus::kUsed : CacheEntryStatus::kNotCached,
              later.cache_status);
    EXPECT_EQ(kBody, later.body);
  }
  // A miss asks the network for the range and stores nothing.
  network_->Script("/range-miss", {{kChanged, "ABCDE"}});
  HttpRequestInfo request = Request("/range-miss");
  request.extra_headers.Put("Range", "bytes=0-4");
  Outcome miss = Run(request);
  EXPECT_EQ(206, miss.status);
  EXPECT_EQ("ABCDE", miss.body);
  EXPECT_EQ("bytes=0-4", network_->sent().back().headers.GetHeader("Range"));
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/range-miss", kLoadOnlyFromCache)).rv);
}

// An entry whose body is stored Zstandard-compressed, written into the
// store as a compressing writer would leave it.
// The decompression events of a log, as "phase params".
class DecompressEvents : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type != NetLogEventType::HTTP_CACHE_DECOMPRESS) return;
    const char* phase = entry.phase == NetLogEventPhase::BEGIN ? "begin"
                        : entry.phase == NetLogEventPhase::END ? "end"
                                                               : "none";
    events.push_back(std::string(phase) + " " +
                     base::JsonWriteToString(
                         base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                         base::JSON_MAX_DEPTH, entry.params)
                         .value());
  }
  std::vector<std::string> events;
};

TEST_F(HttpCacheTransactionTest, CompressedEntries) {
  NetLog log;
  DecompressEvents observer;
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  const std::string body = test::CompressibleBody(30000);
  const std::string frame = test::ZstdCompress(body);
  ASSERT_FALSE(frame.empty()) << "the zstd tool is needed";
  struct Case {
    const char* name;
    bool decompression;
    std::string stored;
    int64_t stored_length;
    int32_t load_flags;
    int rv;
    bool whole_body;  // Else the network's body, or nothing on an error.
    size_t requests;
    std::string end;  // How the decompression event ends; empty: none.
  } cases[] = {
      {"read", true, frame, 30000, 0, OK, true, 0,
       "end {\"compressed_bytes\":" + std::to_string(frame.size()) +
           ",\"decompressed_bytes\":30000}"},
      {"stored length one too long", true, frame, 30001, 0, ERR_CACHE_READ_FAILURE,
       false, 0, "end {\"reason\":\"size_mismatch\"}"},
      {"cut frame", true, frame.substr(0, frame.size() - 10), 30000, 0,
       ERR_CACHE_READ_FAILURE, false, 0, "end {\"reason\":\"truncated_frame\"}"},
      {"switched off", false, frame, 30000, 0, OK, false, 1, ""},
      {"switched off, cache only", false, frame, 30000, kLoadOnlyFromCache,
       ERR_CACHE_MISS, false, 0, ""},
  };
  disk_cache::DiskCacheBackend* backend = nullptr;
  cache_->GetBackend(base::BindSingleUse(
      [](disk_cache::DiskCacheBackend** out, int, disk_cache::DiskCacheBackend* b) {
        *out = b;
      },
      &backend));
  env_.RunUntilIdle();
  ASSERT_TRUE(backend);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/z" + std::to_string(&c - cases);
    HttpRequestInfo request = Request(path, c.load_flags);
    HttpResponseInfo stored;
    stored.headers = std::make_shared<HttpResponseHeaders>(HttpText::JoinRawHeaderBlock(
        "HTTP/1.1 200 OK\nCache-Control: max-age=60\nContent-Length: 30000\n"));
    stored.request_time = stored.response_time = clock_.Now();
    stored.decompressed_content_length = c.stored_length;
    const std::string record = SerializeStoredResponseInfo(stored, false);
    disk_cache::EntryOpenResult opened =
        backend->OpenOrCreateEntry(*GenerateCacheKeyForRequest(request),
                                   NetRequestPriority::MEDIUM, {});
    ASSERT_EQ(OK, opened.net_error());
    disk_cache::DiskCacheEntry* entry = opened.ReleaseEntry();
    auto record_buf = MakeNetBuffer<StringNetBuffer>(record);
    auto body_buf = MakeNetBuffer<StringNetBuffer>(c.stored);
    ASSERT_EQ(static_cast<int>(record.size()),
              entry->WriteData(0, 0, record_buf.get(), record.size(), {}, true));
    ASSERT_EQ(static_cast<int>(c.stored.size()),
              entry->WriteData(1, 0, body_buf.get(), c.stored.size(), {}, true));
    entry->CloseEntry();
    network_->Script(path, {{kFreshWithValidators, "from the network"}});
    cache_->set_zstd_decompression(c.decompression);
    const size_t before = NetworkCount();
    observer.events.clear();
    Outcome outcome = Run(request);
    EXPECT_EQ(c.rv, outcome.rv);
    EXPECT_EQ(before + c.requests, NetworkCount());
    // One event per decompressor: begun with the stored length, ended once.
    if (c.end.empty()) {
      EXPECT_TRUE(observer.events.empty()) << observer.events.size();
    } else {
      EXPECT_EQ((std::vector<std::string>{
                    "begin {\"expected_content_length\":" +
                        std::to_string(c.stored_length) + "}",
                    c.end}),
                observer.events);
    }
    if (c.whole_body) {
      EXPECT_TRUE(outcome.body == body) << outcome.body.size();
    } else if (c.requests) {
      EXPECT_EQ("from the network", outcome.body);
    }
    if (c.rv == ERR_CACHE_READ_FAILURE) {
      // A body that cannot be read is not offered again.
      EXPECT_EQ(ERR_CACHE_MISS, Run(Request(path, kLoadOnlyFromCache)).rv);
    }
  }
  // A reader dropped mid-body ends the event with its reason.
  observer.events.clear();
  cache_->set_zstd_decompression(true);
  {
    HttpRequestInfo request = Request("/z0");
    std::unique_ptr<HttpTransaction> trans =
        cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), run_log_)));
    auto buf = SizedNetBuffer::Create(100);
    EXPECT_EQ(100, Wait(trans->Read(buf.get(), buf->size(), Capture())));
  }
  EXPECT_EQ((std::vector<std::string>{
                "begin {\"expected_content_length\":30000}",
                "end {\"reason\":\"transaction_destroyed\"}"}),
            observer.events);
  run_log_ = SourcedNetLog();
  log.RemoveObserver(&observer);
}

// A body that ends before its Content-Length is cut: the entry is kept,
// marked truncated, only when the server can send the rest under the
// stored validator. The next GET first asks for the one byte after the
// stored ones under that validator; when the server still has that body,
// the stored part is served and the rest asked for.
TEST_F(HttpCacheTransactionTest, CutBodiesAndTheirResumption) {
  const std::string kCut =
      "HTTP/1.1 200 OK\nCache-Control: max-age=3600\nContent-Length: 20";
  const std::string kWhole = kCut;
  const std::string kFirstMissingByte =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 10-10/20\n"
      "Content-Length: 1\nETag: \"v1\"";
  const std::string kRest =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 10-19/20\n"
      "Content-Length: 10\nETag: \"v1\"";
  const std::string kOtherPiece =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 0-9/20\n"
      "Content-Length: 10\nETag: \"v1\"";
  struct Case {
    const char* name;
    std::string first_headers;
    std::vector<Answer> later;
    // The second GET: the ranges it sent ("" for none) and what the caller
    // got.
    std::vector<std::string> ranges;
    CacheEntryStatus status;
    std::string body;
    // The third GET.
    CacheEntryStatus third_status;
    size_t requests;  // In all.
  };
  const Case kCases[] = {
      {"resumed", kCut + "\nETag: \"v1\"",
       {{kFirstMissingByte, "K"}, {kRest, "KLMNOPQRST"}},
       {"bytes=10-10", "bytes=10-19"}, CacheEntryStatus::kOther,
       "0123456789KLMNOPQRST", CacheEntryStatus::kUsed, 3},
      // The server ignores the range: its whole new body replaces the cut
      // one.
      {"changed resource", kCut + "\nETag: \"v1\"",
       {{kWhole + "\nETag: \"v2\"", "abcdefghijklmnopqrst"}}, {"bytes=10-10"},
       CacheEntryStatus::kOther, "abcdefghijklmnopqrst",
       CacheEntryStatus::kUsed, 2},
      // A piece that was not asked for: the entry goes and the request is
      // sent again without a range, its answer passed on unstored.
      {"another piece answered", kCut + "\nETag: \"v1\"",
       {{kOtherPiece, "0123456789"},
        {kWhole + "\nETag: \"v1\"", "abcdefghijklmnopqrst"}},
       {"bytes=10-10", ""}, CacheEntryStatus::kOther, "abcdefghijklmnopqrst",
       CacheEntryStatus::kNotCached, 4},
      {"weak validator", kCut + "\nETag: W/\"v1\"",
       {{kWhole + "\nETag: \"v2\"", "abcdefghijklmnopqrst"}}, {""},
       CacheEntryStatus::kNotCached, "abcdefghijklmnopqrst",
       CacheEntryStatus::kUsed, 2},
      {"ranges refused", kCut + "\nETag: \"v1\"\nAccept-Ranges: none",
       {{kWhole + "\nETag: \"v2\"", "abcdefghijklmnopqrst"}}, {""},
       CacheEntryStatus::kNotCached, "abcdefghijklmnopqrst",
       CacheEntryStatus::kUsed, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/cut-") + std::to_string(&c - kCases);
    std::vector<Answer> answers = {{c.first_headers, "0123456789"}};
    answers.insert(answers.end(), c.later.begin(), c.later.end());
    network_->Script(path, answers);
    const size_t before = NetworkCount();
    ASSERT_EQ("0123456789", Run(Request(path)).body);
    // A cut body is never served as the whole response.
    EXPECT_NE(OK, Run(Request(path, kLoadOnlyFromCache)).rv);

    Outcome second = Run(Request(path));
    EXPECT_EQ(OK, second.rv);
    EXPECT_EQ(200, second.status);
    EXPECT_EQ("20", second.headers->JoinedValue("Content-Length"));
    EXPECT_EQ(c.status, second.cache_status);
    EXPECT_EQ(c.body, second.body);
    ASSERT_EQ(before + 1 + c.ranges.size(), NetworkCount());
    for (size_t i = 0; i < c.ranges.size(); ++i) {
      const HttpRequestHeaders& sent = network_->sent()[before + 1 + i].headers;
      EXPECT_EQ(c.ranges[i], sent.GetHeader("Range").value_or("")) << i;
      // A piece is asked for only while the stored validator holds.
      EXPECT_EQ(c.ranges[i].empty() ? "" : "\"v1\"",
                sent.GetHeader("If-Range").value_or(""))
          << i;
    }

    Outcome third = Run(Request(path));
    EXPECT_EQ(c.third_status, third.cache_status);
    EXPECT_EQ(c.body, third.body);
    EXPECT_EQ(before + c.requests, NetworkCount());
  }
}

// Starts a transaction whose answers land in `out`.
std::unique_ptr<HttpTransaction> StartInto(HttpCache* cache,
                                           const HttpRequestInfo* request,
                                           int* out) {
  auto trans = cache->CreateTransaction(NetRequestPriority::MEDIUM);
  *out = trans->Start(request,
                      base::BindSingleUse([](int* rv, int result) { *rv = result; },
                                          out),
                      SourcedNetLog());
  return trans;
}

// Reads `trans` to its end, running tasks while it waits.
std::string ReadAll(HttpTransaction* trans, base::MockTimeEnvironment* env,
                    int* error = nullptr) {
  std::string body;
  auto buf = SizedNetBuffer::Create(7);
  for (;;) {
    int rv = ERR_IO_PENDING;
    const int now = trans->Read(
        buf.get(), buf->size(),
        base::BindSingleUse([](int* out, int result) { *out = result; }, &rv));
    if (now != ERR_IO_PENDING) rv = now;
    env->RunUntilIdle();
    if (rv <= 0) {
      if (error) *error = rv;
      return body;
    }
    body.append(buf->data(), rv);
  }
}

// `size` bytes in which no short stretch repeats at another offset.
std::string PatternBody(int size = 1000) {
  std::string body;
  for (int i = 0; i < size; ++i)
    body.push_back(static_cast<char>('0' + (i * 37 + i / 13) % 75));
  return body;
}

HttpRequestInfo RangeRequest(const std::string& path, const char* range,
                             int32_t load_flags = 0) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL("http://a.test" + path);
  request.method = "GET";
  request.load_flags = load_flags;
  if (range) request.extra_headers.Put("Range", range);
  return request;
}

// The validator a sent request carried: "If-Range", "If-None-Match" or "".
std::string ValidatorSent(const SentRequest& sent) {
  if (sent.headers.GetHeader("If-Range")) return "If-Range";
  if (sent.headers.GetHeader("If-None-Match")) return "If-None-Match";
  return "";
}

// Ranges are stored as the pieces of a sparse entry: what a later request
// finds stored is read from the entry, what it lacks is asked of the
// network under the stored validator and stored in turn, and a whole GET
// over the pieces is answered as the 200 of the whole resource.
TEST_F(HttpCacheTransactionTest, SparseEntriesServeStoredPiecesAndFetchTheRest) {
  const std::string body = PatternBody();
  network_->Serve("/sp", {"\"s1\"", body});
  struct Step {
    const char* name;
    const char* range;  // Null: a GET of the whole resource.
    int status;
    const char* content_range;  // Null for none.
    size_t first, last;         // The bytes the caller gets.
    // What the network was asked: "Range" and the validator sent.
    std::vector<std::pair<std::string, std::string>> sent;
  } steps[] = {
      {"a miss stores the piece", "bytes=0-99", 206, "bytes 0-99/1000", 0, 99,
       {{"bytes=0-99", ""}}},
      {"a stored piece", "bytes=10-49", 206, "bytes 10-49/1000", 10, 49, {}},
      {"stored, then fetched", "bytes=0-199", 206, "bytes 0-199/1000", 0, 199,
       {{"bytes=100-199", "If-Range"}}},
      {"across the stored end", "bytes=150-249", 206, "bytes 150-249/1000", 150,
       249, {{"bytes=200-249", "If-Range"}}},
      // The stored piece is validated first, the rest fetched.
      {"the whole resource", nullptr, 200, nullptr, 0, 999,
       {{"bytes=0-249", "If-None-Match"}, {"bytes=250-999", "If-Range"}}},
      {"all of it stored", nullptr, 200, nullptr, 0, 999, {}},
      {"a piece of it", "bytes=500-509", 206, "bytes 500-509/1000", 500, 509, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const size_t before = NetworkCount();
    Outcome outcome = Run(RangeRequest("/sp", step.range));
    ASSERT_EQ(OK, outcome.rv);
    EXPECT_EQ(step.status, outcome.status);
    EXPECT_EQ(step.content_range ? std::optional<std::string>(step.content_range)
                                 : std::nullopt,
              outcome.headers->JoinedValue("Content-Range"));
    EXPECT_EQ(std::to_string(step.last - step.first + 1),
              outcome.headers->JoinedValue("Content-Length"));
    EXPECT_EQ(CacheEntryStatus::kOther, outcome.cache_status);
    EXPECT_TRUE(outcome.body == body.substr(step.first, step.last - step.first + 1))
        << outcome.body.size();
    ASSERT_EQ(before + step.sent.size(), NetworkCount());
    for (size_t i = 0; i < step.sent.size(); ++i) {
      const SentRequest& sent = network_->sent()[before + i];
      EXPECT_EQ(step.sent[i].first, sent.headers.GetHeader("Range").value_or(""));
      EXPECT_EQ(step.sent[i].second, ValidatorSent(sent));
    }
  }
  // Pieces never answer a request that may only use the cache.
  EXPECT_EQ(ERR_CACHE_MISS, Run(RangeRequest("/sp", "bytes=0-9", kLoadOnlyFromCache)).rv);
  EXPECT_EQ(ERR_CACHE_MISS, Run(RangeRequest("/sp", nullptr, kLoadOnlyFromCache)).rv);
}

// A suffix range on a miss goes out as asked; the piece the server sends
// is stored where it belongs, and later suffixes and ranges over it are
// served from the entry.
TEST_F(HttpCacheTransactionTest, SuffixRangesAreStoredAtTheirOffset) {
  const std::string body = PatternBody();
  network_->Serve("/sx", {"\"s1\"", body});
  Outcome miss = Run(RangeRequest("/sx", "bytes=-100"));
  EXPECT_EQ(206, miss.status);
  EXPECT_EQ("bytes 900-999/1000", miss.headers->JoinedValue("Content-Range"));
  EXPECT_TRUE(miss.body == body.substr(900));
  ASSERT_EQ(1u, NetworkCount());
  EXPECT_EQ("bytes=-100", network_->sent().back().headers.GetHeader("Range"));
  for (const char* range : {"bytes=950-999", "bytes=-50", "bytes=900-"}) {
    Outcome stored = Run(RangeRequest("/sx", range));
    EXPECT_EQ(206, stored.status) << range;
    const size_t first = std::string_view(range) == "bytes=900-" ? 900 : 950;
    EXPECT_EQ("bytes " + std::to_string(first) + "-999/1000",
              stored.headers->JoinedValue("Content-Range"))
        << range;
    EXPECT_TRUE(stored.body == body.substr(first)) << range;
  }
  EXPECT_EQ(1u, NetworkCount());
}

// A range request meeting a cut body cannot write into it: the entry goes
// and the range is stored in a new entry as its first piece.
TEST_F(HttpCacheTransactionTest, RangeRequestReplacesACutBody) {
  const std::string body = PatternBody();
  network_->Script("/rc", {{"HTTP/1.1 200 OK\nCache-Control: max-age=3600\n"
                            "ETag: \"s1\"\nContent-Length: 1000",
                            body.substr(0, 400)}});
  ASSERT_EQ(body.substr(0, 400), Run(Request("/rc")).body);
  network_->Serve("/rc", {"\"s1\"", body});
  const size_t before = NetworkCount();
  Outcome range = Run(RangeRequest("/rc", "bytes=100-199"));
  EXPECT_EQ(206, range.status);
  EXPECT_EQ(body.substr(100, 100), range.body);
  ASSERT_EQ(before + 1, NetworkCount());
  EXPECT_EQ("bytes=100-199", network_->sent().back().headers.GetHeader("Range"));
  EXPECT_EQ("", ValidatorSent(network_->sent().back()));
  // The new entry holds that piece.
  Outcome again = Run(RangeRequest("/rc", "bytes=120-129"));
  EXPECT_EQ(body.substr(120, 10), again.body);
  EXPECT_EQ(before + 1, NetworkCount());
}

// A range request does not wait long for a writer nobody may join: after
// 25 ms it goes past the cache to the network.
TEST_F(HttpCacheTransactionTest, RangeBehindAnExclusiveWriterWaits25Ms) {
  const std::string body = PatternBody();
  network_->Serve("/rw", {"\"s1\"", body});
  HttpRequestInfo first = RangeRequest("/rw", "bytes=0-99");
  HttpRequestInfo second = RangeRequest("/rw", "bytes=200-299");
  int first_rv, second_rv;
  // The first range writes the start of its piece and stops reading.
  auto writer = StartInto(cache_.get(), &first, &first_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, first_rv);
  auto buf = SizedNetBuffer::Create(7);
  ASSERT_EQ(7, writer->Read(buf.get(), buf->size(), NetCompletionCallback()));
  auto waiter = StartInto(cache_.get(), &second, &second_rv);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_IO_PENDING, second_rv);
  // It asked for its own piece, then waited for the writer.
  const size_t sent = NetworkCount();
  EXPECT_EQ(2u, sent);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(24999));
  EXPECT_EQ(ERR_IO_PENDING, second_rv);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  ASSERT_EQ(OK, second_rv);
  // Past the cache: the range as asked, without a validator.
  ASSERT_EQ(sent + 1, NetworkCount());
  EXPECT_EQ("bytes=200-299", network_->sent().back().headers.GetHeader("Range"));
  EXPECT_EQ("", ValidatorSent(network_->sent().back()));
  EXPECT_TRUE(ReadAll(waiter.get(), &env_) == body.substr(200, 100));
  EXPECT_TRUE(ReadAll(writer.get(), &env_) == body.substr(7, 93));
}

// A challenge to a piece fetched after the caller began reading cannot be
// put to the caller: it is answered once without credentials, else the
// read fails and the pieces go.
TEST_F(HttpCacheTransactionTest, ChallengeWhileReadingPieces) {
  const std::string body = PatternBody();
  const std::string kChallenge =
      "HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"";
  const std::string kPiece =
      "HTTP/1.1 206 Partial Content\nContent-Range: bytes 100-199/1000\n"
      "Content-Length: 100\nETag: \"s1\"\nCache-Control: max-age=3600";
  struct Case {
    const char* name;
    bool can_retry;
    int rv;
    std::string body;
  } cases[] = {
      {"retried", true, OK, body.substr(0, 200)},
      {"cannot be retried", false, ERR_CACHE_AUTH_FAILURE_AFTER_READ,
       body.substr(0, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/auth" + std::to_string(&c - cases);
    network_->Serve(path, {"\"s1\"", body});
    ASSERT_EQ(body.substr(0, 100), Run(RangeRequest(path, "bytes=0-99")).body);
    network_->Script(path, {{kChallenge, "denied"}, {kPiece, body.substr(100, 100)}});
    network_->set_can_retry_for_auth(c.can_retry);
    const size_t before = NetworkCount();
    HttpRequestInfo request = RangeRequest(path, "bytes=0-199");
    int rv;
    auto trans = StartInto(cache_.get(), &request, &rv);
    env_.RunUntilIdle();
    ASSERT_EQ(OK, rv);
    int error = OK;
    EXPECT_TRUE(ReadAll(trans.get(), &env_, &error) == c.body);
    EXPECT_EQ(c.rv, error);
    ASSERT_EQ(before + (c.can_retry ? 2 : 1), NetworkCount());
    if (c.can_retry) {
      EXPECT_TRUE(network_->sent().back().auth_retry);
      // The caller never hears of the challenge.
      EXPECT_EQ(206, trans->ResponseInfo()->headers->response_code());
    }
    trans.reset();
    env_.RunUntilIdle();
    // Retried, the piece was stored; refused, the entry went.
    network_->Serve(path, {"\"s1\"", body});
    const size_t sent = NetworkCount();
    EXPECT_EQ(body.substr(150, 10), Run(RangeRequest(path, "bytes=150-159")).body);
    EXPECT_EQ(sent + (c.can_retry ? 0 : 1), NetworkCount());
  }
  network_->set_can_retry_for_auth(false);
}

// A challenge before any data is the caller's: it sees the 401 and either
// answers it, when the answer is stored as usual, or reads the challenge's
// body, which is not stored.
TEST_F(HttpCacheTransactionTest, ChallengeIsTheCallersToAnswer) {
  const std::string kChallenge =
      "HTTP/1.1 401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"";
  network_->set_can_retry_for_auth(true);
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "read");
    const std::string path = answered ? "/ca" : "/cr";
    network_->Script(path, {{kChallenge, "denied"}, {kFreshWithValidators, "allowed"}});
    HttpRequestInfo request = Request(path);
    auto trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), SourcedNetLog())));
    EXPECT_EQ(401, trans->ResponseInfo()->headers->response_code());
    EXPECT_TRUE(trans->CanRetryForAuth());
    if (answered) {
      ASSERT_EQ(OK, Wait(trans->RestartWithAuth(UserCredentials(u"u", u"p"),
                                                Capture())));
      EXPECT_EQ(200, trans->ResponseInfo()->headers->response_code());
      EXPECT_EQ("allowed", ReadAll(trans.get(), &env_));
    } else {
      EXPECT_EQ("denied", ReadAll(trans.get(), &env_));
    }
    trans.reset();
    env_.RunUntilIdle();
    const size_t before = NetworkCount();
    Outcome later = Run(Request(path));
    EXPECT_EQ("allowed", later.body);
    EXPECT_EQ(answered ? CacheEntryStatus::kUsed : CacheEntryStatus::kNotCached,
              later.cache_status);
    EXPECT_EQ(before + (answered ? 0 : 1), NetworkCount());
  }
  network_->set_can_retry_for_auth(false);
}

// A piece that no longer fits the stored ones once the caller is reading
// ends the read with an error instead of a short body; the entry goes.
TEST_F(HttpCacheTransactionTest, ChangedResourceWhileReadingPiecesFailsTheRead) {
  const std::string body = PatternBody();
  network_->Serve("/ch", {"\"s1\"", body});
  ASSERT_EQ(body.substr(0, 100), Run(RangeRequest("/ch", "bytes=0-99")).body);
  // Changed: "If-Range" no longer matches, the whole new body comes.
  network_->Serve("/ch", {"\"s2\"", std::string(1000, 'n')});
  HttpRequestInfo request = RangeRequest("/ch", "bytes=0-199");
  int rv;
  auto trans = StartInto(cache_.get(), &request, &rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, rv);
  int error = OK;
  EXPECT_TRUE(ReadAll(trans.get(), &env_, &error) == body.substr(0, 100));
  EXPECT_EQ(ERR_CACHE_READ_FAILURE, error);
  trans.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_CACHE_MISS,
            Run(RangeRequest("/ch", "bytes=0-9", kLoadOnlyFromCache)).rv);
}

// The connected callback hears of every response served from the entry,
// as cached; refusing the cached address space dooms the entry.
TEST_F(HttpCacheTransactionTest, ConnectedCallbackHearsOfCachedResponses) {
  struct Case {
    const char* name;
    int callback_result;
    int rv;
    size_t requests;  // For the second GET.
    bool entry_kept;
  } cases[] = {
      {"accepted", OK, OK, 0, true},
      // Asked of the network instead, and stored anew.
      {"address space blocked",
       ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY, OK, 1,
       true},
      {"inconsistent address space", ERR_INCONSISTENT_IP_ADDRESS_SPACE,
       ERR_INCONSISTENT_IP_ADDRESS_SPACE, 0, false},
      {"another refusal", ERR_ACCESS_DENIED, ERR_ACCESS_DENIED, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/cc" + std::to_string(&c - cases);
    network_->Script(path, {{kFreshWithValidators, "cached"}});
    ASSERT_EQ("cached", Run(Request(path)).body);
    std::vector<TransportInfo::Type> heard;
    bool refused_once = false;
    HttpRequestInfo request = Request(path);
    auto trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
    trans->SetConnectedCallback(base::BindReusable(
        [](std::vector<TransportInfo::Type>* heard, bool* refused_once, int result,
           const TransportInfo& info, NetCompletionCallback) -> int {
          heard->push_back(info.type);
          if (*refused_once) return OK;
          *refused_once = true;
          return result;
        },
        &heard, &refused_once, c.callback_result));
    const size_t before = NetworkCount();
    int rv = Wait(trans->Start(&request, Capture(), SourcedNetLog()));
    EXPECT_EQ(c.rv, rv);
    EXPECT_EQ(std::vector<TransportInfo::Type>{TransportInfo::Type::kCached}, heard);
    EXPECT_EQ(before + c.requests, NetworkCount());
    if (rv == OK) {
      EXPECT_EQ("cached", ReadAll(trans.get(), &env_));
    }
    trans.reset();
    env_.RunUntilIdle();
    EXPECT_EQ(c.entry_kept ? OK : ERR_CACHE_MISS,
              Run(Request(path, kLoadOnlyFromCache)).rv);
  }
  // Each stored piece of a range is announced; the one fetched between
  // them is not.
  const std::string body = PatternBody(10000);
  network_->Serve("/ccr", {"\"s1\"", body});
  ASSERT_EQ(OK, Run(RangeRequest("/ccr", "bytes=0-99")).rv);
  ASSERT_EQ(OK, Run(RangeRequest("/ccr", "bytes=8192-8291")).rv);
  const size_t before = NetworkCount();
  int heard = 0;
  HttpRequestInfo request = RangeRequest("/ccr", "bytes=0-8291");
  auto trans = cache_->CreateTransaction(NetRequestPriority::MEDIUM);
  trans->SetConnectedCallback(base::BindReusable(
      [](int* heard, const TransportInfo&, NetCompletionCallback) -> int {
        ++*heard;
        return OK;
      },
      &heard));
  ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), SourcedNetLog())));
  EXPECT_TRUE(ReadAll(trans.get(), &env_) == body.substr(0, 8292));
  EXPECT_EQ(2, heard);
  ASSERT_EQ(before + 1, NetworkCount());
  EXPECT_EQ("bytes=100-8191", network_->sent().back().headers.GetHeader("Range"));
}

// A stale stored response whose validation meets an inconsistent address
// space is doomed; the caller gets the error.
TEST_F(HttpCacheTransactionTest, InconsistentAddressSpaceOnValidationDoomsTheEntry) {
  network_->Script("/ia", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"i\"",
                            "stale"},
                           {"", "", ERR_INCONSISTENT_IP_ADDRESS_SPACE}});
  ASSERT_EQ("stale", Run(Request("/ia")).body);
  EXPECT_EQ(ERR_INCONSISTENT_IP_ADDRESS_SPACE, Run(Request("/ia")).rv);
  EXPECT_EQ(ERR_CACHE_MISS,
            Run(Request("/ia", kLoadOnlyFromCache | kLoadSkipCacheValidation)).rv);
}

// A HEAD meeting a cut body that must be validated goes to the network and
// leaves the entry as it is: a later GET still resumes it.
TEST_F(HttpCacheTransactionTest, HeadOnACutBodyToValidateLeavesIt) {
  const std::string body = PatternBody();
  network_->Script("/hc", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\n"
                            "ETag: \"s1\"\nContent-Length: 1000",
                            body.substr(0, 400)}});
  ASSERT_EQ(body.substr(0, 400), Run(Request("/hc")).body);
  network_->Serve("/hc", {"\"s1\"", body});
  const size_t before = NetworkCount();
  Outcome head = Run(Request("/hc", 0, "HEAD"));
  EXPECT_EQ(OK, head.rv);
  EXPECT_EQ(200, head.status);
  ASSERT_EQ(before + 1, NetworkCount());
  EXPECT_EQ("HEAD", network_->sent().back().method);
  EXPECT_EQ("", ValidatorSent(network_->sent().back()));
  Outcome get = Run(Request("/hc"));
  EXPECT_TRUE(get.body == body) << get.body.size();
  ASSERT_EQ(before + 3, NetworkCount());
  EXPECT_EQ("bytes=400-400", network_->sent()[before + 1].headers.GetHeader("Range"));
  EXPECT_EQ("bytes=400-999", network_->sent()[before + 2].headers.GetHeader("Range"));
}

// Transactions for one URL share the body's one network read, also one
// that joins after the first bytes went by: it reads those from the entry.
TEST_F(HttpCacheTransactionTest, ConcurrentTransactionsShareOneNetworkRead) {
  const std::string kBody = "a body read once and shared by every writer";
  network_->Script("/s", {{kFreshWithValidators, kBody}});
  HttpRequestInfo request = Request("/s");
  int first_rv, second_rv, late_rv;
  auto first = StartInto(cache_.get(), &request, &first_rv);
  auto second = StartInto(cache_.get(), &request, &second_rv);
  EXPECT_EQ(ERR_IO_PENDING, first_rv);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, first_rv);
  EXPECT_EQ(OK, second_rv);
  auto buf = SizedNetBuffer::Create(7);
  ASSERT_EQ(7, first->Read(buf.get(), buf->size(), NetCompletionCallback()));
  auto late = StartInto(cache_.get(), &request, &late_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, late_rv);
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            late->ResponseInfo()->cache_status);
  EXPECT_EQ(kBody, ReadAll(late.get(), &env_));
  EXPECT_EQ(kBody.substr(7), ReadAll(first.get(), &env_));
  EXPECT_EQ(kBody, ReadAll(second.get(), &env_));
  EXPECT_EQ(1u, NetworkCount());
  EXPECT_EQ(kBody, Run(Request("/s")).body);
  EXPECT_EQ(1u, NetworkCount());
}

// What those waiting behind a writer get when it goes away mid-body.
TEST_F(HttpCacheTransactionTest, WriterGoingAwayMidBody) {
  const std::string kBody = "twenty-eight bytes of a body";
  const std::string kNoValidators = "HTTP/1.1 200 OK\nCache-Control: max-age=60";
  struct Case {
    const char* name;
    std::string headers;
    const char* method;
    int32_t waiter_flags;
    int waiter_rv;      // The waiter's start.
    std::string body;   // What the waiter reads.
    size_t requests;    // Network requests in all.
  } cases[] = {
      // A joined writer reads on alone.
      {"joined writer", kNoValidators, "GET", 0, OK, kBody, 1},
      // A reader waiting for the body starts over; the entry is gone.
      {"reader, entry doomed", kNoValidators, "GET", kLoadOnlyFromCache,
       ERR_CACHE_MISS, "", 1},
      // A HEAD cannot join the writers: it waits, then starts over and is
      // answered by the fresh headers of the kept, truncated entry.
      {"head, entry kept truncated",
       kFreshWithValidators + std::string("\nContent-Length: 28"), "HEAD", 0,
       OK, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/g" + std::to_string(&c - cases);
    network_->Script(path, {{c.headers, kBody}});
    HttpRequestInfo request = Request(path);
    HttpRequestInfo waiting = Request(path, c.waiter_flags, c.method);
    const size_t before = NetworkCount();
    int writer_rv, waiter_rv;
    auto writer = StartInto(cache_.get(), &request, &writer_rv);
    env_.RunUntilIdle();
    ASSERT_EQ(OK, writer_rv);
    auto buf = SizedNetBuffer::Create(7);
    ASSERT_EQ(7, writer->Read(buf.get(), buf->size(), NetCompletionCallback()));
    auto waiter = StartInto(cache_.get(), &waiting, &waiter_rv);
    env_.RunUntilIdle();
    writer.reset();
    env_.RunUntilIdle();
    EXPECT_EQ(c.waiter_rv, waiter_rv);
    if (waiter_rv == OK) {
      EXPECT_EQ(c.body, ReadAll(waiter.get(), &env_));
    }
    EXPECT_EQ(before + c.requests, NetworkCount());
    if (std::string_view(c.method) == "HEAD") {
      EXPECT_EQ(200, waiter->ResponseInfo()->headers->response_code());
      EXPECT_EQ("28", waiter->ResponseInfo()->headers->JoinedValue("Content-Length"));
    }
    waiter.reset();
    env_.RunUntilIdle();
    if (std::string_view(c.method) == "HEAD") {
      // The cut entry is still there to be resumed: its first missing byte
      // is asked for under its validator.
      network_->Script(path, {{"HTTP/1.1 206 Partial Content\n"
                               "Content-Range: bytes 7-7/28\n"
                               "Content-Length: 1\nETag: \"v1\"",
                               "b"},
                              {"HTTP/1.1 206 Partial Content\n"
                               "Content-Range: bytes 7-27/28\n"
                               "Content-Length: 21\nETag: \"v1\"",
                               kBody.substr(7)}});
      EXPECT_EQ(kBody, Run(Request(path)).body);
      ASSERT_EQ(before + c.requests + 2, NetworkCount());
      EXPECT_EQ("bytes=7-7", network_->sent()[before + c.requests]
                                 .headers.GetHeader("Range")
                                 .value_or(""));
    }
  }
}

TEST_F(HttpCacheTransactionTest, DestroyedWaiterAndCacheAreSafe) {
  network_->Script("/q", {{kFreshWithValidators, "queued"}});
  HttpRequestInfo request = Request("/q");
  int first_rv, second_rv, third_rv;
  auto first = StartInto(cache_.get(), &request, &first_rv);
  auto second = StartInto(cache_.get(), &request, &second_rv);
  auto third = StartInto(cache_.get(), &request, &third_rv);
  second.reset();  // Leaves the queue.
  env_.RunUntilIdle();
  EXPECT_EQ(OK, first_rv);
  EXPECT_EQ(OK, third_rv);
  EXPECT_EQ("queued", ReadAll(first.get(), &env_));
  first.reset();
  env_.RunUntilIdle();
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            third->ResponseInfo()->cache_status);
  EXPECT_EQ(1u, NetworkCount());
  // The cache goes while the transaction still holds the entry.
  cache_.reset();
  auto buf = SizedNetBuffer::Create(100);
  EXPECT_EQ(ERR_UNEXPECTED, third->Read(buf.get(), buf->size(), NetCompletionCallback()));
  third.reset();
  env_.RunUntilIdle();
}

// Waits for another transaction's use of the entry end after 20 s: then
// the request goes past the cache.
TEST_F(HttpCacheTransactionTest, EntryLockTimesOutAfterTwentySeconds) {
  struct Case {
    const char* name;
    // The holder's network answer waits (it holds the headers phase), or
    // it is answered and never reads its body (it holds the writers).
    bool hold_headers;
    const char* method;
    int32_t load_flags;
    int rv;
  } cases[] = {
      {"queued for the headers phase", true, "GET", 0, OK},
      {"a head behind the writers", false, "HEAD", 0, OK},
      {"a reader behind the writers", false, "GET", kLoadOnlyFromCache,
       ERR_CACHE_MISS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/l" + std::to_string(&c - cases);
    Answer holder_answer{kFreshWithValidators, "locked"};
    holder_answer.hold = c.hold_headers;
    network_->Script(path, {holder_answer, {kFreshWithValidators, "locked"}});
    HttpRequestInfo request = Request(path);
    HttpRequestInfo waiting = Request(path, c.load_flags, c.method);
    int holder_rv, waiter_rv;
    auto holder = StartInto(cache_.get(), &request, &holder_rv);
    env_.RunUntilIdle();
    auto waiter = StartInto(cache_.get(), &waiting, &waiter_rv);
    env_.RunUntilIdle();
    const size_t sent = NetworkCount();
    // Behind the headers phase it waits for the cache; behind the writers,
    // for their network read (which the scripted one reports as idle).
    EXPECT_EQ(c.hold_headers ? LoadState::WAITING_FOR_CACHE : LoadState::IDLE,
              waiter->CurrentLoadState());
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(19999999));
    EXPECT_EQ(ERR_IO_PENDING, waiter_rv);
    env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
    EXPECT_EQ(c.rv, waiter_rv);
    EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUndefined),
              waiter->ResponseInfo()->cache_status);
    // Past the cache to the network, unless the cache was all it may use.
    EXPECT_EQ(sent + (c.rv == OK ? 1 : 0), NetworkCount());
    waiter.reset();
    holder.reset();
    network_->ReleaseHeld();
    env_.RunUntilIdle();
  }
  // A wait that ends in time is not cut off later.
  network_->Script("/l", {{kFreshWithValidators, "locked"}});
  HttpRequestInfo request = Request("/l");
  HttpRequestInfo reading = Request("/l", kLoadOnlyFromCache);
  int holder_rv, reader_rv;
  auto holder = StartInto(cache_.get(), &request, &holder_rv);
  env_.RunUntilIdle();
  auto reader = StartInto(cache_.get(), &reading, &reader_rv);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_IO_PENDING, reader_rv);
  EXPECT_EQ("locked", ReadAll(holder.get(), &env_));
  EXPECT_EQ(OK, reader_rv);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(30));
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            reader->ResponseInfo()->cache_status);
  EXPECT_EQ("locked", ReadAll(reader.get(), &env_));
}

TEST_F(HttpCacheTransactionTest, NoVarySearchUseResults) {
  constexpr char kName[] = "HttpCache.NoVarySearch.UseResult2";
  // Transactions over a memory store are not counted.
  std::map<int64_t, int64_t> before = base::GetHistogramSamplesForTesting(kName);
  network_->Script("/m", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "m"}});
  EXPECT_EQ("m", Run(Request("/m")).body);
  EXPECT_EQ(before, base::GetHistogramSamplesForTesting(kName));

  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "ETag: \"n\"\nNo-Vary-Search: params=(\"utm\")",
                           "shared"},
                          {kNotModified, ""},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "No-Vary-Search: params=(\"utm\")",
                           "replaced"}});
  struct Step {
    const char* query;
    base::TimeDelta advance;
    CacheEntryStatus status;
    const char* body;
    int sample;
  } steps[] = {
      {"?utm=1", base::TimeDelta(), CacheEntryStatus::kNotCached, "shared", 1},
      {"?utm=2", base::TimeDelta(), CacheEntryStatus::kUsed, "shared", 3},
      {"?utm=1", base::TimeDelta(), CacheEntryStatus::kUsed, "shared", 2},
      {"?utm=3", base::TimeDelta::FromSeconds(120), CacheEntryStatus::kValidated,
       "shared", 9},
      {"?utm=4", base::TimeDelta::FromSeconds(120), CacheEntryStatus::kUpdated,
       "replaced", 10},
  };
  for (const Step& step : steps) {
    clock_.Advance(step.advance);
    Outcome outcome = Run(Request(std::string("/n") + step.query));
    EXPECT_EQ(step.status, outcome.cache_status) << step.query;
    EXPECT_EQ(step.body, outcome.body) << step.query;
    std::map<int64_t, int64_t> now = base::GetHistogramSamplesForTesting(kName);
    std::map<int64_t, int64_t> added;
    for (const auto& [bucket, count] : now) {
      if (count != before[bucket]) added[bucket] = count - before[bucket];
    }
    EXPECT_EQ((std::map<int64_t, int64_t>{{step.sample, 1}}), added) << step.query;
    before = now;
  }
  // The validation went to the stored URL, not the caller's.
  EXPECT_EQ("http://a.test/n?utm=1", network_->sent()[1].url);
  EXPECT_EQ("\"n\"", network_->sent()[1].headers.GetHeader("If-None-Match"));
}

// The events of one type in a log, as "phase params".
class EventsOfType : public NetLogObserverBase {
 public:
  explicit EventsOfType(NetLogEventType type) : type_(type) {}
  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type != type_) return;
    const char* phase = entry.phase == NetLogEventPhase::BEGIN ? "begin"
                        : entry.phase == NetLogEventPhase::END ? "end"
                                                               : "none";
    events.push_back(std::string(phase) + " " +
                     base::JsonWriteToString(
                         base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS,
                         base::JSON_MAX_DEPTH, entry.params)
                         .value());
  }
  std::vector<std::string> events;

 private:
  const NetLogEventType type_;
};

// Every state handler a transaction runs is an instant event on the
// transaction's own track, which spans the transaction.
TEST_F(HttpCacheTransactionTest, StatesAreTracedOnTheTransactionsTrack) {
  network_->Script("/t", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "t"}});
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("net", true);
  EXPECT_EQ("t", Run(Request("/t")).body);
  base::trace_event::SetCategoryEnabledForTesting("net", false);
  const base::trace_event::ParsedTrace trace =
      base::trace_event::GetParsedTraceForTesting();
  base::trace_event::ClearTraceEventsForTesting();
  uint64_t track = 0;
  for (const auto& [uuid, name] : trace.track_names) {
    if (name == "HttpCacheTransactionState") track = uuid;
  }
  ASSERT_NE(0u, track);
  std::vector<std::string> states;
  int begins = 0;
  int ends = 0;
  for (const auto& event : trace.events) {
    if (event.track_uuid != track) continue;
    using base::trace_event::TracePhase;
    if (event.phase == TracePhase::kInstant) states.push_back(event.name);
    if (event.phase == TracePhase::kBegin) ++begins;
    if (event.phase == TracePhase::kEnd) ++ends;
  }
  EXPECT_EQ(1, begins);
  EXPECT_EQ(1, ends);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ("DoGetBackend", states.front());
  for (const char* expected : {"DoInitEntry", "DoSendRequest",
                               "DoCacheWriteResponse", "DoFinishHeaders"}) {
    EXPECT_NE(states.end(), std::find(states.begin(), states.end(), expected))
        << expected;
  }
}

// Validators of the caller's own that the cache cannot honour switch the
// cache off for the request, with a warning naming why.
TEST_F(HttpCacheTransactionTest, CallerValidatorsTheCacheCannotUseDisableIt) {
  struct Case {
    const char* path;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* warning;
  } cases[] = {
      {"/empty", {{"If-None-Match", ""}}, "Empty validation header value found"},
      {"/ranged",
       {{"Range", "bytes=0-1"}, {"If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT"}},
       "Byte ranges AND validation headers found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    network_->Script(c.path,
                     {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "body"}});
    HttpRequestInfo request = Request(c.path);
    for (const auto& [name, value] : c.headers) request.extra_headers.Put(name, value);
    testing::internal::CaptureStderr();
    Outcome outcome = Run(request);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(OK, outcome.rv);
    EXPECT_NE(std::string::npos, log.find(c.warning)) << log;
    // Nothing was stored for the plain request to find.
    EXPECT_EQ(ERR_CACHE_MISS, Run(Request(c.path, kLoadOnlyFromCache)).rv);
  }
}

// Joining an entry is one net-log event, and over a disk store its wait is
// measured.
TEST_F(HttpCacheTransactionTest, AddingToAnEntryIsLoggedAndTimedOnDisk) {
  NetLog log;
  EventsOfType observer(NetLogEventType::HTTP_CACHE_ADD_TO_ENTRY);
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  auto samples = [] {
    int64_t total = 0;
    for (const auto& [bucket, n] :
         base::GetHistogramSamplesForTesting("HttpCache.AddTransactionToEntry"))
      total += n;
    return total;
  };
  const int64_t before = samples();
  network_->Script("/m", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "m"}});
  EXPECT_EQ("m", Run(Request("/m")).body);
  EXPECT_EQ(before, samples()) << "not timed over a memory store";
  EXPECT_EQ((std::vector<std::string>{"begin {}", "end {}"}), observer.events);
  observer.events.clear();
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/d", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "d"}});
  EXPECT_EQ("d", Run(Request("/d")).body);
  EXPECT_EQ("d", Run(Request("/d")).body);
  EXPECT_EQ(before + 2, samples());
  EXPECT_EQ(4u, observer.events.size());
  log.RemoveObserver(&observer);
}

// A clear of the entries written before a run makes them unreadable to a
// request that names that run; entries of the run or later are read.
TEST_F(HttpCacheTransactionTest, EntriesOfEarlierRunsAreNotRead) {
  network_->Script("/r", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "r"}});
  network_->Script("/plain",
                   {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "p"}});
  auto in_run = [](const std::string& path, std::optional<int64_t> current,
                   std::optional<int64_t> cleared) {
    HttpRequestInfo request = Request(path);
    request.current_run_id = current;
    request.clear_run_id = cleared;
    return request;
  };
  ASSERT_EQ(CacheEntryStatus::kNotCached,
            Run(in_run("/r", 5, std::nullopt)).cache_status);
  ASSERT_EQ(CacheEntryStatus::kNotCached, Run(Request("/plain")).cache_status);
  struct Case {
    const char* path;
    std::optional<int64_t> cleared;
    CacheEntryStatus status;
  } cases[] = {
      {"/r", std::nullopt, CacheEntryStatus::kUsed},
      {"/r", 5, CacheEntryStatus::kUsed},
      {"/r", 4, CacheEntryStatus::kUsed},
      // Written in run 5, cleared up to run 6: fetched again, written
      // without a run this time.
      {"/r", 6, CacheEntryStatus::kNotCached},
      {"/r", 1, CacheEntryStatus::kNotCached},
      // Written in no run: any clear refuses it.
      {"/plain", 1, CacheEntryStatus::kNotCached},
      {"/plain", std::nullopt, CacheEntryStatus::kUsed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " +
                 std::to_string(c.cleared.value_or(-1)));
    const size_t sent = NetworkCount();
    Outcome outcome = Run(in_run(c.path, std::nullopt, c.cleared));
    ASSERT_EQ(OK, outcome.rv);
    EXPECT_EQ(c.status, outcome.cache_status);
    EXPECT_EQ(NetworkCount(),
              sent + (c.status == CacheEntryStatus::kUsed ? 0 : 1));
  }
}

// A body decoded with a shared dictionary is stored as decoded; the stored
// record keeps how many bytes the network delivered.
TEST_F(HttpCacheTransactionTest, SharedDictionaryBodiesKeepTheirReceivedLength) {
  network_->Script("/dict", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600",
                              "0123456789"}});
  network_->Script("/plain", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600",
                               "0123456789"}});
  network_->set_shared_dictionary(true);
  ASSERT_EQ("0123456789", Run(Request("/dict")).body);
  network_->set_shared_dictionary(false);
  ASSERT_EQ("0123456789", Run(Request("/plain")).body);
  Outcome dict = Run(Request("/dict"));
  EXPECT_EQ(CacheEntryStatus::kUsed, dict.cache_status);
  EXPECT_EQ("0123456789", dict.body);
  EXPECT_EQ(std::optional<int64_t>(5), dict.received_length);
  Outcome plain = Run(Request("/plain"));
  EXPECT_EQ(CacheEntryStatus::kUsed, plain.cache_status);
  EXPECT_EQ(std::nullopt, plain.received_length);
}

// The net log spans the use of another URL's entry: from the lookup that
// found it to the end of the transaction, or to the restart that gave it
// up, which names its reason.
TEST_F(HttpCacheTransactionTest, NoVarySearchUseIsANetLogEvent) {
  NetLog log;
  EventsOfType observer(NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL);
  log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  run_log_ = SourcedNetLog::Make(&log, NetLogSourceType::URL_REQUEST);
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "ETag: \"n\"\nNo-Vary-Search: params=(\"utm\")",
                           "shared"}});
  network_->Script("/n?utm=3", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60",
                                 "own"}});
  EXPECT_EQ("shared", Run(Request("/n?utm=1")).body);
  EXPECT_TRUE(observer.events.empty());
  EXPECT_EQ("shared", Run(Request("/n?utm=2")).body);
  EXPECT_EQ((std::vector<std::string>{
                "begin {\"cached_url\":\"http://a.test/n?utm=1\","
                "\"request_url\":\"http://a.test/n?utm=2\"}",
                "end {}"}),
            observer.events);
  observer.events.clear();

  // Stale under ONLY_FROM_CACHE: the borrowed entry would need validation.
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  Outcome cache_only = Run(Request("/n?utm=3", kLoadOnlyFromCache));
  EXPECT_EQ(ERR_CACHE_MISS, cache_only.rv);
  ASSERT_EQ(2u, observer.events.size());
  EXPECT_EQ("end {\"restart_reason\":\"ReadOnlyNeedsValidation\"}",
            observer.events[1]);
  log.RemoveObserver(&observer);
}

// The network transaction of a validation goes away once the 304 is
// merged; what it sent and received stays the transaction's.
TEST_F(HttpCacheTransactionTest, DroppedNetworkTransactionLeavesItsCounts) {
  network_->Script("/c", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"c\"",
                           "body"},
                          {kNotModified, ""}});
  EXPECT_EQ("body", Run(Request("/c")).body);
  HttpRequestInfo request = Request("/c");
  std::unique_ptr<HttpTransaction> trans =
      cache_->CreateTransaction(NetRequestPriority::MEDIUM);
  ASSERT_EQ(OK, Wait(trans->Start(&request, Capture(), SourcedNetLog())));
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kValidated),
            trans->ResponseInfo()->cache_status);
  EXPECT_EQ(2u, NetworkCount());
  EXPECT_EQ(100, trans->TotalReceivedBytes());
  EXPECT_EQ(10, trans->TotalSentBytes());
}

// The disk time of a transaction that went to the network is recorded
// whenever it touched the disk ("...2"), and in the plain histograms only
// when some time passed; range transactions are not timed.
TEST_F(HttpCacheTransactionTest, DiskTimeOfTransactionsThatSentARequest) {
  constexpr char kRead2[] = "HttpCache.TotalDiskCacheTimePerTransaction.Read2";
  constexpr char kRead[] = "HttpCache.TotalDiskCacheTimePerTransaction.Read";
  constexpr char kWrite2[] = "HttpCache.TotalDiskCacheTimePerTransaction.Write2";
  auto count = [](const char* name) {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(name))
      total += n;
    return total;
  };
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/dt", {{"HTTP/1.1 200 OK\nCache-Control: max-age=0\nETag: \"d\"",
                            "timed"},
                           {kNotModified, ""}});
  const int64_t read2 = count(kRead2), read = count(kRead), write2 = count(kWrite2);
  // A new entry: its headers and body are written.
  ASSERT_EQ("timed", Run(Request("/dt")).body);
  EXPECT_EQ(read2, count(kRead2));
  EXPECT_EQ(write2 + 1, count(kWrite2));
  // A validation: the stored headers are read, the merged ones written, the
  // body read; no time passes on the mock clock.
  ASSERT_EQ("timed", Run(Request("/dt")).body);
  EXPECT_EQ(read2 + 1, count(kRead2));
  EXPECT_EQ(read, count(kRead));
  EXPECT_EQ(write2 + 2, count(kWrite2));
  // Pieces of a range are not timed.
  network_->Serve("/dtr", {"\"r\"", PatternBody()});
  ASSERT_EQ(OK, Run(RangeRequest("/dtr", "bytes=0-9")).rv);
  EXPECT_EQ(read2 + 1, count(kRead2));
  EXPECT_EQ(write2 + 2, count(kWrite2));
}

// Style sheets, scripts and fonts loaded for another site's page are also
// counted apart.
TEST_F(HttpCacheTransactionTest, ThirdPartySubresourcesAreCountedApart) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  auto total = [](const char* name) {
    int64_t n = 0;
    for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
      n += count;
    return n;
  };
  struct Case {
    const char* type;
    const char* name;
    const char* third_party_name;
  } cases[] = {
      {"text/css", "HttpCache.Pattern.CSS", "HttpCache.Pattern.CSSThirdParty"},
      {"text/javascript", "HttpCache.Pattern.JavaScript",
       "HttpCache.Pattern.JavaScriptThirdParty"},
      {"font/woff2", "HttpCache.Pattern.Font", "HttpCache.Pattern.FontThirdParty"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    for (const char* top : {"http://a.test", "http://other.test"}) {
      const std::string path = "/sub" + std::to_string(n++);
      network_->Script(path, {{std::string("HTTP/1.1 200 OK\nCache-Control: "
                                           "max-age=60\nContent-Type: ") +
                                   c.type,
                               "x"}});
      HttpRequestInfo request = Request(path);
      const SchemefulSite site{url::CanonicalURL(top)};
      request.network_isolation_key = NetworkIsolationKey(site, site);
      const int64_t plain = total(c.name);
      const int64_t third = total(c.third_party_name);
      ASSERT_EQ(OK, Run(request).rv);
      EXPECT_EQ(plain + 1, total(c.name));
      EXPECT_EQ(third + (std::string(top) == "http://a.test" ? 0 : 1),
                total(c.third_party_name))
          << top;
    }
  }
}

TEST_F(HttpCacheTransactionTest, PatternHistogramsCountDiskStoresOnly) {
  constexpr char kPattern[] = "HttpCache.Pattern";
  constexpr char kReason[] = "HttpCache.Pattern.NotCoveredReason";
  auto added = [](const char* name, std::map<int64_t, int64_t>* before) {
    std::map<int64_t, int64_t> now = base::GetHistogramSamplesForTesting(name);
    std::map<int64_t, int64_t> diff;
    for (const auto& [bucket, count] : now) {
      if (count != (*before)[bucket]) diff[bucket] = count - (*before)[bucket];
    }
    *before = now;
    return diff;
  };
  std::map<int64_t, int64_t> pattern = base::GetHistogramSamplesForTesting(kPattern);
  std::map<int64_t, int64_t> reason = base::GetHistogramSamplesForTesting(kReason);
  network_->Script("/p", {{kFreshWithValidators, "p"}});
  Run(Request("/p"));
  EXPECT_TRUE(added(kPattern, &pattern).empty()) << "a memory store";

  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/p", {{kFreshWithValidators, "p"}});
  struct Case {
    const char* header;  // Or null.
    const char* method;
    std::map<int64_t, int64_t> pattern;
    std::map<int64_t, int64_t> reason;
  } cases[] = {
      {nullptr, "GET", {{2, 1}}, {}},                // NotCached
      {nullptr, "GET", {{3, 1}}, {}},                // Used
      {"If-None-Match: \"other\"", "GET", {{1, 1}}, {{9, 1}}},  // Other
      {"Range: bytes=0-0", "GET", {{1, 1}}, {{6, 1}}},
      {nullptr, "HEAD", {}, {}},                     // Only GET counts.
  };
  for (const Case& c : cases) {
    HttpRequestInfo request = Request("/p", 0, c.method);
    if (c.header) {
      const std::string header = c.header;
      const size_t colon = header.find(':');
      request.extra_headers.Put(header.substr(0, colon), header.substr(colon + 2));
    }
    Run(request);
    EXPECT_EQ(c.pattern, added(kPattern, &pattern)) << (c.header ? c.header : c.method);
    EXPECT_EQ(c.reason, added(kReason, &reason)) << (c.header ? c.header : c.method);
  }
}

// The store's requests of one key go one at a time; those queued behind
// one that cannot serve them start over.
TEST_F(HttpCacheTransactionTest, RequestsQueuedOnAKeyAreAnsweredInOrder) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/q", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "one"}});
  HttpRequestInfo plain = Request("/q");
  HttpRequestInfo no_cache = Request("/q");
  no_cache.extra_headers.Put("Cache-Control", "no-cache");
  store_->set_hold(true);
  int rv[3];
  // An open, a doom queued behind it, and an open queued behind the doom.
  auto first = StartInto(cache_.get(), &plain, &rv[0]);
  auto writer = StartInto(cache_.get(), &no_cache, &rv[1]);
  auto third = StartInto(cache_.get(), &plain, &rv[2]);
  EXPECT_EQ((std::vector<std::string>{"open-or-create 1/0/http://a.test/q"}),
            store_->calls());
  for (int round = 0; round < 5 && store_->held() > 0; ++round) {
    store_->Release();
    env_.RunUntilIdle();
  }
  store_->set_hold(false);
  env_.RunUntilIdle();
  for (int r : rv) EXPECT_EQ(OK, r);
  // The doom and the open behind it were answered ERR_CACHE_RACE: the doom
  // went again, to the entry the first open made, and a new entry was
  // made. The first had sent its request while joining its new entry:
  // with that entry doomed it went on without the cache.
  EXPECT_EQ((std::vector<std::string>{"open-or-create 1/0/http://a.test/q",
                                      "create 1/0/http://a.test/q"}),
            store_->calls());
  EXPECT_EQ(2u, NetworkCount());
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kNotCached),
            writer->ResponseInfo()->cache_status);
  EXPECT_FALSE(first->ResponseInfo()->was_cached);
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUsed),
            third->ResponseInfo()->cache_status);
  EXPECT_EQ("one", ReadAll(first.get(), &env_));
  EXPECT_EQ("one", ReadAll(writer.get(), &env_));
  EXPECT_EQ("one", ReadAll(third.get(), &env_));
}

// A transaction that goes away while its open is outstanding leaves the
// created entry doomed, and the request behind it starts over.
TEST_F(HttpCacheTransactionTest, OpenerGoingAwayDoomsTheCreatedEntry) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/g", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "g"}});
  HttpRequestInfo request = Request("/g");
  store_->set_hold(true);
  int rv[2];
  auto gone = StartInto(cache_.get(), &request, &rv[0]);
  auto waiter = StartInto(cache_.get(), &request, &rv[1]);
  gone.reset();
  store_->Release();
  env_.RunUntilIdle();
  store_->set_hold(false);
  store_->Release();
  env_.RunUntilIdle();
  EXPECT_EQ(OK, rv[1]);
  EXPECT_EQ("g", ReadAll(waiter.get(), &env_));
  // The waiter asked again for itself: a second open-or-create.
  EXPECT_EQ((std::vector<std::string>{"open-or-create 1/0/http://a.test/g",
                                      "open-or-create 1/0/http://a.test/g"}),
            store_->calls());
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kNotCached),
            waiter->ResponseInfo()->cache_status);
}

// With logical clears on, an opened entry used within a cleared range
// whose URL the filter selects is gone for the cache.
TEST_F(HttpCacheTransactionTest, LogicallyClearedEntriesAreNotUsed) {
  UseForwardingStore(disk_cache::kDiskCacheKind);
  network_->Script("/l", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "old"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=600", "new"}});
  EXPECT_EQ("old", Run(Request("/l")).body);
  HttpCache::LogicalClearRecord all;
  all.delete_begin = base::WallTime();
  all.delete_end = base::WallTime::Max();
  all.origins = {url::SecurityOrigin(url::CanonicalURL("http://a.test/"))};
  cache_->AddLogicalClear(all);
  // Off by default: the records do nothing.
  EXPECT_EQ("old", Run(Request("/l")).body);
  cache_ = nullptr;
  UseForwardingStore(disk_cache::kDiskCacheKind);
  cache_->set_logical_clear_enabled(true);
  network_->Script("/l", {{"HTTP/1.1 200 OK\nCache-Control: max-age=600", "old"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=600", "new"}});
  EXPECT_EQ("old", Run(Request("/l")).body);
  struct Case {
    uint32_t filter_mode;
    const char* origin;
    const char* path;
    const char* body;
  } cases[] = {
      // Another origin's clear leaves the entry.
      {0, "http://c.test", "/l", "old"},
      // The filter of "all but a.test" leaves it too.
      {1, "http://a.test", "/l", "old"},
      // A clear of its origin makes the next use go to the network.
      {0, "http://a.test", "/l", "new"},
  };
  for (const Case& c : cases) {
    HttpCache::LogicalClearRecord record;
    record.delete_begin = base::WallTime();
    record.delete_end = base::WallTime::Max();
    record.filter_mode = c.filter_mode;
    record.origins = {url::SecurityOrigin(url::CanonicalURL(c.origin))};
    cache_->AddLogicalClear(record);
    EXPECT_EQ(c.body, Run(Request(c.path)).body) << c.origin << c.filter_mode;
  }
}

TEST_F(HttpCacheTransactionTest, ClearedNoVarySearchRecordsNoLongerAnswer) {
  network_->Script("/v", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "No-Vary-Search: params=(\"utm\")",
                           "v"}});
  EXPECT_EQ("v", Run(Request("/v?utm=1")).body);
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Request("/v?utm=2")).cache_status);
  // Another origin's clear leaves the record; its own origin's removes it.
  cache_->ClearNoVarySearchEntries(
      0, {url::SecurityOrigin(url::CanonicalURL("http://b.test/"))}, {},
      base::WallTime(), base::WallTime::Max());
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Request("/v?utm=3")).cache_status);
  cache_->ClearNoVarySearchEntries(
      0, {url::SecurityOrigin(url::CanonicalURL("http://a.test/"))}, {},
      base::WallTime(), base::WallTime::Max());
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Request("/v?utm=4")).cache_status);
  EXPECT_EQ(2u, NetworkCount());
}

// A new entry is joined while its request is already out; the answer is
// taken in once the cache has answered, with the entry or without it.
TEST_F(HttpCacheTransactionTest, NewEntryIsJoinedWhileTheRequestRuns) {
  network_->Script("/w", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "w"}});
  HttpRequestInfo request = Request("/w");
  int rv = 1;
  auto trans = StartInto(cache_.get(), &request, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  // Sent before the entry's queue task ran.
  EXPECT_EQ(1u, NetworkCount());
  env_.RunUntilIdle();
  EXPECT_EQ(OK, rv);
  EXPECT_EQ("w", ReadAll(trans.get(), &env_));
  trans.reset();
  EXPECT_EQ(CacheEntryStatus::kUsed, Run(Request("/w")).cache_status);

  // The entry is doomed before the cache answers: the answer passes by.
  network_->Script("/x", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "x"}});
  HttpRequestInfo other = Request("/x");
  auto passed = StartInto(cache_.get(), &other, &rv);
  EXPECT_EQ(ERR_IO_PENDING, rv);
  cache_->DoomEntryForUrl(other);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, rv);
  EXPECT_EQ("x", ReadAll(passed.get(), &env_));
  passed.reset();
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Request("/x")).cache_status);
}

TEST_F(HttpCacheTransactionTest, EntryHintsAndNoStoreKeysSkipTheStore) {
  constexpr char kName[] = "HttpCache.EntryRejectionStatus";
  UseForwardingStore(disk_cache::kDiskCacheKind);
  const std::string key = "1/0/http://a.test/h";
  network_->Script("/h", {{kFreshWithValidators, "h"}});
  EXPECT_EQ(CacheEntryStatus::kNotCached, Run(Request("/h")).cache_status);
  store_->set_hints(key, 1);
  struct Case {
    const char* name;
    int32_t load_flags;
    int status;  // Of the histogram.
    CacheEntryStatus cache_status;
    bool doomed;
  } cases[] = {
      {"validation skipped: hints not looked at", kLoadSkipCacheValidation, 4,
       CacheEntryStatus::kUsed, false},
      {"only from the cache: hints not looked at", kLoadOnlyFromCache, 3,
       CacheEntryStatus::kUsed, false},
      // Rejected: doomed without being read, fetched again and stored anew.
      {"rejected", 0, 0, CacheEntryStatus::kCantConditionalize, true},
  };
  for (const Case& c : cases) {
    // The entry leaves the active ones once its queue task has run.
    env_.RunUntilIdle();
    std::map<int64_t, int64_t> before = base::GetHistogramSamplesForTesting(kName);
    const size_t calls = store_->calls().size();
    EXPECT_EQ(c.cache_status, Run(Request("/h", c.load_flags)).cache_status) << c.name;
    std::map<int64_t, int64_t> after = base::GetHistogramSamplesForTesting(kName);
    EXPECT_EQ(before[c.status] + 1, after[c.status]) << c.name;
    const bool doomed = store_->calls().size() > calls &&
                        store_->calls()[calls] == "doom " + key;
    EXPECT_EQ(c.doomed, doomed) << c.name;
  }

  // A key whose answer was "no-store" makes no entry next time.
  cache_->set_avoid_entry_creation_for_no_store(true);
  network_->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: no-store", "n"}});
  EXPECT_EQ("n", Run(Request("/n")).body);
  env_.RunUntilIdle();
  const size_t calls = store_->calls().size();
  Outcome again = Run(Request("/n"));
  EXPECT_EQ("n", again.body);
  EXPECT_EQ(calls, store_->calls().size()) << "the store was asked";
  EXPECT_EQ(4u, NetworkCount());
  // Under ONLY_FROM_CACHE such a key is a miss, never a network request.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/n", kLoadOnlyFromCache)).rv);
  EXPECT_EQ(4u, NetworkCount());
}

TEST_F(HttpCacheTransactionTest, NoVarySearchLookupAndLostTimeAreMeasured) {
  auto count = [](const char* name) {
    int64_t total = 0;
    for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(name))
      total += n;
    return total;
  };
  network_->Script("/t", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "No-Vary-Search: params=(\"utm\")",
                           "t"}});
  EXPECT_EQ("t", Run(Request("/t?utm=1")).body);
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  const int64_t hits = count("HttpCache.NoVarySearch.LookupTime.Hit");
  const int64_t misses = count("HttpCache.NoVarySearch.LookupTime.Miss");
  const int64_t lookups = count("HttpCache.NoVarySearch.LookupTime");
  const int64_t lost = count("HttpCache.NoVarySearch.NotUsableLostTime2");
  // The borrowed entry needs validation, which a cache-only read cannot
  // make: the request starts over with its own URL, which misses, and no
  // second lookup is made.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/t?utm=2", kLoadOnlyFromCache)).rv);
  EXPECT_EQ(hits + 1, count("HttpCache.NoVarySearch.LookupTime.Hit"));
  EXPECT_EQ(misses, count("HttpCache.NoVarySearch.LookupTime.Miss"));
  EXPECT_EQ(lookups + 1, count("HttpCache.NoVarySearch.LookupTime"));
  EXPECT_EQ(lost + 1, count("HttpCache.NoVarySearch.NotUsableLostTime2"));
  // A plain miss costs no lost time.
  EXPECT_EQ(ERR_CACHE_MISS, Run(Request("/u", kLoadOnlyFromCache)).rv);
  EXPECT_EQ(misses + 1, count("HttpCache.NoVarySearch.LookupTime.Miss"));
  EXPECT_EQ(lost + 1, count("HttpCache.NoVarySearch.NotUsableLostTime2"));
}

// A validation answered with another response while a reader still reads
// the stored body: the old entry stays with the reader, and the answer is
// stored in a new entry.
TEST_F(HttpCacheTransactionTest, ChangedAnswerWhileReadingGoesToANewEntry) {
  network_->Script("/c", {{kFreshWithValidators, "the old body"},
                          {"HTTP/1.1 200 OK\nCache-Control: max-age=60\n"
                           "ETag: \"v2\"",
                           "the new body"}});
  EXPECT_EQ("the old body", Run(Request("/c")).body);
  HttpRequestInfo request = Request("/c");
  int reader_rv, validator_rv;
  auto reader = StartInto(cache_.get(), &request, &reader_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, reader_rv);
  auto buf = SizedNetBuffer::Create(4);
  ASSERT_EQ(4, reader->Read(buf.get(), buf->size(), NetCompletionCallback()));
  clock_.Advance(base::TimeDelta::FromSeconds(120));
  auto validator = StartInto(cache_.get(), &request, &validator_rv);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, validator_rv);
  EXPECT_EQ(2u, NetworkCount());
  EXPECT_EQ("\"v1\"", network_->sent()[1].headers.GetHeader("If-None-Match"));
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUpdated),
            validator->ResponseInfo()->cache_status);
  EXPECT_EQ("the new body", ReadAll(validator.get(), &env_));
  EXPECT_EQ("old body", ReadAll(reader.get(), &env_));
  reader.reset();
  validator.reset();
  Outcome later = Run(Request("/c"));
  EXPECT_EQ(CacheEntryStatus::kUsed, later.cache_status);
  EXPECT_EQ("the new body", later.body);
  EXPECT_EQ(2u, NetworkCount());
}

TEST_F(HttpCacheTransactionTest, NoStoreKeysAreRememberedMostRecentFirst) {
  cache_->MarkKeyNoStore("1/0/http://a.test/x");
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/x"));
  EXPECT_FALSE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/y"));
  // The default capacity is 1000: the oldest goes first, a lookup refreshes.
  for (int i = 0; i < 999; ++i) cache_->MarkKeyNoStore("k" + std::to_string(i));
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/x"));
  cache_->MarkKeyNoStore("one more");
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("1/0/http://a.test/x"));
  EXPECT_FALSE(cache_->KeyHadNoStoreResponse("k0"));
  EXPECT_TRUE(cache_->KeyHadNoStoreResponse("k1"));
}

TEST_F(HttpCacheTransactionTest, GetBackendAnswersAtOnceOnceItExists) {
  int rv = 1;
  disk_cache::DiskCacheBackend* backend = nullptr;
  cache_->GetBackend(base::BindSingleUse(
      [](int* rv_out, disk_cache::DiskCacheBackend** out, int result,
         disk_cache::DiskCacheBackend* b) {
        *rv_out = result;
        *out = b;
      },
      &rv, &backend));
  // The memory store is made at once.
  EXPECT_EQ(OK, rv);
  ASSERT_NE(nullptr, backend);
  EXPECT_EQ(backend, cache_->HttpCacheCurrentBackend());
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// A store factory whose creation completes when the test says so.
class PendingBackendFactory : public HttpCacheBackendFactory {
 public:
  explicit PendingBackendFactory(disk_cache::BackendCreationCallback* slot)
      : HttpCacheBackendFactory(disk_cache::kMemoryCacheKind,
                                disk_cache::BackendChoice::kDefault, nullptr,
                                base::FilePath(), 0, false),
        slot_(slot) {}
  disk_cache::BackendCreationResult CreateBackend(
      NetLog*, disk_cache::BackendCreationCallback callback) override {
    *slot_ = std::move(callback);
    return disk_cache::BackendCreationResult::Error(ERR_IO_PENDING);
  }

 private:
  disk_cache::BackendCreationCallback* const slot_;
};

TEST(HttpCacheBackendTest, FailedCreationAnswersEachWaiterInItsOwnTask) {
  base::MockTimeEnvironment env;
  ManualClock clock;
  disk_cache::BackendCreationCallback complete;
  auto network = std::make_unique<ScriptedNetwork>(&clock);
  network->Script("/n", {{"HTTP/1.1 200 OK\nCache-Control: max-age=60", "net"}});
  ScriptedNetwork* scripted = network.get();
  HttpCache cache(std::move(network),
                  std::make_unique<PendingBackendFactory>(&complete), &clock);
  std::vector<std::pair<int, size_t>> answers;  // {waiter, tasks still queued}
  auto waiter = [&](int id) {
    return base::BindSingleUse(
        [](std::vector<std::pair<int, size_t>>* out, base::MockTimeEnvironment* env,
           int id, int rv) {
          EXPECT_EQ(ERR_FAILED, rv);
          out->push_back({id, env->GetPendingTaskCount()});
        },
        &answers, &env, id);
  };
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(waiter(1)));
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(NetCompletionCallback()));
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(waiter(2)));
  EXPECT_EQ(ERR_IO_PENDING, cache.CreateBackend(waiter(3)));

  // A transaction waiting for the store goes to the network without it.
  HttpRequestInfo request;
  request.url = url::CanonicalURL(std::string_view("http://a.test/n"));
  request.method = "GET";
  auto trans = cache.CreateTransaction(NetRequestPriority::MEDIUM);
  int trans_rv = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            trans->Start(&request,
                         base::BindSingleUse([](int* out, int rv) { *out = rv; },
                                             &trans_rv),
                         SourcedNetLog()));

  std::move(complete).Run(disk_cache::BackendCreationResult::Error(ERR_FAILED));
  EXPECT_TRUE(answers.empty());  // Nobody is answered inside the completion.
  env.RunUntilIdle();
  ASSERT_EQ(3u, answers.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(static_cast<int>(i) + 1, answers[i].first);
    // One answer per task: the next one's task was still queued.
    if (i + 1 < answers.size()) {
      EXPECT_GE(answers[i].second, 1u);
    }
  }
  EXPECT_EQ(OK, trans_rv);
  EXPECT_EQ(static_cast<int32_t>(CacheEntryStatus::kUndefined),
            trans->ResponseInfo()->cache_status);
  EXPECT_EQ(1u, scripted->sent().size());
  // Without a factory nothing more can be created.
  EXPECT_EQ(ERR_FAILED, cache.CreateBackend(waiter(4)));
  EXPECT_EQ(nullptr, cache.HttpCacheCurrentBackend());
}

TEST(HttpCacheNoVarySearchTest, MaxEntriesSetting) {
  struct Case {
    const char* value;
    uint64_t max_entries;  // 0: no index.
  } cases[] = {
      {"0", 0},
      {"5", 5},
      {"2147483647", 2147483647},
      // Beyond what the index takes: the default, not a stopped process.
      {"2147483648", 1000},
      {"4294967295", 1000},
      {"many", 1000},
  };
  for (const Case& c : cases) {
    base::ScopedFeatureParamsForTesting params(kHttpCacheNoVarySearch,
                                               {{"max_entries", c.value}});
    ManualClock clock;
    HttpCache cache(std::make_unique<ScriptedNetwork>(&clock), nullptr, &clock);
    NoVarySearchCache* index = cache.no_vary_search_cache();
    EXPECT_EQ(c.max_entries, index ? index->max_entries() : 0) << c.value;
  }
}

// A store that only records the keys it is told were used elsewhere.
class ExternalHitStore : public disk_cache::DiskCacheBackend {
 public:
  explicit ExternalHitStore(std::vector<std::string>* hits)
      : DiskCacheBackend(disk_cache::kMemoryCacheKind), hits_(hits) {}
  int32_t CountEntries(NetCompletionCallback) override { return 0; }
  disk_cache::EntryOpenResult OpenOrCreateEntry(
      const std::string&, NetRequestPriority,
      disk_cache::EntryOpenResultCallback) override {
    return disk_cache::EntryOpenResult::MakeError(ERR_FAILED);
  }
  disk_cache::EntryOpenResult OpenEntry(
      const std::string&, NetRequestPriority,
      disk_cache::EntryOpenResultCallback) override {
    return disk_cache::EntryOpenResult::MakeError(ERR_FAILED);
  }
  disk_cache::EntryOpenResult CreateEntry(
      const std::string&, NetRequestPriority,
      disk_cache::EntryOpenResultCallback) override {
    return disk_cache::EntryOpenResult::MakeError(ERR_FAILED);
  }
  int DoomEntry(const std::string&, NetRequestPriority,
                NetCompletionCallback) override {
    return ERR_FAILED;
  }
  int DoomAllEntries(NetCompletionCallback) override { return OK; }
  int DoomEntriesBetween(base::WallTime, base::WallTime,
                         NetCompletionCallback) override {
    return OK;
  }
  int DoomEntriesSince(base::WallTime, NetCompletionCallback) override {
    return OK;
  }
  int64_t CalculateSizeOfAllEntries(
      disk_cache::SizeCompletionCallback) override {
    return 0;
  }
  std::unique_ptr<disk_cache::EntryIterator> NewEntryIterator() override {
    return nullptr;
  }
  void ReportStats(std::vector<std::pair<std::string, std::string>>*) override {}
  void OnExternalCacheHit(const std::string& key) override {
    hits_->push_back(key);
  }
  int64_t MaxEntryFileSize() const override { return 1 << 20; }

 private:
  std::vector<std::string>* const hits_;
};

class ExternalHitStoreFactory : public HttpCacheBackendFactory {
 public:
  explicit ExternalHitStoreFactory(std::vector<std::string>* hits)
      : HttpCacheBackendFactory(disk_cache::kMemoryCacheKind,
                                disk_cache::BackendChoice::kDefault, nullptr,
                                base::FilePath(), 0, false),
        hits_(hits) {}
  disk_cache::BackendCreationResult CreateBackend(
      NetLog*, disk_cache::BackendCreationCallback) override {
    return disk_cache::BackendCreationResult::Made(
        std::make_unique<ExternalHitStore>(hits_));
  }

 private:
  std::vector<std::string>* const hits_;
};

TEST(HttpCacheNoVarySearchTest, ExternalHitAlsoTouchesTheEntryThatAnswers) {
  base::MockTimeEnvironment env;
  ManualClock clock;
  std::vector<std::string> hits;
  HttpCache cache(std::make_unique<ScriptedNetwork>(&clock),
                  std::make_unique<ExternalHitStoreFactory>(&hits), &clock);
  // Without a store nothing is told.
  cache.OnExternalCacheHit(url::CanonicalURL("http://a.test/n"), "GET",
                           NetworkIsolationKey(), true);
  EXPECT_TRUE(hits.empty());
  ASSERT_EQ(OK, cache.CreateBackend(NetCompletionCallback()));

  HttpRequestInfo stored;
  stored.url = url::CanonicalURL("http://a.test/n?utm=1&id=5");
  stored.method = "GET";
  cache.no_vary_search_cache()->InsertFromResponse(
      stored, HttpResponseHeaders(HttpText::JoinRawHeaderBlock(
                  "HTTP/1.1 200 OK\nNo-Vary-Search: params=(\"utm\")\n")));
  struct Case {
    const char* url;
    std::vector<std::string> hits;
  } cases[] = {
      {"http://a.test/n?utm=2&id=5",
       {"1/0/http://a.test/n?utm=2&id=5", "1/0/http://a.test/n?utm=1&id=5"}},
      {"http://a.test/n?utm=1&id=5",
       {"1/0/http://a.test/n?utm=1&id=5", "1/0/http://a.test/n?utm=1&id=5"}},
      {"http://a.test/n?id=6", {"1/0/http://a.test/n?id=6"}},
      {"http://a.test/other", {"1/0/http://a.test/other"}},
  };
  for (const Case& c : cases) {
    hits.clear();
    cache.OnExternalCacheHit(url::CanonicalURL(c.url), "GET",
                             NetworkIsolationKey(), true);
    EXPECT_EQ(c.hits, hits) << c.url;
  }
  // A disabled cache tells nobody.
  hits.clear();
  cache.set_mode(HttpCache::Mode::kDisabled);
  cache.OnExternalCacheHit(url::CanonicalURL("http://a.test/n?utm=2&id=5"),
                           "GET", NetworkIsolationKey(), true);
  EXPECT_TRUE(hits.empty());
}

}  // namespace
}  // namespace net
