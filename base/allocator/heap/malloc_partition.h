// The process-wide partition behind malloc and operator new, built on first
// use in static storage and never destroyed. Besides the allocation shim,
// only the runtime's unchecked allocation helpers reach it directly.

#ifndef BASE_ALLOCATOR_HEAP_MALLOC_PARTITION_H_
#define BASE_ALLOCATOR_HEAP_MALLOC_PARTITION_H_

#include "base/allocator/heap/heap_partition.h"

namespace base::allocator {

namespace internal {
extern std::atomic<HeapPartition*> g_malloc_partition;
HeapPartition* CreateMallocPartition();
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
