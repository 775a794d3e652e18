// ThreadGroup: one set of pooled workers of one thread type that runs the
// task sources queued on it, highest priority first. The pool owns its
// groups and hands each admitted task source to the group its traits
// select (ThreadGroup::Delegate::GroupForTraits).
//
//   ThreadGroupImpl group("Pool.Foreground", "Foreground", ThreadType::kDefault,
//                         tracker->GetTrackedRef(), pool_delegate_ref);
//   group.Start(max_tasks, max_best_effort_tasks, TimeDelta::FromSeconds(30),
//               service_runner, /*worker_observer=*/nullptr,
//               ThreadGroup::WorkerEnvironment::NONE);
//   group.EnqueueTaskSource(RegistrationAndTransaction(std::move(reg)));
//
// This base holds the state every group shares (queue, limits, counters) and
// the rules that need nothing but that state: how many workers should be
// awake, how a source is taken from the queue, and when a running task
// should yield. ThreadGroupImpl (thread_group_impl.h) owns the workers.
//
// Lock order: a task source's transaction, then the group's lock, then a
// worker's own lock. Two groups' locks are never held together.

#ifndef BASE_TASK_THREAD_POOL_THREAD_GROUP_H_
#define BASE_TASK_THREAD_POOL_THREAD_GROUP_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/task_source_queue.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace base {

// With it on, the parameters "MayBlockThreshold" (1 s by default) and
// "BlockedWorkersPoll" (1.2 s) set the blocked-worker timings of every group
// but a background one.
extern const Feature kThreadPoolForegroundBlockingTimeouts;

class TaskTracker;
class WorkerThreadObserver;

class ThreadGroup {
 public:
  // What a group asks of the pool.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The group that must run a source with this effective priority and
    // thread policy.
    virtual ThreadGroup* GroupForTraits(int effective_priority,
                                        ThreadPolicy thread_policy) = 0;
  };

  // Passed through to workers; not interpreted on this platform.
  enum class WorkerEnvironment : int32_t { NONE = 0 };

  // At most this many workers per group.
  static constexpr size_t kMaxNumberOfWorkers = 256;

  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  virtual ~ThreadGroup();

  // Sets the limits and creates the first (standby) worker. Workers appear
  // on demand afterwards. `may_block_threshold` overrides how long a
  // MAY_BLOCK scope lasts before it is compensated.
  virtual void Start(size_t max_tasks, size_t max_best_effort_tasks,
                     TimeDelta suggested_reclaim_time,
                     TaskRunnerRef<SingleThreadTaskRunner> service_task_runner,
                     WorkerThreadObserver* worker_observer,
                     WorkerEnvironment worker_environment,
                     bool synchronous_start = false,
                     std::optional<TimeDelta> may_block_threshold =
                         std::nullopt) = 0;

  // Queues an admitted source and wakes or creates workers as needed. A
  // source that already sits in a queue (another worker re-queued it) is
  // released instead.
  virtual void EnqueueTaskSource(RegistrationAndTransaction task_source) = 0;
  // The source's priority changed: re-keys it and wakes workers as needed.
  virtual void UpdateQueuedPriority(TaskSource::Transaction& transaction) = 0;
  // Takes `task_source` out of the queue; empty when it was not queued here.
  TaskSourceRegistration RemoveTaskSource(const TaskSource& task_source);

  // The names the pool uses for the three operations above.
  void QueueAndWake(RegistrationAndTransaction task_source) {
    EnqueueTaskSource(std::move(task_source));
  }
  void ResortTaskSource(TaskSource::Transaction& transaction) {
    UpdateQueuedPriority(transaction);
  }
  TaskSourceRegistration RemoveFromGroup(const TaskSource& task_source) {
    return RemoveTaskSource(task_source);
  }

  // The tracker's run policy changed; wakes workers for work that may run.
  virtual void OnRunPolicyChanged() = 0;
  // The pool began shutdown: workers stuck in CONTINUE_ON_SHUTDOWN tasks
  // give their slots to the work shutdown waits for.
  virtual void OnShutdownStarted() = 0;
  // Another name for OnShutdownStarted.
  void NotifyShutdownStarted() { OnShutdownStarted(); }
  // Stops and joins every worker; afterwards nothing is woken or created.
  virtual void JoinAllWorkers() = 0;

  virtual size_t NumIdleWorkers() const = 0;
  // The configured limit, without compensation.
  size_t MaxConcurrentNonBlockedTasks() const;

  // Sets the limit without compensation to min(n, configured limit); the
  // compensations made so far stay. ResetMaxTasks restores the configured
  // limit.
  void SetMaxTasks(size_t n);
  void ResetMaxTasks();
  // Other names for SetMaxTasks and ResetMaxTasks.
  void LimitTasks(size_t n) { SetMaxTasks(n); }
  void RestoreTaskLimit() { ResetMaxTasks(); }

  // Moves every queued source whose priority is at least `min_priority`
  // (HandOffTaskSources) or at most `priority` (HandOffTaskSourcesAbove,
  // which keeps the ones above it) into `destination`, in queue order,
  // waking nobody.
  void HandOffTaskSources(int min_priority, ThreadGroup* destination);
  void HandOffTaskSourcesAbove(int priority, ThreadGroup* destination);

  // Whether the calling thread is a worker of this group.
  bool IsCurrentThreadInGroup() const;

  // Whether a task running on this group with `sort_key` should give its
  // worker back to more important queued work. Any thread, no lock. Of
  // several tasks racing for one waiting source only one is told to yield.
  bool ShouldYield(SortKey sort_key);

  // The published {priority, worker count} above which running tasks need
  // not yield; {0, 0} while the group is not saturated.
  struct YieldKey {
    int32_t priority = 0;
    uint8_t worker_count = 0;
    friend bool operator==(const YieldKey&, const YieldKey&) = default;
  };
  YieldKey MaxAllowedSortKeyForTesting() const;

  const std::string& thread_group_label() const { return thread_group_label_; }
  const std::string& unnecessary_wakeup_histogram_name() const {
    return unnecessary_wakeup_histogram_name_;
  }
  ThreadType thread_type_hint() const { return thread_type_hint_; }

  size_t GetMaxTasksForTesting() const;
  size_t GetMaxBestEffortTasksForTesting() const;

 protected:
  ThreadGroup(std::string_view histogram_label,
              std::string_view thread_group_label, ThreadType thread_type_hint,
              TrackedRef<TaskTracker> task_tracker,
              TrackedRef<Delegate> delegate);

  // Written once by Start before any worker exists, read without the lock.
  struct AfterStart {
    size_t initial_max_tasks_cap = 0;
    TimeDelta suggested_reclaim_time;
    WorkerEnvironment worker_environment = WorkerEnvironment::NONE;
    TaskRunnerRef<SingleThreadTaskRunner> service_task_runner;
    WorkerThreadObserver* worker_observer = nullptr;
    TimeDelta may_block_threshold;
    TimeDelta blocked_workers_poll_period;
  };

  // Under lock_ -------------------------------------------------------------

  // How many workers should be awake for the running and queued work.
  size_t GetDesiredNumAwakeWorkers() const;
  // The extra workers queued BEST_EFFORT / foreground work wants.
  size_t NumExtraBestEffortWorkers() const;
  size_t NumExtraForegroundWorkers() const;
  // Pops or shares the top source (its run status decides); sources that
  // may not run are added to `to_release`. The queue must not be empty.
  TaskSourceRegistration TakeTaskSourceFromQueue(
      std::vector<TaskSourceRegistration>* to_release);
  // Republishes the yield threshold after a change of the running count or
  // the limit.
  void UpdateMaxAllowedSortKey();
  // Marks the thread as a worker of this group (on the worker's thread).
  void BindCurrentThreadToGroup();

  // The durations used for blocked-worker compensation, by thread type.
  static TimeDelta DefaultMayBlockThreshold(ThreadType thread_type);
  static TimeDelta DefaultBlockedWorkersPollPeriod(ThreadType thread_type);

  const TrackedRef<TaskTracker> task_tracker_;
  const TrackedRef<Delegate> delegate_;
  AfterStart after_start_;

  mutable Lock lock_;
  TaskSourceQueue queue_;
  std::atomic<uint64_t> max_allowed_sort_key_{0};
  const std::string unnecessary_wakeup_histogram_name_;
  const std::string thread_group_label_;
  const ThreadType thread_type_hint_;
  bool shutdown_started_ = false;
  size_t initial_max_tasks_ = 0;
  size_t max_tasks_ = 0;
  size_t max_best_effort_tasks_ = 0;
  size_t num_running_tasks_ = 0;
  size_t num_running_best_effort_tasks_ = 0;
  int32_t num_unresolved_may_block_ = 0;
  int32_t num_unresolved_best_effort_may_block_ = 0;
  // Broadcast every time a worker becomes idle.
  ConditionVariable idle_set_changed_{&lock_};
  bool adjust_max_tasks_posted_ = false;
  bool worker_cleanup_disallowed_ = false;
  size_t num_workers_cleaned_up_ = 0;
  std::optional<ConditionVariable> num_workers_cleaned_up_cv_;
  // Only with synchronous start: a starting worker signals it.
  std::optional<WaitableEvent> worker_started_event_;
  bool join_started_ = false;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_THREAD_GROUP_H_
