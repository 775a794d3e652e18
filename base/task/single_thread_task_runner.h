// SingleThreadTaskRunner: a sequenced runner whose tasks all run on one
// thread. Also the thread's current single-thread default runner and the
// process-wide main-thread runner.

#ifndef BASE_TASK_SINGLE_THREAD_TASK_RUNNER_H_
#define BASE_TASK_SINGLE_THREAD_TASK_RUNNER_H_

#include <optional>

#include "base/task/sequenced_task_runner.h"
#include "base/task/task_runner.h"

namespace base {

class SingleThreadTaskRunner : public SequencedTaskRunner {
 public:
  // True when the caller is the runner's thread.
  virtual bool IsOnBoundThread() const;

 protected:
  ~SingleThreadTaskRunner() override;
};

// The thread's current single-thread default runner. It also installs the
// same runner as the current sequenced default (without the shadowing
// check). Same nesting rules as CurrentSequencedRunnerScope.
class CurrentSingleThreadRunnerScope {
 public:
  struct Override {};

  // Shadowing a record whose runner is not null stops the process.
  explicit CurrentSingleThreadRunnerScope(
      TaskRunnerRef<SingleThreadTaskRunner> runner);
  CurrentSingleThreadRunnerScope(TaskRunnerRef<SingleThreadTaskRunner> runner,
                                 Override);
  CurrentSingleThreadRunnerScope(const CurrentSingleThreadRunnerScope&) =
      delete;
  CurrentSingleThreadRunnerScope& operator=(
      const CurrentSingleThreadRunnerScope&) = delete;
  ~CurrentSingleThreadRunnerScope();

 private:
  friend TaskRunnerRef<SingleThreadTaskRunner>
  GetCurrentSingleThreadTaskRunner();
  friend bool HasCurrentSingleThreadTaskRunner();

  void Install(bool strict);

  TaskRunnerRef<SingleThreadTaskRunner> runner_;
  CurrentSingleThreadRunnerScope* previous_ = nullptr;
  std::optional<CurrentSequencedRunnerScope> sequenced_;
};

TaskRunnerRef<SingleThreadTaskRunner> GetCurrentSingleThreadTaskRunner();
bool HasCurrentSingleThreadTaskRunner();

// Publishes the process's main-thread runner for the scope's life. Only
// one may exist at a time (a second stops the process). The runner may be
// read from any thread.
class MainThreadRunnerScope {
 public:
  explicit MainThreadRunnerScope(TaskRunnerRef<SingleThreadTaskRunner> runner);
  MainThreadRunnerScope(const MainThreadRunnerScope&) = delete;
  MainThreadRunnerScope& operator=(const MainThreadRunnerScope&) = delete;
  ~MainThreadRunnerScope();

 private:
  TaskRunnerRef<SingleThreadTaskRunner> runner_;
  MainThreadRunnerScope* previous_;
};

// The published main-thread runner; stops the process when none is.
TaskRunnerRef<SingleThreadTaskRunner> GetMainThreadTaskRunner();
inline TaskRunnerRef<SingleThreadTaskRunner> MainThreadTaskRunner() {
  return GetMainThreadTaskRunner();
}
bool HasMainThreadTaskRunner();

}  // namespace base

#endif  // BASE_TASK_SINGLE_THREAD_TASK_RUNNER_H_
