/*
 * Opens, initialises and closes the SQLite database of one cache shard, and keeps a running entry
 * count and total size that match the rows of live entries. Initialize runs once, before other
 * operations: it measures and traces InitializeInternal, which opens the file, creates the schema
 * if needed and loads both counts from the meta table. After that, UpdateStoreStatusAndCommit
 * takes an operation's open transaction with its deltas, writes the new counts beside the row
 * changes and commits them together. Counts that make no sense are rebuilt from the rows.
 * OnDatabaseError can close the database in the middle of any of these steps, so the failure paths
 * look at db_.is_open() before they trust the old counts.
 */
#include "net/disk_cache/sql/sql_store_database.h"

#include <zlib.h>

#include <limits>
#include <utility>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "components/version_info/process_activity_state.h"
#include "net/disk_cache/cache_util.h"
#include "sql/statement.h"
#include "sql/transaction.h"

namespace disk_cache {
namespace {

constexpr base::Feature kDiskCacheBackendExperiment(
    "DiskCacheBackendExperiment", base::FEATURE_DISABLED_BY_DEFAULT);
constexpr base::Feature kSimpleCachePrioritizedCaching(
    "SimpleCachePrioritizedCaching", base::FEATURE_ENABLED_BY_DEFAULT);

constexpr char kHistogramTag[] = "HttpCacheDiskCache";
// The two keys are stored in the meta table of existing shard files. Under a new name, the value
// in an old file would no longer be found.
constexpr char kEntryCountKey[] = "EntryCount";
constexpr char kTotalSizeKey[] = "TotalSize";

}  // namespace

namespace internal {

// Corruption and failure are independent, so four time histograms are possible per operation. For
// "Initialize", a plain success goes to Net.SqlDiskCache.Backend.Initialize.SuccessTime, and a
// failure that also met bad counts goes to .FailureTimeWithCorruption. The error code is recorded
// in both cases, kOk included.
void RecordOperation(std::string_view name, base::TimeDelta delay,
                     base::TimeDelta elapsed, SqlStoreError error,
                     bool corruption) {
  std::string prefix = "Net.SqlDiskCache.Backend." + std::string(name);
  base::RecordHistogramMicrosecondsTimes(prefix + ".PostingDelay", delay);
  base::RecordHistogramMicrosecondsTimes(
      prefix + (error == SqlStoreError::kOk ? ".SuccessTime" : ".FailureTime") +
          (corruption ? "WithCorruption" : ""),
      elapsed);
  base::RecordHistogramExactLinear(
      prefix + (corruption ? ".ResultWithCorruption" : ".Result"),
      static_cast<int32_t>(error), kSqlStoreErrorExclusiveMax);
}

}  // namespace internal

const base::Feature& kDiskCacheBackendExperimentForTesting() {
  return kDiskCacheBackendExperiment;
}

// Mixing in the key hash ties the sum to its entry, so equal bytes stored under keys with
// different hashes give different sums. Empty content skips the loop and yields the sum of the
// four hash bytes alone.
int32_t SqlCacheCheckSum(std::span<const uint8_t> content, int32_t key_hash) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; feed large contents in pieces.
  while (!content.empty()) {
    // Chaining the running value through crc32 gives the same result as one call over the whole
    // content. For example, 2.5 GiB is fed as 1 GiB, 1 GiB and 0.5 GiB.
    size_t piece = std::min<size_t>(content.size(), 1u << 30);
    crc = crc32(crc, content.data(), static_cast<uInt>(piece));
    content = content.subspan(piece);
  }
  uint32_t hash = static_cast<uint32_t>(key_hash);
  // The bytes are spelled out by shifting, so the result does not depend on the machine's byte
  // order: a hash of 0x01020304 gives 1, 2, 3, 4. Changing this order would invalidate the sums
  // already stored.
  const uint8_t hash_bytes[4] = {
      static_cast<uint8_t>(hash >> 24), static_cast<uint8_t>(hash >> 16),
      static_cast<uint8_t>(hash >> 8), static_cast<uint8_t>(hash)};
  crc = crc32(crc, hash_bytes, 4);
  return static_cast<int32_t>(static_cast<uint32_t>(crc));
}

namespace {

// Holds the settings that come from feature parameters. The commit callback is added by the
// constructor, since it needs the object itself.
sql::DatabaseOptions ShardDatabaseOptions() {
  const base::Feature& f = kDiskCacheBackendExperiment;
  sql::DatabaseOptions options;
  options.wal_mode = base::ReadFeatureParamBool(f, "SqlDiskCacheWalMode", true);
  options.synchronous_off =
      base::ReadFeatureParamBool(f, "SqlDiskCacheSynchronousOff", false);
  options.preload =
      base::ReadFeatureParamBool(f, "SqlDiskCachePreloadDatabase", false);
  options.release_cache_memory = base::ReadFeatureParamBool(
      f, "SqlDiskCacheReleaseMemoryAfterWrites", true);
  options.cache_size = base::ReadFeatureParamInt(f, "SqlDiskCacheCacheSize", 0);
  return options;
}

}  // namespace

// Reads the parameters once, so they stay fixed for the life of the shard. Nothing is opened here;
// the file and its directory are first touched in Initialize.
SqlStoreDatabase::SqlStoreDatabase(ShardId shard_id,
                                   base::FilePath cache_directory,
                                   CacheKind cache_type,
                                   base::TaskRunnerRef<SharedBufferBudget> read_budget)
    : shard_id_(shard_id),
      cache_directory_(std::move(cache_directory)),
      cache_type_(cache_type),
      read_budget_(std::move(read_budget)),
      idle_test_(base::BindReusable([] {
        return version_info::ProcessActivityStateMatches(1, 3, 1);
      })),
      size_and_priority_aware_eviction_(base::ReadFeatureParamBool(
          kDiskCacheBackendExperiment,
          "SqlDiskCacheSizeAndPriorityAwareEviction", true)),
      // A factor below 1 would divide by zero or raise the score.
      prioritization_factor_(std::max(
          1, base::IsFeatureEnabled(kSimpleCachePrioritizedCaching)
                 ? base::ReadFeatureParamInt(
                       kSimpleCachePrioritizedCaching,
                       "SimpleCachePrioritizedCachingPrioritizationFactor", 10)
                 : 1)),
      prioritization_period_(base::ReadFeatureParamTimeDelta(
          kSimpleCachePrioritizedCaching,
          "SimpleCachePrioritizedCachingPrioritizationPeriod",
          base::TimeDelta::FromSeconds(24 * 60 * 60))),
      force_checkpoint_threshold_(base::ReadFeatureParamInt(
          kDiskCacheBackendExperiment, "SqlDiskCacheForceCheckpointThreshold",
          2000)),
      idle_checkpoint_threshold_(base::ReadFeatureParamInt(
          kDiskCacheBackendExperiment, "SqlDiskCacheIdleCheckpointThreshold",
          1000)),
      db_(
          [this] {
            // The callback keeps a bare pointer to this object. That holds because the destructor
            // closes the connection in its body, while the other members still exist.
            sql::DatabaseOptions options = ShardDatabaseOptions();
            // The shard checkpoints by itself, so the connection never does.
            options.wal_commit_callback = base::BindReusable(
                [](SqlStoreDatabase* self, int pages) {
                  self->OnCommitCallback(pages);
                },
                this);
            return options;
          }(),
          kHistogramTag) {}

SqlStoreDatabase::~SqlStoreDatabase() {
  weak_factory_.InvalidateAll();
  // Dropped before Close, so that an error raised while closing cannot call back into an object
  // that is being destroyed.
  db_.reset_error_callback();
  db_.Close();
}

// Each shard has its own file in the shared directory: shard 3 uses "sqldb3". The uint8_t id is
// promoted to int, so it is printed as digits and not as a character.
base::FilePath SqlStoreDatabase::DatabasePath() const {
  return cache_directory_.Append(kSqlBackendDatabaseFilePrefix +
                                 std::to_string(shard_id_));
}

void SqlStoreDatabase::AddStatus(TraceArgs& args) const {
  args.SetInteger("entry_count", store_status_.entry_count);
  args.SetInteger("total_size", store_status_.total_size);
}

void SqlStoreDatabase::AddEntryInfo(TraceArgs& args, const EntryInfo& info) {
  args.SetInteger("res_id", info.res_id);
  args.SetInteger("last_used", info.last_used.ToMicroseconds());
  args.SetInteger("body_end", info.body_end);
  args.SetInteger("head_size",
                  info.head ? static_cast<int64_t>(info.head->AsSpan().size()) : 0);
  args.SetBoolean("opened", info.opened);
}

SqlStoreError SqlStoreDatabase::CheckDatabaseStatus() const {
  // The status is empty until Initialize has run, and an empty optional differs from kOk, so early
  // calls are refused just like calls after a failed start.
  if (initialization_status_ != Error::kOk) return Error::kNotInitialized;
  // Reached when OnDatabaseError has razed and closed the database after a good start; operations
  // then fail until the object is replaced.
  if (!db_.is_open()) return Error::kDatabaseClosed;
  return Error::kOk;
}

// Does its own timing and tracing instead of using RunOperation, whose status check would reject
// the call before the database is initialised.
SqlStoreResult<InitResult> SqlStoreDatabase::Initialize(
    int64_t max_bytes, base::MonotonicTime posted) {
  base::MonotonicTime start = base::MonotonicNow();
  TRACE_EVENT_BEGIN("disk_cache", "SqlBackend.Initialize");
  bool corruption = false;
  Error status = InitializeInternal(corruption);
  // Stored before the index load, because CheckDatabaseStatus reports kNotInitialized until this
  // is kOk. A failure is kept too, and rules out a second attempt on this object.
  initialization_status_ = status;
  // The size and the optional index load count as part of the
  // initialisation's time and trace.
  InitResult result;
  if (status == Error::kOk) {
    // Only shard 0 works out the size limit; the others leave result.max_bytes at its default. A
    // max_bytes of zero or less means no limit was given, so one is suggested from the free disk
    // space, with -1 passed when that is unknown.
    if (shard_id_ == 0) {
      if (max_bytes > 0) {
        result.max_bytes = max_bytes;
      } else {
        auto space = base::AmountOfDiskSpace(cache_directory_);
        result.max_bytes = SuggestedCacheSize(
            space ? space->available_bytes : -1, cache_type_);
      }
    }
    if (base::ReadFeatureParamBool(kDiskCacheBackendExperiment,
                                   "SqlDiskCacheLoadIndexOnInit", false)) {
      // A failed load does not fail the initialisation: the index is
      // loaded again later.
      auto index = LoadInMemoryIndex();
      if (index.has_value()) result.index = std::move(index.value());
    }
  }
  internal::RecordOperation("Initialize", start - posted, base::MonotonicNow() - start,
                  status, corruption);
  TRACE_EVENT_END("disk_cache", "error", static_cast<int64_t>(status),
                  "entry_count", static_cast<int64_t>(store_status_.entry_count),
                  "total_size", store_status_.total_size);
  if (status != Error::kOk) return status;
  result.status = store_status_;
  // Measures the main file only: in WAL mode, pages not yet checkpointed are in a separate log
  // file. An unreadable size is reported as 0 and does not fail the call.
  result.database_size = base::GetFileSize(DatabasePath()).value_or(0);
  return result;
}

SqlStoreError SqlStoreDatabase::InitializeInternal(bool& corruption) {
  CHECK(!initialization_status_.has_value());
  // Installed before Open, so that errors raised while opening also reach OnDatabaseError.
  db_.set_error_callback(base::BindReusable(
      [](SqlStoreDatabase* self, int error, sql::Statement* statement) {
        self->OnDatabaseError(error, statement);
      },
      this));
  if (!base::DirectoryExists(cache_directory_) &&
      !base::CreateDirectory(cache_directory_)) {
    return Error::kFailedToCreateDirectory;
  }
  if (!db_.Open(DatabasePath().value())) return Error::kFailedToOpenDatabase;
  // Both version constants are 8, so an older file is not migrated: it is emptied and then gets
  // the schema below like a new one. This happens before the transaction begins.
  if (sql::MetaTable::RazeIfIncompatible(
          &db_, kSqlBackendLowestSupportedDatabaseVersion,
          kSqlBackendCurrentDatabaseVersion) == sql::MetaTable::kFailed) {
    return Error::kFailedToRazeIncompatibleDatabase;
  }
  // Schema, meta table and counts are written in one transaction. An early return below rolls all
  // of it back, so no half-built database is left for the next start.
  sql::Transaction transaction(&db_);
  if (!transaction.Begin()) return Error::kFailedToStartTransaction;
  // The meta table stands for the whole schema: it is created in the same transaction as the other
  // tables, so they exist together or not at all.
  if (!sql::MetaTable::DoesTableExist(&db_)) {
    // AUTOINCREMENT keeps SQLite from reusing a deleted res_id, so an old id cannot come to mean a
    // newer entry. Two indexes cover live rows only, and a query must itself say doomed=0 to use
    // them. The unique index stops two blobs of one entry from starting at the same offset.
    static constexpr const char* kSchema[] = {
        "CREATE TABLE resources(res_id INTEGER NOT NULL PRIMARY KEY "
        "AUTOINCREMENT,last_used INTEGER NOT NULL,hints INTEGER NOT "
        "NULL,body_end INTEGER NOT NULL,bytes_usage INTEGER NOT NULL,doomed "
        "INTEGER NOT NULL,check_sum INTEGER NOT NULL,cache_key_hash INTEGER "
        "NOT NULL,cache_key TEXT NOT NULL,head BLOB)",
        "CREATE TABLE blobs(blob_id INTEGER NOT NULL PRIMARY KEY "
        "AUTOINCREMENT,res_id INTEGER NOT NULL,start INTEGER NOT NULL,end "
        "INTEGER NOT NULL,check_sum INTEGER NOT NULL,blob BLOB NOT NULL)",
        "CREATE INDEX index_resources_cache_key_hash_doomed ON "
        "resources(cache_key_hash, doomed)",
        "CREATE INDEX index_live_resources_last_used_bytes_usage ON "
        "resources(last_used, bytes_usage) WHERE doomed=0",
        "CREATE INDEX index_live_resources_hints ON resources(hints) WHERE "
        "hints!=0 AND doomed=0",
        "CREATE UNIQUE INDEX index_blobs_res_id_start ON blobs(res_id, start)",
    };
    for (const char* statement : kSchema) {
      if (!db_.Execute(statement)) return Error::kFailedToInitializeSchema;
    }
  }
  if (!meta_table_.Init(&db_, kSqlBackendCurrentDatabaseVersion,
                        kSqlBackendCurrentDatabaseVersion)) {
    return Error::kFailedToInitializeMetaTable;
  }
  int64_t entry_count = 0;
  if (!meta_table_.GetValue(kEntryCountKey, &entry_count)) {
    // A missing count is taken from the rows rather than assumed zero, so
    // the status keeps matching what is stored.
    std::optional<int64_t> counted = CountLiveEntries();
    if (!counted) return Error::kFailedToSetEntryCountMetadata;
    entry_count = *counted;
    if (!meta_table_.SetValue(kEntryCountKey, entry_count))
      return Error::kFailedToSetEntryCountMetadata;
  }
  int64_t total_size = 0;
  if (!meta_table_.GetValue(kTotalSizeKey, &total_size)) {
    total_size = 0;
    if (!meta_table_.SetValue(kTotalSizeKey, 0))
      return Error::kFailedToSetTotalSizeMetadata;
  }
  store_status_.total_size = total_size;
  // The count must fit the int32_t in StoreStatus, and neither value can be negative. A stored
  // count of -1, for instance, marks corruption and is replaced by a recount, so initialisation
  // can still succeed.
  if (entry_count > std::numeric_limits<int32_t>::max() || entry_count < 0 ||
      total_size < 0) {
    corruption = true;
    return RecalculateStoreStatusAndCommit(transaction);
  }
  store_status_.entry_count = static_cast<int32_t>(entry_count);
  if (!transaction.Commit()) {
    store_status_ = StoreStatus();
    return Error::kFailedToCommitTransaction;
  }
  return Error::kOk;
}

// Runs inside the failing database call, so by the time that call returns the handle may already
// be closed. A full disk is treated like a catastrophic error: the shard's contents are dropped.
// The razing() test keeps errors from the raze itself from starting another one.
void SqlStoreDatabase::OnDatabaseError(int error, sql::Statement*) {
  TRACE_EVENT_INSTANT("disk_cache", "SqlBackend.Error", "error",
                      static_cast<int64_t>(error));
  sql::RecordSqliteResult("Net.SqlDiskCache.Backend.SqliteError", error);
  if ((error == 13 /* SQLITE_FULL */ || sql::IsErrorCatastrophic(error)) &&
      db_.is_open() && !db_.razing()) {
    // The handle is closed and poisoned either way; a raze that fails is
    // counted with its reason, and the damaged file is met again at the
    // next open.
    (void)db_.RazeAndPoison();
    store_status_ = StoreStatus();
  }
}

// Returns nullopt when the query fails, which callers must keep apart from a true count of 0.
std::optional<int64_t> SqlStoreDatabase::CountLiveEntries() {
  sql::Statement statement(db_.GetCachedStatement(
      SQL_FROM_HERE, "SELECT COUNT(*) FROM resources WHERE doomed=0"));
  if (statement.Step()) return statement.ColumnInt64(0);
  if (!statement.Succeeded()) return std::nullopt;
  return 0;
}

std::optional<int64_t> SqlStoreDatabase::SumLiveBytesUsage() {
  sql::Statement statement(db_.GetCachedStatement(
      SQL_FROM_HERE, "SELECT SUM(bytes_usage) FROM resources WHERE doomed=0"));
  // SUM over no rows is NULL, not 0, so an empty cache needs this case. A sum beyond 64 bits makes
  // SQLite fail the statement, which ends in nullopt below.
  if (statement.Step())
    return statement.ColumnIsNull(0) ? 0 : statement.ColumnInt64(0);
  if (!statement.Succeeded()) return std::nullopt;
  return 0;
}

// Commits the caller's row changes together with the new counts. A zero delta leaves its count and
// meta row untouched. Setting corruption does not fail the call; it only reports that a count had
// to be rebuilt.
SqlStoreError SqlStoreDatabase::UpdateStoreStatusAndCommit(
    sql::Transaction& transaction, int64_t entry_delta, int64_t size_delta,
    bool& corruption) {
  const StoreStatus old_status = store_status_;
  // A failed commit leaves the stored counts as they were, unless the
  // error razed the database: then nothing is stored any more.
  auto fail = [&] {
    store_status_ = db_.is_open() ? old_status : StoreStatus();
    return Error::kFailedToCommitTransaction;
  };
  if (entry_delta != 0) {
    int64_t count;
    // With 5 entries, a delta of -1 gives 4, while -6 gives -1 and forces a recount. The recount
    // runs inside the transaction and already sees the caller's row changes, so the delta is not
    // applied again.
    if (__builtin_add_overflow(static_cast<int64_t>(store_status_.entry_count),
                               entry_delta, &count) ||
        count < 0 || count > std::numeric_limits<int32_t>::max()) {
      corruption = true;
      std::optional<int64_t> counted = CountLiveEntries();
      if (!counted) return fail();
      count = *counted;
    }
    store_status_.entry_count = static_cast<int32_t>(count);
    // A meta write that fails must fail the commit: otherwise the stored
    // count and the running one part ways.
    if (!meta_table_.SetValue(kEntryCountKey, count)) return fail();
  }
  if (size_delta != 0) {
    int64_t size;
    // The builtin reports overflow instead of wrapping, so a huge delta takes the same path as a
    // negative size and is answered by summing the rows.
    if (__builtin_add_overflow(store_status_.total_size, size_delta, &size) ||
        size < 0) {
      corruption = true;
      std::optional<int64_t> summed = SumLiveBytesUsage();
      if (!summed) return fail();
      size = *summed;
    }
    store_status_.total_size = size;
    if (!meta_table_.SetValue(kTotalSizeKey, size)) return fail();
  }
  if (!transaction.Commit()) return fail();
  return Error::kOk;
}

// Ignores the running counts and takes both from the rows as the open transaction sees them.
SqlStoreError SqlStoreDatabase::RecalculateStoreStatusAndCommit(
    sql::Transaction& transaction) {
  const StoreStatus old_status = store_status_;
  std::optional<int64_t> count = CountLiveEntries();
  std::optional<int64_t> size = SumLiveBytesUsage();
  // The tests run left to right, so neither optional is read before it is known to hold a value,
  // and the commit is reached only after both meta writes succeed.
  if (!count || !size || *count > std::numeric_limits<int32_t>::max() ||
      !meta_table_.SetValue(kEntryCountKey, *count) ||
      !meta_table_.SetValue(kTotalSizeKey, *size) || !transaction.Commit()) {
    store_status_ = db_.is_open() ? old_status : StoreStatus();
    return Error::kFailedToCommitTransaction;
  }
  // Assigned only after the commit, so the counts in memory never get ahead of what is stored.
  store_status_ = {static_cast<int32_t>(*count), *size};
  return Error::kOk;
}

}  // namespace disk_cache
