/*
 * Hands out zeroed arrays of atomic counts and keeps them in a static list that is never
 * destroyed, so callers hold plain pointers and free nothing.
 */
#include "base/metrics/process_lifetime_counts.h"

#include <memory>
#include <vector>

#include "base/synchronization/lock.h"

namespace base::metrics_internal {

std::atomic<int32_t>* AllocateProcessLifetimeCounts(size_t count) {
  struct Store {
    Lock lock;
    std::vector<std::unique_ptr<std::atomic<int32_t>[]>> blocks;
  };
  static Store* store = new Store;  // Lives for the process.
  auto counts = std::make_unique<std::atomic<int32_t>[]>(count);
  // Fetched before the move, which leaves `counts` null.
  std::atomic<int32_t>* raw = counts.get();
  AutoLock guard(store->lock);
  store->blocks.push_back(std::move(counts));
  return raw;
}

}  // namespace base::metrics_internal
