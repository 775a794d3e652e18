/*
 * Drives a DelayedTaskManager on one thread, with a clock set by hand and a runner that stores
 * posts instead of running them. A test adds tasks, runs the immediate posts so that the manager
 * aims its timer, moves clock_.now and then fires the newest timer itself. A hand-over shows up as
 * a sequence number appended to ripe_, in hand-over order. Moving the clock alone triggers
 * nothing: a task ripens in these tests only when a stored closure is run.
 */
#include "base/task/thread_pool/delayed_task_manager.h"

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_test_support.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Milliseconds on the fake time line, converted to the microseconds the factory takes: At(1100) is
// 1,100,000 us, which is 100 ms after the clock's starting value.
MonotonicTime At(int64_t ms) {
  return MonotonicTime::FromMicroseconds(ms * 1000);
}

class FakeClock : public MonotonicClockSource {
 public:
  MonotonicTime Now() override { return now; }
  MonotonicTime now = At(1000);
};

// Plays the service thread: records every post; the test runs them.
class RecordingRunner : public SingleThreadTaskRunner {
 public:
  struct Post {
    SingleUseClosure task;
    MonotonicTime run_time;  // Null for immediate posts.
    DelayPolicy policy = DelayPolicy::MAY_RUN_LATE;
  };

  bool PostDelayedTask(const SourceLocation& location, SingleUseClosure task,
                       TimeDelta delay) override {
    // Immediate posts must arrive here with no delay, since the timer comes through
    // PostDelayedTaskAt. The null run time stored below is what RunImmediate and Timers use to
    // tell the two kinds apart.
    EXPECT_TRUE(delay.IsZero());
    posted_from.push_back(location.ToString());
    posts.push_back({std::move(task), MonotonicTime(), {}});
    return true;
  }
  bool PostNonNestableDelayedTask(const SourceLocation& location,
                                  SingleUseClosure task,
                                  TimeDelta delay) override {
    return PostDelayedTask(location, std::move(task), delay);
  }
  bool PostDelayedTaskAt(const SourceLocation& location, SingleUseClosure task,
                         MonotonicTime run_time, DelayPolicy policy) override {
    posted_from.push_back(location.ToString());
    posts.push_back({std::move(task), run_time, policy});
    return true;
  }
  bool IsOnCurrentSequence() const override { return on_current_sequence; }

  // Runs the immediate posts (and the ones they make).
  void RunImmediate() {
    // The closure is moved out and its entry erased before it runs, because running it may append
    // to posts. The scan then restarts at the front, so the oldest immediate post goes next, and
    // it ends once only timer posts are left.
    for (size_t i = 0; i < posts.size();) {
      if (!posts[i].run_time.IsNull()) {
        ++i;
        continue;
      }
      SingleUseClosure task = std::move(posts[i].task);
      posts.erase(posts.begin() + static_cast<ptrdiff_t>(i));
      std::move(task).Run();
      i = 0;
    }
  }
  // The pending timer posts (cancelled ones included).
  std::vector<Post*> Timers() {
    // The pointers lead into posts. Appending to a deque keeps them valid, but an erase in
    // RunImmediate may not, so fetch them again after calling it. Entries whose closure FireTimer
    // has moved out stay in posts and are skipped here.
    std::vector<Post*> timers;
    for (Post& post : posts)
      if (!post.run_time.IsNull() && post.task) timers.push_back(&post);
    return timers;
  }

  std::deque<Post> posts;
  // The text of every post's location, in posting order.
  std::vector<std::string> posted_from;
  // Whether the test plays the service thread when the manager asks.
  bool on_current_sequence = true;
};

class DelayedTaskManagerTest : public testing::Test {
 protected:
  // Builds a task queued at the fake clock's current time. The sequence number is set by hand
  // because it both breaks ties between equal run times and identifies the task in ripe_.
  TaskRecord Delayed(MonotonicTime run_time, int32_t sequence_num,
                     DelayPolicy policy = DelayPolicy::MAY_RUN_LATE,
                     TimeDelta leeway = TimeDelta()) {
    TaskRecord task(FROM_HERE, BindSingleUse([] {}), clock_.now, run_time,
                    leeway, policy);
    task.sequence_num = sequence_num;
    return task;
  }
  // Records the number of the ripe task and lets the task go without running its closure. The
  // callback holds a plain pointer to ripe_, so it must not run once the fixture is being
  // destroyed.
  DelayedTaskManager::PostNowCallback Recorder() {
    return BindSingleUse(
        [](std::vector<int32_t>* ripe, TaskRecord task) {
          ripe->push_back(task.sequence_num);
        },
        &ripe_);
  }
  // Runs the last timer post as the service thread would when it fires.
  void FireTimer() {
    // The last entry is the current timer; earlier ones may be cancelled. Moving the closure out
    // keeps the same post from being fired twice. The final RunImmediate carries out a re-aim that
    // was posted rather than done directly. A failed assertion leaves only this helper, not the
    // calling test.
    std::vector<RecordingRunner::Post*> timers = runner_->Timers();
    ASSERT_FALSE(timers.empty());
    SingleUseClosure task = std::move(timers.back()->task);
    std::move(task).Run();
    runner_->RunImmediate();
  }

  // Declared before manager_ so that it is destroyed after it, as the manager keeps a pointer to
  // the clock.
  FakeClock clock_;
  TaskRunnerRef<RecordingRunner> runner_ = MakeTaskRunnerRef<RecordingRunner>();
  DelayedTaskManager manager_{&clock_};
  std::vector<int32_t> ripe_;
};

TEST_F(DelayedTaskManagerTest, TasksBeforeStartWaitAndStartAimsTheTimer) {
  // The later task goes in first, so a timer at 1200 shows that run time, not insertion order,
  // picks the top.
  manager_.AddDelayedTask(Delayed(At(1300), 1), Recorder());
  manager_.AddDelayedTask(Delayed(At(1200), 2), Recorder());
  EXPECT_TRUE(runner_->posts.empty());

  manager_.Start(runner_);
  runner_->RunImmediate();
  std::vector<RecordingRunner::Post*> timers = runner_->Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0]->run_time, At(1200));

  // 1250 is past 1200 but short of 1300: one task is ripe, and the other needs a new timer.
  clock_.now = At(1250);
  FireTimer();
  EXPECT_EQ(ripe_, (std::vector<int32_t>{2}));
  // Re-aimed at the remaining task.
  EXPECT_EQ(runner_->Timers().back()->run_time, At(1300));
  clock_.now = At(1300);
  FireTimer();
  EXPECT_EQ(ripe_, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(manager_.NumWaitingTasksForTesting(), 0u);
}

// The tasks are added as 7, 5, 6 and come out as 5, 6, 7: the sequence number decides between
// equal run times, not the order of the calls.
TEST_F(DelayedTaskManagerTest, EqualRunTimesGoInPostingOrder) {
  manager_.Start(runner_);
  manager_.AddDelayedTask(Delayed(At(1100), 7), Recorder());
  manager_.AddDelayedTask(Delayed(At(1100), 5), Recorder());
  manager_.AddDelayedTask(Delayed(At(1100), 6), Recorder());
  runner_->RunImmediate();
  clock_.now = At(1100);
  FireTimer();
  EXPECT_EQ(ripe_, (std::vector<int32_t>{5, 6, 7}));
}

TEST_F(DelayedTaskManagerTest, InsertionThatKeepsTheTopPostsNothing) {
  manager_.Start(runner_);
  manager_.AddDelayedTask(Delayed(At(1100), 1), Recorder());
  // The immediate posts are not run in this test, so the count can only grow. Start with nothing
  // waiting and the first addition make one post between them.
  const size_t posts = runner_->posts.size();
  EXPECT_EQ(posts, 1u);
  manager_.AddDelayedTask(Delayed(At(1500), 2), Recorder());
  EXPECT_EQ(runner_->posts.size(), posts);
  // An earlier task moves the top: a new schedule post.
  manager_.AddDelayedTask(Delayed(At(1050), 3), Recorder());
  EXPECT_EQ(runner_->posts.size(), posts + 1);
}

TEST_F(DelayedTaskManagerTest, LongPreciseDelaysMayRunLate) {
  // The parameter is read afresh by every Start.
  ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
  struct Case {
    const char* max_precise_delay;  // Null: the default, 36 ms.
    int64_t delay_ms;
    DelayPolicy expected;
  };
  // The limit itself already counts as long: with 36 ms, a delay of 35 stays PRECISE and 36 may
  // run late. The 35 ms case under "10ms" and the 45 ms case under "50ms" would both come out the
  // other way under the default.
  for (const Case& c : {Case{nullptr, 35, DelayPolicy::PRECISE},
                        Case{nullptr, 36, DelayPolicy::MAY_RUN_LATE},
                        Case{"10ms", 9, DelayPolicy::PRECISE},
                        Case{"10ms", 10, DelayPolicy::MAY_RUN_LATE},
                        Case{"10ms", 35, DelayPolicy::MAY_RUN_LATE},
                        Case{"50ms", 45, DelayPolicy::PRECISE}}) {
    // Lives for one iteration, so an override does not leak into the next case. It has to be in
    // place before Start, which reads the parameter; hence also a new manager for each case.
    std::optional<ScopedFeatureParamsForTesting> params;
    if (c.max_precise_delay) {
      params.emplace(kAddTaskLeeway,
                     FeatureParams{{"max_precise_delay", c.max_precise_delay}});
    }
    DelayedTaskManager manager(&clock_);
    TaskRunnerRef<RecordingRunner> runner =
        MakeTaskRunnerRef<RecordingRunner>();
    manager.Start(runner);
    manager.AddDelayedTask(
        Delayed(clock_.now + TimeDelta::FromMilliseconds(c.delay_ms), 1,
                DelayPolicy::PRECISE),
        Recorder());
    runner->RunImmediate();
    const char* limit = c.max_precise_delay ? c.max_precise_delay : "36ms";
    ASSERT_EQ(runner->Timers().size(), 1u) << limit << ", " << c.delay_ms;
    EXPECT_EQ(runner->Timers()[0]->policy, c.expected)
        << limit << ", " << c.delay_ms;
  }
}

// Ripe from 1100 - 20 = 1080 on. The firing at 1079 hands over nothing but must leave a new timer
// behind, or the second FireTimer would find none.
TEST_F(DelayedTaskManagerTest, MayRunEarlyTaskIsRipeAtRunTimeMinusLeeway) {
  manager_.Start(runner_);
  manager_.AddDelayedTask(Delayed(At(1100), 1, DelayPolicy::MAY_RUN_EARLY,
                                  TimeDelta::FromMilliseconds(20)),
                          Recorder());
  runner_->RunImmediate();
  clock_.now = At(1079);
  FireTimer();
  EXPECT_TRUE(ripe_.empty());
  clock_.now = At(1080);
  FireTimer();
  EXPECT_EQ(ripe_, (std::vector<int32_t>{1}));
}

// Run is empty because only the receiver's existence matters: destroying the Target invalidates
// the weak handle bound into the task.
struct Target {
  void Run() {}
  WeakHandleFactory<Target> weak_factory{this};
};

// The clock stays at 1000 throughout, so task 1, due at 5000, can be handed over only because it
// is cancelled. It still goes through its post-now callback instead of being dropped, while task 2
// keeps waiting.
TEST_F(DelayedTaskManagerTest, CancelledTopTaskIsHandedOverEarly) {
  manager_.Start(runner_);
  auto target = std::make_unique<Target>();
  TaskRecord cancellable(FROM_HERE,
                         BindSingleUse(&Target::Run,
                                       target->weak_factory.GetWeakHandle()),
                         clock_.now, At(5000), TimeDelta());
  cancellable.sequence_num = 1;
  manager_.AddDelayedTask(std::move(cancellable), Recorder());
  manager_.AddDelayedTask(Delayed(At(6000), 2), Recorder());
  runner_->RunImmediate();
  target.reset();  // The task's receiver is gone: it is cancelled.

  FireTimer();  // Long before 5000 ms.
  EXPECT_EQ(ripe_, (std::vector<int32_t>{1}));
  EXPECT_EQ(manager_.NumWaitingTasksForTesting(), 1u);
}

// The post-now callback here would run the task, so a zero run count also shows that destruction
// does not call it. The counters sit outside the inner scope because the closure updates them
// while the manager is being destroyed.
TEST_F(DelayedTaskManagerTest, DestructionDestroysWaitingTasksUnrun) {
  std::atomic<int> runs{0};
  std::atomic<int> destroyed{0};
  {
    DelayedTaskManager manager(&clock_);
    TaskRecord task(FROM_HERE, test::CountingClosure(&runs, &destroyed),
                    clock_.now, At(2000), TimeDelta());
    manager.AddDelayedTask(
        std::move(task),
        BindSingleUse([](TaskRecord task) { std::move(task.callback).Run(); }));
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(DelayedTaskManagerTest, ShutdownCancelsTheTimer) {
  manager_.Start(runner_);
  manager_.AddDelayedTask(Delayed(At(1100), 1), Recorder());
  runner_->RunImmediate();
  ASSERT_EQ(runner_->Timers().size(), 1u);
  manager_.Shutdown();
  // Lets a posted cancellation take effect before the timer is fired. The timer's entry stays in
  // posts, which is why FireTimer still finds one; at 2000 the task would otherwise be ripe.
  runner_->RunImmediate();
  // The timer's wrapper no longer runs the closure.
  clock_.now = At(2000);
  FireTimer();
  EXPECT_TRUE(ripe_.empty());
}

// Every post names a fixed place, whatever line makes it now.
TEST_F(DelayedTaskManagerTest, PostsNameFixedPlaces) {
  manager_.AddDelayedTask(Delayed(At(1300), 1), Recorder());
  manager_.Start(runner_);
  runner_->RunImmediate();
  manager_.AddDelayedTask(Delayed(At(1200), 2), Recorder());
  runner_->RunImmediate();
  // Tasks ripen off the service thread: the re-aim is posted there.
  runner_->on_current_sequence = false;
  clock_.now = At(1200);
  FireTimer();
  EXPECT_EQ(ripe_, (std::vector<int32_t>{2}));
  manager_.Shutdown();

  const std::string file = "@base/task/thread_pool/delayed_task_manager.cc:";
  // posted_from keeps the whole history, while posts shrinks. The task added before Start posts
  // nothing. Start, the earlier task at 1200 and the ripening off the service thread each make one
  // immediate post, and each is followed by a timer post; Shutdown comes last. The strings are
  // compared exactly, number included.
  EXPECT_EQ(runner_->posted_from,
            (std::vector<std::string>{
                "Start" + file + "75",
                "ScheduleProcessRipeTasksOnServiceThread" + file + "235",
                "AddDelayedTask" + file + "116",
                "ScheduleProcessRipeTasksOnServiceThread" + file + "235",
                "ProcessRipeTasks" + file + "157",
                "ScheduleProcessRipeTasksOnServiceThread" + file + "235",
                "Shutdown" + file + "192",
            }));
}

}  // namespace
}  // namespace base
