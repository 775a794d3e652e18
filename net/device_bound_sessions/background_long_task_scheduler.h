// Runs long key operations one at a time on a background runner, strictly
// by priority and first in, first out within a priority, so that a flood
// of low-priority work delays a user-blocking signature by at most the one
// operation already running.

#ifndef NET_DEVICE_BOUND_SESSIONS_BACKGROUND_LONG_TASK_SCHEDULER_H_
#define NET_DEVICE_BOUND_SESSIONS_BACKGROUND_LONG_TASK_SCHEDULER_H_

#include <array>
#include <deque>
#include <memory>

#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "net/device_bound_sessions/background_task.h"

namespace unexportable_keys {

class BackgroundLongTaskScheduler {
 public:
  explicit BackgroundLongTaskScheduler(
      base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner);
  BackgroundLongTaskScheduler(const BackgroundLongTaskScheduler&) = delete;
  BackgroundLongTaskScheduler& operator=(const BackgroundLongTaskScheduler&) =
      delete;
  // Queued and running tasks go without replies.
  ~BackgroundLongTaskScheduler();

  void PostTask(std::unique_ptr<BackgroundTask> task);
  // The task being run; null when idle.
  const BackgroundTask* running_task() const { return running_task_.get(); }

 private:
  void MaybeRunNextPendingTask();
  std::unique_ptr<BackgroundTask> TakeNextPendingTask();
  void OnTaskCompleted(BackgroundTask* task);

  std::array<std::deque<std::unique_ptr<BackgroundTask>>,
             kBackgroundTaskPriorityCount>
      pending_queues_;
  std::unique_ptr<BackgroundTask> running_task_;
  base::TaskRunnerRef<base::SequencedTaskRunner> background_task_runner_;
  base::WeakHandleFactory<BackgroundLongTaskScheduler> weak_factory_{this};
};

}  // namespace unexportable_keys

#endif  // NET_DEVICE_BOUND_SESSIONS_BACKGROUND_LONG_TASK_SCHEDULER_H_
