/*
 * Keeps a count of outstanding tokens on the manager's own sequence and runs a held closure after
 * the count drops to zero. TakeToken raises the count, and a token's release lowers it through
 * OnTaskComplete, directly on the home sequence or by a posted task from elsewhere.
 */
#include "net/disk_cache/sql/sql_async_task_manager.h"

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"

namespace disk_cache {

InFlightToken& InFlightToken::operator=(InFlightToken&& other) noexcept {
  if (this != &other) {
    // The count held by the overwritten token must end first, or its task would stay counted for
    // good.
    Release();
    manager_ = std::move(other.manager_);
    home_ = std::move(other.home_);
    other.manager_.reset();
  }
  return *this;
}

InFlightToken::~InFlightToken() { Release(); }

void InFlightToken::Release() {
  // A set home_ marks a token that still holds a count; clearing it below makes a second release
  // do nothing.
  if (!home_) return;
  base::TaskRunnerRef<base::SequencedTaskRunner> home = std::move(home_);
  base::WeakHandle<SqlAsyncTaskManager> manager = std::move(manager_);
  manager_.reset();
  home_ = nullptr;
  if (home->RunsTasksInCurrentSequence()) {
    if (SqlAsyncTaskManager* live = manager.get()) live->OnTaskComplete();
    return;
  }
  home->PostTask(
      base::SourceLocation("InFlightToken::Release",
                           "net/disk_cache/sql/sql_async_task_manager", 0),
      base::BindSingleUse(
          [](base::WeakHandle<SqlAsyncTaskManager> manager) {
            if (SqlAsyncTaskManager* live = manager.get())
              live->OnTaskComplete();
          },
          std::move(manager)));
}

InFlightToken SqlAsyncTaskManager::TakeToken() {
  ++in_flight_count_;
  return InFlightToken(weak_factory_.GetWeakHandle(),
                       base::GetCurrentSequencedTaskRunner());
}

void SqlAsyncTaskManager::OnTaskComplete() {
  CHECK_GT(in_flight_count_, 0);
  --in_flight_count_;
  if (in_flight_count_ != 0 || !completion_) return;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("OnTaskComplete",
                           "net/disk_cache/sql/sql_async_task_manager", 0),
      base::BindSingleUse(
          [](base::WeakHandle<SqlAsyncTaskManager> manager) {
            if (manager) manager->RunCompletionIfIdle();
          },
          weak_factory_.GetWeakHandle()));
}

void SqlAsyncTaskManager::RunCompletionIfIdle() {
  // Checked again because a token may have been taken, or the closure replaced, between the post
  // and this run.
  if (in_flight_count_ != 0 || !completion_) return;
  // Moved to a local first, so the closure may install a successor without being overwritten while
  // it runs.
  base::SingleUseClosure closure = std::move(completion_);
  std::move(closure).Run();
}

}  // namespace disk_cache
