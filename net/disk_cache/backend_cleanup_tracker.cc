/*
 * Keeps a process-wide map from path to live tracker, where presence in the map is the claim on
 * the path. TryAcquire either inserts a tracker or queues the closure on the one present. Dropping
 * the last reference deletes the tracker, which unlists itself and posts its queue. One lock
 * guards the map and every queue.
 */
#include "net/disk_cache/backend_cleanup_tracker.h"

#include <string>
#include <unordered_map>

#include "base/check.h"
#include "base/synchronization/lock.h"

namespace disk_cache {

namespace {

struct Registry {
  Registry() { trackers.max_load_factor(1.0f); }

  base::Lock lock;
  // Non-owning: a tracker removes itself before it goes away.
  std::unordered_map<std::string, BackendCleanupTracker*> trackers;
};

Registry& GetRegistry() {
  static Registry* registry = new Registry();  // Never destroyed.
  return *registry;
}

}  // namespace

BackendCleanupTrackerRef BackendCleanupTracker::TryAcquire(
    const base::FilePath& path, base::SingleUseClosure retry) {
  Registry& registry = GetRegistry();
  base::AutoLock hold(registry.lock);
  // One lookup both tests and claims the path; the null placeholder is replaced before the lock is
  // released.
  auto [it, inserted] = registry.trackers.try_emplace(path.value(), nullptr);
  if (inserted) {
    it->second = new BackendCleanupTracker(path);
    return BackendCleanupTrackerRef(it->second);
  }
  // The holder's count may already be zero, with its destructor waiting for this lock; the closure
  // is still posted, because erasing and swapping share one hold.
  it->second->AddWaiterLocked(std::move(retry));
  return nullptr;
}

BackendCleanupTracker::BackendCleanupTracker(base::FilePath path)
    : path_(std::move(path)) {}

BackendCleanupTracker::~BackendCleanupTracker() {
  std::vector<Waiter> waiters;
  {
    Registry& registry = GetRegistry();
    base::AutoLock hold(registry.lock);
    registry.trackers.erase(path_.value());
    waiters.swap(waiters_);
  }
  // Posted outside the lock, newest first, never run here.
  for (auto it = waiters.rbegin(); it != waiters.rend(); ++it) {
    it->first->PostTask(FROM_HERE, std::move(it->second));
  }
}

void BackendCleanupTracker::AddCallbackAfterCleanup(
    base::SingleUseClosure closure) {
  base::AutoLock hold(GetRegistry().lock);
  AddWaiterLocked(std::move(closure));
}

void BackendCleanupTracker::AddWaiterLocked(base::SingleUseClosure closure) {
  // Must be called on a sequence, since the closure goes back to it.
  waiters_.emplace_back(base::GetCurrentSequencedTaskRunner(),
                        std::move(closure));
}

void BackendCleanupTracker::AddReference() const {
  const int32_t old = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK_LT(old, INT32_MAX);
}

void BackendCleanupTracker::ReleaseReference() const {
  // Acquire-release ordering lets the deleting thread see the other holders' earlier writes.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace disk_cache
