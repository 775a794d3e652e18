/*
 * Builds the malloc partition on first use, exactly once, however many threads ask at the same
 * time. The winner constructs it under a spin flag, publishes the pointer, and only then registers
 * the fork handlers.
 */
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

HeapPartition* CreatePartitionOnce(std::atomic<HeapPartition*>& slot,
                                   std::atomic<uint8_t>& lock, void* storage,
                                   bool* created) {
  uint8_t expected = 0;
  while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    // A failed exchange overwrites `expected` with the value found. Left at 1, it would let the
    // next attempt succeed on a lock that is still held.
    expected = 0;
  }
  // Checked again under the lock, since another thread may have published while this one spun.
  HeapPartition* partition = slot.load(std::memory_order_acquire);
  *created = partition == nullptr;
  if (*created) {
    // Registering the fork handlers may allocate, which would spin on the
    // creation lock; it waits until the partition is published.
    g_defer_fork_handlers.store(true, std::memory_order_relaxed);
    const HeapPartitionOptions options;
    partition = new (storage) HeapPartition(options);
    g_defer_fork_handlers.store(false, std::memory_order_relaxed);
    slot.store(partition, std::memory_order_release);
  }
  lock.store(0, std::memory_order_release);
  return partition;
}

__attribute__((noinline)) HeapPartition* CreateMallocPartition() {
  bool created = false;
  HeapPartition* partition = CreatePartitionOnce(
      g_malloc_partition, g_creation_lock, g_storage, &created);
  if (created) RegisterHeapForkHandlers();
  return partition;
}

}  // namespace internal
}  // namespace base::allocator
