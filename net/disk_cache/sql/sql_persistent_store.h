// The SQL cache's storage as its backend sees it: the shards, the keyed
// operations routed to the shard of the key's hash, the whole-cache
// operations fanned out to every shard and combined, the size limits and
// the in-memory indexes. Lives on the backend's sequence.

#ifndef NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_H_
#define NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_H_

#include <memory>
#include <optional>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "net/disk_cache/sql/sql_async_task_manager.h"
#include "net/disk_cache/sql/sql_store_shard.h"

namespace disk_cache {

class SqlPersistentStore {
 public:
  template <typename T>
  using Callback = base::SingleUseCallback<void(T)>;
  using ErrorCallback = Callback<SqlStoreError>;

  // 1 to 254 task runners, one per shard.
  SqlPersistentStore(
      base::FilePath path, int64_t max_bytes, CacheKind cache_type,
      std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners,
      SqlAsyncTaskManager* task_manager);
  SqlPersistentStore(const SqlPersistentStore&) = delete;
  SqlPersistentStore& operator=(const SqlPersistentStore&) = delete;
  ~SqlPersistentStore();

  void Initialize(ErrorCallback callback);

  // The shard of a key's hash: the hash sign-extended, taken as unsigned,
  // modulo the shard count.
  ShardId ShardIdForHash(int32_t hash) const;
  SqlStoreShard& ShardForKey(const SqlCacheKey& key) {
    return *shards_[ShardIdForHash(key.hash())];
  }
  size_t shard_count() const { return shards_.size(); }

  // Whole-cache operations.
  void DeleteAllEntries(ErrorCallback callback);
  void DeleteLiveEntriesBetween(base::WallTime initial_time,
                                base::WallTime end_time,
                                std::vector<ResIdAndShardId> excluded,
                                ErrorCallback callback);
  void CalculateSizeOfEntriesBetween(base::WallTime initial_time,
                                     base::WallTime end_time,
                                     Callback<SqlStoreResult<int64_t>> callback);
  void GetEntryCountAsync(Callback<int32_t> callback);
  // Loads every shard's index once; callers while it runs wait for it, and
  // later callers get its outcome at once (a failure is not retried).
  void LoadInMemoryIndex(ErrorCallback callback);
  // False, dropping `callback`, when no shard has doomed rows to delete.
  bool MaybeRunCleanupDoomedEntries(ErrorCallback callback);
  void MaybeRunCheckpoint(Callback<bool> callback);
  void OpenNextEntry(const ResIdAndShardId& cursor,
                     Callback<std::optional<OpenNextEntryResult>> callback);

  // Eviction: how urgent a pass is, from the cached sizes; and one pass,
  // which resumes victims an earlier pass left before choosing new ones.
  EvictionUrgency GetEvictionUrgency() const;
  void StartEviction(std::vector<ResIdAndShardId> excluded,
                     bool is_idle_time_eviction,
                     base::TaskRunnerRef<OperationsWaitingFlag> waiting,
                     ErrorCallback callback);
  bool eviction_running() const { return eviction_running_; }

  // Answers from the shards' in-memory indexes, posting nothing.
  IndexState GetIndexStateForHash(int32_t hash) const;
  std::optional<ResId> GetResIdFromIndex(int32_t hash) const;
  std::optional<uint8_t> GetEntryHintsFromIndex(int32_t hash) const;
  void SetEntryHintsInIndex(int32_t hash, ResId res_id, uint8_t hints);

  // The clock that stamps entries' last use; eviction measures ages with
  // it, read on this sequence when a pass starts.
  void SetClockForTesting(base::WallClockSource* clock) { clock_ = clock; }

  // Initialise shards one after another (off by default).
  void set_serial_initialize_for_testing(bool serial) {
    serial_initialize_ = serial;
  }

  int64_t max_bytes() const { return max_bytes_; }
  int64_t high_watermark() const { return high_watermark_; }
  int64_t idle_time_high_watermark() const { return idle_time_high_watermark_; }
  int64_t low_watermark() const { return low_watermark_; }
  int64_t max_entry_size() const { return max_entry_size_; }
  // The shards' cached estimated disk usage, summed with saturation.
  int64_t GetSizeOfAllEntries() const;

 private:
  void OnInitialized(ErrorCallback callback,
                     std::vector<SqlStoreResult<InitResult>> results);
  void InitializeNextShard(ErrorCallback callback,
                           std::vector<SqlStoreResult<InitResult>> results);
  void OnIndexLoaded(SqlStoreError result);
  void CheckpointNextShard(Callback<bool> callback, std::vector<bool> answers);
  std::vector<std::vector<ResId>> SplitByShard(
      const std::vector<ResIdAndShardId>& entries) const;
  bool AnyShardHasPendingEviction() const;
  void ResumeEviction(std::vector<std::vector<ResId>> excluded, bool idle,
                      base::TaskRunnerRef<OperationsWaitingFlag> waiting,
                      ErrorCallback callback);
  void RunNewEviction(std::vector<std::vector<ResId>> excluded, bool idle,
                      base::TaskRunnerRef<OperationsWaitingFlag> waiting,
                      ErrorCallback callback);
  static void RecordEvictionPass(std::string_view name,
                                 base::MonotonicTime start, SqlStoreError code,
                                 size_t evicted);

  const std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners_;
  std::vector<std::unique_ptr<SqlStoreShard>> shards_;
  const int64_t configured_max_bytes_;
  bool serial_initialize_;
  int64_t max_bytes_ = 0;
  int64_t high_watermark_ = 0;
  int64_t idle_time_high_watermark_ = 0;
  int64_t low_watermark_ = 0;
  int64_t max_entry_size_ = 0;
  base::WallClockSource* clock_ =
      base::DefaultClocks::Get<base::WallClockSource>();
  bool eviction_running_ = false;
  ErrorCallback pending_new_eviction_callback_;
  bool index_loading_ = false;
  std::optional<SqlStoreError> index_load_result_;
  std::vector<ErrorCallback> index_waiters_;
  base::WeakHandleFactory<SqlPersistentStore> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_PERSISTENT_STORE_H_
