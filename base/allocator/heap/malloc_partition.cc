#include "base/allocator/heap/malloc_partition.h"

#include <new>

namespace base::allocator {

extern std::atomic<bool> g_defer_fork_handlers;

namespace internal {

constinit std::atomic<HeapPartition*> g_malloc_partition{nullptr};

namespace {
std::atomic<uint8_t> g_creation_lock{0};
alignas(HeapPartition) unsigned char g_storage[sizeof(HeapPartition)];
}  // namespace

__attribute__((noinline)) HeapPartition* CreateMallocPartition() {
  uint8_t expected = 0;
  while (!g_creation_lock.compare_exchange_weak(expected, 1,
                                                std::memory_order_acquire)) {
    expected = 0;
  }
  HeapPartition* partition = g_malloc_partition.load(std::memory_order_acquire);
  const bool created = partition == nullptr;
  if (created) {
    // Registering the fork handlers may allocate, which would spin on the
    // creation lock; it waits until the partition is published.
    g_defer_fork_handlers.store(true, std::memory_order_relaxed);
    const HeapPartitionOptions options;
    partition = new (g_storage) HeapPartition(options);
    g_defer_fork_handlers.store(false, std::memory_order_relaxed);
    g_malloc_partition.store(partition, std::memory_order_release);
  }
  g_creation_lock.store(0, std::memory_order_release);
  if (created) RegisterHeapForkHandlers();
  return partition;
}

}  // namespace internal
}  // namespace base::allocator
