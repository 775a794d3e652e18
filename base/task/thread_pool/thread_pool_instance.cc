/*
 * Tasks enter through the posting methods, pass the task tracker's admission checks, wait in the
 * delayed task manager if they have a delay, and end up in a sequence that is queued in one of up
 * to five thread groups. GroupForTraits picks the group from effective priority and thread policy,
 * falling back to the foreground group when a more specific one does not exist. Fences, the
 * best-effort switch and shutdown are folded into one run policy that is pushed to the tracker,
 * the groups and the single-thread runners. Start may run once per pool, and the groups' workers
 * must be joined before the groups are destroyed.
 */
#include "base/task/thread_pool/thread_pool_instance.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/check.h"
#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/system/sys_info.h"
#include "base/task/thread_pool/pooled_parallel_task_runner.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/thread_group_impl.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/time/clock_source.h"

namespace base {

namespace {

// With both features off, the pool has just the foreground group and, where the platform allows
// background threads, the background group.
constinit const Feature kUseUtilityThreadGroup("UseUtilityThreadGroup",
                                               FEATURE_DISABLED_BY_DEFAULT);
constinit const Feature kUseHighPriorityThreadGroup(
    "UseHighPriorityThreadGroup", FEATURE_DISABLED_BY_DEFAULT);

// Owns the pool through a raw pointer; SetInstance is what deletes it.
std::atomic<ThreadPool*> g_instance{nullptr};

bool DisableBestEffortTasksSwitch() {
  // A pool may be built before the command line is set up, in which case the switch counts as
  // absent. The constructor reads it once, so later changes to the command line have no effect on
  // that pool.
  return CommandLineInitialized() &&
         CommandLineHasSwitch(*CurrentProcessCommandLine(),
                              "disable-best-effort-tasks");
}

// The body of a delayed task's post-now callback. The runner reference keeps
// the sequence's runner alive while the task waits.
void PushRipeTask(SequenceRef sequence, ThreadPool* pool,
                  TaskRunnerRef<SequencedTaskRunner>, TaskRecord task) {
  // The result is dropped: the poster was told true when the delay began, so a refusal at this
  // point goes unreported.
  pool->PushTaskToSequence(std::move(task), std::move(sequence));
}

}  // namespace

PoolStartParams StartParamsFor(int processors, int efficient) {
  PoolStartParams params;
  // One processor is left free, but there are at least 3 tasks: 8 processors give 7, and 2
  // processors give 3.
  const int foreground = std::max(3, processors - 1);
  // With 8 processors, 4 of them efficient, the utility limit is min(7, 4) = 4. With no efficient
  // ones it is half the foreground limit, 7 / 2 = 3. Neither way goes below 2.
  const int utility = efficient != 0
                          ? std::max(2, std::min(foreground, efficient))
                          : std::max(2, foreground / 2);
  params.max_foreground_tasks = static_cast<size_t>(foreground);
  params.max_utility_tasks = static_cast<size_t>(utility);
  params.max_audio_tasks = 2;
  params.worker_environment = ThreadGroup::WorkerEnvironment::NONE;
  params.suggested_reclaim_time = TimeDelta::FromSeconds(30);
  return params;
}

PoolStartParams DefaultStartParams() {
  // Computed on the first call and kept, so every later caller sees the same limits even if the
  // processor count changes.
  static const PoolStartParams params =
      StartParamsFor(ProcessorCount(), EfficientProcessorCount());
  return params;
}

// Construction and destruction ------------------------------------------------

ThreadPool::ThreadPool(std::string_view label)
    : label_(label),
      task_tracker_(std::make_unique<TaskTracker>()),
      delayed_task_manager_(DefaultClocks::Get<MonotonicClockSource>()),
      single_thread_runner_manager_(task_tracker_->GetTrackedRef(),
                                    &delayed_task_manager_),
      disable_best_effort_(DisableBestEffortTasksSwitch()) {
  // The foreground group exists from construction on, so tasks can be queued before Start and
  // GroupForTraits has a group to fall back on.
  foreground_ = MakeGroup("Foreground", ThreadType::kDefault);
  if (CanUseBackgroundThreadTypeForWorkers())
    background_ = MakeGroup("Background", ThreadType::kBackground);
}

ThreadPool::~ThreadPool() {
  // Groups can only go once their workers have stopped.
  if (started_ && !joined_) JoinWorkersForTesting();
  // The groups hold tracked references to task_tracker_ and group_delegate_factory_, so they are
  // destroyed explicitly before those members go.
  foreground_.reset();
  utility_.reset();
  background_.reset();
  presentation_.reset();
  audio_.reset();
}

std::unique_ptr<ThreadGroupImpl> ThreadPool::MakeGroup(
    std::string_view group_label, ThreadType thread_type) {
  std::string histogram_label;
  // A pool labelled "Pool" gives its foreground group "Pool.Foreground"; an unlabelled pool leaves
  // the histogram label empty.
  if (!label_.empty())
    histogram_label = label_ + "." + std::string(group_label);
  return std::make_unique<ThreadGroupImpl>(
      histogram_label, group_label, thread_type,
      task_tracker_->GetTrackedRef(), group_delegate_factory_.GetTrackedRef());
}

// The process-wide instance ---------------------------------------------------

ThreadPool* ThreadPool::Get() {
  // Null until SetInstance has stored a pool. The acquire load pairs with the release store there,
  // so the caller sees a fully constructed object.
  return g_instance.load(std::memory_order_acquire);
}

void ThreadPool::SetInstance(std::unique_ptr<ThreadPool> pool) {
  // The old pool is unpublished before it is deleted, so Get returns null while its destructor
  // joins the workers. Callers must not keep using a pointer they got earlier.
  delete g_instance.exchange(nullptr, std::memory_order_acq_rel);
  g_instance.store(pool.release(), std::memory_order_release);
}

void ThreadPool::CreateAndStartInstance(std::string_view label) {
  // The pool is published before it is started, so for a moment Get can return a pool whose
  // workers are not running yet. Tasks posted then are queued.
  SetInstance(std::make_unique<ThreadPool>(label));
  Get()->Start(DefaultStartParams(), nullptr);
}

// Start and shutdown ----------------------------------------------------------

void ThreadPool::Start(const PoolStartParams& params,
                       WorkerThreadObserver* observer) {
  CHECK(!started_);
  // Best-effort work gets at most 2 slots, and never more than the foreground limit.
  const size_t max_best_effort_tasks =
      std::min<size_t>(2, params.max_foreground_tasks);

  // Started first because the delayed task manager, the single-thread runners and the groups all
  // take its task runner below.
  CHECK(service_thread_.Start(ThreadOptions(MessagePumpType::IO, 0)))
      << "the thread pool's service thread did not start";

  if (IsFeatureEnabled(kUseUtilityThreadGroup) &&
      CanUseLowThreadTypeForWorkers()) {
    // Until now GroupForTraits found no utility group, so USER_VISIBLE tasks posted before Start
    // went to the foreground queue. They are handed over here, because later lookups for them will
    // go to the new group.
    utility_ = MakeGroup("Utility", ThreadType::kLow);
    // The foreground group keeps what is above USER_VISIBLE.
    foreground_->HandOffTaskSourcesAbove(
        static_cast<int>(TaskPriority::USER_VISIBLE), utility_.get());
  }
  // Same hand-over for work at the two high thread types, which also sat in the foreground queue
  // until its groups existed.
  if (IsFeatureEnabled(kUseHighPriorityThreadGroup)) {
    audio_ = MakeGroup("Audio", ThreadType::kHigher);
    presentation_ = MakeGroup("Presentation", ThreadType::kHigh);
    foreground_->HandOffTaskSources(static_cast<int>(ThreadType::kHigher),
                                    audio_.get());
    foreground_->HandOffTaskSources(static_cast<int>(ThreadType::kHigh),
                                    presentation_.get());
  }

  // Has to follow the creation of the optional groups, so that they are notified too, and to
  // precede the group starts, so that no group worker runs under a policy that ignores an earlier
  // fence or the best-effort switch.
  UpdateRunPolicy(ComputeRunPolicy());

  TaskRunnerRef<SingleThreadTaskRunner> service_runner =
      service_thread_.GetTaskRunner();
  delayed_task_manager_.Start(service_runner);
  single_thread_runner_manager_.Start(service_runner, observer);

  const TimeDelta reclaim = params.suggested_reclaim_time;
  const ThreadGroup::WorkerEnvironment environment = params.worker_environment;
  foreground_->Start(params.max_foreground_tasks, max_best_effort_tasks,
                     reclaim, service_runner, observer, environment);
  if (utility_) {
    utility_->Start(params.max_utility_tasks, max_best_effort_tasks, reclaim,
                    service_runner, observer, environment);
  }
  if (presentation_) {
    // A best-effort limit of 0 fits the routing: GroupForTraits does not send best-effort work to
    // the presentation or audio group.
    presentation_->Start(params.max_foreground_tasks, 0, reclaim,
                         service_runner, observer, environment);
  }
  if (audio_) {
    audio_->Start(params.max_audio_tasks, 0, reclaim, service_runner,
                  observer, environment);
  }
  if (background_) {
    // This group is chosen for best-effort work alone, so its overall limit equals its best-effort
    // limit.
    background_->Start(max_best_effort_tasks, max_best_effort_tasks, reclaim,
                       service_runner, observer, environment);
  }
  started_ = true;
}

void ThreadPool::StopServiceThread() {
  // The manager runs on the service thread's task runner, so it is shut down before that thread
  // stops.
  delayed_task_manager_.Shutdown();
  service_thread_.Stop();
}

void ThreadPool::Shutdown() {
  // Stopping this first means no delayed task ripens into a group once shutdown is under way.
  StopServiceThread();
  // Must come before ComputeRunPolicy, which returns RUN_ALL only because the tracker reports that
  // it is shutting down.
  task_tracker_->BeginShutdown();
  // RUN_ALL now, so BLOCK_SHUTDOWN work runs whatever the fences.
  UpdateRunPolicy(ComputeRunPolicy());
  for (ThreadGroupImpl* group : {foreground_.get(), utility_.get(),
                                 background_.get(), presentation_.get(),
                                 audio_.get()}) {
    // Tells the groups before CompleteShutdown, so that they can adjust their limits for tasks
    // that keep running through shutdown.
    if (group) group->OnShutdownStarted();
  }
  task_tracker_->CompleteShutdown();
}

void ThreadPool::JoinWorkersForTesting() {
  // As in Shutdown, the source of ripening tasks is stopped before the workers that would run them
  // are joined.
  StopServiceThread();
  single_thread_runner_manager_.JoinWorkersForTesting();
  for (ThreadGroupImpl* group : {foreground_.get(), utility_.get(),
                                 background_.get(), presentation_.get(),
                                 audio_.get()}) {
    if (group) group->JoinAllWorkers();
  }
  // Keeps the destructor from joining a second time.
  joined_ = true;
}

// Posting ---------------------------------------------------------------------

bool ThreadPool::PostTaskWithTraits(const SourceLocation& from_here,
                                    const TaskTraits& traits,
                                    SingleUseClosure task, TimeDelta delay) {
  const MonotonicTime now = MonotonicNow();
  TaskRecord record(from_here, std::move(task), now,
                    delay.IsZero() ? MonotonicTime() : now + delay,
                    DefaultLeeway());
  // Each task gets a sequence of its own with no runner, so nothing orders it against other tasks
  // posted this way.
  SequenceRef sequence(new Sequence(traits, nullptr,
                                    TaskSource::ExecutionMode::PARALLEL,
                                    CurrentContextType()));
  return PostTaskToSequence(std::move(record), std::move(sequence));
}

TaskRunnerRef<TaskRunner> ThreadPool::CreateTaskRunner(
    const TaskTraits& traits) {
  return MakeTaskRunnerRef<PooledParallelTaskRunner>(traits, this);
}

TaskRunnerRef<PooledSequencedTaskRunner> ThreadPool::CreateSequencedTaskRunner(
    const TaskTraits& traits) {
  return MakeTaskRunnerRef<PooledSequencedTaskRunner>(traits, this);
}

TaskRunnerRef<SingleThreadTaskRunner> ThreadPool::CreateSingleThreadRunner(
    const TaskTraits& traits, SingleThreadTaskRunnerThreadMode thread_mode) {
  return single_thread_runner_manager_.CreateSingleThreadRunner(traits,
                                                                thread_mode);
}

bool ThreadPool::PostTaskToSequence(TaskRecord task, SequenceRef sequence) {
  CHECK(task.callback);
  CHECK(sequence);
  // Checked before the delay is looked at, so a delayed task refused by the tracker is reported to
  // its poster at once. The refused closure is passed on instead of being destroyed on return.
  if (!task_tracker_->ShouldAcceptTask(task, sequence->shutdown_behavior())) {
    LeakTaskRefusedAtShutdown(std::move(task));
    return false;
  }
  if (task.is_delayed()) {
    // Taken before the bind below, which moves sequence away. It is null for a sequence that has
    // no runner, such as those made by PostTaskWithTraits.
    TaskRunnerRef<SequencedTaskRunner> runner(sequence->runner());
    delayed_task_manager_.AddDelayedTask(
        std::move(task), BindSingleUse(&PushRipeTask, std::move(sequence),
                                       this, std::move(runner)));
    // True means accepted for later; the tracker is asked again when the task ripens and can still
    // turn it down.
    return true;
  }
  return PushTaskToSequence(std::move(task), std::move(sequence));
}

bool ThreadPool::PushTaskToSequence(TaskRecord task, SequenceRef sequence) {
  // Held from the queuing decision to the enqueue, so two posters cannot both conclude that the
  // same sequence needs queuing.
  TaskSource::Transaction transaction(sequence.get());
  TaskSourceRegistration registration;
  // A sequence that is already queued or being run needs no new registration: its task is just
  // appended, and the group is not involved.
  if (sequence->NeedsQueuingOnPush()) {
    registration = task_tracker_->AdmitTaskSource(TaskSourceRef(sequence));
    if (!registration) {
      sequence->OnPushRefused(transaction);
      // The task goes after the lock: its destructor may post.
      transaction.Release();
      return false;
    }
  }
  // A second check, separate from admission. If it fails, the unused registration is given back
  // when it goes out of scope, after the sequence's lock has been released.
  if (!task_tracker_->ShouldQueueTaskNow(task,
                                         sequence->effective_priority())) {
    sequence->OnPushRefused(transaction);
    transaction.Release();
    return false;
  }
  // Pushed before the sequence is queued, so a worker that picks it up finds the task in it.
  sequence->PushTask(std::move(task), transaction);
  if (registration) {
    ThreadGroup* group = GroupForTraits(
        EffectivePriority(sequence->traits(), sequence->context_type()),
        sequence->thread_policy());
    group->EnqueueTaskSource(RegistrationAndTransaction(
        std::move(registration), std::move(transaction)));
  }
  return true;
}

// Priorities, groups and yielding ---------------------------------------------

ThreadGroup* ThreadPool::GroupForTraits(int effective_priority,
                                        ThreadPolicy thread_policy) {
  const bool allow_background =
      thread_policy == ThreadPolicy::ALLOW_BACKGROUND;
  // Yields the first group that exists, or null, which leads to the foreground group at the end.
  auto first = [](std::initializer_list<ThreadGroupImpl*> groups) {
    for (ThreadGroupImpl* group : groups)
      if (group) return static_cast<ThreadGroup*>(group);
    return static_cast<ThreadGroup*>(nullptr);
  };
  ThreadGroup* group = nullptr;
  // For example, best-effort work that allows background threads goes to the background group,
  // else to utility, else to foreground. The same work with a policy that forbids background
  // threads goes straight to foreground, as USER_BLOCKING does under either policy.
  if (effective_priority == static_cast<int>(TaskPriority::BEST_EFFORT) &&
      allow_background) {
    group = first({background_.get(), utility_.get()});
  } else if (effective_priority ==
                 static_cast<int>(TaskPriority::USER_VISIBLE) &&
             allow_background) {
    // The background group is not an option here: USER_VISIBLE work uses utility or stays in the
    // foreground.
    group = first({utility_.get()});
  } else if (effective_priority >= static_cast<int>(ThreadType::kHigher)) {
    group = first({audio_.get(), presentation_.get()});
  } else if (effective_priority ==
             static_cast<int>(ThreadType::kHigh)) {
    group = first({presentation_.get()});
  }
  return group ? group : foreground_.get();
}

bool ThreadPool::ShouldYieldWorker(const TaskSource& task_source) {
  ThreadGroup* group = GroupForTraits(task_source.effective_priority(),
                                      task_source.thread_policy());
  // After a priority change the source may belong to another group. Yielding lets it leave this
  // worker and continue there.
  if (!group->IsCurrentThreadInGroup()) return true;
  return group->ShouldYield(task_source.SortKeyOf());
}

void ThreadPool::ChangePriority(TaskSourceRef task_source,
                                TaskPriority priority) {
  CHECK(task_source);
  // The task_source parameter outlives this transaction, so the lock's owner stays alive until it
  // is released.
  TaskSource::Transaction transaction(task_source.get());
  if (task_source->traits().priority() == priority) return;
  // Has to be looked up before UpdatePriority, since the lookup uses the effective priority that
  // the update changes.
  ThreadGroup* old_group = GroupForTraits(task_source->effective_priority(),
                                          task_source->thread_policy());
  task_source->UpdatePriority(priority, transaction);
  ThreadGroup* new_group = GroupForTraits(task_source->effective_priority(),
                                          task_source->thread_policy());
  if (new_group == old_group) {
    // Same group, so the source stays in its queue and only its position is refreshed.
    old_group->UpdateQueuedPriority(transaction);
    return;
  }
  TaskSourceRegistration registration =
      old_group->RemoveTaskSource(*task_source);
  // An empty registration means the source was not in the old group's queue, so there is nothing
  // to move and only its priority has changed.
  if (registration) {
    new_group->EnqueueTaskSource(RegistrationAndTransaction(
        std::move(registration), std::move(transaction)));
  }
}

void ThreadPool::ChangeJobPriority(TaskSourceRef task_source,
                                   TaskPriority priority) {
  ChangePriority(std::move(task_source), priority);
}

bool ThreadPool::QueueJobSource(TaskSourceRef job_source) {
  CHECK(job_source);
  TaskSourceRegistration registration =
      task_tracker_->AdmitTaskSource(job_source);
  // False tells the caller that the tracker refused the source and nothing was queued.
  if (!registration) return false;
  TaskSource::Transaction transaction(job_source.get());
  // Looked up under the source's lock, so its priority cannot change between the choice of group
  // and the enqueue.
  ThreadGroup* group = GroupForTraits(job_source->effective_priority(),
                                      job_source->thread_policy());
  group->EnqueueTaskSource(RegistrationAndTransaction(std::move(registration),
                                                      std::move(transaction)));
  return true;
}

void ThreadPool::WithdrawJobSource(TaskSourceRef job_source) {
  CHECK(job_source);
  // Declared outside the block so that it outlives the transaction. It stays empty if the job was
  // not queued, and then the call changes nothing.
  TaskSourceRegistration registration;
  {
    TaskSource::Transaction transaction(job_source.get());
    ThreadGroup* group = GroupForTraits(job_source->effective_priority(),
                                        job_source->thread_policy());
    registration = group->RemoveTaskSource(*job_source);
  }
  // Released from the tracker here, outside the source's lock.
}

// Run policy, fences and limits -----------------------------------------------

RunPolicy ThreadPool::ComputeRunPolicy() const {
  // Shutdown outranks every restriction, and a full fence outranks a best-effort one: one fence of
  // each kind gives RUN_NONE, and removing the full one leaves RUN_FOREGROUND_ONLY. The
  // command-line switch acts like a best-effort fence that is never removed.
  if ((num_fences_ == 0 && num_best_effort_fences_ == 0 &&
       !disable_best_effort_) ||
      task_tracker_->IsShuttingDown()) {
    return RunPolicy::RUN_ALL;
  }
  if (num_fences_ != 0) return RunPolicy::RUN_NONE;
  return RunPolicy::RUN_FOREGROUND_ONLY;
}

void ThreadPool::UpdateRunPolicy(RunPolicy policy) {
  // The tracker is updated first, because the groups and runners notified below act on the policy
  // it holds.
  task_tracker_->SetRunPolicy(policy);
  for (ThreadGroupImpl* group : {foreground_.get(), utility_.get(),
                                 background_.get(), presentation_.get(),
                                 audio_.get()}) {
    if (group) group->OnRunPolicyChanged();
  }
  single_thread_runner_manager_.NotifyRunPolicyChanged();
}

void ThreadPool::AddFence() {
  // Fences are counted, so they nest: after two AddFence calls, work resumes only with the second
  // RemoveFence.
  ++num_fences_;
  UpdateRunPolicy(ComputeRunPolicy());
}

void ThreadPool::RemoveFence() {
  CHECK_GT(num_fences_, 0);
  --num_fences_;
  UpdateRunPolicy(ComputeRunPolicy());
}

void ThreadPool::AddBestEffortFence() {
  ++num_best_effort_fences_;
  UpdateRunPolicy(ComputeRunPolicy());
}

void ThreadPool::RemoveBestEffortFence() {
  // An unmatched removal stops the program instead of driving the count negative.
  CHECK_GT(num_best_effort_fences_, 0);
  --num_best_effort_fences_;
  UpdateRunPolicy(ComputeRunPolicy());
}

void ThreadPool::RestrictConcurrency() {
  // The foreground group keeps 2 slots and the other groups 1 each, until
  // LiftConcurrencyRestriction.
  foreground_->SetMaxTasks(2);
  for (ThreadGroupImpl* group :
       {utility_.get(), background_.get(), presentation_.get(), audio_.get()}) {
    if (group) group->SetMaxTasks(1);
  }
}

void ThreadPool::LiftConcurrencyRestriction() {
  for (ThreadGroupImpl* group : {foreground_.get(), utility_.get(),
                                 background_.get(), presentation_.get(),
                                 audio_.get()}) {
    if (group) group->ResetMaxTasks();
  }
}

size_t ThreadPool::ForegroundTaskLimit() const {
  return foreground_->MaxConcurrentNonBlockedTasks();
}

void ThreadPool::BeginDroppingBlockShutdownTasks() {
  // A static call on TaskTracker, so it is not limited to this pool's tracker.
  TaskTracker::BeginDroppingBlockShutdownTasks();
}

void ThreadPool::EndDroppingBlockShutdownTasks() {
  TaskTracker::EndDroppingBlockShutdownTasks();
}

// Flushing --------------------------------------------------------------------

void ThreadPool::FlushForTesting() {
  // If best-effort work may run, no restriction is in force and the flush can finish by itself.
  if (task_tracker_->MayRunPriority(TaskPriority::BEST_EFFORT)) {
    task_tracker_->FlushForTesting();
    return;
  }
  // Work held back by a fence or the switch would keep the flush from ending, so everything is
  // allowed for its duration, even under a full fence. The policy is then recomputed from the
  // counters rather than restored from a saved value, so a fence added meanwhile is respected.
  UpdateRunPolicy(RunPolicy::RUN_ALL);
  task_tracker_->FlushForTesting();
  UpdateRunPolicy(ComputeRunPolicy());
}

void ThreadPool::FlushWithCallbackForTesting(SingleUseClosure callback) {
  // Unlike FlushForTesting this leaves the run policy alone, so work behind a fence stays held
  // back.
  task_tracker_->FlushWithCallbackForTesting(std::move(callback));
}

}  // namespace base
