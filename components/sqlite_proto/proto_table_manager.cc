/*
 * Prepares a database so that it holds one key/blob table per given name under a single schema
 * version. InitializeOnDbSequence checks and stores its arguments, and
 * CreateOrClearTablesIfNecessary then reads them from the members, so they must be set before that
 * call. A failure while setting up clears the base class's database pointer.
 */
#include "components/sqlite_proto/proto_table_manager.h"

#include "base/check.h"
#include "sql/database.h"
#include "sql/meta_table.h"
#include "sql/transaction.h"

namespace sqlite_proto {

bool IsPlainTableName(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  // The first character is tested apart because digits are allowed only after it: "t1" passes,
  // "1t" does not.
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

ProtoTableManager::ProtoTableManager(
    base::TaskRunnerRef<base::SequencedTaskRunner> db_task_runner)
    : TableManager(std::move(db_task_runner)) {}

ProtoTableManager::~ProtoTableManager() = default;

bool ProtoTableManager::InitializeOnDbSequence(
    sql::Database* db, std::vector<std::string> table_names,
    int32_t schema_version) {
  CHECK(db_task_runner()->IsOnCurrentSequence());
  // The names are pasted unquoted into the CREATE TABLE text, so a bad one ends the process
  // instead of returning false.
  for (const std::string& name : table_names) CHECK(IsPlainTableName(name));
  table_names_ = std::move(table_names);
  schema_version_ = schema_version;
  set_db(db);
  return CreateOrClearTablesIfNecessary();
}

bool ProtoTableManager::CreateOrClearTablesIfNecessary() {
  if (CantAccessDatabase()) return false;
  sql::Database* db = DB();
  // Without a meta table there is no recorded version to compare, so whatever the database holds
  // is wiped.
  if (!sql::MetaTable::DoesTableExist(db)) (void)db->Raze();
  if (sql::MetaTable::RazeIfIncompatible(db, schema_version_,
                                         schema_version_) ==
      sql::MetaTable::kFailed) {
    ResetDB();
    return false;
  }
  // The meta table and the data tables are committed together. If a step fails, the transaction
  // rolls back when it goes out of scope, so no version is recorded without its tables.
  sql::Transaction transaction(db);
  bool ok = transaction.Begin();
  sql::MetaTable meta;
  ok = ok && meta.Init(db, schema_version_, schema_version_);
  for (const std::string& name : table_names_) {
    if (!ok) break;
    // A table that survived the version check keeps its rows.
    if (!db->DoesTableExist(name)) {
      ok = db->Execute("CREATE TABLE " + name +
                       " ( key TEXT, proto BLOB, PRIMARY KEY(key))");
    }
  }
  if (ok && transaction.Commit()) return true;
  ResetDB();
  return false;
}

}  // namespace sqlite_proto
