// TaskTracker: the thread pool's gatekeeper and runner.
//
// It decides, by each task's shutdown behaviour, whether a post is accepted
// and whether a task still runs once shutdown has begun; it counts the work
// that blocks shutdown and makes CompleteShutdown wait for it; it runs one
// task of a task source inside the scopes the task's traits call for; and it
// holds the pool's run policy (which priorities may run now).
//
//   behaviour             accepted after shutdown began   blocks shutdown
//   CONTINUE_ON_SHUTDOWN  no                              never
//   SKIP_ON_SHUTDOWN      no                              while it runs
//   BLOCK_SHUTDOWN        undelayed, from a thread whose  from admission of its
//                         drop counter is 0               source to its release
//
// Shutdown is complete once it has begun and nothing blocks it; workers then
// stop. A BLOCK_SHUTDOWN source is admitted up to that moment and refused
// from then on, so every one admitted runs before shutdown completes.

#ifndef BASE_TASK_THREAD_POOL_TASK_TRACKER_H_
#define BASE_TASK_THREAD_POOL_TASK_TRACKER_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "base/functional/callback.h"
#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/task_source.h"
#include "base/task/thread_pool/tracked_ref.h"

namespace base {

// Which priorities the pool lets run.
enum class RunPolicy : int32_t {
  RUN_ALL = 0,
  // Everything but BEST_EFFORT.
  RUN_FOREGROUND_ONLY = 1,
  RUN_NONE = 2,
};

// Keeps a task the pool refused after shutdown began from ever running or
// being destroyed: its bound objects may belong to sequences that no longer
// run anything. The heap copy is leaked on purpose.
void LeakTaskRefusedAtShutdown(TaskRecord task);

class TaskTracker {
 public:
  TaskTracker();
  TaskTracker(const TaskTracker&) = delete;
  TaskTracker& operator=(const TaskTracker&) = delete;
  // Waits until every TrackedRef to the tracker is gone.
  virtual ~TaskTracker();

  // The post-time check. Also gives `task` its sequence number, accepted or
  // not.
  bool ShouldAcceptTask(TaskRecord& task, TaskShutdownBehavior behavior);
  // The check when `task` is pushed into its source: a delayed task that
  // became ripe after shutdown began is refused.
  bool ShouldQueueTaskNow(const TaskRecord& task, int effective_priority);

  // Admits a source whose first task is being queued (or an extra handle
  // for a source that can use several workers); empty when refused, which
  // a BLOCK_SHUTDOWN source is once shutdown is complete and any other once
  // it has begun.
  TaskSourceRegistration AdmitTaskSource(TaskSourceRef source);
  // Called when a registration is destroyed.
  void ReleaseTaskSource(TaskSource& source);

  // Runs (or, once shutdown forbids it, clears) the next task of the source
  // on the calling thread. Returns the registration when the source must be
  // queued again, else an empty one.
  TaskSourceRegistration RunNextTask(TaskSourceRegistration registration);
  // Another name for RunNextTask.
  TaskSourceRegistration RunAndPopNextTask(
      TaskSourceRegistration registration) {
    return RunNextTask(std::move(registration));
  }

  void BeginShutdown();
  // Blocks until every item blocking shutdown is gone. BeginShutdown must
  // have been called.
  void CompleteShutdown();
  bool IsShuttingDown() const;
  // Whether shutdown has completed (its event exists and is signalled).
  bool IsShutdownDone() const;

  void SetRunPolicy(RunPolicy policy);
  RunPolicy run_policy() const {
    return run_policy_.load(std::memory_order_relaxed);
  }
  // RUN_ALL: any priority; RUN_FOREGROUND_ONLY: above BEST_EFFORT.
  bool MayRunPriority(int priority) const;
  bool MayRunPriority(TaskPriority priority) const {
    return MayRunPriority(static_cast<int>(priority));
  }

  // Waits until no admitted source remains or shutdown is done.
  void FlushForTesting();
  // Runs `callback` once no admitted source remains (at once when none is).
  void FlushWithCallbackForTesting(SingleUseClosure callback);

  // The priority of the pool task the calling thread runs, if any.
  static std::optional<TaskPriority> CurrentTaskPriority();

  // The calling thread's drop counter: while it is positive, tasks posted
  // from this thread after shutdown began are refused even when they block
  // shutdown. Going below zero is a fatal check.
  static void BeginDroppingBlockShutdownTasks();
  static void EndDroppingBlockShutdownTasks();

  TrackedRef<TaskTracker> GetTrackedRef() {
    return tracked_ref_factory_.GetTrackedRef();
  }

  // For tests.
  int32_t NumIncompleteTaskSourcesForTesting() const {
    return incomplete_sources_.load(std::memory_order_relaxed);
  }
  // Sequence number the next post will get.
  int32_t NextSequenceNumberForTesting() const {
    return posted_count_.load(std::memory_order_relaxed);
  }

 protected:
  // Runs `task` inside the scopes of its source; overridable by tests.
  virtual void RunTaskInScope(TaskRecord& task, TaskSource& source,
                              const TaskTraits& traits,
                              int effective_priority);
  // Called by CompleteShutdown just before it waits on `shutdown_event`.
  virtual void OnBeforeShutdownWait(WaitableEvent* shutdown_event);

 private:
  // The state word: bit 0 shutdown started, the rest twice the number of
  // items blocking shutdown.
  class State;

  // Releases one item blocking shutdown.
  void ReleaseBlockingItem();
  void RunFlushCallbacks();

  // The three run functions, one per shutdown behaviour, kept apart so a
  // stack trace tells which one the running task had.
  void RunContinueOnShutdown(TaskRecord& task, SequenceTag sequence_tag,
                             const TaskTraits& traits,
                             TaskSource::ExecutionMode mode);
  void RunSkipOnShutdown(TaskRecord& task, SequenceTag sequence_tag,
                         const TaskTraits& traits,
                         TaskSource::ExecutionMode mode);
  void RunBlockShutdown(TaskRecord& task, SequenceTag sequence_tag,
                        const TaskTraits& traits,
                        TaskSource::ExecutionMode mode);
  void RunTaskWithTraceEvent(TaskRecord& task, SequenceTag sequence_tag,
                             const TaskTraits& traits,
                             TaskSource::ExecutionMode mode);

  TaskAnnotator task_annotator_;
  const bool log_best_effort_;
  const std::unique_ptr<State> state_;
  std::atomic<int32_t> incomplete_sources_{0};
  std::atomic<RunPolicy> run_policy_{RunPolicy::RUN_ALL};

  Lock flush_lock_;
  ConditionVariable flush_condition_{&flush_lock_};
  std::deque<SingleUseClosure> flush_callbacks_;  // Under flush_lock_.

  mutable Lock shutdown_lock_;
  mutable std::optional<WaitableEvent> shutdown_event_;  // Under shutdown_lock_.

  std::atomic<int32_t> posted_count_{0};

  // Destroyed first: waits for the references before the rest goes.
  TrackedRefFactory<TaskTracker> tracked_ref_factory_{this};
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_TASK_TRACKER_H_
