// Counts the SQL cache's store tasks in flight on other sequences; when the
// count falls back to zero a completion closure, if one is held, runs.

#ifndef NET_DISK_CACHE_SQL_SQL_ASYNC_TASK_MANAGER_H_
#define NET_DISK_CACHE_SQL_SQL_ASYNC_TASK_MANAGER_H_

#include <cstdint>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"

namespace disk_cache {

class SqlAsyncTaskManager;

// Held by the task it counts; releasing it ends the count. A token may be
// released on any sequence (a task dropped by another sequence's runner
// destroys it there): the count is only ever touched on the manager's own
// sequence, to which a release elsewhere is posted.
class InFlightToken {
 public:
  InFlightToken() = default;
  InFlightToken(InFlightToken&&) noexcept = default;
  InFlightToken& operator=(InFlightToken&& other) noexcept;
  ~InFlightToken();

 private:
  friend class SqlAsyncTaskManager;
  InFlightToken(base::WeakHandle<SqlAsyncTaskManager> manager,
                base::TaskRunnerRef<base::SequencedTaskRunner> home)
      : manager_(std::move(manager)), home_(std::move(home)) {}
  void Release();

  base::WeakHandle<SqlAsyncTaskManager> manager_;
  // The manager's sequence.
  base::TaskRunnerRef<base::SequencedTaskRunner> home_;
};

class SqlAsyncTaskManager {
 public:
  SqlAsyncTaskManager() = default;
  SqlAsyncTaskManager(const SqlAsyncTaskManager&) = delete;
  SqlAsyncTaskManager& operator=(const SqlAsyncTaskManager&) = delete;
  ~SqlAsyncTaskManager() = default;

  [[nodiscard]] InFlightToken TakeToken();
  // Runs `closure` once the count is zero (checked in a posted task).
  void SetCompletionClosure(base::SingleUseClosure closure) {
    completion_ = std::move(closure);
  }
  int32_t in_flight_count() const { return in_flight_count_; }

 private:
  friend class InFlightToken;
  void OnTaskComplete();
  void RunCompletionIfIdle();

  int32_t in_flight_count_ = 0;
  base::SingleUseClosure completion_;
  base::WeakHandleFactory<SqlAsyncTaskManager> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_ASYNC_TASK_MANAGER_H_
