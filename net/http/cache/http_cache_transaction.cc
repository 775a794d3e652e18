// The core of the cache transaction: its construction and end, the request
// it prepares, the state loop and its I/O completions, the backend wait,
// sending the request and the end of the headers phase, and what the
// transaction reports of itself and its network transaction to the caller.

#include "net/http/cache/http_cache_transaction.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/http/cache/http_cache_key.h"
#include "net/http/http_request_headers.h"
#include "net/log/net_log.h"
#include "net/upload/upload_data_stream.h"

namespace net {

namespace {

bool IsCertificateError(int result) {
  return result == ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN ||
         (result <= ERR_CERT_COMMON_NAME_INVALID &&
          result >= ERR_CERT_SELF_SIGNED_LOCAL_NETWORK);
}

}  // namespace

HttpCache::Transaction::Transaction(NetRequestPriority priority,
                                    HttpCache* cache)
    : priority_(priority),
      cache_(cache->weak_factory_.GetWeakHandle()),
      nvs_enabled(cache->no_vary_search_cache() != nullptr),
      io_callback(base::BindReusable(&Transaction::OnIOComplete,
                                     weak_factory_.GetWeakHandle())),
      cache_io_callback(base::BindReusable(&Transaction::OnCacheIOComplete,
                                           weak_factory_.GetWeakHandle())) {}

HttpCache::Transaction::~Transaction() {
  if (state_track_begun_) TRACE_EVENT_END("net", StateTrack());
  // The open events end in a fixed order: the borrowed use of another
  // URL's entry first, then the decompression of the body read from it.
  if (nvs_in_use) EndNoVarySearchUse(std::nullopt);
  EndDecompression("transaction_destroyed");
  RecordCachePatternHistograms();
  if (HttpCache* cache = cache_.get()) {
    // Going away unfinished: a writer's body is cut (its writers keep it
    // truncated when it can be resumed), and an entry whose headers phase
    // this transaction held or had ended goes unless it only read.
    if (entry_) DoneWithEntry(false);
    // Also when nothing is pending any more: an answer the cache has
    // queued for this transaction must not run after it is gone.
    cache->ForgetPendingTransaction(this);
  }
}

int HttpCache::Transaction::Start(const HttpRequestInfo* request_info,
                                  NetCompletionCallback callback,
                                  const SourcedNetLog& net_log) {
  TRACE_EVENT("net", "HttpCache::Transaction::Start");
  if (!cache_) return ERR_UNEXPECTED;
  if (TRACE_EVENT_CATEGORY_ENABLED("net") && !state_track_begun_) {
    TRACE_EVENT_BEGIN("net", "HttpCacheTransactionState", StateTrack(), "url",
                      request_info->url.spec());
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

void HttpCache::Transaction::PrepareRequest() {
  cache_entry_status = CacheEntryStatus::kUndefined;
  not_covered_reason = 0;
  external_validation = ExternalValidation();
  range_requested = false;
  partial_.reset();
  EndDecompression("restart");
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
  if (cache_ && cache_->mode() == HttpCache::Mode::kDisabled)
    effective_load_flags_ |= kLoadDisableCache;
  const HttpRequestHeaders& headers = request_->extra_headers;
  const bool range_found = headers.GetHeader("range").has_value();
  const int32_t header_flags = LoadFlagsFromRequestHeaders(headers);
  effective_load_flags_ |= header_flags;
  const std::optional<std::string_view> validator_error =
      ReadCallerValidators(headers);
  // The caller's own say in how the cache is used, as it was given.
  if (range_found || header_flags != 0 || validator_error ||
      external_validation.initialized) {
    RequestHeadersToNetLog(net_log_, NetLogEventType::HTTP_CACHE_CALLER_REQUEST_HEADERS,
                           "", headers);
  }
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
  if (!range_found || (effective_load_flags_ & kLoadDisableCache)) return;
  // The cache serves the range from what it stores, piece by piece; the
  // walk sets the range of each piece the network is asked for.
  SetCacheEntryStatus(CacheEntryStatus::kOther, 6);
  auto partial = std::make_unique<PartialRangeData>();
  if (request_->method != "GET" || !partial->ParseRangeRequest(headers)) {
    VLOG(1) << "Invalid byte range found.";
    effective_load_flags_ |= kLoadDisableCache;
    return;
  }
  custom_request = *request_;
  custom_request.extra_headers.Erase("Range");
  request_ = &custom_request;
  partial->SetExtraHeaders(custom_request.extra_headers);
  partial_ = std::move(partial);
}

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

bool HttpCache::Transaction::IsUnsafeEntryMethod() const {
  const std::string& method = request_->method;
  return method == "PUT" || method == "PATCH" || method == "DELETE";
}

int HttpCache::Transaction::DoLoop(int result) {
  CHECK(!in_do_loop) << "the loop entered while it runs";
  in_do_loop = true;
  int rv = result;
  do {
    const State state = next_state_;
    next_state_ = State::UNSET;
    TraceState(state, rv);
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
  in_do_loop = false;
  return rv;
}

void HttpCache::Transaction::OnIOComplete(int result) {
  if (waiting_for_cache_io) {
    CHECK(result != ERR_CACHE_RACE) << "a cache answer on the network's path";
    pending_io_result = result;
    return;
  }
  const int rv = DoLoop(result);
  if (rv != ERR_IO_PENDING && callback_) {
    read_buf_ = nullptr;
    std::move(callback_).Run(rv);
  }
}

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
  if (result == OK) {
    entry_ = new_entry;
  } else {
    mode_ = NONE;
  }
  new_entry.reset();
  if (std::optional<int> network_result = std::exchange(pending_io_result, std::nullopt))
    OnIOComplete(*network_result);
}

int HttpCache::Transaction::DoGetBackend() {
  // A restart of the headers phase may come after the cache went (an
  // answer that was out when the entry failed).
  if (!cache_) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_UNEXPECTED;
  }
  next_state_ = State::GET_BACKEND_COMPLETE;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_GET_BACKEND);
  const int rv = cache_->WaitForBackend(this);
  cache_pending = rv == ERR_IO_PENDING;
  return rv;
}

int HttpCache::Transaction::DoGetBackendComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_GET_BACKEND, result);
  // A failed backend shows as a missing one.
  cache_pending = false;
  mode_ = NONE;
  std::optional<std::string> key = GenerateCacheKeyForRequest(*request_);
  if (!ShouldBypassCache() && key) {
    cache_key_ = std::move(*key);
    if (effective_load_flags_ & kLoadOnlyFromCache) {
      if (effective_load_flags_ & kLoadBypassCache) {
        next_state_ = State::FINISH_HEADERS;
        return ERR_CACHE_MISS;
      }
      mode_ = external_validation.initialized ? NONE : READ;
    } else {
      CHECK(!done_headers_create_new_entry) << "a new entry left pending";
      mode_ = (effective_load_flags_ & kLoadBypassCache) ? WRITE : READ_WRITE;
      if (external_validation.initialized) mode_ = UPDATE;
    }
  }
  if (IsUnsafeEntryMethod() && mode_ != WRITE && mode_ != READ_WRITE) mode_ = NONE;
  if (request_->method == "HEAD" && mode_ == WRITE) mode_ = NONE;
  if (!(mode_ & READ_META) && (effective_load_flags_ & kLoadOnlyFromCache)) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_CACHE_MISS;
  }
  if (mode_ == NONE) PassRangeThrough();
  range_requested = partial_ != nullptr;
  TRACE_EVENT_INSTANT("net", "DoGetBackendComplete", StateTrack(), "mode",
                      static_cast<int>(mode_), "should_pass_through",
                      mode_ == NONE);
  next_state_ = mode_ == NONE ? State::SEND_REQUEST : State::INIT_ENTRY;
  return OK;
}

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
    next_state_ =
        reading_ ? State::SEND_REQUEST : State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
  if (result == ERR_INCONSISTENT_IP_ADDRESS_SPACE) {
    DoomUnreliableEntry();
    next_state_ = State::NONE;
    return result;
  }
  DoneWithEntry(true);
  next_state_ = State::NONE;
  return result;
}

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

int HttpCache::Transaction::DoSendRequest() {
  TRACE_EVENT("net", "HttpCache::Transaction::DoSendRequest");
  if (!cache_) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_UNEXPECTED;
  }
  send_request_since = NowTicks();
  network_trans = cache_->network_layer()->CreateTransaction(priority_);
  if (connected_callback_) network_trans->SetConnectedCallback(connected_callback_);
  if (request_headers_callback_)
    network_trans->SetRequestHeadersCallback(std::move(request_headers_callback_));
  if (response_headers_callback_)
    network_trans->SetResponseHeadersCallback(std::move(response_headers_callback_));
  if (early_response_headers_callback_) {
    network_trans->SetEarlyResponseHeadersCallback(
        early_response_headers_callback_);
  }
  old_load_timing_.reset();
  old_remote_endpoint_ = IPEndPoint();
  has_old_remote_endpoint_ = false;
  if (websocket_create_helper_)
    network_trans->SetWebSocketStreamHelper(websocket_create_helper_);
  if (!read_allowed_callback_.is_null())
    network_trans->SetReadAllowedCallback(read_allowed_callback_);
  if (nvs_in_use) {
    // Nothing is fetched or stored under a borrowed URL: it is only
    // validated.
    CHECK((mode_ & READ_META) && !couldnt_conditionalize_request && !partial_)
        << "a borrowed entry's URL fetched in mode " << mode_;
  }
  next_state_ = State::SEND_REQUEST_COMPLETE;
  const int rv = network_trans->Start(request_, io_callback, net_log_);
  if (!waiting_for_cache_io || rv == ERR_IO_PENDING) return rv;
  // Handled once the cache has answered.
  pending_io_result = rv;
  return ERR_IO_PENDING;
}

int HttpCache::Transaction::DoSendRequestComplete(int result) {
  TRACE_EVENT_INSTANT("net", "DoSendRequestComplete", StateTrack(), "result",
                      result, "elapsed",
                      (NowTicks() - send_request_since).InMicroseconds());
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
  // The record keeps the stored response, when there is one: only how the
  // request went is taken from the network's.
  if (const HttpResponseInfo* info = network_trans->ResponseInfo()) {
    response_.network_accessed = info->network_accessed;
    response_.proxy_chain = info->proxy_chain;
    response_.restricted_prefetch = info->restricted_prefetch;
    response_.resolve_error_info = info->resolve_error_info;
    if (IsCertificateError(result)) response_.ssl_info = info->ssl_info;
    if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED)
      response_.cert_request_info = info->cert_request_info;
  }
  SetCacheEntryStatus(CacheEntryStatus::kOther, 2);
  if (result == ERR_INCONSISTENT_IP_ADDRESS_SPACE) {
    DoomUnreliableEntry();
  } else if (response_.was_cached) {
    // The stored response stays as it was. An entry made for this answer
    // stays held: a restart with a certificate or past the error may still
    // fill it, and giving the transaction up leaves it unfinished.
    // A request the cache made conditional goes out again as the caller
    // sent it: without the entry, an answer to the cache's own validators
    // would mean nothing to the caller.
    if (mode_ == READ_WRITE) DropCacheValidators();
    DoneWithEntry(true);
  }
  next_state_ = State::FINISH_HEADERS;
  return result;
}

void HttpCache::Transaction::DropCacheValidators() {
  if (partial_) return PassRangeThrough();
  if (request_ != &custom_request) return;
  // In the read-and-validate mode the caller sent none of these.
  for (const char* name : {"If-None-Match", "If-Modified-Since", "If-Range"})
    custom_request.extra_headers.Erase(name);
}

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

int HttpCache::Transaction::DoRestartHeadersPhase(int result) {
  network_trans.reset();
  new_response = nullptr;
  entry_.reset();
  new_entry.reset();
  done_headers_create_new_entry = false;
  // Whether the stored response could be validated is a fact of the entry
  // just left: the next one may have validators.
  couldnt_conditionalize_request = false;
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

int HttpCache::Transaction::DoFinishHeaders(int result) {
  response_.cache_status = static_cast<int32_t>(cache_entry_status);
  if (auth_response.headers)
    auth_response.cache_status = static_cast<int32_t>(cache_entry_status);
  if (!cache_ || !entry_ || result != OK) {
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
  const int rv = cache_->FinishHeadersPhase(entry_, this, partial_ != nullptr);
  if (rv == ERR_IO_PENDING) {
    // Another transaction writes the body this one cannot share yet.
    cache_pending = true;
    AddCacheLockTimeoutHandler(entry_);
  }
  return rv;
}

int HttpCache::Transaction::DoFinishHeadersComplete(int result) {
  entry_lock_waiting_since = base::MonotonicTime();
  if (result == ERR_CACHE_RACE || result == ERR_CACHE_LOCK_TIMEOUT) {
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return result;
  }
  if (network_trans && InWriters()) {
    entry_->writers->SetNetworkTransaction(this, std::move(network_trans));
    moved_network_transaction_to_writers = true;
  }
  next_state_ = State::NONE;
  // A range that is being read goes on with its next piece.
  if (reading_) return ChooseReadState();
  return result;
}

HttpTransaction* HttpCache::Transaction::ActiveNetworkTransaction() const {
  if (network_trans) return network_trans.get();
  return InWriters() ? entry_->writers->network_transaction() : nullptr;
}

base::MonotonicTime HttpCache::Transaction::NowTicks() const {
  HttpCache* cache = cache_.get();
  return cache ? cache->tick_clock()->Now() : base::MonotonicNow();
}

int HttpCache::Transaction::ContinueAfterRetry(int rv,
                                               NetCompletionCallback callback) {
  if (rv != ERR_IO_PENDING) rv = DoLoop(rv);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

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

void HttpCache::Transaction::StopCacheWrite() {
  if (!cache_ || !(mode_ & WRITE) || is_sparse || range_requested) return;
  // While the stored response is being validated the network's answer is
  // the cache's to read: leaving the entry then would hand the caller the
  // 304 of a conditional request it never made.
  if (mode_ == READ_WRITE) return;
  if (ActiveNetworkTransaction()) EndCacheWriting(false);
}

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

HttpTransaction* HttpCache::Transaction::OwnedOrHandedOverNetworkTransaction()
    const {
  if (network_trans) return network_trans.get();
  if (moved_network_transaction_to_writers && InWriters())
    return entry_->writers->network_transaction();
  return nullptr;
}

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

void HttpCache::Transaction::DropNetworkTransaction() {
  if (!network_trans) return;
  SaveNetworkTransactionFacts(*network_trans);
  network_trans.reset();
}

int64_t HttpCache::Transaction::TotalReceivedBytes() const {
  HttpTransaction* network = OwnedOrHandedOverNetworkTransaction();
  return old_total_received_bytes_ +
         (network ? network->TotalReceivedBytes() : 0);
}

int64_t HttpCache::Transaction::TotalSentBytes() const {
  HttpTransaction* network = OwnedOrHandedOverNetworkTransaction();
  return old_total_sent_bytes_ + (network ? network->TotalSentBytes() : 0);
}

int64_t HttpCache::Transaction::ReceivedBodyBytes() const {
  HttpTransaction* network = OwnedOrHandedOverNetworkTransaction();
  return network ? network->ReceivedBodyBytes() : old_received_body_bytes_;
}

void HttpCache::Transaction::MarkBodyConsumed() {
  if (cache_ && entry_ && !InWriters()) DoneWithEntry(true);
}

const HttpResponseInfo* HttpCache::Transaction::ResponseInfo() const {
  return auth_response.headers ? &auth_response : &response_;
}

LoadState HttpCache::Transaction::CurrentLoadState() const {
  // Nothing is asked of this transaction while no callback waits.
  if (!callback_) return LoadState::IDLE;
  LoadState state = LoadState::WAITING_FOR_CACHE;
  if (HttpTransaction* network = ActiveNetworkTransaction()) {
    state = network->CurrentLoadState();
  } else if (entry_ || !request_) {
    return LoadState::IDLE;
  }
  if (state != LoadState::WAITING_FOR_CACHE) return state;
  // Waiting for the cache means waiting for whoever holds the entry.
  HttpCache* cache = cache_.get();
  return cache ? cache->LoadStateForPendingTransaction(this) : LoadState::IDLE;
}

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

void HttpCache::Transaction::ChangePriority(NetRequestPriority priority) {
  priority_ = priority;
  if (network_trans) network_trans->ChangePriority(priority);
  if (InWriters()) entry_->writers->UpdatePriority(this, priority);
}

void HttpCache::Transaction::SetConnectedCallback(
    const ConnectedCallback& callback) {
  connected_callback_ = callback;
}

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

void HttpCache::Transaction::SetReadAllowedCallback(
    base::ReusableCallback<bool()> callback) {
  read_allowed_callback_ = std::move(callback);
}

void HttpCache::Transaction::SetModifyRequestHeadersCallback(
    ModifyRequestHeadersCallback /*callback*/) {}

void HttpCache::Transaction::SetWebSocketHandshakeStreamCreateHelper(
    WebSocketHandshakeStreamCreateHelper* helper) {
  websocket_create_helper_ = helper;
  if (HttpTransaction* network = ActiveNetworkTransaction())
    network->SetWebSocketStreamHelper(helper);
}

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
