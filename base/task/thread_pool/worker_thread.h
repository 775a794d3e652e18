// WorkerThread: one pooled thread. It asks its WorkerThreadDelegate (its
// view of the thread group or single-thread manager that owns it) for task
// sources, runs their tasks through the task tracker, and sleeps on the
// delegate's wake-up event while there is nothing to do. It exits when its
// owner reclaims it (RequestExit), when it is joined, or once the pool's
// shutdown is complete.
//
//   WorkerThreadRef worker = MakeTaskRunnerRef<WorkerThread>(
//       ThreadType::kDefault, std::move(delegate), tracker_ref, index);
//   worker->Start(service_runner, /*worker_observer=*/nullptr);
//   worker->WakeUp();
//   ...
//   worker->Join();
//
// Workers are reference counted: the owner's list, pending start and wake-up
// commands and the running thread itself each hold a reference.

#ifndef BASE_TASK_THREAD_POOL_WORKER_THREAD_H_
#define BASE_TASK_THREAD_POOL_WORKER_THREAD_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool/tracked_ref.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"

namespace base {

class TaskSourceRegistration;
class TaskTracker;
class WorkerThread;

using WorkerThreadRef = TaskRunnerRef<WorkerThread>;

// Whether pool workers may run at kBackground (never on this platform: a
// thread could not be moved back to the default type), and whether they may
// run at kLow (the process can move a thread between kLow and
// kDefault). Cached after the first call.
bool CanUseBackgroundThreadTypeForWorkers();
bool CanUseLowThreadTypeForWorkers();

// Told when each worker thread starts and ends its loop. Called on the
// worker's thread.
class WorkerThreadObserver {
 public:
  virtual ~WorkerThreadObserver() = default;
  virtual void OnWorkerThreadMainEntry() = 0;
  virtual void OnWorkerThreadMainExit() = 0;
};

// Which kind of owner a worker serves; chooses the entry function that
// shows in stack traces.
enum class WorkerThreadLabel : int32_t {
  POOLED = 0,
  SHARED = 1,
  DEDICATED = 2,
};

class WorkerThreadDelegate {
 public:
  // The wake-up event is automatic-reset and starts unsignalled.
  WorkerThreadDelegate();
  WorkerThreadDelegate(const WorkerThreadDelegate&) = delete;
  WorkerThreadDelegate& operator=(const WorkerThreadDelegate&) = delete;
  virtual ~WorkerThreadDelegate();

  virtual WorkerThreadLabel ThreadLabel() const;
  // On the worker's thread, before its loop begins.
  virtual void OnWorkerStarted(WorkerThread* worker) = 0;
  // The next task source to run, or an empty registration.
  virtual TaskSourceRegistration TakeWork(WorkerThread* worker) = 0;
  // Gives back the source whose task just ran (empty when the tracker says
  // it has nothing more) and returns the next one, or an empty registration.
  virtual TaskSourceRegistration FinishTaskAndTakeWork(
      TaskSourceRegistration task_source, WorkerThread* worker) = 0;
  // How long the worker sleeps before it re-checks for work unwoken.
  virtual TimeDelta SleepTimeout() = 0;
  // Sleeps until woken or SleepTimeout has passed; releases cached memory
  // once the purge delay has passed.
  virtual void WaitForWork();
  virtual void OnWorkerExiting(WorkerThread* worker);
  // The worker woke, asked for work and got none.
  virtual void RecordUnnecessaryWakeup();
  // Waits on the wake-up event; true when it was signalled.
  [[nodiscard]] virtual bool TimedWait(TimeDelta timeout);
  // How long to sleep before the allocator purge: 60 s during the first
  // minute after the process's first worker sleep, then 1 s; the wake time
  // is rounded up to a whole second so idle workers purge together.
  virtual TimeDelta PurgeDelay(MonotonicTime now);

  WaitableEvent* wake_up_event() { return &wake_up_event_; }

  // Replaces the process-wide first sleep time for this delegate.
  void set_first_sleep_time_for_testing(MonotonicTime time) {
    first_sleep_time_override_ = time;
  }

 private:
  MonotonicTime first_sleep_time_override_;
  WaitableEvent wake_up_event_;
};

class WorkerThread : public ThreadEntryDelegate {
 public:
  // `task_tracker` must be set. `sequence_number` orders the worker among
  // its owner's (the idle set uses it). `flow_id` names the worker in trace
  // flows; null means the worker itself. A kBackground hint needs the pool
  // to allow that type for workers, and a kLow hint needs the process
  // to be able to move a thread between kLow and kDefault (fatal checks).
  WorkerThread(ThreadType thread_type_hint,
               std::unique_ptr<WorkerThreadDelegate> delegate,
               TrackedRef<TaskTracker> task_tracker, size_t sequence_number,
               const void* flow_id = nullptr);
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Creates the thread, unless exit or join was already requested (then
  // nothing happens and the result is true). False when the thread could not
  // be created; the worker then stays without a thread.
  [[nodiscard]] bool Start(TaskRunnerRef<SingleThreadTaskRunner> service_task_runner,
             WorkerThreadObserver* worker_observer);

  // Signals the delegate's wake-up event. Any thread.
  void WakeUp();
  // Asks the worker to leave its loop at the next check (reclaim). Any thread.
  void RequestExit();
  // Asks the worker to leave its loop and waits for its thread to end.
  void Join();

  // Whether exit or join was requested or the pool's shutdown is complete.
  bool ShouldExit() const;

  // The reclaim clock: set while the worker ages in an idle set.
  MonotonicTime LastUsedTime() const;
  void StartReclaimClock();
  void StopReclaimClock();

  // Applies kDefault once shutdown has started, else the hint, when that
  // differs from the type already applied. On the worker's thread only.
  void UpdateThreadType();

  WorkerThreadDelegate* delegate() const { return delegate_.get(); }
  size_t sequence_number() const { return sequence_number_; }
  ThreadType current_thread_type_for_testing() const {
    return current_thread_type_;
  }
  bool has_thread_for_testing() const;

  void AddReference() const;
  void ReleaseReference() const;

  // While set, Start behaves as if the system refused to create threads.
  static void SetThreadCreationFailsForTesting(bool fails);

 private:
  ~WorkerThread() override;

  void EnterThread() override;

  // One entry function per worker kind, so stack traces tell them apart.
  [[gnu::noinline]] void RunPooledWorker();
  [[gnu::noinline]] void RunBackgroundPooledWorker();
  [[gnu::noinline]] void RunSharedWorker();
  [[gnu::noinline]] void RunBackgroundSharedWorker();
  [[gnu::noinline]] void RunDedicatedWorker();
  [[gnu::noinline]] void RunBackgroundDedicatedWorker();
  void RunWorker();

  mutable std::atomic<int32_t> ref_count_{0};
  // Held while the thread runs, so the worker outlives its owner's
  // reference until the loop ends.
  WorkerThreadRef self_reference_;

  // Guards the thread handle, the reclaim clock, the observer and the
  // service runner. Taken after an owner's lock, never before it.
  mutable Lock thread_lock_;
  PlatformThreadHandle thread_handle_;
  MonotonicTime last_used_time_;
  WorkerThreadObserver* worker_observer_ = nullptr;
  TaskRunnerRef<SingleThreadTaskRunner> service_task_runner_;

  std::atomic<bool> should_exit_{false};
  std::atomic<bool> join_called_{false};

  TrackedRef<TaskTracker> task_tracker_;
  const ThreadType thread_type_hint_;
  ThreadType current_thread_type_;
  const size_t sequence_number_;
  const void* const flow_id_;
  std::unique_ptr<WorkerThreadDelegate> delegate_;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_WORKER_THREAD_H_
