/*
 * Drives real task queues through their runners, with a fake sequence manager standing in for the
 * selector and a mock clock that moves only when a test advances it. A typical test posts tasks,
 * lets the manager run until idle, then checks which tasks ran, how often work was requested and
 * which wake-ups were announced. The test thread acts as the owner; other threads are joined
 * before their results are read, so most result variables are plain ones. Several tests bind
 * objects whose destructors record their death or unregister a queue, to check the moment at which
 * a task is destroyed.
 */
#include "base/task/sequence_manager/task_queue_impl.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequence_manager/task_queue.h"
#include "base/task/sequence_manager/task_queue_test_support.h"
#include "base/task/sequence_manager/wake_up_queue.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "base/values.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::FakeSequenceManager;
using test::MockClock;

constexpr TimeDelta Ms(int64_t ms) { return TimeDelta::FromMilliseconds(ms); }

// Sets a flag when destroyed: tells whether (and where) a task died.
class DestructionWitness {
 public:
  // The flag is atomic because a task may die on a thread other than the one that reads it. It
  // must outlive the task, as the destructor writes through this pointer.
  explicit DestructionWitness(std::atomic<bool>* destroyed)
      : destroyed_(destroyed) {}
  ~DestructionWitness() { destroyed_->store(true); }

 private:
  std::atomic<bool>* destroyed_;
};

// The witness is a bound argument, so it dies with the closure whether or not the closure ran.
// Reading both flags separates the cases: destroyed without ran means the task was dropped.
SingleUseClosure WitnessTask(std::atomic<bool>* destroyed, bool* ran) {
  return BindSingleUse(
      [](std::unique_ptr<DestructionWitness>, bool* ran) { *ran = true; },
      std::make_unique<DestructionWitness>(destroyed), ran);
}

class TaskQueueImplTest : public testing::Test {
 protected:
  // Must stay declared before the manager, whose initializer takes its address. Members are
  // destroyed in reverse order, so the clock also outlives the manager.
  MockClock clock_;
  FakeSequenceManager manager_{&clock_};
};

TEST_F(TaskQueueImplTest, FourThreadsPostingKeepTheirOrderAndWakeOnce) {
  constexpr int kThreads = 4;
  constexpr int kTasksPerThread = 10000;
  TaskQueueHandle queue = manager_.MakeQueue();
  TaskRunnerRef<SingleThreadTaskRunner> runner = queue.task_runner();

  std::vector<std::pair<int, int>> ran;  // (thread, index), owner only.
  // Runs on several threads at once, but touches only the runner and its own loop counter. The
  // vector is reached by address and changed only when a task runs on the owner.
  auto post_all = [&](int thread) {
    for (int i = 0; i < kTasksPerThread; ++i) {
      // A failed ASSERT returns from this lambda alone: that thread stops posting while the others
      // go on, and the size check at the end then fails too.
      ASSERT_TRUE(runner->PostTask(
          FROM_HERE,
          BindSingleUse(
              [](std::vector<std::pair<int, int>>* ran, int t, int i) {
                ran->push_back({t, i});
              },
              &ran, thread, i)));
    }
  };

  // Round 1: the queue stays idle while all threads post, so only the
  // very first post asks for work.
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(post_all, t);
    // Joining before any task runs fixes the backlog at 4 * 10000 = 40000, which the run count
    // below relies on.
    for (auto& thread : threads) thread.join();
  }
  // The queue is not drained between posts, so 39999 of the 40000 posts find work already
  // requested.
  EXPECT_EQ(1, manager_.schedule_work_calls());
  EXPECT_EQ(kThreads * kTasksPerThread, manager_.RunUntilIdle());

  // Round 2: the owner drains while the others post.
  std::atomic<int> done{0};
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        post_all(t);
        // Counted only after this thread's last post, so once the owner reads 4, no more posts can
        // follow.
        done.fetch_add(1);
      });
    }
    while (done.load() < kThreads) manager_.RunUntilIdle();
    for (auto& thread : threads) thread.join();
    // The last post may land after the final pass of the loop has finished but before the counter
    // is read as 4. This pass picks up such leftovers.
    manager_.RunUntilIdle();
  }

  // Two rounds of 40000 give 80000. Checking the total first matters, because the loop below would
  // not notice tasks missing from the end of a round.
  ASSERT_EQ(size_t{2 * kThreads * kTasksPerThread}, ran.size());
  // Per thread, each round runs 0..n-1 in posting order.
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, index] : ran) {
    // The counter runs on through both rounds, so the modulo brings 10000 back to 0 for the
    // second. Only the order within one thread is checked; how threads interleave is left open.
    ASSERT_EQ(next[thread] % kTasksPerThread, index) << "thread " << thread;
    next[thread]++;
  }
}

TEST_F(TaskQueueImplTest, OnlyThePostIntoAnIdleQueueSchedulesWork) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  for (int i = 0; i < 3; ++i) runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  EXPECT_EQ(1, manager_.schedule_work_calls());
  manager_.RunUntilIdle();
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  // The count is cumulative: one request for the first burst of three, and one for the first post
  // after the queue had been drained.
  EXPECT_EQ(2, manager_.schedule_work_calls());
  EXPECT_EQ(2, manager_.RunUntilIdle());
}

TEST_F(TaskQueueImplTest, TakingTheLastImmediateTaskReloadsAtOnce) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  // Moves the first task into the work queue by hand, so that the next post stays behind in the
  // incoming queue and each holds exactly one task.
  queue->ReloadEmptyImmediateWorkQueue();
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));  // Still incoming.
  WorkQueue* work = queue->immediate_work_queue();
  // The key is copied before the task is taken, since the front task is about to leave the queue.
  const TaskOrderKey first = work->FrontTask()->OrderKey();
  EXPECT_EQ(first, manager_.immediate_sets().OldestQueueInSet(0)->key);

  TaskRecord taken = work->TakeTaskFromWorkQueue();
  EXPECT_EQ(first, taken.OrderKey());
  // The incoming task moved in at once; the queue kept its place in the
  // set, keyed by that task.
  ASSERT_EQ(1u, work->Size());
  auto oldest = manager_.immediate_sets().OldestQueueInSet(0);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(work, oldest->queue);
  EXPECT_EQ(work->FrontTask()->OrderKey(), oldest->key);
  // Must be strictly greater: an equal key would mean the set still lists the task that was just
  // taken.
  EXPECT_GT(oldest->key, first);
}

// Delayed tasks from the owner and from another thread, run by a mock
// clock that advances in 1 ms steps: each runs at or after its run time,
// in (run time, posting order) order.
TEST_F(TaskQueueImplTest, DelayedTasksRunInOrderAndNeverEarly) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  // The heap sorts by latest run time, so a leeway that is the same for all tasks shifts them
  // equally and leaves their order unchanged.
  manager_.set_leeway(Ms(8));  // May run late, never early.
  const MonotonicTime start = clock_.Now();

  struct Ran {
    int id;
    MonotonicTime at;
  };
  std::vector<Ran> ran;
  // Indexed by task id, so it needs one slot for each id posted below.
  std::vector<MonotonicTime> due(8);
  auto post = [&](int id, TimeDelta delay) {
    // The clock stands still while tasks are posted, so counting from the saved start gives the
    // same run time as counting from the moment of the post, on either thread.
    due[id] = start + delay;
    runner->PostDelayedTask(
        FROM_HERE,
        BindSingleUse(
            [](std::vector<Ran>* ran, MockClock* clock, int id) {
              ran->push_back({id, clock->Now()});
            },
            &ran, &clock_, id),
        delay);
  };
  post(0, Ms(30));
  post(1, Ms(10));
  post(2, Ms(20));
  post(3, Ms(10));  // Same time as 1: posted later, runs later.
  std::thread foreign([&] {
    post(4, Ms(15));
    post(5, Ms(10));  // Same time as 1 and 3, posted after them.
  });
  // The join makes 4 and 5 come after 3 and before 6 in posting order, and makes the times they
  // stored visible to this thread.
  foreign.join();
  post(6, Ms(-5));  // Negative: delayed, but ripe at once.
  post(7, Ms(11));  // Close behind a due task: must still wait.

  // The last task is due at 30 ms and may be up to 8 ms late, so 38 ms would do; the loop goes on
  // to 40.
  for (int step = 0; step <= 40; ++step) {
    manager_.RunUntilIdle();
    clock_.Advance(Ms(1));
  }

  std::vector<int> order;
  for (const Ran& r : ran) {
    order.push_back(r.id);
    EXPECT_GE(r.at, due[r.id]) << "task " << r.id << " ran early";
  }
  // By run time: -5 is task 6; 10 is 1, 3 and 5 in posting order; then 11 is 7, 15 is 4, 20 is 2
  // and 30 is 0.
  EXPECT_EQ((std::vector<int>{6, 1, 3, 5, 7, 4, 2, 0}), order);
}

TEST_F(TaskQueueImplTest, WakeUpFollowsTheEarliestDelayedTask) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  const MonotonicTime start = clock_.Now();
  runner->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(100));
  runner->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(50));
  runner->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(70));
  // 100 ms is announced first and 50 ms replaces it. 70 ms lies behind the current earliest task,
  // so it changes nothing and adds no third entry.
  ASSERT_EQ(2u, manager_.wake_up_changes().size());
  EXPECT_EQ(start + Ms(100), manager_.wake_up_changes()[0]->time);
  EXPECT_EQ(start + Ms(50), manager_.wake_up_changes()[1]->time);
  EXPECT_EQ(start + Ms(50), queue->DesiredWakeUp()->time);
}

TEST_F(TaskQueueImplTest, CancelledDelayedTaskLeavesHeapAndMovesWakeUp) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  const MonotonicTime start = clock_.Now();
  bool first_ran = false;
  bool second_ran = false;
  DelayedTaskHandle first = runner->PostCancelableDelayedTask(
      FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &first_ran),
      Ms(10));
  DelayedTaskHandle second = runner->PostCancelableDelayedTask(
      FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &second_ran),
      Ms(20));
  runner->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(30));
  EXPECT_TRUE(first.StillPending());
  EXPECT_EQ(3u, queue->QueuedTaskCount());
  EXPECT_EQ(start + Ms(10), manager_.wake_up_changes().back()->time);

  first.Cancel();
  EXPECT_FALSE(first.StillPending());
  EXPECT_EQ(2u, queue->QueuedTaskCount());  // Gone from the heap at once.
  // The cancelled task was the top of the heap, so its removal exposes the 20 ms task and the new
  // time must be announced.
  EXPECT_EQ(start + Ms(20), manager_.wake_up_changes().back()->time);

  // Cancelling a task that is not at the top leaves the wake-up alone.
  const size_t changes = manager_.wake_up_changes().size();
  DelayedTaskHandle third = runner->PostCancelableDelayedTask(
      FROM_HERE, BindSingleUse([] {}), Ms(40));
  // At 40 ms it sits behind the 20 ms task, so neither posting nor cancelling it may touch the
  // wake-up.
  third.Cancel();
  EXPECT_EQ(changes, manager_.wake_up_changes().size());
  EXPECT_EQ(2u, queue->QueuedTaskCount());

  // A handle made on another thread, cancelled on the owner while its task
  // is still travelling to the heap.
  DelayedTaskHandle foreign;
  // The task shares its flag with the first one, so the single check of that flag below covers
  // both cancellations. The join hands the handle over to the owner.
  std::thread([&] {
    foreign = runner->PostCancelableDelayedTask(
        FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &first_ran),
        Ms(1));
  }).join();
  foreign.Cancel();

  // Passes the 20 ms task but not the 30 ms one, which is still queued when the test ends.
  clock_.Advance(Ms(25));
  manager_.RunUntilIdle();
  EXPECT_FALSE(first_ran);
  EXPECT_TRUE(second_ran);
  // Started tasks are no longer pending; cancelling them is harmless.
  EXPECT_FALSE(second.StillPending());
  second.Cancel();
}

TEST_F(TaskQueueImplTest, DestroyedHandleMakesTaskANoOp) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  bool ran = false;
  {
    // Leaving the scope destroys the handle, and that alone cancels the task; no explicit call is
    // needed.
    DelayedTaskHandle handle = runner->PostCancelableDelayedTask(
        FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran), Ms(5));
  }
  clock_.Advance(Ms(10));
  manager_.RunUntilIdle();
  EXPECT_FALSE(ran);
  // The cancelled task must also leave its container, not just be skipped when its time comes.
  EXPECT_TRUE(queue->HasNoTasks());
}

// Resets a queue's handle when destroyed, which unregisters that queue.
class UnregistersOnDestruction {
 public:
  explicit UnregistersOnDestruction(TaskQueueHandle* handle)
      : handle_(handle) {}
  // May run while the queue's own code is still on the stack. That code must therefore not touch
  // its work queues after destroying a task without checking that they still exist.
  ~UnregistersOnDestruction() { handle_->reset(); }

 private:
  TaskQueueHandle* handle_;
};

// A cancelled task met while ripe delayed tasks move into the delayed work
// queue is destroyed there; its destructor may unregister its own queue,
// which destroys that work queue, or another queue that is also due.
TEST_F(TaskQueueImplTest, CancelledRipeTaskMayUnregisterAQueue) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own queue" : "other queue");
    std::vector<TaskQueueHandle> queues;
    queues.push_back(manager_.MakeQueue());
    queues.push_back(manager_.MakeQueue());
    // Taken only after both queues are in the vector, since a later growth would move the handles
    // and leave this pointer dangling.
    TaskQueueHandle* victim = &queues[own ? 0 : 1];
    TaskRunnerRef<SingleThreadTaskRunner> runner = queues[0].task_runner();
    {
      DelayedTaskHandle handle = runner->PostCancelableDelayedTask(
          FROM_HERE,
          BindSingleUse([](std::unique_ptr<UnregistersOnDestruction>) {},
                        std::make_unique<UnregistersOnDestruction>(victim)),
          Ms(5));
    }  // Cancelled, but still in the heap.
    std::vector<int> ran;
    auto record = [](std::vector<int>* ran, int id) { ran->push_back(id); };
    runner->PostDelayedTask(FROM_HERE, BindSingleUse(record, &ran, 0), Ms(10));
    queues[1].task_runner()->PostDelayedTask(
        FROM_HERE, BindSingleUse(record, &ran, 1), Ms(10));
    // Makes all three delayed tasks ripe in one go. The cancelled one, due at 5 ms, comes out
    // first, while the 10 ms tasks of both queues are still waiting to be moved.
    clock_.Advance(Ms(20));

    manager_.RunUntilIdle();
    EXPECT_EQ(victim->get(), nullptr);
    // The victim's own 10 ms task is dropped with its queue, so only the surviving queue records
    // its id.
    EXPECT_EQ(ran, own ? std::vector<int>{1} : std::vector<int>{0});
  }
}

TEST_F(TaskQueueImplTest, PostAfterUnregisterFailsAndDestroysTheTask) {
  TaskQueueHandle queue = manager_.MakeQueue();
  TaskRunnerRef<SingleThreadTaskRunner> runner = queue.task_runner();
  std::atomic<bool> queued_destroyed{false};
  bool queued_ran = false;
  runner->PostTask(FROM_HERE, WitnessTask(&queued_destroyed, &queued_ran));
  queue.reset();  // Unregisters; queued tasks die without running.
  EXPECT_TRUE(queued_destroyed.load());
  EXPECT_FALSE(queued_ran);

  // Covers an immediate post, a delayed post and a run-or-post, each from a fresh thread with
  // fresh flags.
  for (int kind = 0; kind < 3; ++kind) {
    std::atomic<bool> destroyed{false};
    bool ran = false;
    std::thread poster([&] {
      // Starts as true so that the check below passes only if the post itself reported false.
      bool posted = true;
      if (kind == 0) {
        posted = runner->PostTask(FROM_HERE, WitnessTask(&destroyed, &ran));
      } else if (kind == 1) {
        posted = runner->PostDelayedTask(FROM_HERE,
                                         WitnessTask(&destroyed, &ran), Ms(5));
      } else {
        posted =
            runner->RunOrPostTask(FROM_HERE, WitnessTask(&destroyed, &ran));
      }
      EXPECT_FALSE(posted) << kind;
      // Destroyed on the posting thread, before the post returned.
      EXPECT_TRUE(destroyed.load()) << kind;
    });
    poster.join();
    EXPECT_FALSE(ran);
  }
  DelayedTaskHandle handle =
      runner->PostCancelableDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(1));
  // A cancelable post has no bool to return, so a refusal shows as a handle that is not pending.
  EXPECT_FALSE(handle.StillPending());
}

TEST_F(TaskQueueImplTest, PreciseDelaysOf36MsAndMoreMayRunLate) {
  TaskQueueHandle queue = manager_.MakeQueue();
  manager_.set_leeway(Ms(8));
  auto runner = queue.task_runner();
  const MonotonicTime start = clock_.Now();
  runner->PostDelayedTaskAt(FROM_HERE, BindSingleUse([] {}), start + Ms(35),
                            DelayPolicy::PRECISE);
  EXPECT_EQ(DelayPolicy::PRECISE, queue->DesiredWakeUp()->delay_policy);
  // The precise task at 35 ms would otherwise remain the earliest; a second queue lets the 36 ms
  // task decide the wake-up.
  queue.reset();

  TaskQueueHandle second = manager_.MakeQueue();
  // Only 1 ms more than the task above, which pins the limit: 36 ms itself already loses the
  // precise policy.
  second.task_runner()->PostDelayedTaskAt(FROM_HERE, BindSingleUse([] {}),
                                          start + Ms(36), DelayPolicy::PRECISE);
  WakeUp wake_up = *second->DesiredWakeUp();
  EXPECT_EQ(DelayPolicy::MAY_RUN_LATE, wake_up.delay_policy);
  EXPECT_EQ(Ms(8), wake_up.leeway);
  // 36 ms plus the 8 ms of leeway.
  EXPECT_EQ(start + Ms(44), wake_up.latest_time());
}

TEST_F(TaskQueueImplTest, ForeignDelayedTaskAlreadyDueGoesStraightToWork) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  bool ran = false;
  std::thread([&] {
    runner->PostDelayedTask(
        FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran), Ms(5));
  }).join();
  // The task travels through the incoming queue; by the time the owner
  // receives it, its time has passed.
  clock_.Advance(Ms(10));
  // Takes the carrier without running it, so the test can inspect the queue between its arrival
  // and the run of the real task.
  std::optional<TaskRecord> carrier = manager_.SelectNextTask();
  ASSERT_TRUE(carrier);
  std::move(carrier->callback).Run();
  EXPECT_EQ(1u, queue->delayed_work_queue()->Size());
  // The task was due at 5 ms but arrives at 10, and its run time is moved up to the moment of
  // arrival.
  EXPECT_EQ(clock_.Now(),
            queue->delayed_work_queue()->FrontTask()->delayed_run_time);
  // It bypassed the delayed heap, so there is nothing left to wake up for.
  EXPECT_FALSE(queue->DesiredWakeUp());
  manager_.RunUntilIdle();
  EXPECT_TRUE(ran);
}

TEST_F(TaskQueueImplTest, FencesBlockLaterTasksAndClearingSchedulesWork) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  std::vector<int> ran;
  auto post = [&](int id) {
    runner->PostTask(
        FROM_HERE,
        BindSingleUse([](std::vector<int>* ran, int id) { ran->push_back(id); },
                      &ran, id));
  };
  post(1);
  // Falls between the two posts, so 1 may still run and 2 may not.
  queue->PlaceFence(FencePosition::kNow);
  post(2);
  EXPECT_TRUE(queue->HasLiveFence());
  manager_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{1}, ran);
  EXPECT_TRUE(queue->IsBlockedByFence());

  const int before = manager_.schedule_work_calls();
  queue->ClearFence();
  // Task 2 was already waiting and no new post will come, so clearing the fence must itself ask
  // for work.
  EXPECT_EQ(before + 1, manager_.schedule_work_calls());
  manager_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{1, 2}), ran);

  post(3);
  // Unlike the fence above, this one also blocks a task posted before it.
  queue->PlaceFence(FencePosition::kBeginningOfTime);
  manager_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{1, 2}), ran);
  queue->ClearFence();
  manager_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{1, 2, 3}), ran);
}

TEST_F(TaskQueueImplTest, RequeuedNonNestableTasksComeBackInOrder) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  std::vector<int> ran;
  for (int id = 0; id < 3; ++id) {
    runner->PostNonNestableDelayedTask(
        FROM_HERE,
        BindSingleUse([](std::vector<int>* ran, int id) { ran->push_back(id); },
                      &ran, id),
        TimeDelta());
  }
  // As in a nested loop: the first two are taken and deferred.
  std::optional<TaskRecord> a = manager_.SelectNextTask();
  std::optional<TaskRecord> b = manager_.SelectNextTask();
  // Both are dereferenced below, so the test stops here if either is empty.
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->nestable);
  runner->PostTask(
      FROM_HERE,
      BindSingleUse([](std::vector<int>* ran) { ran->push_back(9); }, &ran));
  // Handed back last-first, they end up in their old order.
  queue->RequeueNonNestableTask(std::move(*b),
                                WorkQueue::QueueType::kImmediate);
  // Each requeued task goes to the front. With b back first, a lands before it, and both precede
  // the untouched task 2 and the newer 9.
  queue->RequeueNonNestableTask(std::move(*a),
                                WorkQueue::QueueType::kImmediate);
  manager_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 9}), ran);
}

TEST_F(TaskQueueImplTest, RunOrPostRunsSynchronouslyOnlyWhenOwnerIsIdle) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  manager_.set_default_runner(runner);

  // Sync runs not allowed yet: the task is posted.
  bool ran = false;
  std::thread([&] {
    EXPECT_TRUE(runner->RunOrPostTask(
        FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran)));
  }).join();
  EXPECT_FALSE(ran);
  manager_.RunUntilIdle();
  EXPECT_TRUE(ran);

  manager_.work_tracker().SetSyncRunAllowed(true);
  bool ran_here = false;
  bool had_sequenced = false;
  // Starts with the opposite of the expected value, as the other flags do, so a task that never
  // wrote it would fail the check.
  bool had_single_thread = true;
  bool on_sequence = false;
  std::thread([&] {
    EXPECT_TRUE(runner->RunOrPostTask(
        FROM_HERE, BindSingleUse(
                       [](SingleThreadTaskRunner* runner, bool* ran,
                          bool* sequenced, bool* single, bool* on_sequence) {
                         *ran = true;
                         *sequenced =
                             HasCurrentSequencedTaskRunner() &&
                             GetCurrentSequencedTaskRunner().get() == runner;
                         *single = HasCurrentSingleThreadTaskRunner();
                         *on_sequence = runner->IsOnCurrentSequence();
                       },
                       runner.get(), &ran_here, &had_sequenced,
                       &had_single_thread, &on_sequence)));
    // The task ran before RunOrPostTask returned, on this thread.
    EXPECT_TRUE(ran_here);
  }).join();
  EXPECT_TRUE(had_sequenced);
  // The task borrows the queue's sequence but runs on a foreign thread, so it must not see a
  // single-thread runner there.
  EXPECT_FALSE(had_single_thread);
  EXPECT_TRUE(on_sequence);
  EXPECT_TRUE(queue->HasNoTasks());
}

TEST_F(TaskQueueImplTest, NonWakingQueueNeverReportsWakeUps) {
  TaskQueueSpec spec;
  spec.non_waking = true;
  TaskQueueHandle queue = manager_.MakeQueue(spec);
  bool ran = false;
  queue.task_runner()->PostDelayedTask(
      FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; }, &ran), Ms(10));
  EXPECT_TRUE(manager_.wake_up_changes().empty());
  // The wake-up is still tracked, but in the separate queue that does not wake the thread.
  EXPECT_EQ(1u, manager_.non_waking_wake_up_queue().size());
  manager_.RunUntilIdle();
  EXPECT_FALSE(ran);
  clock_.Advance(Ms(10));
  manager_.RunUntilIdle();  // The thread woke for another reason.
  EXPECT_TRUE(ran);
}

TEST_F(TaskQueueImplTest, DropCancelledTasksRemovesThemEverywhere) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  struct Target {
    void Run(std::vector<int>* ran, int id) { ran->push_back(id); }
    // Destroying the target invalidates its weak handles, which turns the tasks bound to them into
    // cancelled ones.
    WeakHandleFactory<Target> factory{this};
  };
  auto target = std::make_unique<Target>();
  std::vector<int> ran;
  for (int id = 0; id < 4; ++id) {
    if (id % 2 == 0) {
      runner->PostTask(
          FROM_HERE, BindSingleUse(&Target::Run,
                                   target->factory.GetWeakHandle(), &ran, id));
    } else {
      runner->PostTask(FROM_HERE,
                       BindSingleUse([](std::vector<int>* ran,
                                        int id) { ran->push_back(id); },
                                     &ran, id));
    }
  }
  target.reset();
  // Cancelled tasks still count until they are dropped.
  EXPECT_EQ(4u, queue->QueuedTaskCount());
  queue->DropCancelledTasks();
  EXPECT_EQ(2u, queue->QueuedTaskCount());
  manager_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{1, 3}), ran);
}

// A dropped task's destructor may unregister the queue being cleaned,
// which destroys its work queues midway.
TEST_F(TaskQueueImplTest, DropCancelledTasksSurvivesItsQueueUnregistering) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  struct Target {
    void Keep(std::unique_ptr<UnregistersOnDestruction>) {}
    WeakHandleFactory<Target> factory{this};
  };
  auto target = std::make_unique<Target>();
  bool ran = false;
  runner->PostTask(FROM_HERE, BindSingleUse([](bool* ran) { *ran = true; },
                                            &ran));
  runner->PostTask(
      FROM_HERE,
      BindSingleUse(&Target::Keep, target->factory.GetWeakHandle(),
                    std::make_unique<UnregistersOnDestruction>(&queue)));
  // Running the first task moves the second into the immediate work queue.
  ASSERT_TRUE(manager_.RunNextTask());
  ASSERT_TRUE(ran);
  target.reset();
  // Saved because the drop empties the handle midway. The last check reads through this pointer,
  // so the object must outlive its handle.
  TaskQueueImpl* impl = queue.get();
  impl->DropCancelledTasks();
  EXPECT_EQ(queue.get(), nullptr);
  EXPECT_TRUE(impl->IsUnregistered());
}

TEST_F(TaskQueueImplTest, TaskPostedHookSeesEveryPostUntilRemoved) {
  TaskQueueHandle queue = manager_.MakeQueue();
  auto runner = queue.task_runner();
  // A plain int is enough, as all posts here come from this thread.
  int seen = 0;
  auto handle = queue->AddTaskPostedHook(
      BindReusable([](int* seen, const TaskRecord&) { ++*seen; }, &seen));
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  handle.reset();
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  EXPECT_EQ(2, seen);
}

TEST_F(TaskQueueImplTest, DescribeStateReportsSizesAndFence) {
  TaskQueueSpec spec;
  spec.name = TaskQueueName::DEFAULT_TQ;
  TaskQueueHandle queue = manager_.MakeQueue(spec);
  auto runner = queue.task_runner();
  runner->PostTask(FROM_HERE, BindSingleUse([] {}));
  runner->PostDelayedTask(FROM_HERE, BindSingleUse([] {}), Ms(3));
  queue->PlaceFence(FencePosition::kBeginningOfTime);
  DictValue state = queue->DescribeState(clock_.Now(), /*verbose=*/true);
  EXPECT_EQ("DEFAULT_TQ", *DictFindString(state, "name"));
  // The key must match the dictionary's spelling exactly, which has no underscore before the final
  // word.
  EXPECT_EQ(1, *DictFindInt(state, "any_thread_.immediate_incoming_queuesize"));
  EXPECT_EQ(1, *DictFindInt(state, "delayed_incoming_queue_size"));
  // The clock has not moved since the post, so the full 3 ms remain.
  EXPECT_EQ(3.0, *DictFindDouble(state, "delay_to_next_task_ms"));
  const DictValue* fence = DictFindDict(state, "current_fence");
  ASSERT_TRUE(fence);
  // A fence at the beginning of time carries order 1.
  EXPECT_EQ(1, *DictFindInt(*fence, "enqueue_order"));
  EXPECT_FALSE(*DictFindBool(*fence, "activated_in_wake_up"));
  EXPECT_TRUE(DictFindList(state, "immediate_incoming_queue"));
  queue.reset();
}

TEST(TaskQueueNameTest, TextsOfNames) {
  EXPECT_STREQ("UNKNOWN_TQ", QueueNameText(TaskQueueName::UNKNOWN_TQ));
  EXPECT_STREQ("DEFAULT_TQ", QueueNameText(TaskQueueName::DEFAULT_TQ));
  EXPECT_STREQ("NETWORK_SERVICE_THREAD_HIGHEST_TQ",
               QueueNameText(TaskQueueName::NETWORK_SERVICE_THREAD_HIGHEST_TQ));
  // A number without a matching name yields this fallback text, not a null pointer.
  EXPECT_STREQ("PBZERO_UNKNOWN_ENUM_VALUE",
               QueueNameText(static_cast<TaskQueueName>(68)));
}

}  // namespace
}  // namespace base
