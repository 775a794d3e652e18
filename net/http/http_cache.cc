/*
 * Shares disk cache entries among HTTP transactions, letting one at a time through an entry's
 * headers phase while others queue, write or read. A transaction waits for the backend, acquires
 * an entry by key, gets its turn from add_to_entry_queue, passes FinishHeadersPhase into the
 * writers or done_headers_queue, and stays until LeaveEntry. The queues advance through posted
 * tasks, and waiting transactions hear results through OnCacheIOComplete. A doomed entry leaves
 * the map of active entries, so the next request for its key starts afresh while present users
 * finish with the old one.
 */
#include "net/http/http_cache.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/field_trial_params.h"
#include "base/strings/string_number_conversions.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/cert/crypto_hash.h"
#include "net/http/http_cache_key.h"
#include "net/http/http_cache_transaction.h"
#include "net/http/http_network_session.h"
#include "net/http/no_vary_search_cache.h"
#include "net/http/no_vary_search_cache_storage.h"
#include "net/http/no_vary_search_file_operations.h"
#include "net/http/http_request_info.h"

namespace net {

constinit const base::Feature kHttpCacheNoVarySearch{
    "HttpCacheNoVarySearch", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kHttpCacheZstdDecompression{
    "HttpCacheZstdDecompression", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constinit const base::Feature kAvoidEntryCreationForNoStore{
    "AvoidEntryCreationForNoStore", base::FEATURE_DISABLED_BY_DEFAULT};

// The load flag that keeps the response's cookies out of the jar; with
// the split by credentials it selects the uncredentialed keys.
constexpr int32_t kLoadDoNotSaveCookies = 1 << 6;

// 0 means no index. A value the index cannot take is treated like one that
// does not parse, rather than stopping the process.
uint32_t NoVarySearchMaxEntries() {
  std::optional<std::string> value =
      base::FindFeatureParamValue(kHttpCacheNoVarySearch, "max_entries");
  uint32_t max_entries = 0;
  // The limit is the largest signed 32-bit value. "0" is returned as given, while "2147483648"
  // parses but falls through to 1000.
  if (value && base::ParseDecimalUInt32(*value, &max_entries) &&
      max_entries <= 2147483647u) {
    return max_entries;
  }
  return 1000;
}

// Unlike the index bound, 0 is refused here and gives 1000: MarkKeyNoStore removes the back of its
// list once the size reaches the capacity, and with a capacity of 0 that list could be empty.
size_t NoStoreCapacity() {
  std::optional<std::string> value = base::FindFeatureParamValue(
      kAvoidEntryCreationForNoStore, "AvoidEntryCreationForNoStoreCacheSize");
  uint32_t capacity = 0;
  if (value && base::ParseDecimalUInt32(*value, &capacity) && capacity > 0)
    return capacity;
  return 1000;
}

}  // namespace

HttpCacheBackendFactory::HttpCacheBackendFactory(
    disk_cache::CacheKind kind, disk_cache::BackendChoice choice,
    disk_cache::CacheFileOperationsFactoryRef file_operations,
    base::FilePath directory, int32_t max_bytes, bool hard_reset)
    : kind_(kind),
      choice_(choice),
      file_operations_(std::move(file_operations)),
      directory_(std::move(directory)),
      max_bytes_(max_bytes),
      hard_reset_(hard_reset) {}

HttpCacheBackendFactory::~HttpCacheBackendFactory() = default;

std::unique_ptr<HttpCacheBackendFactory>
HttpCacheBackendFactory::CreateInMemoryCacheBackendFactory(int32_t max_bytes) {
  return std::make_unique<HttpCacheBackendFactory>(
      disk_cache::kMemoryCacheKind, disk_cache::BackendChoice::kDefault,
      nullptr, base::FilePath(), max_bytes, false);
}

// The answer comes either at once in the returned result or later through the callback.
// HttpCache::CreateBackend tells the two apart by ERR_IO_PENDING.
disk_cache::BackendCreationResult HttpCacheBackendFactory::CreateBackend(
    NetLog* net_log, disk_cache::BackendCreationCallback callback) {
  base::RecordHistogramBoolean("HttpCache.HardReset", hard_reset_);
  return disk_cache::CreateCacheBackend(
      kind_, choice_, file_operations_, directory_, max_bytes_,
      hard_reset_ ? disk_cache::ResetPolicy::kResetOnStart
                  : disk_cache::ResetPolicy::kResetOnError,
      net_log, std::move(callback));
}

std::optional<disk_cache::CacheKind> HttpCacheBackendFactory::GetCacheKind()
    const {
  return kind_;
}

// Refers to the cache weakly, because a transaction may keep the entry alive after the cache is
// destroyed.
HttpCache::ActiveCacheEntry::ActiveCacheEntry(
    HttpCache* owner, std::string entry_key, disk_cache::DiskCacheEntry* entry,
    bool was_opened)
    : cache(owner->weak_factory_.GetWeakHandle()),
      key(std::move(entry_key)),
      disk_entry(entry),
      opened(was_opened) {}

HttpCache::ActiveCacheEntry::~ActiveCacheEntry() {
  // The writers write into the disk entry: they go first.
  writers.reset();
  // Null once the cache's destructor has closed the entry, so that it is not closed twice.
  if (disk_entry) disk_entry->CloseEntry();
}

bool HttpCache::ActiveCacheEntry::HasWriter(
    const Transaction* transaction) const {
  return writers && writers->HasTransaction(transaction);
}

// Also false while a queue task is posted: that task holds the entry and releases it itself if it
// finds nothing left to do.
bool HttpCache::ActiveCacheEntry::IsUnused() const {
  return add_to_entry_queue.empty() && !headers_transaction &&
         done_headers_queue.empty() && readers.empty() && !writers &&
         !will_process_queued_transactions;
}

void HttpCache::ActiveCacheEntry::OnWritersDone(
    bool success, bool keep_entry,
    std::set<CacheWriterGroup::Writer*> make_readers) {
  // The call may drop the last reference but the one held here.
  EntryRef self = shared_from_this();
  if (HttpCache* owner = cache.get()) {
    owner->OnWritersDone(self, success, keep_entry, std::move(make_readers));
  } else {
    // Without a cache no queue can move on, so only the group is dropped.
    writers.reset();
  }
}

void HttpCache::ActiveCacheEntry::RestartEntryTransactions() {
  // Keeps the entry alive through the call, since dooming it removes the cache's own reference.
  EntryRef self = shared_from_this();
  if (HttpCache* owner = cache.get()) owner->FailEntryAndRestartQueued(self);
}

HttpCache::HttpCache(std::unique_ptr<HttpTransactionFactory> network_layer,
                     std::unique_ptr<HttpCacheBackendFactory> backend_factory,
                     base::WallClockSource* clock,
                     std::unique_ptr<NoVarySearchFileOperations> no_vary_search_files)
    : network_layer_(std::move(network_layer)),
      backend_factory_(std::move(backend_factory)),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()),
      zstd_decompression_(base::IsFeatureEnabled(kHttpCacheZstdDecompression)),
      no_store_capacity_(NoStoreCapacity()) {
  // The files are kept only together with an index. OnBackendCreated relies on this when it reads
  // the index's max_entries() after testing only the files.
  if (base::IsFeatureEnabled(kHttpCacheNoVarySearch)) {
    if (const uint32_t max_entries = NoVarySearchMaxEntries(); max_entries > 0) {
      no_vary_search_cache_ = std::make_unique<NoVarySearchCache>(max_entries);
      no_vary_search_files_ = std::move(no_vary_search_files);
    }
  }
}

HttpCache::~HttpCache() {
  // Done first, so that completions and queue tasks already under way find no cache while the
  // entries are torn down.
  weak_factory_.InvalidateAll();
  // Entries that transactions still hold outlive the cache: close them
  // while the store exists, so that nothing touches it afterwards.
  auto close = [](ActiveCacheEntry* entry) {
    if (!entry || !entry->disk_entry) return;
    entry->disk_entry->CloseEntry();
    entry->disk_entry = nullptr;
    entry->doomed = true;
  };
  // The writers' network reads end here too: they would write into the
  // closed entries.
  for (auto& [key, entry] : active_entries_) {
    entry->writers.reset();
    close(entry.get());
  }
  // Doomed entries are no longer in active_entries_; these weak references are how those still
  // held by someone are reached.
  for (const std::weak_ptr<ActiveCacheEntry>& weak : doomed_entries_) {
    if (EntryRef doomed = weak.lock()) {
      doomed->writers.reset();
      close(doomed.get());
    }
  }
  active_entries_.clear();
  backend_.reset();
}

std::unique_ptr<HttpTransaction> HttpCache::CreateTransaction(
    NetRequestPriority priority) {
  // The result is dropped here. A creation that is still pending or has failed shows up in
  // WaitForBackend.
  if (!backend_) CreateBackend(NetCompletionCallback());
  return std::make_unique<Transaction>(priority, this);
}

HttpNetworkSession* HttpCache::Session() { return network_layer_->Session(); }

// Starts the creation on the first call and lets calls made meanwhile join it. The factory is used
// up by one creation, so a later call returns ERR_FAILED even if a backend exists, and callers
// test backend_ first. The callback is kept only when this returns ERR_IO_PENDING; otherwise the
// return value is the answer and the callback is dropped.
int HttpCache::CreateBackend(NetCompletionCallback callback) {
  if (!backend_factory_) return ERR_FAILED;
  if (building_backend_) {
    if (callback) backend_callbacks_.push_back(std::move(callback));
    return ERR_IO_PENDING;
  }
  building_backend_ = true;
  HttpNetworkSession* session = network_layer_->Session();
  disk_cache::BackendCreationResult result = backend_factory_->CreateBackend(
      session ? session->net_log() : nullptr,
      base::BindSingleUse(&HttpCache::OnBackendCreated,
                          weak_factory_.GetWeakHandle()));
  if (result.net_error == ERR_IO_PENDING) {
    if (callback) backend_callbacks_.push_back(std::move(callback));
    return ERR_IO_PENDING;
  }
  const int rv = result.net_error;
  // The factory answered without using its callback, so the same completion step is run by hand.
  // backend_ is settled before the caller sees the result.
  OnBackendCreated(std::move(result));
  return rv;
}

void HttpCache::OnBackendCreated(disk_cache::BackendCreationResult result) {
  building_backend_ = false;
  // A failed creation leaves no factory: later requests fail at once.
  backend_factory_.reset();
  const int rv = result.net_error;
  if (rv == OK && no_vary_search_files_) {
    no_vary_search_storage_ = std::make_unique<NoVarySearchCacheStorage>();
    no_vary_search_storage_->Load(
        std::move(no_vary_search_files_), no_vary_search_cache_->max_entries(),
        base::BindSingleUse(&HttpCache::OnNoVarySearchIndexLoaded,
                            weak_factory_.GetWeakHandle()));
  }
  if (rv == OK) {
    backend_ = std::move(result.backend);
    // The size is recorded in units of 1024 bytes: a limit of 50 MiB is counted as 51200.
    base::RecordHistogramCustomCounts(
        "HttpCache.MaxFileSizeOnInit",
        static_cast<int32_t>(backend_->MaxEntryFileSize() / 1024), 1000,
        500000, 50);
  }
  // Each waiter is answered in a task of its own, in order, so that what
  // one does (even destroying the cache) never runs inside the others.
  for (NetCompletionCallback& callback : backend_callbacks_) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::WeakHandle<HttpCache> cache, NetCompletionCallback cb,
               int result) {
              if (cache) std::move(cb).Run(result);
            },
            weak_factory_.GetWeakHandle(), std::move(callback), rv));
  }
  backend_callbacks_.clear();
  // Posting, rather than calling, keeps a transaction from changing backend_waiters_ while this
  // loop walks it.
  for (Transaction* waiter : backend_waiters_) PostNotification(waiter, rv);
  backend_waiters_.clear();
}

void HttpCache::OnNoVarySearchIndexLoaded(
    std::unique_ptr<NoVarySearchCache> loaded) {
  // A failed load leaves the index in memory only.
  if (!loaded) return;
  // The configured bound first, so merging evicts only what it must.
  loaded->SetEntryLimit(no_vary_search_cache_->max_entries());
  // The in-memory index was in use while the file loaded, so its entries are carried over before
  // the loaded one takes its place.
  loaded->MergeEntriesFrom(*no_vary_search_cache_);
  no_vary_search_cache_ = std::move(loaded);
}

void HttpCache::GetBackend(GetBackendCallback callback) {
  if (backend_) {
    std::move(callback).Run(OK, backend_.get());
    return;
  }
  // The creation's waiters hear the result; this one then reads the
  // backend, unless the cache went away first.
  auto shared = std::make_shared<GetBackendCallback>(std::move(callback));
  const int rv = CreateBackend(base::BindSingleUse(
      [](base::WeakHandle<HttpCache> cache,
         std::shared_ptr<GetBackendCallback> callback, int result) {
        if (cache && *callback)
          std::move(*callback).Run(result, cache->backend_.get());
      },
      weak_factory_.GetWeakHandle(), shared));
  if (rv == ERR_IO_PENDING) {
    std::move(*shared).Run(ERR_IO_PENDING, nullptr);
    return;
  }
  // Answered at once: the completion above was dropped or never made.
  if (*shared) std::move(*shared).Run(rv, backend_.get());
}

// Keeps digests in a list with the most recently used at the front, plus an index from digest to
// list position. Splicing moves a node without invalidating its iterator, so the index needs no
// update. With a capacity of 1000, the 1001st distinct key pushes out the one unused for longest.
void HttpCache::MarkKeyNoStore(const std::string& key) {
  const KeyDigest digest = crypto::Sha256Digest(key);
  auto found = no_store_index_.find(digest);
  if (found != no_store_index_.end()) {
    no_store_keys_.splice(no_store_keys_.begin(), no_store_keys_, found->second);
    return;
  }
  if (no_store_keys_.size() >= no_store_capacity_) {
    // The index goes first, as it needs the digest that pop_back destroys.
    no_store_index_.erase(no_store_keys_.back());
    no_store_keys_.pop_back();
  }
  no_store_keys_.push_front(digest);
  no_store_index_[digest] = no_store_keys_.begin();
}

// A hit counts as a use and moves the key to the front, so asking about a key also delays its
// eviction.
bool HttpCache::KeyHadNoStoreResponse(const std::string& key) {
  auto found = no_store_index_.find(crypto::Sha256Digest(key));
  if (found == no_store_index_.end()) return false;
  no_store_keys_.splice(no_store_keys_.begin(), no_store_keys_, found->second);
  return true;
}

// ERR_FAILED means that there is no backend and none is being built, as after a failed creation.
// On ERR_IO_PENDING the raw pointer stays listed until OnBackendCreated, so a transaction that
// goes away earlier has to be removed with ForgetPendingTransaction.
int HttpCache::WaitForBackend(Transaction* transaction) {
  if (backend_) return OK;
  if (!building_backend_) return ERR_FAILED;
  backend_waiters_.push_back(transaction);
  return ERR_IO_PENDING;
}

// The entry is delivered through `slot`, which ProcessAddToEntryQueue fills when the transaction's
// turn comes; the slot must stay valid until then or until the request is forgotten. This never
// returns OK: even when the backend answers at once, success arrives through OnCacheIOComplete.
// Requests for a key that is already being opened wait for that operation instead of starting a
// second one.
int HttpCache::AcquireEntry(const std::string& key, EntryRequest request,
                            Transaction* transaction,
                            std::shared_ptr<ActiveCacheEntry>* slot) {
  if (!backend_) return ERR_FAILED;
  entry_slots_[transaction] = slot;
  auto active = active_entries_.find(key);
  if (active != active_entries_.end()) {
    AddTransactionToEntry(active->second, transaction);
    return ERR_IO_PENDING;
  }
  auto pending = pending_operations_.find(key);
  if (pending != pending_operations_.end()) {
    pending->second.waiters.push_back(transaction);
    return ERR_IO_PENDING;
  }
  // Recorded before the backend is called, because FinishEntryRequest takes this record out of the
  // map, also when the answer is immediate.
  pending_operations_[key].waiters.push_back(transaction);
  auto done = base::BindSingleUse(&HttpCache::OnEntryOpened,
                                  weak_factory_.GetWeakHandle(), key, request);
  disk_cache::EntryOpenResult result =
      request == EntryRequest::kOpen
          ? backend_->OpenEntry(key, transaction->priority_, std::move(done))
          : backend_->OpenOrCreateEntry(key, transaction->priority_,
                                        std::move(done));
  if (result.net_error() == ERR_IO_PENDING) return ERR_IO_PENDING;
  return FinishEntryRequest(key, request, std::move(result), transaction);
}

void HttpCache::OnEntryOpened(std::string key, EntryRequest request,
                              disk_cache::EntryOpenResult result) {
  FinishEntryRequest(key, request, std::move(result), nullptr);
}

// `caller` is the transaction still inside AcquireEntry, or null when the backend answered later.
// Its failure goes back as the return value and not as a notification, so it hears of it once. If
// three transactions wait on a kOpen that fails later, the first is notified of ERR_CACHE_MISS and
// the other two of ERR_CACHE_RACE.
int HttpCache::FinishEntryRequest(const std::string& key, EntryRequest request,
                                  disk_cache::EntryOpenResult result,
                                  Transaction* caller) {
  std::vector<Transaction*> waiters =
      std::move(pending_operations_.extract(key).mapped().waiters);
  int caller_result = ERR_IO_PENDING;
  if (result.net_error() == OK) {
    const bool opened = result.opened();
    EntryRef entry = MakeActiveEntry(key, result.ReleaseEntry(), opened);
    // Every one of them, the first too, takes its turn in the entry's
    // queue.
    for (Transaction* waiter : waiters) AddTransactionToEntry(entry, waiter);
    return caller_result;
  }
  for (size_t i = 0; i < waiters.size(); ++i) {
    Transaction* waiter = waiters[i];
    // Only the first asked; the others try again for themselves.
    const int rv = i > 0 ? ERR_CACHE_RACE
                   : request == EntryRequest::kOpen ? ERR_CACHE_MISS
                                                    : ERR_CACHE_CREATE_FAILURE;
    entry_slots_.erase(waiter);
    if (waiter == caller) {
      caller_result = rv;
    } else {
      PostNotification(waiter, rv);
    }
  }
  return caller_result;
}

HttpCache::EntryRef HttpCache::MakeActiveEntry(
    const std::string& key, disk_cache::DiskCacheEntry* disk_entry, bool opened) {
  auto entry = std::make_shared<ActiveCacheEntry>(this, key, disk_entry, opened);
  active_entries_[key] = entry;
  return entry;
}

// With no active entry or no writers, the wait is for the cache itself. Otherwise the progress
// reported is that of the writers' network transaction, or IDLE when they have none.
LoadState HttpCache::LoadStateForPendingTransaction(
    const Transaction* transaction) const {
  auto active = active_entries_.find(transaction->cache_key());
  if (active == active_entries_.end() || !active->second->writers)
    return LoadState::WAITING_FOR_CACHE;
  HttpTransaction* network = active->second->writers->network_transaction();
  return network ? network->CurrentLoadState() : LoadState::IDLE;
}

// The entry's queues -------------------------------------------------------

void HttpCache::AddTransactionToEntry(const EntryRef& entry,
                                      Transaction* transaction) {
  entry->add_to_entry_queue.push_back(transaction);
  ProcessQueuedTransactions(entry);
}

// The flag folds repeated requests into one posted task, so this can be called after each change
// to the entry. The work never runs inside the call, which lets callers go on changing the queues
// afterwards: ProcessDoneHeadersQueue calls this before it pops its transaction.
void HttpCache::ProcessQueuedTransactions(const EntryRef& entry) {
  if (entry->will_process_queued_transactions) return;
  entry->will_process_queued_transactions = true;
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpCache::RunQueuedTransactions,
                                     weak_factory_.GetWeakHandle(), entry));
}

// static
void HttpCache::RunQueuedTransactions(base::WeakHandle<HttpCache> weak_cache,
                                      EntryRef entry) {
  HttpCache* cache = weak_cache.get();
  if (!cache) return;
  // Cleared before the work, so that the steps below can post the next task and ReleaseIfUnused
  // does not count this one as a reason to keep the entry.
  entry->will_process_queued_transactions = false;
  WriterJoinPattern pattern = WriterJoinPattern::NONE;
  // One transaction at most goes on per task.
  if (!entry->done_headers_queue.empty() &&
      (!entry->writers || entry->writers->CanAcceptWriters(&pattern))) {
    cache->ProcessDoneHeadersQueue(entry);
  } else if (!entry->add_to_entry_queue.empty()) {
    // Reached also when done_headers_queue has members but the present writers accept nobody, so
    // another transaction can get through its headers while the body is being written.
    cache->ProcessAddToEntryQueue(entry);
  } else {
    cache->ReleaseIfUnused(entry);
  }
}

void HttpCache::ProcessAddToEntryQueue(const EntryRef& entry) {
  CHECK(!entry->add_to_entry_queue.empty()) << "an empty add-to-entry queue";
  // One transaction at a time has the headers phase. FinishHeadersPhase or LeaveEntry frees the
  // place and posts the next round.
  if (entry->headers_transaction) return;
  if (entry->doomed) {
    // Nobody can use it from now on: the waiters start over with a fresh
    // entry.
    std::deque<Transaction*> waiting = std::move(entry->add_to_entry_queue);
    entry->add_to_entry_queue.clear();
    for (Transaction* waiter : waiting) {
      entry_slots_.erase(waiter);
      PostNotification(waiter, ERR_CACHE_RACE);
    }
    return;
  }
  Transaction* next = entry->add_to_entry_queue.front();
  entry->add_to_entry_queue.pop_front();
  entry->headers_transaction = next;
  auto slot = entry_slots_.extract(next);
  // Filled before the notification below, which is a direct call in which the transaction may
  // already use its entry.
  if (!slot.empty()) *slot.mapped() = entry;
  next->OnCacheIOComplete(OK);
}

// OK lets the transaction go on to the body at once. ERR_IO_PENDING means that it waits in
// done_headers_queue until ProcessDoneHeadersQueue calls it. For example, while one GET writes the
// body, a second GET for the same key queues here and then joins the writers if its join pattern
// and the group permit.
int HttpCache::FinishHeadersPhase(const EntryRef& entry,
                                  Transaction* transaction,
                                  bool /*is_partial*/) {
  // A range writer passes through the headers phase again for each range.
  if (entry->HasWriter(transaction)) return OK;
  if (entry->headers_transaction == transaction)
    entry->headers_transaction = nullptr;
  // Headers are stored now: whoever comes next reads them.
  entry->opened = true;
  if ((transaction->mode() & Transaction::WRITE) && !entry->writers &&
      entry->readers.empty()) {
    // The first writer goes on at once.
    JoinWriters(entry, transaction, WriterJoinPatternFor(transaction));
    ProcessQueuedTransactions(entry);
    return OK;
  }
  entry->done_headers_queue.push_back(transaction);
  ProcessQueuedTransactions(entry);
  return ERR_IO_PENDING;
}

// Needs a non-empty queue, which RunQueuedTransactions checks. An early return leaves the front
// transaction in place, to be tried again when the writers finish or a reader leaves.
void HttpCache::ProcessDoneHeadersQueue(const EntryRef& entry) {
  Transaction* transaction = entry->done_headers_queue.front();
  const WriterJoinPattern pattern = WriterJoinPatternFor(transaction);
  if (entry->writers) {
    // It waits, first in the queue, until the writers are done.
    if (pattern != WriterJoinPattern::JOIN) return;
    JoinWriters(entry, transaction, WriterJoinPattern::JOIN);
  } else if (transaction->mode() & Transaction::WRITE) {
    // No group is writing at this point. A transaction for the whole body turns into a reader of
    // what is stored. One for a range may still have parts to write, so it needs a group of its
    // own, and that does not start while others are reading.
    if (transaction->partial_) {
      if (!entry->readers.empty()) return;
      JoinWriters(entry, transaction, pattern);
    } else {
      transaction->WriteModeTransactionAboutToBecomeReader();
      entry->readers.insert(transaction);
    }
  } else {
    entry->readers.insert(transaction);
  }
  ProcessQueuedTransactions(entry);
  // Popped before the call below. If the transaction left the entry during that call while still
  // queued, LeaveEntry would find it here and could fail the entry for everyone.
  entry->done_headers_queue.pop_front();
  transaction->OnCacheIOComplete(OK);
}

// The first reason that applies wins, so a HEAD request for a range gives NO_JOIN_NOT_GET. What
// remains is a GET for the whole body that is not read-only.
WriterJoinPattern HttpCache::WriterJoinPatternFor(
    const Transaction* transaction) const {
  if (transaction->request_->method != "GET")
    return WriterJoinPattern::NO_JOIN_NOT_GET;
  if (transaction->partial_) return WriterJoinPattern::NO_JOIN_RANGE;
  if (transaction->mode() == Transaction::READ)
    return WriterJoinPattern::NO_JOIN_READ_ONLY;
  const HttpResponseHeaders* headers = transaction->response_.headers.get();
  if (headers && backend_) {
    const std::optional<int64_t> length = headers->BodyLength();
    // An unknown length does not prevent joining, and a body of exactly the maximum size still
    // fits.
    if (length && *length > backend_->MaxEntryFileSize())
      return WriterJoinPattern::NO_JOIN_TOO_BIG;
  }
  return WriterJoinPattern::JOIN;
}

void HttpCache::JoinWriters(const EntryRef& entry, Transaction* transaction,
                            WriterJoinPattern pattern) {
  if (!entry->writers) {
    entry->writers =
        std::make_unique<CacheWriterGroup>(entry.get(), entry->disk_entry);
  }
  entry->writers->AddTransaction(
      transaction, pattern, transaction->priority_,
      {transaction->partial_.get(), transaction->truncated_,
       transaction->response_});
}

// With matching headers, the body that others use stays right, so the transaction in the headers
// phase may write them. With different headers, it may do so only if nobody depends on the old
// response: no writers, no readers and nobody past the headers phase. Those in add_to_entry_queue
// do not count, as they have yet to read the headers.
bool HttpCache::MayWriteResponseHeaders(const EntryRef& entry,
                                        Transaction* transaction,
                                        bool is_partial,
                                        bool headers_match) const {
  if (entry->HasWriter(transaction)) {
    CHECK(is_partial) << "a writer rewrites the headers of a whole body";
    return true;
  }
  if (entry->headers_transaction != transaction ||
      !(transaction->mode() & Transaction::WRITE)) {
    return false;
  }
  if (headers_match) return true;
  return (!entry->writers || entry->writers->IsEmpty()) &&
         entry->done_headers_queue.empty() && entry->readers.empty();
}

// Looks for the transaction in each place the entry can hold it, and the first match decides. One
// that could write and leaves incomplete from the headers phase or the queue behind it fails the
// entry, since its work on the headers cannot be relied on. A departing reader only lets the
// queues move on, and a writer's departure is judged by the group.
void HttpCache::LeaveEntry(const EntryRef& entry, Transaction* transaction,
                           bool complete, bool is_partial) {
  const bool read_only = transaction->mode() == Transaction::READ;
  if (!complete && !read_only && is_partial && entry->disk_entry)
    entry->disk_entry->CancelSparseIO();
  auto done = std::find(entry->done_headers_queue.begin(),
                        entry->done_headers_queue.end(), transaction);
  if (done != entry->done_headers_queue.end()) {
    // Taken out before the entry is failed, or the departing transaction would be told to restart
    // along with the rest.
    entry->done_headers_queue.erase(done);
    if (!complete && !read_only) FailEntryAndRestartQueued(entry);
  } else if (entry->headers_transaction == transaction) {
    entry->headers_transaction = nullptr;
    if (complete || read_only) {
      ProcessQueuedTransactions(entry);
    } else {
      FailEntryAndRestartQueued(entry);
    }
  } else if (entry->HasWriter(transaction)) {
    // The group tells the entry when its last writer is gone.
    entry->writers->RemoveTransaction(transaction, complete);
    return;
  } else if (entry->readers.erase(transaction)) {
    ProcessQueuedTransactions(entry);
  } else {
    // Still waiting for its turn.
    std::erase(entry->add_to_entry_queue, transaction);
  }
  ReleaseIfUnused(entry);
}

// Dooms the entry and sends its queued transactions back with ERR_CACHE_RACE, those past their
// headers ahead of those still waiting for a turn. The one in the headers phase is told directly
// instead. Readers and the writer group are not touched, so they can finish with the doomed entry.
void HttpCache::FailEntryAndRestartQueued(const EntryRef& entry) {
  if (Transaction* headers = std::exchange(entry->headers_transaction, nullptr))
    headers->ValidationCannotProceed();
  std::vector<Transaction*> restart(entry->done_headers_queue.begin(),
                                    entry->done_headers_queue.end());
  restart.insert(restart.end(), entry->add_to_entry_queue.begin(),
                 entry->add_to_entry_queue.end());
  entry->done_headers_queue.clear();
  entry->add_to_entry_queue.clear();
  DoomActiveEntry(entry);
  for (Transaction* transaction : restart) {
    // A retry registers a new slot in AcquireEntry, so the old pointer must not linger.
    entry_slots_.erase(transaction);
    PostNotification(transaction, ERR_CACHE_RACE);
  }
}

// Unlike FailEntryAndRestartQueued, this keeps the entry active and leaves add_to_entry_queue
// alone. The restarted transactions had settled their headers while the body was expected to be
// completed; those still waiting will read the headers anew.
void HttpCache::RestartValidatedTransactions(const EntryRef& entry) {
  if (Transaction* headers = std::exchange(entry->headers_transaction, nullptr))
    headers->ValidationCannotProceed();
  while (!entry->done_headers_queue.empty()) {
    Transaction* transaction = entry->done_headers_queue.front();
    entry->done_headers_queue.pop_front();
    PostNotification(transaction, ERR_CACHE_RACE);
  }
}

// On success, the writers in `make_readers` stay on the entry as readers. On failure with
// `keep_entry`, what is stored remains and only the transactions that had begun or passed their
// headers start over. On any other failure the entry is doomed and everyone queued restarts.
void HttpCache::OnWritersDone(const EntryRef& entry, bool success,
                              bool keep_entry,
                              std::set<CacheWriterGroup::Writer*> make_readers) {
  if (!success && keep_entry) {
    RestartValidatedTransactions(entry);
    entry->writers.reset();
  } else if (success) {
    for (CacheWriterGroup::Writer* writer : make_readers) {
      // JoinWriters puts Transactions into the group, so the cast gets back what was added there.
      auto* transaction = static_cast<Transaction*>(writer);
      transaction->WriteModeTransactionAboutToBecomeReader();
      entry->readers.insert(transaction);
    }
    entry->writers.reset();
    ProcessQueuedTransactions(entry);
  } else {
    entry->writers.reset();
    FailEntryAndRestartQueued(entry);
  }
  // Those queued behind the writers may go on now.
  if (!entry->doomed) ProcessQueuedTransactions(entry);
}

// The transaction in the headers phase gives up the entry without being notified, and those
// waiting behind it start over. Readers, writers and done_headers_queue are left as they are: they
// are past the headers phase and go on with the old response.
void HttpCache::DoomEntryValidationNoMatch(const EntryRef& entry) {
  entry->headers_transaction = nullptr;
  DoomActiveEntry(entry);
  std::deque<Transaction*> waiting = std::move(entry->add_to_entry_queue);
  entry->add_to_entry_queue.clear();
  for (Transaction* transaction : waiting) {
    transaction->ClearCachePending();
    entry_slots_.erase(transaction);
    PostNotification(transaction, ERR_CACHE_RACE);
  }
}

// Removes only the map's reference; the disk entry is closed when the last holder lets go. The
// map's value is compared as well as the key, because the key may belong to a newer entry by now.
void HttpCache::ReleaseIfUnused(const EntryRef& entry) {
  if (!entry->IsUnused() || entry->doomed) return;
  auto it = active_entries_.find(entry->key);
  if (it != active_entries_.end() && it->second == entry) active_entries_.erase(it);
}

// Does nothing the second time. Afterwards the key is free for a new entry, while holders of this
// one may go on using it. The weak reference added at the end lets the destructor and
// ForgetPendingTransaction still reach it, and expired ones are swept here because this is where
// the list grows.
void HttpCache::DoomActiveEntry(const EntryRef& entry) {
  if (entry->doomed) return;
  entry->doomed = true;
  if (entry->disk_entry) entry->disk_entry->DoomThisEntry();
  auto it = active_entries_.find(entry->key);
  if (it != active_entries_.end() && it->second == entry) active_entries_.erase(it);
  std::erase_if(doomed_entries_,
                [](const std::weak_ptr<ActiveCacheEntry>& e) { return e.expired(); });
  doomed_entries_.push_back(entry);
}

// Works on the stored GET response whatever the method of `request`: a POST to a URL dooms what a
// GET of it stored. The upload is removed so that it cannot affect the key.
void HttpCache::DoomEntryForUrl(const HttpRequestInfo& request) {
  if (!backend_) return;
  HttpRequestInfo get = request;
  get.method = "GET";
  get.upload_data_stream = nullptr;
  std::optional<std::string> key = GenerateCacheKeyForRequest(get);
  if (!key) return;
  auto active = active_entries_.find(*key);
  if (active != active_entries_.end()) {
    // A copy, since DoomActiveEntry erases the map element that `active` points to.
    EntryRef entry = active->second;
    DoomActiveEntry(entry);
    return;
  }
  // No active entry exists, so the backend is told directly. The empty callback means that nobody
  // waits for the result.
  backend_->DoomEntry(*key, NetRequestPriority::LOWEST, NetCompletionCallback());
}

void HttpCache::OnExternalCacheHit(const url::CanonicalURL& url,
                                   const std::string& method,
                                   const NetworkIsolationKey& isolation_key,
                                   bool include_credentials) {
  if (!backend_ || mode_ == Mode::kDisabled) return;
  // Filled in with the fields needed to arrive at the key under which the response would be
  // stored.
  HttpRequestInfo request;
  request.url = url;
  request.method = method;
  request.network_isolation_key = isolation_key;
  request.network_anonymization_key =
      NetworkAnonymizationKey::FromIsolationKey(isolation_key);
  if (!include_credentials && HttpCacheSplits::FromFeatures().by_include_credentials)
    request.load_flags |= kLoadDoNotSaveCookies;
  std::optional<std::string> key = GenerateCacheKeyForRequest(request);
  if (!key) return;
  backend_->OnExternalCacheHit(*key);
  if (!no_vary_search_cache_) return;
  // The entry that answers this URL may be stored under another one.
  std::optional<NoVarySearchCache::NoVarySearchLookupResult> found =
      no_vary_search_cache_->Lookup(request);
  if (!found) return;
  request.url = found->original_url;
  // The other fields are kept, so this key is for the same method, isolation and credentials, with
  // only the URL exchanged.
  if ((key = GenerateCacheKeyForRequest(request))) backend_->OnExternalCacheHit(*key);
}

// Each posted task takes the front of the queue rather than a particular notification, which keeps
// them in order. If A and B are queued and A is forgotten, the first task serves B and the second
// finds the queue empty.
void HttpCache::PostNotification(Transaction* transaction, int result) {
  notifications_.push_back({transaction, result});
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpCache::RunNextNotification,
                                     weak_factory_.GetWeakHandle()));
}

void HttpCache::RunNextNotification() {
  if (notifications_.empty()) return;  // Its transaction went away.
  auto [transaction, result] = notifications_.front();
  // Popped before the call, in which the transaction may queue more notifications or forget its
  // own.
  notifications_.pop_front();
  transaction->OnCacheIOComplete(result);
}

// Clears the raw pointers left wherever the transaction may be waiting, so that nothing calls it
// later. A pending operation stays in the map even without waiters, because FinishEntryRequest
// still extracts it when the backend answers. The headers phase, done_headers_queue, readers and
// writers are not covered here; LeaveEntry deals with those.
void HttpCache::ForgetPendingTransaction(Transaction* transaction) {
  std::erase(backend_waiters_, transaction);
  for (auto& [key, pending] : pending_operations_)
    std::erase(pending.waiters, transaction);
  for (auto& [key, entry] : active_entries_)
    std::erase(entry->add_to_entry_queue, transaction);
  for (const std::weak_ptr<ActiveCacheEntry>& weak : doomed_entries_) {
    if (EntryRef doomed = weak.lock())
      std::erase(doomed->add_to_entry_queue, transaction);
  }
  entry_slots_.erase(transaction);
  std::erase_if(notifications_,
                [transaction](const auto& n) { return n.first == transaction; });
}

}  // namespace net
