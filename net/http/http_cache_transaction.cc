#include "net/http/http_cache_transaction.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "net/base/upload_data_stream.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_cache_stored_response.h"
#include "net/http/http_util.h"

namespace net {

namespace {

// Caller headers that make a request its own validation or a partial one:
// the cache stays out of it.
constexpr std::string_view kBypassingHeaders[] = {
    "if-match", "if-unmodified-since", "if-range", "range",
    "if-none-match", "if-modified-since"};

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
    : priority_(priority), cache_(cache->weak_factory_.GetWeakHandle()) {}

HttpCache::Transaction::~Transaction() {
  if (HttpCache* cache = cache_.get()) {
    // A body cut short must not be served as whole later.
    if (entry_) cache->ReleaseEntry(entry_, this, entry_complete_);
    cache->ForgetTransaction(this);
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
  effective_load_flags_ = request_->load_flags;
  const HttpRequestHeaders& headers = request_->extra_headers;
  if (HeaderHasDirective(headers, "cache-control", "no-cache") ||
      HeaderHasDirective(headers, "pragma", "no-cache")) {
    effective_load_flags_ |= kLoadBypassCache;
  } else if (HeaderHasDirective(headers, "cache-control", "max-age=0")) {
    effective_load_flags_ |= kLoadValidateCache;
  }
  for (std::string_view name : kBypassingHeaders) {
    if (headers.GetHeader(name)) effective_load_flags_ |= kLoadDisableCache;
  }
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
      case State::kCacheWriteUpdatedResponseComplete:
        rv = DoCacheWriteUpdatedResponseComplete(rv);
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
      case State::kCacheReadData: rv = DoCacheReadData(); break;
      case State::kCacheReadDataComplete: rv = DoCacheReadDataComplete(rv); break;
      case State::kNetworkRead: rv = DoNetworkRead(); break;
      case State::kNetworkReadComplete: rv = DoNetworkReadComplete(rv); break;
      case State::kCacheWriteDataComplete: rv = DoCacheWriteDataComplete(rv); break;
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
  const bool cacheable_method = request_->method == "GET";
  if ((effective_load_flags_ & kLoadOnlyFromCache) &&
      (effective_load_flags_ & kLoadBypassCache)) {
    next_state_ = State::kFinishHeaders;
    return ERR_CACHE_MISS;
  }
  if (!cacheable_method || (effective_load_flags_ & kLoadDisableCache) ||
      cache_->mode() == HttpCache::Mode::kDisabled) {
    mode_ = NONE;
    next_state_ = State::kSendRequest;
    return OK;
  }
  if (effective_load_flags_ & kLoadOnlyFromCache) {
    mode_ = READ;
  } else if (effective_load_flags_ & kLoadBypassCache) {
    mode_ = WRITE;
  } else {
    mode_ = READ_WRITE;
  }
  next_state_ = State::kGetBackendComplete;
  const int rv = cache_->WaitForBackend(this);
  cache_pending_ = rv == ERR_IO_PENDING;
  return rv;
}

int HttpCache::Transaction::DoGetBackendComplete(int result) {
  if (result == OK) {
    next_state_ = State::kInitEntry;
    return OK;
  }
  // No store: a cache failure, not a request failure.
  if (mode_ == READ) {
    next_state_ = State::kFinishHeaders;
    return ERR_CACHE_MISS;
  }
  mode_ = NONE;
  next_state_ = State::kSendRequest;
  return OK;
}

int HttpCache::Transaction::DoInitEntry() {
  if (!cache_) {
    next_state_ = State::kFinishHeaders;
    return ERR_UNEXPECTED;
  }
  std::optional<std::string> key = GenerateCacheKeyForRequest(*request_);
  if (!key) {
    mode_ = NONE;
    next_state_ = State::kSendRequest;
    return OK;
  }
  cache_key_ = std::move(*key);
  next_state_ = State::kInitEntryComplete;
  const int rv = cache_->AcquireEntry(
      cache_key_, mode_ == READ ? EntryRequest::kOpen : EntryRequest::kOpenOrCreate,
      this, &entry_);
  cache_pending_ = rv == ERR_IO_PENDING;
  return rv;
}

int HttpCache::Transaction::DoInitEntryComplete(int result) {
  if (result == ERR_CACHE_RACE) {
    next_state_ = State::kHeadersPhaseCannotProceed;
    return result;
  }
  if (result != OK || !entry_ || !entry_->disk_entry) {
    entry_.reset();
    if (mode_ == READ) {
      next_state_ = State::kFinishHeaders;
      return ERR_CACHE_MISS;
    }
    mode_ = NONE;
    next_state_ = State::kSendRequest;
    return OK;
  }
  entry_complete_ = entry_->opened;
  if (!entry_->opened) {
    if (mode_ == READ) {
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
    DoneWithEntry(false);
    next_state_ = State::kHeadersPhaseCannotProceed;
    return OK;
  }
  io_buf_ = nullptr;
  response_ = std::move(stored);
  truncated_ = truncated;
  if (truncated_) {
    // Incomplete bodies are not resumed: fetch the whole response again.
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
  if (mode_ == READ) {
    SetCacheEntryStatus(CacheEntryStatus::kUsed);
    serve_from_entry_ = true;
    return OK;
  }
  CHECK_EQ(mode_, READ_WRITE);
  const bool vary_mismatch =
      response_.vary_data.is_valid() &&
      !response_.vary_data.MatchesRequest(request_->extra_headers,
                                          *response_.headers);
  bool validate = vary_mismatch || (effective_load_flags_ & kLoadValidateCache);
  if (!validate && !(effective_load_flags_ & kLoadSkipCacheValidation)) {
    validate = response_.headers->ValidationNeeded(
                   response_.request_time, response_.response_time,
                   cache_->clock()->Now()) == ValidationType::kSynchronous;
  }
  if (!validate) {
    SetCacheEntryStatus(CacheEntryStatus::kUsed);
    serve_from_entry_ = true;
    return OK;
  }
  next_state_ = State::kSendRequest;
  // Validators of another variant say nothing about this one.
  if (!vary_mismatch && ConditionalizeRequest()) return OK;
  couldnt_conditionalize_request_ = true;
  SetCacheEntryStatus(CacheEntryStatus::kCantConditionalize);
  mode_ = WRITE;
  return OK;
}

bool HttpCache::Transaction::ConditionalizeRequest() {
  const HttpResponseHeaders& stored = *response_.headers;
  if (stored.response_code() != 200 && stored.response_code() != 203)
    return false;
  std::optional<std::string> etag = stored.JoinedValue("etag");
  std::optional<std::string> last_modified = stored.JoinedValue("last-modified");
  if (etag && etag->empty()) etag.reset();
  if (last_modified && last_modified->empty()) last_modified.reset();
  if (!etag && !last_modified) return false;
  custom_request_ = *initial_request_;
  if (etag) custom_request_.extra_headers.Put("If-None-Match", *etag);
  if (last_modified)
    custom_request_.extra_headers.Put("If-Modified-Since", *last_modified);
  request_ = &custom_request_;
  conditionalized_ = true;
  return true;
}

int HttpCache::Transaction::DoSendRequest() {
  if (!cache_) {
    next_state_ = State::kFinishHeaders;
    return ERR_UNEXPECTED;
  }
  network_trans_ = cache_->network_layer()->CreateTransaction(priority_);
  if (connected_callback_) network_trans_->SetConnectedCallback(connected_callback_);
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
  const int code = new_response_->headers ? new_response_->headers->response_code() : 0;
  next_state_ = State::kFinishHeaders;
  if (request_->method != "GET" && request_->method != "HEAD" && code >= 200 &&
      code < 400) {
    // An unsafe method that succeeded changed the resource.
    cache_->DoomEntryForUrl(*request_);
  }
  if (mode_ == NONE) {
    response_ = *new_response_;
    return OK;
  }
  if (code == 304 && conditionalized_) {
    next_state_ = State::kUpdateCachedResponse;
    return OK;
  }
  if (code == 304) {
    // An answer to validators the cache did not send: hand it over as is.
    response_ = *new_response_;
    StopCachingAndPassThrough();
    return OK;
  }
  SetCacheEntryStatus(conditionalized_ ? CacheEntryStatus::kUpdated
                                       : CacheEntryStatus::kNotCached);
  response_ = *new_response_;
  response_.cache_status = static_cast<int32_t>(cache_entry_status_);
  mode_ = WRITE;
  next_state_ = State::kOverwriteCachedResponse;
  return OK;
}

int HttpCache::Transaction::DoUpdateCachedResponse() {
  auto merged = std::make_shared<HttpResponseHeaders>(*response_.headers);
  merged->MergeRevalidation(*new_response_->headers);
  response_.headers = std::move(merged);
  response_.request_time = new_response_->request_time;
  response_.response_time = new_response_->response_time;
  response_.network_accessed = true;
  response_.was_cached = true;
  SetCacheEntryStatus(CacheEntryStatus::kValidated);
  new_response_ = nullptr;
  network_trans_.reset();
  serve_from_entry_ = true;
  mode_ = READ;
  next_state_ = State::kCacheWriteUpdatedResponseComplete;
  return WriteResponseInfoToEntry(false);
}

int HttpCache::Transaction::DoCacheWriteUpdatedResponseComplete(int result) {
  // The body is still good even when the new headers could not be stored;
  // the entry then goes, so nobody reads the old headers as validated.
  if (result != io_buf_len_ && entry_) cache_->DoomActiveEntry(entry_);
  io_buf_ = nullptr;
  next_state_ = State::kFinishHeaders;
  return OK;
}

int HttpCache::Transaction::DoOverwriteCachedResponse() {
  next_state_ = State::kFinishHeaders;
  if (!entry_ || !entry_->disk_entry || !ResponseIsStorable(response_)) {
    StopCachingAndPassThrough();
    return OK;
  }
  response_.vary_data.Init(request_->extra_headers, *response_.headers,
                           HttpVaryData::DigestKind::kSha256);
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
  next_state_ = State::kTruncateCachedDataComplete;
  return entry_->disk_entry->WriteData(1, 0, nullptr, 0, IOCallback(), true);
}

int HttpCache::Transaction::DoTruncateCachedDataComplete(int result) {
  if (result != 0) StopCachingAndPassThrough();
  next_state_ = State::kFinishHeaders;
  return OK;
}

int HttpCache::Transaction::DoHeadersPhaseCannotProceed(int /*result*/) {
  network_trans_.reset();
  new_response_ = nullptr;
  entry_.reset();
  conditionalized_ = false;
  serve_from_entry_ = false;
  response_ = HttpResponseInfo();
  PrepareRequest();
  next_state_ = State::kGetBackend;
  return OK;
}

int HttpCache::Transaction::DoFinishHeaders(int result) {
  response_.cache_status = static_cast<int32_t>(cache_entry_status_);
  return result;
}

bool HttpCache::Transaction::ResponseIsStorable(
    const HttpResponseInfo& response) const {
  if (!response.headers || response.headers->response_code() == 206)
    return false;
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

int HttpCache::Transaction::Read(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback) {
  if (!cache_) return ERR_UNEXPECTED;
  reading_ = true;
  read_buf_ = buf;
  read_buf_len_ = buf_len;
  if (serve_from_entry_) {
    next_state_ = State::kCacheReadData;
  } else if (network_trans_) {
    next_state_ = State::kNetworkRead;
  } else {
    return 0;  // A headers-only answer.
  }
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

int HttpCache::Transaction::DoCacheReadData() {
  next_state_ = State::kCacheReadDataComplete;
  if (!entry_ || !entry_->disk_entry) return ERR_CACHE_READ_FAILURE;
  return entry_->disk_entry->ReadData(1, read_offset_, read_buf_.get(),
                                      read_buf_len_, IOCallback());
}

int HttpCache::Transaction::DoCacheReadDataComplete(int result) {
  if (!cache_) return ERR_UNEXPECTED;
  if (result > 0) {
    read_offset_ += result;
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
  const bool writing = (mode_ & WRITE) && entry_ && entry_->disk_entry;
  if (writing && result > 0) {
    write_len_ = result;
    next_state_ = State::kCacheWriteDataComplete;
    return entry_->disk_entry->WriteData(1, read_offset_, read_buf_.get(),
                                         result, IOCallback(), false);
  }
  if (writing) {
    // The end of the body completes the entry; an error leaves it cut.
    entry_complete_ = result == 0;
    DoneWithEntry(entry_complete_);
    mode_ = NONE;
  }
  if (result > 0) read_offset_ += result;
  return result;
}

int HttpCache::Transaction::DoCacheWriteDataComplete(int result) {
  if (result != write_len_) StopCachingAndPassThrough();
  read_offset_ += write_len_;
  return write_len_;
}

void HttpCache::Transaction::DoneWithEntry(bool complete) {
  if (!entry_) return;
  if (HttpCache* cache = cache_.get()) cache->ReleaseEntry(entry_, this, complete);
  entry_.reset();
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
  if (cache_ && (mode_ & WRITE) && network_trans_) StopCachingAndPassThrough();
}

int64_t HttpCache::Transaction::TotalReceivedBytes() const {
  return network_trans_ ? network_trans_->TotalReceivedBytes() : 0;
}

int64_t HttpCache::Transaction::TotalSentBytes() const {
  return network_trans_ ? network_trans_->TotalSentBytes() : 0;
}

int64_t HttpCache::Transaction::ReceivedBodyBytes() const {
  return network_trans_ ? network_trans_->ReceivedBodyBytes() : 0;
}

void HttpCache::Transaction::MarkBodyConsumed() {
  if (cache_ && entry_) DoneWithEntry(entry_complete_);
}

const HttpResponseInfo* HttpCache::Transaction::ResponseInfo() const {
  return &response_;
}

LoadState HttpCache::Transaction::CurrentLoadState() const {
  if (!callback_) return LoadState::IDLE;
  if (network_trans_) return network_trans_->CurrentLoadState();
  return cache_pending_ ? LoadState::WAITING_FOR_CACHE : LoadState::IDLE;
}

bool HttpCache::Transaction::RemoteEndpoint(IPEndPoint* endpoint) const {
  return network_trans_ && network_trans_->RemoteEndpoint(endpoint);
}

void HttpCache::Transaction::FillErrorDetails(NetErrorDetails* details) const {
  if (network_trans_) network_trans_->FillErrorDetails(details);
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
  return network_trans_ ? network_trans_->GetConnectionAttempts()
                        : ConnectionAttempts();
}

void HttpCache::Transaction::CloseConnectionOnDestruction() {
  if (network_trans_) network_trans_->CloseConnectionOnDestruction();
}

}  // namespace net
