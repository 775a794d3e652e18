/*
 * Keeps integers by string key in a table named meta, using one SELECT and one write statement for
 * static and instance calls alike. RazeIfIncompatible() judges the stored versions and may wipe
 * the database, while Init() leaves the rows of an existing table as they are. SetValue() and
 * GetValue() need Init() first, since it supplies their database pointer.
 */
#include "sql/meta_table.h"

#include "base/check.h"
#include "sql/database.h"
#include "sql/statement.h"
#include "sql/transaction.h"

namespace sql {
namespace {

constexpr StatementID kSelectId("sql/meta_table.cc#SELECT", 0);
constexpr StatementID kWriteId("sql/meta_table.cc#WRITE", 0);
constexpr char kSelectSql[] = "SELECT value FROM meta WHERE key=?";
constexpr char kWriteSql[] =
    "INSERT OR REPLACE INTO meta(key,value) VALUES(?,?)";

// False covers an invalid statement and a step that yields no row alike; `out` is written only
// once a row has arrived.
bool ReadValue(Database* db, std::string_view key, int64_t* out) {
  Statement statement(db->GetCachedStatement(kSelectId, kSelectSql));
  if (!statement.is_valid()) return false;
  statement.BindString(0, key);
  if (!statement.Step()) return false;
  *out = statement.ColumnInt64(0);
  return true;
}

bool WriteValue(Database* db, std::string_view key, int64_t value) {
  Statement statement(db->GetCachedStatement(kWriteId, kWriteSql));
  if (statement.is_valid()) statement.BindString(0, key);
  statement.BindInt64(1, value);
  return statement.Run();
}

}  // namespace

bool MetaTable::DoesTableExist(Database* db) {
  return db->DoesTableExist("meta");
}

int MetaTable::RazeIfIncompatible(Database* db,
                                  int32_t lowest_supported_version,
                                  int32_t current_version) {
  if (!DoesTableExist(db)) return kCompatible;
  int64_t version = 0;
  // A meta table lacking this row gives kFailed and keeps the data, as there is no version to
  // judge.
  if (!ReadValue(db, "version", &version)) return kFailed;
  int64_t compatible = 0;
  if (!ReadValue(db, "last_compatible_version", &compatible)) return kFailed;
  compatible = static_cast<int32_t>(compatible);
  // With a lowest of 8, a stored version of 7 razes; with a current version of 8, so does a stored
  // compatible version of 9.
  if ((lowest_supported_version != 0 && version < lowest_supported_version) ||
      current_version < compatible) {
    return db->Raze() ? kRazed : kFailed;
  }
  return kCompatible;
}

bool MetaTable::Init(Database* db, int32_t version,
                     int32_t compatible_version) {
  CHECK(db);
  db_ = db;
  // Table and rows share one transaction, so a new table is committed only after all three rows
  // were written.
  Transaction transaction(db);
  if (!transaction.Begin()) return false;
  if (!DoesTableExist(db)) {
    if (!db->Execute("CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE "
                     "PRIMARY KEY, value LONGVARCHAR)") ||
        !WriteValue(db, "mmap_status", -1) ||
        !WriteValue(db, "version", version) ||
        !WriteValue(db, "last_compatible_version", compatible_version)) {
      return false;
    }
  }
  return transaction.Commit();
}

bool MetaTable::SetValue(std::string_view key, int64_t value) {
  CHECK(db_);
  return WriteValue(db_, key, value);
}

bool MetaTable::GetValue(std::string_view key, int64_t* out) {
  CHECK(db_);
  return ReadValue(db_, key, out);
}

}  // namespace sql
