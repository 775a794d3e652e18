/*
 * Worker threads call in here to set themselves up, fetch task sources and report blocking, and
 * the answers come from the shared group object behind outer_. A task is bracketed by BeginTask
 * and EndTask, and blocking scopes inside it move the group's limits and its counts of unresolved
 * blocks. Three flags remember which raises are still owed a lowering, whether at the end of the
 * scope or, after a shutdown compensation, at the end of the task. Group state is changed under
 * outer_->lock_, and where a ScopedWorkerCommands is used it is declared before the lock, so it is
 * destroyed after the lock is released.
 */
#include "base/task/thread_pool/thread_group_worker_delegate.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_event.h"

namespace base {

ThreadGroupImpl::WorkerDelegate::WorkerDelegate(
    TrackedRef<ThreadGroupImpl> outer, bool is_excess)
    : outer_(std::move(outer)), is_excess_(is_excess) {}

ThreadGroupImpl::WorkerDelegate::~WorkerDelegate() = default;

void ThreadGroupImpl::WorkerDelegate::OnWorkerStarted(WorkerThread* worker) {
  // With the group label "Foreground" the thread is named "ThreadPoolForegroundWorker".
  SetCurrentThreadName(
      std::string("ThreadPool").append(outer_->thread_group_label()).append(
          "Worker"));
  outer_->BindCurrentThreadToGroup();
  worker_ = worker;
  SetBlockingObserverForCurrentThread(this);
  // Signalled last, so that whoever waits on the event finds the thread already bound to its group
  // and observed for blocking.
  if (outer_->worker_started_event_)
    outer_->worker_started_event_->Signal();
}

TaskSourceRegistration ThreadGroupImpl::WorkerDelegate::TakeWork(
    WorkerThread* worker) {
  ScopedWorkerCommands executor(outer_.get());
  AutoLock hold(outer_->lock_);
  return outer_->TakeWorkFor(worker, this, &executor);
}

TaskSourceRegistration ThreadGroupImpl::WorkerDelegate::FinishTaskAndTakeWork(
    TaskSourceRegistration task_source, WorkerThread* worker) {
  // Task-source locks come before the group's lock.
  std::optional<RegistrationAndTransaction> returned;
  // An empty task_source means there is nothing to put back, but the finished task is still
  // accounted for by EndTask below.
  if (task_source)
    returned.emplace(std::move(task_source));
  // A wake-up that arrived while the task ran must not cause an empty loop.
  wake_up_event()->Reset();

  ThreadGroupImpl* const group = outer_.get();
  ScopedWorkerCommands executor(group);
  ReEnqueueCommand re_enqueue;
  AutoLock hold(group->lock_);
  // Must precede TakeWorkFor, so that this worker's own slot is free again: with 4 tasks running,
  // the group counts 3 when it looks for the next one.
  EndTask();
  if (returned)
    group->ReEnqueue(std::move(*returned), &executor, &re_enqueue);
  return group->TakeWorkFor(worker, this, &executor);
}

TimeDelta ThreadGroupImpl::WorkerDelegate::SleepTimeout() {
  if (!is_excess_)
    return TimeDelta::Max();
  // Sleep a little longer than the reclaim time so that the clock has run
  // out when the worker re-checks.
  const TimeDelta reclaim = outer_->after_start_.suggested_reclaim_time;
  // A reclaim time of 30 s gives a sleep of 33 s. Workers that are not excess never time out.
  return reclaim + reclaim / 10;
}

void ThreadGroupImpl::WorkerDelegate::OnWorkerExiting(WorkerThread*) {
  SetBlockingObserverForCurrentThread(nullptr);
  AutoLock hold(outer_->lock_);
  // The count changes under the same lock that guards the condition variable's existence check, so
  // a joining thread cannot miss this exit.
  ++outer_->num_workers_cleaned_up_;
  if (outer_->num_workers_cleaned_up_cv_)
    outer_->num_workers_cleaned_up_cv_->Broadcast();
}

void ThreadGroupImpl::WorkerDelegate::RecordUnnecessaryWakeup() {
  RecordHistogramBoolean(outer_->unnecessary_wakeup_histogram_name(), true);
  TRACE_EVENT_INSTANT("wakeup.flow", "ThreadPool.UnnecessaryWakeup");
}

// Task bookkeeping (under the group's lock) ---------------------------------

void ThreadGroupImpl::WorkerDelegate::BeginTask(
    TaskPriority priority, TaskShutdownBehavior behavior) {
  // The running-task counters are not raised here although EndTask lowers them, so the caller has
  // to raise them to match.
  current_task_priority_ = priority;
  current_shutdown_behavior_ = behavior;
}

void ThreadGroupImpl::WorkerDelegate::EndTask() {
  ThreadGroupImpl* const group = outer_.get();
  // Read before current_task_priority_ is reset, since both limits and counters depend on it.
  const bool best_effort =
      current_task_priority_ == TaskPriority::BEST_EFFORT;
  // Blocking scopes leave a shutdown raise alone, so this is the place where it is undone.
  // Clearing all three flags lets the next task start with no raise on record.
  if (incremented_max_tasks_for_shutdown_) {
    group->LowerMaxTasks();
    if (best_effort)
      group->LowerMaxBestEffortTasks();
    incremented_max_tasks_since_blocked_ = false;
    incremented_max_best_effort_tasks_since_blocked_ = false;
    incremented_max_tasks_for_shutdown_ = false;
  }
  CHECK(group->num_running_tasks_ > 0);
  --group->num_running_tasks_;
  if (best_effort) {
    CHECK(group->num_running_best_effort_tasks_ > 0);
    --group->num_running_best_effort_tasks_;
  }
  current_task_priority_.reset();
  current_shutdown_behavior_.reset();
  // Comes after the counters have dropped, so that the key is worked out from the new numbers.
  group->UpdateMaxAllowedSortKey();
}

void ThreadGroupImpl::WorkerDelegate::CompensateForShutdown() {
  // Set before the raise so that OnBlockingEnded leaves the lowering to EndTask. If the current
  // scope has already raised a limit, CompensateWorker adds nothing and that raise is simply kept
  // until the task ends.
  incremented_max_tasks_for_shutdown_ = true;
  CompensateWorker();
}

void ThreadGroupImpl::WorkerDelegate::CompensateWorker() {
  ThreadGroupImpl* const group = outer_.get();
  const bool blocked = !blocking_start_time_.IsNull();
  if (!incremented_max_tasks_since_blocked_) {
    group->RaiseMaxTasks();
    // Within a scope the raise is noted in the per-scope flag, and the block stops being
    // unresolved. Outside one, only the shutdown flag records it. Example: a best-effort task in a
    // long MAY_BLOCK scope takes limits of 4 and 2 to 5 and 3, and both unresolved counts drop by
    // one.
    if (blocked) {
      incremented_max_tasks_since_blocked_ = true;
      --group->num_unresolved_may_block_;
    }
  }
  if (current_task_priority_ == TaskPriority::BEST_EFFORT &&
      !incremented_max_best_effort_tasks_since_blocked_) {
    group->RaiseMaxBestEffortTasks();
    if (blocked) {
      incremented_max_best_effort_tasks_since_blocked_ = true;
      --group->num_unresolved_best_effort_may_block_;
    }
  }
}

void ThreadGroupImpl::WorkerDelegate::CompensateLongBlock(MonotonicTime now) {
  // A worker compensated for shutdown keeps its one raise until it gives
  // its task back; its blocking was never counted as unresolved.
  if (blocking_start_time_.IsNull() || incremented_max_tasks_for_shutdown_)
    return;
  // A scope that has lasted exactly the threshold already counts as long.
  if (now - blocking_start_time_ >= outer_->after_start_.may_block_threshold)
    CompensateWorker();
}

// BlockingObserver (on the worker's thread) ---------------------------------

void ThreadGroupImpl::WorkerDelegate::OnBlockingStarted(
    BlockingType blocking_type) {
  // Scopes opened while the worker waits for work do not count.
  if (!current_task_priority_)
    return;
  worker_->UpdateThreadType();

  ThreadGroupImpl* const group = outer_.get();
  ScopedWorkerCommands executor(group);
  AutoLock hold(group->lock_);
  blocking_start_time_ = MonotonicNow();
  if (incremented_max_tasks_for_shutdown_)
    return;
  // Even WILL_BLOCK raises only the general limit at once. The best-effort limit waits for
  // CompensateWorker, so the block is counted as unresolved for best effort in both cases.
  if (current_task_priority_ == TaskPriority::BEST_EFFORT)
    ++group->num_unresolved_best_effort_may_block_;
  if (blocking_type == BlockingType::WILL_BLOCK) {
    incremented_max_tasks_since_blocked_ = true;
    group->RaiseMaxTasks();
    group->EnsureEnoughWorkers(&executor);
  } else {
    ++group->num_unresolved_may_block_;
  }
  group->MaybeScheduleAdjustMaxTasks(&executor);
}

void ThreadGroupImpl::WorkerDelegate::OnBlockingUpgraded() {
  if (!current_task_priority_)
    return;
  ThreadGroupImpl* const group = outer_.get();
  ScopedWorkerCommands executor(group);
  AutoLock hold(group->lock_);
  // A worker compensated for shutdown never counted its MAY_BLOCK scope as
  // unresolved; its one raise covers the upgrade too.
  if (incremented_max_tasks_since_blocked_ ||
      incremented_max_tasks_for_shutdown_) {
    return;
  }
  // The upgrade settles only the general count; a best-effort task stays unresolved for its own
  // limit.
  --group->num_unresolved_may_block_;
  incremented_max_tasks_since_blocked_ = true;
  group->RaiseMaxTasks();
  group->EnsureEnoughWorkers(&executor);
}

void ThreadGroupImpl::WorkerDelegate::OnBlockingEnded() {
  // Mirrors the test in OnBlockingStarted: a scope that was not counted there must not be
  // uncounted here.
  if (!current_task_priority_)
    return;
  ThreadGroupImpl* const group = outer_.get();
  AutoLock hold(group->lock_);
  blocking_start_time_ = MonotonicTime();
  // Each count or raise is undone by its own counterpart. If shutdown compensation arrived during
  // the scope, nothing is lowered here and EndTask does it once.
  if (!incremented_max_tasks_for_shutdown_) {
    if (incremented_max_tasks_since_blocked_)
      group->LowerMaxTasks();
    else
      --group->num_unresolved_may_block_;
    if (current_task_priority_ == TaskPriority::BEST_EFFORT) {
      if (incremented_max_best_effort_tasks_since_blocked_)
        group->LowerMaxBestEffortTasks();
      else
        --group->num_unresolved_best_effort_may_block_;
    }
  }
  incremented_max_tasks_since_blocked_ = false;
  incremented_max_best_effort_tasks_since_blocked_ = false;
}

}  // namespace base
