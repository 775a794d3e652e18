#include "sql/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/files/storage_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/memory_dump_manager.h"
#include "sql/blocking_scope.h"
#include "sql/database_memory_dump_provider.h"
#include "sql/statement.h"
#include "sql/vfs_wrapper.h"

namespace sql {
namespace {

// The flag is inverted: enabling it turns preloading off, even for databases whose options ask for
// it.
constexpr base::Feature kInhibitSQLPreload("InhibitSQLPreload",
                                           base::FEATURE_DISABLED_BY_DEFAULT);
// Preloading helps only where reading ahead saves seeks: with this on, a
// database on a fixed solid-state drive is not preloaded.
constexpr base::Feature kInhibitSQLPreloadOnFixedSSD(
    "InhibitSQLPreloadOnFixedSSD", base::FEATURE_DISABLED_BY_DEFAULT);
constexpr base::Feature kInhibitSQLReleaseCacheMemoryIfNeeded(
    "InhibitSQLReleaseCacheMemoryIfNeeded", base::FEATURE_DISABLED_BY_DEFAULT);

constexpr int64_t kDefaultMmapSize = 256 * 1024 * 1024;
// Upper limit of the read-ahead hint, 128 MiB from the start of the file. A smaller file is
// covered whole.
constexpr off_t kPreloadBytes = 128 * 1024 * 1024;
constexpr int kAutoCheckpointPages = 1000;

void RecordTime(const std::string& name, base::TimeDelta elapsed) {
  base::RecordHistogramCustomMicrosecondsTimes(
      name, elapsed, base::TimeDelta::FromMicroseconds(1),
      base::TimeDelta::FromSeconds(60), 100);
}

// The lock also covers EnsureVfsWrapper(), so two threads opening their first databases at once
// cannot run it side by side.
void EnsureSqliteInitialized(bool create_wrapper) {
  static std::mutex lock;
  static bool initialized = false;
  std::lock_guard<std::mutex> guard(lock);
  if (!initialized) {
    TRACE_EVENT("sql", "EnsureSqliteInitialized");
    sqlite3_initialize();
    initialized = true;
  }
  if (create_wrapper) EnsureVfsWrapper();
}

}  // namespace

// A missing device or an unset field counts as "no". A drive with has_seek_penalty false and
// is_removable unset gives false; a removable drive gives true even without a seek penalty.
bool PreloadWantedOnDevice(
    const std::optional<base::StorageDeviceInfo>& device) {
  return device && (device->has_seek_penalty.value_or(false) ||
                    device->is_removable.value_or(false));
}

// Records each SQLite error of one open attempt under `prefix` + the tag.
class Database::OpenAttemptErrorReporter {
 public:
  // The database has one hook slot, so two reporters must not overlap: the older one's destructor
  // would clear the newer one's hook. Open() keeps them in separate scopes for this reason. An
  // empty tag becomes "NoTag" here, while Histogram() appends nothing.
  OpenAttemptErrorReporter(Database* db, std::string prefix) : db_(db) {
    std::string name = prefix + (db->tag_[0] ? db->tag_ : "NoTag");
    db_->open_attempt_hook_ = base::BindReusable(
        [](const std::string& histogram, int code) {
          base::RecordHistogramSparse(histogram, code);
        },
        std::move(name));
  }
  ~OpenAttemptErrorReporter() { db_->open_attempt_hook_.Reset(); }

 private:
  Database* const db_;
};

namespace {

// Every connection's track sits under this one.
base::trace_event::ChildTrack MakeTraceTrack(const Database* database,
                                             const char* tag) {
  CHECK(tag);
  // Computed once per process. Mixing in the process scope keeps the parent tracks of different
  // processes apart, although the hashed text is the same.
  static const uint64_t kParent =
      std::hash<std::string_view>()("Sql Databases") ^
      base::trace_event::ProcessScopeMix();
  base::trace_event::ChildTrack track;
  track.uuid = base::trace_event::Track::FromPointer(database).uuid;
  track.name = tag[0] ? tag : "Unknown";
  track.parent_uuid = kParent;
  track.parent_name = "Sql Databases";
  return track;
}

}  // namespace

// mmap_disabled_ reads the member options_, not the parameter, which has been moved from by then;
// options_ must therefore stay declared ahead of it. MakeTraceTrack() uses just the address of
// this, so it may run before construction ends.
Database::Database(DatabaseOptions options, const char* tag)
    : options_(std::move(options)),
      tag_(tag),
      mmap_disabled_(!options_.mmap_enabled),
      trace_track_(MakeTraceTrack(this, tag)) {}

Database::~Database() { Close(); }

std::string Database::Histogram(std::string_view prefix) const {
  return std::string(prefix) + tag_;
}

// The reason names the step of OpenInternal() that failed: 0 already open, 2 sqlite3_open_v2(), 3
// locking mode, 4 schema probe, 5 page size, 6 synchronous, 7 journal mode. The 8 is an exclusive
// bound, so a further reason needs it raised.
void Database::RecordOpenFailure(int reason) {
  base::RecordHistogramExactLinear(Histogram("Sql.Database.Open.FailureReason."),
                                   reason, 8);
}

// The hook is set while a reporter is alive, that is, during an attempt made by Open().
// OpenInMemory() installs none, so its errors pass through here without effect.
void Database::RunOpenAttemptHook(int code) {
  if (open_attempt_hook_) open_attempt_hook_.Run(code);
}

bool Database::Open(const std::string& path) {
  TRACE_EVENT("sql", "Database::Open", trace_track_, "path", path);
  base::MonotonicTime start = base::MonotonicNow();
  if (options_.preload) PreloadInternal(path);
  bool result;
  {
    OpenAttemptErrorReporter reporter(this,
                                      "Sql.Database.Open.FirstAttempt.Error.");
    result = OpenInternal(path);
  }
  // OpenInternal() clears poisoned_ near its start, so finding it set after a failure means it was
  // set during the attempt, for example by the error callback. That case earns one retry; a plain
  // failure is returned at once. Close() clears the mark first.
  if (!result && poisoned_) {
    Close();
    OpenAttemptErrorReporter reporter(this,
                                      "Sql.Database.Open.SecondAttempt.Error.");
    result = OpenInternal(path);
  }
  RecordTime(Histogram("Sql.Database.DatabaseOpenTime."),
             base::MonotonicNow() - start);
  return result;
}

bool Database::OpenInMemory() {
  TRACE_EVENT("sql", "Database::OpenInMemory", trace_track_);
  // Set before OpenInternal() because the blocking scopes there read it to skip the file-work
  // marking.
  in_memory_ = true;
  return OpenInternal(":memory:");
}

void Database::PreloadInternal(const std::string& path) {
  TRACE_EVENT("sql", "Database::PreloadInternal", trace_track_);
  if (in_memory_ || base::IsFeatureEnabled(kInhibitSQLPreload)) return;
  base::ScopedBlockingCall scope(FROM_HERE, base::BlockingType::MAY_BLOCK);
  if (base::IsFeatureEnabled(kInhibitSQLPreloadOnFixedSSD) &&
      !PreloadWantedOnDevice(base::ProbeStorageDevice(base::FilePath(path)))) {
    return;
  }
  // Without O_CREAT a missing file is not created here; the preload is skipped and SQLite creates
  // the file later if its flags allow.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Only advice: its result does not matter.
  (void)posix_fadvise(fd, 0, kPreloadBytes, POSIX_FADV_WILLNEED);
  close(fd);
}

bool Database::OpenInternal(const std::string& path) {
  TRACE_EVENT("sql", "Database::OpenInternal", trace_track_, "path", path);
  base::MonotonicTime start = base::MonotonicNow();
  // Opening an open connection fails and leaves that connection untouched. A poisoned one may pass
  // and is reset below.
  if (db_ && !poisoned_) {
    RecordOpenFailure(0);
    return false;
  }
  ScopedFileBlockingCall scope(in_memory_);
  EnsureSqliteInitialized(true);
  poisoned_ = false;

  // Extended result codes are switched on from the open itself, so the codes passed to the hook
  // and the error callback carry the detail from the first failure on.
  int flags = SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_PRIVATECACHE;
  flags |= options_.read_only ? SQLITE_OPEN_READONLY
                              : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  sqlite3* handle = nullptr;
  int code;
  {
    TRACE_EVENT("sql", "Database::OpenInternal sqlite3_open_v2", trace_track_, "path", path);
    base::MonotonicTime open_start = base::MonotonicNow();
    code = sqlite3_open_v2(
        path.c_str(), &handle, flags,
        options_.vfs_name ? options_.vfs_name->c_str() : nullptr);
    // SQLite falls back to read-only access when a file cannot be written, and still reports
    // success. A caller who asked for write access gets SQLITE_READONLY here rather than failures
    // at the first write.
    if (code == SQLITE_OK && !options_.read_only &&
        sqlite3_db_readonly(handle, "main") == 1) {
      code = SQLITE_READONLY;
    }
    RecordTime(Histogram("Sql.Database.Success.SqliteOpenTime."),
               base::MonotonicNow() - open_start);
  }
  if (code != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and it must be closed or it leaks.
    // db_ has not been set yet, so CloseInternal() would not do it.
    if (handle) sqlite3_close(handle);
    RecordOpenFailure(2);
    RunOpenAttemptHook(code);
    OnSqliteError(code, nullptr);
    return false;
  }
  db_ = handle;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER,
                    options_.enable_triggers ? 1 : 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW,
                    options_.enable_views ? 1 : 0, nullptr);

  // A set-up step that fails leaves nothing half-open behind: the handle
  // is closed so the owner can open again or raze the file elsewhere.
  auto fail = [&](int reason) {
    RecordOpenFailure(reason);
    if (db_ && !poisoned_) CloseInternal(false);
    return false;
  };
  // The system's SQLite opens in normal locking mode, so exclusive mode is
  // asked for explicitly; failing that counts as the locking step failing.
  if (!Execute(options_.exclusive_locking ? "PRAGMA locking_mode=EXCLUSIVE"
                                          : "PRAGMA locking_mode=NORMAL")) {
    return fail(3);
  }
  if (!options_.read_only) {
    if (!db_) return fail(4);  // The error callback closed the connection.
    // sqlite3_open_v2() does not read the file's content. Looking up the schema table forces that
    // read, so a corrupt file or one that is not a database fails here. The locking mode is set
    // earlier because this may be the first access to a WAL database, and exclusive mode must
    // precede it to avoid the shared-memory file.
    int probe = sqlite3_table_column_metadata(db_, "main", "sqlite_schema",
                                              nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
    if (probe != SQLITE_OK) {
      RunOpenAttemptHook(probe);
      OnSqliteError(probe, nullptr);
      return fail(4);
    }
    // The page size must come before the switch to WAL, since SQLite cannot change it once a
    // database is in WAL mode.
    if (!ExecuteWithTimeout(
            "PRAGMA page_size=" + std::to_string(options_.page_size),
            base::TimeDelta::FromSeconds(1))) {
      return fail(5);
    }
    // synchronous_off wins over wal_mode. With NORMAL in WAL mode a power cut may lose the latest
    // commits but does not corrupt the file; with OFF it may corrupt it. With neither option
    // SQLite's default stays.
    if (options_.synchronous_off) {
      if (!Execute("PRAGMA synchronous=OFF")) return fail(6);
    } else if (options_.wal_mode) {
      if (!Execute("PRAGMA synchronous=NORMAL")) return fail(6);
    }
    if (options_.wal_mode) {
      if (!Execute("PRAGMA journal_mode=WAL")) return fail(7);
      // A connection has one WAL hook, so this replaces SQLite's built-in automatic checkpoint;
      // WalHook() has to take over that work.
      sqlite3_wal_hook(db_, &Database::WalHook, this);
    } else {
      if (!Execute("PRAGMA journal_mode=TRUNCATE")) return fail(7);
    }
  } else {
    // These options are applied in the writable branch alone, so a read-only database that sets
    // them stops the process instead of ignoring them silently.
    CHECK_EQ(options_.page_size, 4096);
    CHECK(!options_.full_fsync);
    CHECK_EQ(options_.cache_size, 0);
  }
  if (!db_ || poisoned_) return false;

  if (!options_.read_only) {
    if (options_.full_fsync) (void)Execute("PRAGMA fullfsync=1");
    // Zero keeps SQLite's default cache. A positive value counts pages, a negative one KiB.
    if (options_.cache_size != 0) {
      (void)ExecuteWithTimeout(
          "PRAGMA cache_size=" + std::to_string(options_.cache_size),
          base::TimeDelta::FromSeconds(1));
    }
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) ==
            SQLITE_OK &&
        file && file->pMethods) {
      sqlite3_int64 size = 0;
      if (file->pMethods->xFileSize(file, &size) == SQLITE_OK &&
          size >= 16385) {
        // The file grows in steps of this size, which reduces fragmentation. A file of 100,000
        // bytes gets 4096, one of 200,000 bytes gets 32768, and one of 16,384 bytes or less keeps
        // the default.
        int chunk = size >= 131073 ? 32768 : 4096;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
      }
    }
  }
  int64_t mmap_size = (!mmap_disabled_ && is_open()) ? kDefaultMmapSize : 0;
  (void)Execute("PRAGMA mmap_size=" + std::to_string(mmap_size));
  mmap_active_ = false;
  {
    // The value is read back because SQLite may cap or refuse the mapping. No row, or a zero,
    // leaves mmap_active_ false, which makes ReleaseCacheMemoryIfNeeded() do nothing.
    Statement mmap(GetUniqueStatement("PRAGMA mmap_size"));
    if (mmap.Step() && mmap.ColumnInt64(0) > 0) mmap_active_ = true;
  }
  if (memory_dump_provider_) {
    base::trace_event::UnregisterAndDeleteDumpProviderSoon(
        std::move(memory_dump_provider_));
  }
  memory_dump_provider_ =
      std::make_unique<DatabaseMemoryDumpProvider>(db_, tag_);
  base::trace_event::RegisterDumpProvider(memory_dump_provider_.get(),
                                          "sql::Database", 13, nullptr);
  RecordTime(Histogram("Sql.Database.Success.OpenInternalTime."),
             base::MonotonicNow() - start);
  return is_open();
}

void Database::Close() {
  TRACE_EVENT("sql", "Database::Close", trace_track_);
  // On a poisoned connection this clears the mark and does not reach CloseInternal().
  if (poisoned_) {
    poisoned_ = false;
    return;
  }
  CloseInternal(false);
}

void Database::CloseInternal(bool forced) {
  TRACE_EVENT("sql", "Database::CloseInternal", trace_track_);
  statement_cache_.clear();
  // The set is moved aside so that a ForgetStatement() call during the loop erases from the
  // emptied member and not from the set being walked. Statements have to be finalized before
  // sqlite3_close(), which otherwise returns SQLITE_BUSY and trips the CHECK below.
  std::set<StatementRef*> open = std::move(open_statements_);
  open_statements_.clear();
  for (StatementRef* ref : open) ref->Close(forced);
  if (db_ && !poisoned_) {
    ScopedFileBlockingCall scope(in_memory_);
    if (memory_dump_provider_) {
      memory_dump_provider_->ResetDatabase();
      base::trace_event::UnregisterAndDeleteDumpProviderSoon(
          std::move(memory_dump_provider_));
    }
    weak_factory_.InvalidateAll();
    // db_ is emptied before the handle is closed, so the member does not point at a closed
    // connection.
    sqlite3* handle = std::exchange(db_, nullptr);
    int code = sqlite3_close(handle);
    CHECK(code != SQLITE_BUSY)
        << "sqlite3_close() called while resources (statements, blobs, etc) "
           "are still alive";
  }
  // Closing the handle rolls back an open transaction, so the nesting count starts again from
  // zero.
  transaction_nesting_ = 0;
  needs_rollback_ = false;
}

base::WeakHandle<Database> Database::GetWeakHandle() {
  if (!is_open()) return {};
  return weak_factory_.GetWeakHandle();
}

void Database::ForgetStatement(StatementRef* ref) { open_statements_.erase(ref); }

sqlite3_file* Database::GetSqlite3File() {
  CHECK(db_);
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
      SQLITE_OK) {
    return nullptr;
  }
  // SQLite leaves pMethods null when no real file is open behind the pointer, so such a pointer
  // must not be used.
  if (!file || !file->pMethods) return nullptr;
  return file;
}

// Runs after a commit, with the log's length in pages. If a commit callback is set, it takes over
// checkpointing of "main"; attached databases still take the path below. There, 999 pages do
// nothing and 1000 start a checkpoint.
int Database::WalHook(void* self, sqlite3* db, const char* name, int pages) {
  Database* database = static_cast<Database*>(self);
  CHECK_EQ(database->db_, db);
  if (database->options_.wal_commit_callback &&
      std::string_view(name) == "main") {
    database->options_.wal_commit_callback.Run(pages);
    return SQLITE_OK;
  }
  // A failed automatic checkpoint leaves the log to grow until the next
  // commit past the threshold tries again; the commit itself succeeded.
  if (pages >= kAutoCheckpointPages)
    (void)database->WalCheckpointImpl(name, true, false);
  return SQLITE_OK;
}

// A passive checkpoint copies what it can without waiting for readers or writers, which suits the
// commit hook. Truncate mode may wait for them and then cuts the log to zero bytes.
int Database::WalCheckpointImpl(const char* name, bool is_auto, bool truncate) {
  TRACE_EVENT_BEGIN("sql", "Checkpoint", trace_track_, "is_auto_checkpoint",
                    is_auto);
  ScopedFileBlockingCall scope(in_memory_);
  int log_frames = 0;
  int checkpointed = 0;
  base::MonotonicTime start = base::MonotonicNow();
  int result = sqlite3_wal_checkpoint_v2(
      db_, name, truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
      &log_frames, &checkpointed);
  RecordTime(Histogram(is_auto ? "Sql.Database.AutoCheckpoint.Time."
                               : "Sql.Database.ManualCheckpoint.Time."),
             base::MonotonicNow() - start);
  TRACE_EVENT_END("sql", trace_track_, "result", result, "log_frame_count", log_frames,
                  "checkpointed_frame_count", checkpointed);
  RecordSqliteResult(Histogram(is_auto ? "Sql.Database.AutoCheckpoint.Result."
                                       : "Sql.Database.ManualCheckpoint.Result."),
                     result);
  // SQLite reports -1 frames when the database is not in WAL mode, so the test also keeps that out
  // of the histogram.
  if (checkpointed > 0) {
    base::RecordHistogramCustomCounts(
        Histogram(is_auto ? "Sql.Database.AutoCheckpoint.FrameCount."
                          : "Sql.Database.ManualCheckpoint.FrameCount."),
        checkpointed, 1, 10000, 50);
  }
  return result;
}

// True means that the call succeeded. After a passive checkpoint, frames still needed by readers
// may remain in the log.
bool Database::CheckpointDatabase(bool truncate) {
  if (!db_) return false;
  return WalCheckpointImpl("main", false, truncate) == SQLITE_OK;
}

void Database::ReleaseCacheMemoryIfNeeded(bool implicit_change_performed) {
  if (base::IsFeatureEnabled(kInhibitSQLReleaseCacheMemoryIfNeeded) ||
      !options_.release_cache_memory) {
    return;
  }
  TRACE_EVENT("sql", "Database::ReleaseCacheMemoryIfNeeded", trace_track_);
  if (!db_ || !mmap_active_) return;
  // Lowering the stored count forces a mismatch below. With 10 stored and 10 total, it becomes 9
  // and memory is released. This comes before the nesting test so that a request made inside a
  // transaction survives until a call made after it ends.
  if (implicit_change_performed) --total_changes_at_last_release_;
  if (transaction_nesting_ != 0) return;
  int64_t total = sqlite3_total_changes64(db_);
  if (total != total_changes_at_last_release_) {
    total_changes_at_last_release_ = total;
    sqlite3_db_release_memory(db_);
  }
}

void Database::OnSqliteError(int code, Statement* statement) {
  TRACE_EVENT("sql", "Database::OnSqliteError", trace_track_, "sqlite_error_code", code);
  if (tag_[0])
    base::RecordHistogramSparse(Histogram("Sql.Database.Statement.Error."), code);
  if (error_callback_) {
    base::WeakHandle<Database> alive = error_weak_factory_.GetWeakHandle();
    // The callback runs from a copy, so it may replace or clear error_callback_ while it is
    // running.
    ErrorCallback callback = error_callback_;
    callback.Run(code, statement);
    if (!alive) return;
  }
}

int Database::GetErrorCode() const {
  if (!db_) return SQLITE_ERROR;
  return sqlite3_extended_errcode(db_);
}

// Failure gives a reference holding no statement, not a null reference, so callers test
// is_valid().
base::TaskRunnerRef<StatementRef> Database::GetStatementImpl(
    std::string_view sql) {
  if (!db_ || poisoned_)
    return base::MakeTaskRunnerRef<StatementRef>(nullptr, nullptr);
  sqlite3_stmt* statement = nullptr;
  int code;
  {
    ScopedFileBlockingCall scope(in_memory_);
    // The length is passed because a string_view need not end in a null character. The null tail
    // pointer means that text after the first statement is dropped without notice.
    code = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_NO_VTAB, &statement, nullptr);
  }
  if (code != SQLITE_OK) {
    OnSqliteError(code, nullptr);
    return base::MakeTaskRunnerRef<StatementRef>(nullptr, nullptr);
  }
  auto ref = base::MakeTaskRunnerRef<StatementRef>(this, statement);
  // Registered so that CloseInternal() can close the statement even while a caller still holds the
  // reference.
  open_statements_.insert(ref.get());
  return ref;
}

base::TaskRunnerRef<StatementRef> Database::GetUniqueStatement(
    std::string_view sql) {
  return GetStatementImpl(sql);
}

// The cache is a vector sorted by id and searched by bisection. Callers with the same id share one
// statement, so a second request resets it under a first user who is still stepping through it.
base::TaskRunnerRef<StatementRef> Database::GetCachedStatement(
    StatementID id, std::string_view sql) {
  auto it = std::lower_bound(
      statement_cache_.begin(), statement_cache_.end(), id,
      [](const CachedStatement& entry, const StatementID& key) {
        return entry.id < key;
      });
  if (it != statement_cache_.end() && it->id == id) {
    // The call site is the key: its SQL text is not looked at again.
    // The code is that of the statement's last step, already handled when
    // it ran; the cached statement is ready again either way.
    (void)it->ref->Reset(true);
    return it->ref;
  }
  base::TaskRunnerRef<StatementRef> ref = GetStatementImpl(sql);
  // A failed preparation is not cached, so the next call with this id tries again.
  if (!ref->is_valid()) return ref;
  // The preparation may have run the error callback, which may close the
  // connection and empty the cache; look the place up again.
  it = std::lower_bound(
      statement_cache_.begin(), statement_cache_.end(), id,
      [](const CachedStatement& entry, const StatementID& key) {
        return entry.id < key;
      });
  statement_cache_.insert(it, CachedStatement{id, ref});
  return ref;
}

}  // namespace sql
