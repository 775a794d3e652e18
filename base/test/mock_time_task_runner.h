// MockTimeTaskRunner: a single-thread runner for tests whose time stands
// still until the test moves it. Its monotonic and wall clocks move together
// and only when the test advances them; delayed tasks (and so every timer
// posted to it) run when the mock time reaches their run time, in run-time
// order and, for equal run times, in posting order.
//
//   MockTimeEnvironment env;  // The thread's current runner from now on.
//   base::OneShotTimer timer(env.GetMockTickClock());
//   timer.Start(FROM_HERE, TimeDelta::FromMilliseconds(20), ...);
//   env.FastForwardBy(TimeDelta::FromMilliseconds(19));  // Not yet.
//   env.FastForwardBy(TimeDelta::FromMilliseconds(1));   // Fires.
//
// Tasks may be posted from any thread but run only on the thread that made
// the runner, inside RunUntilIdle and the FastForward calls. A cancelled
// task stays queued as a no-op until its run time (timers cancel by token).

#ifndef BASE_TEST_MOCK_TIME_TASK_RUNNER_H_
#define BASE_TEST_MOCK_TIME_TASK_RUNNER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/platform_thread.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace base {

class MockTimeTaskRunner final : public SingleThreadTaskRunner {
 public:
  // Where the mock clocks start: far from zero so that "null" times stay
  // distinguishable, and the wall clock on a fixed, recognisable date.
  static constexpr MonotonicTime kStartTicks =
      MonotonicTime::FromMicroseconds(INT64_C(1000) * 1000 * 1000 * 1000);
  static constexpr WallTime kStartWallTime = WallTime::FromMicroseconds(
      WallTime::kUnixEpochMicroseconds + INT64_C(1767225600) * 1000 * 1000);

  MockTimeTaskRunner();

  // TaskRunner and SequencedTaskRunner.
  bool PostDelayedTask(const SourceLocation& from_here, SingleUseClosure task,
                       TimeDelta delay) override;
  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override;
  bool PostDelayedTaskAt(const SourceLocation& from_here, SingleUseClosure task,
                         MonotonicTime run_time, DelayPolicy policy) override;
  bool IsOnCurrentSequence() const override;
  bool IsOnBoundThread() const override;

  // The clocks. They live as long as the runner.
  MonotonicClockSource* GetMockTickClock() { return &tick_clock_; }
  WallClockSource* GetMockClock() { return &wall_clock_; }
  MonotonicTime NowTicks() const;
  WallTime Now() const;

  // Runs every task that is due now, including those they post for now.
  void RunUntilIdle();
  // Moves time forward by `delta` (at least 0), running each task as the
  // mock time reaches its run time; ends exactly `delta` later.
  void FastForwardBy(TimeDelta delta);
  // Runs every task, moving time to each one's run time, until none is left.
  void FastForwardUntilNoTasksRemain();
  // Moves both clocks without running anything.
  void AdvanceMockTickClock(TimeDelta delta);

  // Queued tasks, cancelled ones included.
  size_t GetPendingTaskCount() const;
  bool HasPendingTask() const { return GetPendingTaskCount() > 0; }
  // Tasks posted since the runner was made, run or not.
  uint64_t GetPostCount() const;
  // Blocks the calling thread until at least `count` tasks were ever
  // posted: how a test waits for a reply that another thread posts.
  void WaitForPostCount(uint64_t count) const;

  // Time until the earliest queued task (zero when it is due), or
  // TimeDelta::Max() when nothing is queued.
  TimeDelta NextPendingTaskDelay() const;

  // Destroys every queued task without running it, and those that their
  // destruction posts. A queued task often holds the runner itself (a reply
  // on its way back here does), so a queue left at the end of a test would
  // keep the runner and everything in it alive for good.
  void DropPendingTasks();

 private:
  class TickClock final : public MonotonicClockSource {
   public:
    explicit TickClock(MockTimeTaskRunner* runner) : runner_(runner) {}
    MonotonicTime Now() override { return runner_->NowTicks(); }

   private:
    MockTimeTaskRunner* const runner_;
  };
  class WallClock final : public WallClockSource {
   public:
    explicit WallClock(MockTimeTaskRunner* runner) : runner_(runner) {}
    WallTime Now() override { return runner_->Now(); }

   private:
    MockTimeTaskRunner* const runner_;
  };

  struct QueuedTask {
    SourceLocation from_here;
    SingleUseClosure task;
  };
  // Run time, then posting order.
  using QueueKey = std::pair<MonotonicTime, uint64_t>;

  ~MockTimeTaskRunner() override;

  // Takes the earliest task due at or before `limit`, moving the clocks to
  // its run time when that is later than now.
  std::optional<QueuedTask> TakeTaskDueBy(MonotonicTime limit);
  void RunTasksDueBy(MonotonicTime limit);

  const PlatformThreadId bound_thread_;
  TickClock tick_clock_{this};
  WallClock wall_clock_{this};

  mutable Lock lock_;
  mutable ConditionVariable posted_{&lock_};
  TimeDelta elapsed_;  // Guarded by lock_.
  uint64_t next_sequence_number_ = 0;  // Guarded by lock_.
  std::map<QueueKey, QueuedTask> queue_;  // Guarded by lock_.
};

// A MockTimeTaskRunner installed as the thread's current single-thread (and
// sequenced) runner for the life of the object. Make one per test, on the
// test's thread, before the code under test looks up its runner. Tasks still
// queued when it goes are destroyed unrun, while it is still the thread's
// runner.
class MockTimeEnvironment {
 public:
  MockTimeEnvironment();
  MockTimeEnvironment(const MockTimeEnvironment&) = delete;
  MockTimeEnvironment& operator=(const MockTimeEnvironment&) = delete;
  ~MockTimeEnvironment();

  const TaskRunnerRef<MockTimeTaskRunner>& runner() const { return runner_; }
  MonotonicClockSource* GetMockTickClock() {
    return runner_->GetMockTickClock();
  }
  WallClockSource* GetMockClock() { return runner_->GetMockClock(); }
  MonotonicTime NowTicks() const { return runner_->NowTicks(); }

  void RunUntilIdle() { runner_->RunUntilIdle(); }
  void FastForwardBy(TimeDelta delta) { runner_->FastForwardBy(delta); }
  void FastForwardUntilNoTasksRemain() {
    runner_->FastForwardUntilNoTasksRemain();
  }
  void AdvanceClock(TimeDelta delta) { runner_->AdvanceMockTickClock(delta); }
  size_t GetPendingTaskCount() const {
    return runner_->GetPendingTaskCount();
  }
  uint64_t GetPostCount() const { return runner_->GetPostCount(); }
  void WaitForPostCount(uint64_t count) const {
    runner_->WaitForPostCount(count);
  }
  TimeDelta NextPendingTaskDelay() const {
    return runner_->NextPendingTaskDelay();
  }

 private:
  TaskRunnerRef<MockTimeTaskRunner> runner_;
  CurrentSingleThreadRunnerScope scope_;
};

}  // namespace base

#endif  // BASE_TEST_MOCK_TIME_TASK_RUNNER_H_
