#include "base/memory/aligned_memory.h"

#include <cstdlib>

#include "base/check.h"

namespace base {

void* AlignedAlloc(size_t size, size_t alignment) {
  void* block = nullptr;
  const int result = posix_memalign(&block, alignment, size);
  CHECK(result == 0 && block != nullptr)
      << "posix_memalign of " << size << " bytes aligned to " << alignment
      << " failed with " << result;
  return block;
}

// The partitioned heap's default root is not part of this program yet; the
// C library's heap stands in for it.
void* DefaultRootAlloc(size_t size) { return malloc(size); }

void DefaultRootFree(void* block) { free(block); }

}  // namespace base
