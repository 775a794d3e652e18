// ThreadGroupImpl: the thread group that owns its workers. Workers are
// created on demand up to the group's limit; one idle standby worker is kept
// so that a wake-up rarely waits for thread creation; other idle workers
// created beyond the configured limit are reclaimed after the suggested
// reclaim time. Workers that block inside tasks are compensated by raising
// the limit while they block (thread_group_worker_delegate.h).
//
// Work that may block or take other locks (starting threads, waking workers,
// posting the limit adjustment, releasing task sources) is collected in a
// ScopedWorkerCommands under the lock and carried out after it.

#ifndef BASE_TASK_THREAD_POOL_THREAD_GROUP_IMPL_H_
#define BASE_TASK_THREAD_POOL_THREAD_GROUP_IMPL_H_

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/task/thread_pool/group_command_batch.h"
#include "base/task/thread_pool/thread_group.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/task/thread_pool/worker_thread.h"
#include "base/task/thread_pool/worker_thread_set.h"

namespace base {

class ThreadGroupImpl : public ThreadGroup {
 public:
  // Extends the base batch with workers to wake; they are woken before the
  // base flush runs.
  class ScopedWorkerCommands : public GroupCommandBatch {
   public:
    explicit ScopedWorkerCommands(ThreadGroupImpl* group);
    ~ScopedWorkerCommands() override;

    void ScheduleWakeUp(WorkerThreadRef worker);

   private:
    WorkerRefList workers_to_wake_up_;
  };

  // `histogram_label` names the unnecessary-wake-up histogram;
  // `thread_group_label` goes into worker thread names
  // ("ThreadPool" + label + "Worker").
  ThreadGroupImpl(std::string_view histogram_label,
                  std::string_view thread_group_label,
                  ThreadType thread_type_hint,
                  TrackedRef<TaskTracker> task_tracker,
                  TrackedRef<Delegate> delegate);
  // A started group must have been joined (JoinAllWorkers) first: the
  // destructor waits until every worker delegate let go of the group.
  ~ThreadGroupImpl() override;

  // ThreadGroup:
  void Start(size_t max_tasks, size_t max_best_effort_tasks,
             TimeDelta suggested_reclaim_time,
             TaskRunnerRef<SingleThreadTaskRunner> service_task_runner,
             WorkerThreadObserver* worker_observer,
             WorkerEnvironment worker_environment,
             bool synchronous_start = false,
             std::optional<TimeDelta> may_block_threshold =
                 std::nullopt) override;
  void EnqueueTaskSource(RegistrationAndTransaction task_source) override;
  void UpdateQueuedPriority(TaskSource::Transaction& transaction) override;
  void OnRunPolicyChanged() override;
  void OnShutdownStarted() override;
  void JoinAllWorkers() override;
  size_t NumIdleWorkers() const override;

  // Posts AdjustMaxTasks to the service thread after the poll period.
  void ScheduleAdjustMaxTasks();
  // On the service thread: compensates workers blocked in MAY_BLOCK scopes
  // for longer than the threshold and wakes workers for the raised limit.
  void AdjustMaxTasks();

  // Blocking-call thresholds in effect (set by Start).
  TimeDelta may_block_threshold_for_testing() const {
    return after_start_.may_block_threshold;
  }
  TimeDelta blocked_workers_poll_period_for_testing() const {
    return after_start_.blocked_workers_poll_period;
  }
  size_t NumWorkersForTesting() const;
  // Blocks until at least `n` workers are idle / have exited after reclaim.
  void WaitForWorkersIdleForTesting(size_t n);
  void WaitForWorkersCleanedUpForTesting(size_t n);

 private:
  friend class GroupCommandBatch;
  class WorkerDelegate;

  // Holds at most one task source whose task ran on this group but whose
  // traits now select another group; pushes it there once this group's lock
  // is released (two groups' locks are never held together).
  class ReEnqueueCommand {
   public:
    ReEnqueueCommand() = default;
    ReEnqueueCommand(const ReEnqueueCommand&) = delete;
    ReEnqueueCommand& operator=(const ReEnqueueCommand&) = delete;
    ~ReEnqueueCommand() {
      if (task_source_)
        destination_->EnqueueTaskSource(std::move(*task_source_));
    }

    void Schedule(RegistrationAndTransaction task_source,
                  ThreadGroup* destination) {
      task_source_.emplace(std::move(task_source));
      destination_ = destination;
    }

   private:
    std::optional<RegistrationAndTransaction> task_source_;
    ThreadGroup* destination_ = nullptr;
  };

  // A worker whose thread could not be created is dropped: it is neither
  // kept nor counted as awake. Takes the lock.
  void ForgetWorkerThatFailedToStart(WorkerThread* worker);

  // Under lock_ -------------------------------------------------------------

  // Wakes or creates workers until the desired number is awake (at most two
  // per call), keeps a standby, republishes the yield threshold and decides
  // whether the limit adjustment must be scheduled.
  void EnsureEnoughWorkers(ScopedWorkerCommands* executor);
  // Creates the standby worker when none is idle and the limits allow.
  void MaintainAtLeastOneIdleWorker(ScopedWorkerCommands* executor);
  WorkerThread* CreateAndRegisterWorker(ScopedWorkerCommands* executor);
  std::vector<WorkerThreadRef>::iterator FindWorker(WorkerThread* worker);
  size_t NumAwakeWorkers() const;
  // TakeWork's body for `worker`, shared with FinishTaskAndTakeWork.
  TaskSourceRegistration TakeWorkFor(WorkerThread* worker,
                                     WorkerDelegate* delegate,
                                     ScopedWorkerCommands* executor);
  bool CanReclaim(WorkerThread* worker, WorkerDelegate* delegate) const;
  void Reclaim(WorkerThread* worker);
  void BecomeIdle(WorkerThread* worker);
  // Puts a source whose task ran back where its traits send it.
  void ReEnqueue(RegistrationAndTransaction task_source,
                 ScopedWorkerCommands* executor,
                 ReEnqueueCommand* re_enqueue);
  void MaybeScheduleAdjustMaxTasks(ScopedWorkerCommands* executor);
  void RaiseMaxTasks();
  void LowerMaxTasks();
  void RaiseMaxBestEffortTasks();
  void LowerMaxBestEffortTasks();

  std::vector<WorkerThreadRef> workers_;
  size_t next_worker_sequence_number_ = 0;
  IdleWorkerSet idle_workers_;

  // Destroyed first: waits until the worker delegates released the group.
  TrackedRefFactory<ThreadGroupImpl> tracked_ref_factory_{this};
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_THREAD_GROUP_IMPL_H_
