// The SQL cache behind the DiskCacheBackend interface: SQLite shards, each
// on its own thread-pool sequence, reached through SqlPersistentStore.
// Operations are ordered by the operation scheduler (per key, or alone for
// whole-cache work); small writes complete optimistically within a budget.
// Lives on, and is destroyed on, its creator's sequence.

#ifndef NET_DISK_CACHE_SQL_SQL_BACKEND_IMPL_H_
#define NET_DISK_CACHE_SQL_SQL_BACKEND_IMPL_H_

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback_helpers.h"
#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/sql/sql_async_task_manager.h"
#include "net/disk_cache/sql/sql_buffer_budget.h"
#include "net/disk_cache/sql/sql_cache_entry.h"
#include "net/disk_cache/sql/sql_operation_scheduler.h"
#include "net/disk_cache/sql/sql_persistent_store.h"

namespace disk_cache {

// A metadata change queued for the store and not yet confirmed; opens in
// the meantime see it.
struct EntryModification {
  EntryResIdHolderRef holder;  // Null: addressed by key only.
  std::optional<base::WallTime> last_used;
  std::optional<uint8_t> hints;
  std::optional<net::NetBufferRef<net::NetBuffer>> head;
  std::optional<int64_t> body_end;
};

// The backend's tunables, read from the feature's parameters once.
struct SqlBackendParams {
  static SqlBackendParams FromFeature();
  int32_t shard_count = 3;  // Clamped to 1..254.
  bool serial_initialize = false;
  int32_t optimistic_write_buffer_size = 33554432;
  int32_t max_write_buffer_total_size = 33554432;
  int32_t max_write_buffer_size_per_entry = 524288;
};

class SqlBackendImpl : public DiskCacheBackend {
 public:
  // `cleanup_tracker` (may be null) keeps the directory this store's own
  // until the last of its database work has run, after the store is gone.
  SqlBackendImpl(const base::FilePath& path, int64_t max_bytes,
                 CacheKind cache_type,
                 const SqlBackendParams& params = SqlBackendParams::FromFeature(),
                 BackendCleanupTrackerRef cleanup_tracker = nullptr);
  ~SqlBackendImpl() override;

  // Reports 0 or ERR_FAILED through `callback`, never at once.
  void Init(net::NetCompletionCallback callback);

  // DiskCacheBackend.
  int32_t CountEntries(net::NetCompletionCallback callback) override;
  [[nodiscard]] EntryOpenResult OpenOrCreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] EntryOpenResult OpenEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] EntryOpenResult CreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] int DoomEntry(const std::string& key,
                              net::NetRequestPriority priority,
                              net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomAllEntries(
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomEntriesBetween(
      base::WallTime initial, base::WallTime end,
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomEntriesSince(
      base::WallTime initial, net::NetCompletionCallback callback) override;
  int64_t CalculateSizeOfAllEntries(SizeCompletionCallback callback) override;
  int64_t SizeOfEntriesBetween(base::WallTime initial, base::WallTime end,
                               SizeCompletionCallback callback) override;
  std::unique_ptr<EntryIterator> NewEntryIterator() override;
  void ReportStats(
      std::vector<std::pair<std::string, std::string>>* stats) override;
  void OnExternalCacheHit(const std::string& key) override;
  uint8_t GetEntryHints(const std::string& key) const override;
  int64_t MaxEntryFileSize() const override;
  void FlushPendingWork() override;

  // For the entries.
  void DoomActiveEntry(SqlCacheEntry* entry);
  void RemoveActiveEntry(SqlCacheEntry* entry);
  void ReleaseDoomedEntry(SqlCacheEntry* entry);
  void UpdateEntryHints(const SqlCacheKey& key, EntryResIdHolderRef holder,
                        uint8_t hints);
  [[nodiscard]] int ReadEntryData(
      const SqlCacheKey& key, EntryResIdHolderRef holder, int64_t offset,
      net::NetBufferRef<net::NetBuffer> buffer, int32_t length,
      int64_t body_end, bool sparse,
      base::SingleUseCallback<void(SqlStoreResult<ReadResult>)> callback);
  [[nodiscard]] int WriteEntryData(const SqlCacheKey& key,
                                   EntryResIdHolderRef holder,
                                   int64_t old_body_end, int64_t new_body_end,
                                   EntryWriteBuffer data, bool truncate,
                                   base::WallTime last_used,
                                   bool copy_single_buffer,
                                   net::NetCompletionCallback callback);
  void WriteEntryDataAndMetadata(
      const SqlCacheKey& key, EntryResIdHolderRef holder, int64_t old_body_end,
      bool has_data, int64_t body_end, EntryWriteBuffer data,
      base::WallTime last_used, std::optional<uint8_t> hints,
      net::NetBufferRef<net::NetBuffer> head, int64_t head_size_delta,
      net::NetCompletionCallback callback);
  AvailableRange GetEntryAvailableRange(const SqlCacheKey& key,
                                        EntryResIdHolderRef holder,
                                        int64_t offset, int32_t length,
                                        AvailableRangeCallback callback);
  BufferBudget& write_buffer_budget() { return write_buffer_budget_; }
  int32_t max_write_buffer_size_per_entry() const {
    return params_.max_write_buffer_size_per_entry;
  }
  base::WallClockSource* clock() const { return clock_; }
  // Sends every active entry's buffered appends, so counts, sizes and
  // iteration see them.
  void FlushActiveEntryBuffers();
  void MaybeTriggerEviction(bool is_idle);

  void SetClockForTesting(base::WallClockSource* clock) {
    clock_ = clock;
    store_->SetClockForTesting(clock);
  }
  SqlPersistentStore& store_for_testing() { return *store_; }
  size_t shard_count() const { return runners_.size(); }

 private:
  friend class SqlBackendIterator;
  struct KeyLess {
    bool operator()(const SqlCacheKey& a, const SqlCacheKey& b) const {
      return a.string() < b.string();
    }
  };
  using EntryCompletion = base::SingleUseCallback<void(int)>;

  void OnInitialized(net::NetCompletionCallback callback,
                     base::MonotonicTime start, std::vector<bool> results);
  [[nodiscard]] EntryOpenResult OpenOrCreate(int kind, const std::string& key,
                                             EntryOpenResultCallback callback);
  void RunOpenOrCreate(int kind, const SqlCacheKey& key,
                       EntryOpenResultCallback reply, OperationHandle handle);
  void OnStoreEntry(const SqlCacheKey& key, EntryOpenResultCallback reply,
                    SqlStoreResult<std::optional<EntryInfo>> result);
  SqlCacheEntry* MakeEntryFromInfo(const SqlCacheKey& key, EntryInfo info);
  void InsertActiveEntry(SqlCacheEntry* entry);
  void DoomActiveEntryWork(SqlCacheEntry* entry,
                           base::SingleUseCallback<void(int)> completion);
  std::vector<ResIdAndShardId> ProtectedEntries() const;
  bool EvictionDue(bool is_idle) const;
  void RunEviction(bool is_idle, OperationHandle handle);
  base::ScopedClosure PushInFlightEntryModification(const SqlCacheKey& key,
                                                    EntryModification record);
  void PopInFlightEntryModification(const SqlCacheKey& key);
  void ApplyInFlightEntryModifications(const SqlCacheKey& key,
                                       EntryInfo& info) const;
  // Whether a write that waited until the backend's destruction may still
  // go to the store; `creates` tells the write that makes the entry's row.
  static bool MayWriteAtShutdown(const EntryResIdHolder& holder, bool creates);

  const CacheKind cache_type_;
  const SqlBackendParams params_;
  SqlAsyncTaskManager task_manager_;
  const base::FilePath path_;
  BackendCleanupTrackerRef cleanup_tracker_;
  std::vector<base::TaskRunnerRef<base::SequencedTaskRunner>> runners_;
  std::unique_ptr<SqlPersistentStore> store_;
  std::unique_ptr<SqlOperationScheduler> scheduler_;
  std::map<SqlCacheKey, SqlCacheEntry*, KeyLess> active_entries_;
  std::set<SqlCacheEntry*> doomed_entries_;
  std::map<SqlCacheKey, std::deque<EntryModification>, KeyLess>
      in_flight_modifications_;
  bool eviction_scheduled_ = false;
  // Set at the start of the destructor.
  bool shutting_down_ = false;
  BufferBudget optimistic_write_budget_;
  BufferBudget write_buffer_budget_;
  base::WallClockSource* clock_;
  base::WeakHandleFactory<SqlBackendImpl> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_BACKEND_IMPL_H_
