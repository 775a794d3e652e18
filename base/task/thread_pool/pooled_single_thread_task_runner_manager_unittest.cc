/*
 * Exercises the manager with real threads: where a runner's tasks run, what the threads are
 * called, when workers come and go, and how posts behave under shutdown, a run policy or a
 * replaced manager. The fixture starts a service thread, then the delayed task manager, then the
 * manager, and joins the workers before the manager goes. Many tests learn about a worker by
 * running a closure on its runner and waiting, so what the closure wrote can be read afterwards
 * without a lock.
 */
#include "base/task/thread_pool/pooled_single_thread_task_runner_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "base/files/file_descriptor_watcher.h"
#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/delayed_task_manager.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group_test_support.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/threading/current_thread_type.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/time/clock_source.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Mode = SingleThreadTaskRunnerThreadMode;
using test::WaitFor;

class SingleThreadRunnerManagerTest : public testing::Test {
 protected:
  SingleThreadRunnerManagerTest() {
    // The pool's service thread has the IO pump: pool tasks watch
    // descriptors through it.
    CHECK(service_thread_.Start(ThreadOptions(MessagePumpType::IO, 0)));
    delayed_task_manager_.Start(service_thread_.GetTaskRunner());
    manager_->Start(service_thread_.GetTaskRunner());
  }
  ~SingleThreadRunnerManagerTest() override {
    // The service thread stops first, so that it no longer hands ripe delayed tasks to workers
    // that are being joined. manager_ may be null, as a test can destroy it itself.
    service_thread_.Stop();
    if (manager_)
      manager_->JoinWorkersForTesting();
    manager_.reset();
  }

  // Runs `closure` on `runner` and waits for it.
  static void RunOn(const TaskRunnerRef<SingleThreadTaskRunner>& runner,
                    SingleUseClosure closure) {
    WaitableEvent done;
    // When the post is refused, the assertion leaves this function before Wait(), which would
    // otherwise block on a signal that never comes.
    ASSERT_TRUE(runner->PostTask(
        FROM_HERE, BindSingleUse(
                       [](SingleUseClosure inner, WaitableEvent* event) {
                         std::move(inner).Run();
                         event->Signal();
                       },
                       std::move(closure), &done)));
    done.Wait();
  }
  static PlatformThreadId ThreadOf(
      const TaskRunnerRef<SingleThreadTaskRunner>& runner) {
    PlatformThreadId id = 0;
    RunOn(runner, BindSingleUse([&id] { id = CurrentThreadId(); }));
    return id;
  }
  static std::string NameOf(
      const TaskRunnerRef<SingleThreadTaskRunner>& runner) {
    std::string name;
    RunOn(runner, BindSingleUse([&name] { name = CurrentThreadName(); }));
    return name;
  }

  // Order matters: members are built top down and destroyed bottom up, so the tracker and the
  // delayed task manager exist before manager_ and outlive it.
  TaskTracker tracker_;
  Thread service_thread_{"TestService"};
  DelayedTaskManager delayed_task_manager_{
      DefaultClocks::Get<MonotonicClockSource>()};
  std::unique_ptr<SingleThreadRunnerManager> manager_ =
      std::make_unique<SingleThreadRunnerManager>(tracker_.GetTrackedRef(),
                                                  &delayed_task_manager_);
};

TEST_F(SingleThreadRunnerManagerTest, ThreadsAreNamedAfterTheirEnvironment) {
  auto dedicated = manager_->CreateSingleThreadRunner(
      {TaskPriority::USER_BLOCKING, TaskShutdownBehavior::SKIP_ON_SHUTDOWN,
       MayBlock()},
      Mode::DEDICATED);
  auto shared = manager_->CreateSingleThreadRunner(
      {TaskPriority::USER_VISIBLE}, Mode::SHARED);
  // USER_BLOCKING is too high for utility, so the base is 0, and MayBlock() adds 1: table entry 1,
  // with no "Shared" for a dedicated thread.
  EXPECT_EQ(NameOf(dedicated), "ThreadPoolSingleThreadForegroundBlocking");
  // The utility environment is not used by default.
  EXPECT_EQ(NameOf(shared), "ThreadPoolSingleThreadSharedForeground");
}

void IgnoreScheduling(PlatformThreadId, ThreadType) {}

TEST_F(SingleThreadRunnerManagerTest, UtilityEnvironmentNeedsItsFeature) {
  if (!CanUseLowThreadTypeForWorkers())
    GTEST_SKIP() << "this process may not move a thread back from kLow";
  // Utility workers apply kLow; the kernel is left alone.
  const internal::ThreadSchedulingFunction previous =
      internal::SetThreadSchedulingFunctionForTesting(&IgnoreScheduling);
  manager_->JoinWorkersForTesting();
  manager_.reset();
  // The feature is read in Start(), so the fixture's manager, started without it, is replaced by
  // one started after this override.
  ScopedFeatureStateForTesting feature("UseUtilityThreadGroup", true);
  manager_ = std::make_unique<SingleThreadRunnerManager>(
      tracker_.GetTrackedRef(), &delayed_task_manager_);
  manager_->Start(service_thread_.GetTaskRunner());

  struct Case {
    TaskTraits traits;
    Mode mode;
    const char* name;
  };
  // The expected table entries are 2, 2 + 1 = 3, 0 and 0. FOREGROUND_THREADS_ONLY keeps the third
  // case out of utility, USER_BLOCKING the fourth. The second lands on 3 only where background
  // threads may not be used, as background comes first for BEST_EFFORT.
  const Case cases[] = {
      {{TaskPriority::USER_VISIBLE},
       Mode::SHARED,
       "ThreadPoolSingleThreadSharedUtility"},
      {{TaskPriority::BEST_EFFORT, MayBlock()},
       Mode::DEDICATED,
       "ThreadPoolSingleThreadUtilityBlocking"},
      {{TaskPriority::USER_VISIBLE, ThreadPolicy::FOREGROUND_THREADS_ONLY},
       Mode::DEDICATED,
       "ThreadPoolSingleThreadForeground"},
      {{TaskPriority::USER_BLOCKING},
       Mode::SHARED,
       "ThreadPoolSingleThreadSharedForeground"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(manager_->CreateSingleThreadRunner(c.traits, c.mode)),
              c.name);
  }
  // The workers are joined before the previous scheduling function is put back, so that none of
  // them can reach it.
  manager_->JoinWorkersForTesting();
  manager_.reset();
  internal::SetThreadSchedulingFunctionForTesting(previous);
}

TEST_F(SingleThreadRunnerManagerTest, SharedRunnersShareByShutdownClass) {
  const TaskTraits skip(TaskShutdownBehavior::SKIP_ON_SHUTDOWN);
  auto a = manager_->CreateSingleThreadRunner(skip, Mode::SHARED);
  auto b = manager_->CreateSingleThreadRunner(skip, Mode::SHARED);
  // Differs from the two runners above in shutdown class: those use column 1 of the shared table,
  // this one column 0, hence two workers for three runners.
  auto c = manager_->CreateSingleThreadRunner(
      {TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN}, Mode::SHARED);
  EXPECT_EQ(ThreadOf(a), ThreadOf(b));
  EXPECT_NE(ThreadOf(a), ThreadOf(c));
  EXPECT_EQ(manager_->NumWorkersForTesting(), 2u);
}

TEST_F(SingleThreadRunnerManagerTest, RunnerKnowsItsThreadAndKeepsOrder) {
  auto runner = manager_->CreateSingleThreadRunner({}, Mode::DEDICATED);
  EXPECT_FALSE(runner->IsOnCurrentSequence());
  bool on_sequence = false;
  RunOn(runner, BindSingleUse([&] {
          on_sequence = runner->IsOnCurrentSequence();
        }));
  EXPECT_TRUE(on_sequence);

  std::string order;
  WaitableEvent done;
  for (char c = 'a'; c <= 'e'; ++c)
    runner->PostTask(FROM_HERE, BindSingleUse([&order, c] { order += c; }));
  // Posted last, so its signal means that the five appends have run. Only the one worker writes
  // the string, and this thread reads it after Wait().
  runner->PostTask(FROM_HERE, BindSingleUse([&] { done.Signal(); }));
  done.Wait();
  EXPECT_EQ(order, "abcde");
}

TEST_F(SingleThreadRunnerManagerTest, DedicatedThreadEndsWithItsRunner) {
  auto shared = manager_->CreateSingleThreadRunner({}, Mode::SHARED);
  auto dedicated = manager_->CreateSingleThreadRunner({}, Mode::DEDICATED);
  ThreadOf(shared);
  ThreadOf(dedicated);
  EXPECT_EQ(manager_->NumWorkersForTesting(), 2u);
  dedicated = nullptr;
  // The last reference may be the sequence's, dropped on the worker.
  EXPECT_TRUE(WaitFor([&] { return manager_->NumWorkersForTesting() == 1; }));
  shared = nullptr;
  // Nothing signals that a worker was kept, so the test allows 50 ms for a wrong removal to show.
  SleepFor(TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(manager_->NumWorkersForTesting(), 1u);
}

TEST_F(SingleThreadRunnerManagerTest, DelayedPostKeepsTheRunnerAlive) {
  auto runner = manager_->CreateSingleThreadRunner({}, Mode::DEDICATED);
  WaitableEvent ran;
  // Taken before the post, so the measured span covers at least the whole delay, however late the
  // worker runs.
  const MonotonicTime posted = MonotonicNow();
  MonotonicTime run_at;
  ASSERT_TRUE(runner->PostDelayedTask(FROM_HERE, BindSingleUse([&] {
                                        run_at = MonotonicNow();
                                        ran.Signal();
                                      }),
                                      TimeDelta::FromMilliseconds(100)));
  runner = nullptr;  // the pending task holds it
  ran.Wait();
  EXPECT_GE(run_at - posted, TimeDelta::FromMilliseconds(100));
}

TEST_F(SingleThreadRunnerManagerTest, BestEffortWaitsForTheRunPolicy) {
  auto runner = manager_->CreateSingleThreadRunner(
      {TaskPriority::BEST_EFFORT}, Mode::DEDICATED);
  tracker_.SetRunPolicy(RunPolicy::RUN_FOREGROUND_ONLY);
  std::atomic<bool> ran{false};
  // With BEST_EFFORT held back, the push leaves the worker asleep: the task is queued, awake_
  // stays false and no signal is sent.
  runner->PostTask(FROM_HERE, BindSingleUse([&] { ran = true; }));
  SleepFor(TimeDelta::FromMilliseconds(150));
  EXPECT_FALSE(ran.load());
  tracker_.SetRunPolicy(RunPolicy::RUN_ALL);
  // Must follow SetRunPolicy(): each delegate asks the tracker again and wakes its worker only if
  // the head of its queue may now run.
  manager_->NotifyRunPolicyChanged();
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
}

TEST_F(SingleThreadRunnerManagerTest, TasksWatchDescriptorsThroughTheService) {
  auto runner = manager_->CreateSingleThreadRunner({MayBlock()},
                                                   Mode::DEDICATED);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  std::unique_ptr<FileDescriptorWatcher::Controller> controller;
  WaitableEvent readable;
  std::atomic<bool> on_runner{false};
  RunOn(runner, BindSingleUse([&] {
          controller = FileDescriptorWatcher::WatchReadable(
              fds[0], BindReusable([&] {
                char byte;
                // The pipe is non-blocking, so a callback that finds it already emptied gets -1
                // and does nothing, instead of blocking the worker.
                if (read(fds[0], &byte, 1) == 1) {
                  on_runner = runner->IsOnCurrentSequence();
                  readable.Signal();
                }
              }));
        }));
  ASSERT_TRUE(controller);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  readable.Wait();
  EXPECT_TRUE(on_runner.load());
  // The controller is destroyed on the sequence that made it, and before the descriptors are
  // closed, so that no closed or reused number is being watched.
  RunOn(runner, BindSingleUse([&] { controller.reset(); }));
  close(fds[0]);
  close(fds[1]);
}

// Sets a flag when destroyed.
struct DestructionFlag {
  explicit DestructionFlag(std::atomic<bool>* flag) : flag(flag) {}
  // Empties the source so that only the final holder reports. Binding moves the object, and the
  // moved-from temporary would otherwise set the flag at once.
  DestructionFlag(DestructionFlag&& other) noexcept
      : flag(std::exchange(other.flag, nullptr)) {}
  ~DestructionFlag() {
    if (flag)
      *flag = true;
  }
  std::atomic<bool>* flag;
};

TEST_F(SingleThreadRunnerManagerTest, PostRefusedAtShutdownIsLeakedUnrun) {
  auto runner = manager_->CreateSingleThreadRunner(
      {TaskShutdownBehavior::SKIP_ON_SHUTDOWN}, Mode::DEDICATED);
  tracker_.BeginShutdown();
  std::atomic<bool> ran{false};
  std::atomic<bool> destroyed{false};
  EXPECT_FALSE(runner->PostTask(
      FROM_HERE, BindSingleUse([&ran](DestructionFlag) { ran = true; },
                               DestructionFlag(&destroyed))));
  // Neither run nor destroyed: its objects may belong to a sequence that
  // runs nothing any more.
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(destroyed.load());
  tracker_.CompleteShutdown();
}

TEST_F(SingleThreadRunnerManagerTest, RunnersOfAGoneManagerRefuse) {
  auto runner = manager_->CreateSingleThreadRunner({}, Mode::SHARED);
  ThreadOf(runner);
  // The worker may be gone once the manager is, yet the runner still holds a raw pointer to it;
  // the calls below return at IsLive() before following that pointer.
  manager_->JoinWorkersForTesting();
  manager_.reset();
  std::atomic<bool> ran{false};
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindSingleUse([&] { ran = true; })));
  EXPECT_FALSE(runner->IsOnCurrentSequence());

  // A newer manager does not revive them either.
  manager_ = std::make_unique<SingleThreadRunnerManager>(
      tracker_.GetTrackedRef(), &delayed_task_manager_);
  // The new manager has a higher generation even if it lies at the old address, so the number
  // stored in the runner does not match.
  EXPECT_FALSE(runner->PostTask(FROM_HERE, BindSingleUse([&] { ran = true; })));
  EXPECT_FALSE(ran.load());
}

TEST_F(SingleThreadRunnerManagerTest, WorkersCreatedBeforeStartStartWithIt) {
  // Being built last, this manager is the live one, so its runner accepts posts although Start()
  // has not been called.
  SingleThreadRunnerManager late(tracker_.GetTrackedRef(),
                                 &delayed_task_manager_);
  auto runner = late.CreateSingleThreadRunner({}, Mode::DEDICATED);
  std::atomic<bool> ran{false};
  ASSERT_TRUE(runner->PostTask(FROM_HERE, BindSingleUse([&] { ran = true; })));
  SleepFor(TimeDelta::FromMilliseconds(100));
  EXPECT_FALSE(ran.load());
  late.Start(service_thread_.GetTaskRunner());
  EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
  late.JoinWorkersForTesting();
  // Dropped while the manager is still alive, so that the runner's destructor can unregister the
  // dedicated worker, which the join left registered.
  runner = nullptr;
}

}  // namespace
}  // namespace base
