// A TableManager for key-value tables kept under one schema version in the
// database's meta table: a stored version other than the current one
// razes the database and the tables are made anew.

#ifndef COMPONENTS_SQLITE_PROTO_PROTO_TABLE_MANAGER_H_
#define COMPONENTS_SQLITE_PROTO_PROTO_TABLE_MANAGER_H_

#include <string>
#include <vector>

#include "components/sqlite_proto/table_manager.h"

namespace sqlite_proto {

class ProtoTableManager : public TableManager {
 public:
  explicit ProtoTableManager(
      base::TaskRunnerRef<base::SequencedTaskRunner> db_task_runner);

  // On the database sequence. False when the tables could not be set up:
  // the manager then has no database and drops every task, so the owner
  // must not expect its data to load or save.
  [[nodiscard]] bool InitializeOnDbSequence(
      sql::Database* db, std::vector<std::string> table_names,
      int32_t schema_version);

 protected:
  ~ProtoTableManager() override;

  [[nodiscard]] bool CreateOrClearTablesIfNecessary() override;
  void ReportStats() override {}

 private:
  std::vector<std::string> table_names_;
  int32_t schema_version_ = 0;
};

// True for names that may be spliced into SQL as a table name: a letter or
// '_' followed by letters, digits and '_'.
bool IsPlainTableName(std::string_view name);

}  // namespace sqlite_proto

#endif  // COMPONENTS_SQLITE_PROTO_PROTO_TABLE_MANAGER_H_
