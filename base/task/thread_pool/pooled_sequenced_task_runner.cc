/*
 * Sends every post to the one Sequence created with the runner, which is what keeps the tasks in
 * order. The public posting methods check the delegate's generation, build a TaskRecord and pass
 * it to PostTaskRecord.
 */
#include "base/task/thread_pool/pooled_sequenced_task_runner.h"

#include <utility>

#include "base/message_loop/message_pump.h"
#include "base/task/task_tags.h"
#include "base/task/thread_pool/pooled_task_runner_delegate.h"

namespace base {

// The sequence is given this runner as its own, where the parallel runner passes null.
PooledSequencedTaskRunner::PooledSequencedTaskRunner(
    const TaskTraits& traits, PooledTaskRunnerDelegate* delegate)
    : delegate_(delegate),
      delegate_generation_(delegate->generation()),
      sequence_(new Sequence(traits, this, TaskSource::ExecutionMode::SEQUENCED,
                             CurrentContextType())) {}

PooledSequencedTaskRunner::~PooledSequencedTaskRunner() {
  sequence_.Reset();
  delegate_ = nullptr;
}

bool PooledSequencedTaskRunner::PostDelayedTask(const SourceLocation& from_here,
                                                SingleUseClosure task,
                                                TimeDelta delay) {
  if (!PooledTaskRunnerDelegate::MatchesCurrentDelegate(delegate_generation_))
    return false;
  // Read once, so that queue time and run time share a base; a zero delay leaves the run time
  // null, for an immediate task.
  const MonotonicTime now = MonotonicNow();
  return PostTaskRecord(TaskRecord(
      from_here, std::move(task), now,
      delay.IsZero() ? MonotonicTime() : now + delay, DefaultLeeway()));
}

bool PooledSequencedTaskRunner::PostNonNestableDelayedTask(
    const SourceLocation& from_here, SingleUseClosure task, TimeDelta delay) {
  return PostDelayedTask(from_here, std::move(task), delay);
}

// Takes the run time as given instead of computing it from a delay, and passes on the caller's
// policy, which PostDelayedTask leaves at its default.
bool PooledSequencedTaskRunner::PostDelayedTaskAt(
    const SourceLocation& from_here, SingleUseClosure task,
    MonotonicTime run_time, DelayPolicy policy) {
  if (!PooledTaskRunnerDelegate::MatchesCurrentDelegate(delegate_generation_))
    return false;
  return PostTaskRecord(TaskRecord(from_here, std::move(task), MonotonicNow(),
                                   run_time, DefaultLeeway(), policy));
}

bool PooledSequencedTaskRunner::IsOnCurrentSequence() const {
  // The answer follows the sequence and not a particular thread, because its tasks may run on any
  // worker.
  return LazyThreadIndex() == sequence_->sequence_tag();
}

void PooledSequencedTaskRunner::UpdatePriority(TaskPriority priority) {
  // A stale delegate may be gone.
  if (!PooledTaskRunnerDelegate::MatchesCurrentDelegate(delegate_generation_))
    return;
  delegate_->ChangePriority(TaskSourceRef(sequence_.get()), priority);
}

// Uses delegate_ without a check of its own, so callers must have matched the generation first.
bool PooledSequencedTaskRunner::PostTaskRecord(TaskRecord task) {
  return delegate_->PostTaskToSequence(std::move(task), sequence_);
}

}  // namespace base
