/*
 * Drives the runner through MockTimeEnvironment and checks when tasks run, mostly by comparing
 * against mock time. The tests post through the thread's current runner, through env.runner() and
 * through a timer, then move time by hand, so the expected results do not depend on real time. One
 * test posts from a second thread, and the last one looks at what becomes of a task that is never
 * run.
 */
#include "base/test/mock_time_task_runner.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/timer/timer.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(MockTimeTaskRunnerTest, DelayedTasksRunWhenTimeReachesThem) {
  MockTimeEnvironment env;
  std::vector<std::string> ran;
  const MonotonicTime start = env.NowTicks();
  // Logs the name and the mock milliseconds since `start` at the moment of running, so order and
  // time are checked together.
  auto post = [&](const char* name, int ms) {
    GetCurrentSequencedTaskRunner()->PostDelayedTask(
        FROM_HERE,
        BindSingleUse([&ran, &env, start, name] {
          ran.push_back(std::string(name) + "@" +
                        std::to_string((env.NowTicks() - start).InMilliseconds()));
        }),
        TimeDelta::FromMilliseconds(ms));
  };
  post("b", 20);
  post("a", 10);
  post("c", 20);  // Same run time as "b": posting order.
  post("now", 0);

  env.RunUntilIdle();
  EXPECT_EQ(ran, std::vector<std::string>{"now@0"});
  // Stops 1 ms short of 20: "a" has run at 10, while "b" and "c" stay queued.
  env.FastForwardBy(TimeDelta::FromMilliseconds(19));
  EXPECT_EQ(ran, (std::vector<std::string>{"now@0", "a@10"}));
  EXPECT_EQ(env.NextPendingTaskDelay(), TimeDelta::FromMilliseconds(1));
  env.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(ran, (std::vector<std::string>{"now@0", "a@10", "b@20", "c@20"}));
  EXPECT_EQ(env.NowTicks() - start, TimeDelta::FromMilliseconds(20));
  EXPECT_EQ(env.NextPendingTaskDelay(), TimeDelta::Max());
}

TEST(MockTimeTaskRunnerTest, ClocksMoveTogetherAndOnlyWhenAdvanced) {
  MockTimeEnvironment env;
  const MonotonicTime ticks = env.GetMockTickClock()->Now();
  const WallTime wall = env.GetMockClock()->Now();
  EXPECT_EQ(env.GetMockTickClock()->Now(), ticks);
  env.AdvanceClock(TimeDelta::FromSeconds(3));
  EXPECT_EQ(env.GetMockTickClock()->Now() - ticks, TimeDelta::FromSeconds(3));
  EXPECT_EQ(env.GetMockClock()->Now() - wall, TimeDelta::FromSeconds(3));
}

TEST(MockTimeTaskRunnerTest, TasksPostedByTasksRunAtTheirOwnTime) {
  MockTimeEnvironment env;
  const MonotonicTime start = env.NowTicks();
  std::vector<int64_t> fired_at;
  // Reposts itself 5 ms after each run until three entries are logged, which is what lets
  // FastForwardUntilNoTasksRemain() return.
  std::function<void()> tick = [&] {
    fired_at.push_back((env.NowTicks() - start).InMilliseconds());
    if (fired_at.size() < 3) {
      env.runner()->PostDelayedTask(FROM_HERE, BindSingleUse(tick),
                                    TimeDelta::FromMilliseconds(5));
    }
  };
  env.runner()->PostDelayedTask(FROM_HERE, BindSingleUse(tick),
                                TimeDelta::FromMilliseconds(5));
  env.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(fired_at, (std::vector<int64_t>{5, 10, 15}));
}

TEST(MockTimeTaskRunnerTest, TimersObeyMockTime) {
  MockTimeEnvironment env;
  OneShotTimer timer(env.GetMockTickClock());
  int fired = 0;
  timer.Start(FROM_HERE, TimeDelta::FromMilliseconds(50),
              BindSingleUse([&fired] { ++fired; }));
  env.FastForwardBy(TimeDelta::FromMilliseconds(49));
  EXPECT_EQ(fired, 0);
  // Restarting moves the deadline from the current mock time.
  timer.Reset();
  // The reset at 49 ms with a 50 ms delay puts the deadline at 99. This step reaches 98, the next
  // one 99.
  env.FastForwardBy(TimeDelta::FromMilliseconds(49));
  EXPECT_EQ(fired, 0);
  env.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(fired, 1);

  timer.Start(FROM_HERE, TimeDelta::FromMilliseconds(10),
              BindSingleUse([&fired] { ++fired; }));
  timer.Stop();
  env.FastForwardBy(TimeDelta::FromSeconds(1));
  EXPECT_EQ(fired, 1);
}

TEST(MockTimeTaskRunnerTest, PostsFromOtherThreadsRunOnTheBoundThread) {
  MockTimeEnvironment env;
  bool on_bound_thread = false;
  EXPECT_EQ(env.GetPostCount(), 0u);
  std::thread poster([&] {
    EXPECT_FALSE(env.runner()->IsOnCurrentSequence());
    env.runner()->PostTask(FROM_HERE, BindSingleUse([&] {
      on_bound_thread = env.runner()->IsOnCurrentSequence();
    }));
  });
  // The join orders the post before everything below, so WaitForPostCount(1) finds the count
  // reached and returns without blocking.
  poster.join();
  env.WaitForPostCount(1);
  EXPECT_EQ(env.GetPendingTaskCount(), 1u);
  env.RunUntilIdle();
  EXPECT_TRUE(on_bound_thread);
}

// Marks its destruction; the first of a chain posts the next one's task
// from its destructor, to the thread's runner of that moment.
struct Marker {
  std::vector<std::string>* log;
  std::string name;
  std::unique_ptr<Marker> posts_on_destruction;
  ~Marker() {
    log->push_back(name + " destroyed");
    // The last marker of a chain has no successor, which ends the posting.
    if (!posts_on_destruction) return;
    GetCurrentSequencedTaskRunner()->PostTask(
        FROM_HERE, BindSingleUse([](std::unique_ptr<Marker>) {},
                                 std::move(posts_on_destruction)));
  }
};

// What is still queued at the end is destroyed unrun, with what that
// destruction posts; a task holding the runner itself (a reply on its way
// here does) would otherwise keep the runner alive for good, which the
// AddressSanitizer build reports as a leak.
TEST(MockTimeTaskRunnerTest, TasksLeftAtTheEndAreDestroyedUnrun) {
  // Declared before the environment, because the markers write to it while the environment is
  // being destroyed.
  std::vector<std::string> log;
  {
    MockTimeEnvironment env;
    std::unique_ptr<Marker> first(new Marker{
        &log, "first", std::unique_ptr<Marker>(new Marker{&log, "second", {}})});
    // The bound runner reference makes a cycle: the runner's queue holds the task and the task
    // holds the runner. Mock time is not moved here, so the task is still queued when `env` goes.
    env.runner()->PostDelayedTask(
        FROM_HERE,
        BindSingleUse(
            [](std::vector<std::string>* log, TaskRunnerRef<MockTimeTaskRunner>,
               std::unique_ptr<Marker>) { log->push_back("ran"); },
            &log, env.runner(), std::move(first)),
        TimeDelta::FromSeconds(1));
    EXPECT_TRUE(log.empty());
  }
  // Dropping the queued task destroys "first", whose destructor posts the task holding "second"; a
  // further pass of the drop loop destroys that one. The absence of "ran" shows that the first
  // task was not run.
  EXPECT_EQ(log, (std::vector<std::string>{"first destroyed", "second destroyed"}));
}

}  // namespace
}  // namespace base
