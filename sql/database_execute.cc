// Running SQL text, schema queries and nested transactions of Database.

#include <sqlite3.h>

#include "sql/blocking_scope.h"
#include "base/trace_event/trace_event.h"
#include "sql/database.h"
#include "sql/statement.h"

namespace sql {

namespace {
// The transaction statements' call sites, shared by the functions that run
// them; distinct from every other call site.
constexpr StatementID kCommitId("sql/database_execute.cc#COMMIT", 0);
constexpr StatementID kRollbackId("sql/database_execute.cc#ROLLBACK", 0);
constexpr StatementID kBeginId("sql/database_execute.cc#BEGIN", 0);
}  // namespace

bool Database::Execute(std::string_view sql) {
  TRACE_EVENT("sql", "Database::Execute", trace_track_);
  return ExecuteWithTimeout(sql, base::TimeDelta());
}

bool Database::ExecuteWithTimeout(std::string_view sql,
                                  base::TimeDelta timeout) {
  TRACE_EVENT("sql", "Database::ExecuteWithTimeout", trace_track_, "query", std::string(sql));
  if (!db_) return false;
  if (timeout > base::TimeDelta()) {
    int ms = timeout.IsMax() ? -1
                             : static_cast<int>(timeout.InMicroseconds() / 1000);
    sqlite3_busy_timeout(db_, ms);
  }
  int code = ExecuteAndReturnResultCode(sql);
  if (db_) sqlite3_busy_timeout(db_, 0);
  if (code != SQLITE_OK) {
    RunOpenAttemptHook(code);
    OnSqliteError(code, nullptr);
    return false;
  }
  return true;
}

int Database::ExecuteAndReturnResultCode(std::string_view sql) {
  TRACE_EVENT("sql", "Database::ExecuteAndReturnErrorCode", trace_track_);
  if (!db_) return SQLITE_ERROR;
  int code = SQLITE_OK;
  {
    ScopedFileBlockingCall scope(in_memory_);
    // sqlite3_prepare_v3 reads up to a terminator, so work on a copy.
    std::string text(sql);
    const char* position = text.c_str();
    const char* end = position + text.size();
    while (code == SQLITE_OK && position < end) {
      sqlite3_stmt* statement = nullptr;
      const char* tail = nullptr;
      code = sqlite3_prepare_v3(db_, position, -1, SQLITE_PREPARE_NO_VTAB,
                                &statement, &tail);
      if (code != SQLITE_OK) break;
      if (!statement && tail == position) {
        // The library reads up to a NUL: text after one cannot be run, and
        // is not dropped in silence.
        code = SQLITE_ERROR;
        break;
      }
      position = tail;
      if (!statement) continue;  // Only whitespace or a comment was left.
      while (sqlite3_step(statement) == SQLITE_ROW) {
      }
      code = sqlite3_finalize(statement);
      while (position < end &&
             (*position == '\t' || *position == '\v' || *position == '\f' ||
              *position == ' ' || *position == '\n' || *position == '\r')) {
        ++position;
      }
    }
  }
  ReleaseCacheMemoryIfNeeded(true);
  return code;
}

bool Database::DoesTableExist(std::string_view name) {
  Statement statement(
      GetUniqueStatement("SELECT 1 FROM sqlite_schema WHERE type=? AND name=?"));
  if (!statement.is_valid()) return false;
  statement.BindString(0, "table");
  statement.BindString(1, name);
  return statement.Step();
}

int64_t Database::LastStatementChangeCount() {
  if (!db_) return 0;
  return sqlite3_changes64(db_);
}

bool Database::BeginTransaction() {
  TRACE_EVENT("sql", "Database::BeginTransaction", trace_track_);
  if (needs_rollback_) return false;
  if (transaction_nesting_ > 0) {
    ++transaction_nesting_;
    return true;
  }
  needs_rollback_ = false;
  // Prepared now, so that ending the transaction cannot fail for want of a
  // statement.
  if (!GetCachedStatement(kCommitId, "COMMIT")->is_valid()) return false;
  if (!GetCachedStatement(kRollbackId, "ROLLBACK")->is_valid()) return false;
  Statement begin(GetCachedStatement(kBeginId, "BEGIN TRANSACTION"));
  if (!begin.is_valid() || !begin.Run()) return false;
  transaction_nesting_ = 1;
  return true;
}

bool Database::CommitTransaction() {
  TRACE_EVENT("sql", "Database::CommitTransaction", trace_track_);
  if (transaction_nesting_ == 0) return false;
  --transaction_nesting_;
  if (transaction_nesting_ > 0) return !needs_rollback_;
  if (needs_rollback_) {
    DoRollback();
    return false;
  }
  bool succeeded;
  {
    Statement commit(GetCachedStatement(kCommitId, "COMMIT"));
    CHECK(commit.is_valid()) << "commit.is_valid()";
    succeeded = commit.Run();
  }
  if (!is_open()) return false;
  if (!succeeded && !sqlite3_get_autocommit(db_)) {
    DoRollback();
    return false;
  }
  ReleaseCacheMemoryIfNeeded(false);
  CHECK(sqlite3_get_autocommit(db_));
  return succeeded;
}

void Database::RollbackTransaction() {
  TRACE_EVENT("sql", "Database::RollbackTransaction", trace_track_);
  if (transaction_nesting_ == 0) return;
  --transaction_nesting_;
  if (transaction_nesting_ > 0) {
    needs_rollback_ = true;
    return;
  }
  DoRollback();
}

void Database::DoRollback() {
  TRACE_EVENT("sql", "Database::DoRollback", trace_track_);
  // After an I/O error or a full disk SQLite may have rolled the
  // transaction back itself; a ROLLBACK then fails with SQLITE_ERROR, which
  // owners take for a damaged database and raze it.
  if (db_ && sqlite3_get_autocommit(db_)) {
    ReleaseCacheMemoryIfNeeded(false);
    needs_rollback_ = false;
    return;
  }
  {
    Statement rollback(GetCachedStatement(kRollbackId, "ROLLBACK"));
    CHECK(rollback.is_valid()) << "rollback.is_valid()";
    (void)rollback.Run();
  }
  ReleaseCacheMemoryIfNeeded(false);
  needs_rollback_ = false;
}

void Database::RollbackAllTransactions() {
  TRACE_EVENT("sql", "Database::RollbackAllTransactions", trace_track_);
  if (transaction_nesting_ > 0) {
    transaction_nesting_ = 0;
    DoRollback();
  }
}

}  // namespace sql
