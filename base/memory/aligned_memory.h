// Memory with a chosen alignment, and blocks taken straight from the
// program's default heap.

#ifndef BASE_MEMORY_ALIGNED_MEMORY_H_
#define BASE_MEMORY_ALIGNED_MEMORY_H_

#include <cstddef>

namespace base {

// `size` bytes aligned to `alignment` (a power of two and a multiple of
// sizeof(void*)). Never null: failure is a fatal check. Release with free()
// or AlignedFree().
void* AlignedAlloc(size_t size, size_t alignment);

// Releases a block of the malloc heap (from AlignedAlloc, malloc and their
// relatives) through the heap's quarantine for the runtime's own frees
// when the heap serves the process, with free() otherwise. Null does
// nothing; a block outside the heap or freed twice is a fatal error.
void AlignedFree(void* block);

// A block of at least `size` bytes from the default heap, or null when the
// heap cannot supply it (no new-handler, no stop). Release it with
// DefaultRootFree.
void* DefaultRootAlloc(size_t size);
// Gives a DefaultRootAlloc block back; null does nothing.
void DefaultRootFree(void* block);

}  // namespace base

#endif  // BASE_MEMORY_ALIGNED_MEMORY_H_
