/*
 * Lets HTTP transactions share stored entries: one at a time checks an entry's headers, while
 * others write or read its body. Store calls are serialised per key; RunEntryOperation starts the
 * first request, later ones queue behind it, and OnPendingOperationComplete answers them. A
 * transaction then moves through the entry's queues, from add_to_entry_queue to
 * headers_transaction and, unless it becomes the first writer, through done_headers_queue to the
 * writers or readers. ERR_CACHE_RACE tells it that the entry changed under its request. A notified
 * transaction may destroy the cache, so posted work holds the cache weakly.
 */
#include "net/http/cache/http_cache.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/field_trial_params.h"
#include "base/strings/string_number_conversions.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/cert/crypto_hash.h"
#include "net/http/cache/http_cache_key.h"
#include "net/http/cache/http_cache_transaction.h"
#include "net/http/request_priority_task_runner.h"
#include "net/http/network/http_network_session.h"
#include "net/http/cache/no_vary_search_cache.h"
#include "net/http/cache/no_vary_search_cache_storage.h"
#include "net/http/cache/no_vary_search_file_operations.h"
#include "net/http/http_request_info.h"
#include "net/http/url_clear_filter.h"

namespace net {

constinit const base::Feature kHttpCacheNoVarySearch{
    "HttpCacheNoVarySearch", base::FEATURE_ENABLED_BY_DEFAULT};
constinit const base::Feature kHttpCacheZstdDecompression{
    "HttpCacheZstdDecompression", base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kAvoidEntryCreationForNoStore{
    "AvoidEntryCreationForNoStore", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constinit const base::Feature kLogicalClearHttpCache{
    "LogicalClearHttpCache", base::FEATURE_DISABLED_BY_DEFAULT};

constinit const base::Feature kHttpCacheInitializeDiskCacheBackendEarly{
    "HttpCacheInitializeDiskCacheBackendEarly", base::FEATURE_DISABLED_BY_DEFAULT};

// The load flag that keeps the response's cookies out of the jar; with
// the split by credentials it selects the uncredentialed keys.
constexpr int32_t kLoadDoNotSaveCookies = 1 << 6;

// 0 means no index. A value the index cannot take is treated like one that
// does not parse, rather than stopping the process.
uint32_t NoVarySearchMaxEntries() {
  // Examples: "500" gives 500 and "0" gives no index, while "3000000000" parses as 32 bits but
  // exceeds 2147483647 and so ends at 1000, just as "abc" does.
  std::optional<std::string> value =
      base::FindFeatureParamValue(kHttpCacheNoVarySearch, "max_entries");
  uint32_t max_entries = 0;
  if (value && base::ParseDecimalUInt32(*value, &max_entries) &&
      max_entries <= 2147483647u) {
    return max_entries;
  }
  return 1000;
}

// 0 remembers no key. A value that is not a count is treated like one
// that is absent.
size_t NoStoreCapacity() {
  std::optional<std::string> value = base::FindFeatureParamValue(
      kAvoidEntryCreationForNoStore, "AvoidEntryCreationForNoStoreCacheSize");
  uint32_t capacity = 0;
  // Unlike the index size above, the whole 32-bit range is accepted here.
  if (value && base::ParseDecimalUInt32(*value, &capacity)) return capacity;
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
  // The empty directory makes HasExistingFileToLoad answer false at once for a store in memory.
  return std::make_unique<HttpCacheBackendFactory>(
      disk_cache::kMemoryCacheKind, disk_cache::BackendChoice::kDefault,
      nullptr, base::FilePath(), max_bytes, false);
}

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

// Answers inside this call when there is no directory, and otherwise from a task posted back to
// the calling thread, after a pool thread that may block has looked at the directory. Callers have
// to cope with both.
void HttpCacheBackendFactory::HasExistingFileToLoad(
    base::SingleUseCallback<void(bool)> callback) {
  if (directory_.empty()) {
    std::move(callback).Run(false);
    return;
  }
  base::TaskRunnerRef<base::SequencedTaskRunner> runner =
      base::CreateThreadPoolSequencedTaskRunner({base::MayBlock()});
  std::unique_ptr<disk_cache::CacheFileOperations> files =
      file_operations_ ? file_operations_->Create(runner)
                       : disk_cache::MakeDefaultCacheFileOperations();
  runner->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](std::unique_ptr<disk_cache::CacheFileOperations> files,
             base::FilePath directory,
             base::TaskRunnerRef<base::SingleThreadTaskRunner> origin,
             base::SingleUseCallback<void(bool)> callback) {
            // The enumerator yields files only: a directory of directories
            // has nothing to load.
            bool found = false;
            if (files->PathExists(directory)) {
              std::unique_ptr<disk_cache::CacheFileEnumerator> enumerator =
                  files->EnumerateFiles(directory);
              // One Next is enough, as the question is whether there is a file at all. A null
              // enumerator counts as no file.
              found = enumerator && enumerator->Next().has_value();
            }
            origin->PostTask(FROM_HERE,
                             base::BindSingleUse(std::move(callback), found));
          },
          std::move(files), directory_, base::GetCurrentSingleThreadTaskRunner(),
          std::move(callback)));
}

// Takes over `entry`, which the destructor closes. The cache is held weakly because transactions
// may keep this object after the cache is gone. `was_opened` tells an entry the store already had
// from one just created.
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
  // The pointer is null when ~HttpCache has closed the entry already, so it is not closed twice.
  if (disk_entry) disk_entry->CloseEntry();
}

bool HttpCache::ActiveCacheEntry::HasWriter(
    const Transaction* transaction) const {
  return writers && writers->HasTransaction(transaction);
}

// A posted RunQueuedTransactions counts as use. That task still works on the entry and calls
// ReleaseIfUnused itself when it finds both queues empty.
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
    // With the cache gone no queue is run any more, so the group is just released.
    writers.reset();
  }
}

void HttpCache::ActiveCacheEntry::RestartEntryTransactions() {
  EntryRef self = shared_from_this();
  if (HttpCache* owner = cache.get()) owner->FailEntryAndRestartQueued(self);
}

// The feature values kept in members are read once, here, so a later change does not reach a
// living cache. A null `clock` selects the default wall clock, and `no_vary_search_files` is kept
// only when there is an index to load into.
HttpCache::HttpCache(std::unique_ptr<HttpTransactionFactory> network_layer,
                     std::unique_ptr<HttpCacheBackendFactory> backend_factory,
                     base::WallClockSource* clock,
                     std::unique_ptr<NoVarySearchFileOperations> no_vary_search_files)
    : network_layer_(std::move(network_layer)),
      backend_factory_(std::move(backend_factory)),
      clock_(clock ? clock : base::DefaultClocks::Get<base::WallClockSource>()),
      zstd_decompression_(base::IsFeatureEnabled(kHttpCacheZstdDecompression)),
      logical_clear_enabled_(base::IsFeatureEnabled(kLogicalClearHttpCache)),
      avoid_entry_creation_for_no_store_(
          base::IsFeatureEnabled(kAvoidEntryCreationForNoStore)),
      no_store_capacity_(NoStoreCapacity()) {
  if (base::IsFeatureEnabled(kHttpCacheNoVarySearch)) {
    if (const uint32_t max_entries = NoVarySearchMaxEntries(); max_entries > 0) {
      no_vary_search_cache_ = std::make_unique<NoVarySearchCache>(max_entries);
      no_vary_search_files_ = std::move(no_vary_search_files);
    }
  }
  // This comes after the index is set up because the store may be made within this call, and
  // OnBackendCreated then starts loading from no_vary_search_files_ into a cache sized like
  // no_vary_search_cache_.
  if (base::IsFeatureEnabled(kHttpCacheInitializeDiskCacheBackendEarly)) {
    std::optional<std::string> check = base::FindFeatureParamValue(
        kHttpCacheInitializeDiskCacheBackendEarly, "check_disk");
    CreateBackendEarly(check && *check == "true");
  }
}

// Applies to disk caches only; for other kinds nothing is created or recorded here. With
// `check_disk` the store is made early only if its directory already holds a file.
void HttpCache::CreateBackendEarly(bool check_disk) {
  if (!backend_factory_ ||
      backend_factory_->GetCacheKind() != disk_cache::kDiskCacheKind) {
    return;
  }
  if (!check_disk) {
    // Made ahead of the first transaction; a failure reaches the
    // transactions that wait for the store.
    std::ignore = CreateBackend(NetCompletionCallback());
    base::RecordHistogramBoolean("HttpCache.CreateBackendEarly", true);
    return;
  }
  backend_factory_->HasExistingFileToLoad(base::BindSingleUse(
      [](base::WeakHandle<HttpCache> cache, bool found) {
        // When no file was found the creation is left to CreateTransaction. The histogram then
        // records false, as it does when the cache went away during the look at the disk.
        const bool created = found && cache;
        // As above: the waiting transactions hear a failure.
        if (created)
          std::ignore = cache->CreateBackend(NetCompletionCallback());
        base::RecordHistogramBoolean("HttpCache.CreateBackendEarly", created);
      },
      weak_factory_.GetWeakHandle()));
}

HttpCache::~HttpCache() {
  // Store callbacks and posted tasks reach the cache through weak handles. Cutting these first
  // means that whatever the steps below set off, such as a group reporting to its entry, finds no
  // cache to work on.
  weak_factory_.InvalidateAll();
  // Entries that transactions still hold outlive the cache: close them
  // while the store exists, so that nothing touches it afterwards.
  auto close = [](ActiveCacheEntry* entry) {
    if (!entry || !entry->disk_entry) return;
    entry->disk_entry->CloseEntry();
    // Clearing the pointer keeps ~ActiveCacheEntry from closing the entry again when the last
    // transaction lets go of it.
    entry->disk_entry = nullptr;
    entry->doomed = true;
  };
  // The writers' network reads end here too: they would write into the
  // closed entries. Their readers hear of it, as after the cache is gone.
  auto end_writers = [](ActiveCacheEntry* entry) {
    if (!entry->writers) return;
    entry->writers->AbandonForOwnerGone(ERR_UNEXPECTED);
    entry->writers.reset();
  };
  for (auto& [key, entry] : active_entries_) {
    end_writers(entry.get());
    close(entry.get());
  }
  for (const std::weak_ptr<ActiveCacheEntry>& weak : doomed_entries_) {
    // A handle that no longer locks belongs to an entry whose destructor has already run and
    // closed it.
    if (EntryRef doomed = weak.lock()) {
      end_writers(doomed.get());
      close(doomed.get());
    }
  }
  active_entries_.clear();
  // The store may still hold completions of the pending operations: it
  // goes first. Those completions share their operation and find the
  // cache gone; queued transactions are not told.
  backend_.reset();
  for (auto& [key, operation] : pending_operations_) {
    operation->active_item.reset();
    operation->waiting_items.clear();
  }
  pending_operations_.clear();
}

// Does not report a store that could not be made. The transaction learns of that through
// WaitForBackend, which gives ERR_FAILED once the creation has failed.
std::unique_ptr<HttpTransaction> HttpCache::CreateTransaction(
    NetRequestPriority priority) {
  // The transaction waits for the store and hears how its creation ended.
  if (!backend_) std::ignore = CreateBackend(NetCompletionCallback());
  return std::make_unique<Transaction>(priority, this);
}

HttpNetworkSession* HttpCache::Session() { return network_layer_->Session(); }

// One request queued on a pending operation. `slot` is the requester's own variable for the
// resulting entry and is null for dooms and store creations. Both raw pointers must be cleared
// before the transaction they belong to goes away, which is the work of ForgetPendingTransaction.
HttpCache::CacheWorkItem::CacheWorkItem(CacheWorkItemKind item_kind,
                                        Transaction* item_transaction,
                                        EntryRef* slot,
                                        NetCompletionCallback item_callback)
    : kind(item_kind),
      transaction(item_transaction),
      entry_slot(slot),
      callback(std::move(item_callback)) {}

HttpCache::CacheWorkItem::~CacheWorkItem() = default;

HttpCache::PendingCacheOperation::PendingCacheOperation() = default;

HttpCache::PendingCacheOperation::~PendingCacheOperation() {
  // An entry nobody took is given back to the store.
  if (disk_entry) disk_entry->CloseEntry();
}

// Starts making the store, or joins a creation under way. `callback` runs only if this returns
// ERR_IO_PENDING; any other value is itself the answer, and the callback is then dropped. After a
// failed creation the factory is gone, so later calls get ERR_FAILED without another attempt.
int HttpCache::CreateBackend(NetCompletionCallback callback) {
  // Made already: the factory is gone, but the answer is the store.
  if (backend_) return OK;
  if (!backend_factory_) return ERR_FAILED;
  auto item = std::make_unique<CacheWorkItem>(CacheWorkItemKind::CREATE_BACKEND,
                                              nullptr, nullptr,
                                              std::move(callback));
  PendingCacheOperation* operation = PendingOperationFor("");
  if (building_backend_) {
    // A waiter without a callback is never answered.
    if (item->callback) operation->waiting_items.push_back(std::move(item));
    return ERR_IO_PENDING;
  }
  building_backend_ = true;
  operation->active_item = std::move(item);
  HttpNetworkSession* session = network_layer_->Session();
  // This reference keeps the operation alive through the completion below, which takes it out of
  // pending_operations_.
  OperationRef shared = pending_operations_[""];
  disk_cache::BackendCreationResult result = backend_factory_->CreateBackend(
      session ? session->net_log() : nullptr,
      base::BindSingleUse(&HttpCache::OnBackendOperationComplete,
                          weak_factory_.GetWeakHandle(), shared));
  if (result.net_error == ERR_IO_PENDING) {
    operation->callback_will_delete = true;
    return ERR_IO_PENDING;
  }
  // The caller hears the result from the return value.
  operation->active_item->callback = NetCompletionCallback();
  // Read now, because `result` is moved from in the next call.
  const int rv = result.net_error;
  OnBackendOperationComplete(weak_factory_.GetWeakHandle(), shared,
                             std::move(result));
  return rv;
}

// static
void HttpCache::OnBackendOperationComplete(
    base::WeakHandle<HttpCache> weak_cache, OperationRef operation,
    disk_cache::BackendCreationResult result) {
  HttpCache* cache = weak_cache.get();
  // The cache went away: the store made for it goes with the operation.
  if (!cache) return;
  // The new store waits in the operation until OnBackendCreated installs it as backend_.
  operation->backend = std::move(result.backend);
  operation->callback_will_delete = false;
  // Completed later: the waiters hear the result through their callbacks.
  std::ignore =
      cache->OnPendingOperationComplete(result.net_error, operation.get());
}

// Answers one request per call and posts itself for the next. With a creator and two waiters it
// runs three times: the first run installs the store and moves the first waiter up, the second
// moves up the other, and the third finds the queue empty, clears building_backend_ and removes
// the operation.
void HttpCache::OnBackendCreated(int result, PendingCacheOperation* operation) {
  TRACE_EVENT("net", "HttpCache::OnBackendCreated");
  std::unique_ptr<CacheWorkItem> item = std::move(operation->active_item);
  if (backend_factory_) {
    // Only the first answer of a creation installs the store. A failed
    // creation leaves no factory: later requests fail at once.
    backend_factory_.reset();
    if (result == OK) {
      backend_ = std::move(operation->backend);
      base::RecordHistogramCustomCounts(
          "HttpCache.MaxFileSizeOnInit",
          static_cast<int32_t>(backend_->MaxEntryFileSize() / 1024), 1000,
          500000, 50);
      // The index's files are read only after a store was made successfully. Until the load ends,
      // lookups use the index in memory.
      if (no_vary_search_files_) {
        no_vary_search_storage_ = std::make_unique<NoVarySearchCacheStorage>();
        no_vary_search_storage_->Load(
            std::move(no_vary_search_files_),
            no_vary_search_cache_->max_entries(),
            base::BindSingleUse(&HttpCache::OnNoVarySearchIndexLoaded,
                                weak_factory_.GetWeakHandle()));
      }
    }
  }
  // Every answer, the creator's too, comes in a task of its own, in order,
  // so that what one does (even destroying the cache) never runs inside
  // the store's completion or the others.
  if (item->callback) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::WeakHandle<HttpCache> cache, NetCompletionCallback callback,
               int result) {
              // If the cache is destroyed before this task runs, the callback is dropped without
              // an answer.
              if (cache) std::move(callback).Run(result);
            },
            weak_factory_.GetWeakHandle(), std::move(item->callback), result));
  }
  if (!operation->waiting_items.empty()) {
    operation->active_item = std::move(operation->waiting_items.front());
    operation->waiting_items.pop_front();
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::WeakHandle<HttpCache> cache, OperationRef operation,
               int result) {
              if (cache) cache->OnBackendCreated(result, operation.get());
            },
            weak_factory_.GetWeakHandle(), pending_operations_[""], result));
  } else {
    // Stays true until the last waiter has been answered. After a failed creation, a
    // WaitForBackend call made in the meantime therefore still joins the queue instead of failing
    // ahead of those before it.
    building_backend_ = false;
    RemovePendingOperation(operation);
  }
  // A transaction is told last: what it does may destroy the cache.
  if (item->transaction) NotifyWorkItem(*item, result, nullptr);
}

// Entries added while the files were being read are in the current index. They are counted, then
// merged into the loaded one, which takes its place.
void HttpCache::OnNoVarySearchIndexLoaded(
    std::unique_ptr<NoVarySearchCache> loaded) {
  // A failed load leaves the index in memory only.
  if (!loaded) return;
  base::RecordHistogramCustomCounts(
      "HttpCache.NoVarySearch.EntriesAddedDuringLoading",
      static_cast<int32_t>(
          std::min<uint64_t>(no_vary_search_cache_->size(), INT32_MAX)),
      1, 100, 50);
  // The configured bound first, so merging evicts only what it must.
  loaded->SetEntryLimit(no_vary_search_cache_->max_entries());
  loaded->MergeEntriesFrom(*no_vary_search_cache_);
  no_vary_search_cache_ = std::move(loaded);
}

// Runs `callback` inside this call when the store exists or its creation ends at once, and later
// otherwise. On failure the callback gets the error and a null backend. If the cache goes away
// while the creation is pending, the callback is not run.
void HttpCache::GetBackend(GetBackendCallback callback) {
  if (backend_) {
    std::move(callback).Run(OK, backend_.get());
    return;
  }
  // The creation's waiters hear the result; this one then reads the
  // backend, unless the cache went away first.
  auto shared = std::make_shared<GetBackendCallback>(std::move(callback));
  // The callback sits in a shared holder because either the completion or the code after this call
  // may have to run it. Running it consumes it, and both places check that it is still there.
  const int rv = CreateBackend(base::BindSingleUse(
      [](base::WeakHandle<HttpCache> cache,
         std::shared_ptr<GetBackendCallback> callback, int result) {
        if (cache && *callback)
          std::move(*callback).Run(result, cache->backend_.get());
      },
      weak_factory_.GetWeakHandle(), shared));
  // Still being made: the completion above gives the caller the result.
  if (rv == ERR_IO_PENDING) return;
  // Answered at once: the completion above was dropped or never made.
  if (*shared) std::move(*shared).Run(rv, backend_.get());
}

// Remembers the key as the most recently used one and drops the oldest at the limit. With room for
// two, marking A, B, A and C drops B, since the second A moved that key back to the front. Digests
// are stored instead of keys, so a long URL takes no more room than a short one.
void HttpCache::MarkKeyNoStore(const std::string& key) {
  const KeyDigest digest = crypto::Sha256Digest(key);
  auto found = no_store_index_.find(digest);
  if (found != no_store_index_.end()) {
    // splice moves the list node without copying it, so the iterator kept in no_store_index_ stays
    // valid.
    no_store_keys_.splice(no_store_keys_.begin(), no_store_keys_, found->second);
    return;
  }
  // Needed before the eviction below: with a capacity of 0 the size test would hold for an empty
  // list, and back() would have no element to give.
  if (no_store_capacity_ == 0) return;
  if (no_store_keys_.size() >= no_store_capacity_) {
    // The index entry goes first, because its key is read from the list element that the next line
    // removes.
    no_store_index_.erase(no_store_keys_.back());
    no_store_keys_.pop_back();
  }
  no_store_keys_.push_front(digest);
  no_store_index_[digest] = no_store_keys_.begin();
}

// A hit also counts as a use: it moves the key to the front, so keys that are asked for outlast
// those that are only marked once.
bool HttpCache::KeyHadNoStoreResponse(const std::string& key) {
  auto found = no_store_index_.find(crypto::Sha256Digest(key));
  if (found == no_store_index_.end()) return false;
  no_store_keys_.splice(no_store_keys_.begin(), no_store_keys_, found->second);
  return true;
}

// OK means the store is ready, and ERR_FAILED that there is none and none is being made. On
// ERR_IO_PENDING the transaction is queued and hears the result through its cache_io_callback.
int HttpCache::WaitForBackend(Transaction* transaction) {
  if (backend_) return OK;
  if (!building_backend_) return ERR_FAILED;
  PendingOperationFor("")->waiting_items.push_back(std::make_unique<CacheWorkItem>(
      CacheWorkItemKind::CREATE_BACKEND, transaction, nullptr,
      NetCompletionCallback()));
  return ERR_IO_PENDING;
}

// Finds the key's operation or registers an empty one. It stays registered, collecting requests,
// until RemovePendingOperation, so whoever gets a new one has to bring it to completion.
HttpCache::PendingCacheOperation* HttpCache::PendingOperationFor(
    const std::string& key) {
  OperationRef& operation = pending_operations_[key];
  if (!operation) {
    operation = std::make_shared<PendingCacheOperation>();
    operation->key = key;
  }
  return operation.get();
}

void HttpCache::RemovePendingOperation(PendingCacheOperation* operation) {
  auto found = pending_operations_.find(operation->key);
  CHECK(found != pending_operations_.end() && found->second.get() == operation)
      << "a pending operation that is not registered";
  pending_operations_.erase(found);
}

// OK means that the item is now the active one and the caller must make the store call itself.
// ERR_IO_PENDING means that a call for the key is already running and the item will be answered
// after it.
int HttpCache::SetWorkItem(PendingCacheOperation* operation,
                           std::unique_ptr<CacheWorkItem> item) {
  if (operation->active_item) {
    operation->waiting_items.push_back(std::move(item));
    return ERR_IO_PENDING;
  }
  operation->active_item = std::move(item);
  return OK;
}

int HttpCache::OpenOrCreateEntry(const std::string& key, EntryRef* slot,
                                 Transaction* transaction) {
  return RunEntryOperation(CacheWorkItemKind::OPEN_OR_CREATE_ENTRY, key, slot,
                           transaction);
}

int HttpCache::OpenEntry(const std::string& key, EntryRef* slot,
                         Transaction* transaction) {
  return RunEntryOperation(CacheWorkItemKind::OPEN_ENTRY, key, slot,
                           transaction);
}

int HttpCache::CreateEntry(const std::string& key, EntryRef* slot,
                           Transaction* transaction) {
  // Somebody uses the key's entry: a new one cannot take its place.
  if (active_entries_.count(key)) return ERR_CACHE_RACE;
  return RunEntryOperation(CacheWorkItemKind::CREATE_ENTRY, key, slot,
                           transaction);
}

// An entry in use is doomed on the spot and the answer is OK; the transactions holding it keep
// their references. Otherwise the store is asked, which may end later.
int HttpCache::DoomEntry(const std::string& key, Transaction* transaction) {
  auto active = active_entries_.find(key);
  if (active == active_entries_.end())
    return DoomEntryInBackend(key, transaction);
  // A reference of its own, because DoomActiveEntry erases the map's one while it still works on
  // the entry.
  EntryRef entry = active->second;
  DoomActiveEntry(entry);
  return OK;
}

int HttpCache::DoomEntryInBackend(const std::string& key,
                                  Transaction* transaction) {
  return RunEntryOperation(CacheWorkItemKind::DOOM_ENTRY, key, nullptr,
                           transaction);
}

// Unlike DoomEntry, this leaves the store alone when nobody uses the key's entry.
void HttpCache::DoomActiveEntry(const std::string& key) {
  if (active_entries_.count(key)) DoomEntry(key, nullptr);
}

// Makes one open, create or doom call for `key`, or queues it behind the call that is running.
// When the store answers at once, the result is the return value and the transaction is not called
// back. On ERR_IO_PENDING it hears the result through its cache_io_callback instead. Either way
// `slot`, when given, is filled first.
int HttpCache::RunEntryOperation(CacheWorkItemKind kind, const std::string& key,
                                 EntryRef* slot, Transaction* transaction) {
  if (!backend_) return ERR_FAILED;
  PendingCacheOperation* operation = PendingOperationFor(key);
  // The store's callback holds this reference too, so the operation outlives its removal from the
  // map.
  OperationRef shared = pending_operations_[key];
  if (SetWorkItem(operation, std::make_unique<CacheWorkItem>(
                                 kind, transaction, slot,
                                 NetCompletionCallback())) == ERR_IO_PENDING) {
    return ERR_IO_PENDING;
  }
  const NetRequestPriority priority =
      transaction ? transaction->priority_ : NetRequestPriority::LOWEST;
  if (kind == CacheWorkItemKind::DOOM_ENTRY) {
    const int rv = backend_->DoomEntry(
        key, priority,
        base::BindSingleUse(&HttpCache::OnDoomOperationComplete,
                            weak_factory_.GetWeakHandle(), shared));
    if (rv == ERR_IO_PENDING) {
      operation->callback_will_delete = true;
      return ERR_IO_PENDING;
    }
    // The caller hears the result from the return value.
    operation->active_item->transaction = nullptr;
    return OnPendingOperationComplete(rv, operation);
  }
  auto done = base::BindSingleUse(&HttpCache::OnEntryOperationComplete,
                                  weak_factory_.GetWeakHandle(), shared);
  disk_cache::EntryOpenResult result =
      kind == CacheWorkItemKind::OPEN_ENTRY
          ? backend_->OpenEntry(key, priority, std::move(done))
      : kind == CacheWorkItemKind::CREATE_ENTRY
          ? backend_->CreateEntry(key, priority, std::move(done))
          : backend_->OpenOrCreateEntry(key, priority, std::move(done));
  if (result.net_error() == ERR_IO_PENDING) {
    operation->callback_will_delete = true;
    return ERR_IO_PENDING;
  }
  // The return value answers the caller. With no transaction left in the item, NotifyWorkItem
  // fills the slot and calls nobody.
  operation->active_item->transaction = nullptr;
  const int rv = result.net_error();
  operation->entry_opened = result.opened();
  operation->disk_entry = result.ReleaseEntry();
  return OnPendingOperationComplete(rv, operation);
}

// static
void HttpCache::OnEntryOperationComplete(base::WeakHandle<HttpCache> weak_cache,
                                         OperationRef operation,
                                         disk_cache::EntryOpenResult result) {
  HttpCache* cache = weak_cache.get();
  // The cache went away: the entry is closed with the result.
  if (!cache) return;
  const int rv = result.net_error();
  operation->entry_opened = result.opened();
  operation->disk_entry = result.ReleaseEntry();
  operation->callback_will_delete = false;
  cache->PostPendingOperationComplete(rv, std::move(operation));
}

void HttpCache::PostPendingOperationComplete(int result, OperationRef operation) {
  // Answered from a task of its own: the transactions told may come back
  // to the store, which is still inside its completion here.
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<HttpCache> cache, OperationRef operation,
             int result) {
            // Completed later: the waiters hear the result through their
            // callbacks.
            if (cache) {
              std::ignore =
                  cache->OnPendingOperationComplete(result, operation.get());
            }
          },
          weak_factory_.GetWeakHandle(), std::move(operation), result));
}

// static
void HttpCache::OnDoomOperationComplete(base::WeakHandle<HttpCache> weak_cache,
                                        OperationRef operation, int result) {
  HttpCache* cache = weak_cache.get();
  if (!cache) return;
  operation->callback_will_delete = false;
  cache->PostPendingOperationComplete(result, std::move(operation));
}

// Ends the operation on a key: the request that ran is answered first, then those queued behind
// it, in order. Once `restart` is true each remaining waiter gets ERR_CACHE_RACE. After a
// successful create, for example, a queued open gets OK and the same entry and a queued create
// gets ERR_CACHE_CREATE_FAILURE, while a queued doom gets ERR_CACHE_RACE and so does everyone
// after it.
int HttpCache::OnPendingOperationComplete(int result,
                                          PendingCacheOperation* operation) {
  CHECK(operation->active_item) << "a completion without a request";
  if (operation->active_item->kind == CacheWorkItemKind::CREATE_BACKEND) {
    OnBackendCreated(result, operation);
    return result;
  }
  // Keeps the operation alive while its waiters are answered.
  OperationRef keep = pending_operations_[operation->key];
  std::unique_ptr<CacheWorkItem> item = std::move(operation->active_item);
  const CacheWorkItemKind kind = item->kind;
  const std::string key = operation->key;
  bool restart = false;
  EntryRef entry;
  if (result == OK) {
    // The waiters asked for an entry that has just been doomed, so all of them have to ask again.
    if (kind == CacheWorkItemKind::DOOM_ENTRY) {
      restart = true;
    } else if (!item->IsValid()) {
      // Its transaction went away: a new entry would hold nothing.
      disk_cache::DiskCacheEntry* disk_entry =
          std::exchange(operation->disk_entry, nullptr);
      if (!operation->entry_opened) disk_entry->DoomThisEntry();
      disk_entry->CloseEntry();
      restart = true;
    } else {
      // The exchange hands the disk entry over and leaves null behind, so ~PendingCacheOperation
      // does not close an entry that is now in use.
      entry = MakeActiveEntry(std::exchange(operation->disk_entry, nullptr),
                              operation->entry_opened);
      // MakeActiveEntry found the entry logically cleared and has doomed and closed it, so the
      // successful open is turned into a race.
      if (!entry) {
        result = ERR_CACHE_RACE;
        restart = true;
      }
    }
  }
  // The queue is taken out and the operation removed before anyone is told. A transaction that
  // asks for the same key from within its notification thus starts a new operation instead of
  // joining one that is ending.
  std::deque<std::unique_ptr<CacheWorkItem>> waiting =
      std::move(operation->waiting_items);
  operation->waiting_items.clear();
  RemovePendingOperation(operation);
  // Each transaction hears its answer at once, in order, so that the
  // entry's queue keeps the order of the requests. What one does may
  // destroy the cache, or another transaction that is still to be told:
  // those stay reachable for ForgetPendingTransaction until told.
  base::WeakHandle<HttpCache> alive = weak_factory_.GetWeakHandle();
  answering_items_.push_back(&waiting);
  NotifyWorkItem(*item, result, entry);
  for (std::unique_ptr<CacheWorkItem>& waiter : waiting) {
    // The notification before this one may have destroyed the cache, and with it answering_items_
    // and the entries. Only locals may be used from here on.
    if (!alive) return result;
    // A queued doom is not carried out. Its requester gets ERR_CACHE_RACE, and so do all requests
    // after it, which were made expecting the entry to be gone.
    if (waiter->kind == CacheWorkItemKind::DOOM_ENTRY) {
      NotifyWorkItem(*waiter, ERR_CACHE_RACE, nullptr);
      restart = true;
      continue;
    }
    EntryRef found;
    if (result == OK) {
      // Looked up again for each waiter, because the one told before may have doomed the entry.
      found = LookUpActiveEntry(key);
      if (restart || !found) {
        NotifyWorkItem(*waiter, ERR_CACHE_RACE, nullptr);
        restart = true;
        continue;
      }
    } else if (restart) {
      NotifyWorkItem(*waiter, ERR_CACHE_RACE, nullptr);
      continue;
    }
    // A failed plain open or create does not settle what an open-or-create would have given, so
    // such a waiter is sent to try again. After a failed open-or-create or doom it gets that same
    // error.
    const bool failed_open_or_create =
        result != OK && (kind == CacheWorkItemKind::OPEN_ENTRY ||
                         kind == CacheWorkItemKind::CREATE_ENTRY);
    switch (waiter->kind) {
      case CacheWorkItemKind::OPEN_OR_CREATE_ENTRY:
        if (failed_open_or_create) {
          NotifyWorkItem(*waiter, ERR_CACHE_RACE, nullptr);
          restart = true;
        } else {
          NotifyWorkItem(*waiter, result, found);
        }
        break;
      case CacheWorkItemKind::CREATE_ENTRY:
        // An entry exists now, so a create cannot succeed. If the operation failed, its error fits
        // this waiter only when it tried to create too; a failed open or doom says nothing about
        // creating, so the waiter has to ask again.
        if (result == OK) {
          NotifyWorkItem(*waiter, ERR_CACHE_CREATE_FAILURE, nullptr);
        } else if (kind == CacheWorkItemKind::OPEN_OR_CREATE_ENTRY ||
                   kind == CacheWorkItemKind::CREATE_ENTRY) {
          NotifyWorkItem(*waiter, result, nullptr);
        } else {
          NotifyWorkItem(*waiter, ERR_CACHE_RACE, nullptr);
          restart = true;
        }
        break;
      case CacheWorkItemKind::OPEN_ENTRY:
        // A create may fail because the entry is already there, in which case an open could still
        // work. The waiter therefore retries instead of taking over the error.
        if (kind == CacheWorkItemKind::CREATE_ENTRY && result != OK) {
          NotifyWorkItem(*waiter, ERR_CACHE_RACE, nullptr);
          restart = true;
        } else {
          NotifyWorkItem(*waiter, result, found);
        }
        break;
      default:
        CHECK(false) << "a store creation queued on an entry";
    }
  }
  // `waiting` is a local, so its address must leave the list before this returns. If the cache is
  // gone, the list went with it.
  if (alive) std::erase(answering_items_, &waiting);
  return result;
}

// The slot is written before the call because the transaction may look at it there; on failure it
// is set to null. Taking the transaction out of the item first means it is told once at most.
// Nothing is touched after the call, which may destroy the cache.
void HttpCache::NotifyWorkItem(CacheWorkItem& item, int result, EntryRef entry) {
  if (item.entry_slot) *item.entry_slot = std::move(entry);
  if (Transaction* transaction = std::exchange(item.transaction, nullptr))
    transaction->cache_io_callback.Run(result);
}

// Null when nobody uses the key or when the entry falls under a logical clear, in which case it is
// doomed here. An entry just created is exempt until FinishHeadersPhase sets `opened`, since until
// then it holds nothing from before the clear.
HttpCache::EntryRef HttpCache::LookUpActiveEntry(const std::string& key) {
  auto active = active_entries_.find(key);
  if (active == active_entries_.end()) return nullptr;
  EntryRef entry = active->second;
  if (entry->opened && entry->disk_entry &&
      IsEntryLogicallyCleared(entry->disk_entry)) {
    DoomEntry(key, nullptr);
    return nullptr;
  }
  return entry;
}

// Takes ownership of `disk_entry` in either case: a cleared one is doomed and closed and null is
// returned, while any other is closed by the ActiveCacheEntry that now holds it.
HttpCache::EntryRef HttpCache::MakeActiveEntry(
    disk_cache::DiskCacheEntry* disk_entry, bool opened) {
  if (opened && IsEntryLogicallyCleared(disk_entry)) {
    disk_entry->DoomThisEntry();
    disk_entry->CloseEntry();
    return nullptr;
  }
  const std::string key = disk_entry->EntryKey();
  auto entry = std::make_shared<ActiveCacheEntry>(this, key, disk_entry, opened);
  active_entries_[key] = entry;
  return entry;
}

void HttpCache::AddLogicalClear(const LogicalClearRecord& record) {
  logical_clears_.push_back(record);
}

// A record covers last uses from delete_begin up to, but not including, delete_end. With a range
// of 10:00 to 11:00, an entry last used at 10:00 is cleared and one last used at 11:00 is kept.
// The URL, taken from the cache key, must also match the record's filter.
bool HttpCache::IsEntryLogicallyCleared(
    disk_cache::DiskCacheEntry* disk_entry) const {
  if (!logical_clear_enabled_ || logical_clears_.empty())
    return false;
  const url::CanonicalURL url(ResourceUrlFromCacheKey(disk_entry->EntryKey()));
  // Without a URL there is nothing to match against the filters, so such an entry counts as not
  // cleared.
  if (!url.is_valid()) return false;
  const base::WallTime last_used = disk_entry->LastUsedTime();
  for (const LogicalClearRecord& record : logical_clears_) {
    if (record.delete_begin <= last_used && last_used < record.delete_end &&
        UrlMatchesClearFilter(static_cast<int32_t>(record.filter_mode),
                              record.origins, record.domains, url)) {
      return true;
    }
  }
  return false;
}

void HttpCache::ClearNoVarySearchEntries(
    uint32_t filter_mode, const std::vector<url::SecurityOrigin>& origins,
    const std::vector<std::string>& domains, base::WallTime delete_begin,
    base::WallTime delete_end) {
  if (!no_vary_search_cache_) return;
  if (no_vary_search_cache_->ClearMatching(static_cast<int32_t>(filter_mode),
                                           origins, domains, delete_begin,
                                           delete_end) &&
      no_vary_search_storage_) {
    no_vary_search_storage_->TakeSnapshot();
  }
}

// A transaction queued on an entry is waiting for what the writers fetch, so it shows the state of
// their network transaction. Without writers it is waiting for the cache itself.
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
  // The transaction is only queued here. It hears OK from ProcessAddToEntryQueue when it is its
  // turn to check the headers, or ERR_CACHE_RACE if the entry is given up first.
  entry->add_to_entry_queue.push_back(transaction);
  ProcessQueuedTransactions(entry);
}

base::TaskRunnerRef<base::SingleThreadTaskRunner> HttpCache::QueueTaskRunner(
    const EntryRef& entry) {
  if (!PriorityTaskRunnerUsedBy("http_cache")) {
    return base::GetCurrentSingleThreadTaskRunner();
  }
  // The work of an entry goes at the highest priority of those it serves.
  NetRequestPriority priority = NetRequestPriority::IDLE;
  auto consider = [&priority](NetRequestPriority p) { priority = std::max(priority, p); };
  for (Transaction* t : entry->done_headers_queue) consider(t->priority());
  for (Transaction* t : entry->add_to_entry_queue) consider(t->priority());
  for (Transaction* t : entry->readers) consider(t->priority());
  if (entry->headers_transaction) consider(entry->headers_transaction->priority());
  if (entry->writers) consider(entry->writers->priority());
  // The priority is fixed when the task is posted. A more urgent transaction that arrives
  // afterwards does not move it, since ProcessQueuedTransactions posts no second task meanwhile.
  return GetRequestPriorityTaskRunner(priority);
}

// Schedules one step of the entry's queues. The flag folds repeated calls into one task, so
// callers may ask whenever something changed. The task holds a reference, which keeps the entry
// alive until it runs.
void HttpCache::ProcessQueuedTransactions(const EntryRef& entry) {
  if (entry->will_process_queued_transactions) return;
  entry->will_process_queued_transactions = true;
  QueueTaskRunner(entry)->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpCache::RunQueuedTransactions,
                                     weak_factory_.GetWeakHandle(), entry));
}

// static
void HttpCache::RunQueuedTransactions(base::WeakHandle<HttpCache> weak_cache,
                                      EntryRef entry) {
  HttpCache* cache = weak_cache.get();
  if (!cache) return;
  // Cleared before the step, so that the step itself can schedule the next one.
  entry->will_process_queued_transactions = false;
  WriterJoinPattern pattern = WriterJoinPattern::NONE;
  // One transaction at most goes on per task.
  if (!entry->done_headers_queue.empty() &&
      (!entry->writers || entry->writers->CanAcceptWriters(&pattern))) {
    // Transactions that are past their headers go before those still waiting to check them. The
    // other queue gets its turn when this one is empty or the writers accept nobody.
    cache->ProcessDoneHeadersQueue(entry);
  } else if (!entry->add_to_entry_queue.empty()) {
    cache->ProcessAddToEntryQueue(entry);
  } else {
    cache->ReleaseIfUnused(entry);
  }
}

void HttpCache::ProcessAddToEntryQueue(const EntryRef& entry) {
  CHECK(!entry->add_to_entry_queue.empty()) << "an empty add-to-entry queue";
  // One transaction at a time may check the headers. The next stays queued until
  // FinishHeadersPhase or LeaveEntry clears the place and schedules another step.
  if (entry->headers_transaction) return;
  Transaction* next = entry->add_to_entry_queue.front();
  entry->add_to_entry_queue.pop_front();
  entry->headers_transaction = next;
  // Comes last, with the queues already updated, because the transaction may call back into the
  // cache or destroy it.
  next->cache_io_callback.Run(OK);
}

// OK lets the transaction go on to the body now. ERR_IO_PENDING means it waits in
// done_headers_queue until ProcessDoneHeadersQueue calls it. A write-mode transaction that finds
// writers or readers on the entry takes that second way too.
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

// Moves the first transaction past its headers into the group or among the readers. If it cannot
// go on yet, it stays at the front and nothing is scheduled; the departure of the writers or of a
// reader starts the next step.
void HttpCache::ProcessDoneHeadersQueue(const EntryRef& entry) {
  Transaction* transaction = entry->done_headers_queue.front();
  const WriterJoinPattern pattern = WriterJoinPatternFor(transaction);
  if (entry->writers) {
    // It waits, first in the queue, until the writers are done.
    if (pattern != WriterJoinPattern::JOIN) return;
    JoinWriters(entry, transaction, WriterJoinPattern::JOIN);
  } else if (transaction->mode() & Transaction::WRITE) {
    if (transaction->partial_) {
      // A range request in write mode needs the entry without readers. LeaveEntry schedules a new
      // step whenever a reader goes.
      if (!entry->readers.empty()) return;
      JoinWriters(entry, transaction, pattern);
    } else {
      // No group is writing any more, so there is nothing to join, and a request for the whole
      // body reads what is stored.
      transaction->WriteModeTransactionAboutToBecomeReader();
      entry->readers.insert(transaction);
    }
  } else {
    entry->readers.insert(transaction);
  }
  // Posted before the transaction is called, since the cache may be gone afterwards. The task runs
  // later and so finds the queue without this transaction.
  ProcessQueuedTransactions(entry);
  entry->done_headers_queue.pop_front();
  transaction->cache_io_callback.Run(OK);
}

// The first matching reason is returned, so a range request in read mode gives NO_JOIN_RANGE. A
// body is too big only above the store's limit: with a limit of 1000 bytes, a length of 1001 is
// refused and 1000 may join. An unknown length may join too.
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
    if (length && *length > backend_->MaxEntryFileSize())
      return WriterJoinPattern::NO_JOIN_TOO_BIG;
  }
  return WriterJoinPattern::JOIN;
}

// The first writer creates the group, and may do so with a pattern other than JOIN, such as
// NO_JOIN_RANGE. A transaction that enters an existing group must have JOIN, which
// ProcessDoneHeadersQueue checks.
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

// A range writer may store headers again while it holds the entry. Otherwise the right belongs to
// the transaction in the headers phase, if it is in a write mode. When its headers differ from the
// stored ones, nobody may be writing, reading or past the headers phase, as those transactions
// have already relied on the old headers. Those in add_to_entry_queue do not count, because they
// have not seen them yet.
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

// Takes the transaction out of whichever place it holds in the entry. If a transaction not in read
// mode leaves the headers phase or done_headers_queue with the entry incomplete, the entry is
// doomed and the others are sent away to retry. A departing reader never dooms it. For a writer
// the group decides, and its report arrives through OnWritersDone.
void HttpCache::LeaveEntry(const EntryRef& entry, Transaction* transaction,
                           bool entry_is_complete, bool is_partial) {
  const bool read_only = transaction->mode() == Transaction::READ;
  if (!entry_is_complete && !read_only && is_partial && entry->disk_entry)
    entry->disk_entry->CancelSparseIO();
  auto done = std::find(entry->done_headers_queue.begin(),
                        entry->done_headers_queue.end(), transaction);
  if (done != entry->done_headers_queue.end()) {
    entry->done_headers_queue.erase(done);
    if (!entry_is_complete && !read_only) FailEntryAndRestartQueued(entry);
  } else if (entry->headers_transaction == transaction) {
    entry->headers_transaction = nullptr;
    if (entry_is_complete || read_only) {
      ProcessQueuedTransactions(entry);
    } else {
      FailEntryAndRestartQueued(entry);
    }
  } else if (entry->HasWriter(transaction)) {
    // The group tells the entry when its last writer is gone.
    entry->writers->RemoveTransaction(transaction, entry_is_complete);
    return;
  } else if (entry->readers.erase(transaction)) {
    ProcessQueuedTransactions(entry);
  } else {
    // Still waiting for its turn.
    std::erase(entry->add_to_entry_queue, transaction);
  }
  ReleaseIfUnused(entry);
}

// Gives the entry up. The transaction checking headers is told directly and the queued ones get
// ERR_CACHE_RACE, those past their headers first. Readers and writers are not told; they keep
// their references to the doomed entry.
void HttpCache::FailEntryAndRestartQueued(const EntryRef& entry) {
  if (Transaction* headers = std::exchange(entry->headers_transaction, nullptr))
    headers->ValidationCannotProceed();
  std::vector<Transaction*> restart(entry->done_headers_queue.begin(),
                                    entry->done_headers_queue.end());
  restart.insert(restart.end(), entry->add_to_entry_queue.begin(),
                 entry->add_to_entry_queue.end());
  entry->done_headers_queue.clear();
  entry->add_to_entry_queue.clear();
  // Dooming also takes the entry out of active_entries_, so the restarted transactions do not find
  // it again when they ask for the key.
  DoomActiveEntry(entry);
  for (Transaction* transaction : restart) {
    PostNotification(transaction, ERR_CACHE_RACE);
  }
}

// Used when the entry is kept although its writers failed. Those that have checked the headers, or
// are checking them, start over, while add_to_entry_queue stays as it is because its transactions
// have not looked at the entry yet.
void HttpCache::RestartValidatedTransactions(const EntryRef& entry) {
  if (Transaction* headers = std::exchange(entry->headers_transaction, nullptr))
    headers->ValidationCannotProceed();
  while (!entry->done_headers_queue.empty()) {
    Transaction* transaction = entry->done_headers_queue.front();
    entry->done_headers_queue.pop_front();
    PostNotification(transaction, ERR_CACHE_RACE);
  }
}

// On success the writers in `make_readers` go on as readers. On failure `keep_entry` decides: if
// it is set, the entry stays and only the transactions that have reached the headers phase
// restart; if not, the entry is doomed and all queued ones restart. On success `keep_entry` is not
// looked at.
void HttpCache::OnWritersDone(const EntryRef& entry, bool success,
                              bool keep_entry,
                              std::set<CacheWriterGroup::Writer*> make_readers) {
  if (!success && keep_entry) {
    RestartValidatedTransactions(entry);
    entry->writers.reset();
  } else if (success) {
    for (CacheWriterGroup::Writer* writer : make_readers) {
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

// The transaction checking the headers got a different response, so the entry must not serve new
// requests. That transaction gives up its place without being notified. Those in
// add_to_entry_queue restart, while writers, readers and done_headers_queue carry on with the
// doomed entry, whose headers they have accepted.
void HttpCache::DoomEntryValidationNoMatch(const EntryRef& entry) {
  entry->headers_transaction = nullptr;
  DoomActiveEntry(entry);
  std::deque<Transaction*> waiting = std::move(entry->add_to_entry_queue);
  // A deque that was moved from is valid but may hold anything, so it is emptied explicitly.
  entry->add_to_entry_queue.clear();
  for (Transaction* transaction : waiting) {
    PostNotification(transaction, ERR_CACHE_RACE);
  }
}

// Drops the map's reference; the disk entry is closed when the last other reference goes. Doomed
// entries have left the map already.
void HttpCache::ReleaseIfUnused(const EntryRef& entry) {
  if (!entry->IsUnused() || entry->doomed) return;
  auto it = active_entries_.find(entry->key);
  // The comparison matters because the key may belong to a newer entry by now, which must stay.
  if (it != active_entries_.end() && it->second == entry) active_entries_.erase(it);
}

// Does nothing the second time. The entry leaves active_entries_, so the next request for the key
// gets a new one, while its present users go on with this one.
void HttpCache::DoomActiveEntry(const EntryRef& entry) {
  if (entry->doomed) return;
  entry->doomed = true;
  if (entry->disk_entry) entry->disk_entry->DoomThisEntry();
  auto it = active_entries_.find(entry->key);
  if (it != active_entries_.end() && it->second == entry) active_entries_.erase(it);
  // doomed_entries_ lets ~HttpCache and ForgetPendingTransaction still reach such entries. It
  // holds them weakly, and sweeping out the expired ones here keeps it from growing with every
  // doom.
  std::erase_if(doomed_entries_,
                [](const std::weak_ptr<ActiveCacheEntry>& e) { return e.expired(); });
  doomed_entries_.push_back(entry);
}

// Removes the stored GET response for `url`, whether it is in use or only in the store. Nobody is
// told the outcome. Without a store, or when the request has no cache key, there is nothing to
// remove.
void HttpCache::DoomEntryForUrl(const url::CanonicalURL& url,
                                const NetworkIsolationKey& isolation_key,
                                bool is_subframe_document_resource,
                                bool is_main_frame_navigation,
                                const std::optional<url::SecurityOrigin>& initiator) {
  if (!backend_) return;
  // Only what names the GET entry: none of the unsafe request's own load
  // flags or body.
  HttpRequestInfo get;
  get.url = url;
  get.method = "GET";
  get.network_isolation_key = isolation_key;
  get.network_anonymization_key = NetworkAnonymizationKey::FromIsolationKey(isolation_key);
  get.is_subframe_document_resource = is_subframe_document_resource;
  get.is_main_frame_navigation = is_main_frame_navigation;
  get.initiator = initiator;
  std::optional<std::string> key = GenerateCacheKeyForRequest(get);
  if (!key) return;
  auto active = active_entries_.find(*key);
  if (active != active_entries_.end()) {
    EntryRef entry = active->second;
    DoomActiveEntry(entry);
    return;
  }
  DoomEntryInBackend(*key, nullptr);
}

// Tells the store that a response was used without going through this cache. Nothing is opened,
// and a disabled cache or a missing store ends the call at once.
void HttpCache::OnExternalCacheHit(const url::CanonicalURL& url,
                                   const std::string& method,
                                   const NetworkIsolationKey& isolation_key,
                                   bool include_credentials) {
  if (!backend_ || mode_ == Mode::kDisabled) return;
  TRACE_EVENT("net", "HttpCache::OnExternalCacheHit");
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
  // If the stored response's No-Vary-Search ignores the parameter x, a hit on /a?x=1 may have been
  // answered by the entry for /a?x=2. Both keys are then reported.
  if ((key = GenerateCacheKeyForRequest(request))) backend_->OnExternalCacheHit(*key);
}

// The transaction waits in notifications_ instead of being bound into the task, so that
// ForgetPendingTransaction can take it out. The raw pointer would otherwise outlive it.
void HttpCache::PostNotification(Transaction* transaction, int result) {
  transaction->ClearCachePending();
  notifications_.push_back({transaction, result});
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&HttpCache::RunNextNotification,
                                     weak_factory_.GetWeakHandle()));
}

// There is one task per queued notification, but the two are not tied together. If A and B are
// queued and A is forgotten, the first task tells B and the second finds the queue empty.
void HttpCache::RunNextNotification() {
  if (notifications_.empty()) return;  // Its transaction went away.
  auto [transaction, result] = notifications_.front();
  // Removed before the call, because the transaction may add or forget notifications, or destroy
  // the cache, while it runs.
  notifications_.pop_front();
  transaction->cache_io_callback.Run(result);
}

// Has to run before a transaction with outstanding requests goes away, as the operations, queues
// and notifications hold it by raw pointer. The places it gets after add_to_entry_queue are given
// up through LeaveEntry.
void HttpCache::ForgetPendingTransaction(Transaction* transaction) {
  // A request it made stays, answering nobody; queued ones go.
  for (auto& [key, operation] : pending_operations_) {
    if (operation->active_item &&
        operation->active_item->transaction == transaction) {
      operation->active_item->transaction = nullptr;
      operation->active_item->entry_slot = nullptr;
    }
    std::erase_if(operation->waiting_items,
                  [transaction](const std::unique_ptr<CacheWorkItem>& item) {
                    return item->transaction == transaction;
                  });
  }
  // These waiters are being walked through by OnPendingOperationComplete right now. They are
  // blanked, not erased, since erasing would break its iteration; NotifyWorkItem then skips them.
  for (std::deque<std::unique_ptr<CacheWorkItem>>* answering : answering_items_) {
    for (std::unique_ptr<CacheWorkItem>& item : *answering) {
      if (item->transaction == transaction) {
        item->transaction = nullptr;
        item->entry_slot = nullptr;
      }
    }
  }
  for (auto& [key, entry] : active_entries_)
    std::erase(entry->add_to_entry_queue, transaction);
  for (const std::weak_ptr<ActiveCacheEntry>& weak : doomed_entries_) {
    if (EntryRef doomed = weak.lock())
      std::erase(doomed->add_to_entry_queue, transaction);
  }
  std::erase_if(notifications_,
                [transaction](const auto& n) { return n.first == transaction; });
}

}  // namespace net
