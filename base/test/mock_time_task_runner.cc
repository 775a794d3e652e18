/*
 * Keeps one ordered map of tasks and one elapsed time from which both clocks are computed, all
 * under lock_. Posting calls insert a task and wake waiters; the run calls go through
 * RunTasksDueBy(), which takes tasks one at a time from the front until none is due by its limit.
 * Taking a task is what moves time to its run time. Tasks run outside the lock, so they may post
 * or read the clocks.
 */
#include "base/test/mock_time_task_runner.h"

#include <algorithm>

#include "base/check.h"

namespace base {

MockTimeTaskRunner::MockTimeTaskRunner() : bound_thread_(CurrentThreadId()) {}

MockTimeTaskRunner::~MockTimeTaskRunner() = default;

bool MockTimeTaskRunner::PostDelayedTask(const SourceLocation& from_here,
                                         SingleUseClosure task,
                                         TimeDelta delay) {
  AutoLock hold(lock_);
  const MonotonicTime now = kStartTicks + elapsed_;
  const MonotonicTime run_time =
      delay > TimeDelta() ? now + delay : now;
  // The sequence number makes each key unique; two tasks with the same run time could not both be
  // in the map otherwise.
  queue_.emplace(QueueKey(run_time, next_sequence_number_++),
                 QueuedTask{from_here, std::move(task)});
  posted_.Broadcast();
  return true;
}

bool MockTimeTaskRunner::PostNonNestableDelayedTask(
    const SourceLocation& from_here, SingleUseClosure task, TimeDelta delay) {
  // Tasks never run nested here, so every task is non-nestable.
  return PostDelayedTask(from_here, std::move(task), delay);
}

bool MockTimeTaskRunner::PostDelayedTaskAt(const SourceLocation& from_here,
                                           SingleUseClosure task,
                                           MonotonicTime run_time,
                                           DelayPolicy) {
  AutoLock hold(lock_);
  // A run time in the past is due now; keep it at now so that it runs after
  // the tasks already due, as a zero delay would.
  run_time = std::max(run_time, kStartTicks + elapsed_);
  queue_.emplace(QueueKey(run_time, next_sequence_number_++),
                 QueuedTask{from_here, std::move(task)});
  posted_.Broadcast();
  return true;
}

bool MockTimeTaskRunner::IsOnCurrentSequence() const {
  return IsOnBoundThread();
}

bool MockTimeTaskRunner::IsOnBoundThread() const {
  return CurrentThreadId() == bound_thread_;
}

MonotonicTime MockTimeTaskRunner::NowTicks() const {
  AutoLock hold(lock_);
  return kStartTicks + elapsed_;
}

WallTime MockTimeTaskRunner::Now() const {
  AutoLock hold(lock_);
  return kStartWallTime + elapsed_;
}

std::optional<MockTimeTaskRunner::QueuedTask>
MockTimeTaskRunner::TakeTaskDueBy(MonotonicTime limit) {
  AutoLock hold(lock_);
  if (queue_.empty()) return std::nullopt;
  auto first = queue_.begin();
  const MonotonicTime run_time = first->first.first;
  if (run_time > limit) return std::nullopt;
  // An overdue task leaves the clocks alone: with 30 ms elapsed, one due at 20 ms runs at 30.
  if (run_time > kStartTicks + elapsed_) elapsed_ = run_time - kStartTicks;
  QueuedTask task = std::move(first->second);
  queue_.erase(first);
  return task;
}

void MockTimeTaskRunner::RunTasksDueBy(MonotonicTime limit) {
  CHECK(IsOnBoundThread()) << "mock-time tasks run on the runner's thread";
  // Looks at the queue afresh each round, so tasks posted by the running one are included when due
  // by `limit`. A task that keeps reposting itself within the limit keeps this loop going.
  while (std::optional<QueuedTask> next = TakeTaskDueBy(limit)) {
    std::move(next->task).Run();
  }
}

void MockTimeTaskRunner::RunUntilIdle() { RunTasksDueBy(NowTicks()); }

void MockTimeTaskRunner::FastForwardBy(TimeDelta delta) {
  CHECK(delta >= TimeDelta()) << "mock time only moves forward";
  // Fixed before any task runs, since taking tasks moves the clock. With a task at 10 ms and a
  // `delta` of 19 ms, the clock goes to 10 for the task and to 19 at the end.
  const MonotonicTime end = NowTicks() + delta;
  RunTasksDueBy(end);
  AutoLock hold(lock_);
  elapsed_ = end - kStartTicks;
}

void MockTimeTaskRunner::FastForwardUntilNoTasksRemain() {
  RunTasksDueBy(MonotonicTime::Max());
}

void MockTimeTaskRunner::AdvanceMockTickClock(TimeDelta delta) {
  CHECK(delta >= TimeDelta()) << "mock time only moves forward";
  AutoLock hold(lock_);
  elapsed_ += delta;
}

size_t MockTimeTaskRunner::GetPendingTaskCount() const {
  AutoLock hold(lock_);
  return queue_.size();
}

uint64_t MockTimeTaskRunner::GetPostCount() const {
  AutoLock hold(lock_);
  return next_sequence_number_;
}

void MockTimeTaskRunner::WaitForPostCount(uint64_t count) const {
  AutoLock hold(lock_);
  while (next_sequence_number_ < count) posted_.Wait();
}

TimeDelta MockTimeTaskRunner::NextPendingTaskDelay() const {
  AutoLock hold(lock_);
  if (queue_.empty()) return TimeDelta::Max();
  // Negative when AdvanceMockTickClock() has passed the run time; the max() below turns that into
  // zero.
  const TimeDelta until = queue_.begin()->first.first - (kStartTicks + elapsed_);
  return std::max(until, TimeDelta());
}

void MockTimeTaskRunner::DropPendingTasks() {
  for (;;) {
    std::map<QueueKey, QueuedTask> dropped;
    {
      AutoLock hold(lock_);
      dropped.swap(queue_);
    }
    // Destroying one batch can refill queue_, so the loop ends only on a swap that finds it empty.
    if (dropped.empty()) return;
    // Destroyed here, outside the lock: a task's bound objects may post.
  }
}

MockTimeEnvironment::MockTimeEnvironment()
    : runner_(MakeTaskRunnerRef<MockTimeTaskRunner>()),
      scope_(TaskRunnerRef<SingleThreadTaskRunner>(runner_)) {}

MockTimeEnvironment::~MockTimeEnvironment() { runner_->DropPendingTasks(); }

}  // namespace base
