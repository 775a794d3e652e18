/*
 * Implements a cache backend over a sharded SQL store, ordering its work through a scheduler that
 * takes operations per key or exclusive ones. Calls queue closures bound to a weak handle; a
 * closure consults the open entries or the index, then the key's shard. Carrying the
 * OperationHandle into the store's callback keeps conflicting work waiting until the answer is in.
 * Open entries sit in active_entries_ and move to doomed_entries_ when doomed. Entries and queued
 * writes share an EntryResIdHolder, through which a row id or error becomes known, while in-flight
 * records describe changes the store has not confirmed yet.
 */
#include "net/disk_cache/sql/sql_backend_impl.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/barrier_callback.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool.h"
#include "components/version_info/process_activity_state.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/sql/sql_fake_index_file.h"
#include "net/disk_cache/sql/sql_store_database.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

int32_t ReadParamInt(const char* name, int32_t default_value) {
  return base::ReadFeatureParamInt(kDiskCacheBackendExperimentForTesting(),
                                   name, default_value);
}

bool ReadParamBool(const char* name, bool default_value) {
  return base::ReadFeatureParamBool(kDiskCacheBackendExperimentForTesting(),
                                    name, default_value);
}


// BLOCK_SHUTDOWN makes process shutdown wait for tasks already posted with these traits, so writes
// queued on a shard's runner are still carried out. The shard runners and the fake index check
// both use them.
base::TaskTraits BlockingTraits() {
  return base::TaskTraits(base::MayBlock(), base::TaskPriority::USER_BLOCKING,
                          base::TaskShutdownBehavior::BLOCK_SHUTDOWN);
}

// Shared between an operation's caller and its reply, so that an operation
// that completes inside the queuing call returns its result directly.
template <typename T>
struct SyncResultHolder {
  base::SingleUseCallback<void(T)> callback;
  std::optional<T> result;
  // Set by the queuing call just before it returns. It decides whether a result is stored for
  // direct return or goes to the callback, so a caller gets its answer by one of the two routes
  // and not by both.
  bool returned = false;

  // The bound shared_ptr keeps the holder alive after the queuing call has returned. If the
  // operation finishes inside that call, the value lands in `result` and the callback is left
  // unrun; if it finishes later, the callback runs, provided the caller gave one.
  static base::SingleUseCallback<void(T)> Reply(
      const std::shared_ptr<SyncResultHolder>& self) {
    return base::BindSingleUse(
        [](std::shared_ptr<SyncResultHolder> self, T value) {
          if (!self->returned) {
            self->result.emplace(std::move(value));
          } else if (self->callback) {
            std::move(self->callback).Run(std::move(value));
          }
        },
        self);
  }
};

// Whichever comes first: the wrapped callback runs with the real result,
// or, when it is destroyed unrun, its abort result is posted to the
// sequence that wrapped it.
template <typename T>
class AbortGuard {
 public:
  AbortGuard(base::SingleUseCallback<void(T)> callback, T abort)
      : callback_(std::move(callback)),
        abort_(std::move(abort)),
        runner_(base::GetCurrentSequencedTaskRunner()) {}
  // Reached with a callback still set only if Run was not called, for instance when a queued
  // closure is dropped because the backend is gone. The abort is posted rather than run here, as
  // the destructor may execute on another sequence or in the middle of the call that queued the
  // operation.
  ~AbortGuard() {
    if (!callback_) return;
    runner_->PostTask(base::SourceLocation("WrapCallbackWithAbortError",
                                           __FILE__, __LINE__),
                      base::BindSingleUse(
                          [](base::SingleUseCallback<void(T)> cb, T abort) {
                            std::move(cb).Run(std::move(abort));
                          },
                          std::move(callback_), std::move(abort_)));
  }
  // Moving the callback out leaves callback_ empty, which is how the destructor knows that no
  // abort is due.
  void Run(T value) { std::move(callback_).Run(std::move(value)); }

 private:
  base::SingleUseCallback<void(T)> callback_;
  T abort_;
  base::TaskRunnerRef<base::SequencedTaskRunner> runner_;
};

// The guard lives inside the returned callback, so destroying that callback unrun destroys the
// guard and triggers the abort. It must be called on the sequence that is to receive the abort,
// because the guard records the current one. A null callback fails the CHECK.
template <typename T>
base::SingleUseCallback<void(T)> WrapCallbackWithAbortError(
    base::SingleUseCallback<void(T)> callback, T abort) {
  CHECK(callback);
  auto guard = std::make_shared<AbortGuard<T>>(std::move(callback),
                                               std::move(abort));
  return base::BindSingleUse(
      [](std::shared_ptr<AbortGuard<T>> guard, T value) {
        guard->Run(std::move(value));
      },
      std::move(guard));
}

int ToNetError(Error error) {
  return error == Error::kOk ? net::OK : net::ERR_FAILED;
}

// Records an answer into the holder: an error always, an id only for a
// holder without a result yet.
void Settle(EntryResIdHolder& holder, const SqlStoreResult<ResId>& answer) {
  if (!answer.has_value()) {
    holder.SetError(answer.error());
  } else if (holder.state() == EntryResIdHolder::kCreationPosted) {
    // The first write of a new entry is the one whose answer names the row. Later writes to the
    // same holder report an id as well, but by then the state has moved on and the id already held
    // stays in place.
    holder.SetResId(answer.value());
  }
}

SqlStoreDatabase::BodyWrite ToBodyWrite(EntryWriteBuffer data) {
  return {std::move(data.buffers), data.size, data.offset};
}

}  // namespace

// Walks the store's entries one exclusive step at a time.
class SqlBackendIterator : public EntryIterator {
 public:
  // Holds the backend weakly, since a caller may keep an iterator longer than the backend.
  // position_ carries the walk from one step to the next, and stepping_ guards against a second
  // step while one is outstanding.
  explicit SqlBackendIterator(base::WeakHandle<SqlBackendImpl> backend)
      : backend_(std::move(backend)) {}

  EntryOpenResult OpenNextEntry(EntryOpenResultCallback callback) override {
    // One step at a time: a second call before the first has finished would overwrite pending_ and
    // lose the first caller's callback, so it fails the CHECK instead.
    CHECK(!stepping_);
    SqlBackendImpl* backend = backend_.get();
    if (!backend) return EntryOpenResult::MakeError(net::ERR_FAILED);
    // A step asked without a callback runs all the same.
    stepping_ = true;
    pending_ = std::move(callback);
    backend->scheduler_->PostExclusiveOperation(base::BindSingleUse(
        &SqlBackendIterator::Step, weak_factory_.GetWeakHandle()));
    return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
  }

 private:
  void Step(OperationHandle handle) {
    SqlBackendImpl* backend = backend_.get();
    if (!backend) {
      Finish(EntryOpenResult::MakeError(net::ERR_FAILED));
      return;
    }
    // The handle travels with the callback, so the exclusive operation lasts until OnNext returns.
    // No other operation can then open or doom the found key between the store's answer and the
    // lookup in active_entries_.
    backend->store_->OpenNextEntry(
        position_,
        base::BindSingleUse(&SqlBackendIterator::OnNext,
                            weak_factory_.GetWeakHandle(), std::move(handle)));
  }

  void OnNext(OperationHandle, std::optional<OpenNextEntryResult> result) {
    CHECK(stepping_);
    SqlBackendImpl* backend = backend_.get();
    if (!backend || !result) {
      // The walk is over: the next call starts a new one.
      position_ = ResIdAndShardId();
      Finish(EntryOpenResult::MakeError(net::ERR_FAILED));
      return;
    }
    // Saved before the callback runs, so a callback that asks for the next entry at once continues
    // from here.
    position_ = result->position;
    auto it = backend->active_entries_.find(result->key);
    SqlCacheEntry* entry;
    // An entry that is already open is shared by taking another reference. A second object for the
    // same key would fail the CHECK in InsertActiveEntry, and its state could differ from that of
    // the open one.
    if (it != backend->active_entries_.end()) {
      entry = it->second;
      entry->AddReference();
    } else {
      entry = backend->MakeEntryFromInfo(result->key, std::move(result->info));
    }
    Finish(EntryOpenResult::MakeOpened(entry));
  }

  void Finish(EntryOpenResult result) {
    // Both the flag and pending_ are cleared before the callback runs, so the callback may start
    // the next step. No member is touched after it, which also lets the callback destroy the
    // iterator.
    stepping_ = false;
    EntryOpenResultCallback callback = std::move(pending_);
    if (callback) std::move(callback).Run(std::move(result));
  }

  const base::WeakHandle<SqlBackendImpl> backend_;
  ResIdAndShardId position_;
  bool stepping_ = false;
  EntryOpenResultCallback pending_;
  base::WeakHandleFactory<SqlBackendIterator> weak_factory_{this};
};

// static
SqlBackendParams SqlBackendParams::FromFeature() {
  SqlBackendParams params;
  params.shard_count = ReadParamInt("SqlDiskCacheShardCount", 3);
  params.serial_initialize = ReadParamBool("SqlDiskCacheSerialInitialize", false);
  // The default of 33554432 is 32 * 1024 * 1024. This budget limits the data of writes reported as
  // done before the store has answered; the next one is a separate budget of the same default size
  // for data held in entries' write buffers.
  params.optimistic_write_buffer_size =
      ReadParamInt("SqlDiskCacheOptimisticWriteBufferSize", 33554432);
  params.max_write_buffer_total_size =
      ReadParamInt("SqlDiskCacheMaxWriteBufferTotalSize", 33554432);
  params.max_write_buffer_size_per_entry =
      ReadParamInt("SqlDiskCacheMaxWriteBufferSizePerEntry", 524288);
  return params;
}

// Creates one sequenced runner per shard and hands them to the store. From here on runners_.size()
// is the shard count in force, also for the fake index check in Init, and may differ from
// params_.shard_count because of the clamp. A max_bytes below 1 reaches the store as 0.
SqlBackendImpl::SqlBackendImpl(const base::FilePath& path, int64_t max_bytes,
                               CacheKind cache_type,
                               const SqlBackendParams& params,
                               BackendCleanupTrackerRef cleanup_tracker)
    : DiskCacheBackend(cache_type),
      cache_type_(cache_type),
      params_(params),
      path_(path),
      cleanup_tracker_(std::move(cleanup_tracker)),
      optimistic_write_budget_(params.optimistic_write_buffer_size),
      write_buffer_budget_(params.max_write_buffer_total_size),
      clock_(base::DefaultClocks::Get<base::WallClockSource>()) {
  // The store takes at most 254 shards.
  const int shards = std::clamp(params.shard_count, 1, 254);
  runners_.reserve(static_cast<size_t>(shards));
  for (int i = 0; i < shards; ++i) {
    runners_.push_back(
        base::CreateThreadPoolSequencedTaskRunner(BlockingTraits()));
  }
  store_ = std::make_unique<SqlPersistentStore>(
      path_, max_bytes < 1 ? 0 : max_bytes, cache_type_, runners_,
      &task_manager_);
  scheduler_ = std::make_unique<SqlOperationScheduler>();
}

// The order matters. Shutdown comes while weak handles still resolve, because the write closures
// it lets through begin by checking theirs. After the handles are invalidated, the scheduler and
// the store can be torn down without their remaining callbacks reaching a half-destroyed backend.
SqlBackendImpl::~SqlBackendImpl() {
  // Writes still waiting behind other work of their key go to the store
  // now: an entry closed just before the backend goes has nobody left to
  // hear that its data was dropped.
  shutting_down_ = true;
  scheduler_->Shutdown();
  // Nothing bound to the backend may run while its parts go.
  weak_factory_.InvalidateAndDetach();
  scheduler_.reset();
  store_.reset();
  // Writes still queued on the shards, and the store's own closing work,
  // run before the directory may pass to another store: each shard holds
  // the tracker until it gets here.
  if (cleanup_tracker_) {
    // Each runner is sequenced, so a task posted last runs after the work already queued on it.
    // The task does nothing but hold a reference to the tracker, which goes when the task is
    // destroyed.
    for (const auto& runner : runners_) {
      runner->PostTask(FROM_HERE, base::BindSingleUse(
                                      [](BackendCleanupTrackerRef) {},
                                      cleanup_tracker_));
    }
  }
}

// Runs two checks, the fake index file on a pool thread and the store's own initialization, one
// after the other or both at once depending on serial_initialize. Either way the outcomes reach
// OnInitialized as a vector of flags: one in the serial case, two in the parallel one.
void SqlBackendImpl::Init(net::NetCompletionCallback callback) {
  CHECK(callback);
  const bool serial = params_.serial_initialize;
  const base::MonotonicTime start = base::MonotonicNow();
  auto done = base::BindSingleUse(&SqlBackendImpl::OnInitialized,
                                  weak_factory_.GetWeakHandle(),
                                  std::move(callback), start);
  // Written by the check on a pool thread and read in the reply, which runs after the check has
  // finished; that order is what makes the plain bool sufficient.
  auto fake_index_ok = std::make_shared<bool>(false);
  auto check = base::BindSingleUse(
      [](base::FilePath dir, int shards, std::shared_ptr<bool> ok) {
        *ok = CheckFakeIndexFile(dir, shards);
      },
      path_, static_cast<int>(runners_.size()), fake_index_ok);
  if (serial) {
    base::PostTaskToThreadPoolAndReply(
        FROM_HERE, BlockingTraits(), std::move(check),
        base::BindSingleUse(
            [](base::WeakHandle<SqlBackendImpl> self,
               base::SingleUseCallback<void(std::vector<bool>)> done,
               std::shared_ptr<bool> ok, InFlightToken) {
              if (!self) return;
              // A failed file check ends the serial path before the store is touched. One flag is
              // reported here and one after the store's answer, which keeps the count that
              // OnInitialized expects.
              if (!*ok) {
                std::move(done).Run({false});
                return;
              }
              self->store_->Initialize(base::BindSingleUse(
                  [](base::SingleUseCallback<void(std::vector<bool>)> done,
                     Error e) { std::move(done).Run({e == Error::kOk}); },
                  std::move(done)));
            },
            weak_factory_.GetWeakHandle(), std::move(done), fake_index_ok,
            task_manager_.TakeToken()));
    return;
  }
  // Both checks at once; the results are collected in arrival order.
  auto results = std::make_shared<std::vector<bool>>();
  // The two outcomes arrive in either order and the second one releases the barrier. Each side
  // must push its flag before running the barrier, or OnInitialized would find one flag instead of
  // two.
  base::ReusableClosure barrier = base::MakeBarrierCallback(
      2, base::BindSingleUse(
             [](base::SingleUseCallback<void(std::vector<bool>)> done,
                std::shared_ptr<std::vector<bool>> results) {
               std::move(done).Run(*results);
             },
             std::move(done), results));
  store_->Initialize(base::BindSingleUse(
      [](std::shared_ptr<std::vector<bool>> results, base::ReusableClosure b,
         Error e) {
        results->push_back(e == Error::kOk);
        b.Run();
      },
      results, barrier));
  // The token is bound to the reply, so the task manager counts this check as in flight until the
  // reply has run or been dropped.
  base::PostTaskToThreadPoolAndReply(
      FROM_HERE, BlockingTraits(), std::move(check),
      base::BindSingleUse(
          [](std::shared_ptr<std::vector<bool>> results,
             std::shared_ptr<bool> ok, base::ReusableClosure b,
             InFlightToken) {
            results->push_back(*ok);
            b.Run();
          },
          results, fake_index_ok, barrier, task_manager_.TakeToken()));
}

void SqlBackendImpl::OnInitialized(net::NetCompletionCallback callback,
                                   base::MonotonicTime start,
                                   std::vector<bool> results) {
  const bool serial = params_.serial_initialize;
  CHECK_EQ(results.size(), serial ? 1u : 2u);
  // Order plays no part here: success needs each flag to be true, so the arrival order of the
  // parallel path does no harm.
  const bool ok = std::all_of(results.begin(), results.end(),
                              [](bool b) { return b; });
  base::RecordHistogramTimesUs(ok ? "Net.SqlDiskCache.Init.SuccessTime"
                                  : "Net.SqlDiskCache.Init.FailureTime",
                               base::MonotonicNow() - start);
  if (ok) {
    // Loading the index and then clearing doomed rows is put off by 60 seconds, away from the
    // start. The cleanup follows only a successful load. Weak handles are checked at both steps
    // because the backend may be gone by the time either of them runs.
    base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
        FROM_HERE,
        base::BindSingleUse(
            [](base::WeakHandle<SqlBackendImpl> self) {
              if (!self) return;
              self->store_->LoadInMemoryIndex(base::BindSingleUse(
                  [](base::WeakHandle<SqlBackendImpl> self, Error e) {
                    if (e == Error::kOk && self) {
                      self->store_->MaybeRunCleanupDoomedEntries(
                          base::BindSingleUse([](Error) {}));
                    }
                  },
                  self));
            },
            weak_factory_.GetWeakHandle()),
        base::TimeDelta::FromSeconds(60));
  }
  std::move(callback).Run(ok ? net::OK : net::ERR_FAILED);
}

// Buffered data is flushed before the exclusive operation is queued, so the resulting writes stand
// ahead of the count. The return value is ERR_IO_PENDING and the number comes through the
// callback, which is dropped unrun if the backend goes first.
int32_t SqlBackendImpl::CountEntries(net::NetCompletionCallback callback) {
  FlushActiveEntryBuffers();
  // A caller that wants no count gives no callback; the store runs the one
  // it is given.
  if (!callback) callback = base::BindSingleUse([](int) {});
  // The count goes to the store behind everything queued before it: the
  // write that makes the row of an entry created at once may still wait
  // behind other work of its key, and that entry is there all the same.
  scheduler_->PostExclusiveOperation(base::BindSingleUse(
      [](base::WeakHandle<SqlBackendImpl> self,
         net::NetCompletionCallback callback, OperationHandle) {
        if (!self) return;
        self->store_->GetEntryCountAsync(std::move(callback));
      },
      weak_factory_.GetWeakHandle(), std::move(callback)));
  return net::ERR_IO_PENDING;
}

void SqlBackendImpl::FlushActiveEntryBuffers() {
  for (const auto& [key, entry] : active_entries_) {
    CHECK(entry);
    entry->FlushWriteBuffer(/*ensure_stored=*/true);
  }
}

// Uses the widest range there is, so it shares the flush, queuing and error handling of
// SizeOfEntriesBetween.
int64_t SqlBackendImpl::CalculateSizeOfAllEntries(
    SizeCompletionCallback callback) {
  return SizeOfEntriesBetween(base::WallTime::Min(), base::WallTime::Max(),
                              std::move(callback));
}

// Flushes first so that appended bytes still sitting in entry buffers are queued as writes ahead
// of the sum. The handle is held until the store has answered, and a store error reaches the
// callback as ERR_FAILED widened to 64 bits.
int64_t SqlBackendImpl::SizeOfEntriesBetween(base::WallTime initial,
                                             base::WallTime end,
                                             SizeCompletionCallback callback) {
  FlushActiveEntryBuffers();
  scheduler_->PostExclusiveOperation(base::BindSingleUse(
      [](base::WeakHandle<SqlBackendImpl> self, base::WallTime initial,
         base::WallTime end, SizeCompletionCallback callback,
         OperationHandle handle) {
        if (!self) return;
        self->store_->CalculateSizeOfEntriesBetween(
            initial, end,
            base::BindSingleUse(
                [](base::WeakHandle<SqlBackendImpl> self,
                   SizeCompletionCallback callback, OperationHandle,
                   SqlStoreResult<int64_t> result) {
                  if (!self || !callback) return;
                  std::move(callback).Run(result.has_value()
                                              ? result.value()
                                              : int64_t{net::ERR_FAILED});
                },
                self, std::move(callback), std::move(handle)));
      },
      weak_factory_.GetWeakHandle(), initial, end, std::move(callback)));
  return net::ERR_IO_PENDING;
}

void SqlBackendImpl::ReportStats(
    std::vector<std::pair<std::string, std::string>>* stats) {
  stats->emplace_back("Cache type", "SQL Cache");
}

int64_t SqlBackendImpl::MaxEntryFileSize() const {
  return store_->max_entry_size();
}

// Brings forward work that otherwise waits for a delay or a trigger: the index load, the
// doomed-row cleanup, a checkpoint and an eviction check made as if idle. The results are
// discarded and the calls are not chained, so none waits here for the one before.
void SqlBackendImpl::FlushPendingWork() {
  store_->LoadInMemoryIndex(base::BindSingleUse([](Error) {}));
  store_->MaybeRunCleanupDoomedEntries(base::BindSingleUse([](Error) {}));
  store_->MaybeRunCheckpoint(base::BindSingleUse([](bool) {}));
  MaybeTriggerEviction(/*is_idle=*/true);
}

// Translates the store's urgency into a yes or no. kIdleTime counts as due only if the caller says
// it is idle and the process activity state matches as well; kNeeded is due regardless of
// idleness.
bool SqlBackendImpl::EvictionDue(bool is_idle) const {
  switch (store_->GetEvictionUrgency()) {
    case EvictionUrgency::kNotNeeded:
      return false;
    case EvictionUrgency::kNeeded:
      return true;
    case EvictionUrgency::kIdleTime:
      return is_idle && version_info::ProcessActivityStateMatches(1, 3, 1);
  }
  CHECK(false) << "unknown eviction urgency";
  return false;
}

// The flag merges requests: ten writes that finish while an eviction is queued still lead to a
// single queued operation. The first request's is_idle is the one that gets used.
void SqlBackendImpl::MaybeTriggerEviction(bool is_idle) {
  if (eviction_scheduled_ || !EvictionDue(is_idle)) return;
  eviction_scheduled_ = true;
  scheduler_->PostExclusiveOperation(
      base::BindSingleUse(&SqlBackendImpl::RunEviction,
                          weak_factory_.GetWeakHandle(), is_idle));
}

void SqlBackendImpl::RunEviction(bool is_idle, OperationHandle handle) {
  // Cleared on entry rather than on completion, so a write that finishes after this point can
  // queue a further eviction. The need is tested again because other operations may have freed
  // space while this one waited.
  eviction_scheduled_ = false;
  if (!EvictionDue(is_idle)) return;
  // Open entries with a known row are passed as protected, so eviction does not remove rows that
  // are in use. The scheduler's waiting flag lets the store see that other operations are queued,
  // and the handle bound to the callback keeps the operation exclusive until the store is done.
  store_->StartEviction(
      ProtectedEntries(), is_idle, scheduler_->operations_waiting_flag(),
      base::BindSingleUse([](OperationHandle, Error) {}, std::move(handle)));
}

// Lists the rows of open entries. An entry whose holder has no row id yet is left out, as there is
// no id to name. Entries already doomed are not in active_entries_ and so are not listed either.
std::vector<ResIdAndShardId> SqlBackendImpl::ProtectedEntries() const {
  std::vector<ResIdAndShardId> result;
  result.reserve(active_entries_.size());
  for (const auto& [key, entry] : active_entries_) {
    CHECK(entry);
    if (std::optional<ResId> id = entry->holder()->res_id()) {
      result.push_back({*id, store_->ShardIdForHash(key.hash())});
    }
  }
  return result;
}

// Entry lifecycle.

EntryOpenResult SqlBackendImpl::OpenOrCreateEntry(
    const std::string& key, net::NetRequestPriority,
    EntryOpenResultCallback callback) {
  return OpenOrCreate(2, key, std::move(callback));
}

EntryOpenResult SqlBackendImpl::OpenEntry(const std::string& key,
                                          net::NetRequestPriority,
                                          EntryOpenResultCallback callback) {
  return OpenOrCreate(1, key, std::move(callback));
}

EntryOpenResult SqlBackendImpl::CreateEntry(const std::string& key,
                                            net::NetRequestPriority,
                                            EntryOpenResultCallback callback) {
  return OpenOrCreate(0, key, std::move(callback));
}

// Common path of the three public calls; `kind` is 0 for create, 1 for open and 2 for open or
// create. If nothing of the same key is in the way and no store access is needed, the operation
// can finish inside PostNormalOperation and the entry is returned directly. Otherwise the caller
// gets ERR_IO_PENDING and later its callback.
EntryOpenResult SqlBackendImpl::OpenOrCreate(int kind, const std::string& key,
                                             EntryOpenResultCallback callback) {
  SqlCacheKey cache_key(key);
  auto sync = std::make_shared<SyncResultHolder<EntryOpenResult>>();
  sync->callback = std::move(callback);
  scheduler_->PostNormalOperation(
      cache_key, base::BindSingleUse(&SqlBackendImpl::RunOpenOrCreate,
                                     weak_factory_.GetWeakHandle(), kind,
                                     cache_key,
                                     SyncResultHolder<EntryOpenResult>::Reply(sync)));
  sync->returned = true;
  if (sync->result) return std::move(*sync->result);
  return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
}

// Tries the cheapest source first: an open entry, then the index, then the key's shard. The first
// two answer at once, without a database access.
void SqlBackendImpl::RunOpenOrCreate(int kind, const SqlCacheKey& key,
                                     EntryOpenResultCallback reply,
                                     OperationHandle handle) {
  if (auto it = active_entries_.find(key); it != active_entries_.end()) {
    CHECK(it->second);
    // A key with an open entry exists by definition, so create fails, while open and
    // open-or-create share the object under a new reference.
    if (kind == 0) {
      std::move(reply).Run(EntryOpenResult::MakeError(net::ERR_FAILED));
      return;
    }
    it->second->AddReference();
    std::move(reply).Run(EntryOpenResult::MakeOpened(it->second));
    return;
  }
  // Only a definite kAbsent allows the shortcut; with another state the shard has to decide. Plain
  // open fails here, and the two creating kinds get an entry with a fresh holder, zero body length
  // and no head.
  if (store_->GetIndexStateForHash(key.hash()) == IndexState::kAbsent) {
    if (kind == 1) {
      std::move(reply).Run(EntryOpenResult::MakeError(net::ERR_FAILED));
      return;
    }
    // The index proves the key is not stored: the row is made later, by
    // the entry's first write or its closing.
    auto* entry = new SqlCacheEntry(
        weak_factory_.GetWeakHandle(), key,
        std::make_shared<EntryResIdHolder>(), clock_->Now(), 0,
        net::NetBufferRef<net::NetBuffer>());
    InsertActiveEntry(entry);
    std::move(reply).Run(EntryOpenResult::MakeCreated(entry));
    return;
  }
  // The handle is a parameter of this closure and so lives until OnStoreEntry has put the entry
  // into active_entries_. Were it released earlier, a second open of the same key could also miss
  // the map, and the later insert would fail its CHECK.
  auto step = base::BindSingleUse(
      [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
         EntryOpenResultCallback reply, OperationHandle,
         SqlStoreResult<std::optional<EntryInfo>> result) {
        if (self) self->OnStoreEntry(key, std::move(reply), std::move(result));
      },
      weak_factory_.GetWeakHandle(), key, std::move(reply), std::move(handle));
  // Create and open-or-create deliver a plain EntryInfo with a status, whereas open delivers an
  // optional one. This adapter brings the first two into the shape that `step` takes, so
  // OnStoreEntry handles one type.
  auto adapt = [](base::SingleUseCallback<void(
                      SqlStoreResult<std::optional<EntryInfo>>)> step,
                  ResultWithStatus<SqlStoreResult<EntryInfo>> r) {
    if (r.result.has_value()) {
      std::move(step).Run(std::optional<EntryInfo>(std::move(r.result.value())));
    } else {
      std::move(step).Run(r.result.error());
    }
  };
  SqlStoreShard& shard = store_->ShardForKey(key);
  if (kind == 2) {
    shard.OpenOrCreateEntry(key, clock_->Now(),
                            base::BindSingleUse(adapt, std::move(step)));
  } else if (kind == 1) {
    shard.OpenEntry(key, std::move(step));
  } else {
    shard.CreateEntry(key, clock_->Now(),
                      base::BindSingleUse(adapt, std::move(step)));
  }
}

void SqlBackendImpl::OnStoreEntry(
    const SqlCacheKey& key, EntryOpenResultCallback reply,
    SqlStoreResult<std::optional<EntryInfo>> result) {
  // Two cases share this failure: the store reported an error, or it succeeded but found no such
  // entry and returned an empty optional.
  if (!result.has_value() || !result.value()) {
    std::move(reply).Run(EntryOpenResult::MakeError(net::ERR_FAILED));
    return;
  }
  // Read before the next line moves the info away.
  const bool opened = result.value()->opened;
  SqlCacheEntry* entry = MakeEntryFromInfo(key, std::move(*result.value()));
  std::move(reply).Run(opened ? EntryOpenResult::MakeOpened(entry)
                              : EntryOpenResult::MakeCreated(entry));
  MaybeTriggerEviction(/*is_idle=*/false);
}

SqlCacheEntry* SqlBackendImpl::MakeEntryFromInfo(const SqlCacheKey& key,
                                                 EntryInfo info) {
  // Changes queued for this key may not have reached the row that was just read, so they are laid
  // over it before the entry is built. Without this a reopened entry could show an old body length
  // or head.
  ApplyInFlightEntryModifications(key, info);
  net::NetBufferRef<net::NetBuffer> head;
  if (info.head) {
    std::span<const uint8_t> bytes = info.head->AsSpan();
    head = net::MakeNetBuffer<net::VectorNetBuffer>(bytes);
  }
  auto* entry = new SqlCacheEntry(
      weak_factory_.GetWeakHandle(), key,
      std::make_shared<EntryResIdHolder>(info.res_id), info.last_used,
      info.body_end, std::move(head));
  InsertActiveEntry(entry);
  return entry;
}

void SqlBackendImpl::InsertActiveEntry(SqlCacheEntry* entry) {
  // There is at most one open entry per key. emplace leaves an existing element alone and returns
  // false, so a duplicate stops here instead of leaving an object that the map does not know.
  CHECK(active_entries_.emplace(entry->key(), entry).second);
}

void SqlBackendImpl::RemoveActiveEntry(SqlCacheEntry* entry) {
  auto it = active_entries_.find(entry->key());
  // Compares the pointer as well as the key, so an entry cannot take a newer entry of the same key
  // out of the map.
  CHECK(it != active_entries_.end() && it->second == entry);
  active_entries_.erase(it);
}

// Dooms an entry whether or not it is open. An open one goes through DoomActiveEntryWork, so its
// holders keep a usable object; for a closed one the shard is asked directly. The result is
// returned at once if the operation finishes inside the call, else through the callback.
int SqlBackendImpl::DoomEntry(const std::string& key, net::NetRequestPriority,
                              net::NetCompletionCallback callback) {
  SqlCacheKey cache_key(key);
  auto sync = std::make_shared<SyncResultHolder<int>>();
  sync->callback = std::move(callback);
  scheduler_->PostNormalOperation(
      cache_key,
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
             base::SingleUseCallback<void(int)> reply, OperationHandle handle) {
            if (!self) return;
            if (auto it = self->active_entries_.find(key);
                it != self->active_entries_.end()) {
              self->DoomActiveEntryWork(it->second, std::move(reply));
              return;
            }
            auto adapt = base::BindSingleUse(
                [](base::SingleUseCallback<void(int)> reply, OperationHandle,
                   ResultWithStatus<SqlStoreError> r) {
                  // A missing row counts as success, because the key cannot be found afterwards
                  // either way.
                  std::move(reply).Run(r.result == Error::kOk ||
                                               r.result == Error::kNotFound
                                           ? net::OK
                                           : net::ERR_FAILED);
                },
                std::move(reply), std::move(handle));
            SqlStoreShard& shard = self->store_->ShardForKey(key);
            // With a row id from the index the shard can be told exactly which row to doom;
            // without one it has to look the live entry up by key.
            if (std::optional<ResId> id =
                    self->store_->GetResIdFromIndex(key.hash())) {
              shard.DoomEntry(key, *id, false, std::move(adapt));
            } else {
              shard.DeleteLiveEntry(key, std::move(adapt));
            }
          },
          weak_factory_.GetWeakHandle(), cache_key,
          SyncResultHolder<int>::Reply(sync)));
  sync->returned = true;
  return sync->result ? *sync->result : net::ERR_IO_PENDING;
}

// Takes a reference for the queued closure, which closes it again as its last act, so the raw
// pointer stays valid even if the other users close the entry in the meantime.
void SqlBackendImpl::DoomActiveEntry(SqlCacheEntry* entry) {
  entry->AddReference();
  scheduler_->PostNormalOperation(
      entry->key(),
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheEntry* entry,
             OperationHandle handle) {
            // Another doom of the same entry may have run while this one waited. Repeating the
            // work would fail the CHECK in RemoveActiveEntry, since the entry has already left the
            // map.
            if (self && !entry->IsDoomed()) {
              self->DoomActiveEntryWork(
                  entry, base::BindSingleUse([](OperationHandle, int) {},
                                             std::move(handle)));
            }
            entry->CloseEntry();
          },
          weak_factory_.GetWeakHandle(), entry));
}

// Moves the entry from the active to the doomed set and tells the store if a row is known. The
// holder is marked first, so writes of this entry that are still queued read the doomed flag from
// it when they run. Once the key has left active_entries_, a new entry of the same key may be
// opened beside this one.
void SqlBackendImpl::DoomActiveEntryWork(
    SqlCacheEntry* entry, base::SingleUseCallback<void(int)> completion) {
  const EntryResIdHolderRef& holder = entry->holder();
  holder->MarkDoomed();
  RemoveActiveEntry(entry);
  doomed_entries_.insert(entry);
  if (std::optional<SqlStoreError> error = holder->error()) {
    std::move(completion).Run(net::ERR_FAILED);
    return;
  }
  if (std::optional<ResId> id = holder->res_id()) {
    // The store's error reaches the caller: a row that could not be marked
    // doomed would otherwise still be found by later opens.
    store_->ShardForKey(entry->key())
        .DoomEntry(entry->key(), *id, false,
                   base::BindSingleUse(
                       [](base::WeakHandle<SqlBackendImpl> self,
                          base::SingleUseCallback<void(int)> completion,
                          ResultWithStatus<SqlStoreError> r) {
                         // A row already gone or doomed is what the doom
                         // asked for.
                         if (self) {
                           std::move(completion).Run(
                               r.result == Error::kNotFound
                                   ? net::OK
                                   : ToNetError(r.result));
                         }
                       },
                       weak_factory_.GetWeakHandle(), std::move(completion)));
    return;
  }
  // No row yet: a later write carries the doomed flag to the store.
  std::move(completion).Run(net::OK);
}

// Final step for a doomed entry, the deletion of its row. It is queued behind the key's earlier
// operations, so a write that was still making the row has settled the holder with an id or an
// error by the time this runs.
void SqlBackendImpl::ReleaseDoomedEntry(SqlCacheEntry* entry) {
  CHECK_EQ(doomed_entries_.erase(entry), 1u);
  scheduler_->PostNormalOperation(
      entry->key(),
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
             EntryResIdHolderRef holder, OperationHandle handle) {
            // Still optimistic means that no write was queued for this entry, so no row was made
            // and there is nothing to delete.
            if (!self || holder->state() == EntryResIdHolder::kOptimistic)
              return;
            std::optional<ResId> id = holder->res_id();
            CHECK(id || holder->error());
            if (!id) return;
            self->store_->ShardForKey(key).DeleteDoomedEntry(
                key, *id,
                base::BindSingleUse(
                    [](OperationHandle, ResultWithStatus<SqlStoreError>) {},
                    std::move(handle)));
          },
          weak_factory_.GetWeakHandle(), entry->key(), entry->holder()));
}

int SqlBackendImpl::DoomAllEntries(net::NetCompletionCallback callback) {
  return DoomEntriesBetween(base::WallTime::Min(), base::WallTime::Max(),
                            std::move(callback));
}

int SqlBackendImpl::DoomEntriesSince(base::WallTime initial,
                                     net::NetCompletionCallback callback) {
  return DoomEntriesBetween(initial, base::WallTime::Max(),
                            std::move(callback));
}

int SqlBackendImpl::DoomEntriesBetween(base::WallTime initial,
                                       base::WallTime end,
                                       net::NetCompletionCallback callback) {
  scheduler_->PostExclusiveOperation(base::BindSingleUse(
      [](base::WeakHandle<SqlBackendImpl> self, base::WallTime start,
         base::WallTime end, net::NetCompletionCallback callback,
         OperationHandle handle) {
        if (!self) return;
        // Null bounds mean an open range: a null start becomes the minimum time and a null end the
        // maximum.
        if (start.IsNull()) start = base::WallTime::Min();
        if (end.IsNull()) end = base::WallTime::Max();
        auto finish = [](base::WeakHandle<SqlBackendImpl> self,
                         net::NetCompletionCallback callback, OperationHandle,
                         int result) {
          if (self && callback) std::move(callback).Run(result);
        };
        // The whole store can be emptied in one call only when no entry object, open or doomed,
        // still refers to a row.
        if (start.IsMin() && end.IsMax() && self->active_entries_.empty() &&
            self->doomed_entries_.empty()) {
          self->store_->DeleteAllEntries(base::BindSingleUse(
              [](base::SingleUseCallback<void(int)> done, Error e) {
                std::move(done).Run(ToNetError(e));
              },
              base::BindSingleUse(finish, self, std::move(callback),
                                  std::move(handle))));
          return;
        }
        // Collected before the dooming below empties active_entries_. It names open entries
        // outside the range too: their last use may be newer in memory than in the row, and the
        // store, judging by the row, could otherwise delete an entry that is in use.
        std::vector<ResIdAndShardId> excluded = self->ProtectedEntries();
        std::vector<SqlCacheEntry*> in_range;
        for (const auto& [key, entry] : self->active_entries_) {
          CHECK(entry);
          const base::WallTime t = entry->LastUsedTime();
          // The range is half open: with start 10 and end 20, an entry used at 10 is doomed and
          // one used at 20 stays. The entries are gathered first because DoomActiveEntryWork
          // erases from the map that this loop walks.
          if (start <= t && t < end) in_range.push_back(entry);
        }
        // The first failure is what the caller hears; open entries are
        // doomed (their rows go when they are released), the store deletes
        // every other row in the range.
        struct Outcome {
          int result = net::OK;
        };
        auto outcome = std::make_shared<Outcome>();
        // One count for each open entry plus one for the store's own deletion, so two open entries
        // in range give a barrier of 3. The extra count also means that the barrier has a part to
        // wait for when no open entry is in range.
        base::ReusableClosure barrier = base::MakeBarrierCallback(
            in_range.size() + 1,
            base::BindSingleUse(
                [](base::SingleUseCallback<void(int)> done,
                   std::shared_ptr<Outcome> outcome) {
                  std::move(done).Run(outcome->result);
                },
                base::BindSingleUse(finish, self, std::move(callback),
                                    std::move(handle)),
                outcome));
        auto part = [](std::shared_ptr<Outcome> outcome,
                       base::ReusableClosure barrier, int result) {
          // Keeps the first error; later results, good or bad, do not replace it. The barrier runs
          // in either case, since a skipped count would leave the caller without an answer and the
          // exclusive handle held.
          if (result != net::OK && outcome->result == net::OK)
            outcome->result = result;
          barrier.Run();
        };
        for (SqlCacheEntry* entry : in_range) {
          self->DoomActiveEntryWork(
              entry, base::BindSingleUse(part, outcome, barrier));
        }
        self->store_->DeleteLiveEntriesBetween(
            start, end, std::move(excluded),
            base::BindSingleUse(
                [](base::SingleUseCallback<void(int)> part, Error e) {
                  std::move(part).Run(ToNetError(e));
                },
                base::BindSingleUse(part, outcome, barrier)));
      },
      weak_factory_.GetWeakHandle(), initial, end, std::move(callback)));
  return net::ERR_IO_PENDING;
}

std::unique_ptr<EntryIterator> SqlBackendImpl::NewEntryIterator() {
  // Queues buffered data as writes before the iterator can queue its first step, so the walk runs
  // behind them.
  FlushActiveEntryBuffers();
  return std::make_unique<SqlBackendIterator>(weak_factory_.GetWeakHandle());
}

// Notes a use of the entry that happened outside this backend. An open entry just takes the new
// time in memory; for a closed one the row is updated by key, with an in-flight record so that an
// open in the meantime sees the new time.
void SqlBackendImpl::OnExternalCacheHit(const std::string& key) {
  SqlCacheKey cache_key(key);
  if (auto it = active_entries_.find(cache_key); it != active_entries_.end()) {
    it->second->SetLastUsedTime(clock_->Now());
    return;
  }
  const base::WallTime now = clock_->Now();
  EntryModification record;
  record.last_used = now;
  base::ScopedClosure pop =
      PushInFlightEntryModification(cache_key, std::move(record));
  scheduler_->PostNormalOperation(
      cache_key,
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
             base::WallTime now, base::ScopedClosure pop,
             OperationHandle handle) {
            if (!self) return;
            self->store_->ShardForKey(key).UpdateEntryLastUsedByKey(
                key, now,
                base::BindSingleUse(
                    [](base::ScopedClosure, OperationHandle, Error) {},
                    std::move(pop), std::move(handle)));
          },
          weak_factory_.GetWeakHandle(), cache_key, now, std::move(pop)));
}

// Looks at the freshest source first: the open entry, then queued changes, then the index, and 0
// if none has hints. An open entry without hints of its own does not end the search.
uint8_t SqlBackendImpl::GetEntryHints(const std::string& key) const {
  SqlCacheKey cache_key(key);
  if (auto it = active_entries_.find(cache_key); it != active_entries_.end()) {
    CHECK(it->second);
    if (std::optional<uint8_t> hints = it->second->hints()) return *hints;
  }
  if (auto it = in_flight_modifications_.find(cache_key);
      it != in_flight_modifications_.end()) {
    // Walks from the newest record back, as the last queued hints will win. Records without hints,
    // such as those of plain data writes, are passed over.
    for (auto r = it->second.rbegin(); r != it->second.rend(); ++r) {
      if (r->hints) return *r->hints;
    }
  }
  return store_->GetEntryHintsFromIndex(cache_key.hash()).value_or(0);
}

// Queued behind the key's other operations, so that a write already making the row can first put
// its id into the holder. If there is still no id by then, the index is left unchanged.
void SqlBackendImpl::UpdateEntryHints(const SqlCacheKey& key,
                                      EntryResIdHolderRef holder,
                                      uint8_t hints) {
  scheduler_->PostNormalOperation(
      key, base::BindSingleUse(
               [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
                  EntryResIdHolderRef holder, uint8_t hints, OperationHandle) {
                 if (!self) return;
                 if (std::optional<ResId> id = holder->res_id())
                   self->store_->SetEntryHintsInIndex(key.hash(), *id, hints);
               },
               weak_factory_.GetWeakHandle(), key, std::move(holder), hints));
}

// Registers a change before its operation is queued and returns the closure that takes it back.
// Callers bind that closure into the operation, so the record ends with the write or when the
// operation is dropped.
base::ScopedClosure SqlBackendImpl::PushInFlightEntryModification(
    const SqlCacheKey& key, EntryModification record) {
  in_flight_modifications_[key].push_back(std::move(record));
  return base::ScopedClosure(base::BindSingleUse(
      [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key) {
        if (self) self->PopInFlightEntryModification(key);
      },
      weak_factory_.GetWeakHandle(), key));
}

void SqlBackendImpl::PopInFlightEntryModification(const SqlCacheKey& key) {
  auto it = in_flight_modifications_.find(key);
  CHECK(it != in_flight_modifications_.end());
  // Removes the oldest record, whichever closure asked, so the records of a key must end in the
  // order in which they were pushed. The empty deque is erased to keep the map from collecting
  // keys that have nothing in flight.
  it->second.pop_front();
  if (it->second.empty()) in_flight_modifications_.erase(it);
}

// Lays the queued changes of a key over info read from the store, oldest first, so the newest
// wins: records with body ends 100 and then 250 leave 250. Fields that a record does not set keep
// their value.
void SqlBackendImpl::ApplyInFlightEntryModifications(const SqlCacheKey& key,
                                                     EntryInfo& info) const {
  auto it = in_flight_modifications_.find(key);
  if (it == in_flight_modifications_.end()) return;
  for (const EntryModification& record : it->second) {
    // A record tied to another row of the same key, such as a doomed predecessor, must not alter
    // this one. A holder that has no id yet does not match either. Records without a holder, as
    // pushed by OnExternalCacheHit, apply to whichever row is current.
    if (record.holder && record.holder->res_id() != info.res_id) continue;
    if (record.last_used) info.last_used = *record.last_used;
    // The outer optional tells whether the head was changed at all; a null buffer inside it means
    // that the head was removed and clears info.head.
    if (record.head) {
      const net::NetBufferRef<net::NetBuffer>& head = *record.head;
      info.head = head ? base::RefCountedMemoryRef<>(
                             base::MakeTaskRunnerRef<base::RefCountedBytes>(
                                 std::vector<uint8_t>(head->bytes(),
                                                      head->bytes() + head->size())))
                       : base::RefCountedMemoryRef<>();
    }
    if (record.body_end) info.body_end = *record.body_end;
  }
}

// Data operations.

int SqlBackendImpl::WriteEntryData(const SqlCacheKey& key,
                                   EntryResIdHolderRef holder,
                                   int64_t old_body_end, int64_t new_body_end,
                                   EntryWriteBuffer data, bool truncate,
                                   base::WallTime last_used,
                                   bool copy_single_buffer,
                                   net::NetCompletionCallback callback) {
  if (holder->error()) return net::ERR_FAILED;
  // The first write to a holder without a row is the one that creates it. Marking the state here,
  // and not when the closure runs, makes a second write queued right behind see that creation is
  // already under way.
  const bool creates = holder->state() == EntryResIdHolder::kOptimistic;
  if (creates) holder->MarkCreationPosted();
  BufferBudgetReservation reservation;
  const bool optimistic =
      optimistic_write_budget_.TryReserve(data.size, reservation);
  base::RecordHistogramBoolean("Net.SqlDiskCache.Write.IsOptimistic",
                               optimistic);
  const int32_t length = data.size;
  EntryModification record;
  record.holder = holder;
  record.body_end = new_body_end;
  base::ScopedClosure pop = PushInFlightEntryModification(key, std::move(record));

  std::shared_ptr<SyncResultHolder<int>> sync;
  base::SingleUseCallback<void(SqlStoreResult<ResId>)> chain;
  if (optimistic) {
    // The caller is told that the write is done and may reuse its buffer at once, so the bytes
    // have to be copied. A write that waits for the store needs no copy, as its caller learns of
    // completion later.
    if (copy_single_buffer && !data.buffers.empty()) {
      CHECK_EQ(data.buffers.size(), 1u);
      CHECK_GE(data.buffers[0]->size(), length);
      data.buffers[0] = net::MakeNetBuffer<net::VectorNetBuffer>(
          std::span<const uint8_t>(data.buffers[0]->bytes(),
                                   static_cast<size_t>(length)));
    }
    // The reservation is bound to this callback and so returns to the budget when the store has
    // answered or the write is aborted. The holder is settled first, so `done` already sees the
    // new id or error.
    chain = base::BindSingleUse(
        [](EntryResIdHolderRef holder, BufferBudgetReservation,
           net::NetCompletionCallback done, SqlStoreResult<ResId> answer) {
          Settle(*holder, answer);
          base::RecordHistogramExactLinear(
              "Net.SqlDiskCache.OptimisticWrite.Result",
              static_cast<int32_t>(answer.error()), kSqlStoreErrorExclusiveMax);
          // Buffered appends hand their own budget back through `done`.
          if (done) std::move(done).Run(answer.has_value() ? 0 : net::ERR_FAILED);
        },
        holder, std::move(reservation),
        copy_single_buffer ? net::NetCompletionCallback() : std::move(callback));
  } else {
    sync = std::make_shared<SyncResultHolder<int>>();
    sync->callback = std::move(callback);
    chain = base::BindSingleUse(
        [](EntryResIdHolderRef holder, int32_t length,
           base::SingleUseCallback<void(int)> reply,
           SqlStoreResult<ResId> answer) {
          Settle(*holder, answer);
          std::move(reply).Run(answer.has_value() ? length : net::ERR_FAILED);
        },
        holder, length, SyncResultHolder<int>::Reply(sync));
  }
  // If the queued closure is dropped, the chain still runs with kAborted, which puts an error into
  // the holder. Later operations on the entry then fail instead of waiting for a row id that will
  // not come.
  chain = WrapCallbackWithAbortError<SqlStoreResult<ResId>>(std::move(chain),
                                                            Error::kAborted);
  scheduler_->PostNormalOperation(
      key,
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
             EntryResIdHolderRef holder, int64_t old_body_end,
             EntryWriteBuffer data, bool truncate, base::WallTime last_used,
             bool optimistic, bool creates,
             base::SingleUseCallback<void(SqlStoreResult<ResId>)> chain,
             base::ScopedClosure pop, OperationHandle handle) {
            if (!self) return;
            // A write was marked as the creating one when it was queued, so by now the holder has
            // at least reached that state.
            CHECK_NE(holder->state(), EntryResIdHolder::kOptimistic);
            if (self->shutting_down_ &&
                !self->MayWriteAtShutdown(*holder, creates))
              return;
            // Checked again because an earlier write of this entry may have failed while this one
            // waited in the queue.
            if (std::optional<SqlStoreError> error = holder->error()) {
              std::move(chain).Run(*error);
              return;
            }
            // With an id the write goes to that row; without one the time is passed instead, for
            // the row about to be made. The id is also kept for the failure case below, which must
            // name the row as it was before the write.
            std::optional<ResId> known = holder->res_id();
            ResIdOrTime target =
                known ? ResIdOrTime(*known) : ResIdOrTime(last_used);
            self->store_->ShardForKey(key).WriteEntryData(
                key, target, old_body_end, ToBodyWrite(std::move(data)),
                truncate, holder->doomed(),
                base::BindSingleUse(
                    [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
                       std::optional<ResId> known, bool optimistic,
                       base::SingleUseCallback<void(SqlStoreResult<ResId>)> chain,
                       base::ScopedClosure pop, OperationHandle handle,
                       ResultWithStatus<SqlStoreResult<ResId>> r) {
                      if (!self) return;
                      const bool failed = !r.result.has_value();
                      // The holder takes its id or error before the in-flight record is popped, so
                      // there is no moment at which the new state is in neither place.
                      std::move(chain).Run(r.result);
                      pop.RunAndReset();
                      self->MaybeTriggerEviction(false);
                      if (!optimistic || !failed || !known) return;
                      // Nobody heard of this failure: the partly written
                      // row must not be served.
                      SqlStoreShard& shard = self->store_->ShardForKey(key);
                      shard.DoomEntry(key, *known, true,
                                      base::BindSingleUse(
                                          [](ResultWithStatus<SqlStoreError>) {}));
                      // The doom first hides the row, then this call removes it. The handle goes
                      // with the second call, so other operations of the key wait until the row is
                      // gone.
                      shard.DeleteDoomedEntry(
                          key, *known,
                          base::BindSingleUse(
                              [](OperationHandle,
                                 ResultWithStatus<SqlStoreError>) {},
                              std::move(handle)));
                    },
                    self, key, known, optimistic, std::move(chain),
                    std::move(pop), std::move(handle)));
          },
          weak_factory_.GetWeakHandle(), key, std::move(holder), old_body_end,
          std::move(data), truncate, last_used, optimistic, creates,
          std::move(chain), std::move(pop)),
      /*at_shutdown=*/true);
  // Reports the full length even though the store has not confirmed the write.
  if (optimistic) return length;
  sync->returned = true;
  return sync->result ? *sync->result : net::ERR_IO_PENDING;
}

// Queues an entry's last use, hints and head together with an optional piece of body, in a single
// store call. There is no optimistic mode: the callback hears net::OK or ERR_FAILED once the store
// has answered or the write was aborted.
void SqlBackendImpl::WriteEntryDataAndMetadata(
    const SqlCacheKey& key, EntryResIdHolderRef holder, int64_t old_body_end,
    bool has_data, int64_t body_end, EntryWriteBuffer data,
    base::WallTime last_used, std::optional<uint8_t> hints,
    net::NetBufferRef<net::NetBuffer> head, int64_t head_size_delta,
    net::NetCompletionCallback callback) {
  const bool creates = holder->state() == EntryResIdHolder::kOptimistic;
  if (creates) holder->MarkCreationPosted();
  // This record carries more than that of a plain data write: time, hints, head and body end
  // become visible to GetEntryHints and to an entry reopened before the store has answered.
  EntryModification record;
  record.holder = holder;
  record.last_used = last_used;
  record.hints = hints;
  record.head = head;
  record.body_end = body_end;
  base::ScopedClosure pop = PushInFlightEntryModification(key, std::move(record));
  auto chain = WrapCallbackWithAbortError<SqlStoreResult<ResId>>(
      base::BindSingleUse(
          [](EntryResIdHolderRef holder, net::NetCompletionCallback done,
             SqlStoreResult<ResId> answer) {
            Settle(*holder, answer);
            if (done) std::move(done).Run(answer.has_value() ? net::OK
                                                             : net::ERR_FAILED);
          },
          holder, std::move(callback)),
      Error::kAborted);
  scheduler_->PostNormalOperation(
      key,
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
             EntryResIdHolderRef holder, int64_t old_body_end, bool has_data,
             EntryWriteBuffer data, base::WallTime last_used,
             std::optional<uint8_t> hints,
             net::NetBufferRef<net::NetBuffer> head, int64_t head_size_delta,
             bool creates,
             base::SingleUseCallback<void(SqlStoreResult<ResId>)> chain,
             base::ScopedClosure pop, OperationHandle handle) {
            if (!self) return;
            if (self->shutting_down_ &&
                !self->MayWriteAtShutdown(*holder, creates))
              return;
            if (std::optional<SqlStoreError> error = holder->error()) {
              std::move(chain).Run(*error);
              return;
            }
            // An empty row id asks the shard to make the row. The old body end is passed only
            // along with data, so its absence marks a write of metadata alone.
            self->store_->ShardForKey(key).WriteEntryDataAndMetadata(
                key, holder->res_id(), ToBodyWrite(std::move(data)),
                has_data ? std::optional<int64_t>(old_body_end) : std::nullopt,
                last_used, hints, std::move(head), head_size_delta,
                holder->doomed(),
                base::BindSingleUse(
                    [](base::WeakHandle<SqlBackendImpl> self,
                       base::SingleUseCallback<void(SqlStoreResult<ResId>)> chain,
                       base::ScopedClosure pop, OperationHandle,
                       ResultWithStatus<SqlStoreResult<ResId>> r) {
                      if (!self) return;
                      std::move(chain).Run(r.result);
                      pop.RunAndReset();
                      self->MaybeTriggerEviction(false);
                    },
                    self, std::move(chain), std::move(pop), std::move(handle)));
          },
          weak_factory_.GetWeakHandle(), key, std::move(holder), old_body_end,
          has_data, std::move(data), last_used, hints, std::move(head),
          head_size_delta, creates, std::move(chain), std::move(pop)),
      /*at_shutdown=*/true);
}

bool SqlBackendImpl::MayWriteAtShutdown(const EntryResIdHolder& holder,
                                        bool creates) {
  // Only a sound entry whose row is known or made by this very write: a
  // later write to a row still being made would make a second one, as the
  // answer naming the row never comes back now. Nothing may answer a
  // caller from here either.
  if (holder.error()) return false;
  // Take two writes queued for a new entry at shutdown: the first has `creates` set and goes
  // through, the second finds no id in the holder and is dropped.
  return creates || holder.res_id().has_value();
}

// Queues a read behind the key's earlier writes, so it sees their data. The return value is the
// number of bytes for a read that finished inside the call, ERR_FAILED for one that failed there,
// and ERR_IO_PENDING otherwise, with the full result going to the callback.
int SqlBackendImpl::ReadEntryData(
    const SqlCacheKey& key, EntryResIdHolderRef holder, int64_t offset,
    net::NetBufferRef<net::NetBuffer> buffer, int32_t length, int64_t body_end,
    bool sparse,
    base::SingleUseCallback<void(SqlStoreResult<ReadResult>)> callback) {
  using Result = SqlStoreResult<ReadResult>;
  auto sync = std::make_shared<SyncResultHolder<Result>>();
  sync->callback = std::move(callback);
  // The abort is posted, so it arrives after `returned` has been set and goes to the callback,
  // even if the operation was dropped inside the queuing call.
  auto reply = WrapCallbackWithAbortError<Result>(
      SyncResultHolder<Result>::Reply(sync), Result(Error::kAborted));
  scheduler_->PostNormalOperation(
      key,
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
             EntryResIdHolderRef holder, int64_t offset,
             net::NetBufferRef<net::NetBuffer> buffer, int32_t length,
             int64_t body_end, bool sparse,
             base::SingleUseCallback<void(Result)> reply,
             OperationHandle handle) {
            if (!self) return;
            if (std::optional<SqlStoreError> error = holder->error()) {
              std::move(reply).Run(*error);
              return;
            }
            std::optional<ResId> id = holder->res_id();
            // Callers must not read an entry that has no row and no write under way to make one.
            // After the error check above, a missing id is a broken precondition rather than a
            // failed read.
            CHECK(id);
            self->store_->ShardForKey(key).ReadEntryData(
                key, *id, offset, std::move(buffer), length, body_end, sparse,
                base::BindSingleUse(
                    [](base::SingleUseCallback<void(Result)> reply,
                       OperationHandle, Result r) {
                      std::move(reply).Run(std::move(r));
                    },
                    std::move(reply), std::move(handle)));
          },
          weak_factory_.GetWeakHandle(), key, std::move(holder), offset,
          std::move(buffer), length, body_end, sparse, std::move(reply)));
  sync->returned = true;
  if (!sync->result) return net::ERR_IO_PENDING;
  if (!sync->result->has_value()) return net::ERR_FAILED;
  return sync->result->value().bytes_read;
}

// Asks which part of the given range the entry holds. It shares the scheme of ReadEntryData, but
// wraps its states in an AvailableRange: ERR_IO_PENDING when the answer is still to come,
// ERR_FAILED for an entry in error and ERR_ABORTED for a dropped operation.
AvailableRange SqlBackendImpl::GetEntryAvailableRange(
    const SqlCacheKey& key, EntryResIdHolderRef holder, int64_t offset,
    int32_t length, AvailableRangeCallback callback) {
  // Without a queued write there is no row to ask about, so this is refused at the call, before
  // the operation is queued.
  CHECK_NE(holder->state(), EntryResIdHolder::kOptimistic);
  auto sync = std::make_shared<SyncResultHolder<AvailableRange>>();
  sync->callback = base::BindSingleUse(
      [](AvailableRangeCallback cb, AvailableRange r) {
        if (cb) std::move(cb).Run(r);
      },
      std::move(callback));
  auto reply = WrapCallbackWithAbortError<AvailableRange>(
      SyncResultHolder<AvailableRange>::Reply(sync),
      AvailableRange::Error(net::ERR_ABORTED));
  scheduler_->PostNormalOperation(
      key,
      base::BindSingleUse(
          [](base::WeakHandle<SqlBackendImpl> self, SqlCacheKey key,
             EntryResIdHolderRef holder, int64_t offset, int32_t length,
             base::SingleUseCallback<void(AvailableRange)> reply,
             OperationHandle) {
            if (!self) return;
            if (holder->error()) {
              std::move(reply).Run(AvailableRange::Error(net::ERR_FAILED));
              return;
            }
            std::optional<ResId> id = holder->res_id();
            CHECK(id);
            self->store_->ShardForKey(key).GetEntryAvailableRange(
                *id, offset, length,
                base::BindSingleUse(
                    [](base::SingleUseCallback<void(AvailableRange)> reply,
                       AvailableRange r) { std::move(reply).Run(r); },
                    std::move(reply)));
          },
          weak_factory_.GetWeakHandle(), key, std::move(holder), offset, length,
          std::move(reply)));
  sync->returned = true;
  if (sync->result) return *sync->result;
  return AvailableRange::Error(net::ERR_IO_PENDING);
}

}  // namespace disk_cache
