// Entry handling of the cache transaction: opening, creating and dooming
// the entry, joining its queue and the wait for it, the calls the cache
// makes as the entry's writers change, leaving the entry, and the cache
// status and statistics recorded when the transaction ends.

#include "net/http/cache/http_cache_transaction.h"
#include "net/http/request_priority_task_runner.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/log/net_log.h"
#include "url/security_origin.h"

namespace net {

namespace {

constexpr base::TimeDelta kEntryLockTimeout = base::TimeDelta::FromSeconds(20);
// A range request does not wait long for a writer it cannot join.
constexpr base::TimeDelta kRangeEntryLockTimeout =
    base::TimeDelta::FromMilliseconds(25);

}  // namespace

void HttpCache::Transaction::RecordCachePatternHistograms() {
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
  const std::optional<url::SecurityOrigin>& top_frame =
      request_->top_frame_origin;
  const bool third_party =
      top_frame && !top_frame->SameAs(url::SecurityOrigin(request_->url));
  bool no_store = false;
  bool main_frame_html = false;
  if (const HttpResponseHeaders* headers = response_.headers.get()) {
    size_t position = 0;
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
    base::RecordHistogramCustomTimes("HttpCache.AccessToDone2.Used", total, ms,
                                     base::TimeDelta::FromSeconds(3), 100);
  }
}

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
  // validated, never made. A caller's own validators are for its own URL:
  // sent for a borrowed one they would ask about another response, and a
  // borrowed entry they do not match would leave the request fetching the
  // borrowed URL without the cache.
  if ((mode_ == READ || mode_ == READ_WRITE) && nvs_enabled && !partial_ &&
      (request_->method == "GET" || request_->method == "HEAD")) {
    nvs_use_result = LookupRequestInNoVarySearchCache();
    if (nvs_use_result == NoVarySearchUseResult::kUsed &&
        nvs_not_usable_since == base::MonotonicTime())
      nvs_not_usable_since = NowTicks();
  } else {
    RecordNoVarySearchLostTime();
  }
  next_state_ = State::OPEN_OR_CREATE_ENTRY;
  return OK;
}

int HttpCache::Transaction::DoOpenOrCreateEntry() {
  next_state_ = State::OPEN_OR_CREATE_ENTRY_COMPLETE;
  cache_pending = true;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_OPEN_OR_CREATE_ENTRY);
  first_cache_access_since = NowTicks();
  const bool first_open = !has_opened_or_created_entry;
  has_opened_or_created_entry = true;
  record_entry_open_or_creation_time = false;
  new_entry = cache_->LookUpActiveEntry(cache_key_);
  if (new_entry) return OK;
  disk_cache::DiskCacheBackend* backend = cache_->HttpCacheCurrentBackend();
  const bool rejected = RejectByEntryHints(backend->GetEntryHints(cache_key_));
  if (rejected) {
    // What the store kept cannot be used or revalidated: it goes, and
    // the answer replaces it. The doom runs on without a callback: nothing
    // here waits for it, whether it completes now or later.
    if (!nvs_in_use) {
      static_cast<void>(backend->DoomEntry(cache_key_, priority_, {}));
    }
    couldnt_conditionalize_request = true;
    SetCacheEntryStatus(CacheEntryStatus::kCantConditionalize);
  }
  record_entry_open_or_creation_time = first_open;
  if (cache_->avoid_entry_creation_for_no_store() && !partial_ &&
      cache_->KeyHadNoStoreResponse(cache_key_)) {
    return ERR_CACHE_ENTRY_NOT_SUITABLE;
  }
  CHECK(mode_ != NONE && mode_ != WRITE) << "an open in mode " << mode_;
  // Reads never make an entry, nor does HEAD: its answer has no body. Nor
  // does a borrowed entry's URL, which is not this request's.
  const bool open_only = IsUnsafeEntryMethod() ||
                         (request_->method == "HEAD" && mode_ == READ_WRITE);
  if (mode_ == READ_WRITE && !open_only && !nvs_in_use)
    return cache_->OpenOrCreateEntry(cache_key_, &new_entry, this);
  if (rejected) return ERR_CACHE_ENTRY_NOT_SUITABLE;
  return cache_->OpenEntry(cache_key_, &new_entry, this);
}

int HttpCache::Transaction::DoOpenOrCreateEntryComplete(int result) {
  cache_pending = false;
  if (result == OK && !new_entry) result = ERR_CACHE_RACE;
  TRACE_EVENT_INSTANT("net", "DoOpenOrCreateEntryComplete", StateTrack(), "result",
                      result != OK          ? "failed"
                      : new_entry->opened ? "opened"
                                          : "created");
  const bool record = record_entry_open_or_creation_time && cache_ &&
                      cache_->HttpCacheCurrentBackend() &&
                      cache_->HttpCacheCurrentBackend()->cache_kind() !=
                          disk_cache::kMemoryCacheKind;
  record_entry_open_or_creation_time = false;
  if (result == OK) {
    net_log_.EndEventWithStringParams(NetLogEventType::HTTP_CACHE_OPEN_OR_CREATE_ENTRY,
                                      "result", new_entry->opened ? "opened" : "created");
  } else {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_OPEN_OR_CREATE_ENTRY,
                                      result);
  }
  if (result == OK) {
    new_entry_opened_ = new_entry->opened;
    if (record) {
      base::RecordHistogramTimes(
          new_entry_opened_ ? "HttpCache.OpenDiskEntry" : "HttpCache.CreateDiskEntry",
          NowTicks() - first_cache_access_since);
    }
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

int HttpCache::Transaction::DoDoomEntry() {
  next_state_ = State::DOOM_ENTRY_COMPLETE;
  cache_pending = true;
  if (first_cache_access_since == base::MonotonicTime())
    first_cache_access_since = NowTicks();
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_DOOM_ENTRY);
  return cache_->DoomEntry(cache_key_, this);
}

int HttpCache::Transaction::DoDoomEntryComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_DOOM_ENTRY, result);
  cache_pending = false;
  // A failed doom still lets a new entry be made.
  next_state_ = result == ERR_CACHE_RACE ? State::HEADERS_PHASE_CANNOT_PROCEED
                                         : State::CREATE_ENTRY;
  return OK;
}

int HttpCache::Transaction::DoCreateEntry() {
  next_state_ = State::CREATE_ENTRY_COMPLETE;
  cache_pending = true;
  net_log_.BeginEvent(NetLogEventType::HTTP_CACHE_CREATE_ENTRY);
  return cache_->CreateEntry(cache_key_, &new_entry, this);
}

int HttpCache::Transaction::DoCreateEntryComplete(int result) {
  net_log_.EndEventWithNetErrorCode(NetLogEventType::HTTP_CACHE_CREATE_ENTRY, result);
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
    next_state_ = State::CACHE_WRITE_RESPONSE;
    return OK;
  }
  // The answer goes on without being stored.
  PassRangeThrough();
  next_state_ = State::SEND_REQUEST;
  return OK;
}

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
  AddCacheLockTimeoutHandler(new_entry);
  if (partial_ || mode_ != WRITE) return ERR_IO_PENDING;
  // A new whole body: the request goes out while the entry's queue is
  // worked through, so the queue adds nothing to its latency. Its answer
  // waits for the cache's.
  CHECK(!waiting_for_cache_io) << "a second parallel wait";
  waiting_for_cache_io = true;
  return OK;
}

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
  if (!waiting_for_cache_io) {
    entry_lock_waiting_since = base::MonotonicTime();
    cache_pending = false;
    if (result == OK) entry_ = new_entry;
    new_entry.reset();
  }
  if (result == ERR_CACHE_RACE) {
    next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
    return OK;
  }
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
  auto runner = PriorityTaskRunnerUsedBy("http_cache_transaction")
                    ? GetRequestPriorityTaskRunner(priority_)
                    : base::GetCurrentSingleThreadTaskRunner();
  runner->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&Transaction::OnEntryLockTimeout,
                          weak_factory_.GetWeakHandle(),
                          entry_lock_waiting_since),
      range_behind_exclusive_writer ? kRangeEntryLockTimeout : kEntryLockTimeout);
}

void HttpCache::Transaction::OnEntryLockTimeout(base::MonotonicTime start) {
  // A wait that already ended, or a later one, is not this timeout's; nor
  // is one the cache has granted or refused, whose answer is on its way.
  if (!cache_pending || entry_lock_waiting_since != start || !cache_) return;
  if (next_state_ == State::ADD_TO_ENTRY_COMPLETE || waiting_for_cache_io) {
    cache_->ForgetPendingTransaction(this);
  } else if (next_state_ == State::FINISH_HEADERS_COMPLETE && entry_) {
    // Its headers phase may have changed the entry: unless it only read,
    // the entry goes and those queued behind it start over.
    DoneWithEntry(false);
  } else {
    return;
  }
  OnCacheIOComplete(ERR_CACHE_LOCK_TIMEOUT);
}

void HttpCache::Transaction::ClearCachePending() { cache_pending = false; }

void HttpCache::Transaction::ValidationCannotProceed() {
  ReleaseEntryLater();
  next_state_ = State::HEADERS_PHASE_CANNOT_PROCEED;
}

void HttpCache::Transaction::WriteModeTransactionAboutToBecomeReader() {
  TRACE_EVENT_INSTANT("net", "WriteModeTransactionAboutToBecomeReader", StateTrack());
  mode_ = READ;
  SaveHandedOverNetworkTransactionFacts();
}

void HttpCache::Transaction::SaveHandedOverNetworkTransactionFacts() {
  if (!moved_network_transaction_to_writers) return;
  moved_network_transaction_to_writers = false;
  if (InWriters()) {
    if (HttpTransaction* network = entry_->writers->network_transaction())
      SaveNetworkTransactionFacts(*network);
  }
}

void HttpCache::Transaction::WriterAboutToBeRemovedFromEntry(int result) {
  TRACE_EVENT_INSTANT("net", "WriterAboutToBeRemovedFromEntry", StateTrack(), "result",
                      result);
  SaveHandedOverNetworkTransactionFacts();
  ReleaseEntryLater();
  mode_ = NONE;
  if (result < 0) shared_writing_error = result;
}

void HttpCache::Transaction::ReleaseEntryLater() {
  if (!entry_) return;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([](EntryRef) {}, std::move(entry_)));
}

void HttpCache::Transaction::DoneWithEntry(bool complete) {
  TRACE_EVENT_INSTANT("net", "DoneWithEntry", StateTrack(), "entry_is_complete",
                      complete);
  EntryRef entry = std::move(entry_);
  if (!entry) return;
  // The cache reads the mode: a transaction that only read leaves any
  // entry as it was.
  if (HttpCache* cache = cache_.get())
    cache->LeaveEntry(entry, this, complete, partial_ != nullptr);
  // From here on the transaction passes data through.
  mode_ = NONE;
}

void HttpCache::Transaction::SetCacheEntryStatus(CacheEntryStatus status) {
  if (cache_entry_status == CacheEntryStatus::kOther) return;
  cache_entry_status = status;
}

void HttpCache::Transaction::SetCacheEntryStatus(CacheEntryStatus status,
                                                 int reason) {
  if (cache_entry_status == CacheEntryStatus::kOther) return;
  cache_entry_status = status;
  not_covered_reason = reason;
}

}  // namespace net
