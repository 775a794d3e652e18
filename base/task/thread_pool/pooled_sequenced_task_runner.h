// PooledSequencedTaskRunner: a thread-pool runner whose tasks run one at a
// time, in posting order, on any worker. It owns one Sequence; the sequence
// keeps the runner alive while it has pending tasks.

#ifndef BASE_TASK_THREAD_POOL_POOLED_SEQUENCED_TASK_RUNNER_H_
#define BASE_TASK_THREAD_POOL_POOLED_SEQUENCED_TASK_RUNNER_H_

#include "base/task/sequenced_task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/sequence.h"

namespace base {

class PooledTaskRunnerDelegate;

class PooledSequencedTaskRunner : public SequencedTaskRunner {
 public:
  // `delegate` is not owned; posts are refused once it is not the current
  // delegate.
  PooledSequencedTaskRunner(const TaskTraits& traits,
                            PooledTaskRunnerDelegate* delegate);

  bool PostDelayedTask(const SourceLocation& from_here, SingleUseClosure task,
                       TimeDelta delay) override;
  // Pool sequences never nest: the same as PostDelayedTask.
  bool PostNonNestableDelayedTask(const SourceLocation& from_here,
                                  SingleUseClosure task,
                                  TimeDelta delay) override;
  bool PostDelayedTaskAt(const SourceLocation& from_here,
                         SingleUseClosure task, MonotonicTime run_time,
                         DelayPolicy policy) override;
  bool IsOnCurrentSequence() const override;

  // Moves the runner's sequence to `priority`.
  void UpdatePriority(TaskPriority priority);

  const SequenceRef& sequence_for_testing() const { return sequence_; }

 private:
  ~PooledSequencedTaskRunner() override;

  bool PostTaskRecord(TaskRecord task);

  PooledTaskRunnerDelegate* delegate_;
  // Taken while the delegate lives; tells it from a later one at its
  // address.
  const uint64_t delegate_generation_;
  SequenceRef sequence_;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_POOLED_SEQUENCED_TASK_RUNNER_H_
