// Emptying a database in place (Raze), also a damaged one, and closing it
// for good afterwards (RazeAndPoison).

#include <sqlite3.h>

#include <utility>

#include "base/metrics/histogram_functions.h"
#include "sql/blocking_scope.h"
#include "base/trace_event/trace_event.h"
#include "sql/database.h"

namespace sql {
namespace {

// Copies every page of `source` over `destination` in one step.
int BackupDatabase(sqlite3* source, sqlite3* destination) {
  sqlite3_backup* backup =
      sqlite3_backup_init(destination, "main", source, "main");
  if (!backup) return sqlite3_extended_errcode(destination);
  int result = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  return result;
}

}  // namespace

// The statements of a raze report their own errors to the owner's error
// callback (a file that is no database fails them all), and a callback
// that razes on error would start a raze inside the raze. Only the
// outermost one runs; a nested request fails at once.
class Database::ScopedRazing {
 public:
  explicit ScopedRazing(Database* db)
      : db_(db), outermost_(!std::exchange(db->razing_, true)) {}
  ~ScopedRazing() {
    if (outermost_) db_->razing_ = false;
  }
  bool outermost() const { return outermost_; }

 private:
  Database* const db_;
  const bool outermost_;
};

bool Database::Raze() {
  ScopedRazing razing(this);
  if (!razing.outermost()) return false;
  return RazeTimed();
}

bool Database::RazeTimed() {
  TRACE_EVENT("sql", "Database::Raze", trace_track_);
  base::MonotonicTime start = base::MonotonicNow();
  bool result = RazeInternal();
  base::RecordHistogramCustomMicrosecondsTimes(
      Histogram("Sql.Database.RazeTime."), base::MonotonicNow() - start,
      base::TimeDelta::FromMicroseconds(1), base::TimeDelta::FromSeconds(60),
      100);
  return result;
}

bool Database::RazeInternal() {
  ScopedFileBlockingCall scope(in_memory_);
  auto failure = [this](int reason) {
    base::RecordHistogramExactLinear(
        Histogram("Sql.Database.Raze.FailureReason."), reason, 11);
    return false;
  };
  if (!db_) return failure(0);
  if (transaction_nesting_ > 0) return failure(1);

  DatabaseOptions null_options;
  null_options.page_size = options_.page_size;
  null_options.enable_views = options_.enable_views;
  Database null_db(std::move(null_options), "RazeNullDB");
  if (!null_db.OpenInMemory()) return failure(2);
  if (!null_db.Execute("PRAGMA schema_version = 1")) return failure(4);

  base::WeakHandle<Database> self = GetWeakHandle();
  CHECK(self);
  CHECK(is_open());
  (void)Execute("PRAGMA writable_schema=1");
  // From here on writable_schema is switched off again whatever happens.
  struct Restore {
    base::WeakHandle<Database>& self;
    ~Restore() {
      if (self && self->is_open()) (void)self->Execute("PRAGMA writable_schema=0");
    }
  } restore{self};

  int result = BackupDatabase(null_db.db_, db_);
  switch (result) {
    case SQLITE_DONE:
      break;
    case SQLITE_BUSY:
      return failure(5);
    case SQLITE_READONLY: {
      (void)Execute("PRAGMA journal_mode=TRUNCATE;");
      if (!Execute("PRAGMA page_size=" + std::to_string(options_.page_size)))
        return failure(8);
      (void)Execute("VACUUM");
      if (options_.wal_mode) (void)Execute("PRAGMA journal_mode=WAL;");
      if (!self || BackupDatabase(null_db.db_, db_) != SQLITE_DONE)
        return failure(7);
      break;
    }
    case SQLITE_NOTADB:
    case SQLITE_IOERR_SHORT_READ: {
      sqlite3_file* file = GetSqlite3File();
      if (!file || file->pMethods->xTruncate(file, 0) != SQLITE_OK)
        return failure(6);
      if (CopyOverTruncatedFile(null_db.db_) != SQLITE_DONE) return failure(7);
      break;
    }
    default:
      base::RecordHistogramSparse(
          Histogram("Sql.Database.Raze.UnhandledErrorCode."), result);
      return failure(9);
  }
  if (WalCheckpointImpl("main", false, false) != SQLITE_OK) return failure(10);
  return true;
}

int Database::CopyOverTruncatedFile(sqlite3* source) {
  if (!options_.exclusive_locking) return BackupDatabase(source, db_);
  // A connection in exclusive locking mode keeps its lock from one
  // transaction to the next, and with it the pages and the file size it
  // read while the file was still garbage: no one else could have changed
  // the file, so the pager never looks again. The copy would then fail on
  // the old header once more. With normal locking for one access, ending
  // that access releases the lock, and the copy's transaction reads the
  // truncated file afresh. The access is expected to fail on the stale
  // header; that is not reported, the raze already knows the file is
  // damaged.
  (void)Execute("PRAGMA locking_mode=NORMAL");
  // A failure there went to the owner, who may have closed the connection.
  if (!db_) return SQLITE_ERROR;
  (void)ExecuteAndReturnResultCode("PRAGMA schema_version");
  int result = BackupDatabase(source, db_);
  // The next access takes the exclusive lock again and keeps it.
  (void)Execute("PRAGMA locking_mode=EXCLUSIVE");
  return result;
}

bool Database::RazeAndPoison() {
  TRACE_EVENT("sql", "Database::RazeAndPoison", trace_track_);
  if (!db_) return false;
  ScopedRazing razing(this);
  if (!razing.outermost()) return false;
  RollbackAllTransactions();
  bool result = RazeTimed();
  CloseInternal(true);
  poisoned_ = true;
  return result;
}

}  // namespace sql
