// The process-wide partition behind malloc and operator new, built on first
// use in static storage and never destroyed. Besides the allocation shim,
// only the runtime's unchecked allocation helpers reach it directly.

#ifndef BASE_ALLOCATOR_HEAP_MALLOC_PARTITION_H_
#define BASE_ALLOCATOR_HEAP_MALLOC_PARTITION_H_

#include <atomic>
#include <cstdint>

#include "base/allocator/heap/heap_partition.h"

namespace base::allocator {

namespace internal {
extern std::atomic<HeapPartition*> g_malloc_partition;
HeapPartition* CreateMallocPartition();

// Builds a partition with the default options in `storage` unless `slot`
// already holds one, under the spin flag `lock`, and publishes it in `slot`:
// every caller of a race gets the one partition. `*created` tells whether
// this call built it.
HeapPartition* CreatePartitionOnce(std::atomic<HeapPartition*>& slot,
                                   std::atomic<uint8_t>& lock, void* storage,
                                   bool* created);
}  // namespace internal

inline HeapPartition* GetMallocPartition() {
  HeapPartition* partition =
      internal::g_malloc_partition.load(std::memory_order_acquire);
  if (partition) [[likely]]
    return partition;
  return internal::CreateMallocPartition();
}

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_MALLOC_PARTITION_H_
