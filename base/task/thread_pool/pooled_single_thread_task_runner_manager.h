// SingleThreadRunnerManager: creates and owns the threads behind the pool's
// single-thread runners. A SHARED runner runs on the one thread of its
// environment (thread type, blocking allowed) and shutdown class; a
// DEDICATED runner gets a thread of its own that ends when the runner goes.
//
//   TaskRunnerRef<SingleThreadTaskRunner> runner =
//       manager.CreateSingleThreadRunner(
//           {TaskPriority::USER_BLOCKING, MayBlock()},
//           SingleThreadTaskRunnerThreadMode::DEDICATED);
//   runner->PostTask(FROM_HERE, BindSingleUse(&Work));
//
// Threads are named "ThreadPoolSingleThread" + ("Shared" when shared) + the
// environment: "Foreground", "ForegroundBlocking", "Utility",
// "UtilityBlocking", "Background", "BackgroundBlocking".
//
// Runners may be used from any thread. Once the manager is destroyed (or
// another one replaced it) its runners refuse posts and say they are on no
// sequence.

#ifndef BASE_TASK_THREAD_POOL_POOLED_SINGLE_THREAD_TASK_RUNNER_MANAGER_H_
#define BASE_TASK_THREAD_POOL_POOLED_SINGLE_THREAD_TASK_RUNNER_MANAGER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/task/thread_pool/worker_thread.h"

namespace base {

class DelayedTaskManager;
class TaskTracker;

enum class SingleThreadTaskRunnerThreadMode : int32_t {
  SHARED = 0,
  DEDICATED = 1,
};

class SingleThreadRunnerManager {
 public:
  // `delayed_task_manager` must outlive the manager.
  SingleThreadRunnerManager(TrackedRef<TaskTracker> task_tracker,
                            DelayedTaskManager* delayed_task_manager);
  SingleThreadRunnerManager(const SingleThreadRunnerManager&) = delete;
  SingleThreadRunnerManager& operator=(const SingleThreadRunnerManager&) =
      delete;
  // Workers still running are left to the process's end; tests join them
  // first (JoinWorkersForTesting).
  ~SingleThreadRunnerManager();

  // Starts the workers created so far; later ones start at once.
  void Start(TaskRunnerRef<SingleThreadTaskRunner> service_task_runner,
             WorkerThreadObserver* worker_observer = nullptr);

  TaskRunnerRef<SingleThreadTaskRunner> CreateSingleThreadRunner(
      const TaskTraits& traits, SingleThreadTaskRunnerThreadMode thread_mode);

  // The tracker's run policy changed: wakes each worker that has queued work
  // it may now run.
  void NotifyRunPolicyChanged();

  // Joins every worker (their queued tasks are destroyed unrun), then lets
  // the shared ones go.
  void JoinWorkersForTesting();

  // Forgets `worker` (a fatal check when it is not registered) and lets its
  // thread end once idle.
  void UnregisterWorker(WorkerThread* worker);

  size_t NumWorkersForTesting();

 private:
  class PoolSingleThreadTaskRunner;
  class SingleThreadWorkerDelegate;

  static constexpr size_t kNumEnvironments = 6;

  // The environment of a runner with `traits` created on this thread.
  size_t EnvironmentIndexFor(const TaskTraits& traits) const;
  WorkerThread* CreateAndRegisterWorker(size_t environment,
                                        SingleThreadTaskRunnerThreadMode mode);

  // Tells this manager's runners apart from those of earlier managers.
  const uint64_t generation_;
  const TrackedRef<TaskTracker> task_tracker_;
  DelayedTaskManager* const delayed_task_manager_;
  TaskRunnerRef<SingleThreadTaskRunner> service_task_runner_;
  WorkerThreadObserver* worker_observer_ = nullptr;

  Lock lock_;
  std::vector<WorkerThreadRef> workers_;  // Under lock_.
  int32_t next_worker_id_ = 0;            // Under lock_.
  // [environment][0 for CONTINUE_ON_SHUTDOWN, 1 otherwise]. Under lock_.
  std::array<std::array<WorkerThread*, 2>, kNumEnvironments> shared_workers_ =
      {};
  bool started_ = false;  // Under lock_.
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_POOLED_SINGLE_THREAD_TASK_RUNNER_MANAGER_H_
