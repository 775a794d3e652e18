// PooledTaskRunnerDelegate: what pooled runners post through. The
// ThreadPool implements it; one process-wide value names the current
// delegate (set by constructing one, cleared by destroying it), so a runner
// kept from an earlier pool can tell that its delegate is stale. Delegates
// are named by a number given once per process, not by their address: a
// new pool may be built where a destroyed one was.

#ifndef BASE_TASK_THREAD_POOL_POOLED_TASK_RUNNER_DELEGATE_H_
#define BASE_TASK_THREAD_POOL_POOLED_TASK_RUNNER_DELEGATE_H_

#include <cstdint>

#include "base/task/sequence_manager/tasks.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool/sequence.h"
#include "base/task/thread_pool/task_source.h"

namespace base {

class PooledTaskRunnerDelegate {
 public:
  // Becomes the current delegate.
  PooledTaskRunnerDelegate();
  PooledTaskRunnerDelegate(const PooledTaskRunnerDelegate&) = delete;
  PooledTaskRunnerDelegate& operator=(const PooledTaskRunnerDelegate&) = delete;
  // Stops being the current delegate (when it still is).
  virtual ~PooledTaskRunnerDelegate();

  // Whether the delegate numbered `generation` is the current delegate.
  // When another delegate is current, an ERROR line with the stack names
  // the stale runner's post.
  static bool MatchesCurrentDelegate(uint64_t generation);

  // This delegate's number, which no other delegate of the process has.
  uint64_t generation() const { return generation_; }

  // Whether the running task of `task_source` should give its worker back.
  virtual bool ShouldYieldWorker(const TaskSource& task_source) = 0;
  // Posts `task` (its closure must be set) into `sequence`. False when the
  // pool refused it.
  virtual bool PostTaskToSequence(TaskRecord task, SequenceRef sequence) = 0;
  virtual bool QueueJobSource(TaskSourceRef job_source) = 0;
  virtual void WithdrawJobSource(TaskSourceRef job_source) = 0;
  virtual void ChangePriority(TaskSourceRef task_source,
                              TaskPriority priority) = 0;
  virtual void ChangeJobPriority(TaskSourceRef task_source,
                                 TaskPriority priority) = 0;

 private:
  const uint64_t generation_;
};

}  // namespace base

#endif  // BASE_TASK_THREAD_POOL_POOLED_TASK_RUNNER_DELEGATE_H_
