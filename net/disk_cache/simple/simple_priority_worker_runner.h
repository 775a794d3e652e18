// Runs the simple store's blocking file work on the thread pool in
// priority order rather than posting order. Each post queues a job and
// schedules one task run and one reply run; a run takes whichever job is
// best at that moment (lowest priority number, then earliest post), so
// the pool always works on the most urgent entry first.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_PRIORITY_WORKER_RUNNER_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_PRIORITY_WORKER_RUNNER_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/synchronization/lock.h"
#include "base/task/task_runner.h"
#include "base/task/task_traits.h"

namespace disk_cache {

class PriorityWorkerRunner {
 public:
  explicit PriorityWorkerRunner(const base::TaskTraits& traits);
  PriorityWorkerRunner(const PriorityWorkerRunner&) = delete;
  PriorityWorkerRunner& operator=(const PriorityWorkerRunner&) = delete;

  // From the owner's sequence only; `reply` runs back there.
  void PostTaskAndReply(const base::SourceLocation& from_here,
                        base::SingleUseClosure task,
                        base::SingleUseClosure reply, uint32_t priority);

  void AddReference() const;
  void ReleaseReference() const;

 private:
  struct PriorityJob {
    base::SourceLocation from_here;
    base::SingleUseClosure task;
    base::SingleUseClosure reply;
    uint32_t priority = 0;
    uint32_t sequence = 0;
  };
  // Heap order: the job that runs first sits on top.
  static bool RunsLater(const PriorityJob& a, const PriorityJob& b);

  ~PriorityWorkerRunner();
  void RunBestTask();
  void RunBestReply();

  mutable std::atomic<int32_t> ref_count_{0};
  base::Lock task_lock_;
  std::vector<PriorityJob> tasks_;
  base::Lock reply_lock_;
  std::vector<PriorityJob> replies_;
  const base::TaskTraits traits_;
  uint32_t task_count_ = 0;
};

using PriorityWorkerRunnerRef = base::TaskRunnerRef<PriorityWorkerRunner>;

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_PRIORITY_WORKER_RUNNER_H_
