// Timers run a callback after a delay on a sequence:
//
//   OneShotTimer           runs its task once.
//   RepeatingTimer         runs its task every delay until stopped.
//   ReusableOneShotTimer   runs its task once but keeps it, so Reset runs it
//                          again.
//
//   OneShotTimer timer;
//   timer.Start(FROM_HERE, TimeDelta::FromSeconds(1), BindSingleUse(&Fire));
//
// A timer posts one cancellable delayed task to the sequence it is started
// on (or to the runner given to SetTaskRunner) and keeps its handle;
// stopping, restarting or destroying the timer cancels that task, so a
// superseded task runs as a no-op. A timer is used on one sequence only:
// the one its tasks run on. There is no locking.

#ifndef BASE_TIMER_TIMER_H_
#define BASE_TIMER_TIMER_H_

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/delayed_task_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace base {

class TimerBase {
 public:
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;
  // Cancels a pending task (OnStop is not called).
  virtual ~TimerBase();

  // Future tasks go to `runner` instead of the current sequence's default.
  virtual void SetTaskRunner(TaskRunnerRef<SequencedTaskRunner> runner);
  // Cancels the pending task, if any, then OnStop.
  virtual void Stop();

  // Whether a task is pending: scheduled, not cancelled, not yet run.
  bool IsRunning() const;

 protected:
  TimerBase();

  virtual void OnStop() = 0;
  // The posted task ran.
  virtual void OnScheduledTaskInvoked() = 0;

  // Posts the timer's task with `delay` (at least 0) from `posted_from_`.
  void PostScheduledTask(TimeDelta delay);
  // Cancels the pending task, if any.
  void CancelScheduledTask();

  SourceLocation posted_from_;

 private:
  TaskRunnerRef<SequencedTaskRunner> task_runner_;
  DelayedTaskHandle scheduled_task_handle_;
  // Calls OnScheduledTaskInvoked; made on first use and reused. It does not
  // own the timer: the handle cancels it before the timer goes away.
  ReusableClosure scheduled_task_callback_;
};

// A timer whose task runs a delay after it was scheduled.
class TimerWithDelay : public TimerBase {
 public:
  ~TimerWithDelay() override;

  // Restarts the timer with its delay and task. A one-shot timer without a
  // task stops the process.
  virtual void Reset();

  TimeDelta GetCurrentDelay() const { return delay_; }
  // When the pending task is expected to run (the maximal time for the
  // maximal delay).
  MonotonicTime desired_run_time() const { return desired_run_time_; }

 protected:
  // `tick_clock` (not owned, may be null) replaces MonotonicNow for
  // desired_run_time.
  explicit TimerWithDelay(MonotonicClockSource* tick_clock = nullptr);

  void OnScheduledTaskInvoked() final { RunUserTask(); }
  virtual void RunUserTask() = 0;
  virtual void EnsureNonNullUserTask() = 0;

  // Stores the location and delay, then Reset.
  void StartInternal(const SourceLocation& posted_from, TimeDelta delay);
  void ScheduleNewTask(TimeDelta delay);
  // Stores the delay without starting.
  void SetDelay(TimeDelta delay) { delay_ = delay; }

 private:
  TimeDelta delay_;
  MonotonicTime desired_run_time_;
  MonotonicClockSource* tick_clock_;
};

class OneShotTimer : public TimerWithDelay {
 public:
  OneShotTimer();
  explicit OneShotTimer(MonotonicClockSource* tick_clock);
  ~OneShotTimer() override;

  // Replaces the task and (re)starts the timer.
  virtual void Start(const SourceLocation& posted_from, TimeDelta delay,
                     SingleUseClosure user_task);
  // Runs the task now, exactly as when the delay expires.
  virtual void FireNow();

 private:
  // Drops the task.
  void OnStop() override;
  void RunUserTask() override;
  void EnsureNonNullUserTask() override;

  SingleUseClosure user_task_;
};

class RepeatingTimer : public TimerWithDelay {
 public:
  RepeatingTimer();
  ~RepeatingTimer() override;

  virtual void Start(const SourceLocation& posted_from, TimeDelta delay,
                     ReusableClosure user_task);

 private:
  void OnStop() override {}
  // The next run is scheduled before this one runs, so runs are one delay
  // apart from start to start.
  void RunUserTask() override;
  void EnsureNonNullUserTask() override {}

  ReusableClosure user_task_;
};

class ReusableOneShotTimer : public TimerWithDelay {
 public:
  ReusableOneShotTimer();
  // Keeps all three without starting.
  ReusableOneShotTimer(const SourceLocation& posted_from, TimeDelta delay,
                       ReusableClosure user_task);
  ~ReusableOneShotTimer() override;

  virtual void Start(const SourceLocation& posted_from, TimeDelta delay,
                     ReusableClosure user_task);

 private:
  void OnStop() override {}
  void RunUserTask() override;
  void EnsureNonNullUserTask() override {}

  ReusableClosure user_task_;
};

}  // namespace base

#endif  // BASE_TIMER_TIMER_H_
