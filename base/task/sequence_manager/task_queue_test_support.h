// Test support for the task queues: a mock clock and a small stand-in for
// the sequence manager that owns the selector-side structures (work-queue
// sets, wake-up queues, reload flags) and can run tasks in the manager's
// order. Tests only.

#ifndef BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_TEST_SUPPORT_H_
#define BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_TEST_SUPPORT_H_

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequence_manager/cached_now.h"
#include "base/task/sequence_manager/signal_flag.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/task_queue_services.h"
#include "base/task/sequence_manager/wake_up_queue.h"
#include "base/task/sequence_manager/work_queue_sets.h"
#include "base/task/sequence_manager/work_tracker.h"

namespace base::test {

// A clock that moves only when told; readable from any thread.
class MockClock final : public TimeSource {
 public:
  explicit MockClock(
      MonotonicTime start = MonotonicTime::FromMicroseconds(1'000'000'000))
      : now_(start.ToMicroseconds()) {}
  // Counts each call, so a test can check through reads() how often the code under test consults
  // the clock. Advance and SetNow do not add to the count.
  MonotonicTime Now() override {
    reads_.fetch_add(1);
    return MonotonicTime::FromMicroseconds(now_.load());
  }
  // This is a load followed by a store, not one atomic step, so only one thread may move the clock
  // at a time; others may read it meanwhile.
  void Advance(TimeDelta delta) {
    now_.store((MonotonicTime::FromMicroseconds(now_.load()) + delta)
                   .ToMicroseconds());
  }
  void SetNow(MonotonicTime now) { now_.store(now.ToMicroseconds()); }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<int64_t> now_;
  std::atomic<int> reads_{0};
};

// Plays the sequence manager for queue tests, bound to the constructing
// thread.
class FakeSequenceManager final : public TaskQueueServices,
                                  public WorkQueueSetsObserver {
 public:
  // The clock is not owned and must outlive this object. The sets and the waking wake-up queue
  // receive `this` while construction is still under way; the non-waking queue does not, so it has
  // no route to UpdateNextWakeUp from here.
  explicit FakeSequenceManager(TimeSource* clock, size_t priority_count = 1)
      : bound_thread_(MakeBound()),
        clock_(clock),
        reload_flags_(bound_thread_),
        delayed_sets_("delayed", this, priority_count),
        immediate_sets_("immediate", this, priority_count),
        wake_up_queue_(bound_thread_, this),
        non_waking_wake_up_queue_(bound_thread_) {}

  ~FakeSequenceManager() override {
    // Frees the retired queues in the destructor body, while all members, weak_factory_ included,
    // are still alive.
    for (auto& queue : unregistered_) queue.reset();
  }

  TaskQueueHandle MakeQueue(TaskQueueSpec spec = {}) {
    // The cast gives both branches of the conditional a common pointer type; the two wake-up
    // queues are different classes.
    WakeUpQueue* wake_ups =
        spec.non_waking ? static_cast<WakeUpQueue*>(&non_waking_wake_up_queue_)
                        : &wake_up_queue_;
    auto queue = std::make_unique<TaskQueueImpl>(this, wake_ups, spec);
    delayed_sets_.AdmitQueue(queue->delayed_work_queue(), default_priority_);
    immediate_sets_.AdmitQueue(queue->immediate_work_queue(),
                               default_priority_);
    // The handle gets only a weak handle to the fake, so it does not own it.
    return TaskQueueHandle(std::move(queue), weak_factory_.GetWeakHandle());
  }

  // --- TaskQueueServices ---
  const std::shared_ptr<BoundThreadId>& bound_thread() const override {
    return bound_thread_;
  }
  EnqueueOrder NextEnqueueOrder() override {
    // fetch_add returns the old value, so the first caller gets kFirst. Being atomic, it gives
    // threads that post at the same time different orders.
    return EnqueueOrder(next_order_.fetch_add(1));
  }
  bool ShouldAddQueueTime() const override { return add_queue_time_; }
  TimeSource* GetClock() const override { return clock_; }
  // Only counts the request. Nothing runs until the test calls SelectNextTask, RunNextTask or
  // RunUntilIdle.
  void ScheduleWork() override { schedule_work_calls_.fetch_add(1); }
  void NoteImmediateQueueNeedsReload() override {
    work_tracker_.NoteImmediateQueueNeedsReload();
  }
  SyncWorkAuthorization TryStartSyncRun() override {
    return work_tracker_.TryStartSyncRun();
  }
  void AnnounceQueuedTask(TaskRecord&) override { announced_.fetch_add(1); }
  TaskRunnerRef<SingleThreadTaskRunner> CurrentDefaultRunner() override {
    return default_runner_;
  }
  void UpdateNextWakeUp(CachedNow*, std::optional<WakeUp> wake_up) override {
    // Changes are recorded, not acted on: no timer is set, so a test has to advance the clock and
    // drive the fake itself. An empty optional is recorded as well.
    wake_up_changes_.push_back(wake_up);
  }
  void ApplyThreadLeeway(TaskRecord& task) override { task.leeway = leeway_; }
  SignalFlag RegisterReloadFlag(TaskQueueImpl* queue) override {
    // The callback holds a plain pointer to the queue and runs from SelectNextTask when the flag
    // has been raised.
    return reload_flags_.ReserveFlag(
        BindReusable(&TaskQueueImpl::ReloadEmptyImmediateWorkQueue, queue));
  }
  void ChangeQueuePriority(TaskQueueImpl* queue,
                           QueuePriority priority) override {
    // Both work queues have to move together, since OldestWorkQueue compares the delayed and
    // immediate sets one priority at a time.
    delayed_sets_.MoveQueueToSet(queue->delayed_work_queue(), priority);
    immediate_sets_.MoveQueueToSet(queue->immediate_work_queue(), priority);
  }
  QueuePriority DefaultPriority() const override { return default_priority_; }
  void UnregisterTaskQueue(std::unique_ptr<TaskQueueImpl> queue) override {
    // Leaving the sets first means OldestWorkQueue can no longer return these work queues. After
    // its own shutdown the queue is parked in unregistered_ rather than destroyed, so plain
    // pointers to it, such as the one in its reload callback, stay valid until the fake goes away.
    delayed_sets_.DismissQueue(queue->delayed_work_queue());
    immediate_sets_.DismissQueue(queue->immediate_work_queue());
    queue->UnregisterTaskQueue();
    unregistered_.push_back(std::move(queue));
  }

  // --- WorkQueueSetsObserver ---
  void OnSetDrained(size_t) override {}
  void OnSetFilled(size_t) override {}

  // --- Driving, as the manager's task cycle does ---

  // Reloads immediate queues, promotes ripe delayed tasks and takes the
  // oldest runnable task of the highest priority (cancelled ones are
  // dropped on the way). Null when nothing is runnable.
  std::optional<TaskRecord> SelectNextTask() {
    work_tracker_.BeginReload();
    reload_flags_.RunRaisedCallbacks();
    CachedNow now(clock_);
    // Drawn after the reload and shared by both wake-up queues, so delayed tasks promoted in this
    // pass rank behind orders handed out earlier and ahead of later ones. With 5 already given to
    // a post, promotion takes 6 and the next post 7. An order is used up even when no delayed task
    // is ripe.
    const EnqueueOrder order = NextEnqueueOrder();
    wake_up_queue_.MoveReadyDelayedTasksToQueues(&now, order);
    non_waking_wake_up_queue_.MoveReadyDelayedTasksToQueues(&now, order);
    while (WorkQueue* queue = OldestWorkQueue()) {
      // Dropping tasks may empty the queue or change its front task, so the oldest queue has to be
      // looked up again.
      if (queue->DropCancelledWorkTasks(/*everywhere=*/false)) continue;
      TaskRecord task = queue->TakeTaskFromWorkQueue();
      // A task can still decline to run after it has been taken; it is discarded and the search
      // goes on.
      if (!task.WillRunTask()) continue;
      return task;
    }
    return std::nullopt;
  }

  // Runs one task; false when none was runnable.
  bool RunNextTask() {
    std::optional<TaskRecord> task = SelectNextTask();
    if (!task) return false;
    // Logged before the callback runs, so if a task runs others from inside itself, the outer one
    // is listed first.
    ran_lines_.push_back(task->location.line_number());
    std::move(task->callback).Run();
    return true;
  }

  // Returns how many tasks ran. Each pass reloads, so tasks posted by running tasks are included,
  // and one that keeps reposting itself without delay would stop this from returning. Delayed
  // tasks that are not ripe stay queued, because the clock is not advanced here.
  int RunUntilIdle() {
    int count = 0;
    while (RunNextTask()) ++count;
    CachedNow now(clock_);
    // With nothing left to run, cancelled tasks at the front of the wake-up queues are cleared out
    // before the tracker is marked idle.
    wake_up_queue_.DropCancelledFromFront(&now);
    non_waking_wake_up_queue_.DropCancelledFromFront(&now);
    work_tracker_.MarkIdle();
    return count;
  }

  WorkQueueSets& immediate_sets() { return immediate_sets_; }
  WorkQueueSets& delayed_sets() { return delayed_sets_; }
  DefaultWakeUpQueue& wake_up_queue() { return wake_up_queue_; }
  NonWakingWakeUpQueue& non_waking_wake_up_queue() {
    return non_waking_wake_up_queue_;
  }
  WorkTracker& work_tracker() { return work_tracker_; }

  int schedule_work_calls() const { return schedule_work_calls_.load(); }
  int announced() const { return announced_.load(); }
  const std::vector<std::optional<WakeUp>>& wake_up_changes() const {
    return wake_up_changes_;
  }
  // The posting lines of the tasks run so far, in order.
  const std::vector<int>& ran_lines() const { return ran_lines_; }
  void set_leeway(TimeDelta leeway) { leeway_ = leeway; }
  void set_add_queue_time(bool add) { add_queue_time_ = add; }
  void set_default_runner(TaskRunnerRef<SingleThreadTaskRunner> runner) {
    default_runner_ = std::move(runner);
  }

 private:
  // Static because it runs in the initializer list, before the other members exist. The thread is
  // bound before the pointer is shared with them.
  static std::shared_ptr<BoundThreadId> MakeBound() {
    auto bound = std::make_shared<BoundThreadId>();
    bound->BindToCurrentThread();
    return bound;
  }

  // Goes through priorities from 0 up and returns the older of the two fronts at the first one
  // that has work; on equal keys the delayed queue wins. Unlike TaskQueueSelector it keeps no
  // starvation count, so five older delayed tasks all run before a waiting immediate one.
  WorkQueue* OldestWorkQueue() {
    for (size_t p = 0; p < immediate_sets_.priority_count(); ++p) {
      auto immediate = immediate_sets_.OldestQueueInSet(p);
      auto delayed = delayed_sets_.OldestQueueInSet(p);
      if (immediate && delayed) {
        return immediate->key < delayed->key ? immediate->queue
                                             : delayed->queue;
      }
      if (immediate) return immediate->queue;
      if (delayed) return delayed->queue;
    }
    return nullptr;
  }

  // Has to stay above reload_flags_ and the wake-up queues: members are initialized in declaration
  // order, and their constructors are given this pointer.
  std::shared_ptr<BoundThreadId> bound_thread_;
  TimeSource* clock_;
  std::atomic<uint64_t> next_order_{EnqueueOrder::kFirst};
  std::atomic<int> schedule_work_calls_{0};
  std::atomic<int> announced_{0};
  bool add_queue_time_ = false;
  QueuePriority default_priority_ = 0;
  TimeDelta leeway_;
  SignalFlagSet reload_flags_;
  WorkQueueSets delayed_sets_;
  WorkQueueSets immediate_sets_;
  DefaultWakeUpQueue wake_up_queue_;
  NonWakingWakeUpQueue non_waking_wake_up_queue_;
  WorkTracker work_tracker_;
  TaskRunnerRef<SingleThreadTaskRunner> default_runner_;
  std::vector<std::optional<WakeUp>> wake_up_changes_;
  std::vector<std::unique_ptr<TaskQueueImpl>> unregistered_;
  std::vector<int> ran_lines_;
  // Declared last, so it is destroyed before the members above it.
  WeakHandleFactory<TaskQueueServices> weak_factory_{this};
};

}  // namespace base::test

#endif  // BASE_TASK_SEQUENCE_MANAGER_TASK_QUEUE_TEST_SUPPORT_H_
