// Owns a database's place on its dedicated sequence and runs the owner's
// database tasks there. Shared (by counted references) between the owner's
// sequence and the database sequence.

#ifndef COMPONENTS_SQLITE_PROTO_TABLE_MANAGER_H_
#define COMPONENTS_SQLITE_PROTO_TABLE_MANAGER_H_

#include <atomic>
#include <cstdint>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_runner.h"

namespace sql {
class Database;
}

namespace sqlite_proto {

class TableManager {
 public:
  using DbTask = base::SingleUseCallback<void(sql::Database*)>;
  // Told whether the task ran: a task dropped because the manager has no
  // database must not look like one that did its work.
  using DbReply = base::SingleUseCallback<void(bool task_ran)>;

  explicit TableManager(
      base::TaskRunnerRef<base::SequencedTaskRunner> db_task_runner);
  TableManager(const TableManager&) = delete;
  TableManager& operator=(const TableManager&) = delete;

  void AddReference() const;
  void ReleaseReference() const;

  // Posts `task` to the database sequence; false when the runner refused.
  virtual bool ScheduleDBTask(const base::SourceLocation& from_here,
                              DbTask task);
  // As ScheduleDBTask, then runs `reply` on the calling sequence.
  virtual bool ScheduleDBTaskAndReply(const base::SourceLocation& from_here,
                                      DbTask task, DbReply reply);
  // On the database sequence: runs `task` unless there is no database.
  // True when it ran.
  [[nodiscard]] virtual bool ExecuteDBTaskOnDBSequence(DbTask task);

  const base::TaskRunnerRef<base::SequencedTaskRunner>& db_task_runner()
      const {
    return db_task_runner_;
  }

 protected:
  virtual ~TableManager();

  // On the database sequence: creates the tables or razes an incompatible
  // database. False when the database cannot be used.
  [[nodiscard]] virtual bool CreateOrClearTablesIfNecessary() = 0;
  virtual void ReportStats() = 0;

  bool CantAccessDatabase() const { return db_ == nullptr; }
  // Forgets the database: later tasks are dropped.
  void ResetDB() { db_ = nullptr; }
  sql::Database* DB() const { return db_; }
  void set_db(sql::Database* db) { db_ = db; }

 private:
  mutable std::atomic<int32_t> ref_count_{0};
  const base::TaskRunnerRef<base::SequencedTaskRunner> db_task_runner_;
  sql::Database* db_ = nullptr;  // Not owned; database sequence only.
};

}  // namespace sqlite_proto

#endif  // COMPONENTS_SQLITE_PROTO_TABLE_MANAGER_H_
