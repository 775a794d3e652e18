#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_

// SequenceManager: the per-thread task scheduler behind every thread that
// runs tasks outside the thread pool. It owns the thread's task queues and
// is driven by the thread's controller and message pump.
//
//   std::unique_ptr<SequenceManager> manager =
//       SequenceManager::MakeDetached(SequenceManagerSettings());
//   TaskQueueHandle queue = manager->MakeTaskQueue(spec);
//   manager->MakeDefaultQueue(queue.get());
//   manager->BindWithPump(MessagePump::MakePump(MessagePumpType::DEFAULT));
//
// A manager is made unbound, gets its queues, and is then bound to the
// thread that runs it; from then on its operations belong to that thread
// unless documented otherwise.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/message_loop/message_pump.h"
#include "base/task/sequence_manager/cached_now.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/values.h"

namespace base {

class MessagePump;
class TaskQueueImpl;

// The default mapping of both priority mappings: 5 for every priority.
int32_t DefaultPriorityMapping(QueuePriority priority);

struct SequenceManagerSettings {
  struct PrioritySettings {
    // Queue priorities are 0 .. priority_count - 1, 0 the highest; at most
    // 64.
    uint8_t priority_count = 1;
    // The priority of a newly created queue.
    uint8_t default_priority = 0;
    // The priority code written into task trace records.
    int32_t (*trace_priority_mapping)(QueuePriority) = &DefaultPriorityMapping;
    // The thread class the controller applies while a task of the priority
    // runs.
    int32_t (*thread_class_mapping)(QueuePriority) = &DefaultPriorityMapping;
  };

  MessagePumpType message_pump_type = MessagePumpType::DEFAULT;
  // Also records thread time for 0.1 % of the tasks whose wall time is
  // recorded.
  bool randomised_sampling_enabled = false;
  // Not owned; must outlive the manager.
  TimeSource* clock = DefaultClocks::Get<MonotonicClockSource>();
  // Posted tasks are stamped with their queue time.
  bool add_queue_time_to_tasks = false;
  // Read only by the controller's batched scheduling mode, which is off.
  bool can_run_tasks_by_batches = false;
  PrioritySettings priority_settings;
  // The controller installs the process-wide main-thread runner.
  bool is_main_thread = false;
  // The controller registers the constructing thread with the
  // contended-lock recorder.
  bool report_contended_locks = false;
  // The manager joins the process-wide execution-fence registry.
  bool fence_aware = false;
};

// Told before and after every task of a queue whose spec sets
// notify-observers.
using TaskRunObserver = TaskObserver;

// Told the start, and the start and end, of each timed task at nesting
// depth 0. Managers hold it through a weak handle.
class TaskTimingObserver {
 public:
  virtual void OnTaskStarted(MonotonicTime start) = 0;
  virtual void OnTaskCompleted(MonotonicTime start, MonotonicTime end) = 0;

  WeakHandle<TaskTimingObserver> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 protected:
  TaskTimingObserver() = default;
  virtual ~TaskTimingObserver() = default;

 private:
  WeakHandleFactory<TaskTimingObserver> weak_factory_{this};
};

// Told when a nested run loop begins and ends on the manager's thread.
class SequenceManagerObserver {
 public:
  virtual ~SequenceManagerObserver() = default;
  virtual void OnBeginNestedRunLoop() = 0;
  virtual void OnExitNestedRunLoop() = 0;
};

// Told once, while the manager is destroyed, that the thread's task
// machinery is going away.
class DestructionObserver {
 public:
  virtual ~DestructionObserver() = default;
  virtual void WillDestroyCurrentLoop() = 0;
};

// A replacement for the manager's clock that can also advance time. None
// exists in the program; the hooks keep the manager's side of it.
class TimeDomain : public TimeSource {
 public:
  // The thread is idle; `wake_up` is the next delayed wake-up. True when
  // that produced work.
  virtual bool MaybeFastForwardToWakeUp(std::optional<WakeUp> wake_up,
                                        bool quit_when_idle_requested) = 0;
  virtual DictValue DescribeState() const = 0;
};

class SequenceManager {
 public:
  // An unbound manager over a new MessagePumpThreadController.
  static std::unique_ptr<SequenceManager> MakeDetached(
      SequenceManagerSettings settings);

  SequenceManager(const SequenceManager&) = delete;
  SequenceManager& operator=(const SequenceManager&) = delete;
  virtual ~SequenceManager() = default;

  // Binds to the calling thread, which drives the manager without a pump.
  virtual void BindToCallingThread() = 0;
  // Attaches `pump` to the controller on the calling thread and makes this
  // the thread's current sequence manager.
  virtual void BindWithPump(std::unique_ptr<MessagePump> pump) = 0;
  virtual MessagePump* GetBoundPump() = 0;

  virtual void SetNestingObserver(SequenceManagerObserver* observer) = 0;
  // Adding an observer twice is fatal; removing an absent one does nothing.
  virtual void AddTaskTimingObserver(TaskTimingObserver* observer) = 0;
  virtual void RemoveTaskTimingObserver(TaskTimingObserver* observer) = 0;

  virtual void InstallTimeDomain(TimeDomain* domain) = 0;
  virtual void ClearTimeDomain() = 0;
  // The clock in use and its reading.
  virtual TimeSource* GetClock() const = 0;
  virtual MonotonicTime Now() const = 0;
  // The waking wake-up queue's earliest wake-up.
  virtual std::optional<WakeUp> NextDelayedWakeUp() const = 0;

  // `queue`'s runner becomes the thread's default runner.
  virtual void MakeDefaultQueue(TaskQueueImpl* queue) = 0;
  virtual void SetDefaultRunner(
      TaskRunnerRef<SingleThreadTaskRunner> runner) = 0;

  // Sweeps cancelled tasks out of every queue.
  virtual void ReclaimMemory() = 0;
  // True when no task of a monitor-quiescence queue ran since the last
  // call (the queues were quiescent); clears what it read.
  virtual bool TakeQuiescenceBit() = 0;
  // How many tasks the controller may run per pump wake-up.
  virtual void SetBatchSize(int32_t tasks_per_cycle) = 0;
  virtual void EnableAsyncStackCrashKey(const char* name) = 0;

  virtual size_t PriorityCount() const = 0;
  virtual std::vector<TaskQueueImpl*> QueuesOfThreadClassZero() const = 0;
  virtual TaskQueueHandle MakeTaskQueue(const TaskQueueSpec& spec) = 0;

  // Whether no queue has a runnable task.
  virtual bool HasNoPendingWork() = 0;
  virtual size_t PendingTaskCount() const = 0;
  // The state of every queue as JSON text.
  virtual std::string DescribePendingTasks() const = 0;

  // Adding an observer twice is fatal; removing an absent one does nothing.
  virtual void AddTaskRunObserver(TaskRunObserver* observer) = 0;
  virtual void RemoveTaskRunObserver(TaskRunObserver* observer) = 0;

 protected:
  SequenceManager() = default;
};

// The calling thread's bound sequence manager (set by BindWithPump), or
// null.
SequenceManager* CurrentSequenceManager();

// A thread's sequence manager, not yet bound: `settings` are the defaults
// with a pump type.
std::unique_ptr<SequenceManager> CreateUnboundSequenceManager(
    SequenceManagerSettings settings);

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_H_
