/*
 * Connects a thread's task source to its message pump and run loops. A post sets a request in the
 * coalescer, which decides whether the pump needs waking; the pump then calls DoWork, which runs a
 * batch of tasks and answers with the time of the next call, and DoIdleWork once nothing is ready.
 * The tasks_allowed_ flag, cleared while a task runs, separates nested loops that may run tasks
 * from those that may not. The quit flag and the quit deadline link Run, the batch and the idle
 * step. Tasks can run only after AttachToThread, called on the thread that will own the pump.
 */
#include "base/message_loop/message_pump_thread_controller.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/allocator/heap/thread_cache.h"
#include "base/check.h"
#include "base/power_monitor/power_monitor.h"
#include "base/task/sequence_manager/contended_lock_recorder.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/threading/current_thread_type.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// Values outside the enum's range are pulled to its nearer end, so the cast yields nothing below
// kBackground or above kRealtime.
ThreadType ThreadTypeForClass(int32_t thread_class) {
  return static_cast<ThreadType>(
      std::clamp(thread_class, static_cast<int32_t>(ThreadType::kBackground),
                 static_cast<int32_t>(ThreadType::kRealtime)));
}

std::atomic<bool> g_task_quarantine_enabled{false};

}  // namespace

// PowerObserver ---------------------------------------------------------------

MessagePumpThreadController::PowerObserver::~PowerObserver() { Unregister(); }

void MessagePumpThreadController::PowerObserver::Register() {
  // Makes a repeated call harmless: InstallRunnerScopes runs again whenever the runner is
  // replaced, and the observer must not be added twice.
  Unregister();
  PowerMonitorInstance().AddSuspendObserver(this);
  registered_ = true;
}

void MessagePumpThreadController::PowerObserver::Unregister() {
  if (!registered_) return;
  PowerMonitorInstance().RemoveSuspendObserver(this);
  registered_ = false;
}

// MessagePumpThreadController -------------------------------------------------

MessagePumpThreadController::MessagePumpThreadController(
    TimeSource* time_source, bool is_main_thread, bool report_contended_locks)
    : ThreadController(time_source), is_main_thread_(is_main_thread) {
  if (report_contended_locks)
    ContendedLockRecorder::Get()->RegisterReportingThread();
}

MessagePumpThreadController::~MessagePumpThreadController() {
  // The pump goes first: nothing may call back into a half-destroyed
  // controller.
  pump_.reset();
}

void MessagePumpThreadController::SetTaskQuarantineEnabled(bool enabled) {
  // Relaxed order is enough because the flag publishes no other data. RunBatch reads it once
  // before each task, so a change takes effect from the next task on, not in the middle of one.
  g_task_quarantine_enabled.store(enabled, std::memory_order_relaxed);
}

bool MessagePumpThreadController::TaskQuarantineEnabled() {
  return g_task_quarantine_enabled.load(std::memory_order_relaxed);
}

void MessagePumpThreadController::SetTasksPerCycle(int32_t tasks_per_cycle) {
  CHECK(tasks_per_cycle_may_change_);
  // With zero, RunBatch's loop would never select a task.
  CHECK_GE(tasks_per_cycle, 1);
  tasks_per_cycle_ = tasks_per_cycle;
}

void MessagePumpThreadController::NoteQueuedTask(TaskRecord* task) {
  task_annotator_.TagPostedTask("SequenceManager PostTask", task);
}

void MessagePumpThreadController::ScheduleWork() {
  // False before the thread is bound, while DoWork is active, or when a request is already
  // pending. The request is still recorded, and MarkBound or LeaveWork answers it later, so
  // returning here loses no work.
  if (!coalescer_.RequestWork()) return;
  if (TRACE_EVENT_CATEGORY_ENABLED("wakeup.flow"))
    activity_tracker_.NoteWakeRequest(OnBoundThread());
  // Posted by a native event handler of this very thread: the pump runs
  // DoWork right after its batch of events, so a wake-up would only cost a
  // system call. (The flag is this thread's own, read only on it.)
  if (OnBoundThread() && in_native_batch_) return;
  pump_->ScheduleWork();
}

void MessagePumpThreadController::PlanDelayedWakeUp(
    CachedNow* now, std::optional<WakeUp> wake_up) {
  // Inside DoWork the wake-up travels with DoWork's answer.
  if (!coalescer_.MayHandOffDelayedWakeUp()) return;
  WorkPlan plan;
  plan.delayed_run_time = MonotonicTime::Max();
  if (wake_up) {
    const MonotonicTime run_time = pump_->AdjustDelayedRunTime(
        wake_up->earliest_time(), wake_up->time, wake_up->latest_time());
    // Max means there is no time to wake at. Passing it through the min below would turn it into a
    // needless wake-up one day from now.
    if (!run_time.IsMax()) {
      plan.delayed_run_time =
          std::min(run_time, now->Get() + kMaxDelayedWakeUpAhead);
    }
    // A PRECISE wake-up keeps the plan's default leeway; the other policies pass on their own.
    if (wake_up->delay_policy != DelayPolicy::PRECISE)
      plan.leeway = wake_up->leeway;
  }
  plan.recent_now = now->Get();
  pump_->ScheduleDelayedWork(plan);
}

void MessagePumpThreadController::SetWorkSource(SequencedWorkSource* source) {
  work_source_ = source;
}

void MessagePumpThreadController::AttachToThread(
    std::unique_ptr<MessagePump> pump) {
  CHECK(pump);
  associated_thread_->BindToCurrentThread();
  // The pump must be in place before MarkBound below: from then on a post from another thread can
  // be told to wake the pump, and ScheduleWork uses pump_ without a null check.
  pump_ = std::move(pump);
  work_item_counter_ = WorkItemCounter::ForThread();
  RunLoopDelegate::Install(this);
  slot_map_scope_.reset();
  slot_map_scope_.emplace(&slot_map_);
  {
    // A runner set before binding was only stored; its scopes are opened here, on the thread they
    // belong to.
    AutoLock hold(task_runner_lock_);
    if (thread_runner_) InstallRunnerScopes();
  }
  // Work posted before attaching is not lost.
  if (coalescer_.MarkBound()) pump_->ScheduleWork();
}

void MessagePumpThreadController::AllowTasksInNativeLoop(bool allowed) {
  if (!allowed) {
    // Posts during the rest of the task need not wake the pump.
    coalescer_.EnterWork();
  } else {
    // The answer is ignored on purpose. Inside a task DoWork is still active, so it would be
    // false, yet the native loop needs a wake-up of its own to get to DoWork.
    coalescer_.RequestWork();
    // No pump runs tasks inside native loops itself, so ask for DoWork.
    if (!pump_->TakesOverNativeLoop(allowed)) pump_->ScheduleWork();
  }
  tasks_allowed_in_native_loop_ = allowed;
  tasks_allowed_ = allowed;
}

bool MessagePumpThreadController::TasksAllowedNow() { return tasks_allowed_; }

MessagePump* MessagePumpThreadController::BoundPump() { return pump_.get(); }

bool MessagePumpThreadController::InnermostLoopQuitsWhenIdle() {
  return active_run_loop_count() != 0 && QuitWhenIdleRequested();
}

void MessagePumpThreadController::SetThreadRunner(
    TaskRunnerRef<SingleThreadTaskRunner> runner) {
  AutoLock hold(task_runner_lock_);
  thread_runner_ = std::move(runner);
  // On an unbound controller the runner is only stored, and AttachToThread installs it.
  if (associated_thread_->IsBound()) {
    // The runner scopes belong to the bound thread.
    CHECK(OnBoundThread());
    InstallRunnerScopes();
  }
}

bool MessagePumpThreadController::OnBoundThread() {
  return associated_thread_->IsBoundToCurrentThread();
}

TaskRunnerRef<SingleThreadTaskRunner>
MessagePumpThreadController::ThreadRunner() {
  AutoLock hold(task_runner_lock_);
  return thread_runner_;
}

void MessagePumpThreadController::SetNestingListener(
    RunLoopNestingObserver* listener) {
  nesting_listener_ = listener;
  AddNestingObserver(this);
}

void MessagePumpThreadController::ClearNestingListener(
    RunLoopNestingObserver* listener) {
  // There is a single listener slot, so it may be cleared only by naming the listener that holds
  // it.
  CHECK(nesting_listener_ == listener);
  nesting_listener_ = nullptr;
  RemoveNestingObserver(this);
}

void MessagePumpThreadController::OnNestedLoopBegin() {
  if (nesting_listener_) nesting_listener_->OnNestedLoopBegin();
}

void MessagePumpThreadController::OnNestedLoopEnd() {
  if (nesting_listener_) nesting_listener_->OnNestedLoopEnd();
}

void MessagePumpThreadController::InstallRunnerScopes() {
  // Closes the old scope before the new one opens, so that a replaced runner's scope never
  // overlaps its successor's.
  runner_scope_.reset();
  runner_scope_.emplace(thread_runner_);
  if (is_main_thread_) {
    main_thread_runner_scope_.reset();
    main_thread_runner_scope_.emplace(thread_runner_);
  }
  power_observer_.Register();
}

// PumpClient ------------------------------------------------------------------

WorkPlan MessagePumpThreadController::DoWork() {
  // Marks the requests made so far as being answered by this call. One that arrives later is
  // noticed by LeaveWork, which then asks for another round.
  coalescer_.EnterWork();
  CachedNow continuation_now(time_source_);
  std::optional<WakeUp> next_wake_up;
  {
    TRACE_EVENT("disabled-by-default-sequence_manager",
                "ThreadControllerImpl::DoWork");
    if (!tasks_allowed_) {
      // A nested loop inside a task that did not ask for application tasks.
      TRACE_EVENT("base", "ThreadController: application tasks disallowed");
      // With tasks disallowed, the one thing left to wake for is the loop's own timeout.
      if (!quit_run_loop_after_.IsMax()) {
        next_wake_up = WakeUp{quit_run_loop_after_, TimeDelta(),
                              DelayPolicy::MAY_RUN_LATE};
      }
    } else {
      RunBatch();
      if (!quit_pending_) {
        // Requests made during the batch are answered by this look.
        coalescer_.EnterWork();
        next_wake_up = work_source_->ComputePendingWakeUp(
            continuation_now, SelectionMode::DEFAULT);
      }
    }
  }
  in_native_batch_ = false;

  // True if a task is ready now or a request came in since the last EnterWork. The default
  // WorkPlan means "call again at once": with one task per cycle, three queued tasks give two such
  // plans, then one with a delayed time of Max.
  if (coalescer_.LeaveWork(next_wake_up && next_wake_up->is_immediate()))
    return WorkPlan{};

  if (!next_wake_up) {
    WorkPlan plan;
    plan.delayed_run_time = MonotonicTime::Max();
    // Filled in only if the clock was already read; this path does not read it just for the plan.
    if (continuation_now.has_now()) plan.recent_now = continuation_now.Get();
    return plan;
  }
  return PlanFor(*next_wake_up, continuation_now);
}

WorkPlan MessagePumpThreadController::PlanFor(const WakeUp& wake_up,
                                              CachedNow& now) {
  WorkPlan plan;
  MonotonicTime run_time = pump_->AdjustDelayedRunTime(
      wake_up.earliest_time(), wake_up.time, wake_up.latest_time());
  // The loop must wake for its timeout even if the next task is later: with a task an hour away
  // and a 30 ms timeout, the plan is for the 30 ms mark.
  if (run_time > quit_run_loop_after_) {
    run_time = quit_run_loop_after_;
    if (now.Get() >= quit_run_loop_after_) {
      // The loop's time is up; DoIdleWork quits it.
      plan.delayed_run_time = MonotonicTime::Max();
      plan.recent_now = now.Get();
      return plan;
    }
  }
  // A task two days away is planned for one day from now; the DoWork at that point finds nothing
  // due and plans the remaining day.
  plan.delayed_run_time = std::min(run_time, now.Get() + kMaxDelayedWakeUpAhead);
  if (wake_up.delay_policy != DelayPolicy::PRECISE) plan.leeway = wake_up.leeway;
  plan.recent_now = now.Get();
  return plan;
}

void MessagePumpThreadController::RunBatch() {
  // The time read after one task is the selection time of the next.
  std::optional<MonotonicTime> last_after_task_time;
  for (int32_t i = 0; i < tasks_per_cycle_; ++i) {
    std::optional<CachedNow> selection_now;
    if (last_after_task_time)
      selection_now.emplace(*last_after_task_time);
    else
      selection_now.emplace(time_source_);

    work_item_counter_->Advance();
    activity_tracker_.ItemBegan(*selection_now);
    work_source_->BeginWork();

    // Taken before the task runs and handed back to ItemEnded, so that the item is closed at the
    // depth where it began.
    const int32_t depth = activity_tracker_.LoopDepth();
    std::optional<TaskSelection> selection =
        work_source_->SelectNextTask(*selection_now, SelectionMode::DEFAULT);
    CachedNow task_selected_now(time_source_);
    // Only an immediate task reports its queue time; a delayed task or an empty selection passes a
    // null time.
    activity_tracker_.TaskChosen(
        selection && !selection->task->is_delayed() ? selection->task->queue_time
                                                    : MonotonicTime(),
        task_selected_now);

    // The item was opened before the selection, so it has to be closed here even though no task
    // ran.
    if (!selection) {
      work_item_counter_->Advance();
      activity_tracker_.ItemEnded(task_selected_now, depth);
      break;
    }

    // While the task runs, a nested DoWork skips application tasks unless Run or
    // AllowTasksInNativeLoop sets the flag again. The saved value is put back afterwards, whatever
    // the task left there.
    const bool tasks_were_allowed = std::exchange(tasks_allowed_, false);
    {
      TRACE_EVENT("disabled-by-default-dizirire.timeline", "RunTask");
      // Opened per task and closed before the next one: a nested loop's
      // tasks open scopes of their own inside it.
      std::optional<allocator::TaskQuarantineScope> quarantine_scope;
      if (TaskQuarantineEnabled()) quarantine_scope.emplace();
      RunSelectedTask(*selection, task_selected_now.Get());
      // Closed by hand; otherwise the scope would last to the end of the block and cover
      // FinishTask too.
      quarantine_scope.reset();
      selection.reset();

      CachedNow after_task_now(time_source_);
      work_source_->FinishTask(after_task_now);
      work_item_counter_->Advance();
      activity_tracker_.ItemEnded(after_task_now, depth);
      last_after_task_time.reset();
      // The time is known only if one of the calls above read the clock. If not, the next round
      // starts from a fresh CachedNow.
      if (after_task_now.has_now()) last_after_task_time = after_task_now.Get();
    }
    tasks_allowed_ = tasks_were_allowed;

    // With a batch size of ten, a quit in the first task leaves the other nine turns unused, and
    // queued tasks wait for a later run.
    if (quit_pending_) break;
  }
}

void MessagePumpThreadController::RunSelectedTask(
    const TaskSelection& selection, MonotonicTime task_selected_time) {
  TaskRecord& task = *selection.task;
  LongTaskTracker long_task_tracker(time_source_, &task, &task_annotator_,
                                    task_selected_time);
  ScopedTaskThreadType thread_type(ThreadTypeForClass(selection.thread_class));

  // Read once, so that the begin and end events stay paired even if tracing is switched during the
  // task.
  const bool traced = TRACE_EVENT_CATEGORY_ENABLED("toplevel");
  if (traced) {
    trace_event::TracedValue args = task_annotator_.RunTaskTraceArgs(task);
    work_source_->AddTaskDetailsToTrace(&args, selection);
    trace_event::AddTraceEvent(trace_event::TracePhase::kBegin, "toplevel",
                               "ThreadControllerImpl::RunTask",
                               std::move(args));
  }
  task_annotator_.RunTask(task);
  if (traced) {
    trace_event::AddTraceEvent(trace_event::TracePhase::kEnd, "toplevel",
                               "ThreadControllerImpl::RunTask");
  }
}

void MessagePumpThreadController::DoIdleWork() {
  TRACE_EVENT("sequence_manager", "SequenceManager::DoIdleWork");
  ContendedLockRecorder::Get()->Report();

  const bool found_work = work_source_->EnterIdle();
  work_item_counter_->Advance();
  // New work turned up, so the loop is not idle yet: the quit checks below are skipped until a
  // later idle call.
  if (found_work) {
    pump_->ScheduleWork();
    return;
  }

  CachedNow now(time_source_);
  if (!quit_run_loop_after_.IsMax() && now.Get() >= quit_run_loop_after_) {
    Quit();
  } else if (QuitWhenIdleRequested()) {
    Quit();
  }
  activity_tracker_.WentIdle(now);
}

void MessagePumpThreadController::AboutToSleep() {
  // Native work must end with a DoWork before the thread sleeps.
  CHECK(!in_native_batch_);
  work_item_counter_->Advance();
  CachedNow now(time_source_);
  activity_tracker_.WentIdle(now);
}

void MessagePumpThreadController::NativeBatchBegins() {
  // Lets ScheduleWork skip the pump for posts from this thread. The next DoWork clears it, and
  // AboutToSleep checks that this has happened.
  in_native_batch_ = true;
}

int32_t MessagePumpThreadController::LoopDepth() {
  return activity_tracker_.LoopDepth();
}

void MessagePumpThreadController::WorkItemBegins() {
  CachedNow now(time_source_);
  work_item_counter_->Advance();
  activity_tracker_.ItemBegan(now);
  work_source_->BeginWork();
}

void MessagePumpThreadController::WorkItemEnds(int32_t depth_at_begin) {
  CachedNow now(time_source_);
  work_item_counter_->Advance();
  activity_tracker_.ItemEnded(now, depth_at_begin);
}

// RunLoopDelegate -------------------------------------------------------------

void MessagePumpThreadController::Run(bool application_tasks_allowed,
                                      TimeDelta timeout) {
  work_source_->SetSyncRunAllowed(true);
  CachedNow now(time_source_);
  // Nested runs overwrite the deadline, so the outer loop's value is kept here and restored at the
  // end.
  const MonotonicTime outer_quit_run_loop_after = quit_run_loop_after_;
  if (timeout.IsMax())
    quit_run_loop_after_ = MonotonicTime::Max();
  else if (timeout.IsMin())
    quit_run_loop_after_ = MonotonicTime::Min();
  else
    quit_run_loop_after_ = now.Get() + timeout;

  activity_tracker_.PushLoop(LoopActivityLevel::BETWEEN_ITEMS, now);
  quit_pending_ = false;
  // Reached with the flag false when Run is called from inside a task. It is set back to false
  // afterwards because that outer task is still running.
  if (application_tasks_allowed && !tasks_allowed_) {
    // A nested loop that may run application tasks inside a task.
    tasks_allowed_ = true;
    pump_->Run(this);
    tasks_allowed_ = false;
  } else {
    pump_->Run(this);
  }
  activity_tracker_.PopLoop();
  // Without this, a nested loop's quit would also end the outer RunBatch, which checks the flag as
  // soon as its task returns.
  quit_pending_ = false;
  work_item_counter_->Advance();
  // Only the outermost loop withdraws the permission; a nested one leaves it for the loop around
  // it.
  if (activity_tracker_.LoopDepth() == 0) work_source_->SetSyncRunAllowed(false);
  quit_run_loop_after_ = outer_quit_run_loop_after;
}

void MessagePumpThreadController::Quit() {
  // The flag stops the current batch, while the pump call ends the pump's own loop; both are
  // needed when more than one task runs per cycle.
  quit_pending_ = true;
  pump_->Quit();
}

void MessagePumpThreadController::EnsureWorkScheduled() {
  if (coalescer_.RequestWork()) pump_->ScheduleWork();
}

std::unique_ptr<MessagePumpThreadController> MakeMessagePumpThreadController(
    const SequenceManagerSettings& settings) {
  return std::make_unique<MessagePumpThreadController>(
      settings.clock, settings.is_main_thread, settings.report_contended_locks);
}

}  // namespace base
