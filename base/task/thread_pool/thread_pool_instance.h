// ThreadPool: the process-wide pool of worker threads that runs every task
// posted with TaskTraits rather than to a particular thread.
//
//   ThreadPool::CreateAndStartInstance("ZiveziVerovu");
//   ...
//   ThreadPool::Get()->Shutdown();
//
// The pool owns the task tracker, the service thread with the delayed-task
// manager, the single-thread runner manager and its thread groups (on this
// platform only "Foreground"). It decides whether a post is accepted, parks
// delayed tasks until they are ripe, picks a group by the traits and holds
// the run policy (fences, "disable-best-effort-tasks", shutdown).
//
// Construction, Start, the fences, the concurrency restriction, the flushes,
// Shutdown and JoinWorkersForTesting belong to the thread that created the
// pool; posting, runner creation and priority changes work from any thread.

#ifndef BASE_TASK_THREAD_POOL_THREAD_POOL_INSTANCE_H_
#define BASE_TASK_THREAD_POOL_THREAD_POOL_INSTANCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/delayed_task_manager.h"
#include "base/task/thread_pool/pooled_sequenced_task_runner.h"
#include "base/task/thread_pool/pooled_single_thread_task_runner_manager.h"
#include "base/task/thread_pool/pooled_task_runner_delegate.h"
#include "base/task/thread_pool/service_thread.h"
#include "base/task/thread_pool/task_tracker.h"
#include "base/task/thread_pool/thread_group.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/time/time.h"

namespace base {

class ThreadGroupImpl;
class WorkerThreadObserver;

struct PoolStartParams {
  // Concurrent tasks of the foreground (and presentation) group.
  size_t max_foreground_tasks = 0;
  size_t max_utility_tasks = 0;
  size_t max_audio_tasks = 0;
  ThreadGroup::WorkerEnvironment worker_environment =
      ThreadGroup::WorkerEnvironment::NONE;
  // How long an idle excess worker lives before it is reclaimed.
  TimeDelta suggested_reclaim_time;
};

// The parameters for `processors` processors of which `efficient` are of the
// slowest class (0: all alike): max(3, n - 1) foreground tasks; utility
// max(2, min(foreground, e)) or, without efficient processors,
// max(2, foreground / 2); 2 audio tasks; 30 s reclaim time.
PoolStartParams StartParamsFor(int processors, int efficient);
// The same for this process's affinity set (computed once).
PoolStartParams DefaultStartParams();

class ThreadPool : public ThreadGroup::Delegate,
                   public PooledTaskRunnerDelegate {
 public:
  // Becomes the current PooledTaskRunnerDelegate. `label` prefixes the
  // groups' histogram labels.
  explicit ThreadPool(std::string_view label);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Joins the workers when that has not happened yet.
  ~ThreadPool() override;

  // The process-wide instance, or null before one is installed.
  static ThreadPool* Get();
  // Destroys the installed instance (if any) and installs `pool` (may be
  // null).
  static void SetInstance(std::unique_ptr<ThreadPool> pool);
  // Creates a pool labelled `label`, installs it as the process-wide
  // instance and starts it with DefaultStartParams and no observer.
  static void CreateAndStartInstance(std::string_view label);

  // Once, before any task runs. `observer` may be null. A service thread
  // that cannot start is a fatal error.
  void Start(const PoolStartParams& params, WorkerThreadObserver* observer);
  bool IsStarted() const { return started_; }

  // Stops the service thread, then refuses every post except undelayed
  // BLOCK_SHUTDOWN ones and waits for the work shutdown waits for. Workers
  // are not joined.
  void Shutdown();

  // Posts one task as a one-task parallel sequence.
  bool PostTaskWithTraits(const SourceLocation& from_here,
                          const TaskTraits& traits, SingleUseClosure task,
                          TimeDelta delay);
  TaskRunnerRef<TaskRunner> CreateTaskRunner(const TaskTraits& traits);
  TaskRunnerRef<PooledSequencedTaskRunner> CreateSequencedTaskRunner(
      const TaskTraits& traits);
  TaskRunnerRef<SingleThreadTaskRunner> CreateSingleThreadRunner(
      const TaskTraits& traits, SingleThreadTaskRunnerThreadMode thread_mode);

  // Immediate tasks go into their sequence; delayed ones wait in the
  // delayed-task manager first.
  bool PushTaskToSequence(TaskRecord task, SequenceRef sequence);

  // Fences: while one is up nothing (AddFence) or nothing BEST_EFFORT
  // (AddBestEffortFence) runs.
  void AddFence();
  void RemoveFence();
  void AddBestEffortFence();
  void RemoveBestEffortFence();

  // Limits the foreground group to 2 concurrent tasks and every other group
  // to 1; Lift restores the configured limits.
  void RestrictConcurrency();
  void LiftConcurrencyRestriction();
  // The foreground group's configured maximum of concurrent tasks.
  size_t ForegroundTaskLimit() const;

  // The drop counter of the calling thread (see TaskTracker).
  void BeginDroppingBlockShutdownTasks();
  void EndDroppingBlockShutdownTasks();

  // Waits until no admitted task source remains (running BEST_EFFORT work
  // too, whatever the fences).
  void FlushForTesting();
  void FlushWithCallbackForTesting(SingleUseClosure callback);
  // Stops the service thread and joins every worker.
  void JoinWorkersForTesting();

  TaskTracker* task_tracker() { return task_tracker_.get(); }
  DelayedTaskManager* delayed_task_manager() { return &delayed_task_manager_; }
  ThreadGroupImpl* foreground_group_for_testing() { return foreground_.get(); }
  ThreadGroupImpl* utility_group_for_testing() { return utility_.get(); }

  // ThreadGroup::Delegate:
  ThreadGroup* GroupForTraits(int effective_priority,
                              ThreadPolicy thread_policy) override;

  // PooledTaskRunnerDelegate:
  bool ShouldYieldWorker(const TaskSource& task_source) override;
  bool PostTaskToSequence(TaskRecord task, SequenceRef sequence) override;
  bool QueueJobSource(TaskSourceRef job_source) override;
  void WithdrawJobSource(TaskSourceRef job_source) override;
  void ChangePriority(TaskSourceRef task_source,
                      TaskPriority priority) override;
  void ChangeJobPriority(TaskSourceRef task_source,
                         TaskPriority priority) override;

 private:
  RunPolicy ComputeRunPolicy() const;
  void UpdateRunPolicy(RunPolicy policy);
  std::unique_ptr<ThreadGroupImpl> MakeGroup(std::string_view group_label,
                                             ThreadType thread_type);
  void StopServiceThread();

  const std::string label_;
  const std::unique_ptr<TaskTracker> task_tracker_;
  ThreadPoolServiceThread service_thread_;
  DelayedTaskManager delayed_task_manager_;
  SingleThreadRunnerManager single_thread_runner_manager_;

  // Destroyed after the groups, whose references it waits for.
  TrackedRefFactory<ThreadGroup::Delegate> group_delegate_factory_{this};
  std::unique_ptr<ThreadGroupImpl> foreground_;
  std::unique_ptr<ThreadGroupImpl> utility_;
  std::unique_ptr<ThreadGroupImpl> background_;
  std::unique_ptr<ThreadGroupImpl> presentation_;
  std::unique_ptr<ThreadGroupImpl> audio_;

  bool started_ = false;
  bool joined_ = false;
  const bool disable_best_effort_;
  int32_t num_fences_ = 0;
  int32_t num_best_effort_fences_ = 0;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_THREAD_POOL_INSTANCE_H_
