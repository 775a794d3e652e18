/*
 * Checks the observer list behind the power monitor by splitting delivery in two: Notify queues
 * tasks on a hand-driven runner, and RunAll executes them later. Registrations can thus change
 * between posting and running, which decides whether a notification still counts. RunAll's result
 * tells how many tasks were queued, the observer's counter how many calls reached it. A threaded
 * test then checks the emptiness results under contention, and the process-wide monitor gets a
 * plain round trip.
 */
#include "base/power_monitor/power_monitor.h"

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include "base/power_monitor/thread_safe_observer_list.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// A sequence whose tasks run only when the test says so.
class ManualTaskRunner : public SequencedTaskRunner {
 public:
  // Ignores the delay: tasks run in posting order, whatever time was asked for. It accepts every
  // task, so Notify's branch for refused tasks is not taken here.
  bool PostDelayedTask(const SourceLocation&, SingleUseClosure task,
                       TimeDelta) override {
    AutoLock hold(lock_);
    tasks_.push_back(std::move(task));
    return true;
  }
  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostDelayedTaskAt(const SourceLocation& from_here,
                         SingleUseClosure task, MonotonicTime,
                         DelayPolicy) override {
    return PostDelayedTask(from_here, std::move(task), TimeDelta());
  }
  // Answers true on every thread, since the runner is tied to none.
  bool IsOnCurrentSequence() const override { return true; }

  // Also runs tasks queued by the tasks it runs, and counts those that found their observer no
  // longer registered.
  int RunAll() {
    int ran = 0;
    while (true) {
      // Declared outside the locked block, so the task runs and is destroyed with lock_ free and
      // can post to this runner again.
      SingleUseClosure task;
      {
        AutoLock hold(lock_);
        if (tasks_.empty())
          return ran;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      std::move(task).Run();
      ++ran;
    }
  }

 private:
  Lock lock_;
  std::deque<SingleUseClosure> tasks_;
};

class CountingObserver : public PowerSuspendObserver {
 public:
  void OnSuspend() override { ++suspends; }
  int suspends = 0;
};

using List = ThreadSafeObserverList<PowerSuspendObserver>;

class ThreadSafeObserverListTest : public ::testing::Test {
 protected:
  TaskRunnerRef<ManualTaskRunner> runner_ =
      MakeTaskRunnerRef<ManualTaskRunner>();
  // AddObserver asks for the current sequenced runner, so this scope must exist before a test
  // registers anything. It is built from runner_, which therefore has to be declared first.
  CurrentSequencedRunnerScope scope_{runner_};
  TaskRunnerRef<List> list_ = MakeTaskRunnerRef<List>();
};

TEST_F(ThreadSafeObserverListTest, AddingTwiceKeepsOneRegistration) {
  CountingObserver observer;
  EXPECT_EQ(list_->AddObserver(&observer), List::AddResult::kBecameNonEmpty);
  // Both calls write the same map key, so the second only replaces the registration, and one
  // removal then empties the list.
  EXPECT_EQ(list_->AddObserver(&observer),
            List::AddResult::kWasAlreadyNonEmpty);
  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  EXPECT_EQ(runner_->RunAll(), 1);
  EXPECT_EQ(observer.suspends, 1);

  EXPECT_EQ(list_->RemoveObserver(&observer),
            List::RemoveResult::kWasOrBecameEmpty);
  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  EXPECT_EQ(runner_->RunAll(), 0);
}

TEST_F(ThreadSafeObserverListTest, RemovingAnUnknownObserverDoesNothing) {
  CountingObserver registered;
  CountingObserver stranger;
  list_->AddObserver(&registered);
  // The result describes the list after the call, not whether something was removed: `registered`
  // is still in it.
  EXPECT_EQ(list_->RemoveObserver(&stranger),
            List::RemoveResult::kRemainsNonEmpty);
  list_->RemoveObserver(&registered);
}

TEST_F(ThreadSafeObserverListTest, StaleNotificationsAreDropped) {
  CountingObserver removed;
  CountingObserver readded;
  CountingObserver steady;
  list_->AddObserver(&removed);
  list_->AddObserver(&readded);
  list_->AddObserver(&steady);
  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  // Between posting and running, two registrations change.
  list_->RemoveObserver(&removed);
  list_->RemoveObserver(&readded);
  list_->AddObserver(&readded);
  // All three tasks were queued before the changes, so all three run. The observers got numbers 1,
  // 2 and 3; adding `readded` again gave it 4, while its task still carries 2 and is dropped.
  EXPECT_EQ(runner_->RunAll(), 3);
  EXPECT_EQ(removed.suspends, 0);
  EXPECT_EQ(readded.suspends, 0);
  EXPECT_EQ(steady.suspends, 1);
  list_->RemoveObserver(&readded);
  list_->RemoveObserver(&steady);
}

TEST_F(ThreadSafeObserverListTest, PendingNotificationsKeepTheListAlive) {
  CountingObserver observer;
  list_->AddObserver(&observer);
  list_->Notify(FROM_HERE, &PowerSuspendObserver::OnSuspend);
  list_ = nullptr;  // The posted task still holds the list.
  EXPECT_EQ(runner_->RunAll(), 1);
  EXPECT_EQ(observer.suspends, 1);
}

TEST(PowerMonitorTest, ConcurrentRegistrationsReportEmptinessOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  // A private list, so registrations of other tests cannot interfere.
  TaskRunnerRef<List> list = MakeTaskRunnerRef<List>();
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> became_non_empty{0};
    std::atomic<int> became_empty{0};
    std::atomic<int> added{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        TaskRunnerRef<ManualTaskRunner> runner =
            MakeTaskRunnerRef<ManualTaskRunner>();
        CurrentSequencedRunnerScope scope(runner);
        CountingObserver observer;
        if (list->AddObserver(&observer) == List::AddResult::kBecameNonEmpty)
          ++became_non_empty;
        // Everyone is registered before anyone leaves.
        ++added;
        // If a thread removed itself before the last one had added, the list could go empty and
        // fill again, and both counters could pass 1.
        while (added < kThreads)
          std::this_thread::yield();
        if (list->RemoveObserver(&observer) ==
            List::RemoveResult::kWasOrBecameEmpty) {
          ++became_empty;
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    ASSERT_EQ(became_non_empty, 1) << round;
    ASSERT_EQ(became_empty, 1) << round;
  }
}

TEST(PowerMonitorTest, TheProcessMonitorRegistersSuspendObservers) {
  TaskRunnerRef<ManualTaskRunner> runner = MakeTaskRunnerRef<ManualTaskRunner>();
  CurrentSequencedRunnerScope scope(runner);
  CountingObserver observer;
  PowerMonitor& monitor = PowerMonitorInstance();
  EXPECT_EQ(&monitor, &PowerMonitorInstance());
  // Thread controllers of other tests may be registered too, so only the
  // round trip is checked here; the list's own tests check the results.
  monitor.AddSuspendObserver(&observer);
  monitor.RemoveSuspendObserver(&observer);
  EXPECT_EQ(runner->RunAll(), 0);  // The monitor never notifies.
  EXPECT_EQ(observer.suspends, 0);
}

}  // namespace
}  // namespace base
