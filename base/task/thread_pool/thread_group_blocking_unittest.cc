// Blocked-worker compensation: a thread group raises its limits while its
// workers block inside tasks and lowers them when the blocking ends.

#include <atomic>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/thread_group_test_support.h"
#include "base/threading/scoped_blocking_call.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::SpinGate;
using test::WaitFor;

constexpr TimeDelta kShortThreshold = TimeDelta::FromMilliseconds(100);

class ThreadGroupBlockingTest : public test::ThreadGroupImplTestBase {
 protected:
  size_t MaxTasks() { return group_->GetMaxTasksForTesting(); }
  size_t MaxBestEffortTasks() {
    return group_->GetMaxBestEffortTasksForTesting();
  }
};

TEST_F(ThreadGroupBlockingTest, WillBlockTasksGetWorkersBeyondTheLimit) {
  // Three tasks that each wait, inside a WILL_BLOCK scope, until all three
  // run: with a limit of 2 only compensation lets the third start.
  StartGroup(2, 2);
  constexpr int kTasks = 3;
  std::atomic<int> arrived{0};
  std::atomic<int> met{0};
  WaitableEvent all_done;
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    Post(TaskTraits(), BindSingleUse([&] {
           ScopedBlockingCall blocking(FROM_HERE, BlockingType::WILL_BLOCK);
           ++arrived;
           if (WaitFor([&] { return arrived.load() == kTasks; }))
             ++met;
           if (++done == kTasks)
             all_done.Signal();
         }));
  }
  all_done.Wait();
  EXPECT_EQ(met.load(), kTasks);
  EXPECT_TRUE(WaitFor([&] { return MaxTasks() == 2; }));
}

TEST_F(ThreadGroupBlockingTest, NestedScopesRaiseTheLimitOnce) {
  StartGroup(2, 2);
  std::vector<size_t> seen;
  WaitableEvent ran;
  Post(TaskTraits(), BindSingleUse([&] {
         seen.push_back(MaxTasks());
         {
           ScopedBlockingCall may(FROM_HERE, BlockingType::MAY_BLOCK);
           seen.push_back(MaxTasks());  // MAY_BLOCK: nothing yet
           {
             ScopedBlockingCall will(FROM_HERE, BlockingType::WILL_BLOCK);
             seen.push_back(MaxTasks());  // the upgrade raises
             {
               ScopedBlockingCall again(FROM_HERE, BlockingType::WILL_BLOCK);
               seen.push_back(MaxTasks());  // nested: no change
             }
             seen.push_back(MaxTasks());
           }
           seen.push_back(MaxTasks());  // still inside the outer scope
         }
         seen.push_back(MaxTasks());
         ran.Signal();
       }));
  ran.Wait();
  EXPECT_EQ(seen, (std::vector<size_t>{2, 2, 3, 3, 3, 3, 2}));
}

TEST_F(ThreadGroupBlockingTest, LongMayBlockIsCompensatedByTheAdjustment) {
  StartGroup(1, 1, TimeDelta::FromSeconds(30), kShortThreshold);
  SpinGate gate;
  std::atomic<bool> blocked_started{false};
  MonotonicTime block_start;
  std::atomic<bool> second_ran{false};
  MonotonicTime second_start;
  Post(TaskTraits(), BindSingleUse([&] {
         ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
         block_start = MonotonicNow();
         blocked_started = true;
         gate.Pass();
       }));
  ASSERT_TRUE(WaitFor([&] { return blocked_started.load(); }));
  Post(TaskTraits(), BindSingleUse([&] {
         second_start = MonotonicNow();
         second_ran = true;
       }));
  // Compensated at the first adjustment after the threshold: the poll
  // period (1.2 s) after the scope opened.
  ASSERT_TRUE(WaitFor([&] { return second_ran.load(); }));
  EXPECT_GE(second_start - block_start, kShortThreshold);
  EXPECT_EQ(MaxTasks(), 2u);
  gate.Open();
  EXPECT_TRUE(WaitFor([&] { return MaxTasks() == 1; }));
}

TEST_F(ThreadGroupBlockingTest, ShortMayBlockChangesNoLimit) {
  StartGroup(1, 1);  // default threshold: 1 s
  std::atomic<bool> first_done{false};
  std::atomic<bool> second_ran_early{false};
  std::atomic<bool> second_ran{false};
  size_t max_in_scope = 0;
  Post(TaskTraits(), BindSingleUse([&] {
         {
           ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
           SleepFor(TimeDelta::FromMilliseconds(300));
           max_in_scope = MaxTasks();
         }
         first_done = true;
       }));
  Post(TaskTraits(), BindSingleUse([&] {
         second_ran_early = !first_done.load();
         second_ran = true;
       }));
  ASSERT_TRUE(WaitFor([&] { return second_ran.load(); }));
  EXPECT_FALSE(second_ran_early.load());
  EXPECT_EQ(max_in_scope, 1u);
  EXPECT_EQ(MaxTasks(), 1u);
}

TEST_F(ThreadGroupBlockingTest, BestEffortLimitRisesOnlyThroughTheAdjustment) {
  StartGroup(4, 1, TimeDelta::FromSeconds(30), kShortThreshold);
  SpinGate gate;
  std::atomic<bool> blocked{false};
  size_t max_tasks_in_scope = 0;
  size_t max_best_effort_in_scope = 0;
  std::atomic<bool> second_ran{false};
  const TaskTraits best_effort(TaskPriority::BEST_EFFORT);
  Post(best_effort, BindSingleUse([&] {
         ScopedBlockingCall blocking(FROM_HERE, BlockingType::WILL_BLOCK);
         max_tasks_in_scope = MaxTasks();
         max_best_effort_in_scope = MaxBestEffortTasks();
         blocked = true;
         gate.Pass();
       }));
  ASSERT_TRUE(WaitFor([&] { return blocked.load(); }));
  EXPECT_EQ(max_tasks_in_scope, 5u);
  EXPECT_EQ(max_best_effort_in_scope, 1u);
  Post(best_effort, BindSingleUse([&] { second_ran = true; }));
  ASSERT_TRUE(WaitFor([&] { return second_ran.load(); }));
  EXPECT_EQ(MaxBestEffortTasks(), 2u);
  gate.Open();
  EXPECT_TRUE(WaitFor([&] {
    return MaxTasks() == 4 && MaxBestEffortTasks() == 1;
  }));
}

TEST_F(ThreadGroupBlockingTest, LongMayBlockWithoutQueuedWorkLeavesTheLimit) {
  StartGroup(2, 2, TimeDelta::FromSeconds(30), kShortThreshold);
  size_t max_in_scope = 0;
  WaitableEvent ran;
  Post(TaskTraits(), BindSingleUse([&] {
         ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
         // Past the threshold and one poll period.
         SleepFor(TimeDelta::FromMilliseconds(1500));
         max_in_scope = MaxTasks();
         ran.Signal();
       }));
  ran.Wait();
  EXPECT_EQ(max_in_scope, 2u);
}

TEST_F(ThreadGroupBlockingTest, ShutdownGivesContinueOnShutdownSlotsAway) {
  StartGroup(2, 2);
  const TaskTraits continue_on_shutdown(
      TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN);
  SpinGate blocked_gate;
  SpinGate busy_gate;
  std::atomic<int> started{0};
  // One task already compensated for blocking, one merely busy.
  Post(continue_on_shutdown, BindSingleUse([&] {
         {
           ScopedBlockingCall blocking(FROM_HERE, BlockingType::WILL_BLOCK);
           ++started;
           blocked_gate.Pass();
         }
       }));
  Post(continue_on_shutdown, BindSingleUse([&] {
         ++started;
         busy_gate.Pass();
       }));
  ASSERT_TRUE(WaitFor([&] { return started.load() == 2; }));
  EXPECT_EQ(MaxTasks(), 3u);

  tracker_.BeginShutdown();
  group_->OnShutdownStarted();
  // The blocked task is not raised a second time; the busy one is.
  EXPECT_EQ(MaxTasks(), 4u);

  blocked_gate.Open();
  // Its scope's end changes nothing; its end drops the one raise.
  EXPECT_TRUE(WaitFor([&] { return MaxTasks() == 3; }));
  busy_gate.Open();
  EXPECT_TRUE(WaitFor([&] { return MaxTasks() == 2; }));
}

// A worker given its slot away at shutdown keeps that one raise when it
// later upgrades a MAY_BLOCK scope to WILL_BLOCK: it never counted the scope
// as unresolved, so the upgrade neither raises the limit a second time nor
// resolves a scope it never counted, and the task's end drops the one raise.
TEST_F(ThreadGroupBlockingTest, UpgradeAfterShutdownCompensationRaisesNothing) {
  StartGroup(2, 2);
  SpinGate blocking_gate;
  SpinGate end_gate;
  std::atomic<bool> started{false};
  std::atomic<bool> scopes_done{false};
  std::vector<size_t> seen;
  Post(TaskTraits(TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN),
       BindSingleUse([&] {
         started = true;
         blocking_gate.Pass();
         {
           ScopedBlockingCall may(FROM_HERE, BlockingType::MAY_BLOCK);
           seen.push_back(MaxTasks());
           {
             ScopedBlockingCall will(FROM_HERE, BlockingType::WILL_BLOCK);
             seen.push_back(MaxTasks());  // the upgrade
           }
         }
         seen.push_back(MaxTasks());
         scopes_done = true;
         end_gate.Pass();
       }));
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  tracker_.BeginShutdown();
  group_->OnShutdownStarted();
  EXPECT_EQ(MaxTasks(), 3u);

  blocking_gate.Open();
  const bool scopes_ended = WaitFor([&] { return scopes_done.load(); });
  end_gate.Open();
  ASSERT_TRUE(scopes_ended);
  EXPECT_EQ(seen, (std::vector<size_t>{3, 3, 3}));
  EXPECT_TRUE(WaitFor([&] { return MaxTasks() == 2; }));
}

// A worker given its slot away at shutdown that then blocks for long in a
// MAY_BLOCK scope is left alone by the periodic adjustment: its one raise
// stays until its task ends. Another long-blocked worker is what makes the
// adjustment run.
TEST_F(ThreadGroupBlockingTest, AdjustmentLeavesShutdownCompensatedWorkers) {
  StartGroup(2, 2, TimeDelta::FromSeconds(30), kShortThreshold);
  SpinGate running_gate;
  SpinGate end_gate;
  std::atomic<int> started{0};
  std::atomic<int> blocked{0};
  auto long_blocker = [&] {
    ++started;
    running_gate.Pass();
    ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
    ++blocked;
    end_gate.Pass();
  };
  Post(TaskTraits(TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN),
       BindSingleUse(long_blocker));
  Post(TaskTraits(TaskShutdownBehavior::SKIP_ON_SHUTDOWN),
       BindSingleUse(long_blocker));
  ASSERT_TRUE(WaitFor([&] { return started.load() == 2; }));
  tracker_.BeginShutdown();
  group_->OnShutdownStarted();
  EXPECT_EQ(MaxTasks(), 3u);
  // Work that shutdown waits for takes the slot given away ...
  std::atomic<bool> third_started{false};
  Post(TaskTraits(TaskShutdownBehavior::BLOCK_SHUTDOWN), BindSingleUse([&] {
         third_started = true;
         end_gate.Pass();
       }));
  ASSERT_TRUE(WaitFor([&] { return third_started.load(); }));
  // ... so both blocked workers stand in the way of the limit.
  running_gate.Open();
  ASSERT_TRUE(WaitFor([&] { return blocked.load() == 2; }));
  // Only the worker whose blocking was counted is compensated (one pass of
  // the adjustment raises for every worker under one hold of the lock).
  const bool raised = WaitFor([&] { return MaxTasks() >= 4; });
  const size_t after_adjustment = MaxTasks();
  end_gate.Open();
  EXPECT_TRUE(raised);
  EXPECT_EQ(after_adjustment, 4u);
  EXPECT_TRUE(WaitFor([&] { return MaxTasks() == 2; }));
}

TEST_F(ThreadGroupBlockingTest, BlockingOutsidePoolTasksChangesNothing) {
  StartGroup(2, 2);
  {
    ScopedBlockingCall blocking(FROM_HERE, BlockingType::WILL_BLOCK);
    ScopedBlockingCall nested(FROM_HERE, BlockingType::MAY_BLOCK);
    EXPECT_EQ(MaxTasks(), 2u);
  }
  EXPECT_EQ(MaxTasks(), 2u);
}

}  // namespace
}  // namespace base
