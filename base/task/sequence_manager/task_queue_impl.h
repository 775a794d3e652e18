// TaskQueueImpl: one queue of tasks inside a thread's sequence manager.
//
// Any thread posts through the queue's QueueTaskRunners; only the owning
// thread (the one the manager is bound to) takes tasks out. A queue keeps
// four containers:
//   - the immediate incoming queue, filled by posts from any thread under
//     the queue's lock;
//   - the delayed incoming heap, kept by the owning thread;
//   - an immediate and a delayed WorkQueue, from which the manager's
//     selector picks the next task.
// Incoming immediate tasks move to the immediate work queue in one swap;
// delayed tasks move to the delayed work queue when they are ripe. The
// queue also decides when its tasks may run (fences, priority) and tells
// its wake-up queue when it next wants the thread woken.
//
// The lock is never held while asking for work to be scheduled or while
// destroying tasks, since task destructors may post.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/lock.h"
#include "base/task/common/operations_controller.h"
#include "base/task/sequence_manager/cached_now.h"
#include "base/task/sequence_manager/signal_flag.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/sequence_manager/work_queue.h"
#include "base/task/single_thread_task_runner.h"
#include "base/values.h"

namespace base {

class TaskQueueServices;
class TaskTimingRecord;
class WakeUpQueue;
class TaskQueueImpl;

// Shared by every runner of a queue, so runners may outlive it: once the
// queue is unregistered the gate refuses every post.
struct QueuePostGate {
  OperationsController controller;
  // Read only inside an operation; cleared after the last one ended.
  TaskQueueImpl* queue = nullptr;
};

// The runner through which tasks are posted to a queue.
class QueueTaskRunner final : public SingleThreadTaskRunner {
 public:
  QueueTaskRunner(std::shared_ptr<QueuePostGate> gate,
                  std::shared_ptr<BoundThreadId> bound_thread,
                  uint8_t task_type);

  bool PostDelayedTask(const SourceLocation& from_here, SingleUseClosure task,
                       TimeDelta delay) override;
  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override;
  DelayedTaskHandle PostCancelableDelayedTask(const SourceLocation& from_here,
                                              SingleUseClosure task,
                                              TimeDelta delay) override;
  DelayedTaskHandle PostCancelableDelayedTaskAt(const SourceLocation& from_here,
                                                SingleUseClosure task,
                                                MonotonicTime run_time,
                                                DelayPolicy policy) override;
  bool PostDelayedTaskAt(const SourceLocation& from_here, SingleUseClosure task,
                         MonotonicTime run_time, DelayPolicy policy) override;
  // Runs the task right here when the owning thread is idle and allows it;
  // else posts it.
  bool RunOrPostTask(const SourceLocation& from_here,
                     SingleUseClosure task) override;
  bool IsOnCurrentSequence() const override;
  bool IsOnBoundThread() const override;

  uint8_t task_type() const { return task_type_; }

 private:
  ~QueueTaskRunner() override;

  bool Post(PostedTaskRecord record);
  DelayedTaskHandle PostCancelable(PostedTaskRecord record);

  const std::shared_ptr<QueuePostGate> gate_;
  const std::shared_ptr<BoundThreadId> bound_thread_;
  const uint8_t task_type_;
};

// A vote on whether a queue is enabled. Votes are counted when made; no
// operation changes or withdraws one.
class QueueVoter {
 public:
  explicit QueueVoter(WeakHandle<TaskQueueImpl> queue);
  QueueVoter(const QueueVoter&) = delete;
  QueueVoter& operator=(const QueueVoter&) = delete;
  ~QueueVoter();

 private:
  WeakHandle<TaskQueueImpl> queue_;
};

// Keeps a task-posted hook installed; destroying it removes the hook.
class TaskPostedHookHandle {
 public:
  TaskPostedHookHandle(TaskQueueImpl* queue,
                       std::shared_ptr<BoundThreadId> bound_thread);
  TaskPostedHookHandle(const TaskPostedHookHandle&) = delete;
  TaskPostedHookHandle& operator=(const TaskPostedHookHandle&) = delete;
  ~TaskPostedHookHandle();

 private:
  friend class TaskQueueImpl;
  // Set to null (under the queue's lock) when the queue is unregistered.
  TaskQueueImpl* queue_;
  std::shared_ptr<BoundThreadId> bound_thread_;
};

// The dictionary of one task, as queue snapshots show it.
DictValue DescribeTaskRecord(const TaskRecord& task, MonotonicTime now);

class TaskQueueImpl {
 public:
  using TaskTimingHook =
      ReusableCallback<void(const TaskRecord&, TaskTimingRecord*)>;
  using TaskPostedHook = ReusableCallback<void(const TaskRecord&)>;
  using TaskTraceLogger = ReusableCallback<void(const TaskRecord&)>;

  // `services` may be null: such a queue refuses every post.
  TaskQueueImpl(TaskQueueServices* services, WakeUpQueue* wake_up_queue,
                const TaskQueueSpec& spec);
  TaskQueueImpl(const TaskQueueImpl&) = delete;
  TaskQueueImpl& operator=(const TaskQueueImpl&) = delete;
  virtual ~TaskQueueImpl();

  // --- Queries ---
  std::unique_ptr<QueueVoter> MakeVoter();
  bool IsEnabled() const { return main_.enabled; }
  // No task in any of the four containers.
  bool HasNoTasks() const;
  size_t QueuedTaskCount() const;
  // A work queue has a task, a delayed task is ripe, or an immediate task
  // waits in the incoming queue.
  bool HasRunnableTask() const;
  std::optional<WakeUp> DesiredWakeUp() const;
  const char* QueueNameText() const;
  TaskQueueName name() const { return name_; }
  bool FourthSpecFlag() const { return fourth_spec_flag_; }
  bool monitor_quiescence() const { return monitor_quiescence_; }
  bool notify_observers() const { return notify_observers_; }
  bool delayed_fences_allowed() const { return delayed_fences_allowed_; }
  bool IsUnregistered() const { return main_.unregistered; }
  // Whether tasks of this queue need their wall time measured.
  bool NeedsTaskTiming() const;

  // --- Priority ---
  void SetPriority(QueuePriority priority);
  QueuePriority Priority() const;

  // --- Fences ---
  void PlaceFence(FencePosition position);
  // Places a fence before the first task at or after `time`.
  void PlaceFenceAt(MonotonicTime time);
  void ClearFence();
  bool HasLiveFence();
  bool IsBlockedByFence() const;
  // Whether a task of `order` was posted while the queue was blocked or of
  // low priority.
  bool PostedBeforeUnblock(EnqueueOrder order) const;
  EnqueueOrder unblocked_at_order() const { return main_.unblocked_at; }

  // --- Throttling (no throttler exists; the slot is kept) ---
  void AttachThrottler(QueueThrottler* throttler);
  void ClearThrottler();

  // --- Wake-ups ---
  // Hands a changed DesiredWakeUp to the wake-up queue.
  void RefreshWakeUp(CachedNow* now);

  void SetReportPostsWhileDisabled(bool report);

  // --- Runners ---
  TaskRunnerRef<SingleThreadTaskRunner> MakeTaskRunner(uint8_t task_type);
  const TaskRunnerRef<SingleThreadTaskRunner>& DefaultTaskRunner() const {
    return default_runner_;
  }

  // --- Observers and hooks ---
  void AttachTaskObserver(TaskObserver* observer);
  void DetachTaskObserver(TaskObserver* observer);
  void NotifyWillProcessTask(const TaskRecord& task,
                             bool was_blocked_or_low_priority);
  void NotifyDidProcessTask(const TaskRecord& task);
  void SetTaskStartedHook(TaskTimingHook hook);
  void SetTaskCompletedHook(TaskTimingHook hook);
  void OnTaskStarted(const TaskRecord& task, TaskTimingRecord* timing);
  void OnTaskCompleted(const TaskRecord& task, TaskTimingRecord* timing);
  // Runs with every task posted, under the queue's lock, until the handle
  // is destroyed.
  std::unique_ptr<TaskPostedHookHandle> AddTaskPostedHook(TaskPostedHook hook);
  void SetTaskTraceLogger(TaskTraceLogger logger);
  const TaskTraceLogger& task_trace_logger() const {
    return main_.task_trace_logger;
  }

  // --- Cancelled tasks ---
  // Removes cancelled tasks from the incoming queue and both work queues.
  void DropCancelledTasks();
  // Pops cancelled tasks off the top of the delayed heap; true if any.
  bool DropCancelledDelayedTasksFromFront(CachedNow* now);
  // Removes every cancelled task from the delayed heap.
  void SweepCancelledDelayedTasks(MonotonicTime now);
  // From a QueueCancelToken: removes the task at `heap_index`.
  void RemoveCancelableDelayedTask(int64_t heap_index);

  // --- Used by the sequence manager and the work and wake-up queues ---
  // Shuts the queue down: refuses posts from now on and drops its tasks.
  void UnregisterTaskQueue();
  // Swaps the incoming queue into the immediate work queue's (empty)
  // storage.
  void TakeIncomingTasks(TaskDeque* storage);
  // The reload flag's callback: reloads an empty immediate work queue.
  void ReloadEmptyImmediateWorkQueue();
  // Moves ripe delayed tasks into the delayed work queue.
  void MoveReadyDelayedTasks(CachedNow* now, EnqueueOrder enqueue_order);
  // Puts back a non-nestable task deferred by a nested run loop.
  void RequeueNonNestableTask(TaskRecord task, WorkQueue::QueueType type);
  // Emits the queue-size counter (trace only).
  void ReportQueueSize();

  WorkQueue* delayed_work_queue() const {
    return main_.delayed_work_queue.get();
  }
  WorkQueue* immediate_work_queue() const {
    return main_.immediate_work_queue.get();
  }
  WakeUpQueue* wake_up_queue() const { return main_.wake_up_queue; }
  int64_t wake_up_heap_index() const { return wake_up_heap_index_; }
  void set_wake_up_heap_index(int64_t index) { wake_up_heap_index_ = index; }

  DictValue DescribeState(MonotonicTime now, bool verbose) const;

  WeakHandle<TaskQueueImpl> GetWeakHandle() {
    return voter_weak_factory_.GetWeakHandle();
  }

 private:
  friend class QueueTaskRunner;
  friend class QueueVoter;
  friend class TaskPostedHookHandle;

  // The delayed incoming heap: smallest (latest run time, sequence number)
  // on top; every task that moves learns its new position through its
  // cancel link.
  class DelayedIncomingHeap {
   public:
    bool empty() const { return tasks_.empty(); }
    size_t size() const { return tasks_.size(); }
    const TaskRecord& top() const { return tasks_.front(); }
    const std::vector<TaskRecord>& tasks() const { return tasks_; }

    void Push(TaskRecord task);
    TaskRecord Pop();
    TaskRecord EraseAt(size_t position);
    // Moves the cancelled tasks out, keeping the others' relative order,
    // and rebuilds the heap.
    std::vector<TaskRecord> TakeCancelled();
    // Everything, with positions cleared.
    std::vector<TaskRecord> TakeAll();

   private:
    static bool Less(const TaskRecord& a, const TaskRecord& b);
    void Place(size_t position, TaskRecord task);
    void SiftUp(size_t hole, TaskRecord task);
    void SiftDown(size_t hole, TaskRecord task);

    std::vector<TaskRecord> tasks_;
  };

  class TaskObserverList {
   public:
    void Add(TaskObserver* observer);
    void Remove(TaskObserver* observer);
    template <typename F>
    void Notify(F&& f);

   private:
    std::vector<TaskObserver*> observers_;
    bool notifying_ = false;
    bool needs_compaction_ = false;
  };

  // State shared with posting threads, under `lock_`.
  struct AnyThread {
    TaskDeque immediate_incoming_queue;
    bool immediate_work_queue_empty = true;
    bool post_should_schedule_work = true;
    bool unregistered = false;
    bool enabled = true;
    // Sorted by handle address.
    std::vector<std::pair<TaskPostedHookHandle*, TaskPostedHook>>
        task_posted_hooks;
    bool report_posts_while_disabled = false;
  };

  // Owner-thread state.
  struct MainThreadOnly {
    WakeUpQueue* wake_up_queue = nullptr;
    QueueThrottler* throttler = nullptr;
    std::unique_ptr<WorkQueue> delayed_work_queue;
    std::unique_ptr<WorkQueue> immediate_work_queue;
    DelayedIncomingHeap delayed_incoming_queue;
    TaskObserverList task_observers;
    bool unregistered = false;
    bool enabled = true;
    std::optional<QueueFence> current_fence;
    std::optional<MonotonicTime> delayed_fence;
    EnqueueOrder unblocked_at;
    EnqueueOrder unblocked_at_normal_priority;
    TaskTimingHook task_started_hook;
    TaskTimingHook task_completed_hook;
    TaskTraceLogger task_trace_logger;
    std::optional<WakeUp> scheduled_wake_up;
    bool report_posts_while_disabled = false;
    int32_t voter_count = 0;
    int32_t enabled_voter_count = 0;
  };

  // Posting (any thread).
  static bool PostToQueue(QueuePostGate& gate, PostedTaskRecord record);
  void PostImmediate(PostedTaskRecord record);
  void PostDelayed(PostedTaskRecord record, bool from_owner);
  // Turns the record's delay into a run time (or the reverse) at `now` and
  // applies the precise-delay limit. Returns the run time.
  static MonotonicTime ResolveRunTime(PostedTaskRecord& record,
                                      MonotonicTime now);
  // A delayed task posted from another thread, timed by the clock as read
  // there; the owner's leeway is added when it arrives.
  TaskRecord MakeDelayedTaskRecord(PostedTaskRecord record,
                                   int32_t sequence_num);
  void PushOntoDelayedIncomingQueue(TaskRecord task);
  void ScheduleDelayedTaskOnOwner(TaskRecord task);
  void PushDelayedFromOwner(TaskRecord task, CachedNow* now, bool announce);

  // Fences.
  void PlaceQueueFence(QueueFence fence);
  void NoteUnblocked();
  // True when the incoming queue's front lies after `old_fence` and
  // before `new_fence` (none: no upper bound). Under the lock.
  bool IncomingFrontUnblocked(const std::optional<QueueFence>& old_fence,
                              const std::optional<QueueFence>& new_fence) const;

  // Under the lock.
  void RefreshSharedState();

  bool IsOwnerThread() const;

  const TaskQueueName name_;
  TaskQueueServices* const services_;
  const std::shared_ptr<BoundThreadId> bound_thread_;
  const std::shared_ptr<QueuePostGate> gate_;

  mutable Lock lock_;
  AnyThread any_thread_;

  MainThreadOnly main_;
  int64_t wake_up_heap_index_ = -1;
  SignalFlag reload_flag_;

  const bool monitor_quiescence_;
  const bool notify_observers_;
  const bool delayed_fences_allowed_;
  const bool fourth_spec_flag_;

  TaskRunnerRef<SingleThreadTaskRunner> default_runner_;
  WeakHandleFactory<TaskQueueImpl> voter_weak_factory_{this};
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_IMPL_H_
