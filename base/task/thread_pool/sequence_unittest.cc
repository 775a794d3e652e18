/*
 * Tests sort keys and the life cycle of a sequence, with the test body playing the worker: it
 * pushes under a transaction, then calls BeforeTaskRun, TakeNextTask and AfterTaskRun itself in
 * that order. Observing runners and counting closures show when references are dropped and when
 * tasks are destroyed, separately from whether they ran. Where the runner's lifetime is under
 * test, the test resets its own handle early, so that the sequence's reference alone keeps the
 * runner alive.
 */
#include "base/task/thread_pool/sequence.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_pool_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::CountingClosure;
using test::MakeSequence;
using test::MakeTask;

MonotonicTime At(int64_t us) { return MonotonicTime::FromMicroseconds(us); }

// A true result from operator< means the left key is less important, so the right one is served
// first.
TEST(SortKeyTest, OrdersByPriorityThenWorkersThenReadyTime) {
  const SortKey low{0, 0, At(1)};
  const SortKey high{2, 0, At(100)};
  EXPECT_TRUE(low < high);  // Priority wins over age.
  EXPECT_FALSE(high < low);

  const SortKey busy{1, 3, At(1)};
  const SortKey idle{1, 0, At(100)};
  EXPECT_TRUE(busy < idle);  // More workers: less important.

  const SortKey older{1, 0, At(1)};
  const SortKey newer{1, 0, At(2)};
  // With priority and workers equal, the key ready at 1 us beats the one ready at 2 us.
  EXPECT_TRUE(newer < older);
  // The order is strict: a key is not less than itself, which heaps and sorted containers rely on.
  EXPECT_FALSE(older < older);
}

TEST(SequenceTest, ThreeTasksQueueOnceRunInOrderAndReleaseTheRunner) {
  std::atomic<bool> runner_destroyed{false};
  TaskRunnerRef<SequencedTaskRunner> runner =
      MakeTaskRunnerRef<test::DestructionObservingRunner>(&runner_destroyed);
  SequenceRef sequence = MakeSequence(TaskTraits(), runner.get());

  std::vector<int> order;
  {
    TaskSource::Transaction transaction(sequence.get());
    EXPECT_TRUE(sequence->NeedsQueuingOnPush());
    for (int i = 1; i <= 3; ++i) {
      // The first call left the queued flag set, so pushes 2 and 3 ask for no further queuing.
      if (i > 1) {
        EXPECT_FALSE(sequence->NeedsQueuingOnPush());
      }
      sequence->PushTask(
          MakeTask(BindSingleUse([](std::vector<int>* order,
                                    int i) { order->push_back(i); },
                                 &order, i),
                   At(i * 10)),
          transaction);
    }
  }
  // The sequence keeps the runner alive while it has work.
  runner.Reset();
  EXPECT_FALSE(runner_destroyed);
  // The key carries the front task's time, 10, not the 30 of the last push.
  EXPECT_EQ(sequence->SortKeyOf().ready_time, At(10));

  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(sequence->BeforeTaskRun(), TaskSource::RunStatus::RUN_SATURATED);
    TaskRecord task = sequence->TakeNextTask(nullptr);
    // Taking task 1 moves the key to 20 and taking task 2 moves it to 30. Taking task 3 empties
    // the queue, so there is no new front to compare with.
    if (i < 3) {
      EXPECT_EQ(sequence->SortKeyOf().ready_time, At((i + 1) * 10));
    }
    std::move(task.callback).Run();
    // Gives true, true, false. With a null transaction AfterTaskRun locks for itself, so on the
    // third call the runner reference is already dropped when it returns.
    EXPECT_EQ(sequence->AfterTaskRun(nullptr), i < 3);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(runner_destroyed);
  // Idle again: the next push queues it again.
  TaskSource::Transaction transaction(sequence.get());
  EXPECT_TRUE(sequence->NeedsQueuingOnPush());
}

TEST(SequenceTest, PushWhileRunningKeepsTheRunnerReference) {
  std::atomic<bool> runner_destroyed{false};
  TaskRunnerRef<SequencedTaskRunner> runner =
      MakeTaskRunnerRef<test::DestructionObservingRunner>(&runner_destroyed);
  SequenceRef sequence = MakeSequence(TaskTraits(), runner.get());
  {
    TaskSource::Transaction transaction(sequence.get());
    sequence->PushTask(MakeTask(BindSingleUse([] {})), transaction);
  }
  runner.Reset();
  sequence->BeforeTaskRun();
  // The taken task is discarded without being run. The sequence counts as running from
  // BeforeTaskRun until AfterTaskRun, whatever happens to the task in between.
  sequence->TakeNextTask(nullptr);
  {
    // Empty but running: the push adds no second reference.
    TaskSource::Transaction transaction(sequence.get());
    sequence->PushTask(MakeTask(BindSingleUse([] {})), transaction);
  }
  // True because the second task was pushed during the run, so the runner reference is kept for
  // it.
  EXPECT_TRUE(sequence->AfterTaskRun(nullptr));
  sequence->BeforeTaskRun();
  sequence->TakeNextTask(nullptr);
  EXPECT_FALSE(runner_destroyed);
  // This is the only drop. Had the push during the run taken a second reference, the runner would
  // outlive it and the next expectation would fail.
  EXPECT_FALSE(sequence->AfterTaskRun(nullptr));
  EXPECT_TRUE(runner_destroyed);
}

TEST(SequenceTest, ClearDestroysQueuedTasksWithoutRunningThem) {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  std::atomic<bool> runner_destroyed{false};
  TaskRunnerRef<SequencedTaskRunner> runner =
      MakeTaskRunnerRef<test::DestructionObservingRunner>(&runner_destroyed);
  SequenceRef sequence = MakeSequence(TaskTraits(), runner.get());

  const SourceLocation first_location("First", "first.cc", 7);
  {
    TaskSource::Transaction transaction(sequence.get());
    sequence->PushTask(MakeTask(CountingClosure(&runs, &destroyed),
                                MonotonicTime(), first_location),
                       transaction);
    sequence->PushTask(MakeTask(CountingClosure(&runs, &destroyed)),
                       transaction);
  }
  runner.Reset();
  EXPECT_FALSE(runner_destroyed);
  std::optional<TaskRecord> clear_task = sequence->Clear(nullptr);
  ASSERT_TRUE(clear_task);
  EXPECT_EQ(clear_task->location.line_number(), 7);
  EXPECT_FALSE(clear_task->is_delayed());
  // Not running: the runner reference went with the tasks.
  EXPECT_TRUE(runner_destroyed);
  // The closures have only moved into the clear task, so neither is destroyed before that task
  // runs.
  EXPECT_EQ(destroyed, 0);
  std::move(clear_task->callback).Run();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 2);

  // Clearing an empty sequence still yields a task, with the fixed location in place of a front
  // task's.
  std::optional<TaskRecord> empty_clear = sequence->Clear(nullptr);
  ASSERT_TRUE(empty_clear);
  // A fixed place, as traces and state dumps show it.
  EXPECT_EQ(empty_clear->location.ToString(),
            "Clear@base/task/thread_pool/sequence.cc:317");
}

// A sequence cleared while no worker holds it is idle afterwards: the next
// push queues it again instead of leaving its task stranded.
TEST(SequenceTest, ClearedIdleSequenceIsQueuedByTheNextPush) {
  SequenceRef sequence = MakeSequence();
  {
    TaskSource::Transaction transaction(sequence.get());
    ASSERT_TRUE(sequence->NeedsQueuingOnPush());
    sequence->PushTask(MakeTask(BindSingleUse([] {})), transaction);
  }
  // BeforeTaskRun was not called, so Clear takes the branch for a sequence that is not running and
  // resets the queued flag.
  std::optional<TaskRecord> clear_task = sequence->Clear(nullptr);
  ASSERT_TRUE(clear_task);
  std::move(clear_task->callback).Run();

  TaskSource::Transaction transaction(sequence.get());
  EXPECT_TRUE(sequence->NeedsQueuingOnPush());
}

// The queued tasks live inside the clear task's callback, so dropping that task unrun destroys
// them with it: 0 runs, 1 destruction.
TEST(SequenceTest, ClearTaskDestroyedUnrunStillDestroysTheTasks) {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  SequenceRef sequence = MakeSequence();
  {
    TaskSource::Transaction transaction(sequence.get());
    sequence->PushTask(MakeTask(CountingClosure(&runs, &destroyed)),
                       transaction);
  }
  { std::optional<TaskRecord> clear_task = sequence->Clear(nullptr); }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(SequenceTest, RunEnvironmentFollowsTheExecutionMode) {
  std::atomic<bool> destroyed{false};
  TaskRunnerRef<SequencedTaskRunner> runner =
      MakeTaskRunnerRef<test::DestructionObservingRunner>(&destroyed);
  SequenceRef sequenced = MakeSequence(TaskTraits(), runner.get());
  TaskSource::RunEnvironment environment = sequenced->GetRunEnvironment();
  EXPECT_EQ(environment.sequenced_runner, runner.get());
  // Only one of the two runner fields is filled, chosen by the execution mode; the other keeps its
  // null default.
  EXPECT_EQ(environment.single_thread_runner, nullptr);
  EXPECT_EQ(environment.sequence_tag, sequenced->sequence_tag());
  EXPECT_NE(environment.local_storage, nullptr);

  // Each sequence creates its own tag, so two sequences never compare equal here. This one has no
  // runner, so the environment's runner field stays null.
  SequenceRef other = MakeSequence();
  EXPECT_NE(other->sequence_tag(), sequenced->sequence_tag());
  EXPECT_EQ(other->GetRunEnvironment().sequenced_runner, nullptr);
}

TEST(SequenceTest, EffectivePriorityAndPriorityUpdate) {
  SequenceRef sequence = MakeSequence({TaskPriority::BEST_EFFORT});
  EXPECT_EQ(sequence->SortKeyOf().priority, 0);
  {
    TaskSource::Transaction transaction(sequence.get());
    sequence->UpdatePriority(TaskPriority::USER_BLOCKING, transaction);
  }
  // The update replaces the stored 0 with 2 and also marks the priority in the traits as
  // explicitly set.
  EXPECT_EQ(sequence->effective_priority(), 2);
  EXPECT_EQ(sequence->traits().priority(), TaskPriority::USER_BLOCKING);
  EXPECT_TRUE(sequence->traits().priority_set_explicitly());

  // An inherit cap follows the creating thread's type, capped.
  EXPECT_EQ(EffectivePriority(TaskTraits(InheritPriorityCap{1}), 2), 1);
  // Context type 3 is below cap 4 and is used as it is, whereas min(2, 1) above gave the cap.
  EXPECT_EQ(EffectivePriority(TaskTraits(InheritPriorityCap{4}), 3), 3);
  EXPECT_EQ(EffectivePriority(TaskTraits(InheritPriorityCap{5}), 5), 5);
  // Without a cap the context type 0 is ignored, and USER_VISIBLE alone gives 1.
  EXPECT_EQ(EffectivePriority({TaskPriority::USER_VISIBLE}, 0), 1);
}

}  // namespace
}  // namespace base
