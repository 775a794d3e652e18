// SequencedTaskRunner: a runner whose tasks run one at a time, in posting
// order for equal delays. Also the thread's current sequenced default
// runner (GetCurrentSequencedTaskRunner) and the delete-soon helpers.

#ifndef BASE_TASK_SEQUENCED_TASK_RUNNER_H_
#define BASE_TASK_SEQUENCED_TASK_RUNNER_H_

#include <memory>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/delay_policy.h"
#include "base/task/delayed_task_handle.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace base {

class SequencedTaskRunner : public TaskRunner {
 public:
  // A deleter handed to PostDeleteOrRelease: called with the object.
  using DeleterFunction = void (*)(const void*);

  // As PostDelayedTask, but the task never runs inside a nested run loop.
  virtual bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                          SingleUseClosure task,
                                          TimeDelta delay) = 0;

  // Posts a task that the returned handle can cancel. The result of the
  // post is not reported: a refused task leaves a handle that is no longer
  // pending.
  virtual DelayedTaskHandle PostCancelableDelayedTask(
      const SourceLocation& from_here, SingleUseClosure task, TimeDelta delay);
  virtual DelayedTaskHandle PostCancelableDelayedTaskAt(
      const SourceLocation& from_here, SingleUseClosure task,
      MonotonicTime run_time, DelayPolicy policy);

  // Posts `task` to run at `run_time` under `policy`.
  virtual bool PostDelayedTaskAt(const SourceLocation& from_here,
                                 SingleUseClosure task, MonotonicTime run_time,
                                 DelayPolicy policy) = 0;

  // May run `task` synchronously on the calling thread when the runner's
  // sequence is free; the default just posts it.
  virtual bool RunOrPostTask(const SourceLocation& from_here,
                             SingleUseClosure task);

  // True when the caller runs on this runner's sequence.
  virtual bool IsOnCurrentSequence() const = 0;
  bool RunsTasksInCurrentSequence() const { return IsOnCurrentSequence(); }

  // Posts a non-nestable task that calls `deleter(object)` on this
  // runner's sequence.
  virtual bool PostDeleteOrRelease(const SourceLocation& from_here,
                                   DeleterFunction deleter, const void* object);

  // Deletes `object` on this runner's sequence.
  template <typename T>
  bool DeleteSoon(const SourceLocation& from_here, const T* object) {
    return PostDeleteOrRelease(from_here, &DeleteObject<T>, object);
  }
  template <typename T>
  bool DeleteSoon(const SourceLocation& from_here, std::unique_ptr<T> object) {
    return DeleteSoon(from_here, object.release());
  }

 protected:
  ~SequencedTaskRunner() override;

 private:
  template <typename T>
  static void DeleteObject(const void* object) {
    delete static_cast<const T*>(object);
  }
};

// The thread's current sequenced default runner, for code that runs on a
// sequence without being handed its runner. Records nest: each remembers
// the one it shadows and restores it when destroyed, strictly in reverse
// order of creation, on the thread that made it.
class CurrentSequencedRunnerScope {
 public:
  // Tag of the constructor that may shadow a non-null default.
  struct Override {};

  // Becomes the current record. Shadowing a record whose runner is not null
  // stops the process: defaults do not silently replace each other.
  explicit CurrentSequencedRunnerScope(
      TaskRunnerRef<SequencedTaskRunner> runner);
  CurrentSequencedRunnerScope(TaskRunnerRef<SequencedTaskRunner> runner,
                              Override);
  CurrentSequencedRunnerScope(const CurrentSequencedRunnerScope&) = delete;
  CurrentSequencedRunnerScope& operator=(const CurrentSequencedRunnerScope&) =
      delete;
  ~CurrentSequencedRunnerScope();

 private:
  friend TaskRunnerRef<SequencedTaskRunner> GetCurrentSequencedTaskRunner();
  friend bool HasCurrentSequencedTaskRunner();

  TaskRunnerRef<SequencedTaskRunner> runner_;
  CurrentSequencedRunnerScope* previous_;
};

// The runner of the current record; stops the process when there is none
// or its runner is null.
TaskRunnerRef<SequencedTaskRunner> GetCurrentSequencedTaskRunner();
// Whether a current record with a runner exists.
bool HasCurrentSequencedTaskRunner();

}  // namespace base

#endif  // BASE_TASK_SEQUENCED_TASK_RUNNER_H_
