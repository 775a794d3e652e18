// Validation in the cache transaction: the request's cache-control and
// caller validators, whether a stored response needs validating, the
// conditional request made from its validators, and what the network's
// answer (a 304, a new response, an error) does to the stored one.

#include "net/http/cache/http_cache_transaction.h"

#include <utility>

#include "base/check.h"
#include "base/strings/string_util.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/http/http_util.h"
#include "net/log/net_log.h"

namespace net {

namespace {

constexpr base::TimeDelta kStaleRevalidateWindow = base::TimeDelta::FromSeconds(60);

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
  if (HeaderHasDirective(headers, "cache-control", "max-age=0"))
    return kLoadValidateCache;
  return 0;
}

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

int HttpCache::Transaction::DoCacheDispatchValidation() {
  if (!entry_) {
    // The entry went while its stored response was being updated.
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  response_.was_cached = true;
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
  if (nvs_in_use) return RestartWithoutNoVarySearchMatch(
        false, NoVarySearchUseResult::kReadOnlyNeedsValidation);
  DoneWithEntry(true);
  return ERR_CACHE_MISS;
}

void HttpCache::Transaction::StripRangeFromHeadResponse() {
  if (!response_.headers || response_.headers->response_code() != 206) return;
  auto headers = std::make_shared<HttpResponseHeaders>(*response_.headers);
  headers->Erase("Content-Range");
  headers->SetStatusLine("HTTP/1.1 200 OK");
  response_.headers = std::move(headers);
}

int HttpCache::Transaction::RequiredValidation() {
  if (response_.vary_data.is_valid() &&
      !response_.vary_data.MatchesRequest(request_->extra_headers,
                                          *response_.headers)) {
    vary_mismatch = true;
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
  State next = State::NOTIFY_CONNECTED;
  const bool stored_incomplete =
      truncated_ || response_.headers->response_code() == 206;
  if (stored_incomplete && nvs_in_use)
    return RestartWithoutNoVarySearchMatch(
        true, NoVarySearchUseResult::kIncompleteBody);
  if (validation == 1 && (effective_load_flags_ & kLoadSupportAsyncRevalidation) &&
      !truncated_) {
    // Served stale now; the caller revalidates in the background.
    response_.async_revalidation_requested = true;
    skip = true;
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
  if (!AddCacheValidationHeaders()) {
    couldnt_conditionalize_request = true;
    if (cache_entry_status != CacheEntryStatus::kCantConditionalize)
      SetCacheEntryStatus(CacheEntryStatus::kCantConditionalize);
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
  next_state_ = State::CACHE_UPDATE_STALE_WHILE_REVALIDATE_TIMEOUT_COMPLETE;
  return WriteResponseInfoToEntry(response_, false);
}

int HttpCache::Transaction::DoCacheUpdateStaleWhileRevalidateTimeoutComplete(
    int result) {
  next_state_ = State::NOTIFY_CONNECTED;
  OnWriteResponseInfoToEntryComplete(result);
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

int HttpCache::Transaction::DoSuccessfulSendRequest() {
  const HttpResponseInfo* network_response = network_trans->ResponseInfo();
  const int code = network_response->headers
                       ? network_response->headers->response_code()
                       : 0;
  TRACE_EVENT_INSTANT("net", "DoSuccessfulSendRequest", StateTrack(),
                      "response_code", code);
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
  if (mode_ == WRITE && cache_entry_status != CacheEntryStatus::kCantConditionalize)
    SetCacheEntryStatus(CacheEntryStatus::kNotCached);
  const bool success = code >= 200 && code < 400;
  if (IsUnsafeEntryMethod() && mode_ == WRITE) {
    // A changed resource: its stored answer goes; this one is not kept.
    if (success && entry_ && !entry_->doomed) cache_->DoomEntry(cache_key_, nullptr);
    DoneWithEntry(true);
  }
  if (!(effective_load_flags_ & kLoadDisableCache) &&
      request_->method == "POST" && success) {
    cache_->DoomEntryForUrl(request_->url, request_->network_isolation_key,
                            request_->is_subframe_document_resource,
                            request_->is_main_frame_navigation, request_->initiator);
  }
  if (code == 416 && (request_->method == "GET" || request_->method == "POST")) {
    // Returned as it came; the stored entry stays.
    ReplaceResponse(*new_response);
    DoneWithEntry(true);
    return OK;
  }
  if (mode_ == READ_WRITE || mode_ == UPDATE) {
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

void HttpCache::Transaction::OwnNewResponse() {
  if (new_response == &owned_new_response_) return;
  owned_new_response_ = *new_response;
  if (owned_new_response_.headers) {
    owned_new_response_.headers =
        std::make_shared<HttpResponseHeaders>(*owned_new_response_.headers);
  }
  new_response = &owned_new_response_;
}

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
  // The connection that validated the entry is the one it now came over.
  response_.ssl_info = new_response->ssl_info;
  response_.dns_aliases = new_response->dns_aliases;
  response_.vary_data = HttpVaryData();
  response_.vary_data.Init(request_->extra_headers, *response_.headers,
                           HttpVaryData::DigestKind::kSha256);
  next_state_ = State::UPDATE_CACHED_RESPONSE_COMPLETE;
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

int HttpCache::Transaction::DoUpdateCachedResponseComplete(int /*result*/) {
  if (mode_ == UPDATE) {
    // The caller asked with its own validators: it gets the 304, with the
    // stored resource policy.
    owned_new_response_ = CarryResourcePolicyTo304(*new_response);
    new_response = &owned_new_response_;
    DoneWithEntry(true);
  } else if (entry_ && !handling_206) {
    CHECK(mode_ == READ_WRITE) << "a validated entry in mode " << mode_;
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

int HttpCache::Transaction::DoOverwriteCachedResponse() {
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

}  // namespace net
