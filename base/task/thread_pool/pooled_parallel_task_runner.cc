/*
 * Wraps each post in a new PARALLEL Sequence and hands it to the delegate, so no two posts share a
 * sequence and nothing orders them.
 */
#include "base/task/thread_pool/pooled_parallel_task_runner.h"

#include <utility>

#include "base/message_loop/message_pump.h"
#include "base/task/thread_pool/pooled_task_runner_delegate.h"
#include "base/task/thread_pool/sequence.h"

namespace base {

PooledParallelTaskRunner::PooledParallelTaskRunner(
    const TaskTraits& traits, PooledTaskRunnerDelegate* delegate)
    : traits_(traits),
      delegate_(delegate),
      delegate_generation_(delegate->generation()) {}

PooledParallelTaskRunner::~PooledParallelTaskRunner() { delegate_ = nullptr; }

bool PooledParallelTaskRunner::PostDelayedTask(const SourceLocation& from_here,
                                               SingleUseClosure task,
                                               TimeDelta delay) {
  // Must come before delegate_ is used below: the check takes only the saved generation, not the
  // pointer. On a mismatch the task is destroyed unrun and the caller gets false.
  if (!PooledTaskRunnerDelegate::MatchesCurrentDelegate(delegate_generation_))
    return false;
  SequenceRef sequence(new Sequence(traits_, nullptr,
                                    TaskSource::ExecutionMode::PARALLEL,
                                    CurrentContextType()));
  // One reading serves as both queue time and base for the delay: 20 ms posted at 1000 is due at
  // 1020. A zero delay gives a null run time instead, which marks the task as immediate.
  const MonotonicTime now = MonotonicNow();
  TaskRecord record(from_here, std::move(task), now,
                    delay.IsZero() ? MonotonicTime() : now + delay,
                    DefaultLeeway());
  return delegate_->PostTaskToSequence(std::move(record), std::move(sequence));
}

}  // namespace base
