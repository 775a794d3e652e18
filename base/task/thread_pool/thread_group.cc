/*
 * Keeps a group's queued task sources and task limits, and works out from them how many workers
 * should be awake, which source a worker takes next and whether a running task should yield. The
 * queue and limits are shared under lock_; the helpers that read them without locking rely on the
 * caller to hold it. UpdateMaxAllowedSortKey condenses that state into one atomic word, which
 * ShouldYield reads without the lock. TaskTracker has its say through the run policy and by
 * admitting extra registrations.
 */
#include "base/task/thread_pool/thread_group.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/task/thread_pool/task_tracker.h"

namespace base {

constinit const Feature kThreadPoolForegroundBlockingTimeouts{
    "ThreadPoolForegroundBlockingTimeouts", FEATURE_DISABLED_BY_DEFAULT};

namespace {

constinit const FeatureParam<TimeDelta> kMayBlockThreshold{
    &kThreadPoolForegroundBlockingTimeouts, "MayBlockThreshold",
    TimeDelta::FromSeconds(1), BASE_FEATURE_PARAM_CACHING_GETTER(TimeDelta)};

constinit const FeatureParam<TimeDelta> kBlockedWorkersPoll{
    &kThreadPoolForegroundBlockingTimeouts, "BlockedWorkersPoll",
    TimeDelta::FromMilliseconds(1200),
    BASE_FEATURE_PARAM_CACHING_GETTER(TimeDelta)};

constexpr int32_t kBestEffort = static_cast<int32_t>(TaskPriority::BEST_EFFORT);

// The group whose worker the calling thread is, if any.
thread_local const ThreadGroup* g_current_thread_group = nullptr;

// Priority fills the low 32 bits and the worker count sits above them, so {2, 3} becomes
// 0x300000002. The cast to uint32_t comes first because a negative priority would otherwise be
// sign-extended over the count.
uint64_t PackYieldKey(ThreadGroup::YieldKey key) {
  return static_cast<uint64_t>(static_cast<uint32_t>(key.priority)) |
         (static_cast<uint64_t>(key.worker_count) << 32);
}

ThreadGroup::YieldKey UnpackYieldKey(uint64_t packed) {
  return {static_cast<int32_t>(static_cast<uint32_t>(packed)),
          static_cast<uint8_t>(packed >> 32)};
}

// How many workers queued work of one class (BEST_EFFORT or foreground)
// wants beyond the running ones: the top source counts with its remaining
// concurrency, every other queued source as one.
size_t ExtraWorkers(const TaskSourceQueue& queue, size_t num_queued,
                    bool may_run, bool top_is_of_class) {
  if (num_queued == 0 || !may_run)
    return 0;
  if (!top_is_of_class)
    return num_queued;
  TaskSourceQueue& mutable_queue = const_cast<TaskSourceQueue&>(queue);
  const size_t remaining = mutable_queue.PeekTaskSource()->RemainingConcurrency();
  // The top source is already one of num_queued, hence the minus one: 3 queued with 4 places left
  // at the top gives 6. One queued with no places left would give 0 and is raised to 1.
  return std::max<size_t>(1, num_queued + remaining - 1);
}

}  // namespace

ThreadGroup::ThreadGroup(std::string_view histogram_label,
                         std::string_view thread_group_label,
                         ThreadType thread_type_hint,
                         TrackedRef<TaskTracker> task_tracker,
                         TrackedRef<Delegate> delegate)
    : task_tracker_(std::move(task_tracker)),
      delegate_(std::move(delegate)),
      unnecessary_wakeup_histogram_name_(
          std::string("ThreadPool.UnnecessaryWakeup.").append(histogram_label)),
      thread_group_label_(thread_group_label),
      thread_type_hint_(thread_type_hint) {
  CHECK(task_tracker_);
}

ThreadGroup::~ThreadGroup() {
  // Only the destroying thread's pointer can be reset from here. Left in place, it could match a
  // later group built at the same address.
  if (g_current_thread_group == this)
    g_current_thread_group = nullptr;
}

TimeDelta ThreadGroup::DefaultMayBlockThreshold(ThreadType thread_type) {
  if (thread_type == ThreadType::kBackground)
    return TimeDelta::FromSeconds(10);
  return CachedFeatureParamValue(kMayBlockThreshold);
}

TimeDelta ThreadGroup::DefaultBlockedWorkersPollPeriod(ThreadType thread_type) {
  if (thread_type == ThreadType::kBackground)
    return TimeDelta::FromSeconds(12);
  return CachedFeatureParamValue(kBlockedWorkersPoll);
}

TaskSourceRegistration ThreadGroup::RemoveTaskSource(
    const TaskSource& task_source) {
  AutoLock hold(lock_);
  return queue_.Remove(const_cast<TaskSource*>(&task_source));
}

size_t ThreadGroup::MaxConcurrentNonBlockedTasks() const {
  return after_start_.initial_max_tasks_cap;
}

void ThreadGroup::SetMaxTasks(size_t n) {
  AutoLock hold(lock_);
  // A limit above the cap is cut down to it. With max_tasks_ 6 over an initial 4, two places are
  // compensation; a new limit of 2 gives 6 + 2 - 4 = 4, which keeps those two.
  const size_t new_initial = std::min(n, after_start_.initial_max_tasks_cap);
  // The compensations for blocked workers stay on top of the new limit.
  max_tasks_ = max_tasks_ + new_initial - initial_max_tasks_;
  initial_max_tasks_ = new_initial;
  // The yield threshold depends on max_tasks_, so it is refreshed under the same lock.
  UpdateMaxAllowedSortKey();
}

void ThreadGroup::ResetMaxTasks() {
  SetMaxTasks(after_start_.initial_max_tasks_cap);
}

void ThreadGroup::HandOffTaskSources(int min_priority,
                                     ThreadGroup* destination) {
  CHECK(destination != this);
  struct Moved {
    TaskSourceRegistration registration;
    SortKey key;
  };
  std::vector<Moved> moved;
  {
    AutoLock hold(lock_);
    TaskSourceQueue kept;
    while (!queue_.IsEmpty()) {
      // The key is read before the pop takes the top away, and is reused so that the source keeps
      // its rank in whichever queue it enters.
      const SortKey key = queue_.PeekSortKey();
      TaskSourceRegistration registration = queue_.PopTaskSource();
      if (key.priority >= min_priority)
        moved.push_back({std::move(registration), key});
      else
        kept.Push(std::move(registration), key);
    }
    queue_.Swap(kept);
  }
  // Taken only after this group's lock is released, so two groups handing sources to each other
  // cannot deadlock. In between, the moved sources are in neither queue.
  AutoLock hold(destination->lock_);
  for (Moved& entry : moved)
    destination->queue_.Push(std::move(entry.registration), entry.key);
}

void ThreadGroup::HandOffTaskSourcesAbove(int priority,
                                          ThreadGroup* destination) {
  CHECK(destination != this);
  TaskSourceQueue moved;
  {
    AutoLock hold(lock_);
    TaskSourceQueue kept;
    while (!queue_.IsEmpty()) {
      const SortKey key = queue_.PeekSortKey();
      TaskSourceRegistration registration = queue_.PopTaskSource();
      // With `priority` 1, a source at 2 stays here while those at 1 and 0 move.
      if (key.priority > priority)
        kept.Push(std::move(registration), key);
      else
        moved.Push(std::move(registration), key);
    }
    queue_.Swap(kept);
  }
  AutoLock hold(destination->lock_);
  while (!moved.IsEmpty()) {
    const SortKey key = moved.PeekSortKey();
    destination->queue_.Push(moved.PopTaskSource(), key);
  }
}

bool ThreadGroup::IsCurrentThreadInGroup() const {
  return g_current_thread_group == this;
}

void ThreadGroup::BindCurrentThreadToGroup() {
  g_current_thread_group = this;
}

bool ThreadGroup::ShouldYield(SortKey sort_key) {
  // A priority the policy forbids yields even when the group has free places.
  if (!task_tracker_->MayRunPriority(sort_key.priority))
    return true;
  const YieldKey max_allowed =
      UnpackYieldKey(max_allowed_sort_key_.load(std::memory_order_relaxed));
  if (max_allowed.priority == kBestEffort ||
      sort_key.priority > max_allowed.priority) {
    return false;
  }
  // At equal priority a task yields only if it would still have more workers after giving one up.
  // Against a queued source with 1 worker, a task with 2 stays and one with 3 yields.
  if (sort_key.priority == max_allowed.priority &&
      sort_key.worker_count <= max_allowed.worker_count + 1) {
    return false;
  }
  // Only the task that takes the threshold out yields; the others see the
  // unsaturated value.
  const YieldKey taken = UnpackYieldKey(
      max_allowed_sort_key_.exchange(0, std::memory_order_relaxed));
  // Another thread may have taken the threshold since the load above; this one then gets the zero
  // left behind and keeps running.
  return taken.priority != kBestEffort;
}

ThreadGroup::YieldKey ThreadGroup::MaxAllowedSortKeyForTesting() const {
  return UnpackYieldKey(max_allowed_sort_key_.load(std::memory_order_relaxed));
}

size_t ThreadGroup::GetMaxTasksForTesting() const {
  AutoLock hold(lock_);
  return max_tasks_;
}

size_t ThreadGroup::GetMaxBestEffortTasksForTesting() const {
  AutoLock hold(lock_);
  return max_best_effort_tasks_;
}

size_t ThreadGroup::NumExtraBestEffortWorkers() const {
  return ExtraWorkers(
      queue_, queue_.NumBestEffortTaskSources(),
      task_tracker_->MayRunPriority(TaskPriority::BEST_EFFORT),
      !queue_.IsEmpty() && queue_.PeekSortKey().priority == kBestEffort);
}

size_t ThreadGroup::NumExtraForegroundWorkers() const {
  return ExtraWorkers(
      queue_, queue_.NumForegroundTaskSources(),
      task_tracker_->MayRunPriority(TaskPriority::USER_BLOCKING),
      !queue_.IsEmpty() && queue_.PeekSortKey().priority != kBestEffort);
}

size_t ThreadGroup::GetDesiredNumAwakeWorkers() const {
  // The outer max keeps running tasks counted even above the limit: with a limit of 2 and 3
  // running, the result is 3, not 2.
  const size_t best_effort_workers = std::max(
      std::min(max_best_effort_tasks_,
               num_running_best_effort_tasks_ + NumExtraBestEffortWorkers()),
      num_running_best_effort_tasks_);
  const size_t foreground_workers =
      (num_running_tasks_ - num_running_best_effort_tasks_) +
      NumExtraForegroundWorkers();
  return std::min({best_effort_workers + foreground_workers, max_tasks_,
                   kMaxNumberOfWorkers});
}

TaskSourceRegistration ThreadGroup::TakeTaskSourceFromQueue(
    std::vector<TaskSourceRegistration>* to_release) {
  TaskSourceRegistration& top = queue_.PeekTaskSource();
  switch (top.BeforeTaskRun()) {
    case TaskSource::RunStatus::RUN_REFUSED:
      // The refused source goes to the caller, who decides when it is released; an empty return
      // therefore does not mean that the queue is empty.
      to_release->push_back(queue_.PopTaskSource());
      return TaskSourceRegistration();
    case TaskSource::RunStatus::RUN_SATURATED:
      return queue_.PopTaskSource();
    case TaskSource::RunStatus::RUN_ALLOWED: {
      // The source can use more workers: keep it queued under a second
      // registration while this worker runs it.
      TaskSourceRegistration extra =
          task_tracker_->AdmitTaskSource(TaskSourceRef(top.get()));
      // No second registration was granted, so the source leaves the queue and this worker runs it
      // alone.
      if (!extra)
        return queue_.PopTaskSource();
      // The worker gets the registration on which BeforeTaskRun was called, and the new one takes
      // its place in the queue.
      TaskSourceRegistration taken = std::exchange(top, std::move(extra));
      // BeforeTaskRun has changed the source's standing, so its queue position must be worked out
      // again.
      queue_.UpdateSortKey(taken.get(), taken->SortKeyOf());
      return taken;
    }
  }
  CHECK(false) << "unknown run status";
  return TaskSourceRegistration();
}

void ThreadGroup::UpdateMaxAllowedSortKey() {
  YieldKey key;
  // A threshold is published only when work is queued and no place is free; otherwise the default
  // key is stored. Takes no lock, since SetMaxTasks calls it with lock_ held.
  if (!queue_.IsEmpty() && num_running_tasks_ >= max_tasks_) {
    const SortKey& top = queue_.PeekSortKey();
    key = {top.priority, top.worker_count};
  }
  max_allowed_sort_key_.store(PackYieldKey(key), std::memory_order_relaxed);
}

}  // namespace base
