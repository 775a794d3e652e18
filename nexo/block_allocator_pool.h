#ifndef NEXO_BLOCK_ALLOCATOR_POOL_H_
#define NEXO_BLOCK_ALLOCATOR_POOL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "nexo/block_allocator.h"
#include "nexo/fragment.h"

namespace nexo {

// The allocators of one block size across the buffers of a node link.
// Allocation starts at the active buffer and walks forward through the
// buffers added after it, making the first that had room the active one.
class BlockAllocatorPool {
 public:
  BlockAllocatorPool() = default;
  BlockAllocatorPool(const BlockAllocatorPool&) = delete;
  BlockAllocatorPool& operator=(const BlockAllocatorPool&) = delete;

  // False, changing nothing, when `id` is already in the pool.
  [[nodiscard]] bool Add(BufferId id, void* buffer, size_t buffer_size,
                         const BlockAllocator& allocator);
  // A block of this pool's size, or a null fragment.
  Fragment Allocate();
  // False when the fragment's buffer is not in the pool or its allocator
  // refuses the block.
  [[nodiscard]] bool Free(const Fragment& fragment);
  size_t GetCapacity();

 private:
  struct Entry {
    BufferId id;
    uint8_t* buffer;
    size_t buffer_size;
    BlockAllocator allocator;
    Entry* next = nullptr;  // Guarded by `mutex_`.
  };

  std::mutex mutex_;
  std::list<Entry> entries_;  // Stable addresses.
  std::unordered_map<BufferId, Entry*> by_id_;
  size_t capacity_ = 0;
  std::atomic<Entry*> active_{nullptr};
};

}  // namespace nexo

#endif  // NEXO_BLOCK_ALLOCATOR_POOL_H_
