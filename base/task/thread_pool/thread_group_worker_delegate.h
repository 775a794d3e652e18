// ThreadGroupImpl::WorkerDelegate: a pooled worker's view of its group. It
// takes work from the group and gives it back, names the thread, and, as the
// thread's BlockingObserver, tells the group when the task it runs blocks so
// that the group can raise its limit meanwhile:
//
//   WILL_BLOCK scope (or an upgrade to it)  limit +1 at once
//   MAY_BLOCK scope                         limit +1 once it lasted longer
//                                           than the may-block threshold
//                                           (checked by AdjustMaxTasks)
//   CONTINUE_ON_SHUTDOWN task at shutdown   limit +1 until the task ends
//
// and lowers the limit again when the scope ends. Each raise is recorded in
// one of three flags, so every lowering matches exactly one raise.
//
// Fields describing the running task are written on the worker's thread
// under the group's lock and read by other threads under that lock.

#ifndef BASE_TASK_THREAD_POOL_THREAD_GROUP_WORKER_DELEGATE_H_
#define BASE_TASK_THREAD_POOL_THREAD_GROUP_WORKER_DELEGATE_H_

#include <optional>

#include "base/task/task_traits.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/time/time.h"

namespace base {

class ThreadGroupImpl::WorkerDelegate : public WorkerThreadDelegate,
                                        public BlockingObserver {
 public:
  WorkerDelegate(TrackedRef<ThreadGroupImpl> outer, bool is_excess);
  ~WorkerDelegate() override;

  // WorkerThreadDelegate:
  void OnWorkerStarted(WorkerThread* worker) override;
  TaskSourceRegistration TakeWork(WorkerThread* worker) override;
  TaskSourceRegistration FinishTaskAndTakeWork(
      TaskSourceRegistration task_source, WorkerThread* worker) override;
  TimeDelta SleepTimeout() override;
  void OnWorkerExiting(WorkerThread* worker) override;
  void RecordUnnecessaryWakeup() override;

  // BlockingObserver:
  void OnBlockingStarted(BlockingType blocking_type) override;
  void OnBlockingUpgraded() override;
  void OnBlockingEnded() override;

  // Under the group's lock ---------------------------------------------------

  // Raises the limits for this worker's task unless already raised.
  void CompensateWorker();
  // CompensateWorker when the worker has blocked for at least the threshold.
  void CompensateLongBlock(MonotonicTime now);
  // Records the task source the worker is about to run.
  void BeginTask(TaskPriority priority, TaskShutdownBehavior behavior);
  // Forgets it, undoing a shutdown compensation.
  void EndTask();

  bool is_excess() const { return is_excess_; }
  const std::optional<TaskPriority>& current_task_priority() const {
    return current_task_priority_;
  }
  const std::optional<TaskShutdownBehavior>& current_shutdown_behavior() const {
    return current_shutdown_behavior_;
  }
  // Marks the worker as compensated until its task ends (shutdown).
  void CompensateForShutdown();

 private:
  const TrackedRef<ThreadGroupImpl> outer_;
  const bool is_excess_;
  WorkerThread* worker_ = nullptr;

  std::optional<TaskPriority> current_task_priority_;
  std::optional<TaskShutdownBehavior> current_shutdown_behavior_;
  MonotonicTime blocking_start_time_;
  bool incremented_max_tasks_since_blocked_ = false;
  bool incremented_max_best_effort_tasks_since_blocked_ = false;
  bool incremented_max_tasks_for_shutdown_ = false;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_THREAD_GROUP_WORKER_DELEGATE_H_
