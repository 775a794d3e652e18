#include "base/task/thread_pool/worker_thread.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group_test_support.h"
#include "base/test/blocking_scope_trace_for_testing.h"
#include "base/threading/current_thread_type.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr TimeDelta kSecond = TimeDelta::FromSeconds(1);

// Records the waits WaitForWork makes instead of waiting.
class RecordingWaitDelegate : public WorkerThreadDelegate {
 public:
  RecordingWaitDelegate(TimeDelta sleep_timeout, TimeDelta purge_delay,
                        bool signalled)
      : sleep_timeout_(sleep_timeout),
        purge_delay_(purge_delay),
        signalled_(signalled) {}

  void OnWorkerStarted(WorkerThread*) override {}
  TaskSourceRegistration TakeWork(WorkerThread*) override { return {}; }
  TaskSourceRegistration FinishTaskAndTakeWork(TaskSourceRegistration,
                                               WorkerThread*) override {
    return {};
  }
  TimeDelta SleepTimeout() override { return sleep_timeout_; }
  TimeDelta PurgeDelay(MonotonicTime) override { return purge_delay_; }
  bool TimedWait(TimeDelta timeout) override {
    waits.push_back(timeout);
    return signalled_;
  }

  std::vector<TimeDelta> waits;

 private:
  const TimeDelta sleep_timeout_;
  const TimeDelta purge_delay_;
  const bool signalled_;
};

TEST(WorkerThreadDelegateTest, PurgeDelayIsSixtySecondsInTheFirstMinute) {
  RecordingWaitDelegate delegate(TimeDelta::Max(), kSecond, false);
  const MonotonicTime first = MonotonicTime::FromMicroseconds(1'000'000'250);
  delegate.set_first_sleep_time_for_testing(first);

  // 30 s after the first sleep: 60 s, rounded up to a whole second.
  const MonotonicTime early = first + TimeDelta::FromSeconds(30);
  const TimeDelta early_delay = delegate.WorkerThreadDelegate::PurgeDelay(early);
  EXPECT_GE(early_delay, TimeDelta::FromSeconds(60));
  EXPECT_LT(early_delay, TimeDelta::FromSeconds(61));
  EXPECT_EQ((early + early_delay).ToMicroseconds() % 1'000'000, 0);

  // Two minutes later: 1 s, rounded up, so at most 2 s.
  const MonotonicTime late = first + TimeDelta::FromMinutes(2);
  const TimeDelta late_delay = delegate.WorkerThreadDelegate::PurgeDelay(late);
  EXPECT_GE(late_delay, kSecond);
  EXPECT_LE(late_delay, TimeDelta::FromSeconds(2));
  EXPECT_EQ((late + late_delay).ToMicroseconds() % 1'000'000, 0);

  // A wake time already on a whole second stays.
  const MonotonicTime whole = MonotonicTime::FromMicroseconds(2'000'000'000);
  EXPECT_EQ(delegate.WorkerThreadDelegate::PurgeDelay(whole), kSecond);
}

// The wake-up wait names a fixed place in the trace, whatever line waits
// now.
TEST(WorkerThreadDelegateTest, WakeUpWaitNamesAFixedPlace) {
  RecordingWaitDelegate delegate(TimeDelta::Max(), kSecond, false);
  test::ScopedBlockingScopeTrace trace;
  EXPECT_FALSE(delegate.WorkerThreadDelegate::TimedWait(
      TimeDelta::FromMilliseconds(20)));
  const std::vector<std::string> locations = trace.Locations();
  ASSERT_FALSE(locations.empty());
  EXPECT_EQ(locations[0], "TimedWait@base/task/thread_pool/worker_thread.cc:54");
  // Inside it, the event's own timed waits (as many as the wake-ups before
  // the time ran out), also at a fixed place.
  for (size_t i = 1; i < locations.size(); ++i) {
    EXPECT_EQ(locations[i],
              "TimedWaitImpl@base/synchronization/waitable_event_posix.cc:190");
  }
}

TEST(WorkerThreadDelegateTest, WaitForWorkSplitsTheSleepAtThePurge) {
  struct Case {
    TimeDelta timeout;
    TimeDelta purge;
    bool signalled;
    std::vector<TimeDelta> expected;
  };
  const Case cases[] = {
      // An excess worker: purge after 1 s, then the remaining 32 s.
      {TimeDelta::FromSeconds(33), kSecond, false,
       {kSecond, TimeDelta::FromSeconds(32)}},
      // A standby worker: purge once, then sleep without limit.
      {TimeDelta::Max(), kSecond, false, {kSecond, TimeDelta::Max()}},
      // A timeout shorter than the purge delay: one wait.
      {TimeDelta::FromSeconds(5), TimeDelta::FromSeconds(60), false,
       {TimeDelta::FromSeconds(5)}},
      // Woken during the first wait: no second wait.
      {TimeDelta::Max(), kSecond, true, {kSecond}},
  };
  for (const Case& c : cases) {
    RecordingWaitDelegate delegate(c.timeout, c.purge, c.signalled);
    delegate.WaitForWork();
    EXPECT_EQ(delegate.waits, c.expected);
  }
}

// Hands out queued task sources and counts the hooks the worker calls.
class QueueDelegate : public WorkerThreadDelegate {
 public:
  void OnWorkerStarted(WorkerThread*) override { started.Signal(); }
  TaskSourceRegistration TakeWork(WorkerThread*) override {
    AutoLock hold(lock);
    return Pop();
  }
  TaskSourceRegistration FinishTaskAndTakeWork(TaskSourceRegistration,
                                               WorkerThread*) override {
    // A wake-up that came while the task ran must not count.
    wake_up_event()->Reset();
    AutoLock hold(lock);
    return Pop();
  }
  TimeDelta SleepTimeout() override { return TimeDelta::Max(); }
  void OnWorkerExiting(WorkerThread*) override { exited.Signal(); }
  void RecordUnnecessaryWakeup() override {
    ++unnecessary_wakeups;
    unnecessary_wakeup_recorded.Signal();
  }

  void Push(TaskSourceRegistration registration) {
    AutoLock hold(lock);
    queue.push_back(std::move(registration));
  }

  Lock lock;
  std::deque<TaskSourceRegistration> queue;
  std::atomic<int> unnecessary_wakeups{0};
  WaitableEvent started;
  WaitableEvent exited;
  WaitableEvent unnecessary_wakeup_recorded{WaitableEvent::ResetMode::AUTO};

 private:
  TaskSourceRegistration Pop() {
    if (queue.empty())
      return {};
    TaskSourceRegistration registration = std::move(queue.front());
    queue.pop_front();
    registration.BeforeTaskRun();
    return registration;
  }
};

class WorkerThreadTest : public testing::Test {
 protected:
  WorkerThreadTest() {
    auto delegate = std::make_unique<QueueDelegate>();
    delegate_ = delegate.get();
    worker_ = MakeTaskRunnerRef<WorkerThread>(
        ThreadType::kDefault, std::move(delegate), tracker_.GetTrackedRef(), 0);
  }
  ~WorkerThreadTest() override { worker_->Join(); }

  // Queues a one-task source whose task runs `closure`.
  void PushTask(SingleUseClosure closure,
                TaskTraits traits = TaskTraits()) {
    RegistrationAndTransaction source =
        test::MakeAdmittedSequence(tracker_, traits, std::move(closure));
    source.transaction.Release();
    delegate_->Push(std::move(source.registration));
  }

  TaskTracker tracker_;
  QueueDelegate* delegate_;
  WorkerThreadRef worker_;
};

TEST_F(WorkerThreadTest, RunsTasksWhenWokenAndRecordsEmptyWakeUps) {
  ASSERT_TRUE(worker_->Start(nullptr, nullptr));
  delegate_->started.Wait();

  // A wake-up with nothing to do is recorded.
  worker_->WakeUp();
  delegate_->unnecessary_wakeup_recorded.Wait();
  EXPECT_EQ(delegate_->unnecessary_wakeups.load(), 1);

  // Two tasks run on one wake-up; a wake-up during the first one is not an
  // empty one.
  test::SpinGate gate;
  WaitableEvent in_first;
  WaitableEvent ran_both;
  std::atomic<int> ran{0};
  PushTask(BindSingleUse([&] {
    in_first.Signal();
    gate.Pass();
    ++ran;
  }));
  PushTask(BindSingleUse([&] {
    if (++ran == 2)
      ran_both.Signal();
  }));
  worker_->WakeUp();
  in_first.Wait();
  worker_->WakeUp();
  gate.Open();
  ran_both.Wait();
  // Give a stray wake-up time to show.
  SleepFor(TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(delegate_->unnecessary_wakeups.load(), 1);

  // Told to exit: leaves without recording anything.
  worker_->RequestExit();
  delegate_->exited.Wait();
  EXPECT_EQ(delegate_->unnecessary_wakeups.load(), 1);
}

TEST_F(WorkerThreadTest, ExitRequestedBeforeStartCreatesNoThread) {
  worker_->RequestExit();
  EXPECT_TRUE(worker_->Start(nullptr, nullptr));
  EXPECT_FALSE(worker_->has_thread_for_testing());
}

// Joining a worker opens one blocking scope: the thread join's own, not a
// second one around it.
TEST_F(WorkerThreadTest, JoinOpensOnlyTheThreadJoinsBlockingScope) {
  ASSERT_TRUE(worker_->Start(nullptr, nullptr));
  delegate_->started.Wait();
  std::vector<std::string> joins;
  {
    test::ScopedBlockingScopeTrace trace;
    worker_->Join();
    for (const std::string& location : trace.Locations()) {
      if (location.starts_with("Join@")) joins.push_back(location);
    }
  }
  EXPECT_EQ(joins, std::vector<std::string>{
                       "Join@base/threading/platform_thread_posix.cc:351"});
}

TEST_F(WorkerThreadTest, FailedThreadCreationIsReported) {
  WorkerThread::SetThreadCreationFailsForTesting(true);
  EXPECT_FALSE(worker_->Start(nullptr, nullptr));
  WorkerThread::SetThreadCreationFailsForTesting(false);
  EXPECT_FALSE(worker_->has_thread_for_testing());
}

std::atomic<int> g_last_applied_type{-1};
void RecordThreadType(PlatformThreadId, ThreadType type) {
  g_last_applied_type = static_cast<int>(type);
}

TEST(WorkerThreadTypeTest, UtilityWorkerSwitchesToDefaultOnceShutdownStarted) {
  if (!CanUseLowThreadTypeForWorkers())
    GTEST_SKIP() << "the process cannot move threads out of kLow";
  auto* previous =
      internal::SetThreadSchedulingFunctionForTesting(&RecordThreadType);
  {
    TaskTracker tracker;
    auto delegate = std::make_unique<QueueDelegate>();
    QueueDelegate* queue = delegate.get();
    WorkerThreadRef worker = MakeTaskRunnerRef<WorkerThread>(
        ThreadType::kLow, std::move(delegate), tracker.GetTrackedRef(), 0);
    EXPECT_EQ(worker->current_thread_type_for_testing(), ThreadType::kLow);
    ASSERT_TRUE(worker->Start(nullptr, nullptr));
    queue->started.Wait();

    // A BLOCK_SHUTDOWN source keeps shutdown from completing, so the worker
    // stays to run it after shutdown began.
    std::atomic<int> type_in_task{-1};
    RegistrationAndTransaction source = test::MakeAdmittedSequence(
        tracker, TaskTraits(TaskShutdownBehavior::BLOCK_SHUTDOWN),
        BindSingleUse([&] {
          type_in_task = static_cast<int>(CurrentEffectiveThreadType());
        }));
    source.transaction.Release();
    tracker.BeginShutdown();
    queue->Push(std::move(source.registration));
    worker->WakeUp();
    tracker.CompleteShutdown();
    EXPECT_EQ(type_in_task.load(), static_cast<int>(ThreadType::kDefault));
    worker->Join();
    EXPECT_EQ(worker->current_thread_type_for_testing(), ThreadType::kDefault);
  }
  internal::SetThreadSchedulingFunctionForTesting(previous);
}

}  // namespace
}  // namespace base
