/*
 * Spreads one cache over several shards, each given its own task runner, and joins their answers
 * into one. Work on a single hash goes to the shard that ShardIdForHash picks; whole-cache work is
 * sent to the shards with a Collector, which runs a combining step after the last answer, or goes
 * shard by shard. Initialisation sets the size limits that eviction later compares with the
 * shards' summed sizes. Eviction first needs the in-memory indexes, then finishes pending work
 * before choosing new candidates. Callbacks bound to a weak handle do nothing to the store once it
 * is gone.
 */
#include "net/disk_cache/sql/sql_persistent_store.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/synchronization/lock.h"
#include "net/disk_cache/sql/eviction_candidate_aggregator.h"

namespace disk_cache {
namespace {

using Error = SqlStoreError;

// Lower bound for the largest entry allowed, which is otherwise an eighth of the cache. For a 16
// MiB cache an eighth is 2 MiB, so 5 MiB applies; above 40 MiB the eighth takes over.
constexpr int64_t kMinMaxEntrySize = 5 * 1024 * 1024;

// `per_mille` thousandths of `bytes`, rounded toward zero as
// bytes * per_mille / 1000 would be, without the product overflowing for
// the largest maxima a caller may give.
int64_t PerMille(int64_t bytes, int64_t per_mille) {
  // For 1234567 bytes at 950: 1234 * 950 = 1172300, plus 567 * 950 / 1000 = 538, makes 1172838.
  // The remainder term keeps the part that the first division cuts off.
  return bytes / 1000 * per_mille + bytes % 1000 * per_mille / 1000;
}

// A byte count as a histogram's whole mebibytes, held at the sample's
// largest value.
int32_t MebibytesSample(int64_t bytes) {
  // The clamp works on 64 bits; casting first would already have lost the high bits.
  return static_cast<int32_t>(
      std::clamp<int64_t>(bytes / 1048576, INT32_MIN, INT32_MAX));
}

// The shards' figures come from their database files, which may be damaged:
// a whole-cache sum must stick at the type's bound rather than wrap.
template <typename T>
T SaturatedSum(const T& a, const T& b) {
  T sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which bound
  // was passed.
  return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

bool ReadParamBool(const char* name, bool default_value) {
  return base::ReadFeatureParamBool(kDiskCacheBackendExperimentForTesting(),
                                    name, default_value);
}

// Gathers `count` results in arrival order and runs `combine` once over
// them, when the last one arrives.
template <typename T>
class Collector {
 public:
  using Combine = base::SingleUseCallback<void(std::vector<T>)>;

  // The returned callback may be copied freely: the copies share one collector, which lives as
  // long as the last of them. It must be called exactly `count` times. With a count of 0 nothing
  // would ever call Add, so `combine` would never run.
  static base::ReusableCallback<void(T)> Create(size_t count, Combine combine) {
    auto collector = std::make_shared<Collector>(count, std::move(combine));
    return base::BindReusable(
        [](std::shared_ptr<Collector> self, T value) { self->Add(std::move(value)); },
        std::move(collector));
  }

  Collector(size_t count, Combine combine)
      : count_(count), combine_(std::move(combine)) {
    results_.reserve(count);
  }

 private:
  void Add(T value) {
    std::vector<T> complete;
    {
      // The lock covers the count check as well as the push, so just one caller sees the full set
      // and goes on to run `combine`.
      base::AutoLock hold(lock_);
      results_.push_back(std::move(value));
      if (results_.size() != count_) return;
      complete = std::move(results_);
    }
    // Runs outside the lock, on whatever sequence delivered the last result, so the combining step
    // can start further work without holding it.
    std::move(combine_).Run(std::move(complete));
  }

  const size_t count_;
  base::Lock lock_;
  std::vector<T> results_;
  Combine combine_;
};

// The results stand in arrival order, so when several shards fail, the error reported is that of
// the first failure to arrive, not of the lowest shard.
Error FirstError(const std::vector<Error>& results) {
  for (Error error : results) {
    if (error != Error::kOk) return error;
  }
  return Error::kOk;
}

}  // namespace

SqlPersistentStore::SqlPersistentStore(
    base::FilePath path, int64_t max_bytes, CacheKind cache_type,
    std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners,
    SqlAsyncTaskManager* task_manager)
    : runners_(std::move(runners)),
      configured_max_bytes_(max_bytes),
      serial_initialize_(ReadParamBool("SqlDiskCacheSerialInitialize", false)) {
  CHECK_GE(runners_.size(), 1u);
  // OpenNextEntry uses the index one past the last shard as its end mark, so that value must fit a
  // ShardId too.
  CHECK_LE(runners_.size(), 254u);
  // One budget object is handed to all the shards: the limit is for the whole cache, not for each
  // shard.
  base::TaskRunnerRef<SharedBufferBudget> budget(new SharedBufferBudget(
      base::ReadFeatureParamInt(kDiskCacheBackendExperimentForTesting(),
                                "SqlDiskCacheMaxReadBufferTotalSize",
                                32 * 1024 * 1024)));
  // A shard's id equals its position in shards_; hash routing, cursors and exclusion lists all
  // index by it.
  for (size_t i = 0; i < runners_.size(); ++i) {
    shards_.push_back(std::make_unique<SqlStoreShard>(
        static_cast<ShardId>(i), path, cache_type, budget, runners_[i],
        task_manager));
  }
}

SqlPersistentStore::~SqlPersistentStore() {
  // Invalidated first, so that a callback fired while the shards are torn down finds no store.
  // Waiting index callbacks are dropped without being run.
  weak_factory_.InvalidateAll();
  index_waiters_.clear();
  shards_.clear();
}

ShardId SqlPersistentStore::ShardIdForHash(int32_t hash) const {
  // The hash is sign-extended before the modulo, so negative hashes still give an index in range.
  // With 7 shards, hash -1 becomes 2^64 - 1 and goes to shard 1; widening it as an unsigned 32-bit
  // value would give shard 3. Changing this would send lookups for stored entries to other shards.
  uint64_t wide = static_cast<uint64_t>(static_cast<int64_t>(hash));
  return static_cast<ShardId>(wide % shards_.size());
}

// Two ways to the same end in OnInitialized. In parallel, every shard is started and a failure is
// reported only after all have answered. In series, the first failure ends the run and the later
// shards are not initialised. If the store goes away meanwhile, the callback is not run by either
// path.
void SqlPersistentStore::Initialize(ErrorCallback callback) {
  if (!serial_initialize_) {
    auto collect = Collector<SqlStoreResult<InitResult>>::Create(
        shards_.size(),
        base::BindSingleUse(
            [](base::WeakHandle<SqlPersistentStore> store,
               ErrorCallback callback,
               std::vector<SqlStoreResult<InitResult>> results) {
              if (store) store->OnInitialized(std::move(callback), std::move(results));
            },
            weak_factory_.GetWeakHandle(), std::move(callback)));
    for (auto& shard : shards_) shard->Initialize(configured_max_bytes_, collect);
    return;
  }
  std::vector<SqlStoreResult<InitResult>> results;
  results.reserve(shards_.size());
  InitializeNextShard(std::move(callback), std::move(results));
}

void SqlPersistentStore::InitializeNextShard(
    ErrorCallback callback, std::vector<SqlStoreResult<InitResult>> results) {
  if (results.size() == shards_.size()) {
    OnInitialized(std::move(callback), std::move(results));
    return;
  }
  // The number of results so far is the index of the next shard, so no separate counter has to be
  // carried along.
  SqlStoreShard& shard = *shards_[results.size()];
  shard.Initialize(
      configured_max_bytes_,
      base::BindSingleUse(
          [](base::WeakHandle<SqlPersistentStore> store, ErrorCallback callback,
             std::vector<SqlStoreResult<InitResult>> results,
             SqlStoreResult<InitResult> result) {
            if (!store) return;
            if (!result.has_value()) {
              std::move(callback).Run(result.error());
              return;
            }
            results.push_back(std::move(result));
            store->InitializeNextShard(std::move(callback), std::move(results));
          },
          weak_factory_.GetWeakHandle(), std::move(callback),
          std::move(results)));
}

void SqlPersistentStore::OnInitialized(
    ErrorCallback callback, std::vector<SqlStoreResult<InitResult>> results) {
  CHECK_EQ(results.size(), shards_.size());
  // Errors are looked for before any member is set, so a failed initialisation leaves the limits
  // and the index state as they were.
  for (const auto& result : results) {
    if (!result.has_value()) {
      std::move(callback).Run(result.error());
      return;
    }
  }
  // A shard whose load failed during initialisation has no index: the
  // store's load is then still to be made, for that shard.
  if (ReadParamBool("SqlDiskCacheLoadIndexOnInit", false) &&
      std::all_of(shards_.begin(), shards_.end(),
                  [](const auto& shard) { return shard->index().has_value(); })) {
    index_load_result_ = Error::kOk;
  }
  int64_t database_size = 0;
  for (const auto& result : results) {
    database_size += result.value().database_size;
    // Only shards that report a maximum set the limits; should several do so, the last one wins.
    if (!result.value().max_bytes) continue;
    const int64_t m = *result.value().max_bytes;
    max_bytes_ = m;
    // A maximum of 1000000000 gives a high watermark of 950000000, an idle one of 925000000 and a
    // low one of 900000000. Eviction relies on this order: it starts above one of the first two
    // and aims for the third.
    high_watermark_ = PerMille(m, 950);
    idle_time_high_watermark_ = PerMille(m, 925);
    low_watermark_ = PerMille(m, 900);
    max_entry_size_ = std::max(m / 8, kMinMaxEntrySize);
    base::RecordHistogramMemoryKB("Net.SqlDiskCache.Backend.MaxSize",
                                  MebibytesSample(m));
  }
  base::RecordHistogramMemoryKB("Net.SqlDiskCache.Backend.DatabaseSize",
                                MebibytesSample(database_size));
  int64_t entries = 0;
  for (const auto& shard : shards_) entries += shard->status().entry_count;
  base::RecordHistogramCounts1M(
      "Net.SqlDiskCache.Backend.EntryCount",
      static_cast<int32_t>(std::min<int64_t>(entries, INT32_MAX)));
  base::RecordHistogramMemoryKB(
      "Net.SqlDiskCache.Backend.TotalSize",
      MebibytesSample(GetSizeOfAllEntries()));
  std::move(callback).Run(Error::kOk);
}

// An overflowing total is reported as the type's maximum; a wrapped sum could turn negative and
// make an overfull cache look empty to the eviction checks.
int64_t SqlPersistentStore::GetSizeOfAllEntries() const {
  int64_t total = 0;
  for (const auto& shard : shards_) {
    if (__builtin_add_overflow(total, shard->GetEstimatedDiskUsage(), &total))
      return std::numeric_limits<int64_t>::max();
  }
  return total;
}

// A failing shard does not stop the others; the caller gets one error after all have answered. The
// callback is not tied to the store's weak handle, unlike in Initialize.
void SqlPersistentStore::DeleteAllEntries(ErrorCallback callback) {
  auto collect = Collector<Error>::Create(
      shards_.size(), base::BindSingleUse(
                          [](ErrorCallback callback, std::vector<Error> results) {
                            std::move(callback).Run(FirstError(results));
                          },
                          std::move(callback)));
  for (auto& shard : shards_) {
    // The adapter keeps only the error from each shard's answer, because the collector takes plain
    // errors.
    shard->DeleteAllEntries(base::BindSingleUse(
        [](base::ReusableCallback<void(Error)> collect,
           ResultWithStatus<Error> result) { collect.Run(result.result); },
        collect));
  }
}

void SqlPersistentStore::DeleteLiveEntriesBetween(
    base::WallTime initial_time, base::WallTime end_time,
    std::vector<ResIdAndShardId> excluded, ErrorCallback callback) {
  // Each shard gets only its own exclusions. A shard with none still gets an empty list and is
  // still asked, as the collector counts on an answer from each.
  std::vector<std::vector<ResId>> per_shard = SplitByShard(excluded);
  auto collect = Collector<Error>::Create(
      shards_.size(), base::BindSingleUse(
                          [](ErrorCallback callback, std::vector<Error> results) {
                            std::move(callback).Run(FirstError(results));
                          },
                          std::move(callback)));
  for (size_t i = 0; i < shards_.size(); ++i) {
    shards_[i]->DeleteLiveEntriesBetween(
        initial_time, end_time, std::move(per_shard[i]),
        base::BindSingleUse(
            [](base::ReusableCallback<void(Error)> collect,
               ResultWithStatus<Error> result) { collect.Run(result.result); },
            collect));
  }
}

void SqlPersistentStore::CalculateSizeOfEntriesBetween(
    base::WallTime initial_time, base::WallTime end_time,
    Callback<SqlStoreResult<int64_t>> callback) {
  auto collect = Collector<SqlStoreResult<int64_t>>::Create(
      shards_.size(),
      base::BindSingleUse(
          [](Callback<SqlStoreResult<int64_t>> callback,
             std::vector<SqlStoreResult<int64_t>> results) {
            int64_t total = 0;
            for (const auto& result : results) {
              // One failed shard voids the whole sum: a partial size is never passed off as the
              // total.
              if (!result.has_value()) {
                std::move(callback).Run(result.error());
                return;
              }
              total = SaturatedSum(total, result.value());
            }
            std::move(callback).Run(total);
          },
          std::move(callback)));
  for (auto& shard : shards_)
    shard->CalculateSizeOfEntriesBetween(initial_time, end_time, collect);
}

void SqlPersistentStore::GetEntryCountAsync(Callback<int32_t> callback) {
  auto collect = Collector<int32_t>::Create(
      shards_.size(), base::BindSingleUse(
                          [](Callback<int32_t> callback,
                             std::vector<int32_t> counts) {
                            int32_t total = 0;
                            for (int32_t count : counts)
                              total = SaturatedSum(total, count);
                            std::move(callback).Run(total);
                          },
                          std::move(callback)));
  for (auto& shard : shards_) shard->GetEntryCountAsync(collect);
}

// Requests fall into three cases: the outcome is known and is given at once, before this returns;
// a load is running and the callback joins the waiters; or this request starts the load.
void SqlPersistentStore::LoadInMemoryIndex(ErrorCallback callback) {
  if (index_load_result_) {
    std::move(callback).Run(*index_load_result_);
    return;
  }
  // Queued before the load starts, because the outcome may arrive before this method returns and
  // OnIndexLoaded answers only callbacks already in the list.
  index_waiters_.push_back(std::move(callback));
  if (index_loading_) return;
  index_loading_ = true;
  // Shards that loaded theirs while initialising keep them.
  std::vector<SqlStoreShard*> to_load;
  for (auto& shard : shards_) {
    if (!shard->index()) to_load.push_back(shard.get());
  }
  // A collector made for zero shards would never finish, so this case is answered directly.
  if (to_load.empty()) return OnIndexLoaded(Error::kOk);
  auto collect = Collector<Error>::Create(
      to_load.size(),
      base::BindSingleUse(
          [](base::WeakHandle<SqlPersistentStore> store,
             std::vector<Error> results) {
            if (store) store->OnIndexLoaded(FirstError(results));
          },
          weak_factory_.GetWeakHandle()));
  for (SqlStoreShard* shard : to_load) shard->LoadInMemoryIndex(collect);
}

void SqlPersistentStore::OnIndexLoaded(SqlStoreError result) {
  CHECK(!index_load_result_);
  // The load is made once per store, and its outcome is final: later
  // requests get it at once, a failure too. The shards that did load keep
  // their indexes for the lookups.
  index_load_result_ = result;
  // The list is moved to a local first, because a waiter may request the index again or destroy
  // the store. The loop below then uses only locals.
  std::vector<ErrorCallback> waiters = std::move(index_waiters_);
  index_waiters_.clear();
  for (ErrorCallback& waiter : waiters) std::move(waiter).Run(result);
}

// Returns false when no shard had cleanup to do, and the callback is then dropped unrun. On true
// it runs once, after the shards that did start have finished.
bool SqlPersistentStore::MaybeRunCleanupDoomedEntries(ErrorCallback callback) {
  auto collect = Collector<Error>::Create(
      shards_.size(), base::BindSingleUse(
                          [](ErrorCallback callback, std::vector<Error> results) {
                            std::move(callback).Run(FirstError(results));
                          },
                          std::move(callback)));
  size_t idle = 0;
  for (auto& shard : shards_) {
    if (!shard->MaybeRunCleanupDoomedEntries(collect)) ++idle;
  }
  if (idle == shards_.size()) return false;
  // Shards that declined will not report, so their places are filled with kOk. With 4 shards of
  // which 3 declined, three calls here and one real result complete the count. This must follow
  // the return above, or the callback would run although the caller was told false.
  for (size_t i = 0; i < idle; ++i) collect.Run(Error::kOk);
  return true;
}

void SqlPersistentStore::MaybeRunCheckpoint(Callback<bool> callback) {
  // The parameter is read on each call, whereas the one for initialisation is read once, in the
  // constructor. By default the shards checkpoint one after another. Either way the answer is true
  // when at least one shard answered true.
  if (ReadParamBool("SqlDiskCacheSerialCheckpoint", true)) {
    std::vector<bool> answers;
    answers.reserve(shards_.size());
    CheckpointNextShard(std::move(callback), std::move(answers));
    return;
  }
  auto collect = Collector<bool>::Create(
      shards_.size(),
      base::BindSingleUse(
          [](Callback<bool> callback, std::vector<bool> answers) {
            std::move(callback).Run(
                std::find(answers.begin(), answers.end(), true) != answers.end());
          },
          std::move(callback)));
  for (auto& shard : shards_) shard->MaybeRunCheckpoint(collect);
}

void SqlPersistentStore::CheckpointNextShard(Callback<bool> callback,
                                             std::vector<bool> answers) {
  if (answers.size() == shards_.size()) {
    std::move(callback).Run(std::find(answers.begin(), answers.end(), true) !=
                            answers.end());
    return;
  }
  // As in the serial initialisation, the answer count selects the shard. A false answer does not
  // end the chain, so each shard gets its turn.
  shards_[answers.size()]->MaybeRunCheckpoint(base::BindSingleUse(
      [](base::WeakHandle<SqlPersistentStore> store, Callback<bool> callback,
         std::vector<bool> answers, bool ran) {
        if (!store) return;
        answers.push_back(ran);
        store->CheckpointNextShard(std::move(callback), std::move(answers));
      },
      weak_factory_.GetWeakHandle(), std::move(callback), std::move(answers)));
}

// Walks the shards in ascending id order, exhausting one before moving to the next. A cursor past
// the last shard ends the walk with nullopt.
void SqlPersistentStore::OpenNextEntry(
    const ResIdAndShardId& cursor,
    Callback<std::optional<OpenNextEntryResult>> callback) {
  if (cursor.shard_id >= shards_.size()) {
    std::move(callback).Run(std::nullopt);
    return;
  }
  shards_[cursor.shard_id]->OpenNextEntry(
      cursor,
      base::BindSingleUse(
          [](base::WeakHandle<SqlPersistentStore> store, ShardId shard,
             Callback<std::optional<OpenNextEntryResult>> callback,
             std::optional<OpenNextEntryResult> result) {
            // An entry that was found is delivered even if the store has gone meanwhile; only
            // moving on to another shard needs the store.
            if (result) {
              std::move(callback).Run(std::move(result));
              return;
            }
            if (!store) return;
            // The next shard starts afresh from the largest res id value, not from the position
            // reached in the finished one. With 3 shards, an empty answer from shard 2 makes a
            // cursor for shard 3, which the check at the top turns into the end of the walk.
            store->OpenNextEntry(
                ResIdAndShardId{std::numeric_limits<int64_t>::max(),
                                static_cast<ShardId>(shard + 1)},
                std::move(callback));
          },
          weak_factory_.GetWeakHandle(), cursor.shard_id, std::move(callback)));
}

// Gives one ascending list per shard, empty where nothing belongs to it. With two shards, the res
// id and shard pairs (9, 1), (4, 0), (2, 1) become {4} and {2, 9}. A shard id out of range is
// fatal, since it would index past the lists.
std::vector<std::vector<ResId>> SqlPersistentStore::SplitByShard(
    const std::vector<ResIdAndShardId>& entries) const {
  std::vector<std::vector<ResId>> per_shard(shards_.size());
  for (const ResIdAndShardId& entry : entries) {
    CHECK_LT(entry.shard_id, shards_.size());
    per_shard[entry.shard_id].push_back(entry.res_id);
  }
  for (auto& list : per_shard) std::sort(list.begin(), list.end());
  return per_shard;
}

bool SqlPersistentStore::AnyShardHasPendingEviction() const {
  for (const auto& shard : shards_) {
    if (shard->has_pending_eviction()) return true;
  }
  return false;
}

// With a maximum of 1000 the bounds are 950 and 925: a size of 951 is kNeeded, 950 and 926 are
// kIdleTime, and 925 is kNotNeeded. An eviction left unfinished counts as needed at any size, but
// while one is running nothing further is asked for.
EvictionUrgency SqlPersistentStore::GetEvictionUrgency() const {
  if (eviction_running_) return EvictionUrgency::kNotNeeded;
  if (AnyShardHasPendingEviction()) return EvictionUrgency::kNeeded;
  const int64_t size = GetSizeOfAllEntries();
  if (size > high_watermark_) return EvictionUrgency::kNeeded;
  if (size > idle_time_high_watermark_) return EvictionUrgency::kIdleTime;
  return EvictionUrgency::kNotNeeded;
}

void SqlPersistentStore::RecordEvictionPass(std::string_view name,
                                            base::MonotonicTime start,
                                            SqlStoreError code,
                                            size_t evicted) {
  std::string prefix = "Net.SqlDiskCache.Backend." + std::string(name);
  base::RecordHistogramMicrosecondsTimes(
      prefix + (code == Error::kOk ? ".SuccessTime" : ".FailureTime"),
      base::MonotonicNow() - start);
  base::RecordHistogramExactLinear(prefix + ".Result",
                                   static_cast<int32_t>(code),
                                   kSqlStoreErrorExclusiveMax);
  // The number of evicted entries is recorded only for a pass that succeeded in full; after a
  // failure it would cover just some shards.
  if (code == Error::kOk) {
    base::RecordHistogramCustomCounts(
        prefix + ".EntryCount",
        static_cast<int32_t>(std::min<size_t>(evicted, INT32_MAX)), 1, 1000,
        50);
  }
}

// One eviction at a time: the caller must not start another until its callback has run. The pass
// loads the index if needed, then either resumes pending work or begins anew.
void SqlPersistentStore::StartEviction(
    std::vector<ResIdAndShardId> excluded, bool idle,
    base::TaskRunnerRef<OperationsWaitingFlag> waiting,
    ErrorCallback callback) {
  CHECK(!eviction_running_);
  CHECK(waiting);
  eviction_running_ = true;
  ErrorCallback wrapped = base::BindSingleUse(
      [](base::WeakHandle<SqlPersistentStore> store, ErrorCallback callback,
         Error code) {
        // The flag is cleared before the callback runs, so the callback itself may start the next
        // eviction.
        if (store) store->eviction_running_ = false;
        std::move(callback).Run(code);
      },
      weak_factory_.GetWeakHandle(), std::move(callback));
  LoadInMemoryIndex(base::BindSingleUse(
      [](base::WeakHandle<SqlPersistentStore> store,
         std::vector<ResIdAndShardId> excluded, bool idle,
         base::TaskRunnerRef<OperationsWaitingFlag> waiting,
         ErrorCallback wrapped, Error code) {
        if (!store) return;
        // The outcome of the index load is final, so after a failed load each later eviction ends
        // here with the same error.
        if (code != Error::kOk) {
          std::move(wrapped).Run(code);
          return;
        }
        auto per_shard = store->SplitByShard(excluded);
        if (store->AnyShardHasPendingEviction()) {
          store->ResumeEviction(std::move(per_shard), idle, std::move(waiting),
                                std::move(wrapped));
        } else {
          store->RunNewEviction(std::move(per_shard), idle, std::move(waiting),
                                std::move(wrapped));
        }
      },
      weak_factory_.GetWeakHandle(), std::move(excluded), idle,
      std::move(waiting), std::move(wrapped)));
}

void SqlPersistentStore::ResumeEviction(
    std::vector<std::vector<ResId>> excluded, bool idle,
    base::TaskRunnerRef<OperationsWaitingFlag> waiting, ErrorCallback callback) {
  const int64_t size = GetSizeOfAllEntries();
  // When the size is within the high watermark and other operations wait, the pending work is put
  // off. It stays pending, so GetEvictionUrgency goes on answering kNeeded.
  if (size <= high_watermark_ && waiting->value()) {
    std::move(callback).Run(Error::kOk);
    return;
  }
  // The bytes above the high watermark, shared by all shards: with a watermark of 950, a size of
  // 970 gives 20, and 940 gives 0.
  base::TaskRunnerRef<RequiredBytes> required(
      new RequiredBytes(std::max<int64_t>(size - high_watermark_, 0)));
  const base::MonotonicTime start = base::MonotonicNow();
  auto collect = Collector<EvictionResult>::Create(
      shards_.size(),
      base::BindSingleUse(
          [](base::WeakHandle<SqlPersistentStore> store,
             std::vector<std::vector<ResId>> excluded, bool idle,
             base::TaskRunnerRef<OperationsWaitingFlag> waiting,
             ErrorCallback callback, base::MonotonicTime start,
             std::vector<EvictionResult> results) {
            if (!store) return;
            Error code = Error::kOk;
            size_t evicted = 0;
            for (const EvictionResult& result : results) {
              if (!result.evicted.has_value()) {
                // The first error to arrive is kept, but the loop goes on over the remaining
                // results.
                if (code == Error::kOk) code = result.evicted.error();
              } else {
                evicted += result.evicted.value().size();
              }
            }
            RecordEvictionPass(
                idle ? "ResumeEvictionOnIdleTime" : "ResumeEviction", start,
                code, evicted);
            // A new eviction follows only when every shard has finished its pending one.
            // RunNewEviction measures the size again, so it may find nothing left to do.
            if (code == Error::kOk && !store->AnyShardHasPendingEviction()) {
              store->RunNewEviction(std::move(excluded), idle,
                                    std::move(waiting), std::move(callback));
              return;
            }
            std::move(callback).Run(code);
          },
          weak_factory_.GetWeakHandle(), excluded, idle, waiting,
          std::move(callback), start));
  // The binding above took copies of `excluded` and `waiting`, because this loop still needs them;
  // moving them there would leave nothing for the shards.
  for (size_t i = 0; i < shards_.size(); ++i) {
    shards_[i]->ResumePendingEviction(excluded[i], idle, waiting, required,
                                      collect);
  }
}

void SqlPersistentStore::RunNewEviction(
    std::vector<std::vector<ResId>> excluded, bool idle,
    base::TaskRunnerRef<OperationsWaitingFlag> waiting, ErrorCallback callback) {
  CHECK(!pending_new_eviction_callback_);
  CHECK(waiting);
  CHECK(callback);
  const int64_t size = GetSizeOfAllEntries();
  const int64_t threshold = idle ? idle_time_high_watermark_ : high_watermark_;
  // Being exactly at the threshold is not enough to evict. An idle pass uses the lower bound and
  // so starts earlier.
  if (size <= threshold) {
    std::move(callback).Run(Error::kOk);
    return;
  }
  // The target is the low watermark, not the threshold just passed, so that the next pass is not
  // due at once. With a maximum of 1000 and a size of 960, 60 bytes are to go and 10 of them are
  // required; an idle pass at 930 has 30 to go and 0 required. The check holds because both
  // thresholds lie at or above the low watermark.
  const int64_t size_to_be_removed = size - low_watermark_;
  CHECK_GE(size_to_be_removed, 1);
  base::TaskRunnerRef<RequiredBytes> required(
      new RequiredBytes(std::max<int64_t>(size - high_watermark_, 0)));
  // Held in a member rather than bound into the collector, so it belongs to the store and is
  // dropped with it. The CHECK at the top relies on it being taken out again when the pass ends.
  pending_new_eviction_callback_ = std::move(callback);
  const base::MonotonicTime start = base::MonotonicNow();
  const base::WallTime now = clock_->Now();
  auto collect = Collector<EvictionResult>::Create(
      shards_.size(),
      base::BindSingleUse(
          [](base::WeakHandle<SqlPersistentStore> store, bool idle,
             base::MonotonicTime start, std::vector<EvictionResult> results) {
            if (!store) return;
            Error code = Error::kOk;
            size_t evicted = 0;
            for (const EvictionResult& result : results) {
              if (!result.evicted.has_value()) {
                if (code == Error::kOk) code = result.evicted.error();
              } else {
                evicted += result.evicted.value().size();
              }
            }
            RecordEvictionPass(
                idle ? "RunNewEvictionOnIdleTime" : "RunNewEviction", start,
                code, evicted);
            CHECK(store->pending_new_eviction_callback_);
            // Taken out before it runs, because the callback may lead to another eviction, which
            // needs the member empty.
            ErrorCallback callback =
                std::move(store->pending_new_eviction_callback_);
            std::move(callback).Run(code);
          },
          weak_factory_.GetWeakHandle(), idle, start));
  // The shards share one aggregator, and each is given the whole amount to remove rather than a
  // fraction of it, so the target applies to the cache as a whole.
  base::TaskRunnerRef<EvictionCandidateAggregator> aggregator(
      new EvictionCandidateAggregator(size_to_be_removed, runners_));
  for (size_t i = 0; i < shards_.size(); ++i) {
    shards_[i]->StartEviction(size_to_be_removed, excluded[i], idle, now,
                              aggregator, waiting, required, collect);
  }
}

// An index that is not loaded gives kUnknown, which must not be read as absence. A hit is only
// kMayExist, because different keys can have the same hash.
IndexState SqlPersistentStore::GetIndexStateForHash(int32_t hash) const {
  const auto& index = shards_[ShardIdForHash(hash)]->index();
  if (!index) return IndexState::kUnknown;
  return index->Contains(hash) ? IndexState::kMayExist : IndexState::kAbsent;
}

// An empty answer has three possible causes: no index is loaded, no entry has the hash, or several
// do. It is therefore no proof that the entry is missing.
std::optional<ResId> SqlPersistentStore::GetResIdFromIndex(int32_t hash) const {
  const auto& index = shards_[ShardIdForHash(hash)]->index();
  if (!index) return std::nullopt;
  return index->GetResId(hash);
}

std::optional<uint8_t> SqlPersistentStore::GetEntryHintsFromIndex(
    int32_t hash) const {
  const auto& index = shards_[ShardIdForHash(hash)]->index();
  if (!index) return std::nullopt;
  // Hints are stored per res id, so a hash shared by several entries yields none instead of those
  // of an arbitrary one.
  std::optional<ResId> res_id = index->GetResId(hash);
  if (!res_id) return std::nullopt;
  return index->GetHints(*res_id);
}

void SqlPersistentStore::SetEntryHintsInIndex(int32_t hash, ResId res_id,
                                              uint8_t hints) {
  // The hash only selects the shard, and the res id selects the entry in it. The two must belong
  // to the same entry, or the hints go to the wrong shard.
  shards_[ShardIdForHash(hash)]->SetEntryHintsInIndex(res_id, hints);
}

}  // namespace disk_cache
