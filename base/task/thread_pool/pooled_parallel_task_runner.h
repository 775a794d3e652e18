// PooledParallelTaskRunner: a thread-pool runner whose tasks may run at the
// same time on any worker. Each post becomes a one-task parallel Sequence.

#ifndef BASE_TASK_THREAD_POOL_POOLED_PARALLEL_TASK_RUNNER_H_
#define BASE_TASK_THREAD_POOL_POOLED_PARALLEL_TASK_RUNNER_H_

#include "base/task/task_runner.h"
#include "base/task/task_traits.h"

namespace base {

class PooledTaskRunnerDelegate;

class PooledParallelTaskRunner : public TaskRunner {
 public:
  // `delegate` is not owned; posts are refused once it is not the current
  // delegate.
  PooledParallelTaskRunner(const TaskTraits& traits,
                           PooledTaskRunnerDelegate* delegate);

  bool PostDelayedTask(const SourceLocation& from_here, SingleUseClosure task,
                       TimeDelta delay) override;

 private:
  ~PooledParallelTaskRunner() override;

  const TaskTraits traits_;
  PooledTaskRunnerDelegate* delegate_;
  // Taken while the delegate lives; tells it from a later one at its
  // address.
  const uint64_t delegate_generation_;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_POOLED_PARALLEL_TASK_RUNNER_H_
