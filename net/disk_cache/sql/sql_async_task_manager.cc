#include "net/disk_cache/sql/sql_async_task_manager.h"

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"

namespace disk_cache {

InFlightToken& InFlightToken::operator=(InFlightToken&& other) noexcept {
  if (this != &other) {
    Release();
    manager_ = std::move(other.manager_);
    other.manager_.reset();
  }
  return *this;
}

InFlightToken::~InFlightToken() { Release(); }

void InFlightToken::Release() {
  if (SqlAsyncTaskManager* manager = manager_.get()) manager->OnTaskComplete();
  manager_.reset();
}

InFlightToken SqlAsyncTaskManager::TakeToken() {
  ++in_flight_count_;
  return InFlightToken(weak_factory_.GetWeakHandle());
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
  if (in_flight_count_ != 0 || !completion_) return;
  base::SingleUseClosure closure = std::move(completion_);
  std::move(closure).Run();
}

}  // namespace disk_cache
