/*
 * Carries database tasks to the database sequence and counts the references that keep the manager
 * alive meanwhile. Both scheduling methods bind a reference to the manager into the posted task
 * and end in ExecuteDBTaskOnDBSequence, which runs the task with the stored pointer or drops it
 * when that is null. The pointer has no lock, which is why that method insists on the database
 * sequence.
 */
#include "components/sqlite_proto/table_manager.h"

#include <memory>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace sqlite_proto {

TableManager::TableManager(
    base::TaskRunnerRef<base::SequencedTaskRunner> db_task_runner)
    : db_task_runner_(std::move(db_task_runner)) {
  CHECK(db_task_runner_);
}

TableManager::~TableManager() = default;

void TableManager::AddReference() const {
  // Adding needs no ordering, since the caller can already reach the object; the release has to
  // order earlier writes before the delete.
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void TableManager::ReleaseReference() const {
  // fetch_sub returns the old value, so 1 means the last reference went. The delete happens on
  // whichever sequence dropped it.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool TableManager::ScheduleDBTask(const base::SourceLocation& from_here,
                                  DbTask task) {
  // The count starts at 0, so the caller must already hold a reference: otherwise this one would
  // be the last, and the manager would go with the task.
  base::TaskRunnerRef<TableManager> self(this);
  return db_task_runner_->PostTask(
      from_here, base::BindSingleUse(
                     [](base::TaskRunnerRef<TableManager> manager,
                        DbTask task) {
                       // Nobody waits for this task: one for a database
                       // that cannot be reached is dropped, which the
                       // reply-taking form reports instead.
                       (void)manager->ExecuteDBTaskOnDBSequence(
                           std::move(task));
                     },
                     std::move(self), std::move(task)));
}

bool TableManager::ScheduleDBTaskAndReply(const base::SourceLocation& from_here,
                                          DbTask task, DbReply reply) {
  base::TaskRunnerRef<TableManager> self(this);
  // Written on the database sequence before the reply is posted back.
  auto ran = std::make_shared<bool>(false);
  // Both callbacks get their own copy of the shared pointer, so the flag lives until the later of
  // them is gone.
  return db_task_runner_->PostTaskWithReply(
      from_here,
      base::BindSingleUse(
          [](base::TaskRunnerRef<TableManager> manager, DbTask task,
             std::shared_ptr<bool> ran) {
            *ran = manager->ExecuteDBTaskOnDBSequence(std::move(task));
          },
          std::move(self), std::move(task), ran),
      base::BindSingleUse(
          [](DbReply reply, std::shared_ptr<bool> ran) {
            std::move(reply).Run(*ran);
          },
          std::move(reply), ran));
}

bool TableManager::ExecuteDBTaskOnDBSequence(DbTask task) {
  CHECK(db_task_runner_->IsOnCurrentSequence());
  CHECK(task);
  if (CantAccessDatabase()) return false;
  std::move(task).Run(db_);
  return true;
}

}  // namespace sqlite_proto
