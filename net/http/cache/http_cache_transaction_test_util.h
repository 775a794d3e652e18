// Test support of the cache transaction tests: the fixture that runs
// transactions over the scripted peers (http_cache_scripted_peers.h) on a
// mock clock, and helpers to start, read and inspect them. Tests only.

#ifndef NET_HTTP_CACHE_HTTP_CACHE_TRANSACTION_TEST_UTIL_H_
#define NET_HTTP_CACHE_HTTP_CACHE_TRANSACTION_TEST_UTIL_H_

#include "net/http/cache/http_cache_transaction.h"
#include "net/http/cache/http_cache_scripted_peers.h"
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
#include "net/http/cache/http_cache.h"
#include "net/http/cache/http_cache_key.h"
#include "net/http/http_byte_range.h"
#include "net/http/cache/http_cache_stored_response.h"
#include "net/http/cache/http_cache_zstd_test_util.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_util.h"
#include "net/http/cache/no_vary_search_cache.h"
#include "net/cert/cert_status_flags.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/log/net_log.h"

namespace net::cache_transaction_test {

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
  // The certificate status of the response the caller got.
  CertStatus cert_status = 0;
  bool network_accessed = false;
  bool was_cached = false;
  // The server asked for a client certificate.
  bool cert_requested = false;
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
    outcome.cert_status = info->ssl_info.cert_status;
    outcome.network_accessed = info->network_accessed;
    outcome.was_cached = info->was_cached;
    outcome.cert_requested = info->cert_request_info != nullptr;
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

inline constexpr char kFreshWithValidators[] =
    "HTTP/1.1 200 OK\nCache-Control: max-age=60\nETag: \"v1\"\n"
    "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\nX-Version: 1";
inline constexpr char kNotModified[] = "HTTP/1.1 304 Not Modified\nX-Version: 2";

// Starts a transaction whose answers land in `out`.
inline std::unique_ptr<HttpTransaction> StartInto(HttpCache* cache,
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
inline std::string ReadAll(HttpTransaction* trans, base::MockTimeEnvironment* env,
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
inline std::string PatternBody(int size = 1000) {
  std::string body;
  for (int i = 0; i < size; ++i)
    body.push_back(static_cast<char>('0' + (i * 37 + i / 13) % 75));
  return body;
}

inline HttpRequestInfo RangeRequest(const std::string& path, const char* range,
                             int32_t load_flags = 0) {
  HttpRequestInfo request;
  request.url = url::CanonicalURL("http://a.test" + path);
  request.method = "GET";
  request.load_flags = load_flags;
  if (range) request.extra_headers.Put("Range", range);
  return request;
}

// The validator a sent request carried: "If-Range", "If-None-Match" or "".
inline std::string ValidatorSent(const SentRequest& sent) {
  if (sent.headers.GetHeader("If-Range")) return "If-Range";
  if (sent.headers.GetHeader("If-None-Match")) return "If-None-Match";
  return "";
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

}  // namespace net::cache_transaction_test

#endif  // NET_HTTP_CACHE_HTTP_CACHE_TRANSACTION_TEST_UTIL_H_
