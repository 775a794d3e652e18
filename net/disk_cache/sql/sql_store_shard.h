// One shard of the SQL cache as the store sees it: it owns the shard's
// database on the shard's own sequence, posts every operation there and
// keeps, from the results, the shard's status, in-memory index, doomed
// rows awaiting clean-up and pending eviction victims. Lives on the
// store's sequence.

#ifndef NET_DISK_CACHE_SQL_SQL_STORE_SHARD_H_
#define NET_DISK_CACHE_SQL_SQL_STORE_SHARD_H_

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "net/disk_cache/sql/sql_async_task_manager.h"
#include "net/disk_cache/sql/sql_store_database.h"

namespace disk_cache {

// Why the shard's index disagreed with what the database reported.
enum class IndexMismatchReason : int32_t {
  kOpenOrCreateEntry = 0,
  kCreateEntry = 1,
  kDoomEntry = 2,
  kEviction = 3,
  kDeleteLiveEntry = 4,
  kDeleteLiveEntriesBetween = 5,
  kWriteEntryDataAndMetadata = 6,
  kWriteEntryData = 7,
};

class SqlStoreShard {
 public:
  template <typename T>
  using Callback = base::SingleUseCallback<void(T)>;
  using ErrorCallback = Callback<SqlStoreError>;
  using StatusCallback = Callback<ResultWithStatus<SqlStoreError>>;
  using EntryCallback = Callback<ResultWithStatus<SqlStoreResult<EntryInfo>>>;

  SqlStoreShard(ShardId shard_id, base::FilePath path, CacheKind cache_type,
                base::TaskRunnerRef<SharedBufferBudget> read_budget,
                base::TaskRunnerRef<base::SequencedTaskRunner> db_runner,
                SqlAsyncTaskManager* task_manager);
  SqlStoreShard(const SqlStoreShard&) = delete;
  SqlStoreShard& operator=(const SqlStoreShard&) = delete;
  ~SqlStoreShard();

  int64_t GetEstimatedDiskUsage() const {
    return status_.GetEstimatedDiskUsage();
  }
  const StoreStatus& status() const { return status_; }
  const std::optional<InMemoryIndex>& index() const { return index_; }
  bool index_loading() const { return index_loading_; }

  void Initialize(int64_t max_bytes, Callback<SqlStoreResult<InitResult>> cb);
  void OpenOrCreateEntry(const SqlCacheKey& key, base::WallTime creation_time,
                         EntryCallback cb);
  void OpenEntry(const SqlCacheKey& key,
                 Callback<SqlStoreResult<std::optional<EntryInfo>>> cb);
  void CreateEntry(const SqlCacheKey& key, base::WallTime creation_time,
                   EntryCallback cb);
  void DoomEntry(const SqlCacheKey& key, ResId res_id, bool tolerate_absent,
                 StatusCallback cb);
  void DeleteDoomedEntry(const SqlCacheKey& key, ResId res_id,
                         StatusCallback cb);
  void DeleteLiveEntry(const SqlCacheKey& key, StatusCallback cb);
  void DeleteAllEntries(StatusCallback cb);
  void DeleteLiveEntriesBetween(base::WallTime initial_time,
                                base::WallTime end_time,
                                std::vector<ResId> excluded, StatusCallback cb);
  void UpdateEntryLastUsedByKey(const SqlCacheKey& key, base::WallTime last_used,
                                ErrorCallback cb);
  void WriteEntryDataAndMetadata(
      const SqlCacheKey& key, std::optional<ResId> res_id,
      SqlStoreDatabase::BodyWrite body, std::optional<int64_t> old_body_end,
      base::WallTime last_used, std::optional<uint8_t> hints,
      net::NetBufferRef<net::NetBuffer> head, int64_t head_size_delta,
      bool doomed_new_entry,
      Callback<ResultWithStatus<SqlStoreResult<ResId>>> cb);
  void WriteEntryData(const SqlCacheKey& key, ResIdOrTime target,
                      int64_t old_body_end, SqlStoreDatabase::BodyWrite body,
                      bool truncate, bool doomed_new_entry,
                      Callback<ResultWithStatus<SqlStoreResult<ResId>>> cb);
  void ReadEntryData(const SqlCacheKey& key, ResId res_id, int64_t offset,
                     net::NetBufferRef<net::NetBuffer> buffer, int32_t length,
                     int64_t body_end, bool sparse_reading,
                     Callback<SqlStoreResult<ReadResult>> cb);
  void GetEntryAvailableRange(ResId res_id, int64_t offset, int32_t length,
                              Callback<AvailableRange> cb);
  void CalculateSizeOfEntriesBetween(base::WallTime initial_time,
                                     base::WallTime end_time,
                                     Callback<SqlStoreResult<int64_t>> cb);
  // A database error arrives as no value.
  void OpenNextEntry(const ResIdAndShardId& cursor,
                     Callback<std::optional<OpenNextEntryResult>> cb);
  void StartEviction(int64_t size_to_be_removed, std::vector<ResId> excluded,
                     bool is_idle_time_eviction, base::WallTime now,
                     base::TaskRunnerRef<EvictionCandidateAggregator> aggregator,
                     base::TaskRunnerRef<OperationsWaitingFlag> waiting,
                     base::TaskRunnerRef<RequiredBytes> required_bytes,
                     Callback<EvictionResult> cb);
  void ResumePendingEviction(std::vector<ResId> excluded,
                             bool is_idle_time_eviction,
                             base::TaskRunnerRef<OperationsWaitingFlag> waiting,
                             base::TaskRunnerRef<RequiredBytes> required_bytes,
                             Callback<EvictionResult> cb);
  void GetEntryCountAsync(Callback<int32_t> cb);
  void LoadInMemoryIndex(ErrorCallback cb);
  // False, dropping `cb`, when there is nothing to clean up.
  [[nodiscard]] bool MaybeRunCleanupDoomedEntries(ErrorCallback cb);
  void MaybeRunCheckpoint(Callback<bool> cb);

  // Records hints for an indexed entry; nothing without an index.
  void SetEntryHintsInIndex(ResId res_id, uint8_t hints) {
    if (index_) index_->SetHints(res_id, hints);
  }

  bool has_pending_eviction() const { return !pending_eviction_.empty(); }
  // Runs `task` on the shard's database, on its sequence.
  void RunOnDatabaseForTesting(
      base::SingleUseCallback<void(SqlStoreDatabase&)> task);

 private:
  struct DatabaseHolder;

  // Posts `call` to the database; its result goes through `step` (while
  // the shard lives, unless `weak` is false) and then to `callback`.
  template <typename Result, typename Call, typename Step>
  void Post(Call call, Step step, Callback<Result> callback, bool weak = true);
  void OnEvictionDone(Callback<EvictionResult> cb, EvictionResult result);
  static void RecordMismatch(IndexMismatchReason reason);

  SqlAsyncTaskManager* const task_manager_;
  const base::TaskRunnerRef<base::SequencedTaskRunner> db_runner_;
  DatabaseHolder* const database_;  // Lives on, and is freed on, db_runner_.
  StoreStatus status_;
  std::optional<InMemoryIndex> index_;
  std::vector<ResId> doomed_res_ids_;
  bool index_loading_ = false;
  std::vector<ResId> doomed_while_loading_;
  std::deque<EvictionTarget> pending_eviction_;
  base::WeakHandleFactory<SqlStoreShard> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_STORE_SHARD_H_
