// A connection to one SQLite database file or a private in-memory database.
//
// The connection applies its options at open time, takes over write-ahead
// log checkpoints, releases SQLite's page cache after changes while mmap is
// in effect, and routes every SQLite error to one place: the owner's error
// callback, which may close, raze or poison the connection. A connection
// and everything it hands out are used on one sequence.

#ifndef SQL_DATABASE_H_
#define SQL_DATABASE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/check.h"
#include "base/files/storage_util.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "sql/sqlite_result_code.h"
#include "sql/statement_id.h"

struct sqlite3;
struct sqlite3_file;

namespace sql {

class DatabaseMemoryDumpProvider;
class Statement;
class StatementRef;

struct DatabaseOptions {
  bool exclusive_locking = true;
  bool release_cache_memory = true;
  bool wal_mode = false;
  bool full_fsync = false;
  int32_t page_size = 4096;
  int32_t cache_size = 0;
  bool preload = false;
  bool enable_views = false;
  // An SQLite file-system layer by name; none selects the default layer.
  std::optional<std::string> vfs_name;
  bool mmap_enabled = true;
  bool read_only = false;
  bool enable_triggers = false;
  bool synchronous_off = false;
  // When set, runs after each commit with the log's page count instead of
  // the automatic checkpoint.
  base::ReusableCallback<void(int)> wal_commit_callback;
};

// Whether a database on `device` is worth preloading while fixed
// solid-state drives are left out: only a rotational or removable drive is.
// Nothing known about the device means no preload.
bool PreloadWantedOnDevice(
    const std::optional<base::StorageDeviceInfo>& device);

class Database {
 public:
  using ErrorCallback = base::ReusableCallback<void(int, Statement*)>;

  // `tag` names the histograms and may be empty; it must outlive the
  // connection.
  Database(DatabaseOptions options, const char* tag);
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  [[nodiscard]] bool Open(const std::string& path);
  [[nodiscard]] bool OpenInMemory();
  void Close();

  bool is_open() const { return db_ != nullptr && !poisoned_; }
  bool poisoned() const { return poisoned_; }
  bool mmap_active() const { return mmap_active_; }
  const DatabaseOptions& options() const { return options_; }
  std::string_view tag() const { return tag_; }
  sqlite3* sqlite_handle() const { return db_; }

  base::WeakHandle<Database> GetWeakHandle();

  [[nodiscard]] bool CheckpointDatabase(bool truncate);
  void ReleaseCacheMemoryIfNeeded(bool implicit_change_performed);

  // The main file object, or null when it has no method table. Fatal on a
  // closed connection.
  sqlite3_file* GetSqlite3File();

  void set_error_callback(ErrorCallback callback) {
    error_callback_ = std::move(callback);
  }
  void reset_error_callback() { error_callback_.Reset(); }
  bool has_error_callback() const { return !error_callback_.is_null(); }
  void OnSqliteError(int code, Statement* statement);
  int GetErrorCode() const;

  // Statements.
  base::TaskRunnerRef<StatementRef> GetUniqueStatement(std::string_view sql);
  // One prepared statement per call site for the connection's life, handed
  // out reset and with its bindings cleared.
  base::TaskRunnerRef<StatementRef> GetCachedStatement(StatementID id,
                                                      std::string_view sql);

  // Execution.
  [[nodiscard]] bool Execute(std::string_view sql);
  [[nodiscard]] bool ExecuteWithTimeout(std::string_view sql, base::TimeDelta timeout);
  [[nodiscard]] int ExecuteAndReturnResultCode(std::string_view sql);
  bool DoesTableExist(std::string_view name);
  int64_t LastStatementChangeCount();

  // Nested transactions.
  [[nodiscard]] bool BeginTransaction();
  [[nodiscard]] bool CommitTransaction();
  void RollbackTransaction();
  void RollbackAllTransactions();
  int transaction_nesting() const { return transaction_nesting_; }

  // Empties the database in place, also a damaged one. A raze requested
  // while one runs (by an error callback reacting to the raze's own
  // statements) fails at once.
  [[nodiscard]] bool Raze();
  // Raze, then close for good: every statement fails quietly until Close.
  [[nodiscard]] bool RazeAndPoison();
  bool razing() const { return razing_; }

  // Used by StatementRef.
  void ForgetStatement(StatementRef* ref);
  bool in_memory() const { return in_memory_; }

  const base::trace_event::ChildTrack& trace_track() const {
    return trace_track_;
  }
  DatabaseMemoryDumpProvider* memory_dump_provider_for_testing() const {
    return memory_dump_provider_.get();
  }

  // Filled only while Open runs; see OpenAttemptErrorReporter.
  void set_open_attempt_hook(base::ReusableCallback<void(int)> hook) {
    open_attempt_hook_ = std::move(hook);
  }

 private:
  class OpenAttemptErrorReporter;

  [[nodiscard]] bool OpenInternal(const std::string& path);
  void PreloadInternal(const std::string& path);
  void CloseInternal(bool forced);
  void RunOpenAttemptHook(int code);
  base::TaskRunnerRef<StatementRef> GetStatementImpl(std::string_view sql);
  [[nodiscard]] int WalCheckpointImpl(const char* name, bool is_auto, bool truncate);
  static int WalHook(void* self, sqlite3* db, const char* name, int pages);
  void DoRollback();
  class ScopedRazing;
  [[nodiscard]] bool RazeTimed();
  [[nodiscard]] bool RazeInternal();
  // Copies `source` over this connection's file, which was just truncated
  // behind the pager's back; the result is the copy's.
  [[nodiscard]] int CopyOverTruncatedFile(sqlite3* source);
  void RecordOpenFailure(int reason);
  std::string Histogram(std::string_view prefix) const;

  sqlite3* db_ = nullptr;
  const DatabaseOptions options_;
  const char* const tag_;
  bool in_memory_ = false;
  bool poisoned_ = false;
  const bool mmap_disabled_;
  bool mmap_active_ = false;
  int64_t total_changes_at_last_release_ = 0;
  int32_t transaction_nesting_ = 0;
  bool needs_rollback_ = false;
  bool razing_ = false;
  ErrorCallback error_callback_;
  base::ReusableCallback<void(int)> open_attempt_hook_;

  struct CachedStatement {
    StatementID id;
    base::TaskRunnerRef<StatementRef> ref;
  };
  // Kept in id order and searched by bisection.
  std::vector<CachedStatement> statement_cache_;
  std::set<StatementRef*> open_statements_;

  std::unique_ptr<DatabaseMemoryDumpProvider> memory_dump_provider_;
  // The connection's own track in traces, under "Sql Databases".
  const base::trace_event::ChildTrack trace_track_;

  base::WeakHandleFactory<Database> error_weak_factory_{this};
  base::WeakHandleFactory<Database> weak_factory_{this};
};

}  // namespace sql

#endif  // SQL_DATABASE_H_
