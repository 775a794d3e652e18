/*
 * Runs one HTTP request through the cache as a state machine: DoLoop runs the handler of
 * next_state_ until one returns ERR_IO_PENDING or sets State::NONE. Start drives the headers
 * phase, which picks a mode, opens or makes an entry, reads and validates the stored response,
 * asks the network where needed and stores the answer's headers. Read, which comes after it,
 * drives the body from the entry, the network or the writers shared with other transactions.
 * mode_, entry_ and partial_ carry decisions between handlers, and losing a race for an entry
 * starts the headers phase again.
 */
#include "net/http/http_cache_transaction.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/base/schemeful_site.h"
#include "net/base/url_util.h"
#include "net/cert/cert_status_flags.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_cache_stored_response.h"
#include "net/http/http_util.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"
#include "net/upload/upload_data_stream.h"

namespace net {

namespace {

// Entries the store keeps hints for: unusable without a validation that
// cannot be made; written for a main-frame navigation or a shared resource.
constexpr uint8_t kEntryHintUnusable = 1 << 0;
// WriteResponseInfoToEntry sets these bits through SetEntryHints; RejectByEntryHints acts on
// kEntryHintUnusable alone.
constexpr uint8_t kEntryHintMainFrameOrShared = 1 << 1;

// While the feature is off, RejectByEntryHints still counts a marked entry, as status 6 instead of
// 0, but lets the request open it.
constinit const base::Feature kHttpCacheSkipUnusableEntry{
    "HttpCacheSkipUnusableEntry", base::FEATURE_ENABLED_BY_DEFAULT};
// Splits the entry-rejection record by whether the request's main-frame
// origin was visited recently.
constinit const base::Feature kUpdateIsMainFrameOriginRecentlyAccessed{
    "UpdateIsMainFrameOriginRecentlyAccessed",
    base::FEATURE_DISABLED_BY_DEFAULT};

// The window opens at the first stale use, when now plus this delta is stored with the response.
// Once it has passed, RequiredValidation asks for a validation before the response is served.
constexpr base::TimeDelta kStaleRevalidateWindow = base::TimeDelta::FromSeconds(60);
constexpr base::TimeDelta kEntryLockTimeout = base::TimeDelta::FromSeconds(20);
// A range request does not wait long for a writer it cannot join.
constexpr base::TimeDelta kRangeEntryLockTimeout =
    base::TimeDelta::FromMilliseconds(25);
// A caller's buffer of 4096 bytes still reads 32768 compressed bytes, while one of 65536 reads
// 65536.
constexpr int kMinCompressedReadSize = 32768;
// This is 2^31 - 1, so a body of 2147483648 bytes is the first that is too long to be put together
// from pieces.
constexpr int64_t kMaxResumableLength = 2147483647;

// Whether one of the header's comma-separated values is `directive`.
bool HeaderHasDirective(const HttpRequestHeaders& headers,
                        std::string_view name, std::string_view directive) {
  std::optional<std::string> value = headers.GetHeader(name);
  if (!value) return false;
  HttpText::ValuesCursor values(*value, ',');
  while (values.GetNext()) {
    if (base::LowercaseAscii(values.value()) == directive) return true;
  }
  return false;
}

}  // namespace

// Both callbacks hold weak handles, so pending I/O does not keep the transaction alive.
// io_callback goes to disk and network calls and leads to OnIOComplete; cache_io_callback leads to
// OnCacheIOComplete, which also knows about the parallel wait. nvs_enabled is settled here and is
// only ever cleared later, by RestartWithoutNoVarySearchMatch.
HttpCache::Transaction::Transaction(NetRequestPriority priority,
                                    HttpCache* cache)
    : priority_(priority),
      cache_(cache->weak_factory_.GetWeakHandle()),
      nvs_enabled(cache->no_vary_search_cache() != nullptr),
      io_callback(base::BindReusable(&Transaction::OnIOComplete,
                                     weak_factory_.GetWeakHandle())),
      cache_io_callback(base::BindReusable(&Transaction::OnCacheIOComplete,
                                           weak_factory_.GetWeakHandle())) {}

// The histograms come first because they read the cache, the request and the response while those
// still stand. The entry is moved out of entry_ before LeaveEntry, so the transaction no longer
// holds it while the cache works on it.
HttpCache::Transaction::~Transaction() {
  RecordCachePatternHistograms();
  EndDecompression("transaction_destroyed");
  if (nvs_in_use) EndNoVarySearchUse(std::nullopt);
  if (state_track_begun_) TRACE_EVENT_END("net", StateTrack());
  if (HttpCache* cache = cache_.get()) {
    if (EntryRef entry = std::move(entry_)) {
      // A writer going away leaves the body unfinished; its writers keep
      // it truncated when it can be resumed. A transaction that has not
      // begun to replace a stored response leaves it as it was.
      const bool complete = !entry->HasWriter(this) && entry_complete_;
      cache->LeaveEntry(entry, this, complete, partial_ != nullptr);
    }
    // The transaction may still be queued for an entry or the backend; the cache has to drop it
    // from those queues before it is gone.
    cache->ForgetPendingTransaction(this);
  }
}

void HttpCache::Transaction::RecordCachePatternHistograms() {
  // Makes a second call do nothing, so one transaction adds a single set of samples.
  if (recorded_histograms) return;
  recorded_histograms = true;
  HttpCache* cache = cache_.get();
  disk_cache::DiskCacheBackend* backend =
      cache ? cache->HttpCacheCurrentBackend() : nullptr;
  // Memory caches, disabled caches and other methods are not counted.
  if (cache_entry_status == CacheEntryStatus::kUndefined || !backend ||
      backend->cache_kind() == disk_cache::kMemoryCacheKind ||
      cache->mode() == HttpCache::Mode::kDisabled || !request_ ||
      method != "GET") {
    return;
  }
  const int32_t status = static_cast<int32_t>(cache_entry_status);
  auto record = [status](const std::string& name) {
    base::RecordHistogramExactLinear(name, status, 7);
  };
  const std::optional<SchemefulSite>& top_frame =
      request_->network_isolation_key.GetTopFrameSite();
  // Without a top frame site the load counts as first party.
  const bool third_party =
      top_frame && *top_frame != SchemefulSite(request_->url);
  bool no_store = false;
  bool main_frame_html = false;
  if (const HttpResponseHeaders* headers = response_.headers.get()) {
    size_t position = 0;
    // Walks the Cache-Control values one by one and keeps the flag once set, so "max-age=0,
    // no-store" counts as no-store wherever the directive stands.
    while (std::optional<std::string_view> value =
               headers->NextValue(&position, "cache-control")) {
      no_store |= base::LowercaseAscii(*value) == "no-store";
    }
    std::string mime_type;
    std::string charset;
    headers->MediaTypeAndCharset(&mime_type, &charset);
    // Third-party loads are also counted apart.
    auto with_third_party = [&](const char* name, const char* third_party_name) {
      if (third_party) record(third_party_name);
      record(name);
    };
    // The branches are tried in order and the first match wins, so HTML loaded for a main frame is
    // not counted again as other HTML.
    if (mime_type == "text/html" &&
        (effective_load_flags_ & kLoadMainFrameDeprecated)) {
      main_frame_html = true;
      record("HttpCache.Pattern.MainFrameHTML");
      base::RecordHistogramBoolean("HttpCache.IsNoStore.MainFrameHTML", no_store);
    } else if (mime_type == "text/html") {
      record("HttpCache.Pattern.NonMainFrameHTML");
    } else if (mime_type == "text/css") {
      with_third_party("HttpCache.Pattern.CSS",
                       "HttpCache.Pattern.CSSThirdParty");
    } else if (mime_type.starts_with("image/")) {
      // An image of 99 bytes is tiny and one of 100 is not. Without a known length only the
      // general image histogram is recorded.
      if (std::optional<int64_t> length = headers->BodyLength()) {
        record(*length < 100 ? "HttpCache.Pattern.TinyImage"
                             : "HttpCache.Pattern.NonTinyImage");
      }
      record("HttpCache.Pattern.Image");
    } else if (mime_type.ends_with("javascript") ||
               mime_type.ends_with("ecmascript")) {
      with_third_party("HttpCache.Pattern.JavaScript",
                       "HttpCache.Pattern.JavaScriptThirdParty");
    } else if (mime_type.find("font") != std::string::npos) {
      // The test looks for "font" anywhere in the type, so both font/woff2 and
      // application/font-woff land here.
      with_third_party("HttpCache.Pattern.Font",
                       "HttpCache.Pattern.FontThirdParty");
    } else if (mime_type.starts_with("audio/")) {
      record("HttpCache.Pattern.Audio");
    } else if (mime_type.starts_with("video/")) {
      record("HttpCache.Pattern.Video");
    }
  }
  record("HttpCache.Pattern");
  base::RecordHistogramBoolean("HttpCache.IsNoStore", no_store);
  const bool sent_request = send_request_since != base::MonotonicTime();
  // A borrowed entry that still needed the network was not simply used. A kValidated status turns
  // the result into kValidated, and another status into kUpdated.
  if (sent_request && nvs_use_result == NoVarySearchUseResult::kUsed) {
    nvs_use_result = cache_entry_status == CacheEntryStatus::kValidated
                         ? NoVarySearchUseResult::kValidated
                         : NoVarySearchUseResult::kUpdated;
  }
  base::RecordHistogramExactLinear("HttpCache.NoVarySearch.UseResult2",
                                   static_cast<int>(nvs_use_result),
                                   kNoVarySearchUseResultBoundary);
  if (main_frame_html && IsMakerHost(request_->url)) {
    base::RecordHistogramExactLinear(
        "HttpCache.NoVarySearch.UseResult2.TalvioHost.MainFrameHTML",
        static_cast<int>(nvs_use_result), kNoVarySearchUseResultBoundary);
  }
  // Requests of status kOther end here and add no timing samples. The reasons passed to
  // SetCacheEntryStatus run from 1 to 12, which is why 0 means one was forgotten and 13 is the
  // exclusive bound.
  if (cache_entry_status == CacheEntryStatus::kOther) {
    CHECK(not_covered_reason != 0) << "a request not counted without a reason";
    base::RecordHistogramExactLinear("HttpCache.Pattern.NotCoveredReason",
                                     not_covered_reason, 13);
    if (main_frame_html) {
      base::RecordHistogramExactLinear(
          "HttpCache.Pattern.NotCoveredReason.MainFrameHTML",
          not_covered_reason, 13);
    }
    return;
  }
  const base::MonotonicTime now = NowTicks();
  const base::TimeDelta total = now - first_cache_access_since;
  const base::TimeDelta ms = base::TimeDelta::FromMilliseconds(1);
  base::RecordHistogramCustomTimes("HttpCache.AccessToDone2", total, ms,
                                   base::TimeDelta::FromSeconds(30), 100);
  if (sent_request) {
    base::RecordHistogramCustomTimes("HttpCache.AccessToDone2.SentRequest",
                                     total, ms, base::TimeDelta::FromSeconds(30),
                                     100);
    // The time from the first touch of the cache to the network request, which is what the cache
    // lookup cost a request that had to go out anyway.
    const base::TimeDelta before_send =
        send_request_since - first_cache_access_since;
    auto record_before_send = [&](const std::string& name) {
      base::RecordHistogramCustomTimes(name, before_send, ms,
                                       base::TimeDelta::FromSeconds(10), 50);
    };
    record_before_send("HttpCache.BeforeSend");
    switch (cache_entry_status) {
      case CacheEntryStatus::kUpdated:
        record_before_send("HttpCache.BeforeSend.Updated");
        break;
      case CacheEntryStatus::kNotCached:
        record_before_send("HttpCache.BeforeSend.NotCached");
        break;
      case CacheEntryStatus::kValidated:
        record_before_send("HttpCache.BeforeSend.Validated");
        break;
      case CacheEntryStatus::kCantConditionalize:
        record_before_send("HttpCache.BeforeSend.CantConditionalize");
        break;
      default:
        break;
    }
    // The "2" forms count every transaction that touched the disk, the
    // others only those whose time was measurable.
    if (total_disk_cache_read_time) {
      base::RecordHistogramTimes("HttpCache.TotalDiskCacheTimePerTransaction.Read2",
                                 *total_disk_cache_read_time);
      if (!total_disk_cache_read_time->IsZero()) {
        base::RecordHistogramTimes(
            "HttpCache.TotalDiskCacheTimePerTransaction.Read",
            *total_disk_cache_read_time);
      }
    }
    if (total_disk_cache_write_time) {
      base::RecordHistogramTimes(
          "HttpCache.TotalDiskCacheTimePerTransaction.Write2",
          *total_disk_cache_write_time);
      if (!total_disk_cache_write_time->IsZero()) {
        base::RecordHistogramTimes(
            "HttpCache.TotalDiskCacheTimePerTransaction.Write",
            *total_disk_cache_write_time);
      }
    }
  } else if (cache_entry_status == CacheEntryStatus::kUsed) {
    // Only loads answered by the entry alone get here, so the range ends at 3 seconds instead of
    // 30.
    base::RecordHistogramCustomTimes("HttpCache.AccessToDone2.Used", total, ms,
                                     base::TimeDelta::FromSeconds(3), 100);
  }
}

// Runs the headers phase. A result other than ERR_IO_PENDING is final and the callback is not run;
// otherwise the callback is kept for OnIOComplete. request_info is held by pointer and read again
// at each restart, and request_ may point at it until the destructor's histograms, so it has to
// stay valid that long.
int HttpCache::Transaction::Start(const HttpRequestInfo* request_info,
                                  NetCompletionCallback callback,
                                  const SourcedNetLog& net_log) {
  if (!cache_) return ERR_UNEXPECTED;
  if (TRACE_EVENT_CATEGORY_ENABLED("net") && !state_track_begun_) {
    TRACE_EVENT_BEGIN("net", "HttpCacheTransactionState", StateTrack());
    state_track_begun_ = true;
  }
  initial_request = request_info;
  net_log_ = net_log;
  PrepareRequest();
  next_state_ = State::GET_BACKEND;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// Puts the state of a headers phase back to its start and derives load flags and range handling
// from the caller's request. Start and DoRestartHeadersPhase both come through here, so a new
// member that describes the last entry has to be reset here as well. Clearing cache_entry_status
// also lifts the hold that kOther has on it.
void HttpCache::Transaction::PrepareRequest() {
  cache_entry_status = CacheEntryStatus::kUndefined;
  not_covered_reason = 0;
  external_validation = ExternalValidation();
  range_requested = false;
  partial_.reset();
  EndDecompression("restart");
  // Any copy with a borrowed URL or an erased Range is abandoned: request_ goes back to the
  // caller's request before custom_request is emptied.
  request_ = initial_request;
  custom_request = HttpRequestInfo();
  if (nvs_in_use) EndNoVarySearchUse(std::nullopt);
  // What was learned of the last entry is not this headers phase's.
  vary_mismatch = false;
  invalid_range = false;
  truncated_ = false;
  is_sparse = false;
  handling_206 = false;
  method = request_->method;
  effective_load_flags_ = request_->load_flags;
  // A disabled cache is treated as if the request itself had asked to stay out, so the later
  // checks need only look at the flag.
  if (cache_ && cache_->mode() == HttpCache::Mode::kDisabled)
    effective_load_flags_ |= kLoadDisableCache;
  const HttpRequestHeaders& headers = request_->extra_headers;
  const bool range_found = headers.GetHeader("range").has_value();
  effective_load_flags_ |= LoadFlagsFromRequestHeaders(headers);
  const std::optional<std::string_view> validator_error =
      ReadCallerValidators(headers);
  // A range asked under the caller's own validators is the caller's
  // business, as is one asked with an empty validator.
  if (range_found && external_validation.initialized) {
    LOG(WARNING) << "Byte ranges AND validation headers found.";
    effective_load_flags_ |= kLoadDisableCache;
  }
  if (validator_error) {
    LOG(WARNING) << *validator_error;
    effective_load_flags_ |= kLoadDisableCache;
  }
  // A range that stays out of the cache keeps its Range header and goes to the network as the
  // caller wrote it.
  if (!range_found || (effective_load_flags_ & kLoadDisableCache)) return;
  // The cache serves the range from what it stores, piece by piece; the
  // walk sets the range of each piece the network is asked for.
  SetCacheEntryStatus(CacheEntryStatus::kOther, 6);
  auto partial = std::make_unique<PartialRangeData>();
  if (request_->method != "GET" || !partial->ParseRangeRequest(headers)) {
    effective_load_flags_ |= kLoadDisableCache;
    return;
  }
  // From here request_ points at a member copy without the Range header. The header is erased
  // before SetExtraHeaders, so the range walk starts from headers free of the caller's range;
  // RestoreRangeHeaders puts it back when the request goes out unsplit.
  custom_request = *request_;
  custom_request.extra_headers.Erase("Range");
  request_ = &custom_request;
  partial->SetExtraHeaders(custom_request.extra_headers);
  partial_ = std::move(partial);
}

// static
int32_t HttpCache::Transaction::LoadFlagsFromRequestHeaders(
    const HttpRequestHeaders& headers) {
  // The first group that matches decides.
  if (headers.GetHeader("if-unmodified-since") || headers.GetHeader("if-match") ||
      headers.GetHeader("if-range")) {
    return kLoadDisableCache;
  }
  if (HeaderHasDirective(headers, "cache-control", "no-cache") ||
      HeaderHasDirective(headers, "pragma", "no-cache")) {
    return kLoadBypassCache;
  }
  // Reached only when the earlier groups did not match: "Cache-Control: no-cache, max-age=0" gives
  // kLoadBypassCache and not kLoadValidateCache.
  if (HeaderHasDirective(headers, "cache-control", "max-age=0"))
    return kLoadValidateCache;
  return 0;
}

// Stores the caller's If-Modified-Since and If-None-Match. One empty value spoils both: with an
// empty If-None-Match and a good date, initialized stays false and the returned text makes
// PrepareRequest disable the cache. Without either header the result is nullopt and initialized is
// false.
std::optional<std::string_view> HttpCache::Transaction::ReadCallerValidators(
    const HttpRequestHeaders& headers) {
  bool error = false;
  if (std::optional<std::string> value = headers.GetHeader("if-modified-since")) {
    error |= value->empty();
    external_validation.if_modified_since = *value;
  }
  if (std::optional<std::string> value = headers.GetHeader("if-none-match")) {
    error |= value->empty();
    external_validation.if_none_match = *value;
  }
  external_validation.initialized =
      !error && (!external_validation.if_modified_since.empty() ||
                 !external_validation.if_none_match.empty());
  if (error) return "Empty validation header value found";
  return std::nullopt;
}

// Gives up the range walk and puts the caller's Range header back into custom_request, so the
// request can go out as an ordinary one. request_ already points at custom_request whenever
// partial_ is set. Without partial_ nothing happens.
void HttpCache::Transaction::PassRangeThrough() {
  if (!partial_) return;
  partial_->RestoreRangeHeaders(&custom_request.extra_headers);
  partial_.reset();
}

// Decides by backend, load flags and method. GET, HEAD, PATCH and DELETE go on to the cache; PUT
// does so only with an upload body, and POST only with a body whose identifier is not 0, since two
// posts could not be told apart otherwise. Other methods bypass it.
bool HttpCache::Transaction::ShouldBypassCache() const {
  if (!cache_->HttpCacheCurrentBackend() ||
      (effective_load_flags_ & kLoadDisableCache)) {
    return true;
  }
  const std::string& method = request_->method;
  if (method == "GET" || method == "HEAD") return false;
  if (method == "PUT") return !request_->upload_data_stream.get();
  if (method == "POST") {
    return !request_->upload_data_stream ||
           request_->upload_data_stream->identifier() == 0;
  }
  if (method == "PATCH" || method == "DELETE") return false;
  return true;
}

// These methods open a stored entry without making one, are not sent as conditional requests, and
// remove the entry when they succeed. POST is not among them: it is handled on its own in
// DoSuccessfulSendRequest.
bool HttpCache::Transaction::IsUnsafeEntryMethod() const {
  const std::string& method = request_->method;
  return method == "PUT" || method == "PATCH" || method == "DELETE";
}

// The result of one handler is the argument of the next, which is how a COMPLETE handler learns
// the outcome of its operation whether it ended at once or later. The first CHECK catches a
// callback that runs while a handler is still on the stack.
int HttpCache::Transaction::DoLoop(int result) {
  CHECK(!in_do_loop) << "the loop entered while it runs";
  in_do_loop = true;
  int rv = result;
  do {
    const State state = next_state_;
    // Cleared before the handler runs so that a path that forgets to name its successor trips the
    // CHECK below instead of repeating the state.
    next_state_ = State::UNSET;
    TRACE_EVENT_INSTANT("net", StateHandlerName(state), StateTrack());
    switch (state) {
      case State::GET_BACKEND: rv = DoGetBackend(); break;
      case State::GET_BACKEND_COMPLETE: rv = DoGetBackendComplete(rv); break;
      case State::INIT_ENTRY: rv = DoInitEntry(); break;
      case State::OPEN_OR_CREATE_ENTRY: rv = DoOpenOrCreateEntry(); break;
      case State::OPEN_OR_CREATE_ENTRY_COMPLETE:
        rv = DoOpenOrCreateEntryComplete(rv);
        break;
      case State::DOOM_ENTRY: rv = DoDoomEntry(); break;
      case State::DOOM_ENTRY_COMPLETE: rv = DoDoomEntryComplete(rv); break;
      case State::CREATE_ENTRY: rv = DoCreateEntry(); break;
      case State::CREATE_ENTRY_COMPLETE: rv = DoCreateEntryComplete(rv); break;
      case State::ADD_TO_ENTRY: rv = DoAddToEntry(); break;
      case State::ADD_TO_ENTRY_COMPLETE: rv = DoAddToEntryComplete(rv); break;
      case State::DONE_HEADERS_ADD_TO_ENTRY_COMPLETE:
        rv = DoDoneHeadersAddToEntryComplete(rv);
        break;
      case State::CACHE_READ_RESPONSE: rv = DoCacheReadResponse(); break;
      case State::CACHE_READ_RESPONSE_COMPLETE:
        rv = DoCacheReadResponseComplete(rv);
        break;
      case State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE:
        rv = DoCacheWriteUpdatedPrefetchResponse();
        break;
      case State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE_COMPLETE:
        rv = DoCacheWriteUpdatedPrefetchResponseComplete(rv);
        break;
      case State::CACHE_DISPATCH_VALIDATION: rv = DoCacheDispatchValidation(); break;
      case State::CACHE_WAIT_SPARSE_READY: rv = DoCacheWaitSparseReady(); break;
      case State::CACHE_WAIT_SPARSE_READY_COMPLETE:
        rv = DoCacheWaitSparseReadyComplete(rv);
        break;
      case State::START_RANGE_VALIDATION: rv = DoStartRangeValidation(rv); break;
      case State::START_RANGE_VALIDATION_COMPLETE:
        rv = DoStartRangeValidationComplete(rv);
        break;
      case State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT:
        rv = DoCacheUpdateStaleWhileRevalidateTimeout();
        break;
      case State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT_COMPLETE:
        rv = DoCacheUpdateStaleWhileRevalidateTimeoutComplete(rv);
        break;
      case State::NOTIFY_CONNECTED: rv = DoNotifyConnected(); break;
      case State::NOTIFY_CONNECTED_COMPLETE: rv = DoNotifyConnectedComplete(rv); break;
      case State::SETUP_ENTRY_FOR_READ: rv = DoSetupEntryForRead(); break;
      case State::SEND_REQUEST: rv = DoSendRequest(); break;
      case State::SEND_REQUEST_COMPLETE: rv = DoSendRequestComplete(rv); break;
      case State::SUCCESSFUL_SEND_REQUEST: rv = DoSuccessfulSendRequest(); break;
      case State::UPDATE_CACHED_RESPONSE: rv = DoUpdateCachedResponse(); break;
      case State::CACHE_WRITE_UPDATED_RESPONSE:
        rv = DoCacheWriteUpdatedResponse();
        break;
      case State::CACHE_WRITE_UPDATED_RESPONSE_COMPLETE:
        rv = DoCacheWriteUpdatedResponseComplete(rv);
        break;
      case State::UPDATE_CACHED_RESPONSE_COMPLETE:
        rv = DoUpdateCachedResponseComplete(rv);
        break;
      case State::OVERWRITE_CACHED_RESPONSE: rv = DoOverwriteCachedResponse(); break;
      case State::CACHE_WRITE_RESPONSE: rv = DoCacheWriteResponse(); break;
      case State::CACHE_WRITE_RESPONSE_COMPLETE:
        rv = DoCacheWriteResponseComplete(rv);
        break;
      case State::TRUNCATE_CACHED_DATA: rv = DoTruncateCachedData(); break;
      case State::TRUNCATE_CACHED_DATA_COMPLETE:
        rv = DoTruncateCachedDataComplete(rv);
        break;
      case State::PARTIAL_HEADERS_RECEIVED: rv = DoPartialHeadersReceived(); break;
      case State::HEADERS_PHASE_CANNOT_PROCEED:
        rv = DoRestartHeadersPhase(rv);
        break;
      case State::FINISH_HEADERS: rv = DoFinishHeaders(rv); break;
      case State::FINISH_HEADERS_COMPLETE: rv = DoFinishHeadersComplete(rv); break;
      case State::CACHE_READ_DATA: rv = DoCacheReadData(); break;
      case State::CACHE_READ_DATA_COMPLETE: rv = DoCacheReadDataComplete(rv); break;
      case State::NETWORK_READ: rv = DoNetworkRead(); break;
      case State::NETWORK_READ_COMPLETE: rv = DoNetworkReadComplete(rv); break;
      case State::NETWORK_READ_CACHE_WRITE: rv = DoNetworkReadCacheWrite(); break;
      case State::NETWORK_READ_CACHE_WRITE_COMPLETE:
        rv = DoNetworkReadCacheWriteComplete(rv);
        break;
      case State::UNSET:
      case State::NONE:
        CHECK(false) << "the loop ran without a state";
    }
    CHECK(next_state_ != State::UNSET)
        << "state " << static_cast<int32_t>(state) << " set no successor";
  } while (rv != ERR_IO_PENDING && next_state_ != State::NONE);
  // After ERR_IO_PENDING next_state_ already names the handler that takes the result, so
  // OnIOComplete only has to enter the loop again.
  in_do_loop = false;
  return rv;
}

// Takes the results of disk and network operations. While the request runs beside the wait for the
// entry, an answer is only put aside, because entry_ and mode_ are not settled until the cache
// answers.
void HttpCache::Transaction::OnIOComplete(int result) {
  if (waiting_for_cache_io) {
    CHECK(result != ERR_CACHE_RACE) << "a cache answer on the network's path";
    pending_io_result = result;
    return;
  }
  const int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING && callback_) {
    // The buffer is released and the callback moved out first; the callback comes last because the
    // caller may start another read or destroy the transaction from inside it.
    read_buf_ = nullptr;
    std::move(callback_).Run(rv);
  }
}

// Takes the cache's answers about entries. Outside the parallel wait they simply resume the loop.
// During it the loop is already busy with the network request, so the answer is applied directly
// to entry_ and mode_ and the loop is not entered for it.
void HttpCache::Transaction::OnCacheIOComplete(int result) {
  if (!waiting_for_cache_io) {
    cache_pending = false;
    OnIOComplete(result);
    return;
  }
  // The parallel wait ends: without the entry the transaction goes on
  // as a plain network transaction.
  waiting_for_cache_io = false;
  cache_pending = false;
  entry_lock_waiting_since = base::MonotonicTime();
  // entry_complete_ takes over whether the entry was there before: one just made has nothing worth
  // keeping until its response is written.
  if (result == OK) {
    entry_ = new_entry;
    entry_complete_ = new_entry_opened_;
  } else {
    mode_ = NONE;
  }
  new_entry.reset();
  // std::exchange empties the stored result before OnIOComplete runs. If the network has not
  // answered yet nothing more happens now, and its own callback resumes the loop later.
  if (std::optional<int> network_result = std::exchange(pending_io_result, std::nullopt))
    OnIOComplete(*network_result);
}

// cache_pending tells the timeout and load state code that the transaction waits for the cache, so
// it is set only when the backend is not ready yet.
int HttpCache::Transaction::DoGetBackend() {
  next_state_ = State::GET_BACKEND_COMPLETE;
  const int rv = cache_->WaitForBackend(this);
  cache_pending = rv == ERR_IO_PENDING;
  return rv;
}

// Picks the mode that steers the rest of the headers phase. Loads barred from the network get
// READ, bypassing loads WRITE, others READ_WRITE, and requests with the caller's own validators
// UPDATE. A request that must stay out, or that has no cache key, keeps NONE and goes straight to
// the network.
int HttpCache::Transaction::DoGetBackendComplete(int /*result*/) {
  // A failed backend shows as a missing one.
  cache_pending = false;
  mode_ = NONE;
  std::optional<std::string> key = GenerateCacheKeyForRequest(*request_);
  if (!ShouldBypassCache() && key) {
    cache_key_ = std::move(*key);
    // Asking for the cache alone while bypassing it cannot be met, so the request ends as a miss
    // without touching an entry.
    if (effective_load_flags_ & kLoadOnlyFromCache) {
      if (effective_load_flags_ & kLoadBypassCache) {
        next_state_ = State::FINISH_HEADERS;
        return ERR_CACHE_MISS;
      }
      mode_ = external_validation.initialized ? NONE : READ;
    } else {
      CHECK(!done_headers_create_new_entry) << "a new entry left pending";
      mode_ = (effective_load_flags_ & kLoadBypassCache) ? WRITE : READ_WRITE;
      // Comes after the choice between WRITE and READ_WRITE and overrides both, so a conditional
      // request that also bypasses the cache still runs as UPDATE.
      if (external_validation.initialized) mode_ = UPDATE;
    }
  }
  // PUT, PATCH and DELETE only need to find the stored answer they make obsolete; with a mode of
  // UPDATE or READ they go out without the cache.
  if (IsUnsafeEntryMethod() && mode_ != WRITE && mode_ != READ_WRITE) mode_ = NONE;
  // A HEAD answer has no body, so it may not replace a stored response.
  if (request_->method == "HEAD" && mode_ == WRITE) mode_ = NONE;
  // A load that may not go out needs a mode that can read stored headers. Without one the miss is
  // reported here, before SEND_REQUEST could be chosen.
  if (!(mode_ & READ_META) && (effective_load_flags_ & kLoadOnlyFromCache)) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_CACHE_MISS;
  }
  if (mode_ == NONE) PassRangeThrough();
  // Remembers that the range is the caller's. BeginRangeValidation may later make a partial_ of
  // its own for a whole resource stored in pieces, and the two cases are restarted differently.
  range_requested = partial_ != nullptr;
  next_state_ = mode_ == NONE ? State::SEND_REQUEST : State::INIT_ENTRY;
  return OK;
}

// Chooses between replacing and opening. It is also entered a second time in mode WRITE, from
// DoCacheWriteResponse, when an answer already received needs a new entry.
int HttpCache::Transaction::DoInitEntry() {
  if (!cache_) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_UNEXPECTED;
  }
  if (mode_ == WRITE) {
    // A new answer replaces whatever is stored: the old entry goes first.
    next_state_ = State::DOOM_ENTRY;
    return OK;
  }
  // Entries borrowed through the No-Vary-Search index are read or
  // validated, never made. A caller's own validators are for its own URL.
  if ((mode_ == READ || mode_ == READ_WRITE) && nvs_enabled && !partial_ &&
      (request_->method == "GET" || request_->method == "HEAD")) {
    nvs_use_result = LookupRequestInNoVarySearchCache();
    // The clock starts at the first borrowed entry and keeps running over a restart. The pass
    // after the restart has nvs_enabled false, takes the other branch and records the time that
    // was lost.
    if (nvs_use_result == NoVarySearchUseResult::kUsed &&
        nvs_not_usable_since == base::MonotonicTime())
      nvs_not_usable_since = NowTicks();
  } else {
    RecordNoVarySearchLostTime();
  }
  next_state_ = State::OPEN_OR_CREATE_ENTRY;
  return OK;
}

// Tries an entry already in use, then the store's hints, then the store itself. cache_pending is
// set even for answers that come at once, since the COMPLETE handler clears it either way.
int HttpCache::Transaction::DoOpenOrCreateEntry() {
  next_state_ = State::OPEN_OR_CREATE_ENTRY_COMPLETE;
  cache_pending = true;
  first_cache_access_since = NowTicks();
  const bool first_open = !has_opened_or_created_entry;
  has_opened_or_created_entry = true;
  record_entry_open_or_creation_time = false;
  // An entry other transactions hold is joined without asking the store, so neither its hints nor
  // the open time apply to it.
  new_entry = cache_->LookUpActiveEntry(cache_key_);
  if (new_entry) return OK;
  disk_cache::DiskCacheBackend* backend = cache_->HttpCacheCurrentBackend();
  const bool rejected = RejectByEntryHints(backend->GetEntryHints(cache_key_));
  if (rejected) {
    // What the store kept cannot be used or revalidated: it goes, and
    // the answer replaces it.
    if (!nvs_in_use) backend->DoomEntry(cache_key_, priority_, {});
    couldnt_conditionalize_request = true;
    SetCacheEntryStatus(CacheEntryStatus::kCantConditionalize);
  }
  // Only the first open of a transaction is timed; opens after a restart would mix retries into
  // the histogram.
  record_entry_open_or_creation_time = first_open;
  // The last answer for this key was not storable, so making an entry would be wasted work. For
  // READ_WRITE and UPDATE the completion handler turns this result into a plain network request.
  if (cache_->avoid_entry_creation_for_no_store() && !partial_ &&
      cache_->KeyHadNoStoreResponse(cache_key_)) {
    return ERR_CACHE_ENTRY_NOT_SUITABLE;
  }
  CHECK(mode_ != NONE && mode_ != WRITE) << "an open in mode " << mode_;
  // Reads never make an entry, nor does HEAD: its answer has no body. Nor
  // does a borrowed entry's URL, which is not this request's.
  const bool open_only = IsUnsafeEntryMethod() ||
                         (request_->method == "HEAD" && mode_ == READ_WRITE);
  // The only path that may make an entry here. Should the entry have been rejected above, its doom
  // leaves the key free for a new one.
  if (mode_ == READ_WRITE && !open_only && !nvs_in_use)
    return cache_->OpenOrCreateEntry(cache_key_, &new_entry, this);
  // A rejected entry is not opened. For a borrowed URL it was left in the store, and this result
  // makes the completion handler restart without borrowing while the index keeps its record.
  if (rejected) return ERR_CACHE_ENTRY_NOT_SUITABLE;
  return cache_->OpenEntry(cache_key_, &new_entry, this);
}

// The first condition that holds gives the status, and only status 0 rejects the entry. A marked
// entry asked for in mode READ_WRITE gives 0, the same entry under a range request gives 2, and an
// unmarked one gives 1.
bool HttpCache::Transaction::RejectByEntryHints(uint8_t hints) {
  int status = 1;
  if (partial_) {
    status = 2;
  } else if (mode_ != READ_WRITE) {
    status = 3;
  } else if (effective_load_flags_ & kLoadSkipCacheValidation) {
    status = 4;
  } else if (effective_load_flags_ & kLoadOnlyFromCache) {
    status = 5;
  } else if (hints & kEntryHintUnusable) {
    status = base::IsFeatureEnabled(kHttpCacheSkipUnusableEntry) ? 0 : 6;
  }
  // The statuses run from 0 to 6, so the exclusive bound is 7 and has to grow with them.
  base::RecordHistogramExactLinear("HttpCache.EntryRejectionStatus", status, 7);
  if (base::IsFeatureEnabled(kUpdateIsMainFrameOriginRecentlyAccessed)) {
    base::RecordHistogramExactLinear(
        (effective_load_flags_ & kLoadIsMainFrameOriginRecentlyAccessed)
            ? "HttpCache.EntryRejectionStatus.MainFrameOriginRecentlyAccessed"
            : "HttpCache.EntryRejectionStatus."
              "MainFrameOriginNotRecentlyAccessed",
        status, 7);
  }
  return status == 0;
}

// Tells whether response_ could serve no later request: it has no validator to send and neither
// fresh nor stale time. A 200 without ETag and Last-Modified and with both lifetimes zero
// qualifies; a nonzero stale time is enough to spare it. A prefetched response not yet used is
// spared too.
bool HttpCache::Transaction::IsUnusableByCachingHeaders() {
  if (response_.unused_since_prefetch || !response_.headers) return false;
  const HttpResponseHeaders& headers = *response_.headers;
  const int code = headers.response_code();
  // Other status codes skip the validator test because AddCacheValidationHeaders makes no
  // conditional request for them; a 404 with an ETag is judged by its lifetimes alone.
  if (code == 200 || code == 206) {
    size_t position = 0;
    const bool etag = headers.version() > MakeHttpVersion(1, 0) &&
                      headers.NextValue(&position, "etag").has_value();
    position = 0;
    if (etag || headers.NextValue(&position, "last-modified").has_value())
      return false;  // A conditional request is possible.
  }
  const FreshnessLifetimes lifetimes =
      headers.FreshnessWindows(response_.response_time);
  // Responses may be written more than once per transaction, and only the first one judged here is
  // counted.
  if (!recorded_freshness_histogram) {
    recorded_freshness_histogram = true;
    base::RecordHistogramBoolean("HttpCache.ResponseFreshnessIsZero",
                                 lifetimes.freshness.IsZero());
  }
  return lifetimes.freshness.IsZero() && lifetimes.staleness.IsZero();
}

// Sorts the outcomes of an open: an entry goes on to its queue, a lost race starts over, a
// borrowed URL falls back to the request's own, READ becomes a miss, and other modes go to the
// network without storing.
int HttpCache::Transaction::DoOpenOrCreateEntryComplete(int result) {
  cache_pending = false;
  // Success without an entry means it went between the answer and this handler, so it is treated
  // as a lost race.
  if (result == OK && !new_entry) result = ERR_CACHE_RACE;
  const bool record = record_entry_open_or_creation_time && cache_ &&
                      cache_->HttpCacheCurrentBackend() &&
                      cache_->HttpCacheCurrentBackend()->cache_kind() !=
                          disk_cache::kMemoryCacheKind;
  record_entry_open_or_creation_time = false;
  if (result == OK) {
    new_entry_opened_ = new_entry->opened;
    if (record) {
      base::RecordHistogramTimes(
          new_entry_opened_ ? "HttpCache.OpenDiskEntry" : "HttpCache.CreateDiskEntry",
          NowTicks() - first_cache_access_since);
    }
    // An entry just made holds no response to read or validate, so the transaction becomes its
    // writer.
    if (!new_entry_opened_) {
      CHECK(!nvs_in_use) << "an entry made for a borrowed URL";
      mode_ = WRITE;
    }
    next_state_ = State::ADD_TO_ENTRY;
    return OK;
  }
  new_entry.reset();
  if (result == ERR_CACHE_RACE) {
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  // An entry that is merely not suitable for this request keeps its index record. One that cannot
  // be opened would fail the next request too, so its record is erased.
  if (nvs_in_use) {
    if (result == ERR_CACHE_ENTRY_NOT_SUITABLE)
      return RestartWithoutNoVarySearchMatch(
          false, NoVarySearchUseResult::kNotSuitable);
    return RestartWithoutNoVarySearchMatch(
        true, NoVarySearchUseResult::kNotOpenable);
  }
  if (mode_ == READ) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_CACHE_MISS;
  }
  CHECK(mode_ == READ_WRITE || mode_ == UPDATE)
      << "a failed open in mode " << mode_;
  // The store failing is no request failure.
  mode_ = NONE;
  PassRangeThrough();
  next_state_ = State::SEND_REQUEST;
  return OK;
}

// Also reached when an answer already received is to be stored anew. The access time is set only
// if no open came before, so that it still marks the first touch.
int HttpCache::Transaction::DoDoomEntry() {
  next_state_ = State::DOOM_ENTRY_COMPLETE;
  cache_pending = true;
  if (first_cache_access_since == base::MonotonicTime())
    first_cache_access_since = NowTicks();
  return cache_->DoomEntry(cache_key_, this);
}

int HttpCache::Transaction::DoDoomEntryComplete(int result) {
  cache_pending = false;
  // A failed doom still lets a new entry be made.
  next_state_ = result == ERR_CACHE_RACE ? State::HEADERS_PHASE_CANNOT_PROCEED
                                         : State::CREATE_ENTRY;
  return OK;
}

int HttpCache::Transaction::DoCreateEntry() {
  next_state_ = State::CREATE_ENTRY_COMPLETE;
  cache_pending = true;
  return cache_->CreateEntry(cache_key_, &new_entry, this);
}

// Making an entry can fail before the request went out or after its answer came, and the two cases
// continue in different places.
int HttpCache::Transaction::DoCreateEntryComplete(int result) {
  cache_pending = false;
  if (result == OK && !new_entry) result = ERR_CACHE_RACE;
  if (result == OK) {
    new_entry_opened_ = false;
    next_state_ = State::ADD_TO_ENTRY;
    return OK;
  }
  new_entry.reset();
  if (result == ERR_CACHE_RACE) {
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  mode_ = NONE;
  if (done_headers_create_new_entry) {
    // The answer already received is returned without being stored.
    done_headers_create_new_entry = false;
    // Without entry_ the write and truncate states return OK at once, so the loop passes through
    // them and ends the headers phase with the answer in response_.
    next_state_ = State::CACHE_WRITE_RESPONSE;
    return OK;
  }
  // The answer goes on without being stored.
  PassRangeThrough();
  next_state_ = State::SEND_REQUEST;
  return OK;
}

// Puts the transaction into the entry's queue. new_entry_opened_ was copied earlier, so setting
// opened here does not lose whether this transaction made the entry.
int HttpCache::Transaction::DoAddToEntry() {
  cache_pending = true;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_ADD_TO_ENTRY);
  // Those queued behind this one find stored headers once it is through.
  new_entry->opened = true;
  cache_->AddTransactionToEntry(new_entry, this);
  if (done_headers_create_new_entry) {
    // The answer is already here: it is written once this transaction's
    // turn in the new entry comes.
    CHECK(mode_ == WRITE) << "a new entry for an answer in mode " << mode_;
    next_state_ = State::DONE_HEADERS_ADD_TO_ENTRY_COMPLETE;
    return ERR_IO_PENDING;
  }
  next_state_ = State::ADD_TO_ENTRY_COMPLETE;
  // Set only for waits before the request: once the answer is here, giving up the wait for the new
  // entry is not offered.
  AddCacheLockTimeoutHandler(new_entry);
  if (partial_ || mode_ != WRITE) return ERR_IO_PENDING;
  // A new whole body: the request goes out while the entry's queue is
  // worked through, so the queue adds nothing to its latency. Its answer
  // waits for the cache's.
  CHECK(!waiting_for_cache_io) << "a second parallel wait";
  waiting_for_cache_io = true;
  // Sends the loop on to DoAddToEntryComplete although the entry is not granted yet.
  // waiting_for_cache_io tells that handler to leave new_entry alone, and mode WRITE takes it on
  // to the request.
  return OK;
}

// The second entry made for an answer is granted. The transaction becomes its holder and goes back
// to DoCacheWriteResponse, this time with an entry no one else has written to; entry_complete_
// stays false until the body is whole.
int HttpCache::Transaction::DoDoneHeadersAddToEntryComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_ADD_TO_ENTRY,
                                    result);
  cache_pending = false;
  done_headers_create_new_entry = false;
  if (result == ERR_CACHE_RACE) {
    new_entry.reset();
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  entry_ = std::move(new_entry);
  entry_complete_ = false;
  next_state_ = State::CACHE_WRITE_RESPONSE;
  return OK;
}

int HttpCache::Transaction::DoAddToEntryComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_ADD_TO_ENTRY,
                                    result);
  if (cache_ && cache_->HttpCacheCurrentBackend() &&
      cache_->HttpCacheCurrentBackend()->cache_kind() !=
          disk_cache::kMemoryCacheKind &&
      entry_lock_waiting_since != base::MonotonicTime()) {
    base::RecordHistogramTimes("HttpCache.AddTransactionToEntry",
                               NowTicks() - entry_lock_waiting_since);
  }
  // During the parallel wait this handler runs on the OK that DoAddToEntry returned itself, so the
  // entry, cache_pending and the start of the wait are left for OnCacheIOComplete to settle.
  if (!waiting_for_cache_io) {
    entry_lock_waiting_since = base::MonotonicTime();
    cache_pending = false;
    if (result == OK) {
      entry_ = new_entry;
      entry_complete_ = new_entry_opened_;
    }
    new_entry.reset();
  }
  if (result == ERR_CACHE_RACE) {
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  // Other transactions held the entry for too long. READ may not go out and misses; a borrowed URL
  // is exchanged for the request's own; the rest ask the network and store nothing.
  if (result == ERR_CACHE_LOCK_TIMEOUT) {
    if (mode_ == READ) {
      next_state_ = State::FINISH_HEADERS;
      return ERR_CACHE_MISS;
    }
    if (nvs_in_use) return RestartWithoutNoVarySearchMatch(
          false, NoVarySearchUseResult::kCacheLockTimeout);
    mode_ = NONE;
    PassRangeThrough();
    next_state_ = State::SEND_REQUEST;
    return OK;
  }
  CHECK(result == OK) << "an entry answered " << result;
  if (mode_ == WRITE) {
    // The caller's range goes out as asked; the answer's pieces are
    // stored where they belong.
    if (partial_) partial_->RestoreRangeHeaders(&custom_request.extra_headers);
    next_state_ = State::SEND_REQUEST;
    return OK;
  }
  next_state_ = State::CACHE_READ_RESPONSE;
  return OK;
}

void HttpCache::Transaction::RecordNoVarySearchLostTime() {
  // Time spent on a borrowed entry that could not serve the request.
  if (nvs_not_usable_since == base::MonotonicTime() ||
      nvs_use_result == NoVarySearchUseResult::kUsed)
    return;
  const base::TimeDelta lost = NowTicks() - nvs_not_usable_since;
  base::RecordHistogramTimes("HttpCache.NoVarySearch.NotUsableLostTime2", lost);
  auto record_micros = [&lost](const char* name) {
    base::RecordHistogramCustomMicrosecondsTimes(
        name, lost, base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromSeconds(1), 50);
  };
  if (nvs_use_result == NoVarySearchUseResult::kNotSuitable)
    record_micros("HttpCache.NoVarySearch.NotUsableLostTime2.NotSuitable");
  if ((effective_load_flags_ & kLoadMainFrameDeprecated) &&
      IsMakerHost(request_->url)) {
    record_micros("HttpCache.NoVarySearch.NotUsableLostTime2.TalvioHost.MainFrame");
  }
  // Clearing the start makes further calls return early, so the time lost on one borrowed entry is
  // recorded once.
  nvs_not_usable_since = base::MonotonicTime();
}

// Looks for a stored response under a URL that differs only in query parameters declared not to
// matter. On a match the request is copied, the copy gets the stored URL, and request_ and
// cache_key_ follow it; the caller's request stays untouched. Other results leave the request as
// it was.
NoVarySearchUseResult
HttpCache::Transaction::LookupRequestInNoVarySearchCache() {
  TRACE_EVENT("net",
              "HttpCache::Transaction::LookupRequestInNoVarySearchCache");
  bool base_url_matched = false;
  const base::WallTime start = base::WallClockNow();
  std::optional<NoVarySearchCache::NoVarySearchLookupResult> found =
      cache_->no_vary_search_cache()->Lookup(*request_, &base_url_matched);
  RecordNoVarySearchLookupTime(base::WallClockNow() - start, found.has_value(),
                               base_url_matched);
  if (!found) return NoVarySearchUseResult::kNoMatch;
  // The match is the request's own URL, which the ordinary lookup finds as well, so nothing is
  // borrowed and no restart can become necessary for it.
  if (found->original_url.spec() == request_->url.spec())
    return NoVarySearchUseResult::kURLUnchanged;
  if (nvs_in_use) EndNoVarySearchUse(std::nullopt);
  net_log_.net_log()->AddEntry(
      NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL,
      net_log_.source(), NetLogEventPhase::BEGIN,
      [&](NetLogCaptureMode mode) {
        base::DictValue params;
        params.SetString("request_url", NetLogUrlText(request_->url, mode));
        params.SetString("cached_url",
                         NetLogUrlText(found->original_url, mode));
        return params;
      });
  custom_request = *request_;
  custom_request.url = found->original_url;
  request_ = &custom_request;
  // Kept so that RestartWithoutNoVarySearchMatch can erase exactly this index record if its entry
  // turns out useless.
  nvs_erase_handle_ = found->erase_handle;
  nvs_in_use = true;
  std::optional<std::string> key = GenerateCacheKeyForRequest(*request_);
  CHECK(key.has_value()) << "a recorded URL without a cache key";
  cache_key_ = std::move(*key);
  return NoVarySearchUseResult::kUsed;
}

void HttpCache::Transaction::RecordNoVarySearchLookupTime(
    base::TimeDelta elapsed, bool hit, bool base_url_matched) {
  // Rows: all lookups, hits, misses; columns: main frame with its base URL
  // matched, main frame, base URL matched, every lookup.
  static constexpr const char* kNames[3][4] = {
      {"HttpCache.NoVarySearch.LookupTime.MainFrame.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.MainFrame",
       "HttpCache.NoVarySearch.LookupTime.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime"},
      {"HttpCache.NoVarySearch.LookupTime.Hit.MainFrame.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Hit.MainFrame",
       "HttpCache.NoVarySearch.LookupTime.Hit.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Hit"},
      {"HttpCache.NoVarySearch.LookupTime.Miss.MainFrame.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Miss.MainFrame",
       "HttpCache.NoVarySearch.LookupTime.Miss.BaseUrlMatched",
       "HttpCache.NoVarySearch.LookupTime.Miss"},
  };
  const bool main_frame = effective_load_flags_ & kLoadMainFrameDeprecated;
  // A lookup is counted in the row of all lookups and in the row of its outcome. A hit for a main
  // frame whose base URL did not match fills columns 1 and 3 in rows 0 and 1, four samples in all.
  for (int row : {0, hit ? 1 : 2}) {
    const bool wanted[4] = {main_frame && base_url_matched, main_frame,
                            base_url_matched, true};
    for (int column = 0; column < 4; ++column) {
      if (!wanted[column]) continue;
      base::RecordHistogramCustomMicrosecondsTimes(
          kNames[row][column], elapsed, base::TimeDelta::FromMicroseconds(1),
          base::TimeDelta::FromSeconds(1), 50);
    }
  }
}

// Closes the log event opened by the lookup and forgets the erase handle. request_ and cache_key_
// still name the borrowed URL afterwards, so a caller that goes on with the request has to restart
// it or, like the lookup, set them anew.
void HttpCache::Transaction::EndNoVarySearchUse(
    std::optional<NoVarySearchUseResult> restart_reason) {
  CHECK(nvs_in_use) << "no borrowed entry to end";
  if (restart_reason && net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL,
        net_log_.source(), NetLogEventPhase::END, [&](NetLogCaptureMode) {
          base::DictValue params;
          params.SetStringView("restart_reason",
                               NoVarySearchUseResultText(*restart_reason));
          return params;
        });
  } else {
    net_log_.EndEvent(NetLogEventType::HTTP_CACHE_USING_NO_VARY_SEARCH_CACHE_URL);
  }
  nvs_erase_handle_ = NoVarySearchCache::NoVarySearchEraseHandle();
  nvs_in_use = false;
}

// Starts the headers phase again with the request's own URL. erase is true when the borrowed entry
// would fail others too, as with a body stored incompletely, and false when it merely did not suit
// this request, as with a lock timeout.
int HttpCache::Transaction::RestartWithoutNoVarySearchMatch(
    bool erase, NoVarySearchUseResult reason) {
  nvs_use_result = reason;
  // Has to come before EndNoVarySearchUse, which resets the handle.
  if (erase) {
    CHECK(nvs_in_use) << "an index entry erased without a borrowed entry";
    if (cache_ && cache_->no_vary_search_cache())
      cache_->no_vary_search_cache()->EraseByHandle(nvs_erase_handle_);
  }
  if (nvs_in_use) EndNoVarySearchUse(reason);
  // Without this the next pass would find the same record again and the restarts would not end.
  nvs_enabled = false;
  // The borrowed entry itself stays stored: it is left as complete.
  DoneWithEntry(true);
  next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
  return OK;
}

void HttpCache::Transaction::AddCacheLockTimeoutHandler(const EntryRef& entry) {
  CHECK(next_state_ == State::ADD_TO_ENTRY_COMPLETE ||
        next_state_ == State::FINISH_HEADERS_COMPLETE)
      << "a wait for an entry in state " << static_cast<int32_t>(next_state_);
  entry_lock_waiting_since = NowTicks();
  // A range request meeting a writer nobody may join goes to the network
  // soon instead of waiting for the whole body.
  const bool range_behind_exclusive_writer =
      partial_ && entry && entry->writers && !entry->writers->IsEmpty() &&
      entry->writers->IsExclusive();
  // The start time travels with the task and identifies the wait. OnEntryLockTimeout ignores a
  // task whose time no longer equals entry_lock_waiting_since, so a task need not be cancelled
  // when its wait ends.
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&Transaction::OnEntryLockTimeout,
                          weak_factory_.GetWeakHandle(),
                          entry_lock_waiting_since),
      range_behind_exclusive_writer ? kRangeEntryLockTimeout : kEntryLockTimeout);
}

// Ends a wait that took too long, either for a place in the entry or for the writer ahead at the
// end of the headers phase.
void HttpCache::Transaction::OnEntryLockTimeout(base::MonotonicTime start) {
  // A wait that already ended, or a later one, is not this timeout's; nor
  // is one whose entry was granted and is on its way.
  if (!cache_pending || entry_lock_waiting_since != start || !cache_) return;
  // In both cases the transaction is still queued at the entry, so removing it from the queue is
  // enough; it holds no reference in entry_ yet.
  if (next_state_ == State::ADD_TO_ENTRY_COMPLETE || waiting_for_cache_io) {
    cache_->ForgetPendingTransaction(this);
  } else if (next_state_ == State::FINISH_HEADERS_COMPLETE && entry_) {
    // Its headers phase left the entry as it was: leaving it keeps it.
    EntryRef entry = std::move(entry_);
    cache_->LeaveEntry(entry, this, /*complete=*/true, partial_ != nullptr);
  } else {
    return;
  }
  // Reported as if the cache had answered. A parallel wait then goes on without the entry, a plain
  // wait ends in DoAddToEntryComplete, and one in DoFinishHeadersComplete restarts past the cache.
  OnCacheIOComplete(ERR_CACHE_LOCK_TIMEOUT);
}

// Stream 0 of an entry holds the record made by SerializeStoredResponseInfo and stream 1 the body.
// The expected size stays in io_buf_len so that a short read is noticed.
int HttpCache::Transaction::DoCacheReadResponse() {
  io_buf_len = entry_->disk_entry->StreamSize(0);
  io_buf_ = SizedNetBuffer::Create(io_buf_len);
  next_state_ = State::CACHE_READ_RESPONSE_COMPLETE;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_READ_INFO);
  StartDiskTime();
  return entry_->disk_entry->ReadData(0, 0, io_buf_.get(), io_buf_len,
                                      io_callback);
}

// Turns the record into response_ and rules out stored responses this request cannot use. The
// order matters: decoding comes first, then the compressed body, then size and prefetch rules that
// need the decoded headers. What passes is handed to DoCacheDispatchValidation.
int HttpCache::Transaction::DoCacheReadResponseComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_READ_INFO,
                                    result);
  EndDiskReadTime();
  read_headers_since = NowTicks();
  HttpResponseInfo stored;
  bool truncated = false;
  // An empty stream is refused as well: it belongs to an entry whose response was never written.
  if (result != io_buf_len || io_buf_len == 0 ||
      !ParseStoredResponseInfo(io_buf_->span(), &stored, &truncated)) {
    // A damaged record: the entry goes and the store is asked again.
    io_buf_ = nullptr;
    return OnCacheReadFailure(result, /*restart=*/true);
  }
  io_buf_ = nullptr;
  response_ = std::move(stored);
  truncated_ = truncated;
  EndDecompression("restart");
  if (response_.decompressed_content_length) {
    // Offsets into a compressed body do not match those of the resource, so neither a range nor
    // the rest of a cut body could be served from it. The request goes to the network, or misses
    // if it may not go out.
    if (!cache_->zstd_decompression() || partial_ || range_requested ||
        truncated_ || response_.headers->response_code() == 206) {
      // A compressed body is read whole or not at all.
      DoneWithEntry(false);
      if (effective_load_flags_ & kLoadOnlyFromCache) {
        next_state_ = State::FINISH_HEADERS;
        return ERR_CACHE_MISS;
      }
      PassRangeThrough();
      next_state_ = State::SEND_REQUEST;
      return OK;
    }
    CHECK(!decompressor_) << "a second decompressor";
    decompressor_ = std::make_unique<CacheEntryDecompressor>();
    if (!decompressor_->Initialize()) {
      decompressor_.reset();
      LogDecompression(NetLogEventPhase::NONE,
                       base::DictValue().SetStringView("reason", "init_failed"));
      return OnCacheReadFailure(0, /*restart=*/true);
    }
    // Checked at the end of the body by OnCompressedBodyRead, which refuses a body that
    // decompresses to another size.
    decompressor_->set_expected_total(*response_.decompressed_content_length);
    base::DictValue params;
    params.Set("expected_content_length",
               NetLogNumberValue(*response_.decompressed_content_length));
    LogDecompression(NetLogEventPhase::BEGIN, std::move(params));
  }
  // Entries written before the run the caller cleared are not to be read.
  if (request_->clear_run_id &&
      (!response_.first_optional_number ||
       *response_.first_optional_number < *request_->clear_run_id)) {
    return OnCacheReadFailure(result, /*restart=*/true);
  }
  // Skipped while writers are at work, because the size of stream 1 is still growing and says
  // nothing about whether the body was cut.
  if (!entry_->writers) {
    const int64_t size = entry_->disk_entry->StreamSize(1);
    const std::optional<int64_t> length = response_.headers->BodyLength();
    // A cut body that was completed afterwards is whole.
    if (truncated_ && !decompressor_ && length && *length == size)
      truncated_ = false;
    const bool incomplete =
        truncated_ || response_.headers->response_code() == 206;
    if (incomplete && length && *length > kMaxResumableLength &&
        !range_requested) {
      // Pieces of a body over 2 GiB are not put back together.
      DoneWithEntry(false);
      if (effective_load_flags_ & kLoadOnlyFromCache) {
        next_state_ = State::FINISH_HEADERS;
        return ERR_CACHE_MISS;
      }
      next_state_ = State::SEND_REQUEST;
      return OK;
    }
  }
  // A response prefetched under the restricted rule is kept for the
  // requests that may use it; this one fetches its own.
  if (response_.restricted_prefetch &&
      !(effective_load_flags_ & kLoadCanUseRestrictedPrefetchForMainFrame)) {
    EndDecompression("restart");
    DoneWithEntry(true);
    if (effective_load_flags_ & kLoadOnlyFromCache) {
      next_state_ = State::FINISH_HEADERS;
      return ERR_CACHE_MISS;
    }
    PassRangeThrough();
    next_state_ = State::SEND_REQUEST;
    return OK;
  }
  // The first use after a prefetch, or a prefetch of an entry already used,
  // records that in the stored response; this transaction goes on with the
  // response as it was read.
  const bool prefetch = (effective_load_flags_ & kLoadPrefetch) != 0;
  // Writes only when the mark changes. An ordinary load of a response already used, or a prefetch
  // of one still unused, leaves the record alone; an ordinary load of an unused one clears the
  // mark.
  if (response_.unused_since_prefetch != prefetch) {
    updated_prefetch_response = std::make_unique<HttpResponseInfo>(response_);
    updated_prefetch_response->unused_since_prefetch = prefetch;
    // The first load allowed to use the restricted prefetch lifts the restriction, so later loads
    // need no permission flag.
    if (response_.restricted_prefetch &&
        (effective_load_flags_ & kLoadCanUseRestrictedPrefetchForMainFrame)) {
      updated_prefetch_response->restricted_prefetch = false;
    }
    next_state_ = State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE;
    return OK;
  }
  next_state_ = State::CACHE_DISPATCH_VALIDATION;
  return OK;
}

int HttpCache::Transaction::DoCacheWriteUpdatedPrefetchResponse() {
  next_state_ = State::CACHE_WRITE_UPDATED_PREFETCH_RESPONSE_COMPLETE;
  return WriteResponseInfoToEntry(*updated_prefetch_response, truncated_);
}

// A failed write lets go of entry_ in OnWriteResponseInfoToEntryComplete; the next handler notices
// that and restarts.
int HttpCache::Transaction::DoCacheWriteUpdatedPrefetchResponseComplete(
    int result) {
  updated_prefetch_response.reset();
  next_state_ = State::CACHE_DISPATCH_VALIDATION;
  OnWriteResponseInfoToEntryComplete(result);
  return OK;
}

int HttpCache::Transaction::DoCacheDispatchValidation() {
  if (!entry_) {
    // The entry went while its stored response was being updated.
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  response_.was_cached = true;
  // Each mode that can read stored headers has its own way on. WRITE does not come here, since a
  // new entry skips the read, and NONE has no entry.
  switch (mode_) {
    case READ:
      SetCacheEntryStatus(CacheEntryStatus::kUsed);
      return BeginReadOnlyUse();
    case UPDATE:
      return BeginCallerConditionalRequest();
    case READ_WRITE:
      return BeginRangeValidation();
    default:
      CHECK(false) << "no stored response to dispatch in mode " << mode_;
      return ERR_UNEXPECTED;
  }
}

// Serves the response only if it needs no validation. Even a response that may be served stale
// during a background validation is a miss here, because this load may not cause a request.
int HttpCache::Transaction::BeginReadOnlyUse() {
  next_state_ = State::FINISH_HEADERS;
  // Pieces of a response do not answer a read that may not go out.
  if (response_.headers->response_code() == 206 || partial_ || truncated_) {
    DoneWithEntry(true);
    return ERR_CACHE_MISS;
  }
  if (RequiredValidation() == 0) {
    if (request_->method == "HEAD") StripRangeFromHeadResponse();
    return OK;
  }
  // The request's own URL may have an entry that is fresh, so it is tried before the miss. The
  // index record stays, since other loads can still validate the borrowed entry.
  if (nvs_in_use) return RestartWithoutNoVarySearchMatch(
        false, NoVarySearchUseResult::kReadOnlyNeedsValidation);
  DoneWithEntry(true);
  return ERR_CACHE_MISS;
}

void HttpCache::Transaction::StripRangeFromHeadResponse() {
  if (!response_.headers || response_.headers->response_code() != 206) return;
  // The headers are shared by pointer, so they are copied before being changed; otherwise other
  // holders of the response would see the new status too.
  auto headers = std::make_shared<HttpResponseHeaders>(*response_.headers);
  headers->Erase("Content-Range");
  headers->SetStatusLine("HTTP/1.1 200 OK");
  response_.headers = std::move(headers);
}

// A whole stored body asked for as a whole needs no range walk and goes straight to
// BeginValidation. A range request, a stored 206 or a cut body is walked piece by piece through
// partial_.
int HttpCache::Transaction::BeginRangeValidation() {
  const bool stored_206 = response_.headers->response_code() == 206;
  if (!stored_206 && !partial_ && !truncated_) return BeginValidation();
  if (nvs_in_use) {
    // Pieces stored under another URL are not put together for this one.
    return RestartWithoutNoVarySearchMatch(
        true, NoVarySearchUseResult::kIncompleteBody);
  }
  SetCacheEntryStatus(CacheEntryStatus::kOther, 8);
  // A HEAD needs no body, so the pieces are not walked for it.
  if (request_->method == "HEAD") return BeginValidation();
  if (!range_requested) {
    // The caller asked for the whole resource but only pieces are stored:
    // they are walked as one range over all of it.
    partial_ = std::make_unique<PartialRangeData>();
    partial_->SetExtraHeaders(request_->extra_headers);
    custom_request = *request_;
    request_ = &custom_request;
  }
  next_state_ = State::CACHE_WAIT_SPARSE_READY;
  return OK;
}

int HttpCache::Transaction::DoCacheWaitSparseReady() {
  next_state_ = State::CACHE_WAIT_SPARSE_READY_COMPLETE;
  // Waits for earlier sparse operations on the entry to finish before its ranges are examined.
  return entry_->disk_entry->ReadyForSparseIO(io_callback);
}

int HttpCache::Transaction::DoCacheWaitSparseReadyComplete(int /*result*/) {
  if (!cache_) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_UNEXPECTED;
  }
  return CheckStoredRangeHeaders();
}

// Compares the range walk with the stored headers. If they do not fit, the entry is replaced
// through RestartRangeRequest; otherwise the search for the first stored piece begins.
int HttpCache::Transaction::CheckStoredRangeHeaders() {
  if (!partial_->ApplyStoredHeaders(*response_.headers, entry_->disk_entry,
                                    truncated_, entry_->writers != nullptr)) {
    return RestartRangeRequest();
  }
  // Tells apart the two kinds of incomplete entry: is_sparse marks a body held as separate ranges,
  // truncated_ one that merely stops early.
  if (response_.headers->response_code() == 206) is_sparse = true;
  // The stored data is fine, but the range asked for may lie outside it.
  if (!partial_->ResolveRequestedRange()) invalid_range = true;
  next_state_ = State::START_RANGE_VALIDATION;
  return OK;
}

// Entered once for each piece of the walk, in the headers phase and again while the body is read.
int HttpCache::Transaction::DoStartRangeValidation(int result) {
  if (mode_ == NONE || !entry_) {
    next_state_ = State::FINISH_HEADERS;
    // Without the entry the rest of a range that is being read cannot be
    // served: that is an error, not the end of the body.
    if (reading_ && partial_ && partial_->NextRangeLength() > 0)
      return ERR_CACHE_READ_FAILURE;
    return result;
  }
  next_state_ = State::START_RANGE_VALIDATION_COMPLETE;
  return partial_->FindNextCachedRange(entry_->disk_entry, io_callback);
}

// Decides where the next piece comes from. A result of 0 during reading ends the body and a
// negative one is an error. A stored piece goes on to NOTIFY_CONNECTED and CACHE_READ_DATA; a
// missing one goes through BeginValidation to the network. When a piece is finished the walk comes
// back to START_RANGE_VALIDATION.
int HttpCache::Transaction::DoStartRangeValidationComplete(int result) {
  if (result == 0 && reading_) {
    // The whole range was served.
    DoneWithEntry(true);
    next_state_ = State::FINISH_HEADERS;
    return OK;
  }
  if (result < 0) {
    next_state_ = State::FINISH_HEADERS;
    return result;
  }
  partial_->PreparePieceRequestHeaders(entry_->disk_entry,
                                       &custom_request.extra_headers);
  // During the headers phase the first piece still has to pass BeginValidation. Later stored
  // pieces rely on that check and are read without another one.
  if (reading_ && partial_->IsCurrentPieceCached()) {
    // The next piece comes from the entry: the caller hears of it.
    next_state_ = State::NOTIFY_CONNECTED;
    return OK;
  }
  return BeginValidation();
}

// Answers 0 when the response can be served as it is, 1 when it may be served stale while it is
// validated in the background, and 2 when it has to be validated first. BeginReadOnlyUse and
// BeginValidation both act on it.
int HttpCache::Transaction::RequiredValidation() {
  if (response_.vary_data.is_valid() &&
      !response_.vary_data.MatchesRequest(request_->extra_headers,
                                          *response_.headers)) {
    vary_mismatch = true;
    return 2;
  }
  // Comes after the Vary check on purpose: a load that skips validation accepts an old response,
  // but not one made for other request headers.
  if (effective_load_flags_ & kLoadSkipCacheValidation) return 0;
  if (IsUnsafeEntryMethod() || (effective_load_flags_ & kLoadValidateCache))
    return 2;
  const base::WallTime now = cache_->clock()->Now();
  const ValidationType type = response_.headers->ValidationNeeded(
      response_.request_time, response_.response_time, now);
  if (type != ValidationType::kAsynchronous) return static_cast<int>(type);
  // Only a GET is served stale; other methods validate first.
  if (request_->method != "GET") return 2;
  // No timeout yet means this would be the first stale use, which is allowed. With a timeout of
  // 12:01:00 a request at 12:01:00 still gets 1, and one at 12:01:01 gets 2.
  const base::WallTime timeout = response_.stale_revalidate_timeout;
  return timeout == base::WallTime() || timeout >= now ? 1 : 2;
}

// Decides whether the stored response, or the current piece of it, is served now or checked with
// the server. RequiredValidation gives the first answer; incomplete bodies then tighten it, since
// a piece the entry lacks has to be fetched however fresh the headers are.
int HttpCache::Transaction::BeginValidation() {
  const int validation = RequiredValidation();
  bool skip = validation == 0;
  State next = State::NOTIFY_CONNECTED;
  const bool stored_incomplete =
      truncated_ || response_.headers->response_code() == 206;
  if (stored_incomplete && nvs_in_use)
    return RestartWithoutNoVarySearchMatch(
        true, NoVarySearchUseResult::kIncompleteBody);
  // The caller learns of the stale use through async_revalidation_requested. Without its support
  // for that, the same response is validated first.
  if (validation == 1 && (effective_load_flags_ & kLoadSupportAsyncRevalidation) &&
      !truncated_) {
    // Served stale now; the caller revalidates in the background.
    response_.async_revalidation_requested = true;
    skip = true;
    // Only the first stale use stores a timeout; later ones would otherwise push the window
    // forward without end.
    if (response_.stale_revalidate_timeout == base::WallTime())
      next = State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT;
  }
  if (request_->method == "HEAD" && stored_incomplete) {
    if (skip) {
      next_state_ = State::NOTIFY_CONNECTED;
      return OK;
    }
    // The network answers the HEAD; the stored pieces stay as they are.
    DoneWithEntry(true);
    next_state_ = State::SEND_REQUEST;
    return OK;
  }
  if (truncated_) {
    SetCacheEntryStatus(CacheEntryStatus::kOther, 7);
    // A cut body is validated once, with the first byte it lacks.
    skip = partial_ && !partial_->IsInitialValidation();
  }
  // Serving the whole resource from stored pieces starts with asking the
  // server whether they still hold.
  const bool first_read_of_full_from_partial =
      is_sparse && !reading_ && partial_ && !partial_->IsRangeRequested() &&
      !partial_->IsLastPiece();
  // Overrides an earlier decision to skip. If bytes 0 to 99 of a 1000-byte resource are stored and
  // the whole is asked for, the first piece is stored but not the last, so the server is asked
  // before the caller sees headers that could not be honoured.
  if (partial_ && (is_sparse || truncated_) &&
      (!partial_->IsCurrentPieceCached() || invalid_range ||
       first_read_of_full_from_partial)) {
    skip = false;
  }
  if (skip) {
    SetCacheEntryStatus(CacheEntryStatus::kUsed);
    next_state_ = next;
    return OK;
  }
  // Without a usable validator the request goes out unconditionally. The flag makes
  // DoSendRequestComplete switch to WRITE, so the answer replaces the entry. A range walk gets a
  // new entry first, and a borrowed URL is given up.
  if (!AddCacheValidationHeaders()) {
    couldnt_conditionalize_request = true;
    if (cache_entry_status != CacheEntryStatus::kCantConditionalize)
      SetCacheEntryStatus(CacheEntryStatus::kCantConditionalize);
    // The old pieces could not be confirmed and must not be mixed with new ones.
    if (partial_) return RestartRangeRequest();
    if (nvs_in_use) return RestartWithoutNoVarySearchMatch(
        false, NoVarySearchUseResult::kCouldntConditionalize);
  }
  next_state_ = State::SEND_REQUEST;
  return OK;
}

int HttpCache::Transaction::DoCacheUpdateStaleWhileRevalidateTimeout() {
  CHECK(!truncated_) << "a stale use of a truncated entry";
  // The window for stale uses starts with the first one.
  response_.stale_revalidate_timeout =
      cache_->clock()->Now() + kStaleRevalidateWindow;
  // The timeout has to be written to the entry, since later transactions read it from there to
  // know when the window closes.
  next_state_ = State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT_COMPLETE;
  return WriteResponseInfoToEntry(response_, false);
}

int HttpCache::Transaction::DoCacheUpdateStaleWhileRevalidateTimeoutComplete(
    int result) {
  next_state_ = State::NOTIFY_CONNECTED;
  OnWriteResponseInfoToEntryComplete(result);
  return OK;
}

// Adds the stored validators to the copy in custom_request and says whether there was one to add.
// A whole body gets If-None-Match and If-Modified-Since where both are stored. A missing piece
// gets one If-Range header, with the ETag preferred over the date.
bool HttpCache::Transaction::AddCacheValidationHeaders() {
  if (IsUnsafeEntryMethod()) return false;
  const HttpResponseHeaders& stored = *response_.headers;
  if (stored.response_code() != 200 && stored.response_code() != 206)
    return false;
  std::string etag;
  size_t position = 0;
  // An ETag from an HTTP/1.0 response is not relied on; IsUnusableByCachingHeaders applies the
  // same rule.
  if (stored.version() > MakeHttpVersion(1, 0))
    etag = std::string(stored.NextValue(&position, "etag").value_or(""));
  position = 0;
  std::string last_modified(
      stored.NextValue(&position, "last-modified").value_or(""));
  // The date of another variant says nothing about this one.
  if (vary_mismatch) last_modified.clear();
  if (etag.empty() && last_modified.empty()) return false;
  // A borrowed entry's URL, or the range walk's piece, is already in the
  // copy.
  if (request_ != &custom_request) {
    custom_request = *request_;
    request_ = &custom_request;
  }
  // A piece the entry lacks is asked for only while the entry still
  // holds: the server sends the piece, or the whole new response.
  const bool piece_missing = partial_ && !partial_->IsCurrentPieceCached();
  // A range known to lie outside the stored body is sent with If-None-Match or If-Modified-Since
  // instead, so that a 304 can confirm the stored length.
  const bool use_if_range = piece_missing && !invalid_range;
  HttpRequestHeaders& headers = custom_request.extra_headers;
  if (!etag.empty()) {
    headers.Put(use_if_range ? "If-Range" : "If-None-Match", etag);
    // A range is validated by one validator only.
    if (piece_missing) return true;
  }
  if (!last_modified.empty())
    headers.Put(use_if_range ? "If-Range" : "If-Modified-Since", last_modified);
  return true;
}

// The caller's validators go out as they are. The entry is kept only when a 304 to them would also
// speak for the stored response; DoSuccessfulSendRequest can then refresh it.
int HttpCache::Transaction::BeginCallerConditionalRequest() {
  next_state_ = State::SEND_REQUEST;
  if (external_validation.initialized &&
      (response_.headers->response_code() != 200 || truncated_ ||
       !CallerValidatorsMatchEntry())) {
    // The caller's validators are for another response: pass by.
    SetCacheEntryStatus(CacheEntryStatus::kOther, 9);
    DoneWithEntry(true);
  }
  return OK;
}

// Compares by exact text. A validator the caller did not send, or a header the entry does not
// have, counts as a match; If-None-Match "a" against a stored ETag "b" does not.
bool HttpCache::Transaction::CallerValidatorsMatchEntry() const {
  const HttpResponseHeaders& stored = *response_.headers;
  auto matches = [&stored](const std::string& caller, std::string_view name) {
    if (caller.empty()) return true;
    size_t position = 0;
    std::optional<std::string_view> value = stored.NextValue(&position, name);
    return !value || *value == caller;
  };
  return matches(external_validation.if_modified_since, "last-modified") &&
         matches(external_validation.if_none_match, "etag");
}

// Tells the caller where the stored response came from before its data is used, so that the caller
// can still refuse. Without a callback the state passes at once.
int HttpCache::Transaction::DoNotifyConnected() {
  next_state_ = State::NOTIFY_CONNECTED_COMPLETE;
  if (!connected_callback_) return OK;
  TransportInfo info;
  info.type = response_.WasFetchedViaProxy() ? TransportInfo::Type::kCachedFromProxy
                                             : TransportInfo::Type::kCached;
  info.endpoint = response_.remote_endpoint;
  info.cert_is_issued_by_known_root = false;
  info.negotiated_protocol = NextProto::kProtoUnknown;
  return connected_callback_.Run(info, io_callback);
}

// OK leads to the stored data: to the next piece while the body is read, otherwise to the end of
// the headers phase. Errors end the loop here, except for the one that is answered by going to the
// network.
int HttpCache::Transaction::DoNotifyConnectedComplete(int result) {
  if (result == OK) {
    next_state_ = reading_ ? State::CACHE_READ_DATA : State::SETUP_ENTRY_FOR_READ;
    return OK;
  }
  if (result == ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY) {
    // The stored response came from an address the caller may not reach
    // now: the network is asked instead.
    net_log_.AddEntry(NetLogEventType::LOCAL_NETWORK_ACCESS_RETRY_DUE_TO_CACHE);
    DoomUnreliableEntry();
    SetCacheEntryStatus(CacheEntryStatus::kOther, 12);
    // During reading the caller already has its headers, so only the piece is requested; before
    // that the whole headers phase can run again.
    next_state_ =
        reading_ ? State::SEND_REQUEST : State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  // The entry is doomed here too, but the error goes to the caller instead of being retried.
  if (result == ERR_INCONSISTENT_IP_ADDRESS_SPACE) {
    DoomUnreliableEntry();
    next_state_ = State::NONE;
    return result;
  }
  DoneWithEntry(true);
  next_state_ = State::NONE;
  return result;
}

// Prepares a stored response for reading once no validation is needed or the caller has accepted
// its origin. Facts of a finished network transaction are saved before it goes.
int HttpCache::Transaction::DoSetupEntryForRead() {
  // A validation's network transaction is not needed to read the entry.
  DropNetworkTransaction();
  if (!entry_) {
    // The entry went while its stored response was being updated.
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  if (partial_) {
    const int code = response_.headers->response_code();
    if (truncated_ || is_sparse ||
        (!invalid_range && (code == 200 || code == 206))) {
      // The stored headers become those of the range served.
      next_state_ = State::PARTIAL_HEADERS_RECEIVED;
      return OK;
    }
    // A range the stored body cannot satisfy is answered with all of it.
    partial_.reset();
  }
  // While the body is still being written the transaction joins its
  // writers and shares their network read.
  if (!entry_->writers) mode_ = READ;
  if (request_->method == "HEAD") StripRangeFromHeadResponse();
  next_state_ = State::FINISH_HEADERS;
  return OK;
}

// Makes the network transaction for a plain fetch, a validation or one piece of a range. It can
// run several times in one transaction, so callbacks and saved facts are handled with that in
// mind.
int HttpCache::Transaction::DoSendRequest() {
  if (!cache_) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_UNEXPECTED;
  }
  send_request_since = NowTicks();
  network_trans = cache_->network_layer()->CreateTransaction(priority_);
  if (connected_callback_) network_trans->SetConnectedCallback(connected_callback_);
  // The request and response header callbacks are moved out, so only the first network transaction
  // reports to them. The connected and early-response callbacks are copied and serve later ones as
  // well.
  if (request_headers_callback_)
    network_trans->SetRequestHeadersCallback(std::move(request_headers_callback_));
  if (response_headers_callback_)
    network_trans->SetResponseHeadersCallback(std::move(response_headers_callback_));
  if (early_response_headers_callback_) {
    network_trans->SetEarlyResponseHeadersCallback(
        early_response_headers_callback_);
  }
  // Timing and endpoint describe the latest network transaction and start over. The byte totals
  // and connection attempts are left alone because they add up over pieces.
  old_load_timing_.reset();
  old_remote_endpoint_ = IPEndPoint();
  has_old_remote_endpoint_ = false;
  if (websocket_create_helper_)
    network_trans->SetWebSocketStreamHelper(websocket_create_helper_);
  if (nvs_in_use) {
    // Nothing is fetched or stored under a borrowed URL: it is only
    // validated.
    CHECK((mode_ & READ_META) && !couldnt_conditionalize_request && !partial_)
        << "a borrowed entry's URL fetched in mode " << mode_;
  }
  next_state_ = State::SEND_REQUEST_COMPLETE;
  const int rv = network_trans->Start(request_, io_callback, net_log_);
  // A network answer that comes at once during the parallel wait may not be handled yet: mode_ and
  // entry_ are settled only in OnCacheIOComplete, which then picks the result up.
  if (!waiting_for_cache_io || rv == ERR_IO_PENDING) return rv;
  // Handled once the cache has answered.
  pending_io_result = rv;
  return ERR_IO_PENDING;
}

// Separates failed requests from answers. network_trans is kept after a failure so that the caller
// can retry through RestartIgnoringLastError or RestartWithCertificate.
int HttpCache::Transaction::DoSendRequestComplete(int result) {
  if (!cache_) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_UNEXPECTED;
  }
  // The stored response cannot be validated: the answer replaces it.
  if (couldnt_conditionalize_request) mode_ = WRITE;
  if (result == OK) {
    next_state_ = State::SUCCESSFUL_SEND_REQUEST;
    return OK;
  }
  // Read before response_ is overwritten: was_cached was set when a stored response was dispatched
  // and shows whether the entry held one worth keeping.
  const bool from_cache = response_.was_cached;
  // The failed transaction may still have details for the caller, such as those of a certificate
  // error.
  if (const HttpResponseInfo* info = network_trans->ResponseInfo())
    response_ = *info;
  SetCacheEntryStatus(CacheEntryStatus::kOther, 2);
  if (result == ERR_INCONSISTENT_IP_ADDRESS_SPACE) {
    DoomUnreliableEntry();
  } else {
    // A stored response stays; an entry made for this answer is left
    // unfinished and goes.
    DoneWithEntry(from_cache);
  }
  // An answer that arrives after the caller retries is passed through and not stored.
  mode_ = NONE;
  next_state_ = State::FINISH_HEADERS;
  return result;
}

// Sorts the server's answer. Authentication challenges go to the caller first; then
// CheckRangeResponse decides whether the range walk can use the answer; after that the method, the
// status and the mode choose between refreshing the entry with UPDATE_CACHED_RESPONSE and
// replacing it with OVERWRITE_CACHED_RESPONSE.
int HttpCache::Transaction::DoSuccessfulSendRequest() {
  const HttpResponseInfo* network_response = network_trans->ResponseInfo();
  const int code = network_response->headers
                       ? network_response->headers->response_code()
                       : 0;
  next_state_ = State::FINISH_HEADERS;
  if (code == 401 || code == 407) {
    if (!reading_) {
      // The caller decides.
      auth_response = *network_response;
      auth_response.cache_status = static_cast<int32_t>(cache_entry_status);
      return OK;
    }
    // A piece fetched after the caller began reading cannot ask the caller
    // again: one retry without credentials, else the read fails. The
    // caller never sees this challenge, so it is not kept as the answer.
    if (network_trans->CanRetryForAuth()) {
      next_state_ = State::SEND_REQUEST_COMPLETE;
      return network_trans->RetryWithCredentials(UserCredentials(u"", u""), io_callback);
    }
    if (entry_) DoomRangeEntry(false);
    mode_ = NONE;
    partial_.reset();
    DropNetworkTransaction();
    return ERR_CACHE_AUTH_FAILURE_AFTER_READ;
  }
  // Points into network_trans and must not be read once that transaction is gone. OwnNewResponse
  // makes a copy when the headers have to be changed.
  new_response = network_response;
  owned_new_response_ = HttpResponseInfo();
  if (!CheckRangeResponse() && !auth_response.headers) {
    // The range walk cannot use the answer: the request goes again
    // without it.
    net_log_.AddEntry(NetLogEventType::HTTP_CACHE_RE_SEND_PARTIAL_REQUEST);
    SetCacheEntryStatus(CacheEntryStatus::kOther, 3);
    response_ = HttpResponseInfo();
    DropNetworkTransaction();
    new_response = nullptr;
    next_state_ = State::SEND_REQUEST;
    return OK;
  }
  if (reading_ && !partial_) {
    // The body the caller is reading cannot be continued from this
    // answer: that is an error, not the end of the body.
    DropNetworkTransaction();
    new_response = nullptr;
    mode_ = NONE;
    return ERR_CACHE_READ_FAILURE;
  }
  if (handling_206 && mode_ == READ_WRITE && !truncated_ && !is_sparse) {
    // The server sent a piece of a stored whole body: it changed.
    SetCacheEntryStatus(CacheEntryStatus::kOther, 4);
    DoneWithEntry(false);
  }
  // A request whose entry could not be validated keeps that status instead of being counted as not
  // cached.
  if (mode_ == WRITE && cache_entry_status != CacheEntryStatus::kCantConditionalize)
    SetCacheEntryStatus(CacheEntryStatus::kNotCached);
  const bool success = code >= 200 && code < 400;
  if (IsUnsafeEntryMethod() && mode_ == WRITE) {
    // A changed resource: its stored answer goes; this one is not kept.
    if (success && entry_ && !entry_->doomed) cache_->DoomEntry(cache_key_, nullptr);
    DoneWithEntry(true);
  }
  // A successful POST may have changed the resource, so what is stored for its URL goes, whether
  // or not the POST itself had an entry.
  if (!(effective_load_flags_ & kLoadDisableCache) &&
      request_->method == "POST" && success) {
    cache_->DoomEntryForUrl(*request_);
  }
  if (code == 416 && (request_->method == "GET" || request_->method == "POST")) {
    // Returned as it came; the stored entry stays.
    ReplaceResponse(*new_response);
    DoneWithEntry(true);
    return OK;
  }
  if (mode_ == READ_WRITE || mode_ == UPDATE) {
    // A 304 confirms the stored response and a usable 206 extends it, so both merge their headers
    // into it. Another status, such as 200, replaces it in mode WRITE.
    if (code == 304 || handling_206) {
      SetCacheEntryStatus(CacheEntryStatus::kValidated);
      next_state_ = State::UPDATE_CACHED_RESPONSE;
      return OK;
    }
    SetCacheEntryStatus(CacheEntryStatus::kUpdated);
    mode_ = WRITE;
  }
  next_state_ = State::OVERWRITE_CACHED_RESPONSE;
  return OK;
}

// Fits the answer to the range walk. It returns false only when the request has to go out again
// without the walk; in the other cases the answer is used or passed on, and entry_, partial_ and
// mode_ have been adjusted for that. handling_206 is set only for a 206 that supplies the missing
// piece.
bool HttpCache::Transaction::CheckRangeResponse() {
  handling_206 = false;
  if (!entry_ || request_->method != "GET") return true;
  const int code = new_response->headers ? new_response->headers->response_code() : 0;
  if (invalid_range) {
    // The stored data holds, but the range asked for lies outside it.
    if (code == 200 || code == 206) {
      DoomRangeEntry(true);
      CHECK(!nvs_in_use) << "a range walk over a borrowed entry";
      mode_ = NONE;
      return true;
    }
    if (code == 304) {
      // The caller hears that its range cannot be satisfied; the answer
      // stays so when it is passed on.
      OwnNewResponse();
      // The 304 shows that the stored length still holds, so the range really is out of reach. The
      // change is made in a copy because the headers belong to the network transaction.
      partial_->RewriteResponseHeaders(owned_new_response_.headers.get(),
                                       /*success=*/false);
      ReplaceResponse(*new_response);
    }
    AbandonRangeHandling();
    return true;
  }
  if (!partial_) {
    // A piece nobody asked the cache for: passed on as it came.
    if (code == 206) AbandonRangeHandling();
    return true;
  }
  bool failure = false;
  // A stored piece was checked with If-None-Match or If-Modified-Since. A 304 keeps it, while 200,
  // 206 or 416 mean that the pieces no longer describe the resource. An answer such as 500 says
  // nothing about them and is passed on.
  if (partial_->IsCurrentPieceCached()) {
    // The stored piece was validated.
    if (code == 304) {
      if (partial_->CheckNetworkRangeResponse(*new_response->headers)) return true;
      AbandonRangeHandling();
      return true;
    }
    if (code != 200 && code != 206 && code != 416) {
      AbandonRangeHandling();
      return true;
    }
    failure = true;
  } else {
    // The missing piece was asked for under the stored validator.
    if (code == 206 && partial_->CheckNetworkRangeResponse(*new_response->headers)) {
      handling_206 = true;
      return true;
    }
    failure = code == 206 || code == 200 || code == 416;
    // Only before reading and for a body that is not sparse. A 200 here lets the caller's mode
    // stand, so DoSuccessfulSendRequest treats it as a new whole response and replaces the entry.
    if (!reading_ && code != 206 && !is_sparse &&
        (code == 200 || (!truncated_ && code != 304 && code != 416))) {
      // The server ignored the range: its answer is a whole response.
      partial_.reset();
      truncated_ = false;
      return true;
    }
    // A 500 for a piece of a sparse entry comes here: it neither confirms nor denies the stored
    // pieces, so it is passed on and they stay.
    if (!failure && !truncated_) {
      AbandonRangeHandling();
      return true;
    }
    failure = true;
  }
  // The answer does not fit the stored pieces: they go.
  SetCacheEntryStatus(CacheEntryStatus::kOther, 10);
  mode_ = NONE;
  bool usable = true;
  if (is_sparse || truncated_) {
    // Once the caller is reading, or on the last piece, a new request could not produce a
    // continuation, so the answer itself is used. Otherwise the caller has seen nothing yet and
    // the request can be sent again with its own range.
    if (reading_ || partial_->IsLastPiece()) {
      LOG(ERROR) << "Failed to revalidate partial entry";
    } else {
      partial_->RestoreRangeHeaders(&custom_request.extra_headers);
      usable = false;
    }
  }
  DoomRangeEntry(true);
  return usable;
}

// Passes the answer on without the range walk. An entry made for this request is left unfinished,
// an older one is kept. partial_ is reset after DoneWithEntry, which reports to the cache whether
// the transaction was working on ranges.
void HttpCache::Transaction::AbandonRangeHandling() {
  SetCacheEntryStatus(CacheEntryStatus::kOther, 11);
  DoneWithEntry(mode_ != WRITE);
  partial_.reset();
}

// Replaces an entry that the range walk cannot use. If the caller asked for a range, the walk is
// set up again over the new entry; if partial_ was only made to collect a whole resource, it is
// dropped and the resource fetched whole.
int HttpCache::Transaction::RestartRangeRequest() {
  net_log_.AddEntry(NetLogEventType::HTTP_CACHE_RESTART_PARTIAL_REQUEST);
  ResetRangeState(!range_requested);
  CHECK(!nvs_in_use) << "a range restart over a borrowed entry";
  // The doom is done: a new entry takes the network's answer.
  mode_ = WRITE;
  next_state_ = State::CREATE_ENTRY;
  return OK;
}

// With delete_object the walk ends and the request goes out without it. Otherwise the caller's
// Range is parsed again from initial_request, because the old partial_ has already been fitted to
// the entry that goes.
void HttpCache::Transaction::ResetRangeState(bool delete_object) {
  if (partial_) partial_->RestoreRangeHeaders(&custom_request.extra_headers);
  DoomRangeEntry(delete_object);
  if (delete_object) return;
  // The caller's range is walked afresh over the new entry.
  partial_ = std::make_unique<PartialRangeData>();
  // The header is taken out before SetExtraHeaders and put back afterwards, the same order of
  // steps as in PrepareRequest.
  custom_request.extra_headers.Erase("Range");
  if (partial_->ParseRangeRequest(initial_request->extra_headers)) {
    partial_->SetExtraHeaders(custom_request.extra_headers);
    partial_->RestoreRangeHeaders(&custom_request.extra_headers);
  } else {
    partial_.reset();
  }
}

// Dooms the entry and then leaves it as incomplete, so others holding it can finish while new
// requests no longer find it. Unlike DoneWithEntry it does not touch mode_, which the caller has
// to set.
void HttpCache::Transaction::DoomRangeEntry(bool delete_object) {
  CHECK(!nvs_in_use) << "a borrowed entry doomed for its ranges";
  if (entry_ && !entry_->doomed) cache_->DoomEntry(cache_key_, nullptr);
  if (EntryRef entry = std::move(entry_)) {
    if (HttpCache* cache = cache_.get())
      cache->LeaveEntry(entry, this, false, partial_ != nullptr);
  }
  is_sparse = false;
  truncated_ = false;
  if (delete_object) partial_.reset();
}

// Tells whether an interrupted body could be completed later with a range request. That takes a
// GET, a known length above 0, a server that does not refuse ranges and strong validators. With
// has_data the entry also needs at least one stored byte.
bool HttpCache::Transaction::CanResumeLater(bool has_data) const {
  if (has_data && (!entry_ || !entry_->disk_entry ||
                   entry_->disk_entry->StreamSize(1) == 0)) {
    return false;
  }
  if (request_->method != "GET") return false;
  const HttpResponseHeaders* headers = response_.headers.get();
  if (!headers) return false;
  const std::optional<int64_t> length = headers->BodyLength();
  if (!length || *length <= 0) return false;
  if (headers->ContainsValue("Accept-Ranges", "none")) return false;
  return headers->HasStrongEntityValidators();
}

// Replaces the pointer into the network transaction with a copy this transaction may change.
// Copying the struct shares the headers, so they are copied separately. A second call keeps the
// changes already made.
void HttpCache::Transaction::OwnNewResponse() {
  if (new_response == &owned_new_response_) return;
  owned_new_response_ = *new_response;
  if (owned_new_response_.headers) {
    owned_new_response_.headers =
        std::make_shared<HttpResponseHeaders>(*owned_new_response_.headers);
  }
  new_response = &owned_new_response_;
}

// Merges a 304, or a 206 for a missing piece, into the stored response. Headers are merged in a
// copy because the old ones may be shared. The stale timeout is cleared, so the next stale use
// opens a new window, and the Vary data is computed again for this request.
int HttpCache::Transaction::DoUpdateCachedResponse() {
  auto merged = std::make_shared<HttpResponseHeaders>(*response_.headers);
  merged->MergeRevalidation(*new_response->headers);
  response_.headers = std::move(merged);
  response_.stale_revalidate_timeout = base::WallTime();
  response_.response_time = new_response->response_time;
  if (new_response->headers->response_code() != 304)
    response_.original_response_time = new_response->response_time;
  response_.request_time = new_response->request_time;
  response_.network_accessed = new_response->network_accessed;
  response_.unused_since_prefetch = new_response->unused_since_prefetch;
  response_.restricted_prefetch = new_response->restricted_prefetch;
  response_.dns_aliases = new_response->dns_aliases;
  response_.vary_data = HttpVaryData();
  response_.vary_data.Init(request_->extra_headers, *response_.headers,
                           HttpVaryData::DigestKind::kSha256);
  next_state_ = State::UPDATE_CACHED_RESPONSE_COMPLETE;
  // The merged headers now forbid storing. The entry is doomed so later requests miss it, but
  // entry_ is kept because this transaction still serves its body.
  if (ShouldNotStore(*response_.headers)) {
    if (entry_ && !entry_->doomed) cache_->DoomEntry(cache_key_, nullptr);
    return OK;
  }
  // While reading, the caller already has its headers: the stored ones
  // were written when its headers phase ended.
  if (!reading_) next_state_ = State::CACHE_WRITE_UPDATED_RESPONSE;
  return OK;
}

int HttpCache::Transaction::DoCacheWriteUpdatedResponse() {
  next_state_ = State::CACHE_WRITE_UPDATED_RESPONSE_COMPLETE;
  return WriteResponseInfoToEntry(response_, false);
}

int HttpCache::Transaction::DoCacheWriteUpdatedResponseComplete(int result) {
  next_state_ = State::UPDATE_CACHED_RESPONSE_COMPLETE;
  OnWriteResponseInfoToEntryComplete(result);
  return OK;
}

// Three ways on. UPDATE hands the 304 to the caller, a validated entry drops its network
// transaction and is read, and a cut body just confirmed starts its walk from the first byte. A
// 206 for an ordinary piece keeps the network transaction, whose body comes next.
int HttpCache::Transaction::DoUpdateCachedResponseComplete(int /*result*/) {
  if (mode_ == UPDATE) {
    // The caller asked with its own validators: it gets the 304, with the
    // stored resource policy.
    owned_new_response_ = CarryResourcePolicyTo304(*new_response);
    new_response = &owned_new_response_;
    DoneWithEntry(true);
  } else if (entry_ && !handling_206) {
    CHECK(mode_ == READ_WRITE) << "a validated entry in mode " << mode_;
    // READ means that no further network data is needed: the last piece is stored, or no writer is
    // still adding to the body. Otherwise READ_WRITE stays, so that the walk can go on or the
    // writers can be joined.
    if (partial_ ? partial_->IsLastPiece() : !entry_->writers) mode_ = READ;
    DropNetworkTransaction();
  } else if (entry_ && handling_206 && truncated_ &&
             partial_->IsInitialValidation()) {
    // The server still has the cut body: it is served from its first
    // byte, the stored part from the entry and the rest from the network.
    DropNetworkTransaction();
    new_response = nullptr;
    partial_->RestartFromFirstByte();
    next_state_ = State::START_RANGE_VALIDATION;
    return OK;
  }
  next_state_ = State::OVERWRITE_CACHED_RESPONSE;
  return OK;
}

// The header is added to a copy, since the 304's own headers are shared. Without a stored policy
// the 304 is returned unchanged.
HttpResponseInfo HttpCache::Transaction::CarryResourcePolicyTo304(
    const HttpResponseInfo& not_modified) const {
  HttpResponseInfo answer = not_modified;
  size_t position = 0;
  if (std::optional<std::string_view> policy = response_.headers->NextValue(
          &position, "cross-origin-resource-policy")) {
    auto headers = std::make_shared<HttpResponseHeaders>(*answer.headers);
    headers->Put("Cross-Origin-Resource-Policy", *policy);
    answer.headers = std::move(headers);
  }
  return answer;
}

// Makes the given response the one the caller sees. Vary data is computed from this request, as
// the network's response does not bring it, and a decompressor set up for the stored body is ended
// because that body is no longer served.
void HttpCache::Transaction::ReplaceResponse(const HttpResponseInfo& response) {
  response_ = response;
  if (response_.headers) {
    response_.vary_data = HttpVaryData();
    response_.vary_data.Init(request_->extra_headers, *response_.headers,
                             HttpVaryData::DigestKind::kSha256);
  }
  EndDecompression("replaced");
  response_.cache_status = static_cast<int32_t>(cache_entry_status);
}

// Decides whether the answer becomes the response and whether it is stored. Answers not to be
// stored let go of entry_ here, and the write states that follow then have nothing to write.
int HttpCache::Transaction::DoOverwriteCachedResponse() {
  // A validated response arrives in mode READ or READ_WRITE. UPDATE has become NONE and a
  // replacement is in WRITE, so both go on and take the network's headers.
  if (mode_ & READ_META) {
    // The stored response is kept.
    next_state_ = State::PARTIAL_HEADERS_RECEIVED;
    return OK;
  }
  if (handling_206 && partial_) {
    // The entry keeps the length of the whole resource.
    OwnNewResponse();
    partial_->SetFullContentLength(owned_new_response_.headers.get());
  }
  ReplaceResponse(*new_response);
  next_state_ = State::FINISH_HEADERS;
  if (request_->method == "HEAD") {
    // This response replaces the stored one without being kept itself.
    DoneWithEntry(false);
    new_response = nullptr;
    return OK;
  }
  // Called with false because no body has been stored yet; only the headers are judged. The range
  // headers are rewritten here, since DoneWithEntry sets mode_ to NONE and
  // DoPartialHeadersReceived would then skip them.
  if (handling_206 && !CanResumeLater(false)) {
    // Pieces of a resource that cannot be resumed would never be usable.
    DoneWithEntry(false);
    auto headers = std::make_shared<HttpResponseHeaders>(*response_.headers);
    partial_->RewriteResponseHeaders(headers.get(), /*success=*/true);
    response_.headers = std::move(headers);
    next_state_ = State::PARTIAL_HEADERS_RECEIVED;
    return OK;
  }
  const int code = response_.headers ? response_.headers->response_code() : 0;
  if (entry_ && (code == 304 || (code == 206 && !handling_206) ||
                 HeaderHasDirective(request_->extra_headers, "cache-control",
                                    "no-store"))) {
    // Not a response to keep: it is passed on, and what it replaces goes.
    DoneWithEntry(false);
  }
  // The entry remembers the run it was written in, for a later clear.
  if (request_->current_run_id)
    response_.first_optional_number = *request_->current_run_id;
  next_state_ = State::CACHE_WRITE_RESPONSE;
  return OK;
}

// Asks the cache whether the headers may be overwritten before doing so. Without an entry the
// write returns OK at once and the answer is only passed on.
int HttpCache::Transaction::DoCacheWriteResponse() {
  const bool not_modified =
      response_.headers && response_.headers->response_code() == 304;
  if (entry_ && !cache_->MayWriteResponseHeaders(entry_, this,
                                                 partial_ != nullptr,
                                                 not_modified)) {
    // Others read or write the stored body, which this answer no longer
    // matches: the entry goes, and this answer is stored in a new one.
    done_headers_create_new_entry = true;
    mode_ = WRITE;
    // With mode WRITE this runs through the doom, the creation and the queue of a new entry and
    // returns here from DoDoneHeadersAddToEntryComplete. The network transaction is kept
    // meanwhile, since its body is still to come.
    next_state_ = State::INIT_ENTRY;
    EntryRef entry = std::move(entry_);
    cache_->DoomEntryValidationNoMatch(entry);
    entry_complete_ = false;
    return OK;
  }
  // From here the old response is being replaced, so the destructor may no longer leave the entry
  // as complete.
  entry_complete_ = false;
  next_state_ = State::CACHE_WRITE_RESPONSE_COMPLETE;
  return WriteResponseInfoToEntry(response_, truncated_);
}

int HttpCache::Transaction::DoCacheWriteResponseComplete(int result) {
  next_state_ = State::TRUNCATE_CACHED_DATA;
  OnWriteResponseInfoToEntryComplete(result);
  return OK;
}

// Runs after the headers were written and before the first byte of the new body. Without it a new
// body of 300 bytes over an old one of 500 would leave 200 old bytes at the end.
int HttpCache::Transaction::DoTruncateCachedData() {
  next_state_ = State::TRUNCATE_CACHED_DATA_COMPLETE;
  if (!entry_ || !entry_->disk_entry) return OK;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_WRITE_DATA);
  StartDiskTime();
  // The body that follows replaces the old one.
  return entry_->disk_entry->WriteData(1, 0, nullptr, 0, io_callback, true);
}

int HttpCache::Transaction::DoTruncateCachedDataComplete(int result) {
  EndDiskWriteTime();
  if (entry_) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_WRITE_DATA,
                                      result);
    // The old body must not stay under the new headers.
    if (result != 0) DoneWithEntry(false);
  }
  next_state_ = State::PARTIAL_HEADERS_RECEIVED;
  return OK;
}

// Rewrites a copy of the headers, because those in the entry must go on describing the whole
// resource. Pieces fetched during reading skip this, as the caller already has its headers.
int HttpCache::Transaction::DoPartialHeadersReceived() {
  new_response = nullptr;
  if (partial_ && mode_ != NONE && !reading_) {
    // The caller sees the range it asked for.
    auto headers = std::make_shared<HttpResponseHeaders>(*response_.headers);
    partial_->RewriteResponseHeaders(headers.get(), /*success=*/true);
    response_.headers = std::move(headers);
  }
  next_state_ = State::FINISH_HEADERS;
  return OK;
}

// Drops what the last pass produced and begins again at the backend. new_response points into the
// network transaction, so the two are cleared together. The result of the failed pass comes in as
// an argument only to recognise a lock timeout.
int HttpCache::Transaction::DoRestartHeadersPhase(int result) {
  network_trans.reset();
  new_response = nullptr;
  entry_.reset();
  new_entry.reset();
  entry_complete_ = false;
  done_headers_create_new_entry = false;
  last_disk_cache_access_start = base::MonotonicTime();
  response_ = HttpResponseInfo();
  auth_response = HttpResponseInfo();
  moved_network_transaction_to_writers = false;
  PrepareRequest();
  // A transaction that waited too long for others goes past the cache.
  if (result == ERR_CACHE_LOCK_TIMEOUT) effective_load_flags_ |= kLoadDisableCache;
  next_state_ = State::GET_BACKEND;
  return OK;
}

// Ends the headers phase. Without an entry, or after an error, the loop stops here. With one, the
// cache decides whether the transaction may go on to the body as a reader or a writer.
int HttpCache::Transaction::DoFinishHeaders(int result) {
  response_.cache_status = static_cast<int32_t>(cache_entry_status);
  if (auth_response.headers)
    auth_response.cache_status = static_cast<int32_t>(cache_entry_status);
  if (!cache_ || !entry_ || result != OK) {
    // The entry was lost while a range was being read. ChooseReadState then selects NETWORK_READ,
    // so the caller's read continues instead of returning 0, which would look like the end.
    if (reading_ && result == OK && !entry_ && network_trans) {
      // A piece the caller is reading comes from the network alone.
      next_state_ = State::NONE;
      return ChooseReadState();
    }
    next_state_ = State::NONE;
    return result;
  }
  next_state_ = State::FINISH_HEADERS_COMPLETE;
  // The caller decides on the challenge first; this transaction stays the
  // one in the headers phase until then.
  if (auth_response.headers) return OK;
  // The answer may come later through OnCacheIOComplete, so cache_pending is set and the wait gets
  // its own timeout.
  const int rv = cache_->FinishHeadersPhase(entry_, this, partial_ != nullptr);
  if (rv == ERR_IO_PENDING) {
    // Another transaction writes the body this one cannot share yet.
    cache_pending = true;
    AddCacheLockTimeoutHandler(entry_);
  }
  return rv;
}

// Errors of the wait are returned together with a next state, so DoLoop goes on and
// DoRestartHeadersPhase receives them; a lock timeout then disables the cache for the next pass.
int HttpCache::Transaction::DoFinishHeadersComplete(int result) {
  entry_lock_waiting_since = base::MonotonicTime();
  if (result == ERR_CACHE_RACE || result == ERR_CACHE_LOCK_TIMEOUT) {
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return result;
  }
  // The writers read the body on behalf of those sharing it, so the network transaction goes to
  // them. network_trans is null from here, and moved_network_transaction_to_writers lets byte
  // counts and timing still find it.
  if (network_trans && InWriters()) {
    entry_->writers->SetNetworkTransaction(this, std::move(network_trans));
    moved_network_transaction_to_writers = true;
  }
  next_state_ = State::NONE;
  // A range that is being read goes on with its next piece.
  if (reading_) return ChooseReadState();
  return result;
}

// Tells whether the headers forbid storing. "private, no-store" does, and so does "max-age=60" for
// a shared resource, which lacks public. Although the method is const, a no-store answer can also
// mark the key in the cache.
bool HttpCache::Transaction::ShouldNotStore(
    const HttpResponseHeaders& headers) const {
  bool no_store = false;
  bool is_public = false;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             headers.NextValue(&position, "cache-control")) {
    const std::string directive = base::LowercaseAscii(*value);
    no_store |= directive == "no-store";
    is_public |= directive == "public";
  }
  // Later requests for a key whose answer was not storable make no entry.
  if (no_store && cache_ && cache_->avoid_entry_creation_for_no_store())
    cache_->MarkKeyNoStore(cache_key_);
  // A resource shared between partitions is stored only when public.
  return no_store || (request_->is_shared_resource && !is_public);
}

// Serializes the response into stream 0. Callers pair it with OnWriteResponseInfoToEntryComplete,
// which checks the byte count. Responses without headers, with certificate errors or not storable
// are passed on and end the writing; without an entry the result is OK at once.
int HttpCache::Transaction::WriteResponseInfoToEntry(const HttpResponseInfo& r,
                                                     bool truncated) {
  if (!entry_ || !entry_->disk_entry) return OK;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_WRITE_INFO);
  if (!r.headers || IsCertStatusError(r.ssl_info.cert_status) ||
      ShouldNotStore(*r.headers)) {
    // Passed on without being stored.
    if (partial_ && response_.headers) {
      // Done before EndCacheWriting, which sets mode_ to NONE: DoPartialHeadersReceived would then
      // leave the caller with headers that do not describe its range.
      auto headers = std::make_shared<HttpResponseHeaders>(*response_.headers);
      partial_->RewriteResponseHeaders(headers.get(), /*success=*/true);
      response_.headers = std::move(headers);
    }
    EndCacheWriting(false);
    net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_WRITE_INFO, OK);
    return OK;
  }
  // Full answers to GET and HEAD may declare the query parameters that do
  // not matter for them.
  if (!truncated && !entry_->doomed && cache_->no_vary_search_cache() &&
      !partial_ && (request_->method == "GET" || request_->method == "HEAD")) {
    cache_->no_vary_search_cache()->InsertFromResponse(*request_, *r.headers);
  }
  const std::string record = SerializeStoredResponseInfo(r, truncated);
  // Kept until the write completes, where it is compared with the number of bytes written.
  io_buf_len = static_cast<int>(record.size());
  io_buf_ = MakeNetBuffer<StringNetBuffer>(record);
  // Later transactions skip an entry the store's hints say is unusable.
  if (!entry_->doomed) {
    uint8_t hints = 0;
    if (IsUnusableByCachingHeaders()) hints |= kEntryHintUnusable;
    if (request_->is_main_frame_navigation || request_->is_shared_resource)
      hints |= kEntryHintMainFrameOrShared;
    entry_->disk_entry->SetEntryHints(hints);
  }
  StartDiskTime();
  // The final true cuts the stream at the end of the new record. DoCacheReadResponse reads as many
  // bytes as the stream holds, so the tail of a longer old record must not remain.
  return entry_->disk_entry->WriteData(0, 0, io_buf_.get(), io_buf_len,
                                       io_callback, true);
}

// Safe to reach without an entry, since a response that was not stored has already let go of it.
// With a record of 350 bytes, a result of 200 or an error both lead to the entry being left as
// incomplete.
void HttpCache::Transaction::OnWriteResponseInfoToEntryComplete(int result) {
  EndDiskWriteTime();
  io_buf_ = nullptr;
  if (!entry_) return;
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_WRITE_INFO,
                                    result);
  // A short or failed write: the entry is given up, the transaction goes
  // on without it.
  if (result != io_buf_len) DoneWithEntry(false);
}

// Reads the body after the headers phase. 0 means its end, ERR_IO_PENDING means that the callback
// follows. The buffer is kept in read_buf_ because several states may run before a byte reaches
// the caller.
int HttpCache::Transaction::Read(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback) {
  if (!cache_) return ERR_UNEXPECTED;
  if (auth_response.headers && mode_ != NONE) {
    // The caller reads the challenge's body instead of answering it.
    SetCacheEntryStatus(CacheEntryStatus::kOther, 1);
    // A stored response that was being validated is kept; an entry in another mode is left as
    // unfinished, since the challenge's body is not what it was meant to hold.
    EndCacheWriting(mode_ == READ_WRITE);
  }
  // Marks the point after which the caller has its headers. The range handlers test it, because
  // from now on a failure can no longer be answered by starting over.
  reading_ = true;
  if (request_->method == "HEAD") return 0;
  read_buf_ = buf;
  read_buf_len = buf_len;
  // State::NONE here means there is nothing to run, so the loop is not entered and the chosen
  // result is final.
  if (const int rv = ChooseReadState(); next_state_ == State::NONE) return rv;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// Takes over after a read of compressed bytes. It either returns output, asks for more input, or
// at the end of the stored body checks it. Two things have to hold there: the zstd frame is
// closed, and the total equals the length stored with the response.
int HttpCache::Transaction::OnCompressedBodyRead(int result) {
  if (result < 0) {
    EndDecompression("read_failure");
    return OnCacheReadFailure(result, /*restart=*/false);
  }
  if (result == 0) {
    // The stored body ended: it must end a frame, at the stored length.
    const char* failure = !decompressor_->frame_complete() ? "truncated_frame"
                          : decompressor_->total() != decompressor_->expected_total()
                              ? "size_mismatch"
                              : nullptr;
    if (failure) {
      EndDecompression(failure);
      return OnCacheReadFailure(0, /*restart=*/false);
    }
    base::DictValue params;
    params.Set("compressed_bytes", NetLogNumberValue(compressed_offset));
    params.Set("decompressed_bytes", NetLogNumberValue(decompressor_->total()));
    LogDecompression(NetLogEventPhase::END, std::move(params));
    decompressor_.reset();
    compressed_offset = 0;
    DoneWithEntry(true);
    return 0;
  }
  // Input left from the last call is drained first. Its result is then only a positive number, so
  // it is not used as a byte count.
  int consumed = 0;
  const int produced =
      decompressor_->has_pending_input()
          ? decompressor_->DrainPendingInput(read_buf_.get(), read_buf_len,
                                             &consumed)
          : decompressor_->DecompressInput(result, read_buf_.get(),
                                           read_buf_len, &consumed);
  if (produced < 0) {
    EndDecompression("zstd_error");
    return OnCacheReadFailure(produced, /*restart=*/false);
  }
  // Two offsets move at different speeds: compressed_offset counts stored bytes and places the
  // next disk read, while read_offset counts the decompressed bytes given to the caller.
  compressed_offset += consumed;
  if (produced > 0) {
    read_offset += produced;
    return produced;
  }
  // Input was taken without producing output. Returning 0 to the caller would end its body, so the
  // loop reads the next chunk instead.
  next_state_ = State::CACHE_READ_DATA;  // More input is needed.
  return OK;
}

// Dooms the entry in both cases. With restart nothing has reached the caller, so the backend is
// asked again and a new entry takes the network's answer. Without it the read fails, because a
// body already begun cannot be replaced.
int HttpCache::Transaction::OnCacheReadFailure(int /*result*/, bool restart) {
  if (HttpCache* cache = cache_.get()) cache->DoomActiveEntry(cache_key_);
  if (!restart) {
    // Data already reached the caller: nothing is retried.
    DoneWithEntry(false);
    next_state_ = State::NONE;
    return ERR_CACHE_READ_FAILURE;
  }
  if (EntryRef entry = std::move(entry_)) {
    if (HttpCache* cache = cache_.get())
      cache->LeaveEntry(entry, this, true, partial_ != nullptr);
  }
  is_sparse = false;
  // Puts the caller's Range back and drops the walk, so the next pass sends the range as an
  // ordinary request header.
  PassRangeThrough();
  EndDecompression("restart");
  next_state_ = State::GET_BACKEND;
  return OK;
}

void HttpCache::Transaction::DoomUnreliableEntry() {
  if (HttpCache* cache = cache_.get()) cache->DoomActiveEntry(cache_key_);
  DoneWithEntry(false);
}

// Picks the source of the next bytes: the transaction's own network transaction when no entry is
// left, the entry for a reader, and for a writer either the entry or the shared network read.
int HttpCache::Transaction::ChooseReadState() {
  next_state_ = State::NONE;
  if (!entry_ || !entry_->disk_entry) {
    if (network_trans) {
      next_state_ = State::NETWORK_READ;
      return OK;
    }
    // A headers-only answer, or what the shared read failed with.
    return shared_writing_error;
  }
  if (!InWriters()) {
    next_state_ = State::CACHE_READ_DATA;
    return OK;
  }
  if (partial_) {
    // A range writer fetches the pieces the entry lacks, and reads the
    // others from it.
    next_state_ = entry_->writers->network_transaction()
                      ? State::NETWORK_READ_CACHE_WRITE
                      : State::CACHE_READ_DATA;
    return OK;
  }
  // A writer that joined late first catches up from the entry.
  const bool caught_up =
      read_offset == entry_->disk_entry->StreamSize(1) ||
      entry_->writers->network_read_only();
  next_state_ = caught_up ? State::NETWORK_READ_CACHE_WRITE : State::CACHE_READ_DATA;
  return OK;
}

int HttpCache::Transaction::DoNetworkReadCacheWrite() {
  next_state_ = State::NETWORK_READ_CACHE_WRITE_COMPLETE;
  // The transaction may have been removed from the writers since the state was chosen; the error
  // they reported is then the result of the read.
  if (!InWriters()) return shared_writing_error;
  return entry_->writers->Read(read_buf_.get(), read_buf_len, io_callback,
                               this);
}

// An error goes straight to the caller. With a range, 0 may only be the end of one piece, so the
// walk decides what follows.
int HttpCache::Transaction::DoNetworkReadCacheWriteComplete(int result) {
  next_state_ = State::NONE;
  if (!cache_) return ERR_UNEXPECTED;
  if (result >= 0 && partial_) return OnRangeNetworkReadDone(result);
  if (result > 0) read_offset += result;
  return result;
}

// Bytes go to the caller after the walk has moved forward. A 0 ends the current piece: if others
// follow, or a cut body is being completed, START_RANGE_VALIDATION looks for the next one, and the
// loop continues because a next state is set. Only the last piece, or an answer stored as it came,
// ends the body.
int HttpCache::Transaction::OnRangeNetworkReadDone(int result) {
  next_state_ = State::NONE;
  if (result != 0 || truncated_ || !(partial_->IsLastPiece() || mode_ == WRITE)) {
    partial_->AdvanceAfterNetworkRead(result);
    if (result == 0) {
      // The piece is done: its network transaction goes, the next piece
      // is looked for.
      if (network_trans) {
        DropNetworkTransaction();
      } else if (InWriters() && entry_->writers->network_transaction()) {
        // The facts are saved before the reset, which ends the network transaction they come from.
        SaveNetworkTransactionFacts(*entry_->writers->network_transaction());
        entry_->writers->ResetNetworkTransaction();
      }
      next_state_ = State::START_RANGE_VALIDATION;
    }
    return result;
  }
  // The last piece, or a whole answer written as it came, ended.
  if (result == 0) DoneWithEntry(true);
  return result;
}

// In mode READ_WRITE a 0 ends only the stored piece; in READ it ends the body, as no network piece
// can follow.
int HttpCache::Transaction::OnRangeCacheReadDone(int result) {
  next_state_ = State::NONE;
  partial_->AdvanceAfterCacheRead(result);
  if (result == 0 && mode_ == READ_WRITE) {
    // The stored piece is done: the next one is looked for.
    next_state_ = State::START_RANGE_VALIDATION;
    return OK;
  }
  if (result < 0) return OnCacheReadFailure(result, /*restart=*/false);
  return result;
}

// Returns the network transaction working for this one now, including a shared one that another
// writer brought. Use OwnedOrHandedOverNetworkTransaction for byte counts and timing.
HttpTransaction* HttpCache::Transaction::ActiveNetworkTransaction() const {
  if (network_trans) return network_trans.get();
  return InWriters() ? entry_->writers->network_transaction() : nullptr;
}

// Gives up decompression and logs why. It does nothing when none is running, so callers need not
// check. A body that ended well is logged by OnCompressedBodyRead instead, with its byte counts.
void HttpCache::Transaction::EndDecompression(const char* reason) {
  if (!decompressor_) return;
  LogDecompression(NetLogEventPhase::END,
                   base::DictValue().SetStringView("reason", reason));
  decompressor_.reset();
  compressed_offset = 0;
}

void HttpCache::Transaction::LogDecompression(NetLogEventPhase phase,
                                              base::DictValue params) {
  NetLog* log = net_log_.ActiveLog();
  if (!log || !log->IsCapturing()) return;
  log->AddEntryNow(NetLogEventType::HTTP_CACHE_DECOMPRESS, net_log_.source(),
                   phase, std::move(params));
}

void HttpCache::Transaction::ClearCachePending() { cache_pending = false; }

// Only prepares the restart: the state takes effect when the loop is entered again.
void HttpCache::Transaction::ValidationCannotProceed() {
  ReleaseEntryLater();
  next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
}

// Has to be called while the transaction still belongs to the writers, since the facts are read
// from their network transaction.
void HttpCache::Transaction::WriteModeTransactionAboutToBecomeReader() {
  mode_ = READ;
  SaveHandedOverNetworkTransactionFacts();
}

// Saves the facts of a network transaction this one handed to the writers. Clearing the flag first
// keeps the byte totals right: afterwards the saved values count and the live transaction is no
// longer added to them.
void HttpCache::Transaction::SaveHandedOverNetworkTransactionFacts() {
  if (!moved_network_transaction_to_writers) return;
  moved_network_transaction_to_writers = false;
  if (InWriters()) {
    if (HttpTransaction* network = entry_->writers->network_transaction())
      SaveNetworkTransactionFacts(*network);
  }
}

// The facts come before ReleaseEntryLater, which empties entry_ and with it the way to the
// writers. A negative result is kept, because the caller's next read has to report it through
// ChooseReadState.
void HttpCache::Transaction::WriterAboutToBeRemovedFromEntry(int result) {
  SaveHandedOverNetworkTransactionFacts();
  ReleaseEntryLater();
  mode_ = NONE;
  if (result < 0) shared_writing_error = result;
}

// A time of zero still gives the optional a value, which is how the histograms tell a very short
// disk access from none.
void HttpCache::Transaction::AddDiskCacheWriteTime(base::TimeDelta elapsed) {
  total_disk_cache_write_time =
      total_disk_cache_write_time.value_or(base::TimeDelta()) + elapsed;
}

// The reference is moved into a posted task, so the entry outlives the call that is running now.
// That call may come from the entry's own writers, which would otherwise lose the entry under
// them.
void HttpCache::Transaction::ReleaseEntryLater() {
  if (!entry_) return;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([](EntryRef) {}, std::move(entry_)));
}

// The cache's clock is preferred, so times taken in one transaction can be compared; the system
// clock serves only once the cache is gone.
base::MonotonicTime HttpCache::Transaction::NowTicks() const {
  HttpCache* cache = cache_.get();
  return cache ? cache->tick_clock()->Now() : base::MonotonicNow();
}

// Range requests are not timed. The start then stays empty and the matching End call adds nothing.
void HttpCache::Transaction::StartDiskTime() {
  if (!partial_) last_disk_cache_access_start = NowTicks();
}

void HttpCache::Transaction::EndDiskReadTime() {
  if (last_disk_cache_access_start == base::MonotonicTime()) return;
  total_disk_cache_read_time =
      total_disk_cache_read_time.value_or(base::TimeDelta()) +
      (NowTicks() - last_disk_cache_access_start);
  // Cleared so that an End call without a new start does not count the same time twice.
  last_disk_cache_access_start = base::MonotonicTime();
}

void HttpCache::Transaction::EndDiskWriteTime() {
  if (last_disk_cache_access_start == base::MonotonicTime()) return;
  AddDiskCacheWriteTime(NowTicks() - last_disk_cache_access_start);
  last_disk_cache_access_start = base::MonotonicTime();
}

// Reads the next bytes of the stored body: through partial_ for a range, into the decompressor for
// a compressed body, and otherwise directly into the caller's buffer at read_offset.
int HttpCache::Transaction::DoCacheReadData() {
  if (request_->method == "HEAD") {
    next_state_ = State::NONE;
    return OK;
  }
  next_state_ = State::CACHE_READ_DATA_COMPLETE;
  if (!entry_ || !entry_->disk_entry) return ERR_CACHE_READ_FAILURE;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_READ_DATA);
  if (partial_) {
    return partial_->ReadPiece(entry_->disk_entry, read_buf_.get(),
                               read_buf_len, io_callback);
  }
  const int32_t content_size = entry_->disk_entry->StreamSize(1);
  const int32_t info_size = entry_->disk_entry->StreamSize(0);
  auto record_size = [](const char* name, int64_t size) {
    base::RecordHistogramCustomCounts(name, size, 1, 167772160, 100);
  };
  record_size("HttpCache.Experimental.Read.EntryResponseInfoSize", info_size);
  record_size("HttpCache.Experimental.Read.EntryContentSize", content_size);
  // Widened before adding, since two int32 sizes such as 2147483647 and 1000 would overflow.
  record_size("HttpCache.Experimental.Read.EntryTotalSize",
              int64_t{info_size} + content_size);
  // The 1 returned for pending input only has to be positive: OnCompressedBodyRead then drains the
  // decompressor and ignores the number.
  if (decompressor_) {
    // What the last step left is decompressed without a disk read.
    if (decompressor_->has_pending_input()) return 1;
    // Input is read in chunks that do not shrink with the caller's
    // buffer: tiny chunks would stall the decompressor without output.
    const int length = std::max(read_buf_len, kMinCompressedReadSize);
    NetBuffer* input = decompressor_->PrepareInput(length);
    StartDiskTime();
    // The limit is 2147483648, the first offset a signed 32-bit integer cannot hold.
    CHECK(compressed_offset < (int64_t{1} << 31)) << "a compressed body over 2 GiB";
    return entry_->disk_entry->ReadData(1, compressed_offset, input, length,
                                        io_callback);
  }
  StartDiskTime();
  return entry_->disk_entry->ReadData(1, read_offset, read_buf_.get(),
                                      read_buf_len, io_callback);
}

// Sends the result to the range or decompression code, or handles a plain body itself. The writer
// check comes before the end-of-body check, because for a writer 0 only means that the entry has
// no more bytes yet.
int HttpCache::Transaction::DoCacheReadDataComplete(int result) {
  EndDiskReadTime();
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_READ_DATA,
                                    result);
  next_state_ = State::NONE;
  if (!cache_) return ERR_UNEXPECTED;
  if (partial_) {
    SetCacheEntryStatus(CacheEntryStatus::kOther, 5);
    return OnRangeCacheReadDone(result);
  }
  if (decompressor_) return OnCompressedBodyRead(result);
  if (result > 0) {
    read_offset += result;
    return result;
  }
  if (result == 0 && InWriters()) {
    // Caught up with the writers: the rest is their network read.
    next_state_ = State::NETWORK_READ_CACHE_WRITE;
    return OK;
  }
  if (result == 0) {
    // The reader has seen the whole body, so the entry is left as complete and mode_ becomes NONE.
    DoneWithEntry(true);
    return 0;
  }
  return OnCacheReadFailure(result, /*restart=*/false);
}

int HttpCache::Transaction::DoNetworkRead() {
  next_state_ = State::NETWORK_READ_COMPLETE;
  return network_trans->Read(read_buf_.get(), read_buf_len, io_callback);
}

// A plain body counts its bytes here. For a range, 0 may only end a piece, and
// OnRangeNetworkReadDone decides.
int HttpCache::Transaction::DoNetworkReadComplete(int result) {
  next_state_ = State::NONE;
  if (!cache_) return ERR_UNEXPECTED;
  if (partial_) return OnRangeNetworkReadDone(result);
  if (result > 0) read_offset += result;
  return result;
}

// Lets go of the entry; complete tells the cache whether what it holds may stay. entry_ is emptied
// first, so a second call, or one without an entry, changes nothing, mode_ included.
void HttpCache::Transaction::DoneWithEntry(bool complete) {
  EntryRef entry = std::move(entry_);
  if (!entry) return;
  // From here on the transaction passes data through.
  mode_ = NONE;
  if (HttpCache* cache = cache_.get())
    cache->LeaveEntry(entry, this, complete, partial_ != nullptr);
}

// kOther sticks until PrepareRequest resets it: a request once taken out of the ordinary counts
// does not return to them when a later step reports success.
void HttpCache::Transaction::SetCacheEntryStatus(CacheEntryStatus status) {
  if (cache_entry_status == CacheEntryStatus::kOther) return;
  cache_entry_status = status;
}

// kOther is set through this overload, since the histograms CHECK that it comes with a reason. The
// first reason is kept, as later calls return early.
void HttpCache::Transaction::SetCacheEntryStatus(CacheEntryStatus status,
                                                 int reason) {
  if (cache_entry_status == CacheEntryStatus::kOther) return;
  cache_entry_status = status;
  not_covered_reason = reason;
}

// The common end of the Restart methods. It works as in Start: a result known at once runs the
// loop here, and the callback is stored only if the outcome is still pending.
int HttpCache::Transaction::ContinueAfterRetry(int rv,
                                               NetCompletionCallback callback) {
  if (rv != ERR_IO_PENDING) rv = DoLoop(rv);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

// Usable only while the network transaction that failed is still held. next_state_ is set before
// the retry so that both an immediate and a later result reach DoSendRequestComplete.
int HttpCache::Transaction::RestartIgnoringLastError(
    NetCompletionCallback callback) {
  if (!cache_ || !network_trans) return ERR_UNEXPECTED;
  next_state_ = State::SEND_REQUEST_COMPLETE;
  return ContinueAfterRetry(network_trans->RetryIgnoringError(io_callback),
                            std::move(callback));
}

int HttpCache::Transaction::RestartWithCertificate(
    X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key,
    NetCompletionCallback callback) {
  if (!cache_ || !network_trans) return ERR_UNEXPECTED;
  next_state_ = State::SEND_REQUEST_COMPLETE;
  return ContinueAfterRetry(
      network_trans->RetryWithClientCert(std::move(client_cert),
                                         std::move(client_private_key),
                                         io_callback),
      std::move(callback));
}

// If the server sends another challenge, DoSuccessfulSendRequest fills auth_response again and the
// caller can answer once more.
int HttpCache::Transaction::RestartWithAuth(const UserCredentials& credentials,
                                            NetCompletionCallback callback) {
  if (!cache_ || !network_trans) return ERR_UNEXPECTED;
  // The challenge is answered: the caller sees the response from now on.
  auth_response = HttpResponseInfo();
  response_.cache_status = static_cast<int32_t>(cache_entry_status);
  next_state_ = State::SEND_REQUEST_COMPLETE;
  return ContinueAfterRetry(
      network_trans->RetryWithCredentials(credentials, io_callback),
      std::move(callback));
}

bool HttpCache::Transaction::CanRetryForAuth() const {
  return network_trans && network_trans->CanRetryForAuth();
}

// Stops storing a body that is still arriving, while the caller goes on reading it. Nothing
// happens for range requests, for transactions that do not write, or when no network transaction
// is at work.
void HttpCache::Transaction::StopCacheWrite() {
  if (!cache_ || !(mode_ & WRITE) || is_sparse || range_requested) return;
  if (ActiveNetworkTransaction()) EndCacheWriting(false);
}

// Returns whether the writing was ended. Shared writers may refuse, and mode_ then stays as it is.
// success tells whether the entry may be kept.
bool HttpCache::Transaction::EndCacheWriting(bool success) {
  if (InWriters()) {
    if (!entry_->writers->StopWritingToCache(/*keep_entry=*/success))
      return false;
    mode_ = NONE;
    return true;
  }
  if (!entry_) return false;
  DoneWithEntry(success);
  return true;
}

// Unlike ActiveNetworkTransaction, a shared network transaction is returned only to the one that
// brought it, so transactions sharing a body do not each report its bytes.
HttpTransaction* HttpCache::Transaction::OwnedOrHandedOverNetworkTransaction()
    const {
  if (network_trans) return network_trans.get();
  if (moved_network_transaction_to_writers && InWriters())
    return entry_->writers->network_transaction();
  return nullptr;
}

// Has to run before the network transaction goes. Byte totals and connection attempts add up, body
// bytes and the endpoint are overwritten, and the first load timing since the last send is kept.
// Pieces of 300 and 500 received bytes give a total of 800.
void HttpCache::Transaction::SaveNetworkTransactionFacts(
    const HttpTransaction& network) {
  LoadTimingRecord load_timing;
  if (!old_load_timing_ && network.LoadTiming(&load_timing))
    old_load_timing_ = std::make_unique<LoadTimingRecord>(load_timing);
  old_total_received_bytes_ += network.TotalReceivedBytes();
  old_total_sent_bytes_ += network.TotalSentBytes();
  old_received_body_bytes_ = network.ReceivedBodyBytes();
  ConnectionAttempts attempts = network.GetConnectionAttempts();
  old_connection_attempts_.insert(old_connection_attempts_.end(),
                                  attempts.begin(), attempts.end());
  old_remote_endpoint_ = IPEndPoint();
  has_old_remote_endpoint_ = network.RemoteEndpoint(&old_remote_endpoint_);
}

// The way to give up network_trans when its traffic should still be reported afterwards.
void HttpCache::Transaction::DropNetworkTransaction() {
  if (!network_trans) return;
  SaveNetworkTransactionFacts(*network_trans);
  network_trans.reset();
}

// Adds the live transaction to what finished ones left. Nothing counts twice, because facts are
// saved just as a transaction is dropped or stops being tracked.
int64_t HttpCache::Transaction::TotalReceivedBytes() const {
  HttpTransaction* network = OwnedOrHandedOverNetworkTransaction();
  return old_total_received_bytes_ +
         (network ? network->TotalReceivedBytes() : 0);
}

int64_t HttpCache::Transaction::TotalSentBytes() const {
  HttpTransaction* network = OwnedOrHandedOverNetworkTransaction();
  return old_total_sent_bytes_ + (network ? network->TotalSentBytes() : 0);
}

// Not a sum: the value comes from the live transaction, or from the last one saved if none is
// left.
int64_t HttpCache::Transaction::ReceivedBodyBytes() const {
  HttpTransaction* network = OwnedOrHandedOverNetworkTransaction();
  return network ? network->ReceivedBodyBytes() : old_received_body_bytes_;
}

// The caller needs no more of the body. A reader lets the entry go as complete; a writer stays,
// because others may depend on the body being finished.
void HttpCache::Transaction::MarkBodyConsumed() {
  if (cache_ && entry_ && !InWriters()) DoneWithEntry(true);
}

// An open authentication challenge hides response_ until it is answered. The pointer leads to a
// member, so its contents change with the transaction.
const HttpResponseInfo* HttpCache::Transaction::ResponseInfo() const {
  return auth_response.headers ? &auth_response : &response_;
}

// Without a stored callback nobody is waiting, so the state is IDLE. Network activity is reported
// before the wait for the cache, which matters while both run in parallel.
LoadState HttpCache::Transaction::CurrentLoadState() const {
  if (!callback_) return LoadState::IDLE;
  if (HttpTransaction* network = ActiveNetworkTransaction())
    return network->CurrentLoadState();
  if (!cache_pending) return LoadState::IDLE;
  HttpCache* cache = cache_.get();
  return cache ? cache->LoadStateForPendingTransaction(this)
               : LoadState::WAITING_FOR_CACHE;
}

// Falls back to the endpoint saved from the last network transaction. It returns false, and leaves
// *endpoint alone, when a load used the entry only.
bool HttpCache::Transaction::RemoteEndpoint(IPEndPoint* endpoint) const {
  if (HttpTransaction* network = OwnedOrHandedOverNetworkTransaction())
    return network->RemoteEndpoint(endpoint);
  if (!has_old_remote_endpoint_) return false;
  *endpoint = old_remote_endpoint_;
  return true;
}

bool HttpCache::Transaction::LoadTiming(LoadTimingRecord* load_timing) const {
  if (HttpTransaction* network = OwnedOrHandedOverNetworkTransaction())
    return network->LoadTiming(load_timing);
  if (old_load_timing_) {
    *load_timing = *old_load_timing_;
    return true;
  }
  // Served from the entry alone: the cache's own steps stand for sending.
  if (first_cache_access_since == base::MonotonicTime()) return false;
  // Start and end of sending share one time, as nothing was sent.
  load_timing->send_start = first_cache_access_since;
  load_timing->send_end = first_cache_access_since;
  load_timing->receive_headers_start = read_headers_since;
  return true;
}

void HttpCache::Transaction::FillInternalLoadTiming(
    HttpStreamInternalTiming* timing) const {
  if (HttpTransaction* network = OwnedOrHandedOverNetworkTransaction())
    network->FillLoadTimingInternals(timing);
}

void HttpCache::Transaction::FillErrorDetails(NetErrorDetails* details) const {
  if (HttpTransaction* network = OwnedOrHandedOverNetworkTransaction())
    network->FillErrorDetails(details);
}

// The value is kept for network transactions still to be made and passed at once to the one held
// here or to the shared writers.
void HttpCache::Transaction::ChangePriority(NetRequestPriority priority) {
  priority_ = priority;
  if (network_trans) network_trans->ChangePriority(priority);
  if (InWriters()) entry_->writers->UpdatePriority(this, priority);
}

void HttpCache::Transaction::SetConnectedCallback(
    const ConnectedCallback& callback) {
  connected_callback_ = callback;
}

// Moved into the first network transaction that DoSendRequest makes, so it has to be set before
// the request goes out.
void HttpCache::Transaction::SetRequestHeadersCallback(
    RequestHeadersCallback callback) {
  request_headers_callback_ = std::move(callback);
}

// Kept for every network transaction the cache transaction makes: only
// the network sees 103 responses, and a load served from the entry has none.
void HttpCache::Transaction::SetEarlyResponseHeadersCallback(
    ResponseHeadersCallback callback) {
  early_response_headers_callback_ = std::move(callback);
}

void HttpCache::Transaction::SetResponseHeadersCallback(
    ResponseHeadersCallback callback) {
  response_headers_callback_ = std::move(callback);
}

void HttpCache::Transaction::SetModifyRequestHeadersCallback(
    ModifyRequestHeadersCallback /*callback*/) {}

// Held as a plain pointer and passed to later network transactions too, so the helper has to
// outlive them.
void HttpCache::Transaction::SetWebSocketHandshakeStreamCreateHelper(
    WebSocketHandshakeStreamCreateHelper* helper) {
  websocket_create_helper_ = helper;
  if (HttpTransaction* network = ActiveNetworkTransaction())
    network->SetWebSocketStreamHelper(helper);
}

// Attempts of finished network transactions come first, then those of the current one, which keeps
// them in the order they were made.
ConnectionAttempts HttpCache::Transaction::GetConnectionAttempts() const {
  ConnectionAttempts attempts = old_connection_attempts_;
  if (HttpTransaction* network = OwnedOrHandedOverNetworkTransaction()) {
    ConnectionAttempts current = network->GetConnectionAttempts();
    attempts.insert(attempts.end(), current.begin(), current.end());
  }
  return attempts;
}

void HttpCache::Transaction::CloseConnectionOnDestruction() {
  if (HttpTransaction* network = ActiveNetworkTransaction())
    network->CloseConnectionOnDestruction();
}

}  // namespace net
