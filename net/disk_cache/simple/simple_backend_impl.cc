#include "net/disk_cache/simple/simple_backend_impl.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/thread_pool.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/cache_util.h"
#include "net/log/sourced_net_log.h"
#include "net/log/net_log_source_type.h"
#include "net/log/net_log_event_type.h"
#include "net/disk_cache/simple/simple_version_upgrade.h"

namespace disk_cache {

namespace {

base::TaskTraits WorkerTraits() {
  return base::TaskTraits(base::TaskPriority::USER_BLOCKING,
                          base::TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN,
                          base::MayBlock());
}

base::TaskTraits IndexTraits() {
  return base::TaskTraits(base::TaskPriority::USER_BLOCKING,
                          base::TaskShutdownBehavior::BLOCK_SHUTDOWN, base::MayBlock());
}

void RecordConsistency(int cache_type, const char* name, int32_t code) {
  if (const char* prefix = SimpleHistogramPrefix(cache_type)) {
    base::RecordHistogramExactLinear(std::string(prefix) + name, code, 16);
  }
}

// Gives the first non-zero result, or 0 after `count` zero results.
class DoomBarrier {
 public:
  DoomBarrier(int count, net::NetCompletionCallback callback)
      : remaining_(count), callback_(std::move(callback)) {}
  void Report(int result) {
    --remaining_;
    if (!callback_) return;
    if (result != net::OK) {
      std::move(callback_).Run(result);
    } else if (remaining_ == 0) {
      std::move(callback_).Run(net::OK);
    }
  }

 private:
  int remaining_;
  net::NetCompletionCallback callback_;
};

net::NetCompletionCallback BarrierCallback(std::shared_ptr<DoomBarrier> barrier) {
  return base::BindSingleUse([barrier](int result) { barrier->Report(result); });
}

}  // namespace

SimpleBackendImpl::SimpleBackendImpl(CacheFileOperationsFactoryRef file_operations_factory,
                                     const base::FilePath& path,
                                     BackendCleanupTrackerRef cleanup_tracker,
                                     SimpleFileTracker* file_tracker, int64_t max_bytes,
                                     CacheKind cache_type,
                                     std::unique_ptr<EntryKeyHasher> key_hasher,
                                     net::NetLog* net_log)
    : DiskCacheBackend(cache_type),
      file_operations_factory_(file_operations_factory
                                   ? std::move(file_operations_factory)
                                   : MakeDefaultCacheFileOperationsFactory()),
      path_(path),
      cleanup_tracker_(std::move(cleanup_tracker)),
      file_tracker_(file_tracker ? file_tracker : SimpleFileTracker::GetShared()),
      key_hasher_(key_hasher ? std::move(key_hasher) : std::make_unique<EntryKeyHasher>()),
      configured_max_size_(std::max<int64_t>(0, max_bytes)),
      entry_operations_mode_(cache_type == 0 || cache_type == 5 || cache_type == 6 ||
                                     cache_type == 7
                                 ? SimpleEntryImpl::kOptimistic
                                 : SimpleEntryImpl::kNonOptimistic),
      post_doom_waiting_(new DoomWaiterTable()),
      post_open_by_hash_waiting_(new DoomWaiterTable()),
      net_log_(net_log) {
  active_entries_.max_load_factor(1.0f);
}

SimpleBackendImpl::~SimpleBackendImpl() {
  if (index_ && index_->HasPendingWrite()) index_->WriteToDisk(IndexWriteReason::kShutdown);
  weak_factory_.InvalidateAll();
  post_doom_waiting_ = nullptr;
  post_open_by_hash_waiting_ = nullptr;
  active_entries_.clear();
  prioritized_task_runner_ = nullptr;
  index_.reset();
}

void SimpleBackendImpl::Init(net::NetCompletionCallback completion_callback) {
  auto index_runner = base::CreateThreadPoolSequencedTaskRunner(IndexTraits());
  prioritized_task_runner_ = PriorityWorkerRunnerRef(new PriorityWorkerRunner(WorkerTraits()));
  auto index_file = std::make_unique<SimpleIndexFile>(index_runner, file_operations_factory_,
                                                      cache_kind(), path_);
  index_ = std::make_unique<SimpleIndex>(base::GetCurrentSequencedTaskRunner(),
                                         cleanup_tracker_, this, cache_kind(),
                                         std::move(index_file), clock_);
  const base::MonotonicTime start = base::MonotonicNow();
  index_->ExecuteWhenReady(base::BindSingleUse([cache_type = cache_kind(), start](int rv) {
    if (const char* prefix = SimpleHistogramPrefix(cache_type)) {
      base::RecordHistogramCustomTimes(
          std::string(prefix) + (rv == net::OK ? "CreationToIndex" : "CreationToIndexFail"),
          base::MonotonicNow() - start, base::TimeDelta::FromMilliseconds(1),
          base::TimeDelta::FromSeconds(10), 50);
    }
  }));
  std::shared_ptr<CacheFileOperations> ops = file_operations_factory_->Create(index_runner);
  auto result = std::make_shared<DirectoryCheckResult>();
  index_runner->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse([ops, path = path_, max = configured_max_size_,
                           cache_type = cache_kind(), result]() {
        *result = PrepareCacheDirectory(ops.get(), path, max, cache_type);
      }),
      base::BindSingleUse([weak = GetWeakHandle(), callback = std::move(completion_callback),
                           result]() mutable {
        if (SimpleBackendImpl* backend = weak.get()) {
          backend->OnCacheDirectoryReady(std::move(callback), *result);
        }
      }));
}

SimpleBackendImpl::DirectoryCheckResult SimpleBackendImpl::PrepareCacheDirectory(
    CacheFileOperations* ops, const base::FilePath& path, int64_t max_size,
    int cache_type) {
  DirectoryCheckResult result{base::WallTime(), max_size, net::OK};
  SimpleCacheConsistencyResult s = CheckCacheDirectoryStructure(ops, path);
  RecordConsistency(cache_type, "ConsistencyResult2", static_cast<int32_t>(s));
  if (!IsSuccess(s)) {
    const bool deleted = DeleteIndexFilesIfOnlyIndex(path);
    if (const char* prefix = SimpleHistogramPrefix(cache_type)) {
      base::RecordHistogramBoolean(
          std::string(prefix) + "DidDeleteIndexFilesAfterFailedConsistency", deleted);
    }
    std::unique_ptr<CacheFileEnumerator> left = ops->EnumerateFiles(path);
    const bool empty = !left->Next() && !ops->PathExists(path.Append(kIndexDirName));
    if (empty) {
      const SimpleCacheConsistencyResult original = s;
      s = CheckCacheDirectoryStructure(ops, path);
      RecordConsistency(cache_type, "RetryConsistencyResult", static_cast<int32_t>(s));
      if (IsSuccess(s)) {
        RecordConsistency(cache_type, "OriginalConsistencyResultBeforeSuccessfulRetry",
                          static_cast<int32_t>(original));
      }
    }
    if (deleted) {
      RecordConsistency(cache_type, "ConsistencyResultAfterIndexFilesDeleted",
                        static_cast<int32_t>(s));
    }
  }
  if (!IsSuccess(s)) {
    LOG(ERROR) << "Simple Cache Backend: wrong file structure on disk: "
               << static_cast<int>(s) << " path: " << path.value();
    result.net_error = net::ERR_FAILED;
    return result;
  }
  std::optional<base::FileStatus> info = ops->GetFileInfo(path);
  if (!info) {
    LOG(ERROR) << "Simple Cache Backend: cache directory inaccessible right after "
                  "creation; path: "
               << path.value();
    result.net_error = net::ERR_FAILED;
    return result;
  }
  result.cache_dir_mtime = info->last_modified;
  if (result.max_size == 0) {
    std::optional<base::DiskSpace> space = base::AmountOfDiskSpace(path);
    result.max_size = SuggestedCacheSize(space ? space->available_bytes : -1, cache_type);
  }
  return result;
}

void SimpleBackendImpl::OnCacheDirectoryReady(net::NetCompletionCallback callback,
                                              const DirectoryCheckResult& result) {
  if (result.net_error == net::OK) {
    index_->SetMaxSize(static_cast<uint64_t>(result.max_size));
    index_->Initialize(result.cache_dir_mtime);
  }
  std::move(callback).Run(result.net_error);
}

DoomWaiterTableRef SimpleBackendImpl::BeginDoomOf(uint64_t entry_hash) {
  post_doom_waiting_->Begin(entry_hash);
  return post_doom_waiting_;
}

void SimpleBackendImpl::OnDeactivated(uint64_t entry_hash) {
  active_entries_.erase(entry_hash);
}

int64_t SimpleBackendImpl::MaxEntryFileSize() const {
  const int64_t ratio = cache_kind() == 6 ? 2 : 8;
  const int64_t max = index_ ? static_cast<int64_t>(index_->max_size()) : 0;
  return std::max<int64_t>(max / ratio, 5 * 1024 * 1024);
}

// Active entries.

SimpleBackendImpl::Ref SimpleBackendImpl::MakeEntry(uint64_t entry_hash,
                                                    net::NetRequestPriority priority) {
  const uint32_t number =
      (5 - static_cast<uint32_t>(priority)) * 10000 + entry_count_++;
  return Ref(new SimpleEntryImpl(cache_kind(), path_, cleanup_tracker_, entry_hash,
                                 entry_operations_mode_, this, file_tracker_,
                                 file_operations_factory_, net_log_, number));
}

SimpleBackendImpl::Found SimpleBackendImpl::FindOrCreateActiveEntry(
    uint64_t entry_hash, const std::string& key, net::NetRequestPriority priority) {
  for (;;) {
    if (auto* list = post_doom_waiting_->Find(entry_hash)) return {nullptr, list};
    auto [it, inserted] = active_entries_.emplace(entry_hash, nullptr);
    if (inserted) {
      Ref entry = MakeEntry(entry_hash, priority);
      it->second = entry.get();
      entry->AssignKey(key);
      entry->AttachActiveHandle(
          std::make_unique<ActiveEntryHandle>(entry_hash, GetWeakHandle()));
      // The table does not own the entry: it leaves through its handle
      // when the entry is doomed or destroyed.
      return {std::move(entry), nullptr};
    }
    SimpleEntryImpl* entry = it->second;
    if (entry->key() && *entry->key() != key) {
      // Another key with the same hash: the older entry goes.
      Ref keep(entry);
      entry->DoomThisEntry();
      continue;
    }
    if (!entry->key()) {
      auto* list = post_open_by_hash_waiting_->Find(entry_hash);
      CHECK(list);
      return {nullptr, list};
    }
    return {Ref(entry), nullptr};
  }
}

SimpleBackendImpl::Ref SimpleBackendImpl::TryCreateBehindDoom(
    uint64_t entry_hash, const std::string& key, net::NetRequestPriority priority,
    std::vector<base::SingleUseClosure>* wait_list) {
  if (!wait_list->empty() || entry_operations_mode_ != SimpleEntryImpl::kOptimistic) {
    return nullptr;
  }
  Ref entry = MakeEntry(entry_hash, priority);
  entry->AssignKey(key);
  entry->AttachActiveHandle(std::make_unique<ActiveEntryHandle>(entry_hash, GetWeakHandle()));
  entry->AwaitEarlierDoom();
  active_entries_[entry_hash] = entry.get();
  wait_list->push_back(base::BindSingleUse([entry]() { entry->EarlierDoomFinished(); }));
  return entry;
}

EntryOpenResult SimpleBackendImpl::KeyOperation(KeyOp op, const std::string& key,
                                                net::NetRequestPriority priority,
                                                EntryOpenResultCallback callback) {
  const uint64_t hash = key_hasher_->Hash(key);
  Found found = FindOrCreateActiveEntry(hash, key, priority);
  if (found.entry) {
    switch (op) {
      case KeyOp::kOpen:
        return found.entry->OpenEntry(std::move(callback));
      case KeyOp::kCreate:
        return found.entry->CreateEntry(std::move(callback));
      case KeyOp::kOpenOrCreate:
        return found.entry->OpenOrCreateEntry(std::move(callback));
    }
  }
  const bool behind_doom = found.wait_list == post_doom_waiting_->Find(hash);
  if (behind_doom) {
    if (op == KeyOp::kOpen && found.wait_list->empty() &&
        entry_operations_mode_ == SimpleEntryImpl::kOptimistic) {
      // No entry object answers this open: the failure gets a source of
      // its own, as an entry's open would have logged it.
      net::SourcedNetLog log =
          net::SourcedNetLog::Make(net_log_, net::NetLogSourceType::DISK_CACHE_ENTRY);
      log.AddEntry(net::NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_CALL);
      log.AddEventWithNetErrorCode(net::NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_END,
                                   net::ERR_FAILED);
      return EntryOpenResult::MakeError(net::ERR_FAILED);
    }
    if (op != KeyOp::kOpen) {
      if (Ref entry = TryCreateBehindDoom(hash, key, priority, found.wait_list)) {
        return entry->CreateEntry(std::move(callback));
      }
    }
  }
  found.wait_list->push_back(RetryKeyOperation(op, key, priority, std::move(callback)));
  return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
}

namespace {

bool IsPendingAnswer(int rv) { return rv == net::ERR_IO_PENDING; }
bool IsPendingAnswer(const EntryOpenResult& r) {
  return r.net_error() == net::ERR_IO_PENDING;
}

}  // namespace

template <typename Result>
base::SingleUseClosure SimpleBackendImpl::RunOperationIfAlive(
    base::WeakHandle<SimpleBackendImpl> backend,
    base::SingleUseCallback<Result(SimpleBackendImpl*,
                                   base::SingleUseCallback<void(Result)>)>
        operation,
    base::SingleUseCallback<void(Result)> callback) {
  return base::BindSingleUse([backend, operation = std::move(operation),
                              callback = std::move(callback)]() mutable {
    SimpleBackendImpl* alive = backend.get();
    if (!alive) return;
    // Two halves sharing one callback: whichever runs first takes it; a
    // second answer would be a fault of the operation.
    auto shared =
        std::make_shared<base::SingleUseCallback<void(Result)>>(std::move(callback));
    Result result = std::move(operation).Run(
        alive, base::BindSingleUse([shared](Result r) {
          CHECK(*shared);
          std::move(*shared).Run(std::move(r));
        }));
    if (!IsPendingAnswer(result)) {
      CHECK(*shared);
      std::move(*shared).Run(std::move(result));
    }
  });
}

base::SingleUseClosure SimpleBackendImpl::RetryKeyOperation(
    KeyOp op, const std::string& key, net::NetRequestPriority priority,
    EntryOpenResultCallback callback) {
  return RunOperationIfAlive<EntryOpenResult>(
      GetWeakHandle(),
      base::BindSingleUse([op, key, priority](SimpleBackendImpl* backend,
                                              EntryOpenResultCallback done) {
        return backend->KeyOperation(op, key, priority, std::move(done));
      }),
      std::move(callback));
}

base::SingleUseClosure SimpleBackendImpl::RetryDoom(const std::string& key,
                                                    net::NetRequestPriority priority,
                                                    net::NetCompletionCallback callback) {
  return RunOperationIfAlive<int>(
      GetWeakHandle(),
      base::BindSingleUse([key, priority](SimpleBackendImpl* backend,
                                          net::NetCompletionCallback done) {
        return backend->DoomEntry(key, priority, std::move(done));
      }),
      std::move(callback));
}

EntryOpenResult SimpleBackendImpl::OpenEntry(const std::string& key,
                                             net::NetRequestPriority priority,
                                             EntryOpenResultCallback callback) {
  return KeyOperation(KeyOp::kOpen, key, priority, std::move(callback));
}

EntryOpenResult SimpleBackendImpl::CreateEntry(const std::string& key,
                                               net::NetRequestPriority priority,
                                               EntryOpenResultCallback callback) {
  return KeyOperation(KeyOp::kCreate, key, priority, std::move(callback));
}

EntryOpenResult SimpleBackendImpl::OpenOrCreateEntry(const std::string& key,
                                                     net::NetRequestPriority priority,
                                                     EntryOpenResultCallback callback) {
  return KeyOperation(KeyOp::kOpenOrCreate, key, priority, std::move(callback));
}

int SimpleBackendImpl::DoomEntry(const std::string& key, net::NetRequestPriority priority,
                                 net::NetCompletionCallback callback) {
  const uint64_t hash = key_hasher_->Hash(key);
  Found found = FindOrCreateActiveEntry(hash, key, priority);
  if (found.entry) return found.entry->DoomEntry(std::move(callback));
  found.wait_list->push_back(RetryDoom(key, priority, std::move(callback)));
  return net::ERR_IO_PENDING;
}

// Dooming many.

void SimpleBackendImpl::DoomEntries(std::vector<uint64_t>* entry_hashes,
                                    net::NetCompletionCallback callback) {
  std::vector<uint64_t> mass = std::move(*entry_hashes);
  std::vector<uint64_t> individual;
  for (size_t i = mass.size(); i-- > 0;) {
    const uint64_t hash = mass[i];
    if (active_entries_.count(hash) || post_doom_waiting_->Find(hash)) {
      individual.push_back(hash);
      mass[i] = mass.back();
      mass.pop_back();
    }
  }
  auto barrier = std::make_shared<DoomBarrier>(static_cast<int>(individual.size()) + 1,
                                               std::move(callback));
  for (uint64_t hash : individual) {
    const int rv = DoomEntryByHash(hash, BarrierCallback(barrier));
    if (rv != net::ERR_IO_PENDING) barrier->Report(rv);
    index_->Remove(hash);
  }
  for (uint64_t hash : mass) {
    index_->Remove(hash);
    post_doom_waiting_->Begin(hash);
  }
  auto runner = base::CreateThreadPoolSequencedTaskRunner(WorkerTraits());
  std::shared_ptr<CacheFileOperations> ops = file_operations_factory_->Create(runner);
  auto result = std::make_shared<int>(net::OK);
  // The task and its reply each take their own list: the two are bound in
  // one call, whose arguments may be built in either order.
  std::vector<uint64_t> to_remove = mass;
  runner->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse([ops, hashes = std::move(to_remove), path = path_, result]() {
        *result = SimpleEntryFileIO::RemoveEntrySetFiles(hashes, path, ops.get());
      }),
      base::BindSingleUse([weak = GetWeakHandle(), hashes = std::move(mass),
                           callback = BarrierCallback(barrier), result]() mutable {
        if (SimpleBackendImpl* backend = weak.get()) {
          backend->OnMassDoomDone(std::move(hashes), std::move(callback), *result);
        }
      }));
}

void SimpleBackendImpl::OnMassDoomDone(std::vector<uint64_t> hashes,
                                       net::NetCompletionCallback callback, int result) {
  // The table may go while its waiters run.
  DoomWaiterTableRef table = post_doom_waiting_;
  for (uint64_t hash : hashes) table->Complete(hash);
  std::move(callback).Run(result);
}

int SimpleBackendImpl::DoomEntryByHash(uint64_t entry_hash,
                                       net::NetCompletionCallback callback) {
  if (auto* list = post_doom_waiting_->Find(entry_hash)) {
    list->push_back(base::BindSingleUse([weak = GetWeakHandle(), entry_hash,
                                         callback = std::move(callback)]() mutable {
      SimpleBackendImpl* backend = weak.get();
      if (!backend) return;
      auto holder = std::make_shared<net::NetCompletionCallback>(std::move(callback));
      const int rv = backend->DoomEntryByHash(entry_hash, base::BindSingleUse([holder](int r) {
        if (*holder) std::move(*holder).Run(r);
      }));
      if (rv != net::ERR_IO_PENDING && *holder) std::move(*holder).Run(rv);
    }));
    return net::ERR_IO_PENDING;
  }
  auto it = active_entries_.find(entry_hash);
  if (it != active_entries_.end()) {
    Ref entry(it->second);
    return entry->DoomEntry(std::move(callback));
  }
  std::vector<uint64_t> one{entry_hash};
  DoomEntries(&one, std::move(callback));
  return net::ERR_IO_PENDING;
}

int SimpleBackendImpl::DoomAllEntries(net::NetCompletionCallback callback) {
  return DoomEntriesBetween(base::WallTime(), base::WallTime(), std::move(callback));
}

int SimpleBackendImpl::DoomEntriesBetween(base::WallTime initial, base::WallTime end,
                                          net::NetCompletionCallback callback) {
  index_->ExecuteWhenReady(base::BindSingleUse(
      [weak = GetWeakHandle(), initial, end, callback = std::move(callback)](int rv) mutable {
        SimpleBackendImpl* backend = weak.get();
        if (!backend) return;
        if (rv != net::OK) return std::move(callback).Run(rv);
        std::vector<uint64_t> hashes = backend->index_->HashesUsedBetween(initial, end);
        backend->DoomEntries(&hashes, std::move(callback));
      }));
  return net::ERR_IO_PENDING;
}

int SimpleBackendImpl::DoomEntriesSince(base::WallTime initial,
                                        net::NetCompletionCallback callback) {
  return DoomEntriesBetween(initial, base::WallTime(), std::move(callback));
}

// Sizes and counts.

int32_t SimpleBackendImpl::CountEntries(net::NetCompletionCallback callback) {
  if (!index_) return 0;
  if (index_->initialized()) return index_->EntryCount();
  // Before the load only part of the entries are known: the count comes
  // after the merge rather than as a partial final answer.
  index_->ExecuteWhenReady(base::BindSingleUse(
      [weak = GetWeakHandle(), callback = std::move(callback)](int rv) mutable {
        SimpleBackendImpl* backend = weak.get();
        if (!backend || !callback) return;
        std::move(callback).Run(rv == net::OK ? backend->index_->EntryCount() : rv);
      }));
  return net::ERR_IO_PENDING;
}

int64_t SimpleBackendImpl::CalculateSizeOfAllEntries(SizeCompletionCallback callback) {
  index_->ExecuteWhenReady(base::BindSingleUse(
      [weak = GetWeakHandle(), callback = std::move(callback)](int rv) mutable {
        SimpleBackendImpl* backend = weak.get();
        if (!backend || !callback) return;
        std::move(callback).Run(rv != net::OK
                                    ? int64_t{rv}
                                    : static_cast<int64_t>(backend->index_->CacheSize()));
      }));
  return net::ERR_IO_PENDING;
}

int64_t SimpleBackendImpl::SizeOfEntriesBetween(base::WallTime initial, base::WallTime end,
                                                SizeCompletionCallback callback) {
  index_->ExecuteWhenReady(base::BindSingleUse(
      [weak = GetWeakHandle(), initial, end, callback = std::move(callback)](int rv) mutable {
        SimpleBackendImpl* backend = weak.get();
        if (!backend || !callback) return;
        std::move(callback).Run(
            rv != net::OK ? int64_t{rv}
                          : static_cast<int64_t>(
                                backend->index_->SizeUsedBetween(initial, end)));
      }));
  return net::ERR_IO_PENDING;
}

void SimpleBackendImpl::ReportStats(std::vector<std::pair<std::string, std::string>>* stats) {
  stats->emplace_back("Cache type", "Simple Cache");
}

void SimpleBackendImpl::OnExternalCacheHit(const std::string& key) {
  index_->MarkUsedIfPresent(key_hasher_->Hash(key));
}

uint8_t SimpleBackendImpl::GetEntryHints(const std::string& key) const {
  return index_->EntryHints(key_hasher_->Hash(key));
}

// Iteration.

EntryOpenResult SimpleBackendImpl::OpenEntryByHash(uint64_t entry_hash,
                                                   EntryOpenResultCallback callback) {
  if (auto* list = post_doom_waiting_->Find(entry_hash)) {
    list->push_back(base::BindSingleUse([weak = GetWeakHandle(), entry_hash,
                                         callback = std::move(callback)]() mutable {
      SimpleBackendImpl* backend = weak.get();
      if (!backend) return;
      auto holder = std::make_shared<EntryOpenResultCallback>(std::move(callback));
      EntryOpenResult result = backend->OpenEntryByHash(
          entry_hash, base::BindSingleUse([holder](EntryOpenResult r) {
            std::move(*holder).Run(std::move(r));
          }));
      if (result.net_error() != net::ERR_IO_PENDING && *holder) {
        std::move(*holder).Run(std::move(result));
      }
    }));
    return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
  }
  auto [it, inserted] = active_entries_.emplace(entry_hash, nullptr);
  Ref entry;
  if (inserted) {
    entry = MakeEntry(entry_hash, net::NetRequestPriority{5});
    it->second = entry.get();
    entry->AttachActiveHandle(
        std::make_unique<ActiveEntryHandle>(entry_hash, GetWeakHandle()));
    // A keyless entry that was doomed may leave its list behind until its
    // opens are answered; a new one joins that list.
    if (!post_open_by_hash_waiting_->Find(entry_hash)) {
      post_open_by_hash_waiting_->Begin(entry_hash);
    }
  } else {
    entry = Ref(it->second);
    if (entry->key()) return entry->OpenEntry(std::move(callback));
  }
  ++unanswered_opens_by_hash_[entry_hash];
  EntryOpenResult result = entry->OpenEntry(base::BindSingleUse(
      [weak = GetWeakHandle(), entry_hash,
       callback = std::move(callback)](EntryOpenResult r) mutable {
        if (SimpleBackendImpl* backend = weak.get()) backend->OpenByHashAnswered(entry_hash);
        std::move(callback).Run(std::move(r));
      }));
  if (result.net_error() != net::ERR_IO_PENDING) OpenByHashAnswered(entry_hash);
  return result;
}

void SimpleBackendImpl::OpenByHashAnswered(uint64_t entry_hash) {
  auto count = unanswered_opens_by_hash_.find(entry_hash);
  CHECK(count != unanswered_opens_by_hash_.end());
  if (--count->second != 0) return;
  unanswered_opens_by_hash_.erase(count);
  // Every open is answered. An entry still without a key failed them all
  // and must not stay where a key operation would find it keyless.
  if (auto active = active_entries_.find(entry_hash);
      active != active_entries_.end() && !active->second->key()) {
    Ref failed(active->second);
    failed->LeaveActiveTable();
  }
  DoomWaiterTableRef table = post_open_by_hash_waiting_;
  if (table->Find(entry_hash)) table->Complete(entry_hash);
}

class SimpleBackendImpl::SimpleEntryIterator final : public EntryIterator {
 public:
  explicit SimpleEntryIterator(base::WeakHandle<SimpleBackendImpl> backend)
      : backend_(std::move(backend)) {}

  EntryOpenResult OpenNextEntry(EntryOpenResultCallback callback) override {
    SimpleBackendImpl* backend = backend_.get();
    if (!backend) return EntryOpenResult::MakeError(net::ERR_FAILED);
    backend->index()->ExecuteWhenReady(base::BindSingleUse(
        [weak = weak_factory_.GetWeakHandle(), callback = std::move(callback)](int rv) mutable {
          if (SimpleEntryIterator* self = weak.get()) self->OpenNextEntryImpl(std::move(callback), rv);
        }));
    return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
  }

 private:
  // An iterator step asked without a callback runs all the same and
  // answers nobody.
  static void Answer(EntryOpenResultCallback callback, EntryOpenResult result) {
    if (callback) std::move(callback).Run(std::move(result));
  }

  void OpenNextEntryImpl(EntryOpenResultCallback callback, int index_result) {
    SimpleBackendImpl* backend = backend_.get();
    if (!backend) return Answer(std::move(callback), EntryOpenResult::MakeError(net::ERR_FAILED));
    if (index_result != net::OK) {
      return Answer(std::move(callback), EntryOpenResult::MakeError(index_result));
    }
    if (!hashes_) hashes_ = backend->index()->AllHashes();
    while (!hashes_->empty()) {
      const uint64_t hash = hashes_->back();
      hashes_->pop_back();
      if (!backend->index()->Contains(hash)) continue;
      auto holder = std::make_shared<EntryOpenResultCallback>(std::move(callback));
      EntryOpenResult result = backend->OpenEntryByHash(
          hash, base::BindSingleUse([weak = weak_factory_.GetWeakHandle(),
                                     holder](EntryOpenResult r) {
            SimpleEntryIterator* self = weak.get();
            if (!self || !*holder) return;
            if (r.net_error() == net::ERR_FAILED) {
              // A caller waiting behind this open may have destroyed the
              // store when it was answered: the step goes with the store.
              if (!self->backend_.get()) return;
              // Gone or unreadable: move on.
              EntryOpenResult next = self->OpenNextEntry(std::move(*holder));
              CHECK_EQ(next.net_error(), net::ERR_IO_PENDING);
              return;
            }
            std::move(*holder).Run(std::move(r));
          }));
      if (result.net_error() == net::ERR_IO_PENDING) return;
      if (result.net_error() != net::ERR_FAILED) {
        return Answer(std::move(*holder), std::move(result));
      }
      callback = std::move(*holder);
    }
    // The end; the next call starts a new pass.
    hashes_.reset();
    Answer(std::move(callback), EntryOpenResult::MakeError(net::ERR_FAILED));
  }

  base::WeakHandle<SimpleBackendImpl> backend_;
  std::optional<std::vector<uint64_t>> hashes_;
  base::WeakHandleFactory<SimpleEntryIterator> weak_factory_{this};
};

std::unique_ptr<EntryIterator> SimpleBackendImpl::NewEntryIterator() {
  return std::make_unique<SimpleEntryIterator>(GetWeakHandle());
}

}  // namespace disk_cache
