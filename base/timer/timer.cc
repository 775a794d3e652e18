/*
 * Builds three kinds of timer on one cancellable delayed post. Start stores the task and goes
 * through StartInternal to Reset, which cancels the pending post and schedules another. When a
 * post runs, OnScheduledTaskInvoked leads to RunUserTask, where the kinds differ in whether they
 * keep the task and whether they schedule again. Each RunUserTask first takes the closure into a
 * local, since running it may destroy the timer.
 */
#include "base/timer/timer.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace base {

// TimerBase -------------------------------------------------------------------

TimerBase::TimerBase() = default;

// Stop would be wrong here: the derived part is already destroyed and OnStop is pure virtual at
// this level.
TimerBase::~TimerBase() { CancelScheduledTask(); }

// Takes effect at the next post; a task already pending stays on its earlier runner.
void TimerBase::SetTaskRunner(TaskRunnerRef<SequencedTaskRunner> runner) {
  task_runner_ = std::move(runner);
}

void TimerBase::Stop() {
  CancelScheduledTask();
  OnStop();
}

bool TimerBase::IsRunning() const { return scheduled_task_handle_.IsValid(); }

void TimerBase::PostScheduledTask(TimeDelta delay) {
  delay = std::max(delay, TimeDelta());
  if (!scheduled_task_callback_) {
    scheduled_task_callback_ =
        BindReusable(&TimerBase::OnScheduledTaskInvoked, this);
  }
  // Chosen afresh at each post, so without a set runner the task goes to whichever sequence calls
  // Start or Reset.
  TaskRunnerRef<SequencedTaskRunner> runner =
      task_runner_ ? task_runner_ : GetCurrentSequencedTaskRunner();
  scheduled_task_handle_ = runner->PostCancelableDelayedTask(
      posted_from_, scheduled_task_callback_, delay);
}

void TimerBase::CancelScheduledTask() {
  if (scheduled_task_handle_.IsValid()) scheduled_task_handle_.CancelTask();
}

// TimerWithDelay --------------------------------------------------------------

TimerWithDelay::TimerWithDelay(MonotonicClockSource* tick_clock)
    : tick_clock_(tick_clock) {}

TimerWithDelay::~TimerWithDelay() { tick_clock_ = nullptr; }

void TimerWithDelay::Reset() {
  EnsureNonNullUserTask();
  // The next post overwrites the handle, so the old task has to be cancelled while the handle
  // still refers to it.
  CancelScheduledTask();
  ScheduleNewTask(delay_);
}

void TimerWithDelay::StartInternal(const SourceLocation& posted_from,
                                   TimeDelta delay) {
  posted_from_ = posted_from;
  delay_ = delay;
  Reset();
}

void TimerWithDelay::ScheduleNewTask(TimeDelta delay) {
  PostScheduledTask(delay);
  const MonotonicTime now = tick_clock_ ? tick_clock_->Now() : MonotonicNow();
  // PostScheduledTask clamps only its own copy of the delay, so a negative one is raised to zero
  // again here.
  desired_run_time_ = delay.IsMax() ? MonotonicTime::Max()
                                    : now + std::max(delay, TimeDelta());
}

// OneShotTimer ----------------------------------------------------------------

OneShotTimer::OneShotTimer() = default;

OneShotTimer::OneShotTimer(MonotonicClockSource* tick_clock)
    : TimerWithDelay(tick_clock) {}

OneShotTimer::~OneShotTimer() = default;

void OneShotTimer::Start(const SourceLocation& posted_from, TimeDelta delay,
                         SingleUseClosure user_task) {
  // Stored before StartInternal, because Reset checks that a task is present.
  user_task_ = std::move(user_task);
  StartInternal(posted_from, delay);
}

void OneShotTimer::FireNow() { RunUserTask(); }

void OneShotTimer::OnStop() { user_task_.Reset(); }

void OneShotTimer::RunUserTask() {
  // The task may destroy the timer: nothing of it is touched afterwards.
  SingleUseClosure task = std::move(user_task_);
  // Stop clears user_task_ through OnStop, so it must follow the move above. It also cancels the
  // pending post when FireNow runs ahead of the delay.
  Stop();
  // A second FireNow without a new Start finds an empty closure and stops the process.
  CHECK(task);
  std::move(task).Run();
}

void OneShotTimer::EnsureNonNullUserTask() { CHECK(user_task_); }

// RepeatingTimer --------------------------------------------------------------

RepeatingTimer::RepeatingTimer() = default;

RepeatingTimer::~RepeatingTimer() = default;

void RepeatingTimer::Start(const SourceLocation& posted_from, TimeDelta delay,
                           ReusableClosure user_task) {
  user_task_ = std::move(user_task);
  StartInternal(posted_from, delay);
}

void RepeatingTimer::RunUserTask() {
  // A copy: the task may stop, reset or destroy the timer.
  ReusableClosure task = user_task_;
  // Scheduled before the task runs so that a Stop inside the task cancels this new post.
  ScheduleNewTask(GetCurrentDelay());
  task.Run();
}

// ReusableOneShotTimer --------------------------------------------------------

ReusableOneShotTimer::ReusableOneShotTimer() = default;

ReusableOneShotTimer::ReusableOneShotTimer(const SourceLocation& posted_from,
                                           TimeDelta delay,
                                           ReusableClosure user_task)
    : user_task_(std::move(user_task)) {
  posted_from_ = posted_from;
  // Stored for a later Reset; StartInternal would start the timer.
  SetDelay(delay);
}

ReusableOneShotTimer::~ReusableOneShotTimer() = default;

void ReusableOneShotTimer::Start(const SourceLocation& posted_from,
                                 TimeDelta delay, ReusableClosure user_task) {
  user_task_ = std::move(user_task);
  StartInternal(posted_from, delay);
}

void ReusableOneShotTimer::RunUserTask() {
  ReusableClosure task = user_task_;
  // OnStop is empty for this kind, so user_task_ survives for Reset. Stopping before the run also
  // leaves alone any restart the task itself makes.
  Stop();
  task.Run();
}

}  // namespace base
