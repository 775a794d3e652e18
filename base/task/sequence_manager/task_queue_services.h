// TaskQueueServices: what a sequence manager does for its task queues,
// work queues and wake-up queues. SequenceManagerImpl implements it; queue
// tests use a fake.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SERVICES_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SERVICES_H_

#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "base/task/sequence_manager/cached_now.h"
#include "base/task/sequence_manager/signal_flag.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/sequence_manager/work_tracker.h"
#include "base/task/single_thread_task_runner.h"

namespace base {

class TaskQueueImpl;

class TaskQueueServices {
 public:
  virtual ~TaskQueueServices() = default;

  // --- Any thread ---

  // The thread affinity shared by the manager and all its parts.
  virtual const std::shared_ptr<BoundThreadId>& bound_thread() const = 0;
  // The next enqueue order (2, 3, ...).
  virtual EnqueueOrder NextEnqueueOrder() = 0;
  // Whether posted tasks are stamped with their queue time.
  virtual bool ShouldAddQueueTime() const = 0;
  // The clock in use (the default clock or a time domain).
  virtual TimeSource* GetClock() const = 0;
  // Asks the thread to run work soon.
  virtual void ScheduleWork() = 0;
  // An immediate work queue needs reloading from its incoming queue.
  virtual void NoteImmediateQueueNeedsReload() = 0;
  // A synchronous-run authorization, or a null one.
  virtual SyncWorkAuthorization TryStartSyncRun() = 0;
  // Called while a task is posted, before it enters a queue.
  virtual void AnnounceQueuedTask(TaskRecord& task) = 0;
  // A new reference to the thread's default runner.
  virtual TaskRunnerRef<SingleThreadTaskRunner> CurrentDefaultRunner() = 0;

  // --- Bound thread ---

  // The waking wake-up queue's earliest wake-up changed.
  virtual void UpdateNextWakeUp(CachedNow* now,
                                std::optional<WakeUp> wake_up) = 0;
  // Gives a delayed task the thread's leeway.
  virtual void ApplyThreadLeeway(TaskRecord& task) = 0;
  // Reserves `queue`'s reload flag; its callback reloads the queue's empty
  // immediate work queue (TaskQueueImpl::ReloadEmptyImmediateWorkQueue).
  virtual SignalFlag RegisterReloadFlag(TaskQueueImpl* queue) = 0;
  // Moves `queue`'s work queues to the sets of `priority`.
  virtual void ChangeQueuePriority(TaskQueueImpl* queue,
                                   QueuePriority priority) = 0;
  // The priority of a new queue.
  virtual QueuePriority DefaultPriority() const = 0;
  // Takes over a queue whose handle went away and shuts it down.
  virtual void UnregisterTaskQueue(std::unique_ptr<TaskQueueImpl> queue) = 0;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_SERVICES_H_
