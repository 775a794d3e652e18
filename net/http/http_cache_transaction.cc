#include "net/http/http_cache_transaction.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/upload/upload_data_stream.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_cache_stored_response.h"
#include "net/http/http_util.h"

namespace net {

namespace {

constexpr base::TimeDelta kStaleRevalidateWindow = base::TimeDelta::FromSeconds(60);
constexpr base::TimeDelta kEntryLockTimeout = base::TimeDelta::FromSeconds(20);
constexpr int kMinCompressedReadSize = 32768;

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

HttpCache::Transaction::Transaction(NetRequestPriority priority,
                                    HttpCache* cache)
    : priority_(priority),
      cache_(cache->weak_factory_.GetWeakHandle()),
      nvs_enabled_(cache->no_vary_search_cache() != nullptr) {}

HttpCache::Transaction::~Transaction() {
  if (nvs_use_result_ != 0) {
    int sample = nvs_use_result_;
    if (sample == 3 && cache_entry_status_ == CacheEntryStatus::kValidated)
      sample = 9;
    if (sample == 3 && cache_entry_status_ == CacheEntryStatus::kUpdated)
      sample = 10;
    base::RecordHistogramExactLinear("HttpCache.NoVarySearch.UseResult2", sample,
                                     12);
  }
  if (HttpCache* cache = cache_.get()) {
    if (EntryRef entry = std::move(entry_)) {
      // A writer going away leaves the body unfinished; its writers keep
      // it truncated when it can be resumed.
      const bool complete = !entry->HasWriter(this) && entry_complete_;
      cache->LeaveEntry(entry, this, complete, partial_ != nullptr);
    }
    cache->ForgetPendingTransaction(this);
  }
}

int HttpCache::Transaction::Start(const HttpRequestInfo* request_info,
                                  NetCompletionCallback callback,
                                  const SourcedNetLog& net_log) {
  if (!cache_) return ERR_UNEXPECTED;
  initial_request_ = request_info;
  net_log_ = net_log;
  PrepareRequest();
  next_state_ = State::kGetBackend;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

void HttpCache::Transaction::PrepareRequest() {
  request_ = initial_request_;
  cache_entry_status_ = CacheEntryStatus::kUndefined;
  external_validation_ = ExternalValidation();
  vary_mismatch_ = false;
  effective_load_flags_ = request_->load_flags;
  if (cache_ && cache_->mode() == HttpCache::Mode::kDisabled)
    effective_load_flags_ |= kLoadDisableCache;
  const HttpRequestHeaders& headers = request_->extra_headers;
  // The first group that matches decides.
  if (headers.GetHeader("if-unmodified-since") || headers.GetHeader("if-match") ||
      headers.GetHeader("if-range")) {
    effective_load_flags_ |= kLoadDisableCache;
  } else if (HeaderHasDirective(headers, "cache-control", "no-cache") ||
             HeaderHasDirective(headers, "pragma", "no-cache")) {
    effective_load_flags_ |= kLoadBypassCache;
  } else if (HeaderHasDirective(headers, "cache-control", "max-age=0")) {
    effective_load_flags_ |= kLoadValidateCache;
  }
  bool validator_error = false;
  if (std::optional<std::string> value = headers.GetHeader("if-modified-since")) {
    validator_error |= value->empty();
    external_validation_.if_modified_since = *value;
  }
  if (std::optional<std::string> value = headers.GetHeader("if-none-match")) {
    validator_error |= value->empty();
    external_validation_.if_none_match = *value;
  }
  external_validation_.initialized =
      !validator_error && (!external_validation_.if_modified_since.empty() ||
                           !external_validation_.if_none_match.empty());
  // A range asked under the caller's own validators is the caller's
  // business, as is one asked with an empty validator.
  const bool range_found = headers.GetHeader("range").has_value();
  if (validator_error || (range_found && external_validation_.initialized))
    effective_load_flags_ |= kLoadDisableCache;
  partial_.reset();
  range_requested_ = false;
  invalid_range_ = false;
  range_headers_pending_ = false;
  if (!range_found || (effective_load_flags_ & kLoadDisableCache)) return;
  // The cache answers a range request from what it stores; the network
  // is asked for the range itself.
  SetCacheEntryStatus(CacheEntryStatus::kOther);
  auto partial = std::make_unique<PartialRangeData>();
  if (request_->method != "GET" || !partial->ParseRangeRequest(headers)) {
    effective_load_flags_ |= kLoadDisableCache;
    return;
  }
  custom_request_ = *request_;
  custom_request_.extra_headers.Erase("Range");
  request_ = &custom_request_;
  partial->SetExtraHeaders(custom_request_.extra_headers);
  partial_ = std::move(partial);
}

void HttpCache::Transaction::PassRangeThrough() {
  if (!partial_ || resuming_) return;
  partial_->RestoreRangeHeaders(&custom_request_.extra_headers);
  partial_.reset();
}

int HttpCache::Transaction::BeginRangeRead() {
  next_state_ = State::kFinishHeaders;
  // Pieces are never served to a caller that may only use the cache.
  if (mode_ == READ) {
    DoneWithEntry(true);
    return ERR_CACHE_MISS;
  }
  if (truncated_ || response_.headers->response_code() != 200 ||
      entry_->writers ||
      !partial_->ApplyStoredHeaders(*response_.headers, entry_->disk_entry,
                                    /*truncated=*/false,
                                    /*writing_in_progress=*/false)) {
    // Only a whole stored body serves ranges: the network answers this
    // one, and the entry stays as it is.
    DoneWithEntry(true);
    mode_ = NONE;
    PassRangeThrough();
    next_state_ = State::kSendRequest;
    return OK;
  }
  invalid_range_ = !partial_->ResolveRequestedRange();
  // A whole body holds the range at once: the walk answers at once.
  const int rv = partial_->FindNextCachedRange(entry_->disk_entry, {});
  if (rv < 0) {
    DoneWithEntry(true);
    mode_ = NONE;
    PassRangeThrough();
    next_state_ = State::kSendRequest;
    return OK;
  }
  partial_->PreparePieceRequestHeaders(entry_->disk_entry,
                                       &custom_request_.extra_headers);
  next_state_ = State::kCacheDispatchValidation;
  return OK;
}

int HttpCache::Transaction::CheckRangeResponse(int code) {
  if (invalid_range_ && code == 304) {
    // The stored body holds and the range lies outside it.
    response_ = *new_response_;
    auto headers = std::make_shared<HttpResponseHeaders>(*response_.headers);
    partial_->RewriteResponseHeaders(headers.get(), /*success=*/false);
    response_.headers = std::move(headers);
    DoneWithEntry(true);
    partial_.reset();
    mode_ = NONE;
    return OK;
  }
  if (!invalid_range_ && code == 304 &&
      partial_->CheckNetworkRangeResponse(*new_response_->headers)) {
    return ERR_IO_PENDING;  // Validated: the stored body serves the range.
  }
  // Any other answer goes to the caller as it came. One that brings
  // another body means the stored one is stale for good.
  const bool changed = code == 200 || code == 206 || code == 416;
  if (changed) cache_->DoomActiveEntry(entry_);
  DoneWithEntry(!changed);
  partial_.reset();
  mode_ = NONE;
  response_ = *new_response_;
  return OK;
}

bool HttpCache::Transaction::ShouldBypassCache() const {
  if (!cache_->HttpCacheCurrentBackend() ||
      (effective_load_flags_ & kLoadDisableCache)) {
    return true;
  }
  const std::string& method = request_->method;
  if (method == "GET" || method == "HEAD") return false;
  if (method == "PUT") return !request_->upload_data_stream.get();
  if (method == "PATCH" || method == "DELETE") return false;
  // Re-posted forms are not kept: every other method passes by.
  return true;
}

bool HttpCache::Transaction::IsUnsafeEntryMethod() const {
  const std::string& method = request_->method;
  return method == "PUT" || method == "PATCH" || method == "DELETE";
}

int HttpCache::Transaction::DoLoop(int result) {
  CHECK(!in_do_loop_);
  in_do_loop_ = true;
  int rv = result;
  do {
    const State state = next_state_;
    next_state_ = State::kNone;
    switch (state) {
      case State::kGetBackend: rv = DoGetBackend(); break;
      case State::kGetBackendComplete: rv = DoGetBackendComplete(rv); break;
      case State::kInitEntry: rv = DoInitEntry(); break;
      case State::kInitEntryComplete: rv = DoInitEntryComplete(rv); break;
      case State::kCacheReadResponse: rv = DoCacheReadResponse(); break;
      case State::kCacheReadResponseComplete:
        rv = DoCacheReadResponseComplete(rv);
        break;
      case State::kCacheDispatchValidation: rv = DoCacheDispatchValidation(); break;
      case State::kSendRequest: rv = DoSendRequest(); break;
      case State::kSendRequestComplete: rv = DoSendRequestComplete(rv); break;
      case State::kSuccessfulSendRequest: rv = DoSuccessfulSendRequest(); break;
      case State::kUpdateCachedResponse: rv = DoUpdateCachedResponse(); break;
      case State::kUpdateCachedResponseComplete:
        rv = DoUpdateCachedResponseComplete(rv);
        break;
      case State::kCacheUpdateStaleWhileRevalidateTimeoutComplete:
        rv = DoCacheUpdateStaleWhileRevalidateTimeoutComplete(rv);
        break;
      case State::kOverwriteCachedResponse: rv = DoOverwriteCachedResponse(); break;
      case State::kCacheWriteResponseComplete:
        rv = DoCacheWriteResponseComplete(rv);
        break;
      case State::kTruncateCachedDataComplete:
        rv = DoTruncateCachedDataComplete(rv);
        break;
      case State::kHeadersPhaseCannotProceed:
        rv = DoHeadersPhaseCannotProceed(rv);
        break;
      case State::kFinishHeaders: rv = DoFinishHeaders(rv); break;
      case State::kFinishHeadersComplete: rv = DoFinishHeadersComplete(rv); break;
      case State::kCacheReadData: rv = DoCacheReadData(); break;
      case State::kCacheReadDataComplete: rv = DoCacheReadDataComplete(rv); break;
      case State::kNetworkRead: rv = DoNetworkRead(); break;
      case State::kNetworkReadComplete: rv = DoNetworkReadComplete(rv); break;
      case State::kNetworkReadCacheWrite: rv = DoNetworkReadCacheWrite(); break;
      case State::kNetworkReadCacheWriteComplete:
        rv = DoNetworkReadCacheWriteComplete(rv);
        break;
      case State::kNone:
        CHECK(false) << "a state without a successor";
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kNone);
  in_do_loop_ = false;
  return rv;
}

NetCompletionCallback HttpCache::Transaction::IOCallback() {
  return base::BindSingleUse(&Transaction::OnIOComplete,
                             weak_factory_.GetWeakHandle());
}

void HttpCache::Transaction::OnIOComplete(int result) {
  const int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING && callback_) std::move(callback_).Run(rv);
}

void HttpCache::Transaction::OnCacheIOComplete(int result) {
  cache_pending_ = false;
  OnIOComplete(result);
}

int HttpCache::Transaction::DoGetBackend() {
  next_state_ = State::kGetBackendComplete;
  const int rv = cache_->WaitForBackend(this);
  cache_pending_ = rv == ERR_IO_PENDING;
  return rv;
}

int HttpCache::Transaction::DoGetBackendComplete(int /*result*/) {
  // A failed backend shows as a missing one.
  cache_pending_ = false;
  mode_ = NONE;
  std::optional<std::string> key = GenerateCacheKeyForRequest(*request_);
  if (!ShouldBypassCache() && key) {
    cache_key_ = std::move(*key);
    if (effective_load_flags_ & kLoadOnlyFromCache) {
      if (effective_load_flags_ & kLoadBypassCache) {
        next_state_ = State::kFinishHeaders;
        return ERR_CACHE_MISS;
      }
      mode_ = external_validation_.initialized ? NONE : READ;
    } else {
      mode_ = (effective_load_flags_ & kLoadBypassCache) ? WRITE : READ_WRITE;
      if (external_validation_.initialized) mode_ = UPDATE;
    }
  }
  if (IsUnsafeEntryMethod() && mode_ != WRITE && mode_ != READ_WRITE) mode_ = NONE;
  if (request_->method == "HEAD" && mode_ == WRITE) mode_ = NONE;
  if (!(mode_ & READ_META) && (effective_load_flags_ & kLoadOnlyFromCache)) {
    next_state_ = State::kFinishHeaders;
    return ERR_CACHE_MISS;
  }
  if (mode_ == NONE) PassRangeThrough();
  range_requested_ = partial_ != nullptr;
  next_state_ = mode_ == NONE ? State::kSendRequest : State::kInitEntry;
  return OK;
}

int HttpCache::Transaction::DoInitEntry() {
  if (!cache_) {
    next_state_ = State::kFinishHeaders;
    return ERR_UNEXPECTED;
  }
  // Entries borrowed through the No-Vary-Search index are read or
  // validated, never made. A caller's own validators are for its own URL.
  if ((mode_ == READ || mode_ == READ_WRITE) && nvs_enabled_ && !partial_ &&
      (request_->method == "GET" || request_->method == "HEAD")) {
    nvs_use_result_ = LookupRequestInNoVarySearchCache();
  }
  next_state_ = State::kInitEntryComplete;
  // Reads never make an entry, nor does HEAD: its answer has no body.
  // Nor does a range request: its pieces are not stored.
  const bool open_only = mode_ == READ || request_->method == "HEAD" ||
                         nvs_in_use_ || range_requested_;
  const int rv = cache_->AcquireEntry(
      cache_key_, open_only ? EntryRequest::kOpen : EntryRequest::kOpenOrCreate,
      this, &entry_);
  cache_pending_ = rv == ERR_IO_PENDING;
  if (cache_pending_) AddCacheLockTimeoutHandler();
  return rv;
}

int HttpCache::Transaction::LookupRequestInNoVarySearchCache() {
  bool base_url_matched = false;
  std::optional<NoVarySearchCache::NoVarySearchLookupResult> found =
      cache_->no_vary_search_cache()->Lookup(*request_, &base_url_matched);
  if (!found) return 1;
  if (found->original_url.spec() == request_->url.spec()) return 2;
  custom_request_ = *request_;
  custom_request_.url = found->original_url;
  request_ = &custom_request_;
  nvs_erase_handle_ = found->erase_handle;
  nvs_in_use_ = true;
  std::optional<std::string> key = GenerateCacheKeyForRequest(*request_);
  CHECK(key.has_value()) << "a recorded URL without a cache key";
  cache_key_ = std::move(*key);
  return 3;
}

int HttpCache::Transaction::RestartWithoutNoVarySearchMatch(bool erase,
                                                            int reason) {
  nvs_use_result_ = reason;
  if (erase && cache_ && cache_->no_vary_search_cache())
    cache_->no_vary_search_cache()->EraseByHandle(nvs_erase_handle_);
  nvs_erase_handle_ = NoVarySearchCache::NoVarySearchEraseHandle();
  nvs_in_use_ = false;
  nvs_enabled_ = false;
  DoneWithEntry(entry_complete_);
  next_state_ = State::kHeadersPhaseCannotProceed;
  return OK;
}

void HttpCache::Transaction::InsertIntoNoVarySearchCache() {
  if (cache_ && cache_->no_vary_search_cache() && response_.headers)
    cache_->no_vary_search_cache()->InsertFromResponse(*request_, *response_.headers);
}

void HttpCache::Transaction::AddCacheLockTimeoutHandler() {
  entry_lock_waiting_since_ = base::MonotonicNow();
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&Transaction::OnEntryLockTimeout,
                          weak_factory_.GetWeakHandle(),
                          entry_lock_waiting_since_),
      kEntryLockTimeout);
}

void HttpCache::Transaction::OnEntryLockTimeout(base::MonotonicTime start) {
  // A wait that already ended, or a later one, is not this timeout's; nor
  // is one whose entry was granted and is on its way.
  if (!cache_pending_ || entry_lock_waiting_since_ != start || !cache_) return;
  if (next_state_ == State::kInitEntryComplete && !entry_) {
    cache_->ForgetPendingTransaction(this);
  } else if (next_state_ == State::kFinishHeadersComplete && entry_) {
    // Its headers phase left the entry as it was.
    EntryRef entry = std::move(entry_);
    cache_->LeaveEntry(entry, this, /*complete=*/true, partial_ != nullptr);
  } else {
    return;
  }
  OnCacheIOComplete(ERR_CACHE_LOCK_TIMEOUT);
}

int HttpCache::Transaction::DoInitEntryComplete(int result) {
  entry_lock_waiting_since_ = base::MonotonicTime();
  if (result == ERR_CACHE_RACE) {
    next_state_ = State::kHeadersPhaseCannotProceed;
    return result;
  }
  if (nvs_in_use_ && (result != OK || !entry_ || !entry_->disk_entry)) {
    entry_.reset();
    if (result == ERR_CACHE_LOCK_TIMEOUT)
      return RestartWithoutNoVarySearchMatch(false, 11);
    return RestartWithoutNoVarySearchMatch(true, 5);
  }
  if (result != OK || !entry_ || !entry_->disk_entry) {
    entry_.reset();
    if (mode_ == READ) {
      next_state_ = State::kFinishHeaders;
      return ERR_CACHE_MISS;
    }
    // The store failing is no request failure.
    mode_ = NONE;
    PassRangeThrough();
    next_state_ = State::kSendRequest;
    return OK;
  }
  entry_complete_ = entry_->opened;
  if (!entry_->opened) {
    if (mode_ == READ || range_requested_) {
      DoneWithEntry(false);
      next_state_ = State::kFinishHeaders;
      return ERR_CACHE_MISS;
    }
    mode_ = WRITE;
  }
  next_state_ = mode_ == WRITE ? State::kSendRequest : State::kCacheReadResponse;
  return OK;
}

int HttpCache::Transaction::DoCacheReadResponse() {
  io_buf_len_ = entry_->disk_entry->StreamSize(0);
  io_buf_ = SizedNetBuffer::Create(io_buf_len_);
  next_state_ = State::kCacheReadResponseComplete;
  return entry_->disk_entry->ReadData(0, 0, io_buf_.get(), io_buf_len_,
                                      IOCallback());
}

int HttpCache::Transaction::DoCacheReadResponseComplete(int result) {
  HttpResponseInfo stored;
  bool truncated = false;
  if (result != io_buf_len_ || io_buf_len_ == 0 ||
      !ParseStoredResponseInfo(io_buf_->span(), &stored, &truncated)) {
    // A damaged record: drop the entry and start over with a new one.
    if (nvs_in_use_) return RestartWithoutNoVarySearchMatch(true, 4);
    DoneWithEntry(false);
    next_state_ = State::kHeadersPhaseCannotProceed;
    return OK;
  }
  io_buf_ = nullptr;
  response_ = std::move(stored);
  truncated_ = truncated;
  if (truncated_ && nvs_in_use_) return RestartWithoutNoVarySearchMatch(true, 7);
  EndDecompression();
  if (response_.decompressed_content_length) {
    if (!cache_->zstd_decompression() || range_requested_ || truncated_ ||
        response_.headers->response_code() == 206) {
      // A compressed body is read whole or not at all.
      DoneWithEntry(false);
      next_state_ = State::kFinishHeaders;
      if (effective_load_flags_ & kLoadOnlyFromCache) return ERR_CACHE_MISS;
      mode_ = NONE;
      PassRangeThrough();
      next_state_ = State::kSendRequest;
      return OK;
    }
    decompressor_ = std::make_unique<CacheEntryDecompressor>();
    if (!decompressor_->Initialize()) {
      decompressor_.reset();
      cache_->DoomActiveEntry(entry_);
      DoneWithEntry(false);
      next_state_ = State::kHeadersPhaseCannotProceed;
      return OK;
    }
    decompressor_->set_expected_total(*response_.decompressed_content_length);
  }
  if (range_requested_) return BeginRangeRead();
  if (truncated_) {
    if (mode_ == READ_WRITE && BeginResumingTruncatedEntry()) {
      next_state_ = State::kSendRequest;
      return OK;
    }
    // Not resumable: fetch the whole response again.
    if (mode_ == READ) {
      DoneWithEntry(true);
      next_state_ = State::kFinishHeaders;
      return ERR_CACHE_MISS;
    }
    mode_ = WRITE;
    next_state_ = State::kSendRequest;
    return OK;
  }
  next_state_ = State::kCacheDispatchValidation;
  return OK;
}

int HttpCache::Transaction::DoCacheDispatchValidation() {
  response_.was_cached = true;
  next_state_ = State::kFinishHeaders;
  switch (mode_) {
    case READ:
      SetCacheEntryStatus(CacheEntryStatus::kUsed);
      if (RequiredValidation() != 0) {
        if (nvs_in_use_) return RestartWithoutNoVarySearchMatch(false, 6);
        DoneWithEntry(entry_complete_);
        return ERR_CACHE_MISS;
      }
      return OK;
    case UPDATE:
      return BeginCallerConditionalRequest();
    case READ_WRITE:
      return BeginValidation();
    default:
      CHECK(false) << "no stored response to dispatch in mode " << mode_;
      return ERR_UNEXPECTED;
  }
}

int HttpCache::Transaction::RequiredValidation() {
  if (response_.vary_data.is_valid() &&
      !response_.vary_data.MatchesRequest(request_->extra_headers,
                                          *response_.headers)) {
    vary_mismatch_ = true;
    return 2;
  }
  if (effective_load_flags_ & kLoadSkipCacheValidation) return 0;
  if (IsUnsafeEntryMethod() || (effective_load_flags_ & kLoadValidateCache))
    return 2;
  const base::WallTime now = cache_->clock()->Now();
  const ValidationType type = response_.headers->ValidationNeeded(
      response_.request_time, response_.response_time, now);
  if (type != ValidationType::kAsynchronous) return static_cast<int>(type);
  if (request_->method != "GET") return 2;
  const base::WallTime timeout = response_.stale_revalidate_timeout;
  return timeout == base::WallTime() || timeout >= now ? 1 : 2;
}

int HttpCache::Transaction::BeginValidation() {
  const int validation = RequiredValidation();
  bool skip = validation == 0;
  bool set_timeout = false;
  if (validation == 1 && (effective_load_flags_ & kLoadSupportAsyncRevalidation)) {
    // Served stale now; the caller revalidates in the background.
    response_.async_revalidation_requested = true;
    skip = true;
    set_timeout = response_.stale_revalidate_timeout == base::WallTime();
  }
  if (skip) {
    SetCacheEntryStatus(CacheEntryStatus::kUsed);
    // While the body is still being written the transaction joins its
    // writers and shares their network read.
    if (!entry_->writers) mode_ = READ;
    // A range the stored body cannot satisfy is answered with all of it.
    if (invalid_range_) partial_.reset();
    range_headers_pending_ = partial_ && !resuming_;
    if (!set_timeout) return OK;
    // The window for stale uses starts with the first one.
    response_.stale_revalidate_timeout =
        cache_->clock()->Now() + kStaleRevalidateWindow;
    next_state_ = State::kCacheUpdateStaleWhileRevalidateTimeoutComplete;
    return WriteResponseInfoToEntry(false);
  }
  next_state_ = State::kSendRequest;
  if (AddCacheValidationHeaders()) return OK;
  if (nvs_in_use_) return RestartWithoutNoVarySearchMatch(false, 8);
  if (range_requested_) {
    // Without validators the stored body cannot be checked: the range
    // goes to the network alone.
    DoneWithEntry(true);
    mode_ = NONE;
    PassRangeThrough();
    return OK;
  }
  // The plain request's answer replaces the entry.
  couldnt_conditionalize_request_ = true;
  SetCacheEntryStatus(CacheEntryStatus::kCantConditionalize);
  mode_ = WRITE;
  return OK;
}

int HttpCache::Transaction::DoCacheUpdateStaleWhileRevalidateTimeoutComplete(
    int /*result*/) {
  // A failed write only costs a later stale use.
  io_buf_ = nullptr;
  next_state_ = State::kFinishHeaders;
  return OK;
}

bool HttpCache::Transaction::AddCacheValidationHeaders() {
  if (IsUnsafeEntryMethod()) return false;
  const HttpResponseHeaders& stored = *response_.headers;
  if (stored.response_code() != 200 && stored.response_code() != 206)
    return false;
  std::string etag;
  size_t position = 0;
  if (stored.version() > MakeHttpVersion(1, 0))
    etag = std::string(stored.NextValue(&position, "etag").value_or(""));
  position = 0;
  std::string last_modified(
      stored.NextValue(&position, "last-modified").value_or(""));
  // The date of another variant says nothing about this one.
  if (vary_mismatch_) last_modified.clear();
  if (etag.empty() && last_modified.empty()) return false;
  // A borrowed entry's URL is already in the copy.
  if (request_ != &custom_request_) {
    custom_request_ = *request_;
    request_ = &custom_request_;
  }
  if (!etag.empty()) custom_request_.extra_headers.Put("If-None-Match", etag);
  if (!last_modified.empty())
    custom_request_.extra_headers.Put("If-Modified-Since", last_modified);
  return true;
}

int HttpCache::Transaction::BeginCallerConditionalRequest() {
  next_state_ = State::kSendRequest;
  if (response_.headers->response_code() != 200 || truncated_ ||
      !CallerValidatorsMatchEntry()) {
    // The caller's validators are for another response: pass by.
    SetCacheEntryStatus(CacheEntryStatus::kOther);
    DoneWithEntry(entry_complete_);
    mode_ = NONE;
  }
  return OK;
}

bool HttpCache::Transaction::CallerValidatorsMatchEntry() const {
  const HttpResponseHeaders& stored = *response_.headers;
  auto matches = [&stored](const std::string& caller, std::string_view name) {
    if (caller.empty()) return true;
    size_t position = 0;
    std::optional<std::string_view> value = stored.NextValue(&position, name);
    return !value || *value == caller;
  };
  return matches(external_validation_.if_modified_since, "last-modified") &&
         matches(external_validation_.if_none_match, "etag");
}

int HttpCache::Transaction::DoSendRequest() {
  if (!cache_) {
    next_state_ = State::kFinishHeaders;
    return ERR_UNEXPECTED;
  }
  network_trans_ = cache_->network_layer()->CreateTransaction(priority_);
  if (connected_callback_) network_trans_->SetConnectedCallback(connected_callback_);
  if (websocket_create_helper_)
    network_trans_->SetWebSocketHandshakeStreamCreateHelper(
        websocket_create_helper_);
  if (request_headers_callback_)
    network_trans_->SetRequestHeadersCallback(std::move(request_headers_callback_));
  if (response_headers_callback_)
    network_trans_->SetResponseHeadersCallback(std::move(response_headers_callback_));
  next_state_ = State::kSendRequestComplete;
  return network_trans_->Start(request_, IOCallback(), net_log_);
}

int HttpCache::Transaction::DoSendRequestComplete(int result) {
  if (!cache_) {
    next_state_ = State::kFinishHeaders;
    return ERR_UNEXPECTED;
  }
  if (result == OK) {
    next_state_ = State::kSuccessfulSendRequest;
    return OK;
  }
  // The stored entry is untouched by a failed request.
  DoneWithEntry(entry_complete_);
  mode_ = NONE;
  if (const HttpResponseInfo* info = network_trans_->ResponseInfo())
    response_ = *info;
  SetCacheEntryStatus(CacheEntryStatus::kOther);
  next_state_ = State::kFinishHeaders;
  return result;
}

int HttpCache::Transaction::DoSuccessfulSendRequest() {
  new_response_ = network_trans_->ResponseInfo();
  const int code =
      new_response_->headers ? new_response_->headers->response_code() : 0;
  const bool success = code >= 200 && code < 400;
  next_state_ = State::kFinishHeaders;
  if (mode_ == WRITE && cache_entry_status_ != CacheEntryStatus::kOther &&
      cache_entry_status_ != CacheEntryStatus::kCantConditionalize) {
    SetCacheEntryStatus(CacheEntryStatus::kNotCached);
  }
  if (IsUnsafeEntryMethod() && (mode_ & WRITE)) {
    // A changed resource: its stored answer goes; this one is not kept.
    if (success && entry_) cache_->DoomActiveEntry(entry_);
    DoneWithEntry(entry_complete_);
    mode_ = NONE;
  }
  if (!(effective_load_flags_ & kLoadDisableCache) &&
      request_->method == "POST" && success) {
    cache_->DoomEntryForUrl(*request_);
  }
  if (mode_ == NONE || !entry_ || code == 416) {
    // Passed by, or a range the server refused: the stored entry stays.
    response_ = *new_response_;
    DoneWithEntry(entry_complete_);
    mode_ = NONE;
    return OK;
  }
  if (resuming_) return HandleResumeAnswer(code);
  if (partial_) {
    if (const int rv = CheckRangeResponse(code); rv != ERR_IO_PENDING) return rv;
  }
  if (mode_ == READ_WRITE || mode_ == UPDATE) {
    if (code == 304) {
      SetCacheEntryStatus(CacheEntryStatus::kValidated);
      next_state_ = State::kUpdateCachedResponse;
      return OK;
    }
    SetCacheEntryStatus(CacheEntryStatus::kUpdated);
    mode_ = WRITE;
  }
  next_state_ = State::kOverwriteCachedResponse;
  return OK;
}

int HttpCache::Transaction::DoUpdateCachedResponse() {
  auto merged = std::make_shared<HttpResponseHeaders>(*response_.headers);
  merged->MergeRevalidation(*new_response_->headers);
  response_.headers = std::move(merged);
  response_.stale_revalidate_timeout = base::WallTime();
  response_.request_time = new_response_->request_time;
  response_.response_time = new_response_->response_time;
  response_.network_accessed = new_response_->network_accessed;
  response_.dns_aliases = new_response_->dns_aliases;
  response_.vary_data = HttpVaryData();
  response_.vary_data.Init(request_->extra_headers, *response_.headers,
                           HttpVaryData::DigestKind::kSha256);
  next_state_ = State::kUpdateCachedResponseComplete;
  if (!ResponseIsStorable(response_)) {
    cache_->DoomActiveEntry(entry_);
    return OK;
  }
  return WriteResponseInfoToEntry(false);
}

int HttpCache::Transaction::DoUpdateCachedResponseComplete(int result) {
  // The body is still good when the new headers could not be stored; the
  // entry then goes, so nobody reads the old headers as validated.
  if (io_buf_ && result != io_buf_len_ && entry_) {
    cache_->DoomActiveEntry(entry_);
  } else if (io_buf_) {
    InsertIntoNoVarySearchCache();
  }
  io_buf_ = nullptr;
  next_state_ = State::kFinishHeaders;
  if (mode_ == UPDATE) {
    // The caller asked with its own validators: it gets the 304.
    HttpResponseInfo answer = *new_response_;
    size_t position = 0;
    if (std::optional<std::string_view> policy = response_.headers->NextValue(
            &position, "cross-origin-resource-policy")) {
      auto headers = std::make_shared<HttpResponseHeaders>(*answer.headers);
      headers->Put("Cross-Origin-Resource-Policy", *policy);
      answer.headers = std::move(headers);
    }
    response_ = std::move(answer);
    DoneWithEntry(true);
    mode_ = NONE;
    new_response_ = nullptr;
    return OK;
  }
  response_.was_cached = true;
  new_response_ = nullptr;
  network_trans_.reset();
  if (!entry_ || !entry_->writers) mode_ = READ;
  range_headers_pending_ = partial_ && !resuming_;
  return OK;
}

int HttpCache::Transaction::DoOverwriteCachedResponse() {
  next_state_ = State::kFinishHeaders;
  response_ = *new_response_;
  if (response_.headers) {
    response_.vary_data.Init(request_->extra_headers, *response_.headers,
                             HttpVaryData::DigestKind::kSha256);
  }
  if (request_->method == "HEAD" || !entry_ || !entry_->disk_entry ||
      !ResponseIsStorable(response_)) {
    // This answer replaces the stored one without being kept itself.
    StopCachingAndPassThrough();
    return OK;
  }
  if (!cache_->MayWriteResponseHeaders(entry_, this, partial_ != nullptr,
                                       /*headers_match=*/false)) {
    // Others read or write the stored body, which this answer no longer
    // matches: the entry goes, and this answer passes by unstored.
    EntryRef entry = std::move(entry_);
    cache_->DoomEntryValidationNoMatch(entry);
    entry_complete_ = false;
    mode_ = NONE;
    return OK;
  }
  entry_complete_ = false;
  next_state_ = State::kCacheWriteResponseComplete;
  return WriteResponseInfoToEntry(false);
}

int HttpCache::Transaction::DoCacheWriteResponseComplete(int result) {
  io_buf_ = nullptr;
  next_state_ = State::kFinishHeaders;
  if (result != io_buf_len_ || !entry_ || !entry_->disk_entry) {
    StopCachingAndPassThrough();
    return OK;
  }
  InsertIntoNoVarySearchCache();
  next_state_ = State::kTruncateCachedDataComplete;
  return entry_->disk_entry->WriteData(1, 0, nullptr, 0, IOCallback(), true);
}

int HttpCache::Transaction::DoTruncateCachedDataComplete(int result) {
  if (result != 0) StopCachingAndPassThrough();
  next_state_ = State::kFinishHeaders;
  return OK;
}

int HttpCache::Transaction::DoHeadersPhaseCannotProceed(int result) {
  network_trans_.reset();
  new_response_ = nullptr;
  entry_.reset();
  resuming_ = false;
  partial_.reset();
  resume_offset_ = 0;
  EndDecompression();
  response_ = HttpResponseInfo();
  moved_network_transaction_to_writers_ = false;
  PrepareRequest();
  // A transaction that waited too long for others goes past the cache.
  if (result == ERR_CACHE_LOCK_TIMEOUT) effective_load_flags_ |= kLoadDisableCache;
  next_state_ = State::kGetBackend;
  return OK;
}

int HttpCache::Transaction::DoFinishHeaders(int result) {
  response_.cache_status = static_cast<int32_t>(cache_entry_status_);
  if (range_headers_pending_ && result == OK && response_.headers) {
    // What was stored stays whole; the caller sees the range.
    auto headers = std::make_shared<HttpResponseHeaders>(*response_.headers);
    partial_->RewriteResponseHeaders(headers.get(), /*success=*/true);
    response_.headers = std::move(headers);
  }
  range_headers_pending_ = false;
  if (!cache_ || !entry_ || result != OK) return result;
  next_state_ = State::kFinishHeadersComplete;
  const int rv = cache_->FinishHeadersPhase(entry_, this, partial_ != nullptr);
  if (rv == ERR_IO_PENDING) {
    // Another transaction writes the body this one cannot share yet.
    cache_pending_ = true;
    AddCacheLockTimeoutHandler();
  }
  return rv;
}

int HttpCache::Transaction::DoFinishHeadersComplete(int result) {
  entry_lock_waiting_since_ = base::MonotonicTime();
  if (result == ERR_CACHE_RACE || result == ERR_CACHE_LOCK_TIMEOUT) {
    next_state_ = State::kHeadersPhaseCannotProceed;
    return result;
  }
  if (network_trans_ && InWriters()) {
    entry_->writers->SetNetworkTransaction(this, std::move(network_trans_));
    moved_network_transaction_to_writers_ = true;
  }
  return result;
}

bool HttpCache::Transaction::ResponseIsStorable(
    const HttpResponseInfo& response) const {
  // A partial or a "not modified" answer is no whole response.
  if (!response.headers || response.headers->response_code() == 206 ||
      response.headers->response_code() == 304) {
    return false;
  }
  if (HeaderHasDirective(request_->extra_headers, "cache-control", "no-store"))
    return false;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             response.headers->NextValue(&position, "cache-control")) {
    if (base::LowercaseAscii(*value) == "no-store") return false;
  }
  return true;
}

int HttpCache::Transaction::WriteResponseInfoToEntry(bool truncated) {
  if (!entry_ || !entry_->disk_entry) return ERR_UNEXPECTED;
  const std::string record = SerializeStoredResponseInfo(response_, truncated);
  io_buf_len_ = static_cast<int>(record.size());
  io_buf_ = MakeNetBuffer<StringNetBuffer>(record);
  return entry_->disk_entry->WriteData(0, 0, io_buf_.get(), io_buf_len_,
                                       IOCallback(), true);
}

void HttpCache::Transaction::WriteDetachedResponseInfo(bool truncated) {
  if (!entry_ || !entry_->disk_entry) return;
  // Written on the way out of the entry: no step of this transaction waits
  // for it, and the store keeps the buffer until it is done.
  const std::string record = SerializeStoredResponseInfo(response_, truncated);
  auto buffer = MakeNetBuffer<StringNetBuffer>(record);
  entry_->disk_entry->WriteData(0, 0, buffer.get(),
                                static_cast<int>(record.size()), {}, true);
}

int HttpCache::Transaction::Read(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback) {
  if (!cache_) return ERR_UNEXPECTED;
  reading_ = true;
  if (request_->method == "HEAD") return 0;
  read_buf_ = buf;
  read_buf_len_ = buf_len;
  if (const int rv = ChooseReadState(); next_state_ == State::kNone) return rv;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

int HttpCache::Transaction::OnCompressedBodyRead(int result) {
  if (result < 0) return OnCacheReadFailure();
  if (result == 0) {
    // The stored body ended: it must end a frame, at the stored length.
    if (!decompressor_->frame_complete() ||
        decompressor_->total() != decompressor_->expected_total()) {
      return OnCacheReadFailure();
    }
    EndDecompression();
    DoneWithEntry(true);
    return 0;
  }
  int consumed = 0;
  const int produced =
      decompressor_->has_pending_input()
          ? decompressor_->DrainPendingInput(read_buf_.get(), read_buf_len_,
                                             &consumed)
          : decompressor_->DecompressInput(result, read_buf_.get(),
                                           read_buf_len_, &consumed);
  if (produced < 0) return OnCacheReadFailure();
  compressed_offset_ += consumed;
  if (produced > 0) {
    read_offset_ += produced;
    return produced;
  }
  next_state_ = State::kCacheReadData;  // More input is needed.
  return OK;
}

int HttpCache::Transaction::OnCacheReadFailure() {
  EndDecompression();
  if (entry_) cache_->DoomActiveEntry(entry_);
  DoneWithEntry(false);
  return ERR_CACHE_READ_FAILURE;
}

int HttpCache::Transaction::ChooseReadState() {
  next_state_ = State::kNone;
  if (!entry_ || !entry_->disk_entry) {
    if (network_trans_) {
      next_state_ = State::kNetworkRead;
      return OK;
    }
    // A headers-only answer, or what the shared read failed with.
    return shared_writing_error_;
  }
  if (!InWriters()) {
    next_state_ = State::kCacheReadData;
    return OK;
  }
  // A writer that joined late first catches up from the entry.
  const bool caught_up =
      read_offset_ == entry_->disk_entry->StreamSize(1) ||
      entry_->writers->network_read_only();
  next_state_ = caught_up ? State::kNetworkReadCacheWrite : State::kCacheReadData;
  return OK;
}

int HttpCache::Transaction::DoNetworkReadCacheWrite() {
  next_state_ = State::kNetworkReadCacheWriteComplete;
  if (!InWriters()) return shared_writing_error_;
  return entry_->writers->Read(read_buf_.get(), read_buf_len_, IOCallback(),
                               this);
}

int HttpCache::Transaction::DoNetworkReadCacheWriteComplete(int result) {
  if (!cache_) return ERR_UNEXPECTED;
  if (result > 0) read_offset_ += result;
  // The writers end a whole body themselves; a range writer ends its own.
  if (!partial_ || result < 0 || !InWriters()) return result;
  if (result > 0) {
    partial_->AdvanceAfterNetworkRead(result);
    return result;
  }
  const std::optional<int64_t> length =
      response_.headers ? response_.headers->BodyLength() : std::nullopt;
  const bool whole = !(length && *length > read_offset_);
  // Whole again: the record loses its truncation mark.
  if (whole && resuming_) WriteDetachedResponseInfo(false);
  entry_complete_ = whole;
  DoneWithEntry(whole);
  mode_ = NONE;
  return result;
}

HttpTransaction* HttpCache::Transaction::ActiveNetworkTransaction() const {
  if (network_trans_) return network_trans_.get();
  return InWriters() ? entry_->writers->network_transaction() : nullptr;
}

void HttpCache::Transaction::EndDecompression() {
  decompressor_.reset();
  compressed_offset_ = 0;
}

void HttpCache::Transaction::ClearCachePending() { cache_pending_ = false; }

void HttpCache::Transaction::ValidationCannotProceed() {
  ReleaseEntryLater();
  next_state_ = State::kHeadersPhaseCannotProceed;
}

void HttpCache::Transaction::WriteModeTransactionAboutToBecomeReader() {
  mode_ = READ;
}

void HttpCache::Transaction::WriterAboutToBeRemovedFromEntry(int result) {
  ReleaseEntryLater();
  mode_ = NONE;
  if (result < 0) shared_writing_error_ = result;
}

void HttpCache::Transaction::AddDiskCacheWriteTime(base::TimeDelta elapsed) {
  disk_write_time_ += elapsed;
}

void HttpCache::Transaction::ReleaseEntryLater() {
  if (!entry_) return;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([](EntryRef) {}, std::move(entry_)));
}

int HttpCache::Transaction::DoCacheReadData() {
  next_state_ = State::kCacheReadDataComplete;
  if (!entry_ || !entry_->disk_entry) return ERR_CACHE_READ_FAILURE;
  if (decompressor_) {
    // What the last step left is decompressed without a disk read.
    if (decompressor_->has_pending_input()) return 1;
    // Input is read in chunks that do not shrink with the caller's
    // buffer: tiny chunks would stall the decompressor without output.
    const int length = std::max(read_buf_len_, kMinCompressedReadSize);
    NetBuffer* input = decompressor_->PrepareInput(length);
    return entry_->disk_entry->ReadData(1, compressed_offset_, input, length,
                                        IOCallback());
  }
  if (range_requested_ && partial_) {
    return partial_->ReadPiece(entry_->disk_entry, read_buf_.get(),
                               read_buf_len_, IOCallback());
  }
  return entry_->disk_entry->ReadData(1, read_offset_, read_buf_.get(),
                                      read_buf_len_, IOCallback());
}

int HttpCache::Transaction::DoCacheReadDataComplete(int result) {
  if (!cache_) return ERR_UNEXPECTED;
  if (decompressor_) return OnCompressedBodyRead(result);
  if (result > 0) {
    read_offset_ += result;
    if (range_requested_ && partial_) partial_->AdvanceAfterCacheRead(result);
  } else if (result == 0 && InWriters()) {
    // Caught up with the writers: the rest is their network read.
    next_state_ = State::kNetworkReadCacheWrite;
    return OK;
  } else if (result == 0) {
    DoneWithEntry(true);
  } else {
    DoneWithEntry(false);
    result = ERR_CACHE_READ_FAILURE;
  }
  return result;
}

int HttpCache::Transaction::DoNetworkRead() {
  next_state_ = State::kNetworkReadComplete;
  return network_trans_->Read(read_buf_.get(), read_buf_len_, IOCallback());
}

int HttpCache::Transaction::DoNetworkReadComplete(int result) {
  if (!cache_) return ERR_UNEXPECTED;
  if (result > 0) read_offset_ += result;
  return result;
}

void HttpCache::Transaction::DoneWithEntry(bool complete) {
  EntryRef entry = std::move(entry_);
  if (!entry) return;
  if (HttpCache* cache = cache_.get())
    cache->LeaveEntry(entry, this, complete, partial_ != nullptr);
}

bool HttpCache::Transaction::BeginResumingTruncatedEntry() {
  if (request_->method != "GET" || nvs_in_use_ || !response_.headers)
    return false;
  auto partial = std::make_unique<PartialRangeData>();
  partial->SetExtraHeaders(request_->extra_headers);
  if (!partial->ApplyStoredHeaders(*response_.headers, entry_->disk_entry,
                                   /*truncated=*/true, false) ||
      !partial->ResolveRequestedRange()) {
    return false;
  }
  const HttpResponseHeaders& stored = *response_.headers;
  size_t position = 0;
  std::string validator(stored.NextValue(&position, "etag").value_or(""));
  if (validator.empty()) {
    position = 0;
    validator = stored.NextValue(&position, "last-modified").value_or("");
  }
  if (validator.empty()) return false;
  resume_offset_ = partial->current_range_start();
  if (request_ != &custom_request_) {
    custom_request_ = *request_;
    request_ = &custom_request_;
  }
  HttpByteRange rest;
  rest.set_first_byte_position(resume_offset_);
  // Only a server whose copy still matches the validator sends the rest;
  // a changed resource comes back whole.
  custom_request_.extra_headers.Put("Range", rest.GetHeaderValue());
  custom_request_.extra_headers.Put("If-Range", validator);
  partial_ = std::move(partial);
  resuming_ = true;
  return true;
}

int HttpCache::Transaction::HandleResumeAnswer(int code) {
  if (code == 206 &&
      partial_->CheckNetworkRangeResponse(*new_response_->headers)) {
    // The caller sees the stored 200; the body is the stored part and then
    // the network's rest, which is written after it.
    SetCacheEntryStatus(CacheEntryStatus::kValidated);
    response_.network_accessed = true;
    response_.was_cached = true;
    mode_ = WRITE;
    entry_complete_ = false;
    return OK;
  }
  resuming_ = false;
  partial_.reset();
  if (code == 200) {
    // The resource changed: its new answer replaces the entry.
    SetCacheEntryStatus(CacheEntryStatus::kUpdated);
    mode_ = WRITE;
    next_state_ = State::kOverwriteCachedResponse;
    return OK;
  }
  // Anything else cannot complete the stored bytes: drop them and ask
  // again for the whole response.
  if (entry_) cache_->DoomActiveEntry(entry_);
  DoneWithEntry(false);
  next_state_ = State::kHeadersPhaseCannotProceed;
  return OK;
}

void HttpCache::Transaction::StopCachingAndPassThrough() {
  entry_complete_ = false;
  DoneWithEntry(false);
  mode_ = NONE;
}

void HttpCache::Transaction::SetCacheEntryStatus(CacheEntryStatus status) {
  if (cache_entry_status_ == CacheEntryStatus::kOther) return;
  cache_entry_status_ = status;
}

int HttpCache::Transaction::RestartIgnoringLastError(
    NetCompletionCallback callback) {
  if (!cache_ || !network_trans_) return ERR_UNEXPECTED;
  next_state_ = State::kSendRequestComplete;
  const int rv = network_trans_->RestartIgnoringLastError(IOCallback());
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    return rv;
  }
  const int loop_rv = DoLoop(rv);
  if (loop_rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return loop_rv;
}

int HttpCache::Transaction::RestartWithCertificate(
    X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key,
    NetCompletionCallback callback) {
  if (!cache_ || !network_trans_) return ERR_UNEXPECTED;
  next_state_ = State::kSendRequestComplete;
  const int rv = network_trans_->RestartWithCertificate(
      std::move(client_cert), std::move(client_private_key), IOCallback());
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    return rv;
  }
  const int loop_rv = DoLoop(rv);
  if (loop_rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return loop_rv;
}

int HttpCache::Transaction::RestartWithAuth(const UserCredentials& credentials,
                                            NetCompletionCallback callback) {
  if (!cache_ || !network_trans_) return ERR_UNEXPECTED;
  next_state_ = State::kSendRequestComplete;
  const int rv = network_trans_->RestartWithAuth(credentials, IOCallback());
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    return rv;
  }
  const int loop_rv = DoLoop(rv);
  if (loop_rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return loop_rv;
}

bool HttpCache::Transaction::CanRetryForAuth() const {
  return network_trans_ && network_trans_->CanRetryForAuth();
}

void HttpCache::Transaction::StopCacheWrite() {
  if (!cache_) return;
  if (InWriters()) {
    if (entry_->writers->StopWritingToCache(/*keep_entry=*/false)) mode_ = NONE;
    return;
  }
  if ((mode_ & WRITE) && network_trans_) StopCachingAndPassThrough();
}

int64_t HttpCache::Transaction::TotalReceivedBytes() const {
  HttpTransaction* network = ActiveNetworkTransaction();
  return network ? network->TotalReceivedBytes() : 0;
}

int64_t HttpCache::Transaction::TotalSentBytes() const {
  HttpTransaction* network = ActiveNetworkTransaction();
  return network ? network->TotalSentBytes() : 0;
}

int64_t HttpCache::Transaction::ReceivedBodyBytes() const {
  HttpTransaction* network = ActiveNetworkTransaction();
  return network ? network->ReceivedBodyBytes() : 0;
}

void HttpCache::Transaction::MarkBodyConsumed() {
  if (cache_ && entry_ && !InWriters()) DoneWithEntry(entry_complete_);
}

const HttpResponseInfo* HttpCache::Transaction::ResponseInfo() const {
  return &response_;
}

LoadState HttpCache::Transaction::CurrentLoadState() const {
  if (!callback_) return LoadState::IDLE;
  if (HttpTransaction* network = ActiveNetworkTransaction())
    return network->CurrentLoadState();
  if (!cache_pending_) return LoadState::IDLE;
  HttpCache* cache = cache_.get();
  return cache ? cache->LoadStateForPendingTransaction(this)
               : LoadState::WAITING_FOR_CACHE;
}

bool HttpCache::Transaction::RemoteEndpoint(IPEndPoint* endpoint) const {
  HttpTransaction* network = ActiveNetworkTransaction();
  return network && network->RemoteEndpoint(endpoint);
}

void HttpCache::Transaction::FillErrorDetails(NetErrorDetails* details) const {
  if (HttpTransaction* network = ActiveNetworkTransaction())
    network->FillErrorDetails(details);
}

void HttpCache::Transaction::ChangePriority(NetRequestPriority priority) {
  priority_ = priority;
  if (network_trans_) network_trans_->ChangePriority(priority);
}

void HttpCache::Transaction::SetConnectedCallback(
    const ConnectedCallback& callback) {
  connected_callback_ = callback;
}

void HttpCache::Transaction::SetRequestHeadersCallback(
    RequestHeadersCallback callback) {
  request_headers_callback_ = std::move(callback);
}

void HttpCache::Transaction::SetEarlyResponseHeadersCallback(
    ResponseHeadersCallback /*callback*/) {
  CHECK(false) << "early response headers do not pass through the cache";
}

void HttpCache::Transaction::SetResponseHeadersCallback(
    ResponseHeadersCallback callback) {
  response_headers_callback_ = std::move(callback);
}

void HttpCache::Transaction::SetModifyRequestHeadersCallback(
    ModifyRequestHeadersCallback /*callback*/) {}

ConnectionAttempts HttpCache::Transaction::GetConnectionAttempts() const {
  HttpTransaction* network = ActiveNetworkTransaction();
  return network ? network->GetConnectionAttempts() : ConnectionAttempts();
}

void HttpCache::Transaction::CloseConnectionOnDestruction() {
  if (HttpTransaction* network = ActiveNetworkTransaction())
    network->CloseConnectionOnDestruction();
}

}  // namespace net
