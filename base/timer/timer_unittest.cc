/*
 * Exercises the timers on real task runners, run loops and threads with delays of a few
 * milliseconds. Most tests start a timer, let the loop run for a while, and then count the runs;
 * several keep the loop going past the expected run to catch an extra one. The last two tests move
 * the timer to another thread and use a posted quit closure to hand control and results back.
 */
#include "base/timer/timer.h"

#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr TimeDelta kShort = TimeDelta::FromMilliseconds(10);

// Owns the executor that gives the test thread its task runner, which timers without a runner of
// their own post to.
class TimerTest : public testing::Test {
 protected:
  // Runs this thread's tasks for `duration`.
  void RunFor(TimeDelta duration) {
    // The quit is a delayed task on the same runner as the timers, so timers falling due in the
    // meantime get their turn before the loop ends.
    RunLoop run_loop;
    executor_.GetTaskRunner()->PostDelayedTask(FROM_HERE,
                                               run_loop.QuitClosure(), duration);
    run_loop.Run();
  }

  ThreadTaskExecutor executor_;
};

void Increment(int* count) { ++*count; }

TEST_F(TimerTest, OneShotRunsOnceAfterItsDelay) {
  OneShotTimer timer;
  int runs = 0;
  // Read before Start, so start + kShort is a lower bound for both the desired and the actual run
  // time.
  const MonotonicTime start = MonotonicNow();
  MonotonicTime ran_at;
  RunLoop run_loop;
  timer.Start(FROM_HERE, kShort,
              BindSingleUse(
                  [](int* runs, MonotonicTime* ran_at, RunLoop* loop) {
                    ++*runs;
                    *ran_at = MonotonicNow();
                    loop->Quit();
                  },
                  &runs, &ran_at, &run_loop));
  EXPECT_TRUE(timer.IsRunning());
  EXPECT_GE(timer.desired_run_time(), start + kShort);
  run_loop.Run();
  EXPECT_EQ(runs, 1);
  EXPECT_GE(ran_at - start, kShort);
  EXPECT_FALSE(timer.IsRunning());
  // The first loop quits from inside the task; this extra 30 ms would expose a second run.
  RunFor(3 * kShort);
  EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, RestartCancelsTheEarlierTask) {
  OneShotTimer timer;
  std::vector<int> ran;
  auto record = [](std::vector<int>* ran, int n) { ran->push_back(n); };
  timer.Start(FROM_HERE, kShort, BindSingleUse(record, &ran, 1));
  // The loop has not run yet, so the first post is still pending when this Start cancels it. The
  // 50 ms below cover both due times, 10 ms and 20 ms.
  timer.Start(FROM_HERE, 2 * kShort, BindSingleUse(record, &ran, 2));
  RunFor(5 * kShort);
  EXPECT_EQ(ran, std::vector<int>({2}));
}

TEST_F(TimerTest, NegativeDelayRunsAtOnce) {
  OneShotTimer timer;
  int runs = 0;
  // Clamped to zero when posted, so the task is ready without any waiting.
  timer.Start(FROM_HERE, TimeDelta::FromSeconds(-5),
              BindSingleUse(&Increment, &runs));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 1);
}

TEST_F(TimerTest, OneShotTaskMayDestroyItsTimer) {
  auto timer = std::make_unique<OneShotTimer>();
  int runs = 0;
  timer->Start(FROM_HERE, TimeDelta(),
               BindSingleUse(
                   [](std::unique_ptr<OneShotTimer>* timer, int* runs) {
                     // Destroys the timer while its own RunUserTask is still on the stack. The
                     // bound arguments used on the next line stay valid because the closure was
                     // moved out of the timer first.
                     timer->reset();
                     ++*runs;
                   },
                   &timer, &runs));
  RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(timer, nullptr);
}

TEST_F(TimerTest, StopAndDestructionCancel) {
  int runs = 0;
  {
    OneShotTimer timer;
    timer.Start(FROM_HERE, TimeDelta(), BindSingleUse(&Increment, &runs));
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    // Never stopped explicitly: its destructor at the closing brace is what cancels the post.
    OneShotTimer destroyed;
    destroyed.Start(FROM_HERE, TimeDelta(), BindSingleUse(&Increment, &runs));
  }
  // Run only after both timers are gone, so a post that escaped cancellation would show up in the
  // count.
  RunLoop().RunUntilIdle();
  EXPECT_EQ(runs, 0);
}

TEST_F(TimerTest, FireNowRunsTheTaskAtOnce) {
  OneShotTimer timer;
  int runs = 0;
  // With an hour's delay and no run loop, only FireNow can account for the increment.
  timer.Start(FROM_HERE, TimeDelta::FromHours(1),
              BindSingleUse(&Increment, &runs));
  timer.FireNow();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, MaximalDelayNeverRuns) {
  OneShotTimer timer;
  int runs = 0;
  timer.Start(FROM_HERE, TimeDelta::Max(), BindSingleUse(&Increment, &runs));
  EXPECT_TRUE(timer.desired_run_time().IsMax());
  RunFor(kShort);
  EXPECT_EQ(runs, 0);
  // The post is still pending, since an infinite delay schedules a task that does not come due.
  EXPECT_TRUE(timer.IsRunning());
}

TEST_F(TimerTest, ResettingAFiredOneShotTimerIsFatal) {
  // FireNow moves the task out, so Reset finds none and its check stops the process. The whole
  // block runs in the death test's child process.
  EXPECT_DEATH(
      {
        OneShotTimer timer;
        timer.Start(FROM_HERE, TimeDelta(), BindSingleUse([] {}));
        timer.FireNow();
        timer.Reset();
      },
      "");
}

TEST_F(TimerTest, RepeatingRunsUntilStoppedFromItsTask) {
  RepeatingTimer timer;
  int runs = 0;
  std::vector<bool> running_inside;
  RunLoop run_loop;
  timer.Start(FROM_HERE, TimeDelta::FromMilliseconds(2),
              BindReusable(
                  [](RepeatingTimer* timer, int* runs,
                     std::vector<bool>* running_inside) {
                    // The next run is already scheduled.
                    running_inside->push_back(timer->IsRunning());
                    // On the third run the fourth is already scheduled, so Stop has a real post to
                    // cancel.
                    if (++*runs == 3) timer->Stop();
                  },
                  &timer, &runs, &running_inside));
  // A fixed 300 ms window rather than a quit at the third run, so that a fourth run would be
  // noticed.
  RunFor(30 * kShort);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(running_inside, std::vector<bool>(3, true));
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(TimerTest, ReusableOneShotKeepsItsTaskForReset) {
  int runs = 0;
  ReusableOneShotTimer timer(FROM_HERE, kShort,
                             BindReusable(&Increment, &runs));
  EXPECT_FALSE(timer.IsRunning());
  // The first start: Reset uses the delay and task that the constructor stored.
  timer.Reset();
  RunFor(3 * kShort);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(timer.IsRunning());
  // Works after firing because this kind keeps its task, whereas a OneShotTimer would stop the
  // process here.
  timer.Reset();
  RunFor(3 * kShort);
  EXPECT_EQ(runs, 2);
}

TEST_F(TimerTest, TasksRunOnTheTimersRunner) {
  Thread other("TimerThread");
  ASSERT_TRUE(other.Start());
  ASSERT_TRUE(other.WaitUntilThreadStarted());
  OneShotTimer timer;
  // Zero marks "not run yet", which the first check after the loop relies on.
  PlatformThreadId ran_on = 0;
  RunLoop run_loop;
  // A timer is used on the sequence of the runner it is given, so it is
  // set up there; the task must come back on that runner.
  TaskRunnerRef<SingleThreadTaskRunner> other_runner = other.GetTaskRunner();
  other_runner->PostTask(
      FROM_HERE,
      BindSingleUse(
          [](OneShotTimer* timer, TaskRunnerRef<SingleThreadTaskRunner> runner,
             PlatformThreadId* ran_on,
             TaskRunnerRef<SingleThreadTaskRunner> back,
             SingleUseClosure quit) {
            // Set before Start, which posts immediately and would otherwise use the current
            // sequence's default runner.
            timer->SetTaskRunner(runner);
            timer->Start(
                FROM_HERE, TimeDelta(),
                BindSingleUse(
                    [](PlatformThreadId* ran_on,
                       TaskRunnerRef<SingleThreadTaskRunner> back,
                       SingleUseClosure quit) {
                      *ran_on = CurrentThreadId();
                      // Posted after ran_on is written, so the test thread reads it only once the
                      // loop has been told to quit.
                      back->PostTask(FROM_HERE, std::move(quit));
                    },
                    ran_on, std::move(back), std::move(quit)));
          },
          &timer, other_runner, &ran_on, executor_.GetTaskRunner(),
          run_loop.QuitClosure()));
  run_loop.Run();
  EXPECT_NE(ran_on, 0);
  EXPECT_NE(ran_on, CurrentThreadId());
  // Stops the thread while `timer` and the other locals its tasks point to are still in scope.
  other.Stop();
}

TEST_F(TimerTest, TimerStartedOnAThreadPostsToThatThread) {
  Thread other("TimerThread");
  ASSERT_TRUE(other.Start());
  // Kept on the heap so that ownership can be passed to the other thread for deletion at the end.
  struct Shared {
    RepeatingTimer timer;
    PlatformThreadId started_on = 0;
    PlatformThreadId ran_on = 0;
    TaskRunnerRef<SingleThreadTaskRunner> back;
    SingleUseClosure quit;
  };
  auto shared = std::make_unique<Shared>();
  RunLoop run_loop;
  shared->back = executor_.GetTaskRunner();
  shared->quit = run_loop.QuitClosure();
  // Everything of `shared` is used on `other` until the quit comes back.
  other.GetTaskRunner()->PostTask(
      FROM_HERE, BindSingleUse(
                     [](Shared* shared) {
                       shared->started_on = CurrentThreadId();
                       // No runner is set, so the timer has to pick up the sequence that this task
                       // runs on.
                       shared->timer.Start(
                           FROM_HERE, TimeDelta::FromMilliseconds(1),
                           BindReusable(
                               [](Shared* shared) {
                                 shared->ran_on = CurrentThreadId();
                                 // Stopped before quitting: another run would post a quit closure
                                 // that has already been moved out.
                                 shared->timer.Stop();
                                 shared->back->PostTask(
                                     FROM_HERE, std::move(shared->quit));
                               },
                               shared));
                     },
                     shared.get()));
  run_loop.Run();
  EXPECT_EQ(shared->ran_on, shared->started_on);
  EXPECT_NE(shared->ran_on, CurrentThreadId());
  // The timer goes on its own sequence.
  other.GetTaskRunner()->DeleteSoon(FROM_HERE, std::move(shared));
  other.Stop();
}

}  // namespace
}  // namespace base
