// Range handling in the cache transaction: the walk over a range's stored
// and missing pieces, the checks of a partial-content answer against the
// stored pieces, and restarting or dropping the range over the entry.

#include "net/http/cache/http_cache_transaction.h"

#include <utility>

#include "base/check.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"

namespace net {

void HttpCache::Transaction::PassRangeThrough() {
  if (!partial_) return;
  partial_->RestoreRangeHeaders(&custom_request.extra_headers);
  partial_.reset();
}

int HttpCache::Transaction::BeginRangeValidation() {
  const bool stored_206 = response_.headers->response_code() == 206;
  if (!stored_206 && !partial_ && !truncated_) return BeginValidation();
  if (nvs_in_use) {
    // Pieces stored under another URL are not put together for this one.
    return RestartWithoutNoVarySearchMatch(
        true, NoVarySearchUseResult::kIncompleteBody);
  }
  SetCacheEntryStatus(CacheEntryStatus::kOther, 8);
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
  return entry_->disk_entry->ReadyForSparseIO(io_callback);
}

int HttpCache::Transaction::DoCacheWaitSparseReadyComplete(int /*result*/) {
  if (!cache_) {
    next_state_ = State::FINISH_HEADERS;
    return ERR_UNEXPECTED;
  }
  return CheckStoredRangeHeaders();
}

int HttpCache::Transaction::CheckStoredRangeHeaders() {
  if (!partial_->ApplyStoredHeaders(*response_.headers, entry_->disk_entry,
                                    truncated_, entry_->writers != nullptr)) {
    return RestartRangeRequest();
  }
  if (response_.headers->response_code() == 206) is_sparse = true;
  // The stored data is fine, but the range asked for may lie outside it.
  if (!partial_->ResolveRequestedRange()) invalid_range = true;
  next_state_ = State::START_RANGE_VALIDATION;
  return OK;
}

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
  if (reading_ && partial_->IsCurrentPieceCached()) {
    // The next piece comes from the entry: the caller hears of it.
    next_state_ = State::NOTIFY_CONNECTED;
    return OK;
  }
  return BeginValidation();
}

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
    if (!reading_ && code != 206 && !is_sparse &&
        (code == 200 || (!truncated_ && code != 304 && code != 416))) {
      // The server ignored the range: its answer is a whole response.
      partial_.reset();
      truncated_ = false;
      return true;
    }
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

void HttpCache::Transaction::AbandonRangeHandling() {
  SetCacheEntryStatus(CacheEntryStatus::kOther, 11);
  DoneWithEntry(mode_ != WRITE);
  partial_.reset();
}

int HttpCache::Transaction::RestartRangeRequest() {
  net_log_.AddEntry(NetLogEventType::HTTP_CACHE_RESTART_PARTIAL_REQUEST);
  ResetRangeState(!range_requested);
  CHECK(!nvs_in_use) << "a range restart over a borrowed entry";
  // The doom is done: a new entry takes the network's answer.
  mode_ = WRITE;
  next_state_ = State::CREATE_ENTRY;
  return OK;
}

void HttpCache::Transaction::ResetRangeState(bool delete_object) {
  if (partial_) partial_->RestoreRangeHeaders(&custom_request.extra_headers);
  DoomRangeEntry(delete_object);
  if (delete_object) return;
  // The caller's range is walked afresh over the new entry.
  partial_ = std::make_unique<PartialRangeData>();
  custom_request.extra_headers.Erase("Range");
  if (partial_->ParseRangeRequest(initial_request->extra_headers)) {
    partial_->SetExtraHeaders(custom_request.extra_headers);
    partial_->RestoreRangeHeaders(&custom_request.extra_headers);
  } else {
    partial_.reset();
  }
}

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

}  // namespace net
