/*
 * Notes down what the sequence manager asks of its controller and gives mostly fixed answers, so a
 * test can read the requests back. SetWorkSource has to come before RunOneTask, RunUntilIdle and
 * PendingWakeUp, which go straight to the source. The runner and the manual time sit behind locks
 * and the schedule count is atomic; the other state has no guard and is for the driving thread
 * alone.
 */
#ifndef BASE_TASK_SEQUENCE_MANAGER_TEST_FAKE_THREAD_CONTROLLER_H_
#define BASE_TASK_SEQUENCE_MANAGER_TEST_FAKE_THREAD_CONTROLLER_H_

// Test fixtures for the sequence manager: a clock the test moves by hand
// and a thread controller without a pump. The test drives the task cycle
// itself with RunOneTask / RunUntilIdle, the way the real controller's
// DoWork does.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/message_loop/message_pump.h"
#include "base/message_loop/thread_controller.h"
#include "base/synchronization/lock.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/cached_now.h"
#include "base/time/time.h"

namespace base {

// Time stands still between calls to Advance, so a delayed task becomes due only when the test
// moves the clock.
class ManualClock : public MonotonicClockSource {
 public:
  MonotonicTime Now() override {
    AutoLock hold(lock_);
    return now_;
  }
  void Advance(TimeDelta delta) {
    AutoLock hold(lock_);
    now_ = now_ + delta;
  }

 private:
  Lock lock_;
  // Starts at 1000 s and not at zero, because a null time reads as "not set" or "immediate" in the
  // task types.
  MonotonicTime now_ = MonotonicTime::FromMicroseconds(1'000'000'000);
};

class FakeThreadController : public ThreadController {
 public:
  explicit FakeThreadController(TimeSource* clock) : ThreadController(clock) {}

  // ThreadController:
  void SetTasksPerCycle(int32_t tasks_per_cycle) override {
    tasks_per_cycle_ = tasks_per_cycle;
  }
  void NoteQueuedTask(TaskRecord* task) override {
    annotator_.TagPostedTask("SequenceManager PostTask", task);
  }
  void ScheduleWork() override { schedule_work_count_.fetch_add(1); }
  // An empty value is kept as an entry too, so a withdrawn wake-up shows up in the list.
  void PlanDelayedWakeUp(CachedNow*, std::optional<WakeUp> wake_up) override {
    planned_wake_ups_.push_back(wake_up);
  }
  void SetWorkSource(SequencedWorkSource* source) override {
    source_ = source;
  }
  // Binds the calling thread, so it must run on the thread that drives the tasks. The pump is only
  // held, not run.
  void AttachToThread(std::unique_ptr<MessagePump> pump) override {
    associated_thread_->BindToCurrentThread();
    pump_ = std::move(pump);
  }
  void AllowTasksInNativeLoop(bool) override {}
  bool TasksAllowedNow() override { return true; }
  MessagePump* BoundPump() override { return pump_.get(); }
  bool InnermostLoopQuitsWhenIdle() override { return false; }
  void SetThreadRunner(TaskRunnerRef<SingleThreadTaskRunner> runner) override {
    AutoLock hold(runner_lock_);
    runner_ = std::move(runner);
  }
  bool OnBoundThread() override {
    return associated_thread_->IsBoundToCurrentThread();
  }
  TaskRunnerRef<SingleThreadTaskRunner> ThreadRunner() override {
    AutoLock hold(runner_lock_);
    return runner_;
  }
  void SetNestingListener(RunLoopNestingObserver* listener) override {
    nesting_listener_ = listener;
  }
  void ClearNestingListener(RunLoopNestingObserver* listener) override {
    // A late call for a listener already replaced must not remove its successor.
    if (nesting_listener_ == listener)
      nesting_listener_ = nullptr;
  }

  // One step of the cycle: begin work, select, run, finish. False when no
  // task was ready.
  bool RunOneTask() {
    source_->BeginWork();
    CachedNow select_now(time_source());
    std::optional<TaskSelection> selection =
        source_->SelectNextTask(select_now, SelectionMode::DEFAULT);
    if (!selection)
      return false;
    // Stored before the run, so the task itself can look at it; a later call that finds no task
    // leaves it unchanged.
    last_selection_ = *selection;
    annotator_.RunTask(*selection->task);
    // A second clock reading is needed, since the first is cached: if the task advances the clock
    // by 5 ms, the finish time has to show it.
    CachedNow finish_now(time_source());
    source_->FinishTask(finish_now);
    return true;
  }

  // Runs ready tasks until none is left, then goes idle. Returns how many
  // ran.
  int RunUntilIdle() {
    int ran = 0;
    // Tasks posted by the tasks run here are picked up too, so one that keeps posting ready work
    // keeps the loop going.
    while (RunOneTask())
      ++ran;
    source_->EnterIdle();
    return ran;
  }

  std::optional<WakeUp> PendingWakeUp() {
    CachedNow now(time_source());
    return source_->ComputePendingWakeUp(now, SelectionMode::DEFAULT);
  }

  int schedule_work_count() const { return schedule_work_count_.load(); }
  const std::vector<std::optional<WakeUp>>& planned_wake_ups() const {
    return planned_wake_ups_;
  }
  RunLoopNestingObserver* nesting_listener() const {
    return nesting_listener_;
  }
  const std::optional<TaskSelection>& last_selection() const {
    return last_selection_;
  }
  SequencedWorkSource* source() const { return source_; }

 private:
  SequencedWorkSource* source_ = nullptr;
  TaskAnnotator annotator_;
  std::atomic<int> schedule_work_count_{0};
  std::vector<std::optional<WakeUp>> planned_wake_ups_;
  std::unique_ptr<MessagePump> pump_;
  Lock runner_lock_;
  TaskRunnerRef<SingleThreadTaskRunner> runner_;
  RunLoopNestingObserver* nesting_listener_ = nullptr;
  int32_t tasks_per_cycle_ = 1;
  std::optional<TaskSelection> last_selection_;
};

}  // namespace base

#endif  // BASE_TASK_SEQUENCE_MANAGER_TEST_FAKE_THREAD_CONTROLLER_H_
