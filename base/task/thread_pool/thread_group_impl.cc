/*
 * Runs the worker side of a thread group: it keeps the list of workers, decides when to create,
 * wake, idle or drop them, and hands queued task sources to them. Public entry points take lock_,
 * change the queue or the limits, and finish in EnsureEnoughWorkers, which compares desired with
 * awake workers. Wake-ups, thread starts and source releases are not done on the spot but
 * collected in a ScopedWorkerCommands. That object is declared before the AutoLock, so it is
 * destroyed after the lock is released and its commands run unlocked; keep this order. A woken
 * worker comes back through TakeWorkFor, which gives it a source or puts it in the idle set.
 */
#include "base/task/thread_pool/thread_group_impl.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group_worker_delegate.h"

namespace base {

namespace {

constexpr size_t kMaxWorkersWokenPerCall = 2;

}  // namespace

// ScopedWorkerCommands ------------------------------------------------------

ThreadGroupImpl::ScopedWorkerCommands::ScopedWorkerCommands(
    ThreadGroupImpl* group)
    : GroupCommandBatch(group) {}

// Runs before the GroupCommandBatch destructor, so a worker created and woken in the same batch
// gets its WakeUp before the base class part is torn down.
ThreadGroupImpl::ScopedWorkerCommands::~ScopedWorkerCommands() {
  for (size_t i = 0; i < workers_to_wake_up_.size(); ++i)
    workers_to_wake_up_[i]->WakeUp();
  workers_to_wake_up_.Clear();
}

// The batch holds a reference, so the worker stays alive between the release of lock_ and the
// WakeUp call even if the group drops it meanwhile.
void ThreadGroupImpl::ScopedWorkerCommands::ScheduleWakeUp(
    WorkerThreadRef worker) {
  workers_to_wake_up_.Append(std::move(worker));
}

// ThreadGroupImpl -------------------------------------------------------------

ThreadGroupImpl::ThreadGroupImpl(std::string_view histogram_label,
                                 std::string_view thread_group_label,
                                 ThreadType thread_type_hint,
                                 TrackedRef<TaskTracker> task_tracker,
                                 TrackedRef<Delegate> delegate)
    : ThreadGroup(histogram_label, thread_group_label, thread_type_hint,
                  std::move(task_tracker), std::move(delegate)) {}

ThreadGroupImpl::~ThreadGroupImpl() = default;

void ThreadGroupImpl::Start(
    size_t max_tasks, size_t max_best_effort_tasks,
    TimeDelta suggested_reclaim_time,
    TaskRunnerRef<SingleThreadTaskRunner> service_task_runner,
    WorkerThreadObserver* worker_observer,
    WorkerEnvironment worker_environment, bool synchronous_start,
    std::optional<TimeDelta> may_block_threshold) {
  const TimeDelta threshold = may_block_threshold.value_or(
      DefaultMayBlockThreshold(thread_type_hint_));
  const TimeDelta poll_period =
      DefaultBlockedWorkersPollPeriod(thread_type_hint_);

  ScopedWorkerCommands executor(this);
  AutoLock hold(lock_);
  // A max_tasks_ of zero doubles as the mark of a group not yet started. EnsureEnoughWorkers does
  // nothing in that state, so sources queued before Start just wait in the queue.
  CHECK(max_tasks_ == 0) << "thread group started twice";
  // The event has to exist before EnsureEnoughWorkers creates the first worker, because a starting
  // worker signals it.
  if (synchronous_start) {
    worker_started_event_.emplace(WaitableEvent::ResetMode::AUTO,
                                  WaitableEvent::StartState::UNSIGNALED);
    worker_started_event_->SetIdleOnly();
  }
  initial_max_tasks_ = max_tasks;
  max_tasks_ = max_tasks;
  max_best_effort_tasks_ = max_best_effort_tasks;
  // Fixed for the life of the group, unlike max_tasks_, which moves with compensation. A max_tasks
  // of 300 gives a cap of 256; workers created beyond the cap are the ones that may be reclaimed.
  after_start_.initial_max_tasks_cap = std::min(max_tasks, kMaxNumberOfWorkers);
  after_start_.suggested_reclaim_time = suggested_reclaim_time;
  after_start_.worker_environment = worker_environment;
  after_start_.service_task_runner = std::move(service_task_runner);
  after_start_.worker_observer = worker_observer;
  after_start_.may_block_threshold = threshold;
  after_start_.blocked_workers_poll_period = poll_period;
  // With nothing queued, desired and awake are both 0, and that equality is what creates the
  // standby worker. Sources queued earlier get their wake-ups here.
  EnsureEnoughWorkers(&executor);
}

void ThreadGroupImpl::EnqueueTaskSource(
    RegistrationAndTransaction task_source) {
  ScopedWorkerCommands executor(this);
  AutoLock hold(lock_);
  if (task_source.registration->IsInQueue()) {
    // Another worker queued it first.
    task_source.transaction.Release();
    executor.ScheduleReleaseTaskSource(std::move(task_source.registration));
    return;
  }
  // Read before the transaction is released and before Push takes the registration away.
  const SortKey key = task_source.registration->SortKeyOf();
  // The source may be destroyed on another thread as soon as it is queued
  // and this lock is released; close the transaction first.
  task_source.transaction.Release();
  queue_.Push(std::move(task_source.registration), key);
  EnsureEnoughWorkers(&executor);
}

void ThreadGroupImpl::UpdateQueuedPriority(
    TaskSource::Transaction& transaction) {
  ScopedWorkerCommands executor(this);
  AutoLock hold(lock_);
  TaskSource* source = transaction.task_source();
  queue_.UpdateSortKey(source, source->SortKeyOf());
  EnsureEnoughWorkers(&executor);
}

void ThreadGroupImpl::OnRunPolicyChanged() {
  ScopedWorkerCommands executor(this);
  AutoLock hold(lock_);
  EnsureEnoughWorkers(&executor);
}

void ThreadGroupImpl::OnShutdownStarted() {
  ScopedWorkerCommands executor(this);
  AutoLock hold(lock_);
  if (max_tasks_ == 0 || join_started_)
    return;
  // A CONTINUE_ON_SHUTDOWN task may never end: give its slot to the work
  // shutdown waits for.
  for (const WorkerThreadRef& worker : workers_) {
    // The cast holds because CreateAndRegisterWorker gives each worker it adds to workers_ a
    // WorkerDelegate.
    auto* delegate = static_cast<WorkerDelegate*>(worker->delegate());
    if (delegate->current_shutdown_behavior() ==
        TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN) {
      delegate->CompensateForShutdown();
    }
  }
  // The raised limit wakes nobody by itself; this call lets queued work use the slots just added.
  EnsureEnoughWorkers(&executor);
  shutdown_started_ = true;
}

// Workers need lock_ to finish what they are doing, so they are joined from a copy of the list
// with the lock free. The two flags keep that copy complete: join_started_ stops
// EnsureEnoughWorkers from creating or waking workers, and worker_cleanup_disallowed_ stops
// CanReclaim from letting any go.
void ThreadGroupImpl::JoinAllWorkers() {
  std::vector<WorkerThreadRef> workers;
  {
    AutoLock hold(lock_);
    join_started_ = true;
    worker_cleanup_disallowed_ = true;
    workers = workers_;
  }
  for (const WorkerThreadRef& worker : workers)
    worker->Join();
  std::vector<WorkerThreadRef> dropped;
  // No worker will take what is still queued: its sources are cleared, which
  // destroys their tasks unrun and lets go of the runners their sequences
  // keep alive while they have tasks (a runner also owns its sequence, so
  // neither would ever go otherwise).
  TaskSourceQueue queued;
  queued.EnableFlushOnDestroy();
  {
    AutoLock hold(lock_);
    // The idle set hands out plain pointers, so it is emptied before the references in workers_
    // are given up.
    while (idle_workers_.Take()) {
    }
    dropped.swap(workers_);
    queue_.Swap(queued);
  }
  // The references and the queued sources go after the lock: a last
  // reference destroys its worker, and destroyed tasks may post.
}

size_t ThreadGroupImpl::NumIdleWorkers() const {
  AutoLock hold(lock_);
  return idle_workers_.Size();
}

size_t ThreadGroupImpl::NumWorkersForTesting() const {
  AutoLock hold(lock_);
  return workers_.size();
}

void ThreadGroupImpl::WaitForWorkersIdleForTesting(size_t n) {
  AutoLock hold(lock_);
  // The size is checked again after each wait, since one broadcast announces one more idle worker,
  // not n of them.
  while (idle_workers_.Size() < n)
    idle_set_changed_.Wait(FROM_HERE);
}

void ThreadGroupImpl::WaitForWorkersCleanedUpForTesting(size_t n) {
  AutoLock hold(lock_);
  if (!num_workers_cleaned_up_cv_)
    num_workers_cleaned_up_cv_.emplace(&lock_);
  while (num_workers_cleaned_up_ < n)
    num_workers_cleaned_up_cv_->Wait(FROM_HERE);
}

void ThreadGroupImpl::ScheduleAdjustMaxTasks() {
  // Without a service thread (tests) nothing adjusts the limit.
  if (!after_start_.service_task_runner)
    return;
  // The pool stops its service thread before it destroys its groups, so the
  // task may refer to the group without owning it.
  after_start_.service_task_runner->PostDelayedTask(
      // A fixed place, not this line: it does not shift as this file changes.
      SourceLocation("ScheduleAdjustMaxTasks",
                     "../../base/task/thread_pool/thread_group_impl.cc", 1037),
      BindSingleUse(&ThreadGroupImpl::AdjustMaxTasks, this),
      after_start_.blocked_workers_poll_period);
}

// One pass over all workers with a single time stamp. With a 1 s threshold and a 1.2 s period, a
// scope that is 0.5 s old at this pass is left alone and is compensated at the next, when it is
// 1.7 s old.
void ThreadGroupImpl::AdjustMaxTasks() {
  ScopedWorkerCommands executor(this);
  AutoLock hold(lock_);
  // Cleared before EnsureEnoughWorkers, which may then post the next pass. This is how polling
  // goes on while blocked workers still limit the group, and stops by itself otherwise.
  adjust_max_tasks_posted_ = false;
  const MonotonicTime now = MonotonicNow();
  for (const WorkerThreadRef& worker : workers_)
    static_cast<WorkerDelegate*>(worker->delegate())->CompensateLongBlock(now);
  EnsureEnoughWorkers(&executor);
}

// Under lock_ ---------------------------------------------------------------

std::vector<WorkerThreadRef>::iterator ThreadGroupImpl::FindWorker(
    WorkerThread* worker) {
  return std::find_if(
      workers_.begin(), workers_.end(),
      [worker](const WorkerThreadRef& ref) { return ref.get() == worker; });
}

// A new worker goes straight into the idle set, so it counts as awake only once it has been taken
// out to be woken.
size_t ThreadGroupImpl::NumAwakeWorkers() const {
  return workers_.size() - idle_workers_.Size();
}

// Call this after any change to the queue, the limits or the running counts. Example: with 5
// desired and 1 awake it wakes 2, and the other 2 are left to the calls those workers make from
// TakeWorkFor.
void ThreadGroupImpl::EnsureEnoughWorkers(ScopedWorkerCommands* executor) {
  if (max_tasks_ == 0 || join_started_)
    return;
  const size_t desired = GetDesiredNumAwakeWorkers();
  const size_t awake = NumAwakeWorkers();
  if (desired > awake) {
    // Each woken worker that finds work calls this again, so wake-ups spread
    // in a chain rather than a burst.
    const size_t to_wake = std::min(desired - awake, kMaxWorkersWokenPerCall);
    for (size_t i = 0; i < to_wake; ++i) {
      // Refills the idle set before each Take. A null result therefore means that none is idle and
      // the group may not create another.
      MaintainAtLeastOneIdleWorker(executor);
      WorkerThread* worker = idle_workers_.Take();
      if (!worker)
        break;
      executor->ScheduleWakeUp(WorkerThreadRef(worker));
    }
  }
  // Both counts date from before the wake-ups. While more workers are wanted, the spare is left to
  // a later call; when fewer are wanted, a surplus worker will soon go idle and serve as the
  // spare.
  if (desired == awake)
    MaintainAtLeastOneIdleWorker(executor);
  UpdateMaxAllowedSortKey();
  MaybeScheduleAdjustMaxTasks(executor);
}

void ThreadGroupImpl::MaintainAtLeastOneIdleWorker(
    ScopedWorkerCommands* executor) {
  // With a limit of 4 and 4 busy workers no spare is made; once compensation raises the limit to
  // 5, one is. The fixed maximum holds however far the limit has been raised.
  if (workers_.size() >= kMaxNumberOfWorkers || !idle_workers_.IsEmpty() ||
      workers_.size() >= max_tasks_) {
    return;
  }
  idle_workers_.Insert(CreateAndRegisterWorker(executor));
}

WorkerThread* ThreadGroupImpl::CreateAndRegisterWorker(
    ScopedWorkerCommands* executor) {
  // The size is read before the worker is added: with a cap of 4, the workers created at sizes 0
  // to 3 are regular and the one created at size 4 is excess. The mark is set once, at creation.
  auto delegate = std::make_unique<WorkerDelegate>(
      tracked_ref_factory_.GetTrackedRef(),
      /*is_excess=*/workers_.size() >= after_start_.initial_max_tasks_cap);
  WorkerThreadRef worker = MakeTaskRunnerRef<WorkerThread>(
      thread_type_hint_, std::move(delegate), task_tracker_,
      next_worker_sequence_number_++);
  // The list keeps one reference and the batch another until the thread is started, so the plain
  // pointer returned stays valid for the idle set.
  workers_.push_back(worker);
  WorkerThread* raw = worker.get();
  executor->AddWorkerToStart(std::move(worker));
  return raw;
}

void ThreadGroupImpl::ForgetWorkerThatFailedToStart(WorkerThread* worker) {
  // Declared before the lock, so that if this is the last reference the worker is destroyed after
  // lock_ is released.
  WorkerThreadRef dropped;
  AutoLock hold(lock_);
  if (idle_workers_.Contains(worker))
    idle_workers_.Remove(worker);
  auto it = FindWorker(worker);
  if (it != workers_.end()) {
    dropped = std::move(*it);
    workers_.erase(it);
  }
}

TaskSourceRegistration ThreadGroupImpl::TakeWorkFor(
    WorkerThread* worker, WorkerDelegate* delegate,
    ScopedWorkerCommands* executor) {
  // A worker still in the idle set woke without being taken from it (its
  // sleep timed out): it either goes or sleeps again.
  if (idle_workers_.Peek() == worker || !worker->LastUsedTime().IsNull()) {
    if (CanReclaim(worker, delegate))
      Reclaim(worker);
    return TaskSourceRegistration();
  }
  // Applies a lowered limit. If a blocked task had raised the limit from 2 to 3 and it is back at
  // 2 with 3 awake, the first worker to ask for work goes idle and the others carry on.
  if (NumAwakeWorkers() > max_tasks_) {
    BecomeIdle(worker);
    return TaskSourceRegistration();
  }

  std::vector<TaskSourceRegistration> to_release;
  TaskSourceRegistration task_source;
  // A turn that yields nothing has moved a source that may not run to to_release, so the loop
  // tries the next one.
  while (!task_source && !queue_.IsEmpty()) {
    const int32_t priority = queue_.PeekSortKey().priority;
    if (!task_tracker_->MayRunPriority(priority))
      break;
    // The queue is ordered highest priority first, so with BEST_EFFORT on top nothing more
    // important waits below it and stopping is enough.
    if (priority == static_cast<int32_t>(TaskPriority::BEST_EFFORT) &&
        num_running_best_effort_tasks_ >= max_best_effort_tasks_) {
      break;
    }
    task_source = TakeTaskSourceFromQueue(&to_release);
  }
  for (TaskSourceRegistration& registration : to_release)
    executor->ScheduleReleaseTaskSource(std::move(registration));

  if (!task_source) {
    BecomeIdle(worker);
    return TaskSourceRegistration();
  }

  const int effective_priority = task_source->effective_priority();
  const TaskPriority priority =
      effective_priority <= 0   ? TaskPriority::BEST_EFFORT
      : effective_priority == 1 ? TaskPriority::USER_VISIBLE
                                : TaskPriority::USER_BLOCKING;
  // Counted before EnsureEnoughWorkers, which derives the desired number from running and queued
  // work; otherwise the source just taken would be missing from the sum.
  ++num_running_tasks_;
  if (priority == TaskPriority::BEST_EFFORT)
    ++num_running_best_effort_tasks_;
  delegate->BeginTask(priority, task_source->shutdown_behavior());
  EnsureEnoughWorkers(executor);
  return task_source;
}

// Only excess workers qualify, so the group does not shrink below its regular ones through
// idleness. With a reclaim time of 30 s, an excess worker last used 31 s ago may go and one used
// 10 s ago stays.
bool ThreadGroupImpl::CanReclaim(WorkerThread* worker,
                                 WorkerDelegate* delegate) const {
  if (!delegate->is_excess() || worker_cleanup_disallowed_)
    return false;
  const MonotonicTime last_used = worker->LastUsedTime();
  return !last_used.IsNull() &&
         MonotonicNow() - last_used >= after_start_.suggested_reclaim_time;
}

void ThreadGroupImpl::Reclaim(WorkerThread* worker) {
  worker->RequestExit();
  if (idle_workers_.Contains(worker))
    idle_workers_.Remove(worker);
  auto it = FindWorker(worker);
  CHECK(it != workers_.end()) << "reclaimed worker is not in the group";
  // The exiting thread still holds its own reference.
  workers_.erase(it);
}

void ThreadGroupImpl::BecomeIdle(WorkerThread* worker) {
  idle_workers_.Insert(worker);
  idle_set_changed_.Broadcast();
}

void ThreadGroupImpl::ReEnqueue(RegistrationAndTransaction task_source,
                                ScopedWorkerCommands* executor,
                                ReEnqueueCommand* re_enqueue) {
  TaskSource* source = task_source.registration.get();
  // Asked again after each run, because the priority may have changed while the task ran.
  ThreadGroup* destination = delegate_->GroupForTraits(
      source->effective_priority(), source->thread_policy());
  const bool must_requeue =
      task_source.registration.ShouldRequeue(MonotonicNow(),
                                             &task_source.transaction);
  if (!must_requeue) {
    task_source.transaction.Release();
    executor->ScheduleReleaseTaskSource(std::move(task_source.registration));
  } else if (destination != this) {
    // Two groups' locks may not be held together, so the push into the other group is left to the
    // command, which carries the open transaction along.
    re_enqueue->Schedule(std::move(task_source), destination);
    return;
  } else if (source->IsInQueue()) {
    // Another worker queued it first.
    task_source.transaction.Release();
    executor->ScheduleReleaseTaskSource(std::move(task_source.registration));
  } else {
    const SortKey key = source->SortKeyOf();
    task_source.transaction.Release();
    queue_.Push(std::move(task_source.registration), key);
  }
  EnsureEnoughWorkers(executor);
}

void ThreadGroupImpl::MaybeScheduleAdjustMaxTasks(
    ScopedWorkerCommands* executor) {
  if (adjust_max_tasks_posted_)
    return;
  const size_t extra_best_effort = NumExtraBestEffortWorkers();
  const size_t extra_foreground = NumExtraForegroundWorkers();
  // The added one stands for a spare idle worker: raising the limit helps
  // only when it keeps running and queued work plus one spare from fitting.
  const bool best_effort_limited =
      num_running_best_effort_tasks_ + extra_best_effort >
          max_best_effort_tasks_ &&
      num_unresolved_best_effort_may_block_ > 0;
  // With a limit of 2, one running task and nothing queued, 1 + 0 + 0 + 1 = 2 does not exceed the
  // limit and no pass is posted. One queued foreground source makes it 3, and a pass follows if a
  // MAY_BLOCK scope is unresolved.
  const bool limited = num_running_tasks_ + extra_best_effort +
                               extra_foreground + 1 >
                           max_tasks_ &&
                       num_unresolved_may_block_ > 0;
  if (!best_effort_limited && !limited)
    return;
  executor->ScheduleAdjustMaxTasks();
  adjust_max_tasks_posted_ = true;
}

// Changes the limit and the yield threshold only; the caller must run EnsureEnoughWorkers for
// queued work to use the new slot.
void ThreadGroupImpl::RaiseMaxTasks() {
  ++max_tasks_;
  UpdateMaxAllowedSortKey();
}

// Stops no running worker; a surplus one goes idle at its next TakeWorkFor. The check keeps the
// unsigned limit from wrapping below zero.
void ThreadGroupImpl::LowerMaxTasks() {
  CHECK(max_tasks_ > 0);
  --max_tasks_;
  UpdateMaxAllowedSortKey();
}

// Lets TakeWorkFor admit one more BEST_EFFORT source at a time; the overall limit is raised
// separately.
void ThreadGroupImpl::RaiseMaxBestEffortTasks() {
  ++max_best_effort_tasks_;
}

void ThreadGroupImpl::LowerMaxBestEffortTasks() {
  CHECK(max_best_effort_tasks_ > 0);
  --max_best_effort_tasks_;
}

}  // namespace base
