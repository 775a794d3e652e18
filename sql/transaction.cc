/*
 * Tracks in active_ whether the destructor still owes a rollback; the database is held through a
 * weak handle, and Begin and Commit return false once that handle is null.
 */
#include "sql/transaction.h"

#include "base/check.h"
#include "sql/database.h"

namespace sql {

Transaction::Transaction(Database* database) {
  CHECK(database);
  database_ = database->GetWeakHandle();
}

Transaction::~Transaction() {
  if (active_ && database_ && database_->is_open())
    database_->RollbackTransaction();
}

bool Transaction::Begin() {
  if (!database_) return false;
  active_ = database_->BeginTransaction();
  return active_;
}

bool Transaction::Commit() {
  active_ = false;
  if (!database_) return false;
  return database_->CommitTransaction();
}

}  // namespace sql
