// One shard of the SQL cache: its SQLite database (tables `resources` and
// `blobs`, four indexes and a meta table), opened, checked, repaired or
// razed on Initialize, and the entry operations over it. Lives on the
// shard's own database sequence; every public operation takes the time it
// was posted at and is measured as one operation.

#ifndef NET_DISK_CACHE_SQL_SQL_STORE_DATABASE_H_
#define NET_DISK_CACHE_SQL_SQL_STORE_DATABASE_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/memory/weak_handle.h"
#include "base/trace_event/trace_event.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/sql/eviction_candidate_aggregator.h"
#include "net/disk_cache/sql/sql_cache_key.h"
#include "net/disk_cache/sql/sql_in_memory_index.h"
#include "net/disk_cache/sql/sql_persistent_store_types.h"
#include "sql/database.h"
#include "sql/meta_table.h"

namespace sql {
class Transaction;
}

namespace disk_cache {

// The schema version this code writes and the lowest it reads.
inline constexpr int kSqlBackendCurrentDatabaseVersion = 8;
inline constexpr int kSqlBackendLowestSupportedDatabaseVersion = 8;
inline constexpr char kSqlBackendDatabaseFilePrefix[] = "sqldb";

// The CRC-32 of `content` continued over the key hash's four bytes in
// big-endian order, with the bits of a signed 32-bit value.
int32_t SqlCacheCheckSum(std::span<const uint8_t> content, int32_t key_hash);

// The feature whose parameters configure the SQL cache.
const base::Feature& kDiskCacheBackendExperimentForTesting();

class SqlStoreDatabase {
 public:
  using Error = SqlStoreError;

  SqlStoreDatabase(ShardId shard_id, base::FilePath cache_directory,
                   CacheKind cache_type,
                   base::TaskRunnerRef<SharedBufferBudget> read_budget);
  SqlStoreDatabase(const SqlStoreDatabase&) = delete;
  SqlStoreDatabase& operator=(const SqlStoreDatabase&) = delete;
  ~SqlStoreDatabase();

  SqlStoreResult<InitResult> Initialize(int64_t max_bytes,
                                        base::MonotonicTime posted);

  // Entry operations.
  ResultWithStatus<SqlStoreResult<EntryInfo>> OpenOrCreateEntry(
      const SqlCacheKey& key, base::WallTime creation_time,
      base::MonotonicTime posted);
  SqlStoreResult<std::optional<EntryInfo>> OpenEntry(
      const SqlCacheKey& key, base::MonotonicTime posted);
  ResultWithStatus<SqlStoreResult<EntryInfo>> CreateEntry(
      const SqlCacheKey& key, base::WallTime creation_time, bool may_exist,
      base::MonotonicTime posted);
  ResultWithStatus<Error> DoomEntry(const SqlCacheKey& key, ResId res_id,
                                    base::MonotonicTime posted);
  ResultWithStatus<Error> DeleteDoomedEntry(const SqlCacheKey& key,
                                            ResId res_id,
                                            base::MonotonicTime posted);
  ResultWithStatus<SqlStoreResult<std::vector<ResId>>> DeleteLiveEntry(
      const SqlCacheKey& key, base::MonotonicTime posted);
  ResultWithStatus<Error> DeleteAllEntries(base::MonotonicTime posted);
  // Half open: initial_time <= last_used < end_time.
  ResultWithStatus<SqlStoreResult<std::vector<ResId>>>
  DeleteLiveEntriesBetween(base::WallTime initial_time, base::WallTime end_time,
                           std::vector<ResId> excluded_res_ids,
                           base::MonotonicTime posted);
  [[nodiscard]] Error UpdateEntryLastUsedByKey(const SqlCacheKey& key,
                                               base::WallTime last_used,
                                               base::MonotonicTime posted);
  SqlStoreResult<int64_t> CalculateSizeOfEntriesBetween(
      base::WallTime initial_time, base::WallTime end_time,
      base::MonotonicTime posted);
  SqlStoreResult<std::optional<OpenNextEntryResult>> OpenNextEntry(
      const ResIdAndShardId& cursor, base::MonotonicTime posted);

  // Body data. Writes cover [offset, offset + buf_len) of the body.
  struct BodyWrite {
    std::vector<net::NetBufferRef<net::NetBuffer>> buffers;
    int32_t buf_len = 0;
    int64_t offset = 0;
  };
  ResultWithStatus<SqlStoreResult<ResId>> WriteEntryData(
      const SqlCacheKey& key, ResIdOrTime target, int64_t old_body_end,
      const BodyWrite& body, bool truncate, bool doomed_new_entry,
      base::MonotonicTime posted);
  ResultWithStatus<SqlStoreResult<ResId>> WriteEntryDataAndMetadata(
      const SqlCacheKey& key, std::optional<ResId> res_id,
      const BodyWrite& body, std::optional<int64_t> old_body_end,
      base::WallTime last_used, std::optional<uint8_t> hints,
      net::NetBufferRef<net::NetBuffer> head, int64_t head_size_delta,
      bool doomed_new_entry, base::MonotonicTime posted);
  SqlStoreResult<ReadResult> ReadEntryData(
      const SqlCacheKey& key, ResId res_id, int64_t offset,
      net::NetBufferRef<net::NetBuffer> buffer, int32_t length,
      int64_t body_end, bool sparse_reading, base::MonotonicTime posted);
  AvailableRange GetEntryAvailableRange(ResId res_id, int64_t offset,
                                        int32_t length,
                                        base::MonotonicTime posted);

  // Maintenance.
  [[nodiscard]] Error DeleteDoomedEntries(std::vector<ResId> res_ids,
                                          base::MonotonicTime posted);
  using EvictionCallback = base::SingleUseCallback<void(EvictionResult)>;
  // Selects this shard's candidates and gives them to `aggregator`, which
  // later hands back this shard's victims; `callback` then gets the result.
  // Ages are measured up to `now`, read from the cache's own clock, which
  // also stamped the entries' last use.
  void StartEviction(int64_t size_to_be_removed, std::vector<ResId> excluded,
                     std::vector<ResId> high_priority,
                     bool is_idle_time_eviction, base::WallTime now,
                     base::TaskRunnerRef<EvictionCandidateAggregator> aggregator,
                     base::TaskRunnerRef<OperationsWaitingFlag> waiting,
                     base::TaskRunnerRef<RequiredBytes> required_bytes,
                     EvictionCallback callback);
  [[nodiscard]] EvictionResult ResumePendingEviction(
      std::deque<EvictionTarget> queue, std::vector<ResId> excluded,
      bool is_idle_time_eviction,
      base::TaskRunnerRef<OperationsWaitingFlag> waiting,
      base::TaskRunnerRef<RequiredBytes> required_bytes,
      base::MonotonicTime posted);
  SqlStoreResult<IndexLoadResult> LoadInMemoryIndex();
  int32_t GetEntryCount() const { return store_status_.entry_count; }
  [[nodiscard]] bool MaybeRunCheckpoint();
  // The connection's commit callback: checkpoints when the log is large
  // enough, earlier when the process is idle.
  void OnCommitCallback(int pages);

  // The idle test; by default the process activity state.
  void set_idle_test_for_testing(base::ReusableCallback<bool()> idle_test) {
    idle_test_ = std::move(idle_test);
  }
  int32_t pages_since_checkpoint() const { return pages_since_checkpoint_; }
  // The feature that configures these is off and cannot be switched on
  // here, so tests choose the eviction mode directly.
  void set_size_and_priority_aware_eviction_for_testing(bool on) {
    size_and_priority_aware_eviction_ = on;
  }

  const StoreStatus& store_status() const { return store_status_; }
  base::FilePath DatabasePath() const;
  sql::Database& database_for_testing() { return db_; }

 private:
  [[nodiscard]] Error InitializeInternal(bool& corruption);
  void OnDatabaseError(int error, sql::Statement* statement);
  bool IsIdle() const;
  // Records under `histogram_prefix` + "Success"/"Failure" + "Time"/"Pages".
  [[nodiscard]] bool RunCheckpoint(std::string_view histogram_prefix,
                                   int pages);
  SqlStoreResult<IndexLoadResult> LoadInMemoryIndexInternal();

  SqlStoreResult<std::vector<EvictionCandidate>> SelectEvictionCandidates(
      int64_t size_to_be_removed, const std::vector<ResId>& excluded,
      std::vector<ResId> high_priority, bool is_idle_time_eviction,
      base::WallTime now, int64_t& scanned);
  struct EvictOutcome {
    std::vector<ResId> deleted;
    std::deque<EvictionTarget> pending;
  };
  SqlStoreResult<EvictOutcome> EvictVictims(
      std::deque<EvictionTarget> queue, const std::vector<ResId>& excluded,
      bool is_idle_time_eviction, const OperationsWaitingFlag& waiting,
      RequiredBytes& required_bytes, bool trusted_sizes, bool& corruption);
  void EvictEntries(EvictionCallback callback, bool is_idle_time_eviction,
                    base::TaskRunnerRef<OperationsWaitingFlag> waiting,
                    base::TaskRunnerRef<RequiredBytes> required_bytes,
                    std::deque<EvictionTarget> victims,
                    base::MonotonicTime dispatched);
  // Checks that the database is ready; kOk when it is.
  [[nodiscard]] Error CheckDatabaseStatus() const;

  [[nodiscard]] Error UpdateStoreStatusAndCommit(sql::Transaction& transaction,
                                                 int64_t entry_delta,
                                                 int64_t size_delta,
                                                 bool& corruption);
  [[nodiscard]] Error RecalculateStoreStatusAndCommit(
      sql::Transaction& transaction);
  // After removing `count` entries whose sizes add up to `removed_size`:
  // updates the status and commits, or, when the sum overflowed or cannot
  // be negated, counts the status again from the rows (and notes the
  // corruption).
  [[nodiscard]] Error CommitBulkRemoval(sql::Transaction& transaction,
                                        int64_t count, int64_t removed_size,
                                        bool overflow, bool& corruption);
  std::optional<int64_t> CountLiveEntries();
  std::optional<int64_t> SumLiveBytesUsage();

  SqlStoreResult<std::optional<EntryInfo>> OpenEntryInternal(
      const SqlCacheKey& key);
  SqlStoreResult<EntryInfo> CreateEntryInternal(const SqlCacheKey& key,
                                                base::WallTime creation_time,
                                                bool may_exist,
                                                bool& corruption);
  [[nodiscard]] bool DeleteBlobsByResId(ResId res_id);
  // Stop at the first failure.
  [[nodiscard]] bool DeleteBlobsByResIds(const std::vector<ResId>& res_ids);
  [[nodiscard]] bool DeleteResourceByResId(ResId res_id);
  [[nodiscard]] bool DeleteResourcesByResIds(const std::vector<ResId>& res_ids);
  // Deletes the blobs from `body_end` on, subtracting them from `usage`.

  // The bytes an operation adds to or removes from an entry's usage; an
  // overflow makes it invalid.
  struct UsageDelta {
    int64_t value = 0;
    bool valid = true;
    void Add(int64_t bytes) {
      if (valid && __builtin_add_overflow(value, bytes, &value)) valid = false;
    }
  };
  struct BodyWriteResult {
    int64_t new_body_end = 0;
    int64_t body_end_delta = 0;
  };
  SqlStoreResult<BodyWriteResult> WriteBody(const SqlCacheKey& key,
                                            ResId res_id, int64_t old_body_end,
                                            const BodyWrite& body,
                                            bool truncate, UsageDelta& usage,
                                            bool& corruption);
  [[nodiscard]] Error TrimOverlappingBlobs(const SqlCacheKey& key, ResId res_id,
                                           int64_t offset, int64_t end,
                                           bool truncate, UsageDelta& usage,
                                           bool& corruption);
  [[nodiscard]] Error InsertNewBlob(const SqlCacheKey& key, ResId res_id,
                                    int64_t start,
                                    base::RefCountedMemoryRef<> bytes,
                                    UsageDelta& usage);
  [[nodiscard]] Error DeleteBlobById(int64_t blob_id, UsageDelta& usage,
                                     bool& corruption);
  // Deletes the blobs from `body_end` on, subtracting them from `usage`.
  [[nodiscard]] bool TruncateBlobsAfter(ResId res_id, int64_t body_end,
                                        UsageDelta& usage);
  std::optional<ResId> InsertResource(const SqlCacheKey& key,
                                      base::WallTime last_used,
                                      int64_t body_end, int64_t bytes_usage,
                                      bool doomed);

  using TraceArgs = base::trace_event::TracedValue;
  // The store status as the trace arguments "entry_count" and "total_size".
  void AddStatus(TraceArgs& args) const;
  static void AddEntryInfo(TraceArgs& args, const EntryInfo& info);
  // End-event writers shared by several operations.
  auto EntryInfoOutcome() const {
    return [this](TraceArgs& args, const SqlStoreResult<EntryInfo>& result,
                  bool) {
      if (result.has_value()) AddEntryInfo(args, result.value());
      AddStatus(args);
    };
  }
  auto EvictionOutcome() const {
    return [this](TraceArgs& args, const SqlStoreResult<EvictOutcome>& result,
                  bool) {
      if (result.has_value()) {
        args.SetInteger("deleted",
                        static_cast<int64_t>(result.value().deleted.size()));
        args.SetInteger("pending",
                        static_cast<int64_t>(result.value().pending.size()));
      }
      AddStatus(args);
    };
  }
  template <typename Result>
  auto StatusOutcome() const {
    return [this](TraceArgs& args, const Result&, bool) { AddStatus(args); };
  }

  // Runs `step` as one operation: the precondition checks, the begin and
  // end trace events `event` and the histograms under `histogram`.
  // `data` writes the operation's arguments into the begin event; `outcome`
  // writes what the operation produced into the end event (a failure
  // writes "error" before it).
  template <typename Result, typename Data, typename Step, typename Outcome>
  [[nodiscard]] Result RunOperation(const char* event,
                                    std::string_view histogram,
                                    base::MonotonicTime posted, Data data,
                                    Step step, Outcome outcome);

  const ShardId shard_id_;
  const base::FilePath cache_directory_;
  const CacheKind cache_type_;
  const base::TaskRunnerRef<SharedBufferBudget> read_budget_;
  base::ReusableCallback<bool()> idle_test_;
  bool size_and_priority_aware_eviction_;
  const int32_t prioritization_factor_;
  const base::TimeDelta prioritization_period_;
  const int32_t force_checkpoint_threshold_;
  const int32_t idle_checkpoint_threshold_;
  sql::Database db_;
  sql::MetaTable meta_table_;
  std::optional<Error> initialization_status_;
  StoreStatus store_status_;
  int32_t pages_since_checkpoint_ = 0;
  base::WeakHandleFactory<SqlStoreDatabase> weak_factory_{this};
};

namespace internal {

template <typename T>
SqlStoreError ErrorOf(const SqlStoreResult<T>& result) {
  return result.error();
}
inline SqlStoreError ErrorOf(SqlStoreError error) { return error; }

void RecordOperation(std::string_view name, base::TimeDelta delay,
                     base::TimeDelta elapsed, SqlStoreError error,
                     bool corruption);

}  // namespace internal

template <typename Result, typename Data, typename Step, typename Outcome>
Result SqlStoreDatabase::RunOperation(const char* event,
                                      std::string_view histogram,
                                      base::MonotonicTime posted, Data data,
                                      Step step, Outcome outcome) {
  base::MonotonicTime start = base::MonotonicNow();
  base::TimeDelta delay = start - posted;
  const bool traced = TRACE_EVENT_CATEGORY_ENABLED("disk_cache");
  if (traced) {
    TraceArgs args;
    data(args);
    base::trace_event::AddTraceEvent(base::trace_event::TracePhase::kBegin,
                                     "disk_cache", event, std::move(args));
  }
  bool corruption = false;
  Result result = [&]() -> Result {
    if (Error error = CheckDatabaseStatus(); error != Error::kOk) return error;
    return step(corruption);
  }();
  Error error = internal::ErrorOf(result);
  internal::RecordOperation(histogram, delay, base::MonotonicNow() - start,
                            error, corruption);
  if (traced) {
    TraceArgs args;
    if (error != Error::kOk || std::is_same_v<Result, Error>)
      args.SetInteger("error", static_cast<int>(error));
    outcome(args, result, corruption);
    base::trace_event::AddTraceEvent(base::trace_event::TracePhase::kEnd,
                                     "disk_cache", event, std::move(args));
  }
  return result;
}

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_STORE_DATABASE_H_
