#include "net/http/cache/test/http_cache_fuzz_entry_points.h"

#include <sys/mman.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "base/test/fuzz_input.h"
#include "base/test/mock_time_task_runner.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/user_credentials.h"
#include "net/http/cache/http_cache.h"
#include "net/http/cache/http_cache_scripted_peers.h"
#include "net/http/cache/http_cache_transaction.h"
#include "net/http/http_byte_range.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/http/http_transaction.h"
#include "net/http/http_util.h"

namespace net::test {
namespace {

using cache_transaction_test::Answer;
using cache_transaction_test::ForwardingNetwork;
using cache_transaction_test::ForwardingStore;
using cache_transaction_test::ForwardingStoreFactory;
using cache_transaction_test::ManualClock;
using cache_transaction_test::ScriptedNetwork;

// The resources the network serves, one per URL path; their lengths take
// in the empty body and one past a 4 KiB read.
constexpr std::array<int64_t, 4> kResourceLengths = {1000, 40, 0, 5000};
constexpr size_t kSlots = 6;
constexpr int kHugeRead = 2147483647;  // 2^31 - 1

std::string Path(size_t url) { return "/r" + std::to_string(url); }

// With HTTP_CACHE_FUZZ_TRACE set, what an input does goes to stderr: the
// way to read a corpus line or a crash.
void Trace(const std::string& line) {
  static const bool enabled = std::getenv("HTTP_CACHE_FUZZ_TRACE") != nullptr;
  if (enabled) std::fprintf(stderr, "%s\n", line.c_str());
}

// Byte `p` of resource `url`: never 0 (a hole in a stored body shows), and
// each resource keeps to a range of byte values of its own (a byte of
// another URL shows), varying with the offset (a byte from elsewhere in the
// same resource shows).
char ResourceByte(size_t url, int64_t p) {
  return static_cast<char>(1 + url * 64 + (p * 5 + p / 64) % 63);
}

std::string ResourceBytes(size_t url, int64_t start, int64_t length) {
  std::string bytes;
  for (int64_t p = start; p < start + length; ++p)
    bytes.push_back(ResourceByte(url, p));
  return bytes;
}

// One buffer of 2^31 - 1 bytes, reserved but not backed until written: a
// read of the largest length a caller may ask for.
char* HugeBuffer() {
  static char* const huge = [] {
    void* mapped = mmap(nullptr, static_cast<size_t>(kHugeRead),
                        PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    CHECK(mapped != MAP_FAILED);
    return static_cast<char*>(mapped);
  }();
  return huge;
}

// One caller: its request (which outlives its transaction), the call it
// waits on and where in its resource its next byte must come from.
struct Caller {
  HttpRequestInfo request;
  std::unique_ptr<HttpTransaction> trans;
  size_t url = 0;
  bool pending = false;
  bool started = false;
  // The next byte read is the resource's byte at `position`; without a
  // position (a 206 whose range the caller cannot read) bytes go unchecked.
  std::optional<int64_t> position;
  NetBufferRef<NetBuffer> buf;
  // A read answered the end of the body.
  bool ended = false;
  // What the last start or restart answered, and whether its answer was
  // a challenge the caller may answer with credentials (before reading).
  int start_result = ERR_IO_PENDING;
  bool challenged = false;
  bool read_once = false;
};

class CacheFuzzer {
 public:
  CacheFuzzer(const uint8_t* data, size_t size) : in_(data, size) {}

  void Run() {
    MakeCache(in_.Pick(5));
    for (size_t url = 0; url < kResourceLengths.size(); ++url) {
      network_.Respond(Path(url), [this, url](const HttpRequestInfo& request) {
        return AnswerFor(url, request);
      });
    }
    while (!in_.empty()) Step();
    Finish();
  }

 private:
  void MakeCache(size_t store) {
    auto layer = std::make_unique<ForwardingNetwork>(&network_);
    std::unique_ptr<HttpCacheBackendFactory> factory;
    if (store < 3) {
      static constexpr std::array<int32_t, 3> kLimits = {0, 1 << 20, 2147483647};
      factory = HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(kLimits[store]);
    } else {
      factory = std::make_unique<ForwardingStoreFactory>(
          store == 3 ? disk_cache::kDiskCacheKind : disk_cache::kMemoryCacheKind,
          &store_);
    }
    cache_ = std::make_unique<HttpCache>(std::move(layer), std::move(factory), &clock_);
    cache_->set_tick_clock(env_.GetMockTickClock());
    // The holding store exists from the start, so that the input can have
    // it hold its first answers.
    if (store >= 3) {
      CHECK_EQ(OK, cache_->CreateBackend(NetCompletionCallback()));
      // One step of the input asks the store a handful of times; tens of
      // thousands mean transactions that start each other over without
      // end (the loop would never go idle).
      store_->set_call_observer([this] {
        CHECK_LT(++store_calls_in_step_, 20000) << "the store is asked without end";
      });
    }
  }

  void Step() {
    store_calls_in_step_ = 0;
    const size_t op = in_.Pick(15);
    Trace("op " + std::to_string(op));
    switch (op) {
      case 0:
      case 1: return Start(in_.Pick(kSlots));
      case 2:
      case 3: return Read(in_.Pick(kSlots));
      case 4: return Destroy(in_.Pick(kSlots));
      case 5: return env_.RunUntilIdle();
      case 6: return network_.ReleaseHeld();
      case 7: return network_.set_hold_reads(in_.Flag());
      case 8: return network_.ReleaseHeldReads();
      case 9: {
        const bool hold = in_.Flag();
        if (store_) store_->set_hold(hold);
        return;
      }
      case 10:
        if (store_) store_->Release();
        return;
      case 11: return Doom(in_.Pick(kResourceLengths.size()));
      case 12: return PassTime(in_.Pick(4));
      case 13: return Poke(in_.Pick(kSlots));
      case 14: return Configure(in_.Pick(4));
    }
  }

  // A request of a method, load flags and headers of the cache's domain.
  // Its arguments are read whether or not the slot is free, so that an
  // input keeps its meaning when an operation of it cannot run.
  void Start(size_t slot) {
    static constexpr std::array<const char*, 6> kMethods = {
        "GET", "GET", "HEAD", "POST", "PUT", "DELETE"};
    static constexpr std::array<int32_t, 10> kFlags = {
        kLoadValidateCache, kLoadBypassCache, kLoadSkipCacheValidation,
        kLoadOnlyFromCache, kLoadDisableCache, kLoadPrefetch,
        kLoadSupportAsyncRevalidation, kLoadMainFrameDeprecated,
        cache_transaction_test::kLoadRestrictedPrefetchForMainFrame,
        kLoadCanUseRestrictedPrefetchForMainFrame};
    const size_t url = in_.Pick(kResourceLengths.size());
    // Queries that a "No-Vary-Search" rule of the answers may ignore: the
    // resource is the path's whatever the query.
    static constexpr std::array<const char*, 4> kQueries = {"", "?q=0", "?q=1", "?a=1&q=2"};
    HttpRequestInfo request;
    request.url = url::CanonicalURL("http://a.test" + Path(url) +
                                    kQueries[in_.Pick(kQueries.size())]);
    request.method = kMethods[in_.Pick(kMethods.size())];
    const uint16_t flag_bits = in_.Flag() ? in_.U16() : 0;
    for (size_t bit = 0; bit < kFlags.size(); ++bit)
      if (flag_bits & (1 << bit)) request.load_flags |= kFlags[bit];
    AddRequestHeaders(url, &request.extra_headers);
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    // What the caller's connected callback answers for a stored response:
    // no callback, going on, or the address-space refusals.
    static constexpr std::array<int, 5> kConnected = {
        OK, OK, OK, ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY,
        ERR_INCONSISTENT_IP_ADDRESS_SPACE};
    const size_t connected = in_.Pick(kConnected.size());
    Caller& caller = callers_[slot];
    if (caller.trans || !cache_) return;
    caller = Caller();
    caller.url = url;
    caller.request = std::move(request);
    Trace("start " + std::to_string(slot) + " " + caller.request.method + " " +
          caller.request.url.spec() + " flags " + std::to_string(caller.request.load_flags) +
          " " + caller.request.extra_headers.ToWireText());
    caller.trans = cache_->CreateTransaction(priority);
    if (connected > 0) {
      caller.trans->SetConnectedCallback(base::BindReusable(
          [](int answer, const TransportInfo&, NetCompletionCallback) { return answer; },
          kConnected[connected]));
    }
    caller.pending = true;
    const int rv = caller.trans->Start(
        &caller.request,
        base::BindSingleUse(
            [](CacheFuzzer* fuzzer, Caller* caller, int result) {
              fuzzer->OnStarted(caller, result);
            },
            this, &caller),
        SourcedNetLog());
    if (rv != ERR_IO_PENDING) OnStarted(&caller, rv);
  }

  void AddRequestHeaders(size_t url, HttpRequestHeaders* headers) {
    const int64_t length = kResourceLengths[url];
    const auto at = [&] { return std::to_string(in_.UpTo(length + 2)); };
    switch (in_.Pick(12)) {
      case 0: headers->Put("Range", "bytes=0-"); break;
      case 1: headers->Put("Range", "bytes=" + at() + "-" + at()); break;
      case 2: headers->Put("Range", "bytes=" + at() + "-"); break;
      case 3: headers->Put("Range", "bytes=-" + at()); break;
      case 4:
        headers->Put("Range", "bytes=" + std::to_string(length + 10) + "-");
        break;
      case 5: headers->Put("Range", "bytes=0-1,5-6"); break;
      case 6: headers->Put("Range", "bytes=0-9223372036854775807"); break;
      default: break;
    }
    switch (in_.Pick(8)) {
      case 0: headers->Put("Cache-Control", "no-cache"); break;
      case 1: headers->Put("Cache-Control", "max-age=0"); break;
      case 2: headers->Put("If-None-Match", "\"a\""); break;
      case 3:
        headers->Put("If-Modified-Since", "Mon, 01 Jan 2024 00:00:00 GMT");
        break;
      case 4: headers->Put("If-Range", "\"a\""); break;
      default: break;
    }
  }

  // The network's answer to a request of resource `url`, from the input:
  // a status, caching and validator headers, a Content-Range that fits what
  // was asked or not, a Content-Length shorter or longer than the body, a
  // body cut short, an error at the headers or mid-body.
  Answer AnswerFor(size_t url, const HttpRequestInfo& request) {
    const int64_t length = kResourceLengths[url];
    Answer answer;
    answer.hold = in_.Flag();
    static constexpr std::array<int, 4> kErrors = {
        ERR_CONNECTION_RESET, ERR_TIMED_OUT, ERR_FAILED, ERR_CERT_DATE_INVALID};
    int64_t start = 0;
    int64_t end = length - 1;
    std::string status;
    switch (in_.Pick(11)) {
      case 0:
        answer.error = kErrors[in_.Pick(kErrors.size())];
        Trace("answer " + Path(url) + " error " + std::to_string(answer.error));
        return answer;
      case 1:
      case 2: {
        // The range asked for, as a server that honours ranges answers it.
        std::optional<std::string> range = request.extra_headers.GetHeader("Range");
        std::vector<HttpByteRange> ranges;
        if (range && HttpText::ParseRanges(*range, &ranges) && ranges.size() == 1 &&
            ranges[0].ComputeBounds(length)) {
          start = ranges[0].first_byte_position();
          end = ranges[0].last_byte_position();
          status = "206 Partial Content";
        } else {
          status = "200 OK";
        }
        break;
      }
      case 3:
        // A 206 of any stretch, whatever was asked.
        start = static_cast<int64_t>(in_.UpTo(length + 1));
        end = start + static_cast<int64_t>(in_.UpTo(length + 1)) - 1;
        status = "206 Partial Content";
        break;
      case 4:
        // A server answers 304 only to a conditional request.
        status = Conditional(request.extra_headers) ? "304 Not Modified" : "200 OK";
        break;
      case 5: status = "404 Not Found"; break;
      case 6: status = "416 Range Not Satisfiable"; break;
      case 7: status = "500 Internal Server Error"; break;
      case 8: status = "401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\""; break;
      default: status = "200 OK"; break;
    }
    const bool partial = status.starts_with("206");
    if (end >= length) end = length - 1;
    const int64_t size = end >= start ? end - start + 1 : 0;
    std::string headers = "HTTP/1.1 " + status;
    if (partial) {
      static constexpr std::array<const char*, 2> kTotals = {"", "*"};
      const size_t total = in_.Pick(4);
      headers += "\nContent-Range: bytes " + std::to_string(start) + "-" +
                 std::to_string(end) + "/" +
                 (total < 2 ? std::to_string(length + static_cast<int64_t>(total))
                            : std::string(kTotals[total - 2]));
    } else if (status.starts_with("416")) {
      headers += "\nContent-Range: bytes */" + std::to_string(length);
    }
    static constexpr std::array<const char*, 7> kCacheControl = {
        "", "\nCache-Control: max-age=3600", "\nCache-Control: max-age=0",
        "\nCache-Control: no-store", "\nCache-Control: no-cache",
        "\nCache-Control: max-age=0, stale-while-revalidate=3600",
        "\nExpires: Thu, 01 Jan 1970 00:00:00 GMT"};
    headers += kCacheControl[in_.Pick(kCacheControl.size())];
    static constexpr std::array<const char*, 4> kEtags = {
        "", "\nETag: \"a\"", "\nETag: \"b\"", "\nETag: W/\"a\""};
    headers += kEtags[in_.Pick(kEtags.size())];
    if (in_.Flag()) headers += "\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT";
    static constexpr std::array<const char*, 6> kExtra = {
        "", "\nAccept-Ranges: bytes", "\nAccept-Ranges: none", "\nVary: *",
        "\nNo-Vary-Search: params=(\"q\")\nAccept-Ranges: bytes",
        "\nNo-Vary-Search: params, except=(\"a\")"};
    headers += kExtra[in_.Pick(kExtra.size())];
    static constexpr std::array<const char*, 4> kTypes = {
        "", "\nContent-Type: text/html", "\nContent-Type: image/png",
        "\nContent-Type: text/css"};
    headers += kTypes[in_.Pick(kTypes.size())];
    // The body: the stretch, all of it or cut short, and a Content-Length
    // that tells its size, less, more, nothing or more than 2^31 - 1.
    int64_t sent = size;
    if (in_.Flag()) sent = static_cast<int64_t>(in_.UpTo(static_cast<size_t>(size)));
    switch (in_.Pick(5)) {
      case 0: headers += "\nContent-Length: " + std::to_string(size); break;
      case 1: headers += "\nContent-Length: " + std::to_string(sent / 2); break;
      case 2: headers += "\nContent-Length: " + std::to_string(size + 7); break;
      case 3: headers += "\nContent-Length: 4294967296"; break;
      default: break;
    }
    answer.headers = headers;
    Trace("asked [" + request.extra_headers.ToWireText() + "] answer " + Path(url) +
          " [" + headers + "] body " + std::to_string(start) +
          "+" + std::to_string(sent) + (answer.hold ? " held" : ""));
    if (!status.starts_with("304")) {
      answer.body = ResourceBytes(url, start, sent);
      answer.body_origin = start;
    }
    if (in_.Pick(4) == 0) answer.body_error = kErrors[in_.Pick(kErrors.size())];
    return answer;
  }

  static bool Conditional(const HttpRequestHeaders& headers) {
    return headers.GetHeader("If-None-Match") || headers.GetHeader("If-Modified-Since");
  }

  void OnStarted(Caller* caller, int rv) {
    CHECK(caller->pending);
    caller->pending = false;
    caller->start_result = rv;
    Trace("started " + std::to_string(caller - callers_.data()) + " " + std::to_string(rv));
    if (rv != OK) return;
    caller->started = true;
    const HttpResponseInfo* info = caller->trans->ResponseInfo();
    CHECK(info);
    caller->position = 0;
    caller->challenged = info->headers && info->headers->response_code() == 401;
    if (info->headers) Trace("status " + std::to_string(info->headers->response_code()));
    // The network answers 304 only to conditional requests: one that
    // reaches a caller whose request was not is the cache's own.
    if (info->headers && info->headers->response_code() == 304) {
      CHECK(Conditional(caller->request.extra_headers))
          << "a 304 for an unconditional request of " << Path(caller->url);
    }
    if (info->headers && info->headers->response_code() == 206) {
      int64_t first = 0, last = 0, total = 0;
      caller->position.reset();
      if (info->headers->PartialContentRange(&first, &last, &total) && first >= 0)
        caller->position = first;
    }
  }

  // A read of a length from 1 to 2^31 - 1; the largest into a buffer that
  // big (one at a time), the others into buffers of their length.
  void Read(size_t slot) {
    static constexpr std::array<int, 6> kLengths = {1, 7, 100, 4096, 5001, kHugeRead};
    int length = kLengths[in_.Pick(kLengths.size())];
    Caller& caller = callers_[slot];
    if (!caller.trans || caller.pending || !caller.started) return;
    caller.read_once = true;
    if (length == kHugeRead) {
      if (!huge_) huge_ = MakeNetBuffer<BorrowedNetBuffer>(HugeBuffer(), size_t{kHugeRead});
      // The buffer may still be held by a read of a caller that went away.
      if (huge_->HasOneReference()) caller.buf = huge_;
      else length = 4096;
    }
    if (!caller.buf) caller.buf = SizedNetBuffer::Create(length);
    caller.pending = true;
    const int rv = caller.trans->Read(
        caller.buf.get(), length,
        base::BindSingleUse(
            [](CacheFuzzer* fuzzer, Caller* caller, int result) {
              fuzzer->OnRead(caller, result);
            },
            this, &caller));
    if (rv != ERR_IO_PENDING) OnRead(&caller, rv);
  }

  void OnRead(Caller* caller, int rv) {
    CHECK(caller->pending);
    caller->pending = false;
    NetBufferRef<NetBuffer> buf = std::move(caller->buf);
    Trace("read " + std::to_string(caller - callers_.data()) + " " + std::to_string(rv));
    if (rv == 0) caller->ended = true;
    if (rv > 0) {
      CHECK_LE(rv, buf->size());
      if (caller->position) {
        CheckBytes(caller->url, *caller->position, buf->data(), rv);
        *caller->position += rv;
      }
    }
    if (buf.get() == huge_.get()) {
      // Gives the touched pages back: the mapping stays reserved.
      madvise(buf->data(), static_cast<size_t>(std::max(rv, 1)), MADV_DONTNEED);
    }
  }

  // Bytes a caller read at `position` of resource `url`: each must be that
  // byte of the resource, and the network must have sent it for that URL.
  void CheckBytes(size_t url, int64_t position, const char* data, int n) {
    std::vector<bool>& seen = Delivered(url);
    for (int i = 0; i < n; ++i) {
      const int64_t p = position + i;
      CHECK(p < kResourceLengths[url]) << "a byte past resource " << url
                                       << " at " << p;
      CHECK_EQ(static_cast<int>(static_cast<uint8_t>(data[i])),
               static_cast<int>(static_cast<uint8_t>(ResourceByte(url, p))))
          << "resource " << url << " at " << p;
      CHECK(seen[static_cast<size_t>(p)])
          << "resource " << url << " byte " << p << " was never sent";
    }
  }

  // Which bytes of resource `url` the network has handed out.
  std::vector<bool>& Delivered(size_t url) {
    std::vector<bool>& seen = delivered_[url];
    seen.resize(static_cast<size_t>(kResourceLengths[url]));
    const ScriptedNetwork::Stretches& stretches = network_.delivered(Path(url));
    for (; merged_[url] < stretches.size(); ++merged_[url]) {
      const auto& [start, end] = stretches[merged_[url]];
      for (int64_t p = start; p < end && p < kResourceLengths[url]; ++p)
        seen[static_cast<size_t>(p)] = true;
    }
    return seen;
  }

  void Destroy(size_t slot) {
    Caller& caller = callers_[slot];
    caller.trans.reset();
    caller.pending = false;
    caller.buf = nullptr;
  }

  void Doom(size_t url) {
    if (!cache_) return;
    cache_->DoomEntryForUrl(url::CanonicalURL("http://a.test" + Path(url)),
                            NetworkIsolationKey(), false, false, std::nullopt);
  }

  // Moves both clocks: past a lock wait of a range (25 ms), past the
  // lock wait of others (20 s), past a freshness lifetime.
  void PassTime(size_t step) {
    static constexpr std::array<int64_t, 4> kMicroseconds = {
        25000, 20000000, 3601000000, 0};
    const base::TimeDelta delta = base::TimeDelta::FromMicroseconds(kMicroseconds[step]);
    clock_.Advance(delta);
    env_.FastForwardBy(delta);
  }

  // The calls a caller may make at any time; the restarts a caller makes
  // after a certificate error or a challenge; and the cache's end: the
  // cache may go before its transactions, which then answer
  // ERR_UNEXPECTED.
  void Poke(size_t slot) {
    const size_t what = in_.Pick(7);
    const auto priority = static_cast<NetRequestPriority>(in_.Pick(6));
    Trace("poke " + std::to_string(slot) + " " + std::to_string(what));
    if (what == 4) return DestroyCache();
    Caller& caller = callers_[slot];
    if (!caller.trans) return;
    switch (what) {
      case 0: caller.trans->StopCacheWrite(); break;
      case 1: caller.trans->ChangePriority(priority); break;
      case 2: (void)caller.trans->CurrentLoadState(); break;
      case 3:
        // Only a caller that has read its body to the end has consumed it.
        if (caller.ended && !caller.pending) caller.trans->MarkBodyConsumed();
        break;
      case 5:
        if (!caller.pending && IsCertificateNetError(caller.start_result)) {
          Restart(&caller, [](HttpTransaction* trans, NetCompletionCallback callback) {
            return trans->RestartIgnoringLastError(std::move(callback));
          });
        }
        break;
      case 6:
        if (!caller.pending && caller.challenged && !caller.read_once) {
          // The network takes the credentials, or cannot send them.
          network_.set_can_retry_for_auth(static_cast<int>(priority) & 1);
          Restart(&caller, [](HttpTransaction* trans, NetCompletionCallback callback) {
            return trans->RestartWithAuth(UserCredentials(u"u", u"p"), std::move(callback));
          });
        }
        break;
    }
  }

  template <typename Call>
  void Restart(Caller* caller, Call call) {
    Trace("restart " + std::to_string(caller - callers_.data()));
    caller->started = caller->challenged = false;
    caller->pending = true;
    const int rv = call(caller->trans.get(),
                        base::BindSingleUse(
                            [](CacheFuzzer* fuzzer, Caller* caller, int result) {
                              fuzzer->OnStarted(caller, result);
                            },
                            this, caller));
    if (rv != ERR_IO_PENDING) OnStarted(caller, rv);
  }

  // The cache's own switches: forgetting keys that answered "no-store",
  // logical clears (switched on, and one recorded for the host, or for
  // every other host), the disabled mode.
  void Configure(size_t what) {
    const bool on = in_.Flag();
    if (!cache_) return;
    switch (what) {
      case 0: return cache_->set_avoid_entry_creation_for_no_store(on);
      case 1: return cache_->set_logical_clear_enabled(on);
      case 2: {
        HttpCache::LogicalClearRecord record;
        record.delete_begin = base::WallTime();
        record.delete_end = base::WallTime::Max();
        record.filter_mode = on ? 1 : 0;
        record.domains = {"a.test"};
        return cache_->AddLogicalClear(record);
      }
      case 3:
        return cache_->set_mode(on ? HttpCache::Mode::kDisabled : HttpCache::Mode::kNormal);
    }
  }

  // Runs out what is queued, then ends the callers and then the cache
  // (an input that wants the cache to go first says so on its way).
  void Finish() {
    network_.set_hold_reads(false);
    if (store_) store_->set_hold(false);
    for (int round = 0; round < 3; ++round) {
      store_calls_in_step_ = 0;
      network_.ReleaseHeld();
      network_.ReleaseHeldReads();
      if (store_) store_->Release();
      env_.RunUntilIdle();
    }
    for (Caller& caller : callers_) {
      caller.trans.reset();
      caller.buf = nullptr;
    }
    env_.RunUntilIdle();
    DestroyCache();
    env_.RunUntilIdle();
  }

  void DestroyCache() {
    cache_.reset();
    store_ = nullptr;
  }

  base::test::FuzzInput in_;
  base::MockTimeEnvironment env_;
  ManualClock clock_;
  ScriptedNetwork network_{&clock_};
  ForwardingStore* store_ = nullptr;
  // The largest read's buffer, lent to one read at a time.
  NetBufferRef<NetBuffer> huge_;
  std::unique_ptr<HttpCache> cache_;
  std::array<Caller, kSlots> callers_;
  std::array<std::vector<bool>, kResourceLengths.size()> delivered_;
  std::array<size_t, kResourceLengths.size()> merged_{};
  int store_calls_in_step_ = 0;
};

}  // namespace

void FuzzHttpCache(const uint8_t* data, size_t size) {
  CacheFuzzer(data, size).Run();
}

}  // namespace net::test
