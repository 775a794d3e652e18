/*
 * Drives a real SequenceManagerImpl through a fake thread controller and a hand-advanced clock, so
 * the tests decide exactly when time passes and when a task is selected. Most tests post closures
 * that append a name to a shared run order, let the controller run some or all of them, and
 * compare that order and the manager's counters with literal values. A few play the controller
 * themselves: BeginWork, SelectNextTask, run the callback, FinishTask. Others start real threads
 * to check posting and synchronous runs from outside the bound thread, or build a situation where
 * destroying a task unregisters a queue.
 */
#include "base/task/sequence_manager/sequence_manager_impl.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/memory/weak_handle.h"
#include "base/task/execution_fence.h"
#include "base/task/sequence_manager/task_queue_impl.h"
#include "base/task/sequence_manager/test/fake_thread_controller.h"
#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Order = std::vector<std::string>;

// Member order matters at teardown. Members die in reverse order, so the queue handles go while
// the manager still exists, and the clock, which manager and controller hold by pointer, goes
// last.
class SequenceManagerImplTest : public testing::Test {
 protected:
  void SetUp() override { CreateManager(SequenceManagerSettings()); }

  // Replaces the manager, so a test can call it again with its own settings. Handles are dropped
  // before the manager, and queue pointers obtained from an earlier AddQueue must not be used
  // afterwards. The clock in `settings` is overwritten, so callers need not set it; `order_` is
  // left as it was.
  void CreateManager(SequenceManagerSettings settings) {
    queues_.clear();
    manager_.reset();
    settings.clock = &clock_;
    auto controller = std::make_unique<FakeThreadController>(&clock_);
    // The manager takes ownership on the next statement, so the raw pointer has to be taken first.
    // It stays valid as long as this manager does.
    controller_ = controller.get();
    manager_ = std::make_unique<SequenceManagerImpl>(std::move(controller),
                                                     std::move(settings));
    manager_->BindToCallingThread();
  }

  // The returned pointer is borrowed: the handle kept in `queues_` keeps the queue registered.
  // Growing the vector moves handles but not the queues they point to, so earlier pointers stay
  // good.
  TaskQueueImpl* AddQueue(TaskQueueSpec spec = TaskQueueSpec()) {
    queues_.push_back(manager_->MakeTaskQueue(spec));
    return queues_.back().get();
  }

  // A task that appends `name` to the run order.
  SingleUseClosure Record(std::string name) {
    return BindSingleUse(
        [](Order* order, std::string name) { order->push_back(name); },
        &order_, std::move(name));
  }

  // A zero delay, the default, makes the task immediate. The function has to return void because
  // ASSERT_TRUE expands to a plain return on failure.
  static void Post(TaskQueueImpl* queue, SingleUseClosure task,
                   TimeDelta delay = TimeDelta()) {
    ASSERT_TRUE(queue->DefaultTaskRunner()->PostDelayedTask(
        FROM_HERE, std::move(task), delay));
  }

  ManualClock clock_;
  FakeThreadController* controller_ = nullptr;
  std::unique_ptr<SequenceManagerImpl> manager_;
  std::vector<TaskQueueHandle> queues_;
  Order order_;
};

// Posts alternate between two queues of equal priority, so running one queue dry before the other
// would give a1, a2, b1, b2 and fail.
TEST_F(SequenceManagerImplTest, RunsOldestTaskFirstAcrossQueues) {
  TaskQueueImpl* a = AddQueue();
  TaskQueueImpl* b = AddQueue();
  Post(a, Record("a1"));
  Post(b, Record("b1"));
  Post(a, Record("a2"));
  Post(b, Record("b2"));
  EXPECT_EQ(manager_->PendingTaskCount(), 4u);
  EXPECT_EQ(controller_->RunUntilIdle(), 4);
  EXPECT_EQ(order_, (Order{"a1", "b1", "a2", "b2"}));
  EXPECT_TRUE(manager_->HasNoPendingWork());
  // Only the transition of each idle queue to non-empty asked for work.
  EXPECT_EQ(controller_->schedule_work_count(), 2);
}

TEST_F(SequenceManagerImplTest, HigherPriorityRunsFirst) {
  SequenceManagerSettings settings;
  // Three priorities give the values 0 to 2, with 0 the most urgent. `normal` is never assigned
  // one and so keeps the default of 1.
  settings.priority_settings.priority_count = 3;
  settings.priority_settings.default_priority = 1;
  CreateManager(std::move(settings));
  TaskQueueImpl* normal = AddQueue();
  TaskQueueImpl* low = AddQueue();
  TaskQueueImpl* high = AddQueue();
  low->SetPriority(2);
  high->SetPriority(0);
  EXPECT_EQ(high->Priority(), 0);

  // Posted in the reverse of the expected order, so age alone would run "low" first. Within one
  // priority age still decides, hence high1 before high2.
  Post(low, Record("low"));
  Post(normal, Record("normal"));
  Post(high, Record("high1"));
  Post(high, Record("high2"));
  controller_->RunUntilIdle();
  EXPECT_EQ(order_, (Order{"high1", "high2", "normal", "low"}));
}

// Older delayed work may go ahead of waiting immediate work at most three
// times in a row.
TEST_F(SequenceManagerImplTest, DelayedWorkCannotStarveImmediateWork) {
  TaskQueueImpl* delayed = AddQueue();
  TaskQueueImpl* immediate = AddQueue();
  for (int i = 1; i <= 8; ++i)
    Post(delayed, Record("D" + std::to_string(i)),
         TimeDelta::FromMilliseconds(10));
  // I0 is older than the delayed tasks' promotion; the tasks it posts are
  // younger.
  Post(immediate, BindSingleUse([this, immediate] {
         // The delayed tasks are promoted in the selection that picks I0, and so get their enqueue
         // orders then. That makes them younger than I0 but older than I1 to I4, which are posted
         // only when I0 runs.
         order_.push_back("I0");
         for (int i = 1; i <= 4; ++i)
           Post(immediate, Record("I" + std::to_string(i)));
       }));
  // 20 ms is past the 10 ms delay, so all eight delayed tasks are ripe before the first selection.
  clock_.Advance(TimeDelta::FromMilliseconds(20));

  std::vector<int32_t> starvation;
  // The count is read after each task, so entry n of `starvation` belongs to entry n of `order_`.
  while (controller_->RunOneTask())
    starvation.push_back(manager_->selector().immediate_starvation_count());
  EXPECT_EQ(order_, (Order{"I0", "D1", "D2", "D3", "I1", "D4", "D5", "D6",
                           "I2", "D7", "D8", "I3", "I4"}));
  // D1, D2 and D3 raise the count to 1, 2 and 3; at 3 the waiting I1 must go next and resets it to
  // 0. D4 to D6 and I2 repeat this. D7 and D8 reach only 2 before delayed work runs out, and I3
  // and I4 then leave the count at 0.
  EXPECT_EQ(starvation,
            (std::vector<int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 0, 0}));
}

TEST_F(SequenceManagerImplTest, SkipDelayedModeIgnoresDelayedWork) {
  SequenceManagerSettings settings;
  settings.priority_settings.priority_count = 2;
  CreateManager(std::move(settings));
  TaskQueueImpl* high = AddQueue();
  TaskQueueImpl* low = AddQueue();
  low->SetPriority(1);
  Post(high, Record("high-delayed"), TimeDelta::FromMilliseconds(1));
  clock_.Advance(TimeDelta::FromMilliseconds(5));

  CachedNow now(&clock_);
  // The test takes the controller's part from here on, which lets it choose the selection mode for
  // each call.
  manager_->BeginWork();
  // Promote the delayed task without running it: only delayed work exists.
  std::optional<WakeUp> wake_up =
      manager_->ComputePendingWakeUp(now, SelectionMode::DEFAULT);
  ASSERT_TRUE(wake_up);
  EXPECT_TRUE(wake_up->is_immediate());
  // The promoted task is still in its delayed work queue, yet in this mode the manager must report
  // neither a wake-up nor a selection for it.
  EXPECT_FALSE(manager_->ComputePendingWakeUp(now, SelectionMode::SKIP_DELAYED));
  EXPECT_FALSE(manager_->SelectNextTask(now, SelectionMode::SKIP_DELAYED));

  // Immediate work of a lower priority is taken over the higher priority's
  // delayed work.
  Post(low, Record("low-immediate"));
  std::optional<TaskSelection> selection =
      manager_->SelectNextTask(now, SelectionMode::SKIP_DELAYED);
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->priority, 1);
  // 5 is the class reported when the settings carry no thread_class_mapping; ThreadClassMapping
  // relies on the same value.
  EXPECT_EQ(selection->thread_class, 5);
  // The selection only points at the task, so the callback is run through that pointer before
  // FinishTask ends the task. Each successful selection needs its FinishTask.
  std::move(selection->task->callback).Run();
  manager_->FinishTask(now);
  EXPECT_EQ(order_, (Order{"low-immediate"}));
  // The skipped delayed task was not lost: it is still pending at priority 0 in DEFAULT mode,
  // while nothing immediate remains for SKIP_DELAYED.
  EXPECT_EQ(manager_->selector().HighestPendingPriority(SelectionMode::DEFAULT),
            std::optional<QueuePriority>(0));
  EXPECT_FALSE(manager_->selector().HighestPendingPriority(
      SelectionMode::SKIP_DELAYED));
}

// The selection carries the chosen queue's trace logger, and none for a
// queue without one.
TEST_F(SequenceManagerImplTest, SelectionCarriesTheQueuesTraceLogger) {
  TaskQueueImpl* logged = AddQueue();
  TaskQueueImpl* plain = AddQueue();
  int logged_tasks = 0;
  // The logger only counts its calls through a pointer to a local, so that local must live until
  // the last task has been logged.
  logged->SetTaskTraceLogger(BindReusable(
      [](int* count, const TaskRecord&) { ++*count; }, &logged_tasks));
  Post(logged, Record("logged"));
  Post(plain, Record("plain"));

  CachedNow now(&clock_);
  manager_->BeginWork();
  for (const char* expected : {"logged", "plain"}) {
    std::optional<TaskSelection> selection =
        manager_->SelectNextTask(now, SelectionMode::DEFAULT);
    ASSERT_TRUE(selection);
    const bool has_logger = !selection->task_trace_logger.is_null();
    EXPECT_EQ(has_logger, std::string(expected) == "logged") << expected;
    // The logger receives the whole record, so it runs before the callback is moved out of it and
    // consumed.
    if (has_logger) selection->task_trace_logger.Run(*selection->task);
    std::move(selection->task->callback).Run();
    manager_->FinishTask(now);
  }
  EXPECT_EQ(logged_tasks, 1);
  EXPECT_EQ(order_, (Order{"logged", "plain"}));
}

TEST_F(SequenceManagerImplTest, FenceBlocksTasksPostedAfterIt) {
  TaskQueueImpl* queue = AddQueue();
  Post(queue, Record("before1"));
  Post(queue, Record("before2"));
  // A kNow fence lets through what was posted before it and holds back what comes later, so two of
  // the three tasks may run.
  queue->PlaceFence(FencePosition::kNow);
  Post(queue, Record("after"));
  EXPECT_EQ(controller_->RunUntilIdle(), 2);
  EXPECT_EQ(order_, (Order{"before1", "before2"}));
  EXPECT_TRUE(queue->IsBlockedByFence());
  // "after" is still queued, but a blocked task must not produce a wake-up, or the thread would
  // keep waking with nothing it may run.
  EXPECT_FALSE(controller_->PendingWakeUp());

  const int scheduled = controller_->schedule_work_count();
  queue->ClearFence();
  // Removing the fence has to ask for work by itself. No new post follows, so otherwise the
  // controller would not learn that "after" has become runnable.
  EXPECT_GT(controller_->schedule_work_count(), scheduled);
  EXPECT_EQ(controller_->RunUntilIdle(), 1);
  EXPECT_EQ(order_, (Order{"before1", "before2", "after"}));
}

TEST_F(SequenceManagerImplTest, BlockingFenceBlocksEverything) {
  TaskQueueImpl* blocked = AddQueue();
  TaskQueueImpl* other = AddQueue();
  Post(blocked, Record("blocked"));
  // Unlike kNow, this fence also holds tasks that were posted before it, so the older "blocked"
  // has to wait and "other" runs first.
  blocked->PlaceFence(FencePosition::kBeginningOfTime);
  Post(other, Record("other"));
  controller_->RunUntilIdle();
  EXPECT_EQ(order_, (Order{"other"}));
  blocked->ClearFence();
  controller_->RunUntilIdle();
  EXPECT_EQ(order_, (Order{"other", "blocked"}));
}

TEST_F(SequenceManagerImplTest, DelayedTasksRunWhenRipeInRunTimeOrder) {
  TaskQueueImpl* queue = AddQueue();
  const MonotonicTime start = clock_.Now();
  // The longest delay is posted first, so running in posting order would fail. The two 10 ms tasks
  // share a run time and must keep their posting order.
  Post(queue, Record("20ms"), TimeDelta::FromMilliseconds(20));
  Post(queue, Record("10ms-a"), TimeDelta::FromMilliseconds(10));
  Post(queue, Record("10ms-b"), TimeDelta::FromMilliseconds(10));

  // The controller was told of the earliest wake-up.
  ASSERT_FALSE(controller_->planned_wake_ups().empty());
  ASSERT_TRUE(controller_->planned_wake_ups().back());
  // The first post planned 20 ms and the next moved the plan forward to 10 ms, so the last plan
  // told to the controller is the one that counts.
  EXPECT_EQ(controller_->planned_wake_ups().back()->time,
            start + TimeDelta::FromMilliseconds(10));

  EXPECT_EQ(controller_->RunUntilIdle(), 0);
  std::optional<WakeUp> wake_up = controller_->PendingWakeUp();
  ASSERT_TRUE(wake_up);
  EXPECT_EQ(wake_up->time, start + TimeDelta::FromMilliseconds(10));

  // 9,999 us is one microsecond short of the delay and nothing may run. The next step reaches
  // exactly 10 ms, which already counts as ripe.
  clock_.Advance(TimeDelta::FromMicroseconds(9999));
  EXPECT_EQ(controller_->RunUntilIdle(), 0);
  clock_.Advance(TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(controller_->PendingWakeUp()->is_immediate());
  EXPECT_EQ(controller_->RunUntilIdle(), 2);
  EXPECT_EQ(order_, (Order{"10ms-a", "10ms-b"}));

  // The total is now 20 ms after `start`, the run time of the remaining task. Once it has run,
  // neither the controller nor the manager may report a further wake-up.
  clock_.Advance(TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(controller_->RunUntilIdle(), 1);
  EXPECT_EQ(order_, (Order{"10ms-a", "10ms-b", "20ms"}));
  EXPECT_FALSE(controller_->PendingWakeUp());
  EXPECT_FALSE(manager_->NextDelayedWakeUp());
}

TEST_F(SequenceManagerImplTest, NonWakingQueueRunsOnlyWhenThreadWakes) {
  TaskQueueSpec non_waking_spec;
  non_waking_spec.non_waking = true;
  TaskQueueImpl* non_waking = AddQueue(non_waking_spec);
  TaskQueueImpl* normal = AddQueue();
  Post(non_waking, Record("non-waking"), TimeDelta::FromMilliseconds(5));
  // The delayed task is known to the manager, but a non-waking queue must not contribute to the
  // wake-up the thread is asked to make.
  EXPECT_FALSE(manager_->NextDelayedWakeUp());
  clock_.Advance(TimeDelta::FromMilliseconds(10));
  // Nothing wakes the thread for it ...
  EXPECT_FALSE(controller_->PendingWakeUp());
  // ... but it runs once the thread wakes for other work (after it: the
  // delayed task's enqueue order is drawn when it is promoted).
  Post(normal, Record("normal"));
  controller_->RunUntilIdle();
  EXPECT_EQ(order_, (Order{"normal", "non-waking"}));
}

TEST_F(SequenceManagerImplTest, CancelledDelayedTaskNeverRuns) {
  TaskQueueImpl* queue = AddQueue();
  DelayedTaskHandle handle =
      queue->DefaultTaskRunner()->PostCancelableDelayedTask(
          FROM_HERE, Record("cancelled"), TimeDelta::FromMilliseconds(5));
  Post(queue, Record("kept"), TimeDelta::FromMilliseconds(10));
  // The task about to be cancelled is the earlier one, so it sets the wake-up at first. Cancelling
  // the later one would not show whether the wake-up is recomputed.
  EXPECT_EQ(controller_->PendingWakeUp()->time,
            clock_.Now() + TimeDelta::FromMilliseconds(5));
  handle.CancelTask();
  // The wake-up moved to the remaining task.
  EXPECT_EQ(controller_->PendingWakeUp()->time,
            clock_.Now() + TimeDelta::FromMilliseconds(10));
  clock_.Advance(TimeDelta::FromMilliseconds(20));
  controller_->RunUntilIdle();
  EXPECT_EQ(order_, (Order{"kept"}));
}

// Target for tasks bound through a weak handle. Invalidate cancels those tasks while they are
// still queued, without the queue being told.
class Receiver {
 public:
  void Run(Order* order) { order->push_back("receiver"); }
  WeakHandle<Receiver> GetWeakHandle() { return factory_.GetWeakHandle(); }
  void Invalidate() { factory_.InvalidateAll(); }

 private:
  WeakHandleFactory<Receiver> factory_{this};
};

TEST_F(SequenceManagerImplTest, CancelledFrontTaskIsDroppedAndSkipped) {
  TaskQueueImpl* queue = AddQueue();
  Receiver receiver;
  Post(queue, BindSingleUse(&Receiver::Run, receiver.GetWeakHandle(), &order_));
  Post(queue, Record("next"));
  receiver.Invalidate();
  // The cancelled task is at the front but does not count as run, so the result is 1 and not 2. It
  // must not stop the task behind it either.
  EXPECT_EQ(controller_->RunUntilIdle(), 1);
  EXPECT_EQ(order_, (Order{"next"}));
}

// Runs a nested loop from inside a task, the way a RunLoop inside a task
// would: the controller tells the manager, which defers non-nestable tasks.
TEST_F(SequenceManagerImplTest, NonNestableTasksWaitForTheNestedLoopToEnd) {
  TaskQueueImpl* queue = AddQueue();
  Post(queue, BindSingleUse([this, queue] {
         order_.push_back("outer");
         // Both non-nestable tasks are posted before "nestable", so the nested loop meets them
         // first and has to set them aside to reach it.
         queue->DefaultTaskRunner()->PostNonNestableDelayedTask(
             FROM_HERE, Record("nn1"), TimeDelta());
         queue->DefaultTaskRunner()->PostNonNestableDelayedTask(
             FROM_HERE, Record("nn2"), TimeDelta());
         Post(queue, Record("nestable"));
         manager_->OnNestedLoopBegin();
         // Ends when RunOneTask finds nothing it may run at this depth, although the two deferred
         // tasks are still waiting.
         while (controller_->RunOneTask()) {
         }
         EXPECT_EQ(manager_->deferred_task_count(), 2u);
         // Posted after nn1 and nn2 were deferred. The expected order shows that deferring does
         // not cost them their place: once the loop ends they still run before this younger task.
         Post(queue, Record("posted-in-nested-loop"));
         manager_->OnNestedLoopEnd();
       }));
  controller_->RunUntilIdle();
  EXPECT_EQ(order_, (Order{"outer", "nestable", "nn1", "nn2",
                           "posted-in-nested-loop"}));
  EXPECT_EQ(manager_->nesting_depth(), 0);
}

TEST_F(SequenceManagerImplTest, PostAfterUnregisterFailsAndDestroysTask) {
  TaskQueueImpl* queue = AddQueue();
  // The runner is taken while the queue is registered and kept beyond that, as a client holding on
  // to a runner would do.
  TaskRunnerRef<SingleThreadTaskRunner> runner = queue->DefaultTaskRunner();
  queues_.clear();  // unregisters the queue
  bool destroyed = false;
  struct SetOnDestroy {
    explicit SetOnDestroy(bool* flag) : flag(flag) {}
    // Moving clears the source's flag pointer, so only the last holder reports its destruction.
    // Otherwise the temporaries left behind while binding would set the flag at once, whatever
    // became of the task.
    SetOnDestroy(SetOnDestroy&& other) noexcept
        : flag(std::exchange(other.flag, nullptr)) {}
    ~SetOnDestroy() {
      if (flag)
        *flag = true;
    }
    bool* flag;
  };
  EXPECT_FALSE(runner->PostTask(
      FROM_HERE, BindSingleUse([](const SetOnDestroy&) {},
                               SetOnDestroy(&destroyed))));
  EXPECT_TRUE(destroyed);
  // Not referenced by any task: deleted at the next finished task.
  TaskQueueImpl* other = AddQueue();
  Post(other, Record("x"));
  EXPECT_EQ(manager_->queues_to_delete_count(), 1u);
  // Running "x" brings the manager to FinishTask at depth 0, which is where the unregistered queue
  // is freed and the count falls from 1 to 0.
  controller_->RunUntilIdle();
  EXPECT_EQ(manager_->queues_to_delete_count(), 0u);
}

TEST_F(SequenceManagerImplTest, QueueUnregisteredInNestedLoopLivesUntilDepthZero) {
  TaskQueueImpl* outer_queue = AddQueue();
  TaskQueueImpl* doomed = AddQueue();
  Post(outer_queue, BindSingleUse([this, doomed] {
         Post(doomed, BindSingleUse([this] {
                // The queue unregisters while its own task runs nested.
                queues_.pop_back();
                EXPECT_EQ(manager_->queues_to_delete_count(), 1u);
              }));
         manager_->OnNestedLoopBegin();
         controller_->RunOneTask();
         manager_->OnNestedLoopEnd();
         // The nested task finished at depth 1: still there.
         EXPECT_EQ(manager_->queues_to_delete_count(), 1u);
       }));
  controller_->RunOneTask();
  // The outer task has now finished at depth 0, with no interrupted task below it, so the queue
  // can be freed.
  EXPECT_EQ(manager_->queues_to_delete_count(), 0u);
}

// Records its id when notified and can then remove another observer, which changes the manager's
// list in the middle of the notification. `owner_` must be set whenever `remove_next_` is.
class RecordingDestructionObserver : public DestructionObserver {
 public:
  explicit RecordingDestructionObserver(std::vector<int>* calls, int id)
      : calls_(calls), id_(id) {}
  void WillDestroyCurrentLoop() override {
    calls_->push_back(id_);
    if (remove_next_)
      owner_->RemoveDestructionObserver(remove_next_);
  }
  SequenceManagerImpl* owner_ = nullptr;
  DestructionObserver* remove_next_ = nullptr;

 private:
  std::vector<int>* calls_;
  int id_;
};

TEST_F(SequenceManagerImplTest, DestructionShutsQueuesDownAndTellsObservers) {
  TaskQueueImpl* queue = AddQueue();
  TaskRunnerRef<SingleThreadTaskRunner> runner = queue->DefaultTaskRunner();
  Post(queue, Record("never"));

  std::vector<int> calls;
  RecordingDestructionObserver first(&calls, 1);
  RecordingDestructionObserver second(&calls, 2);
  RecordingDestructionObserver third(&calls, 3);
  first.owner_ = manager_.get();
  // With slots 1, 2, 3, the first call clears slot 2 and the walk goes on to 3, giving {1, 3}. The
  // third observer appears once although it is added twice.
  first.remove_next_ = &second;  // removed during the notification
  manager_->AddDestructionObserver(&first);
  manager_->AddDestructionObserver(&second);
  manager_->AddDestructionObserver(&third);
  // A duplicate is reported and ignored.
  manager_->AddDestructionObserver(&third);

  // The manager goes before the queue handle, the opposite of the usual teardown. The queue object
  // survives through its handle, which is why `queue` may still be read below.
  manager_.reset();
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  // The task still pending at destruction is dropped, not run.
  EXPECT_TRUE(order_.empty());
  EXPECT_TRUE(queue->IsUnregistered());
  EXPECT_FALSE(runner->PostTask(FROM_HERE, Record("late")));
  queues_.clear();  // the handle deletes the unregistered queue
}

// Stores each duration as end minus start, so a test can compare it directly with how far its task
// advanced the clock.
class TimingObserver : public TaskTimingObserver {
 public:
  void OnTaskStarted(MonotonicTime start) override { starts.push_back(start); }
  void OnTaskCompleted(MonotonicTime start, MonotonicTime end) override {
    durations.push_back(end - start);
  }
  std::vector<MonotonicTime> starts;
  std::vector<TimeDelta> durations;
};

// The trace category and event buffer are shared by the whole process, so both are reset before
// and after each test to keep one test's events out of another's count.
class SequenceManagerLongTaskTest : public SequenceManagerImplTest {
 protected:
  void SetUp() override {
    SequenceManagerImplTest::SetUp();
    trace_event::SetCategoryEnabledForTesting("flare", true);
    trace_event::ClearTraceEventsForTesting();
  }
  void TearDown() override {
    trace_event::SetCategoryEnabledForTesting("flare", false);
    trace_event::ClearTraceEventsForTesting();
  }
  int LongTaskEvents() {
    int count = 0;
    for (const auto& event : trace_event::GetTraceEventsForTesting())
      count += event.name == "LongTask";
    return count;
  }
  // A task that does nothing but move the clock, so its measured wall time is exactly `duration`
  // and thresholds can be tested to the microsecond.
  SingleUseClosure Takes(TimeDelta duration) {
    return BindSingleUse([this, duration] { clock_.Advance(duration); });
  }
};

TEST_F(SequenceManagerLongTaskTest, ReportsTasksOverFiftyMilliseconds) {
  TaskQueueImpl* queue = AddQueue();
  // Without recorded wall time nothing is reported.
  Post(queue, Takes(TimeDelta::FromMilliseconds(60)));
  controller_->RunUntilIdle();
  EXPECT_EQ(LongTaskEvents(), 0);

  TimingObserver observer;
  // Having a timing observer is what makes the manager measure tasks at depth 0 for this queue.
  // The same kind of task went unreported above because its time was not measured.
  manager_->AddTaskTimingObserver(&observer);
  // Exactly 50 ms is not reported and 50.001 ms is: a task has to exceed the threshold, not just
  // reach it.
  Post(queue, Takes(TimeDelta::FromMicroseconds(50000)));
  controller_->RunUntilIdle();
  EXPECT_EQ(LongTaskEvents(), 0);
  Post(queue, Takes(TimeDelta::FromMicroseconds(50001)));
  controller_->RunUntilIdle();
  EXPECT_EQ(LongTaskEvents(), 1);
  EXPECT_EQ(observer.durations,
            (std::vector<TimeDelta>{TimeDelta::FromMicroseconds(50000),
                                    TimeDelta::FromMicroseconds(50001)}));

  // Inside a nested loop: neither reported nor given to timing observers.
  Post(queue, BindSingleUse([this, queue] {
         Post(queue, Takes(TimeDelta::FromMilliseconds(60)));
         manager_->OnNestedLoopBegin();
         controller_->RunOneTask();
         manager_->OnNestedLoopEnd();
       }));
  // The inner task's 60 ms also pass within the outer task, which is therefore the one reported.
  // Events go from 1 to 2 and durations from 2 to 3; counting the inner task as well would give 3
  // and 4.
  controller_->RunOneTask();
  EXPECT_EQ(LongTaskEvents(), 2);  // the outer task took 60 ms at depth 0
  EXPECT_EQ(observer.durations.size(), 3u);
  // The observer is a local and the manager outlives it, so it is removed before the test body
  // ends.
  manager_->RemoveTaskTimingObserver(&observer);
}

TEST_F(SequenceManagerImplTest, ReclaimsMemoryAtMostEveryThirtySeconds) {
  TaskQueueImpl* queue = AddQueue();
  Receiver receiver;
  // One hour keeps the task from becoming ripe during the test, so only a reclaim can make it
  // disappear.
  Post(queue, BindSingleUse(&Receiver::Run, receiver.GetWeakHandle(), &order_),
       TimeDelta::FromHours(1));
  receiver.Invalidate();
  // Cancelling does not take the task out of its queue. It is still counted until something sweeps
  // it, which makes the count a probe for the reclaim.
  EXPECT_EQ(manager_->PendingTaskCount(), 1u);

  // Before 30 s have passed, going idle reclaims nothing.
  clock_.Advance(TimeDelta::FromSeconds(29));
  controller_->RunUntilIdle();
  EXPECT_EQ(manager_->PendingTaskCount(), 1u);

  // A selection that reads a time 30 s after construction schedules the
  // reclaim, and the following idle period performs it.
  clock_.Advance(TimeDelta::FromSeconds(1));
  controller_->RunUntilIdle();
  // 29 s plus 1 s is exactly the interval, so reaching it is enough; it need not be exceeded.
  EXPECT_EQ(manager_->PendingTaskCount(), 0u);
}

// Where a cancelled task waits when the manager drops it.
enum class Waits { kIncomingHeap, kDelayedWorkQueue, kImmediateWorkQueue };

// Resets a queue's handle when destroyed, which unregisters that queue.
class UnregistersOnDestruction {
 public:
  explicit UnregistersOnDestruction(TaskQueueHandle* handle)
      : handle_(handle) {}
  ~UnregistersOnDestruction() { handle_->reset(); }

 private:
  // Points at an element of the fixture's `queues_`. That vector must not be resized or reordered
  // while a task holds this object, or another handle would be reset.
  TaskQueueHandle* handle_;
};

// Owns the tasks bound to it; invalidating it cancels them all.
class Canceller {
 public:
  // Does nothing with its argument. The parameter is there so that a bound task owns the object
  // and destroys it when the task itself is dropped.
  void Keep(std::unique_ptr<UnregistersOnDestruction>) {}
  WeakHandle<Canceller> GetWeakHandle() { return factory_.GetWeakHandle(); }
  void CancelAll() { factory_.InvalidateAll(); }

 private:
  WeakHandleFactory<Canceller> factory_{this};
};

// Dropping cancelled tasks destroys them, and a destructor may unregister
// its own queue or the queue walked next. The walk must not touch a freed
// set node or a shut-down queue's work queues, and must go on to the queues
// after it.
class SequenceManagerDropUnregistersTest : public SequenceManagerImplTest {
 protected:
  // Three queues in the manager's walking order (by address).
  void AddQueuesInWalkOrder() {
    for (int i = 0; i < 3; ++i)
      AddQueue();
    // The manager walks its active queues in address order, which need not be creation order.
    // Sorting makes index 0 the queue visited first, and must happen before tasks store pointers
    // to these handles.
    std::sort(queues_.begin(), queues_.end(),
              [](const TaskQueueHandle& a, const TaskQueueHandle& b) {
                return a.get() < b.get();
              });
  }

  // The delays are chosen against the 2 ms by which SetUpCancelledTasks advances the clock: 100 s
  // stays in the incoming heap, 1 ms is ripe and gets promoted, and no delay makes the task
  // immediate.
  void PostWhere(TaskQueueImpl* queue, Waits waits, SingleUseClosure task) {
    switch (waits) {
      case Waits::kIncomingHeap:
        Post(queue, std::move(task), TimeDelta::FromSeconds(100));
        return;
      case Waits::kDelayedWorkQueue:
        Post(queue, std::move(task), TimeDelta::FromMilliseconds(1));
        return;
      case Waits::kImmediateWorkQueue:
        Post(queue, std::move(task));
        return;
    }
  }

  // With null the task is cancelled like the others but its destruction has no side effect.
  // `canceller_` must exist before this is called.
  SingleUseClosure CancellableTask(TaskQueueHandle* unregisters) {
    return BindSingleUse(
        &Canceller::Keep, canceller_->GetWeakHandle(),
        unregisters ? std::make_unique<UnregistersOnDestruction>(unregisters)
                    : nullptr);
  }

  // The first queue holds a task that unregisters `victim` (0 itself, 1 the
  // next queue) when destroyed, the last queue a plain cancelled task, and
  // the last two a live task each. One selection runs "trigger" (older than
  // the rest), which moves the immediate and ripe delayed tasks into their
  // work queues; then everything but the live tasks is cancelled.
  void SetUpCancelledTasks(Waits waits, size_t victim) {
    canceller_ = std::make_unique<Canceller>();
    AddQueuesInWalkOrder();
    Post(queues_[2].get(), Record("trigger"));
    PostWhere(queues_[0].get(), waits, CancellableTask(&queues_[victim]));
    // Proves that the walk goes on past the victim: if it stopped early, this cancelled task would
    // still be counted in ExpectOnlyLiveTasksLeft.
    PostWhere(queues_[2].get(), waits, CancellableTask(nullptr));
    Post(queues_[1].get(), Record("live1"));
    Post(queues_[2].get(), Record("live2"));
    clock_.Advance(TimeDelta::FromMilliseconds(2));
    // Exactly one task is run. Its selection is wanted for moving tasks into the work queues,
    // while the others must stay queued until they are cancelled.
    ASSERT_TRUE(controller_->RunOneTask());
    ASSERT_EQ(order_, (Order{"trigger"}));
    canceller_->CancelAll();
    // Two cancelled and two live tasks: cancelling alone removes nothing, so dropping them is left
    // to the call under test.
    ASSERT_EQ(manager_->PendingTaskCount(), 4u);
  }

  // After the walk: the victim is unregistered, the other queues are not,
  // and only the live tasks of the registered queues are left.
  void ExpectOnlyLiveTasksLeft(size_t victim) {
    // The destroyed task reset this handle, which shows that the destructor really ran during the
    // walk.
    EXPECT_EQ(queues_[victim].get(), nullptr);
    // The victim has been unregistered but not freed, because no task has finished since then.
    EXPECT_EQ(manager_->queues_to_delete_count(), 1u);
    for (size_t i = 0; i < queues_.size(); ++i) {
      if (i == victim)
        continue;
      EXPECT_FALSE(queues_[i]->IsUnregistered()) << i;
    }
    // Victim 1 takes "live1" down with its queue, leaving only "live2". Victim 0 has no live task
    // of its own, so both remain.
    EXPECT_EQ(manager_->PendingTaskCount(), victim == 1 ? 1u : 2u);
    EXPECT_FALSE(manager_->HasNoPendingWork());
    controller_->RunUntilIdle();
    EXPECT_EQ(order_, victim == 1 ? (Order{"trigger", "live2"})
                                  : (Order{"trigger", "live1", "live2"}));
  }

  std::unique_ptr<Canceller> canceller_;
};

struct DropCase {
  Waits waits;
  size_t victim;
};

// Crosses both work queues with both victims. The incoming heap is not covered here;
// ReclaimMemorySurvives adds those two cases.
constexpr DropCase kWorkQueueDropCases[] = {
    {Waits::kDelayedWorkQueue, 0},
    {Waits::kDelayedWorkQueue, 1},
    {Waits::kImmediateWorkQueue, 0},
    {Waits::kImmediateWorkQueue, 1},
};

TEST_F(SequenceManagerDropUnregistersTest, HasNoPendingWorkSurvives) {
  for (const DropCase& c : kWorkQueueDropCases) {
    SCOPED_TRACE(testing::Message() << "waits " << static_cast<int>(c.waits)
                                    << " victim " << c.victim);
    CreateManager(SequenceManagerSettings());
    // CreateManager keeps the run order, and SetUpCancelledTasks expects it to hold just
    // "trigger", so each case has to start from an empty one.
    order_.clear();
    SetUpCancelledTasks(c.waits, c.victim);
    // Besides answering, this call drops the cancelled tasks it finds in the work queues, and so
    // it is itself the walk under test. The live tasks make the answer false.
    EXPECT_FALSE(manager_->HasNoPendingWork());
    ExpectOnlyLiveTasksLeft(c.victim);
  }
}

TEST_F(SequenceManagerDropUnregistersTest, ReclaimMemorySurvives) {
  std::vector<DropCase> cases(std::begin(kWorkQueueDropCases),
                              std::end(kWorkQueueDropCases));
  cases.push_back({Waits::kIncomingHeap, 0});
  cases.push_back({Waits::kIncomingHeap, 1});
  for (const DropCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "waits " << static_cast<int>(c.waits)
                                    << " victim " << c.victim);
    CreateManager(SequenceManagerSettings());
    order_.clear();
    SetUpCancelledTasks(c.waits, c.victim);
    manager_->ReclaimMemory();
    ExpectOnlyLiveTasksLeft(c.victim);
  }
}

TEST_F(SequenceManagerImplTest, ForeignThreadRunsTaskSynchronouslyWhenIdle) {
  TaskQueueImpl* queue = AddQueue();
  TaskRunnerRef<SingleThreadTaskRunner> runner = queue->DefaultTaskRunner();
  const PlatformThreadId owner = CurrentThreadId();

  // Sync runs are not yet allowed: the task is posted.
  PlatformThreadId ran_on = 0;
  auto record_thread = [&ran_on] { ran_on = CurrentThreadId(); };
  std::thread([&] {
    // RunOrPostTask returns true whether the task ran or was posted, so `ran_on` is what tells the
    // two apart.
    EXPECT_TRUE(runner->RunOrPostTask(FROM_HERE, BindSingleUse(record_thread)));
  }).join();
  EXPECT_EQ(ran_on, 0);
  controller_->RunUntilIdle();
  EXPECT_EQ(ran_on, owner);

  // Idle and allowed: the foreign thread runs it itself.
  manager_->SetSyncRunAllowed(true);
  ran_on = 0;
  PlatformThreadId foreign = 0;
  std::thread([&] {
    foreign = CurrentThreadId();
    EXPECT_TRUE(runner->RunOrPostTask(FROM_HERE, BindSingleUse(record_thread)));
  }).join();
  // The task has already run by the time the thread is joined, without the controller being asked
  // to run anything.
  EXPECT_EQ(ran_on, foreign);
  EXPECT_EQ(manager_->work_tracker().StateForTesting(), 10u);

  // Once the owner works, tasks are posted again.
  manager_->BeginWork();
  ran_on = 0;
  std::thread([&] {
    EXPECT_TRUE(runner->RunOrPostTask(FROM_HERE, BindSingleUse(record_thread)));
  }).join();
  EXPECT_EQ(ran_on, 0);
  controller_->RunUntilIdle();
  EXPECT_EQ(ran_on, owner);
  manager_->SetSyncRunAllowed(false);
}

TEST_F(SequenceManagerImplTest, ForeignThreadsKeepTheirPostingOrder) {
  TaskQueueImpl* queue = AddQueue();
  TaskRunnerRef<SingleThreadTaskRunner> runner = queue->DefaultTaskRunner();
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 2000;
  // Holds the last index run for each posting thread. Starting at -1 makes index 0 a valid
  // successor. Only the order within one thread is checked; the threads may interleave freely.
  std::vector<int> last_seen(kThreads, -1);
  std::atomic<int> out_of_order{0};
  int ran = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the thread is running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTasksPerThread; ++i) {
        // The tasks run only on the test's thread, inside the loop below, so `last_seen` and `ran`
        // need no locking even though they were captured on other threads.
        runner->PostTask(FROM_HERE, BindSingleUse([&, t, i] {
                           if (last_seen[t] != i - 1)
                             out_of_order.fetch_add(1);
                           last_seen[t] = i;
                           ++ran;
                         }));
      }
    });
  }
  // Running tasks while the threads are still posting exercises reloading against concurrent
  // posts. An idle pass does not mean the end, only that the posters are behind, so the loop
  // yields until all 8,000 tasks have run.
  while (ran < kThreads * kTasksPerThread) {
    if (controller_->RunUntilIdle() == 0)
      std::this_thread::yield();
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(out_of_order.load(), 0);
  EXPECT_EQ(ran, kThreads * kTasksPerThread);
}

TEST_F(SequenceManagerImplTest, AnnouncedTasksCarryThePostingChain) {
  TaskQueueImpl* queue = AddQueue();
  const void* parent_pc = nullptr;
  const void* child_first_entry = nullptr;
  Post(queue, BindSingleUse([&, queue] {
         // While the outer task runs it is the thread's current task, so the post made inside it
         // is recorded with it as the parent. The child then reads entry 0 of its own backtrace,
         // the nearest parent.
         parent_pc = TaskAnnotator::CurrentTaskForThread()
                         ->location.program_counter();
         Post(queue, BindSingleUse([&] {
                child_first_entry =
                    TaskAnnotator::CurrentTaskForThread()->task_backtrace[0];
              }));
       }));
  controller_->RunUntilIdle();
  // Without this check two null pointers would compare equal and the test would pass with nothing
  // recorded.
  ASSERT_NE(parent_pc, nullptr);
  EXPECT_EQ(child_first_entry, parent_pc);
}

// Puts only priority 0 into class 0, and so separates a manager with a mapping from one without.
int32_t ZeroForHighestPriority(QueuePriority priority) {
  return priority == 0 ? 0 : 5;
}

TEST_F(SequenceManagerImplTest, ThreadClassMapping) {
  TaskQueueImpl* queue = AddQueue();
  // Without a mapping the queue's class is 5, so no queue qualifies.
  EXPECT_TRUE(manager_->QueuesOfThreadClassZero().empty());
  Post(queue, Record("x"));
  controller_->RunUntilIdle();
  EXPECT_EQ(controller_->last_selection()->thread_class, 5);
  EXPECT_EQ(controller_->last_selection()->queue_name,
            static_cast<int32_t>(TaskQueueName::UNKNOWN_TQ));

  SequenceManagerSettings settings;
  settings.priority_settings.thread_class_mapping = &ZeroForHighestPriority;
  // Destroys the first manager along with `queue`. The new queue has the default priority, which
  // the mapping turns into class 0.
  CreateManager(std::move(settings));
  TaskQueueImpl* zero = AddQueue();
  EXPECT_EQ(manager_->QueuesOfThreadClassZero(),
            (std::vector<TaskQueueImpl*>{zero}));
}

// TakeQuiescenceBit answers whether no monitored queue has run a task since the previous call, and
// starts a new period. Each call therefore affects the next, and their order here matters.
TEST_F(SequenceManagerImplTest, QuiescenceBit) {
  TaskQueueSpec monitored;
  monitored.monitor_quiescence = true;
  TaskQueueImpl* watched = AddQueue(monitored);
  TaskQueueImpl* plain = AddQueue();
  // Nothing monitored has run yet: quiescent.
  EXPECT_TRUE(manager_->TakeQuiescenceBit());
  Post(plain, Record("plain"));
  controller_->RunUntilIdle();
  EXPECT_TRUE(manager_->TakeQuiescenceBit());
  Post(watched, Record("watched"));
  controller_->RunUntilIdle();
  EXPECT_FALSE(manager_->TakeQuiescenceBit());
  // The look cleared the bit.
  EXPECT_TRUE(manager_->TakeQuiescenceBit());
}

class RecordingTaskRunObserver : public TaskRunObserver {
 public:
  void WillProcessTask(const TaskRecord&, bool) override { ++will; }
  void DidProcessTask(const TaskRecord&) override { ++did; }
  int will = 0;
  int did = 0;
};

TEST_F(SequenceManagerImplTest, TaskRunObserversSeeQueuesThatAskForIt) {
  TaskQueueImpl* notifying = AddQueue();
  TaskQueueSpec quiet_spec;
  quiet_spec.notify_observers = false;
  TaskQueueImpl* quiet = AddQueue(quiet_spec);
  RecordingTaskRunObserver observer;
  manager_->AddTaskRunObserver(&observer);
  Post(notifying, Record("a"));
  Post(quiet, Record("b"));
  controller_->RunUntilIdle();
  // Two tasks ran but only one was seen, since the second queue was created with notify_observers
  // off.
  EXPECT_EQ(observer.will, 1);
  EXPECT_EQ(observer.did, 1);
  manager_->RemoveTaskRunObserver(&observer);
  manager_->RemoveTaskRunObserver(&observer);  // absent: nothing
  Post(notifying, Record("c"));
  controller_->RunUntilIdle();
  EXPECT_EQ(observer.will, 1);
}

TEST_F(SequenceManagerImplTest, DescribePendingTasksIsJson) {
  TaskQueueImpl* queue = AddQueue();
  Post(queue, Record("x"));
  const std::string text = manager_->DescribePendingTasks();
  JsonReadResult result = JsonReadWithError(text, 0, 200);
  ASSERT_TRUE(result.has_value()) << text;
  const DictValue* dict = ValueGetIfDict(result.value());
  ASSERT_TRUE(dict);
  for (const char* key : {"active_queues", "queues_to_delete", "selector",
                          "time_domain", "wake_up_queue",
                          "non_waking_wake_up_queue"}) {
    EXPECT_TRUE(DictFind(*dict, key)) << key;
  }
  // No work queue is being chosen here, so the key has to be absent.
  EXPECT_FALSE(DictFind(*dict, "selected_queue"));
}

TEST(SequenceManagerFenceRegistryTest, FenceAwareManagerIsRegisteredForLife) {
  ManualClock clock;
  SequenceManagerSettings settings;
  settings.clock = &clock;
  settings.fence_aware = true;
  // The second round shows that a manager can be registered again after an earlier one has been
  // removed. `settings` is passed by copy and can therefore serve both rounds.
  for (int i = 0; i < 2; ++i) {
    auto manager = std::make_unique<SequenceManagerImpl>(
        std::make_unique<FakeThreadController>(&clock), settings);
    EXPECT_TRUE(internal::IsFenceAwareManagerRegisteredForTesting(manager.get()));
    // Kept only as a lookup key. Once the manager is gone the pointer is compared but not
    // dereferenced.
    const SequenceManagerImpl* address = manager.get();
    manager.reset();
    EXPECT_FALSE(internal::IsFenceAwareManagerRegisteredForTesting(address));
  }
}

TEST_F(SequenceManagerImplTest, DuplicateTaskRunObserverIsFatal) {
  RecordingTaskRunObserver observer;
  manager_->AddTaskRunObserver(&observer);
  // The death test runs its statement in a child process, so in this process the observer is still
  // registered exactly once and has to be removed below before it goes out of scope. Destruction
  // observers differ: there a duplicate is only reported.
  EXPECT_DEATH(manager_->AddTaskRunObserver(&observer),
               "Observers can only be added once!");
  manager_->RemoveTaskRunObserver(&observer);
}

}  // namespace
}  // namespace base
