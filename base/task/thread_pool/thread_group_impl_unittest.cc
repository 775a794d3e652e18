/*
 * Runs a real ThreadGroupImpl against a live tracker and service thread and checks its limits,
 * standby, reclaim, yielding, queue hand-off and blocking timings. The fixture creates the group
 * unstarted; a test calls StartGroup when it wants workers, or leaves the group unstarted so that
 * queued sources stay put and can be inspected. Tasks occupy workers either by spinning on a
 * SpinGate, which leaves the limit alone, or by waiting inside a ScopedBlockingCall, which raises
 * it. State changed on worker threads is mostly polled with WaitFor, while the absence of further
 * activity is checked after a fixed sleep.
 */
#include "base/task/thread_pool/thread_group_impl.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group_test_support.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using test::ConcurrencyProbe;
using test::SpinGate;
using test::WaitFor;

constexpr TaskTraits kBestEffort{TaskPriority::BEST_EFFORT};
// Time allowed for something unwanted to show up, such as a task above the limit. An absence
// cannot be polled for, so a shorter sleep would not make these tests fail, only notice less.
constexpr TimeDelta kSettle = TimeDelta::FromMilliseconds(150);

class ThreadGroupImplTest : public test::ThreadGroupImplTestBase {
 protected:
  // Posts `n` tasks that hold a worker until `gate` opens.
  void PostHeld(int n, const TaskTraits& traits, ConcurrencyProbe& probe,
                const SpinGate& gate) {
    for (int i = 0; i < n; ++i) {
      // The closure refers to the caller's probe and gate, so both must live until the last posted
      // task has called Exit. done() reaching `n` is the sign for that.
      Post(traits, BindSingleUse([&probe, &gate] {
             probe.Enter();
             gate.Pass();
             probe.Exit();
           }));
    }
  }
};

// A source that up to 10 workers may run at once, one task each, like a
// parallel job: every worker that takes it leaves it queued (under a new
// registration) until the tenth.
class WideSource : public TaskSource {
 public:
  static constexpr int kConcurrency = 10;

  WideSource(ConcurrencyProbe* probe, const SpinGate* gate)
      : TaskSource(TaskTraits(), ExecutionMode::JOB, CurrentContextType()),
        probe_(probe),
        gate_(gate) {}

  RunEnvironment GetRunEnvironment() override { return {}; }
  // Counts claims, not running tasks, so it falls from 10 to 0 and never rises when a task ends.
  // The cast relies on claimed_ staying at or below 10; an eleventh claim would wrap to a huge
  // value.
  size_t RemainingConcurrency() const override {
    return static_cast<size_t>(kConcurrency - claimed_.load());
  }
  // The second field carries the claims so far, so the key changes with each worker that takes the
  // source.
  SortKey SortKeyOf() const override {
    return {effective_priority(), static_cast<uint8_t>(claimed_.load()),
            MonotonicTime()};
  }
  MonotonicTime DelayedSortTime() const override { return MonotonicTime(); }
  bool HasReadyTask(MonotonicTime) const override { return true; }
  bool MarkReady() override { return true; }
  // Claiming and testing are one atomic step, so workers racing here get distinct numbers: claims
  // 1 to 9 return RUN_ALLOWED and exactly one, the tenth, returns RUN_SATURATED.
  RunStatus BeforeTaskRun() override {
    return ++claimed_ < kConcurrency ? RunStatus::RUN_ALLOWED
                                     : RunStatus::RUN_SATURATED;
  }

 private:
  ~WideSource() override = default;

  TaskRecord TakeNextTaskImpl() override {
    // The task uses `this` without owning it, so something else must keep the source alive while
    // it runs: the worker's registration, and in the test the local `source` too.
    return TaskRecord(FROM_HERE, BindSingleUse([this] {
                        probe_->Enter();
                        gate_->Pass();
                        probe_->Exit();
                      }),
                      MonotonicNow(), MonotonicTime(), TimeDelta());
  }
  // A finished task does not ask for the source to be queued again: the first nine claims already
  // left it in the queue, and after the tenth nothing remains to run.
  bool AfterTaskRunImpl() override { return false; }
  bool ShouldRequeueImpl(MonotonicTime) override { return false; }
  std::optional<TaskRecord> ClearImpl() override { return std::nullopt; }

  ConcurrencyProbe* const probe_;
  const SpinGate* const gate_;
  std::atomic<int> claimed_{0};
};

TEST_F(ThreadGroupImplTest, WideSourceGetsWorkersUpToTheLimit) {
  StartGroup(8, 2);
  ConcurrencyProbe probe;
  SpinGate gate;
  auto source = MakeTaskRunnerRef<WideSource>(&probe, &gate);
  TaskSourceRegistration registration =
      tracker_.AdmitTaskSource(TaskSourceRef(source.get()));
  ASSERT_TRUE(registration);
  // This is the only enqueue, so the other seven workers must come from the group's own follow-up
  // wake-ups, not from further posts.
  group_->EnqueueTaskSource(RegistrationAndTransaction(std::move(registration)));
  // The group wakes two workers per call; each one that finds the source
  // wakes more, up to the limit of 8 (not the source's 10).
  ASSERT_TRUE(WaitFor([&] { return probe.running() == 8; }));
  SleepFor(kSettle);
  EXPECT_EQ(probe.max_seen(), 8);
  // Each running worker holds its own registration; the queue one more.
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 9);
  gate.Open();
  // The two claims left run once workers come free.
  ASSERT_TRUE(WaitFor([&] { return probe.done() == WideSource::kConcurrency; }));
  // Polled separately because done() reaches 10 inside the last task, before its worker has given
  // up the registration.
  EXPECT_TRUE(WaitFor(
      [&] { return tracker_.NumIncompleteTaskSourcesForTesting() == 0; }));
}

TEST_F(ThreadGroupImplTest, StartKeepsOneIdleStandbyWorker) {
  EXPECT_EQ(group_->NumWorkersForTesting(), 0u);
  StartGroup(4, 2);
  // Checked without waiting, so the standby must be registered and counted as idle by the time
  // Start returns.
  EXPECT_EQ(group_->NumWorkersForTesting(), 1u);
  EXPECT_EQ(group_->NumIdleWorkers(), 1u);
  EXPECT_EQ(group_->MaxConcurrentNonBlockedTasks(), 4u);
}

TEST_F(ThreadGroupImplTest, RunsAtMostMaxTasksAtOnce) {
  StartGroup(3, 2);
  ConcurrencyProbe probe;
  SpinGate gate;
  PostHeld(7, TaskTraits(), probe, gate);
  ASSERT_TRUE(WaitFor([&] { return probe.running() == 3; }));
  SleepFor(kSettle);
  EXPECT_EQ(probe.max_seen(), 3);
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return probe.done() == 7; }));
  // Checked again after the drain, because the four tasks that had to wait were picked up while
  // others were finishing, another moment at which the limit could be exceeded.
  EXPECT_EQ(probe.max_seen(), 3);
  // Never more workers than the limit, and a standby once idle.
  EXPECT_LE(group_->NumWorkersForTesting(), 3u);
  group_->WaitForWorkersIdleForTesting(group_->NumWorkersForTesting());
}

TEST_F(ThreadGroupImplTest, BestEffortTasksHaveTheirOwnLimit) {
  StartGroup(4, 1);
  ConcurrencyProbe best_effort;
  ConcurrencyProbe foreground;
  SpinGate gate;
  PostHeld(3, kBestEffort, best_effort, gate);
  PostHeld(2, TaskTraits(), foreground, gate);
  // One best-effort and two foreground tasks use three of the four slots. The free slot shows that
  // the other best-effort tasks are held back by their own limit of 1, not by a full group.
  ASSERT_TRUE(WaitFor([&] {
    return best_effort.running() == 1 && foreground.running() == 2;
  }));
  SleepFor(kSettle);
  EXPECT_EQ(best_effort.max_seen(), 1);
  gate.Open();
  ASSERT_TRUE(WaitFor(
      [&] { return best_effort.done() == 3 && foreground.done() == 2; }));
  EXPECT_EQ(best_effort.max_seen(), 1);
}

TEST_F(ThreadGroupImplTest, RunPolicyHoldsBackBestEffortWork) {
  StartGroup(4, 2);
  tracker_.SetRunPolicy(RunPolicy::RUN_FOREGROUND_ONLY);
  std::atomic<bool> best_effort_ran{false};
  WaitableEvent foreground_ran;
  Post(kBestEffort, BindSingleUse([&] { best_effort_ran = true; }));
  Post(TaskTraits(), BindSingleUse([&] { foreground_ran.Signal(); }));
  // Serves as a control: once the foreground task has run, the group is known to have a working
  // thread, so the best-effort task's silence comes from the policy and not from a slow start.
  foreground_ran.Wait();
  SleepFor(kSettle);
  EXPECT_FALSE(best_effort_ran.load());

  tracker_.SetRunPolicy(RunPolicy::RUN_ALL);
  // The policy is set on the tracker, so the group has to be told separately that its queued
  // best-effort source may now run.
  group_->OnRunPolicyChanged();
  EXPECT_TRUE(WaitFor([&] { return best_effort_ran.load(); }));
}

TEST_F(ThreadGroupImplTest, AlreadyQueuedSourceIsReleasedNotQueuedTwice) {
  // Not started: queued sources just wait.
  SequenceRef sequence;
  RegistrationAndTransaction first = test::MakeAdmittedSequence(
      tracker_, TaskTraits(), BindSingleUse([] {}), &sequence);
  TaskSourceRegistration second =
      tracker_.AdmitTaskSource(TaskSourceRef(sequence.get()));
  ASSERT_TRUE(second);
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 2);
  group_->EnqueueTaskSource(std::move(first));
  group_->EnqueueTaskSource(RegistrationAndTransaction(std::move(second)));
  // Both registrations count although they name the same source. Queuing the second finds the
  // source already there and drops that registration, so the count goes from 2 to 1.
  EXPECT_EQ(tracker_.NumIncompleteTaskSourcesForTesting(), 1);

  TaskSourceRegistration removed = group_->RemoveTaskSource(*sequence);
  EXPECT_TRUE(removed);
  // The first removal took the only entry; a second entry would make this one succeed.
  EXPECT_FALSE(group_->RemoveTaskSource(*sequence));
}

TEST_F(ThreadGroupImplTest, AfterJoinWorkIsQueuedButNobodyWakes) {
  StartGroup(2, 1);
  // The fixture's destructor joins again, so JoinAllWorkers must accept a second call.
  group_->JoinAllWorkers();
  std::atomic<bool> ran{false};
  Post(TaskTraits(), BindSingleUse([&] { ran = true; }));
  SleepFor(kSettle);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(group_->NumWorkersForTesting(), 0u);
}

TEST_F(ThreadGroupImplTest, SetMaxTasksKeepsCompensations) {
  StartGroup(8, 2);
  group_->SetMaxTasks(1000);
  // A request above the limit given to Start is capped: 1000 becomes 8.
  EXPECT_EQ(group_->GetMaxTasksForTesting(), 8u);

  // Two tasks blocked in WILL_BLOCK scopes raise the limit by two.
  WaitableEvent release;
  std::atomic<int> blocked{0};
  for (int i = 0; i < 2; ++i) {
    Post(TaskTraits(), BindSingleUse([&] {
           ScopedBlockingCall blocking(FROM_HERE, BlockingType::WILL_BLOCK);
           ++blocked;
           release.Wait();
         }));
  }
  ASSERT_TRUE(WaitFor([&] { return group_->GetMaxTasksForTesting() == 10; }));
  group_->SetMaxTasks(4);
  // The compensation for the two blocked tasks is added on top of the new base: 4 + 2 = 6. After
  // the reset it is 8 + 2 = 10, and once both scopes close it is 8.
  EXPECT_EQ(group_->GetMaxTasksForTesting(), 6u);
  group_->ResetMaxTasks();
  EXPECT_EQ(group_->GetMaxTasksForTesting(), 10u);
  // A single Signal has to release both waiting tasks, since the limit returns to 8 only when both
  // scopes have ended.
  release.Signal();
  EXPECT_TRUE(WaitFor([&] { return group_->GetMaxTasksForTesting() == 8; }));
}

TEST_F(ThreadGroupImplTest, OnlyOneRunningTaskYieldsToMoreImportantWork) {
  StartGroup(1, 1);
  ConcurrencyProbe probe;
  SpinGate gate;
  PostHeld(1, TaskTraits(TaskPriority::USER_VISIBLE), probe, gate);
  ASSERT_TRUE(WaitFor([&] { return probe.running() == 1; }));
  EXPECT_EQ(group_->MaxAllowedSortKeyForTesting(), ThreadGroup::YieldKey{});

  // A USER_BLOCKING source now waits behind the saturated group.
  std::atomic<bool> urgent_ran{false};
  Post(TaskTraits(TaskPriority::USER_BLOCKING),
       BindSingleUse([&] { urgent_ran = true; }));
  // Read right after the post, without polling: queuing behind a full group publishes the waiting
  // source's priority before EnqueueTaskSource returns.
  EXPECT_EQ(group_->MaxAllowedSortKeyForTesting().priority, 2);

  SortKey urgent{2, 0, MonotonicTime()};
  SortKey visible{1, 1, MonotonicTime()};
  // The waiting source has priority 2, so a task of priority 2 keeps running while one of priority
  // 1 gives way. That first true answer uses up the threshold, as one freed worker is enough for
  // one waiting source.
  EXPECT_FALSE(group_->ShouldYield(urgent));
  EXPECT_TRUE(group_->ShouldYield(visible));
  EXPECT_FALSE(group_->ShouldYield(visible));  // another racer does not

  // Priorities the tracker no longer runs always yield.
  tracker_.SetRunPolicy(RunPolicy::RUN_FOREGROUND_ONLY);
  // The threshold is already used up here, so this answer comes from the run policy alone.
  EXPECT_TRUE(group_->ShouldYield(SortKey{0, 0, MonotonicTime()}));
  tracker_.SetRunPolicy(RunPolicy::RUN_ALL);

  gate.Open();
  EXPECT_TRUE(WaitFor([&] { return urgent_ran.load() && probe.done() == 1; }));
}

TEST_F(ThreadGroupImplTest, ExcessIdleWorkerIsReclaimedButNotTheStandby) {
  // With a limit of 1 the second worker exists only because the first one
  // blocks; it is excess and goes once idle for the reclaim time.
  StartGroup(1, 1, TimeDelta::FromMilliseconds(100));
  WaitableEvent release;
  WaitableEvent second_ran;
  std::atomic<bool> first_done{false};
  Post(TaskTraits(), BindSingleUse([&] {
         {
           ScopedBlockingCall blocking(FROM_HERE, BlockingType::WILL_BLOCK);
           release.Wait();
         }
         // Set after the inner block has closed the blocking scope, so whoever sees it true knows
         // the compensation has ended and the limit is back to 1.
         first_done = true;
       }));
  // Waiting for the raised limit first makes sure the second task gets a worker of its own while
  // the first one is still blocked.
  ASSERT_TRUE(WaitFor([&] { return group_->GetMaxTasksForTesting() == 2; }));
  Post(TaskTraits(), BindSingleUse([&] { second_ran.Signal(); }));
  second_ran.Wait();
  release.Signal();
  ASSERT_TRUE(WaitFor([&] { return first_done.load(); }));
  EXPECT_GE(group_->NumWorkersForTesting(), 2u);

  group_->WaitForWorkersCleanedUpForTesting(1);
  EXPECT_EQ(group_->NumWorkersForTesting(), 1u);
  // The standby stays however long it sleeps.
  SleepFor(TimeDelta::FromMilliseconds(300));
  // The sleep covers three reclaim times of 100 ms, so an unprotected idle worker would be gone by
  // now.
  EXPECT_EQ(group_->NumWorkersForTesting(), 1u);
  EXPECT_EQ(group_->NumIdleWorkers(), 1u);
}

TEST_F(ThreadGroupImplTest, StandbyThatMayNotGoRecordsItsEmptyWakeUps) {
  // Keeps samples recorded by other tests out of the counts below.
  const auto recorder = StatisticsRecorder::CreateTemporaryForTesting();
  StartGroup(1, 1, TimeDelta::FromMilliseconds(50));
  // The blocked task's compensation creates an excess worker that becomes
  // the standby: it wakes every 55 ms, finds nothing, and may not be
  // reclaimed while it is the standby.
  WaitableEvent release;
  Post(TaskTraits(), BindSingleUse([&] {
         ScopedBlockingCall blocking(FROM_HERE, BlockingType::WILL_BLOCK);
         release.Wait();
       }));
  ASSERT_TRUE(WaitFor([&] { return group_->NumWorkersForTesting() == 2; }));
  SleepFor(TimeDelta::FromMilliseconds(300));
  release.Signal();
  // The task must be done with `release` before it goes out of scope.
  ASSERT_TRUE(WaitFor([&] { return group_->GetMaxTasksForTesting() == 1; }));
  std::map<int64_t, int64_t> samples =
      GetHistogramSamplesForTesting("ThreadPool.UnnecessaryWakeup.Test");
  // 300 ms has room for about five wake-ups 55 ms apart; asking for two leaves slack on a loaded
  // machine.
  EXPECT_GE(samples[1], 2);
  EXPECT_EQ(samples.count(0), 0u);
}

// Asks the kernel for the thread's name through procfs. The result is empty if the thread has
// already exited, so it is called from the thread itself.
std::string ReadComm(PlatformThreadId tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST_F(ThreadGroupImplTest, WorkersAreNamedAfterTheGroupAndKnowIt) {
  StartGroup(2, 1);
  std::string registry_name;
  std::string kernel_name;
  bool in_group = false;
  WaitableEvent ran;
  Post(TaskTraits(), BindSingleUse([&] {
         // These calls answer for the calling thread, so they must run inside the task. Signal
         // comes last, which lets the test read the plain locals after Wait.
         registry_name = CurrentThreadName();
         kernel_name = ReadComm(CurrentThreadId());
         in_group = group_->IsCurrentThreadInGroup();
         ran.Signal();
       }));
  ran.Wait();
  EXPECT_EQ(registry_name, "ThreadPoolForegroundWorker");
  // The kernel keeps 15 bytes.
  EXPECT_EQ(kernel_name, "ThreadPoolForeg");
  EXPECT_TRUE(in_group);
  EXPECT_FALSE(group_->IsCurrentThreadInGroup());
}

TEST_F(ThreadGroupImplTest, WorkerWithoutThreadIsNeitherKeptNorCounted) {
  // The switch is static and outlives the test, so it must be turned off again before the test
  // ends.
  WorkerThread::SetThreadCreationFailsForTesting(true);
  StartGroup(2, 1);
  EXPECT_EQ(group_->NumWorkersForTesting(), 0u);
  EXPECT_EQ(group_->NumIdleWorkers(), 0u);
  std::atomic<int> ran{0};
  Post(TaskTraits(), BindSingleUse([&] { ++ran; }));
  EXPECT_EQ(group_->NumWorkersForTesting(), 0u);

  // Once threads can be created again, the next post gets workers and both
  // tasks run.
  WorkerThread::SetThreadCreationFailsForTesting(false);
  Post(TaskTraits(), BindSingleUse([&] { ++ran; }));
  // Reaching 2 shows that the first task stayed queued while no worker could be created, instead
  // of being lost.
  EXPECT_TRUE(WaitFor([&] { return ran.load() == 2; }));
}

TEST_F(ThreadGroupImplTest, HandOffMovesQueuedSourcesByPriority) {
  // Neither group is started, so no worker can take a source between a hand-off and the checks. It
  // is also why `other` may be destroyed without a join.
  ThreadGroupImpl other("Test.Other", "Other", ThreadType::kDefault,
                        tracker_.GetTrackedRef(), delegate_.GetTrackedRef());
  std::vector<SequenceRef> sequences(3);
  const TaskPriority priorities[] = {TaskPriority::BEST_EFFORT,
                                     TaskPriority::USER_VISIBLE,
                                     TaskPriority::USER_BLOCKING};
  for (int i = 0; i < 3; ++i) {
    group_->EnqueueTaskSource(test::MakeAdmittedSequence(
        tracker_, TaskTraits(priorities[i]), BindSingleUse([] {}),
        &sequences[i]));
  }
  // Priority 1 and above go; BEST_EFFORT stays.
  group_->HandOffTaskSources(1, &other);
  EXPECT_TRUE(group_->RemoveTaskSource(*sequences[0]));
  EXPECT_FALSE(group_->RemoveTaskSource(*sequences[1]));
  // The registration is kept because removal takes the source out of the queue, and the next step
  // needs it to queue the source again.
  TaskSourceRegistration visible = other.RemoveTaskSource(*sequences[1]);
  EXPECT_TRUE(visible);

  // Above 1 stays (USER_BLOCKING); the rest go.
  other.EnqueueTaskSource(RegistrationAndTransaction(std::move(visible)));
  // The mirror image of HandOffTaskSources: with the same bound of 1, priority 2 stays here and
  // priority 1 moves.
  other.HandOffTaskSourcesAbove(1, group_.get());
  EXPECT_TRUE(group_->RemoveTaskSource(*sequences[1]));
  EXPECT_TRUE(other.RemoveTaskSource(*sequences[2]));
}

TEST_F(ThreadGroupImplTest, BlockingTimingsFollowTheFeatureParameters) {
  // Read the parameters afresh in every case.
  ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
  struct Case {
    bool feature_on;
    bool with_params;
    ThreadType type;
    int64_t threshold_ms;
    int64_t poll_ms;
  };
  // Only feature and parameters together change the timings; either one alone leaves 1000 and 1200
  // ms.
  const Case cases[] = {
      {false, false, ThreadType::kDefault, 1000, 1200},
      {false, true, ThreadType::kDefault, 1000, 1200},
      {true, false, ThreadType::kDefault, 1000, 1200},
      {true, true, ThreadType::kDefault, 300, 450},
      {true, true, ThreadType::kLow, 300, 450},
  };
  for (const Case& c : cases) {
    if (c.type == ThreadType::kLow && !CanUseLowThreadTypeForWorkers())
      continue;  // A kLow group cannot exist in this process.
    // The overrides are declared before the group so that they are in force when Start reads the
    // timings, and they end with each iteration so that no case affects the next.
    std::optional<ScopedFeatureStateForTesting> feature;
    if (c.feature_on)
      feature.emplace("ThreadPoolForegroundBlockingTimeouts", true);
    std::optional<ScopedFeatureParamsForTesting> params;
    if (c.with_params) {
      params.emplace(kThreadPoolForegroundBlockingTimeouts,
                     FeatureParams{{"MayBlockThreshold", "300ms"},
                                   {"BlockedWorkersPoll", "450ms"}});
    }
    ThreadGroupImpl group("Test.Timed", "Timed", c.type,
                          tracker_.GetTrackedRef(), delegate_.GetTrackedRef());
    group.Start(1, 1, TimeDelta::FromSeconds(30),
                service_thread_.GetTaskRunner(), nullptr,
                ThreadGroup::WorkerEnvironment::NONE);
    EXPECT_EQ(group.may_block_threshold_for_testing(),
              TimeDelta::FromMilliseconds(c.threshold_ms))
        << c.feature_on << c.with_params << static_cast<int>(c.type);
    EXPECT_EQ(group.blocked_workers_poll_period_for_testing(),
              TimeDelta::FromMilliseconds(c.poll_ms))
        << c.feature_on << c.with_params << static_cast<int>(c.type);
    // Must come before the end of the iteration, where the destructor waits for the worker
    // delegates to let go of the group.
    group.JoinAllWorkers();
  }

  // Background groups (none can exist on this platform) keep 10 s and 12 s.
  struct Timings : ThreadGroup {
    using ThreadGroup::DefaultBlockedWorkersPollPeriod;
    using ThreadGroup::DefaultMayBlockThreshold;
  };
  ScopedFeatureStateForTesting feature("ThreadPoolForegroundBlockingTimeouts",
                                       true);
  ScopedFeatureParamsForTesting params(
      kThreadPoolForegroundBlockingTimeouts,
      {{"MayBlockThreshold", "300ms"}, {"BlockedWorkersPoll", "450ms"}});
  EXPECT_EQ(Timings::DefaultMayBlockThreshold(ThreadType::kBackground),
            TimeDelta::FromSeconds(10));
  EXPECT_EQ(Timings::DefaultBlockedWorkersPollPeriod(ThreadType::kBackground),
            TimeDelta::FromSeconds(12));
  // Shows that the overrides really are in force here, so the unchanged background values above
  // are not just defaults.
  EXPECT_EQ(Timings::DefaultMayBlockThreshold(ThreadType::kDefault),
            TimeDelta::FromMilliseconds(300));
}

}  // namespace
}  // namespace base
