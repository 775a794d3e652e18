#ifndef BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_
#define BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_

// SequenceManagerImpl: the thread's task scheduler. It owns the task
// queues' selector, the two wake-up queues, the work tracker and the thread
// controller, and runs the select / run / finish / wake-up cycle that the
// controller drives through the SequencedWorkSource interface:
//
//   SelectNextTask   reload immediate queues, promote ripe delayed tasks,
//                    pick the oldest task of the highest priority (deferring
//                    non-nestable tasks inside nested loops), start timing
//   (the controller runs the task)
//   FinishTask       observers, timing, deletion of unregistered queues
//   ComputePendingWakeUp / EnterIdle   when to come back; idle duties
//
// Everything runs on the bound thread except the TaskQueueServices
// operations marked "any thread".

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/debug/crash_logging.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/message_loop/thread_controller.h"
#include "base/run_loop.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/signal_flag.h"
#include "base/task/sequence_manager/task_queue_selector.h"
#include "base/task/sequence_manager/task_queue_services.h"
#include "base/task/sequence_manager/task_timing_record.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/sequence_manager/wake_up_queue.h"
#include "base/task/sequence_manager/work_queue.h"
#include "base/task/sequence_manager/work_tracker.h"
#include "base/values.h"

namespace base {

class TaskQueueImpl;

class SequenceManagerImpl final : public SequenceManager,
                                  public TaskQueueServices,
                                  public SequencedWorkSource,
                                  public SelectorObserver,
                                  public RunLoopNestingObserver {
 public:
  // Memory is reclaimed when the thread goes idle, at most this often.
  static constexpr TimeDelta kReclaimMemoryInterval = TimeDelta::FromSeconds(30);
  // A task at depth 0 longer than this is reported as "LongTask".
  static constexpr TimeDelta kLongTaskTraceEventThreshold =
      TimeDelta::FromMilliseconds(50);
  // The track-event field of the record that AddTaskDetailsToTrace writes.
  static constexpr uint32_t kSequenceManagerTaskField = 1040;

  SequenceManagerImpl(std::unique_ptr<ThreadController> controller,
                      SequenceManagerSettings settings);
  ~SequenceManagerImpl() override;

  // The calling thread's current manager (set by BindWithPump), or null.
  static SequenceManagerImpl* GetCurrent();

  // SequenceManager:
  void BindToCallingThread() override;
  void BindWithPump(std::unique_ptr<MessagePump> pump) override;
  MessagePump* GetBoundPump() override;
  void SetNestingObserver(SequenceManagerObserver* observer) override;
  void AddTaskTimingObserver(TaskTimingObserver* observer) override;
  void RemoveTaskTimingObserver(TaskTimingObserver* observer) override;
  void InstallTimeDomain(TimeDomain* domain) override;
  void ClearTimeDomain() override;
  TimeSource* GetClock() const override;
  MonotonicTime Now() const override;
  std::optional<WakeUp> NextDelayedWakeUp() const override;
  void MakeDefaultQueue(TaskQueueImpl* queue) override;
  void SetDefaultRunner(TaskRunnerRef<SingleThreadTaskRunner> runner) override;
  void ReclaimMemory() override;
  bool TakeQuiescenceBit() override;
  void SetBatchSize(int32_t tasks_per_cycle) override;
  void EnableAsyncStackCrashKey(const char* name) override;
  size_t PriorityCount() const override;
  std::vector<TaskQueueImpl*> QueuesOfThreadClassZero() const override;
  TaskQueueHandle MakeTaskQueue(const TaskQueueSpec& spec) override;
  bool HasNoPendingWork() override;
  size_t PendingTaskCount() const override;
  std::string DescribePendingTasks() const override;
  void AddTaskRunObserver(TaskRunObserver* observer) override;
  void RemoveTaskRunObserver(TaskRunObserver* observer) override;

  // TaskQueueServices:
  const std::shared_ptr<BoundThreadId>& bound_thread() const override {
    return bound_thread_;
  }
  EnqueueOrder NextEnqueueOrder() override;
  bool ShouldAddQueueTime() const override;
  void ScheduleWork() override;
  void NoteImmediateQueueNeedsReload() override;
  SyncWorkAuthorization TryStartSyncRun() override;
  void AnnounceQueuedTask(TaskRecord& task) override;
  TaskRunnerRef<SingleThreadTaskRunner> CurrentDefaultRunner() override;
  void UpdateNextWakeUp(CachedNow* now, std::optional<WakeUp> wake_up) override;
  void ApplyThreadLeeway(TaskRecord& task) override;
  SignalFlag RegisterReloadFlag(TaskQueueImpl* queue) override;
  void ChangeQueuePriority(TaskQueueImpl* queue,
                           QueuePriority priority) override;
  QueuePriority DefaultPriority() const override;
  void UnregisterTaskQueue(std::unique_ptr<TaskQueueImpl> queue) override;

  // SequencedWorkSource:
  void SetSyncRunAllowed(bool allowed) override;
  std::optional<TaskSelection> SelectNextTask(CachedNow& now,
                                              SelectionMode mode) override;
  void FinishTask(CachedNow& now) override;
  std::optional<WakeUp> ComputePendingWakeUp(CachedNow& now,
                                             SelectionMode mode) override;
  void BeginWork() override;
  bool EnterIdle() override;
  void AddTaskDetailsToTrace(trace_event::TracedValue* event,
                             const TaskSelection& selection) override;

  // SelectorObserver:
  void OnQueueEnabled(TaskQueueImpl* queue) override;
  void OnWorkBecameAvailable() override;

  // RunLoopNestingObserver:
  void OnNestedLoopBegin() override;
  void OnNestedLoopEnd() override;

  // Destruction observers are told once, in list order, while the manager
  // is destroyed. Adding one twice reports the mistake and keeps one entry;
  // removing one during the notification leaves a cleared slot that the
  // notification skips.
  void AddDestructionObserver(DestructionObserver* observer);
  void RemoveDestructionObserver(DestructionObserver* observer);

  // Runs `callback` once, the next time the thread goes idle.
  void RunOnNextIdle(SingleUseClosure callback);

  // The state dictionary, with `selected` (may be null) as the chosen
  // work queue.
  DictValue DescribeState(const WorkQueue* selected, bool verbose) const;

  const SequenceManagerSettings& settings() const { return settings_; }
  ThreadController* controller() const { return controller_.get(); }
  int32_t nesting_depth() const { return main_.nesting_depth; }
  size_t deferred_task_count() const { return main_.deferred_tasks.size(); }
  size_t queues_to_delete_count() const {
    return main_.queues_to_delete.size();
  }
  WorkTracker& work_tracker() { return work_tracker_; }
  TaskQueueSelector& selector() { return main_.selector; }
  // The timing of the task being run, for tests.
  const TaskTimingRecord* CurrentTaskTimingForTesting() const;

 private:
  struct DeferredTask {
    TaskRecord task;
    TaskQueueImpl* queue;
    WorkQueue::QueueType work_queue_type;
  };

  struct RunningTask {
    RunningTask(TaskRecord task, TaskQueueImpl* queue,
                TaskTimingRecord timing, QueuePriority priority);

    TaskRecord task;
    TaskQueueImpl* queue;
    // Kept: the queue may be unregistered by its own task.
    TaskQueueName queue_name;
    TaskTimingRecord timing;
    QueuePriority priority;
    int32_t task_type;
  };

  struct MainThreadOnly {
    MainThreadOnly(SequenceManagerImpl* manager,
                   const std::shared_ptr<BoundThreadId>& bound_thread,
                   const SequenceManagerSettings& settings);
    ~MainThreadOnly();

    int32_t nesting_depth = 0;
    std::deque<DeferredTask> deferred_tasks;
    CrashKeyHandle* async_stack_crash_key = nullptr;
    TaskQueueSelector selector;
    std::vector<TaskRunObserver*> task_run_observers;
    std::vector<WeakHandle<TaskTimingObserver>> task_timing_observers;
    TimeSource* default_clock;
    TimeDomain* time_domain = nullptr;
    std::unique_ptr<WakeUpQueue> wake_up_queue;
    std::unique_ptr<WakeUpQueue> non_waking_wake_up_queue;
    bool memory_reclaim_scheduled = false;
    MonotonicTime next_time_to_reclaim_memory;
    // Ordered by address.
    std::set<TaskQueueImpl*> active_queues;
    std::map<TaskQueueImpl*, std::unique_ptr<TaskQueueImpl>>
        queues_to_delete;
    bool task_was_run_on_quiescence_monitored_queue = false;
    // The back is the running task; deeper entries were interrupted by
    // nested run loops.
    std::deque<RunningTask> running_tasks;
    bool nesting_observer_registered = false;
    SequenceManagerObserver* nesting_observer = nullptr;
    std::vector<DestructionObserver*> destruction_observers;
    size_t live_destruction_observers = 0;
    bool notifying_destruction_observers = false;
    std::vector<SingleUseClosure> on_next_idle_callbacks;
  };

  void CompleteBinding();
  // Wall time is measured for a queue that needs it, or at depth 0 when a
  // task-timing observer exists.
  bool ShouldRecordTaskTiming(const TaskQueueImpl* queue) const;
  void ReloadEmptyImmediateQueues();
  void MoveReadyDelayedTasksToWorkQueues(CachedNow& now);
  void NotifyWillProcessTaskObservers(RunningTask& running, CachedNow& now);
  void NotifyDidProcessTaskObservers(RunningTask& running, CachedNow& now);
  void MaybeReclaimMemory();
  // Calls `visit` (TaskQueueImpl*) on each active queue in address order.
  // `visit` may unregister queues; a queue unregistered before its turn is
  // not visited.
  template <typename Visit>
  void ForEachActiveQueueSafely(Visit visit);
  void NotifyDestructionObservers();
  // The state dictionary as JSON text ("{}" when it cannot be written).
  std::string DescribeStateAsJson(const WorkQueue* selected,
                                  bool verbose) const;
  uint64_t TraceId() const;

  std::shared_ptr<BoundThreadId> bound_thread_;
  std::atomic<uint64_t> enqueue_order_counter_{EnqueueOrder::kFirst};
  std::unique_ptr<ThreadController> controller_;
  const SequenceManagerSettings settings_;
  WorkTracker work_tracker_;
  std::atomic<bool> add_queue_time_to_tasks_;
  SignalFlagSet reload_flags_;
  MainThreadOnly main_;
  // Read by posting threads to stamp queue times.
  std::atomic<TimeSource*> current_clock_;
  WeakHandleFactory<TaskQueueServices> weak_factory_{this};
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_SEQUENCE_MANAGER_IMPL_H_
