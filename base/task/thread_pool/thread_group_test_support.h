// Test support for thread groups: a pool stand-in that sends every task
// source to one group, a recording service runner, and posting helpers that
// queue work the way the pool does.

#ifndef BASE_TASK_THREAD_POOL_THREAD_GROUP_TEST_SUPPORT_H_
#define BASE_TASK_THREAD_POOL_THREAD_GROUP_TEST_SUPPORT_H_

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/synchronization/lock.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace base::test {

// GroupForTraits always answers `group`.
class OneGroupDelegate : public ThreadGroup::Delegate {
 public:
  ThreadGroup* GroupForTraits(int, ThreadPolicy) override { return group; }
  TrackedRef<ThreadGroup::Delegate> GetTrackedRef() {
    return factory_.GetTrackedRef();
  }

  ThreadGroup* group = nullptr;

 private:
  TrackedRefFactory<ThreadGroup::Delegate> factory_{this};
};

// A service runner that only counts what is posted to it.
class CountingTaskRunner : public SingleThreadTaskRunner {
 public:
  bool PostDelayedTask(const SourceLocation&, SingleUseClosure,
                       TimeDelta delay) override {
    AutoLock hold(lock_);
    ++posts_;
    last_delay_ = delay;
    return true;
  }
  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override {
    return PostDelayedTask(from_here, std::move(task), delay);
  }
  bool PostDelayedTaskAt(const SourceLocation& from_here, SingleUseClosure task,
                         MonotonicTime, DelayPolicy) override {
    return PostDelayedTask(from_here, std::move(task), TimeDelta());
  }
  bool IsOnCurrentSequence() const override { return false; }

  int posts() {
    AutoLock hold(lock_);
    return posts_;
  }
  TimeDelta last_delay() {
    AutoLock hold(lock_);
    return last_delay_;
  }

 private:
  ~CountingTaskRunner() override = default;
  Lock lock_;
  int posts_ = 0;
  TimeDelta last_delay_;
};

// A new one-task sequence holding `closure`, admitted by `tracker` and
// ready to be handed to a group (as the pool's first push does).
inline RegistrationAndTransaction MakeAdmittedSequence(
    TaskTracker& tracker, const TaskTraits& traits, SingleUseClosure closure,
    SequenceRef* sequence_out = nullptr) {
  SequenceRef sequence = MakeTaskRunnerRef<Sequence>(
      traits, nullptr, TaskSource::ExecutionMode::PARALLEL,
      CurrentContextType());
  TaskRecord task(SourceLocation("MakeAdmittedSequence", __FILE__, __LINE__),
                  std::move(closure), MonotonicNow(), MonotonicTime(),
                  TimeDelta());
  CHECK(tracker.ShouldAcceptTask(task, traits.shutdown_behavior()));
  TaskSource::Transaction transaction(sequence.get());
  CHECK(sequence->NeedsQueuingOnPush());
  TaskSourceRegistration registration =
      tracker.AdmitTaskSource(TaskSourceRef(sequence.get()));
  CHECK(registration);
  sequence->PushTask(std::move(task), transaction);
  if (sequence_out)
    *sequence_out = sequence;
  return RegistrationAndTransaction(std::move(registration),
                                    std::move(transaction));
}

// Posts `closure` to `group` as a one-task sequence.
inline void PostToGroup(TaskTracker& tracker, ThreadGroup& group,
                        const TaskTraits& traits, SingleUseClosure closure) {
  group.EnqueueTaskSource(
      MakeAdmittedSequence(tracker, traits, std::move(closure)));
}

// Polls `condition` until it holds or `timeout` passes; its last answer.
template <typename Condition>
bool WaitFor(Condition condition,
             TimeDelta timeout = TimeDelta::FromSeconds(10)) {
  const MonotonicTime deadline = MonotonicNow() + timeout;
  while (!condition()) {
    if (MonotonicNow() > deadline)
      return false;
    SleepFor(TimeDelta::FromMilliseconds(2));
  }
  return true;
}

// A gate tasks spin on without opening a blocking scope (so no
// compensation is triggered by the waiting itself).
class SpinGate {
 public:
  void Open() { open_.store(true, std::memory_order_release); }
  void Pass() const {
    while (!open_.load(std::memory_order_acquire))
      SleepFor(TimeDelta::FromMicroseconds(200));
  }

 private:
  std::atomic<bool> open_{false};
};

// Counts the tasks running at once and the most seen.
class ConcurrencyProbe {
 public:
  void Enter() {
    const int now = ++running_;
    int seen = max_seen_.load();
    while (now > seen && !max_seen_.compare_exchange_weak(seen, now)) {
    }
  }
  void Exit() {
    --running_;
    ++done_;
  }
  int running() const { return running_.load(); }
  int max_seen() const { return max_seen_.load(); }
  int done() const { return done_.load(); }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> max_seen_{0};
  std::atomic<int> done_{0};
};

// A started-on-demand foreground group with a real tracker and a service
// thread for the limit adjustments.
class ThreadGroupImplTestBase : public testing::Test {
 protected:
  ThreadGroupImplTestBase() {
    delegate_.group = group_.get();
    CHECK(service_thread_.Start());
  }
  ~ThreadGroupImplTestBase() override {
    group_->JoinAllWorkers();
    // Pending adjustments refer to the group.
    service_thread_.Stop();
    group_.reset();
  }

  void StartGroup(size_t max_tasks, size_t max_best_effort_tasks,
                  TimeDelta reclaim_time = TimeDelta::FromSeconds(30),
                  std::optional<TimeDelta> may_block_threshold = std::nullopt) {
    group_->Start(max_tasks, max_best_effort_tasks, reclaim_time,
                  service_thread_.GetTaskRunner(), nullptr,
                  ThreadGroup::WorkerEnvironment::NONE, false,
                  may_block_threshold);
  }

  void Post(const TaskTraits& traits, SingleUseClosure closure) {
    PostToGroup(tracker_, *group_, traits, std::move(closure));
  }

  TaskTracker tracker_;
  OneGroupDelegate delegate_;
  Thread service_thread_{"TestService"};
  std::unique_ptr<ThreadGroupImpl> group_ = std::make_unique<ThreadGroupImpl>(
      "Test", "Foreground", ThreadType::kDefault, tracker_.GetTrackedRef(),
      delegate_.GetTrackedRef());
};

}  // namespace base::test

#endif  // BASE_TASK_THREAD_POOL_THREAD_GROUP_TEST_SUPPORT_H_
