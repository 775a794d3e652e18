// The process's allocation entry points: malloc and its relatives, the
// glibc hook variables and every form of operator new and delete, each
// calling one slot of the dispatch record, which the heap serves.

#ifndef BASE_ALLOCATOR_SHIM_ALLOCATOR_SHIM_H_
#define BASE_ALLOCATOR_SHIM_ALLOCATOR_SHIM_H_

#include <cstddef>
#include <cstdint>

namespace base::allocator {

// Several slots share one function type, so two of them swapped in a positional initializer would
// still compile; release_sized and release_aligned are such a pair.
struct AllocatorDispatchTable {
  using Context = void*;
  void* (*allocate)(size_t size, Context);
  void* (*allocate_or_null)(size_t size, Context);
  void* (*allocate_zeroed)(size_t count, size_t size, Context);
  void* (*allocate_zeroed_or_null)(size_t count, size_t size, Context);
  void* (*allocate_aligned)(size_t alignment, size_t size, Context);
  void* (*reallocate)(void* block, size_t size, Context);
  void* (*reallocate_or_null)(void* block, size_t size, Context);
  void (*release)(void* block, Context);
  void (*release_sized)(void* block, size_t size, Context);
  void (*release_aligned)(void* block, size_t alignment, Context);
  void (*release_sized_aligned)(void* block, size_t size, size_t alignment,
                                Context);
  size_t (*usable_size)(void* block, Context);
  // The number is the zero-based position: usable_size is slot 11 and allocate_many is slot 14.
  // Removing a placeholder would shift every later slot.
  void* empty12;
  void* empty13;
  uint32_t (*allocate_many)(size_t size, void** results, uint32_t count,
                            Context);
  void (*release_many)(void** blocks, uint32_t count, Context);
  void (*empty16)(void* block, Context);
  // Takes size before alignment, the reverse of allocate_aligned. Both are size_t, so passing the
  // arguments on in the wrong order compiles and turns 64 bytes aligned to 4096 into 4096 bytes
  // aligned to 64.
  void* (*allocate_aligned_size_first)(size_t size, size_t alignment, Context);
  void* (*allocate_aligned_size_first_or_null)(size_t size, size_t alignment,
                                               Context);
  void* (*reallocate_aligned)(void* block, size_t size, size_t alignment,
                              Context);
  void* (*reallocate_aligned_or_null)(void* block, size_t size,
                                      size_t alignment, Context);
  void (*release_aligned_block)(void* block, Context);
  const AllocatorDispatchTable* next;
};

extern const AllocatorDispatchTable HeapDispatchTable;
extern const AllocatorDispatchTable ForwardingDispatchTable;
// Pointer and record are both const, so the head of the chain cannot be reassigned at run time.
extern const AllocatorDispatchTable* const g_dispatch_chain_head;
extern bool new_handler_on_malloc_failure;

// The size-and-alignment interface of the embedded components.
void* AllocateWithAlignment(size_t size, size_t alignment);
void* AllocateZeroedWithAlignment(size_t size, size_t alignment);
void ReleaseWithAlignment(void* block, size_t size, size_t alignment);
// The alignment stands between the two sizes: (block, 64, 32, 4096) grows a 64-byte block to 4096
// bytes, keeping its contents and its 32-byte alignment.
void* ReallocateWithAlignment(void* block, size_t old_size, size_t alignment,
                              size_t new_size);

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_SHIM_ALLOCATOR_SHIM_H_
