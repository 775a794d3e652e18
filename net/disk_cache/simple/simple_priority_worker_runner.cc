/*
 * Keeps two heaps of jobs, one waiting for the pool and one waiting to reply, each under its own
 * lock. A post pushes its job and schedules a run that is not tied to it: the run pops the best
 * job, executes it and moves it to the reply heap. The reply run pops the best finished job in the
 * same way.
 */
#include "net/disk_cache/simple/simple_priority_worker_runner.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool.h"

namespace disk_cache {

PriorityWorkerRunner::PriorityWorkerRunner(const base::TaskTraits& traits)
    : traits_(traits) {}

PriorityWorkerRunner::~PriorityWorkerRunner() = default;

void PriorityWorkerRunner::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void PriorityWorkerRunner::ReleaseReference() const {
  // Acquire-release makes the other threads' last writes visible before the delete.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The standard heap keeps its greatest element on top, so "greater" means sooner here: priority 1,
// sequence 5 runs before priority 2, sequence 0.
bool PriorityWorkerRunner::RunsLater(const PriorityJob& a, const PriorityJob& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.sequence > b.sequence;
}

void PriorityWorkerRunner::PostTaskAndReply(const base::SourceLocation& from_here,
                                            base::SingleUseClosure task,
                                            base::SingleUseClosure reply,
                                            uint32_t priority) {
  const uint32_t sequence = task_count_++;
  {
    base::AutoLock hold(task_lock_);
    tasks_.push_back({from_here, std::move(task), std::move(reply), priority,
                      sequence});
    std::push_heap(tasks_.begin(), tasks_.end(), &RunsLater);
  }
  // A sequence of its own for each post: only the heaps order the jobs.
  auto runner = base::CreateThreadPoolSequencedTaskRunner(traits_);
  // One reference per closure keeps the runner alive until both have run or been dropped.
  PriorityWorkerRunnerRef for_task(this);
  PriorityWorkerRunnerRef for_reply(this);
  runner->PostTaskWithReply(
      from_here,
      base::BindSingleUse([self = std::move(for_task)]() { self->RunBestTask(); }),
      base::BindSingleUse([self = std::move(for_reply)]() { self->RunBestReply(); }));
}

void PriorityWorkerRunner::RunBestTask() {
  PriorityJob job;
  {
    base::AutoLock hold(task_lock_);
    // Holds because a job is pushed before its run is posted, and each run takes just one.
    CHECK(!tasks_.empty());
    std::pop_heap(tasks_.begin(), tasks_.end(), &RunsLater);
    job = std::move(tasks_.back());
    tasks_.pop_back();
  }
  // Runs without a lock, so slow file work does not hold up posts or other runs.
  std::move(job.task).Run();
  base::AutoLock hold(reply_lock_);
  // Must happen before this function returns, as the reply run is posted next and expects a
  // finished job.
  replies_.push_back(std::move(job));
  std::push_heap(replies_.begin(), replies_.end(), &RunsLater);
}

void PriorityWorkerRunner::RunBestReply() {
  PriorityJob job;
  {
    base::AutoLock hold(reply_lock_);
    CHECK(!replies_.empty());
    std::pop_heap(replies_.begin(), replies_.end(), &RunsLater);
    job = std::move(replies_.back());
    replies_.pop_back();
  }
  std::move(job.reply).Run();
}

}  // namespace disk_cache
