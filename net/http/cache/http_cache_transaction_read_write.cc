// Reading and writing in the cache transaction: the stored response read
// and written with its entry hints, the body read from the entry (and
// decompressed), from the network or through the entry's writers, and
// the disk time these take.

#include "net/http/cache/http_cache_transaction.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_status_flags.h"
#include "net/http/cache/http_cache_stored_response.h"
#include "net/http/http_util.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"

namespace net {

namespace {

// Entries the store keeps hints for: unusable without a validation that
// cannot be made; written for a main-frame navigation or a shared resource.
constexpr uint8_t kEntryHintUnusable = 1 << 0;
constexpr uint8_t kEntryHintMainFrameOrShared = 1 << 1;

constinit const base::Feature kHttpCacheSkipUnusableEntry{
    "HttpCacheSkipUnusableEntry", base::FEATURE_ENABLED_BY_DEFAULT};

// Splits the entry-rejection record by whether the request's main-frame
// origin was visited recently.
constinit const base::Feature kUpdateIsMainFrameOriginRecentlyAccessed{
    "UpdateIsMainFrameOriginRecentlyAccessed",
    base::FEATURE_DISABLED_BY_DEFAULT};

constexpr int kMinCompressedReadSize = 32768;
constexpr int64_t kMaxResumableLength = 2147483647;

}  // namespace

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

bool HttpCache::Transaction::IsUnusableByCachingHeaders() {
  if (response_.unused_since_prefetch || !response_.headers) return false;
  const HttpResponseHeaders& headers = *response_.headers;
  const int code = headers.response_code();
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
  if (!recorded_freshness_histogram) {
    recorded_freshness_histogram = true;
    base::RecordHistogramBoolean("HttpCache.ResponseFreshnessIsZero",
                                 lifetimes.freshness.IsZero());
  }
  return lifetimes.freshness.IsZero() && lifetimes.staleness.IsZero();
}

int HttpCache::Transaction::DoCacheReadResponse() {
  io_buf_len = entry_->disk_entry->StreamSize(0);
  io_buf_ = SizedNetBuffer::Create(io_buf_len);
  next_state_ = State::CACHE_READ_RESPONSE_COMPLETE;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_READ_INFO);
  StartDiskTime();
  return entry_->disk_entry->ReadData(0, 0, io_buf_.get(), io_buf_len,
                                      io_callback);
}

int HttpCache::Transaction::DoCacheReadResponseComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_READ_INFO,
                                    result);
  EndDiskReadTime();
  read_headers_since = NowTicks();
  HttpResponseInfo stored;
  bool truncated = false;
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
      // Pieces of a body over 2 GiB are not put back together. A borrowed
      // entry is only ever read or validated: a request that may go out
      // fetches its own URL instead, and the index forgets the borrowed one.
      if (nvs_in_use && !(effective_load_flags_ & kLoadOnlyFromCache)) {
        return RestartWithoutNoVarySearchMatch(
            true, NoVarySearchUseResult::kIncompleteBody);
      }
      DoneWithEntry(false);
      if (effective_load_flags_ & kLoadOnlyFromCache) {
        next_state_ = State::FINISH_HEADERS;
        return ERR_CACHE_MISS;
      }
      next_state_ = State::SEND_REQUEST;
      return OK;
    }
  }
  // A response prefetched under the restricted rule answers only the
  // requests that may use it; this one fetches its own, which replaces it
  // in the entry held. Pieces and an entry borrowed for another URL are
  // left as stored, and a read that may not go out misses.
  if (response_.restricted_prefetch &&
      !(effective_load_flags_ & kLoadCanUseRestrictedPrefetchForMainFrame)) {
    if ((mode_ & WRITE) && !partial_ && !truncated_ && !nvs_in_use &&
        response_.headers->response_code() != 206) {
      next_state_ = State::SEND_REQUEST;
      return OK;
    }
    // A borrowed entry stays for the requests that may use it; this one
    // fetches its own URL.
    if (nvs_in_use && !(effective_load_flags_ & kLoadOnlyFromCache)) {
      EndDecompression("restart");
      return RestartWithoutNoVarySearchMatch(
          false, NoVarySearchUseResult::kNotSuitable);
    }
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
  if (response_.unused_since_prefetch != prefetch) {
    updated_prefetch_response = std::make_unique<HttpResponseInfo>(response_);
    updated_prefetch_response->unused_since_prefetch = prefetch;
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

int HttpCache::Transaction::DoCacheWriteUpdatedPrefetchResponseComplete(
    int result) {
  updated_prefetch_response.reset();
  next_state_ = State::CACHE_DISPATCH_VALIDATION;
  OnWriteResponseInfoToEntryComplete(result);
  return OK;
}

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
    next_state_ = State::INIT_ENTRY;
    EntryRef entry = std::move(entry_);
    cache_->DoomEntryValidationNoMatch(entry);
    return OK;
  }
  next_state_ = State::CACHE_WRITE_RESPONSE_COMPLETE;
  return WriteResponseInfoToEntry(response_, truncated_);
}

int HttpCache::Transaction::DoCacheWriteResponseComplete(int result) {
  next_state_ = State::TRUNCATE_CACHED_DATA;
  OnWriteResponseInfoToEntryComplete(result);
  return OK;
}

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

int HttpCache::Transaction::WriteResponseInfoToEntry(const HttpResponseInfo& r,
                                                     bool truncated) {
  TRACE_EVENT_INSTANT("net", "WriteResponseInfoToEntry", StateTrack(), "truncated",
                      truncated);
  if (!entry_ || !entry_->disk_entry) return OK;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_WRITE_INFO);
  if (!r.headers || IsCertStatusError(r.ssl_info.cert_status) ||
      ShouldNotStore(*r.headers)) {
    // Passed on without being stored.
    if (partial_ && response_.headers) {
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
  return entry_->disk_entry->WriteData(0, 0, io_buf_.get(), io_buf_len,
                                       io_callback, true);
}

void HttpCache::Transaction::OnWriteResponseInfoToEntryComplete(int result) {
  TRACE_EVENT_INSTANT("net", "OnWriteResponseInfoToEntryComplete", StateTrack(),
                      "result", result);
  EndDiskWriteTime();
  io_buf_ = nullptr;
  if (!entry_) return;
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_WRITE_INFO,
                                    result);
  // A short or failed write: the entry is given up, the transaction goes
  // on without it.
  if (result != io_buf_len) DoneWithEntry(false);
}

int HttpCache::Transaction::Read(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback) {
  TRACE_EVENT_INSTANT("net", "Read", StateTrack(), "buf_len", buf_len);
  if (!cache_) return ERR_UNEXPECTED;
  if (auth_response.headers && mode_ != NONE) {
    // The caller reads the challenge's body instead of answering it.
    SetCacheEntryStatus(CacheEntryStatus::kOther, 1);
    EndCacheWriting(mode_ == READ_WRITE);
  }
  reading_ = true;
  if (request_->method == "HEAD") return 0;
  read_buf_ = buf;
  read_buf_len = buf_len;
  if (const int rv = ChooseReadState(); next_state_ == State::NONE) return rv;
  const int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

int HttpCache::Transaction::OnCompressedBodyRead(int result) {
  // A failed disk read leaves the decompressor to the transaction's end,
  // which closes its event.
  if (result < 0) return OnCacheReadFailure(result, /*restart=*/false);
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
  compressed_offset += consumed;
  if (produced > 0) {
    read_offset += produced;
    return produced;
  }
  next_state_ = State::CACHE_READ_DATA;  // More input is needed.
  return OK;
}

int HttpCache::Transaction::OnCacheReadFailure(int /*result*/, bool restart) {
  if (HttpCache* cache = cache_.get()) cache->DoomActiveEntry(cache_key_);
  if (!restart) {
    // Data already reached the caller: nothing is retried. The entry is
    // given up, so a later read cannot take stream 1 for the body again
    // (after a decompression failure it would hand out compressed bytes);
    // it answers this failure rather than a clean end.
    DoneWithEntry(false);
    shared_writing_error = ERR_CACHE_READ_FAILURE;
    next_state_ = State::NONE;
    return ERR_CACHE_READ_FAILURE;
  }
  if (EntryRef entry = std::move(entry_)) {
    if (HttpCache* cache = cache_.get())
      cache->LeaveEntry(entry, this, true, partial_ != nullptr);
  }
  is_sparse = false;
  PassRangeThrough();
  EndDecompression("restart");
  next_state_ = State::GET_BACKEND;
  return OK;
}

void HttpCache::Transaction::DoomUnreliableEntry() {
  if (HttpCache* cache = cache_.get()) cache->DoomActiveEntry(cache_key_);
  DoneWithEntry(false);
}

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
  // A writer that joined late, or lags behind the others, first catches
  // up from the entry, also once the group no longer writes: the network's
  // next bytes follow the stored ones. (A short cache write leaves the one
  // writer that read past the stored bytes.)
  const int64_t stored = entry_->disk_entry->StreamSize(1);
  const bool caught_up =
      read_offset == stored ||
      (entry_->writers->network_read_only() && read_offset > stored);
  next_state_ = caught_up ? State::NETWORK_READ_CACHE_WRITE : State::CACHE_READ_DATA;
  return OK;
}

int HttpCache::Transaction::DoNetworkReadCacheWrite() {
  next_state_ = State::NETWORK_READ_CACHE_WRITE_COMPLETE;
  if (!InWriters()) return shared_writing_error;
  return entry_->writers->Read(read_buf_.get(), read_buf_len, io_callback,
                               this);
}

int HttpCache::Transaction::DoNetworkReadCacheWriteComplete(int result) {
  next_state_ = State::NONE;
  if (!cache_) return ERR_UNEXPECTED;
  if (result >= 0 && partial_) return OnRangeNetworkReadDone(result);
  if (result > 0) read_offset += result;
  return result;
}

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

void HttpCache::Transaction::AddDiskCacheWriteTime(base::TimeDelta elapsed) {
  total_disk_cache_write_time =
      total_disk_cache_write_time.value_or(base::TimeDelta()) + elapsed;
}

void HttpCache::Transaction::StartDiskTime() {
  if (!partial_) last_disk_cache_access_start = NowTicks();
}

void HttpCache::Transaction::EndDiskReadTime() {
  if (last_disk_cache_access_start == base::MonotonicTime()) return;
  total_disk_cache_read_time =
      total_disk_cache_read_time.value_or(base::TimeDelta()) +
      (NowTicks() - last_disk_cache_access_start);
  last_disk_cache_access_start = base::MonotonicTime();
}

void HttpCache::Transaction::EndDiskWriteTime() {
  if (last_disk_cache_access_start == base::MonotonicTime()) return;
  AddDiskCacheWriteTime(NowTicks() - last_disk_cache_access_start);
  last_disk_cache_access_start = base::MonotonicTime();
}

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
  record_size("HttpCache.Experimental.Read.EntryTotalSize",
              int64_t{info_size} + content_size);
  if (decompressor_) {
    // What the last step left is decompressed without a disk read.
    if (decompressor_->has_pending_input()) return 1;
    // Input is read in chunks that do not shrink with the caller's
    // buffer: tiny chunks would stall the decompressor without output.
    const int length = std::max(read_buf_len, kMinCompressedReadSize);
    NetBuffer* input = decompressor_->PrepareInput(length);
    StartDiskTime();
    CHECK(compressed_offset < (int64_t{1} << 31)) << "a compressed body over 2 GiB";
    return entry_->disk_entry->ReadData(1, compressed_offset, input, length,
                                        io_callback);
  }
  StartDiskTime();
  return entry_->disk_entry->ReadData(1, read_offset, read_buf_.get(),
                                      read_buf_len, io_callback);
}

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
    DoneWithEntry(true);
    return 0;
  }
  return OnCacheReadFailure(result, /*restart=*/false);
}

int HttpCache::Transaction::DoNetworkRead() {
  next_state_ = State::NETWORK_READ_COMPLETE;
  return network_trans->Read(read_buf_.get(), read_buf_len, io_callback);
}

int HttpCache::Transaction::DoNetworkReadComplete(int result) {
  next_state_ = State::NONE;
  if (!cache_) return ERR_UNEXPECTED;
  if (partial_) return OnRangeNetworkReadDone(result);
  if (result > 0) read_offset += result;
  return result;
}

}  // namespace net
