// Makes sure that only one store at a time works on a cache directory. A
// store holds a reference to the directory's tracker while it uses the
// directory; a newcomer that finds the directory taken leaves a retry
// closure, which is posted back to its sequence once the last reference to
// the current tracker is gone.

#ifndef NET_DISK_CACHE_BACKEND_CLEANUP_TRACKER_H_
#define NET_DISK_CACHE_BACKEND_CLEANUP_TRACKER_H_

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"

namespace disk_cache {

class BackendCleanupTracker;
using BackendCleanupTrackerRef = base::TaskRunnerRef<BackendCleanupTracker>;

class BackendCleanupTracker {
 public:
  BackendCleanupTracker(const BackendCleanupTracker&) = delete;
  BackendCleanupTracker& operator=(const BackendCleanupTracker&) = delete;

  // The tracker of `path`, or null when another store still holds it; then
  // `retry` is posted to the calling sequence once that store lets go.
  static BackendCleanupTrackerRef TryAcquire(const base::FilePath& path,
                                             base::SingleUseClosure retry);
  static BackendCleanupTrackerRef TryCreate(const base::FilePath& path,
                                            base::SingleUseClosure retry) {
    return TryAcquire(path, std::move(retry));
  }

  // Queues `closure` to be posted to the calling sequence when this tracker
  // is destroyed. Closures are posted newest first.
  void AddCallbackAfterCleanup(base::SingleUseClosure closure);

  const base::FilePath& path() const { return path_; }

  void AddReference() const;
  void ReleaseReference() const;

 private:
  using Waiter = std::pair<base::TaskRunnerRef<base::SequencedTaskRunner>,
                           base::SingleUseClosure>;

  explicit BackendCleanupTracker(base::FilePath path);
  ~BackendCleanupTracker();

  // Under the registry lock.
  void AddWaiterLocked(base::SingleUseClosure closure);

  const base::FilePath path_;
  std::vector<Waiter> waiters_;  // Guarded by the registry lock.
  mutable std::atomic<int32_t> ref_count_{0};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BACKEND_CLEANUP_TRACKER_H_
