#include "base/memory/aligned_memory.h"

#include <cstdlib>

#include "base/check.h"

#if defined(ZV_HEAP_SHIM)
#include "base/allocator/heap/malloc_partition.h"
#endif

namespace base {

void* AlignedAlloc(size_t size, size_t alignment) {
  void* block = nullptr;
  const int result = posix_memalign(&block, alignment, size);
  CHECK(result == 0 && block != nullptr)
      << "posix_memalign of " << size << " bytes aligned to " << alignment
      << " failed with " << result;
  return block;
}

void AlignedFree(void* block) {
#if defined(ZV_HEAP_SHIM)
  allocator::HeapPartitionFreeWithSecondQuarantine(block);
#else
  free(block);
#endif
}

// Straight to the malloc partition when it serves the process, past the
// entry points' policies; the C library's heap otherwise.
void* DefaultRootAlloc(size_t size) {
#if defined(ZV_HEAP_SHIM)
  return allocator::GetMallocPartition()->TryAlloc(size);
#else
  return malloc(size);
#endif
}

void DefaultRootFree(void* block) {
#if defined(ZV_HEAP_SHIM)
  allocator::HeapPartitionFree(block);
#else
  free(block);
#endif
}

}  // namespace base
