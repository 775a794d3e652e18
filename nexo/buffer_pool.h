#ifndef NEXO_BUFFER_POOL_H_
#define NEXO_BUFFER_POOL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "nexo/block_allocator.h"
#include "nexo/block_allocator_pool.h"
#include "nexo/driver_memory.h"
#include "nexo/fragment.h"

namespace nexo {

// The shared buffers of one node link, by id, and the block allocators in
// them, by block size. Buffers are added by either side and never removed.
class BufferPool {
 public:
  using BufferCallback = std::function<void()>;

  BufferPool() = default;
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;
  ~BufferPool();

  // Keeps `mapping` under `id` and adds its allocators to the pools of their
  // block sizes, then runs whoever waited for the buffer. False, adding
  // nothing, when `id` is known, an allocator's region leaves the mapping,
  // a block size is not a power of two or two allocators share one.
  [[nodiscard]] bool AddBlockBuffer(BufferId id, DriverMemoryMapping mapping,
                                    std::span<const BlockAllocator> allocators);

  // The fragment `descriptor` names: addressable when its buffer is mapped
  // and holds it, null when the buffer is too small, pending when the buffer
  // is not here yet.
  Fragment GetFragment(const FragmentDescriptor& descriptor);

  // A block from the pool of the smallest block size that fits `size`, or
  // a null fragment.
  Fragment AllocateBlock(size_t size);
  // Frees a block through the pool of its size; false when there is none
  // or it refuses.
  [[nodiscard]] bool FreeBlock(const Fragment& fragment);
  size_t GetTotalBlockCapacity(size_t block_size);

  // Runs `callback` now if the buffer is mapped, else once it is added.
  void WaitForBufferAsync(BufferId id, BufferCallback callback);
  // Forgets every waiting callback without running it.
  void DropAllBufferWaiters();

 private:
  std::mutex mutex_;
  std::unordered_map<BufferId, DriverMemoryMapping> mappings_;
  std::map<size_t, std::unique_ptr<BlockAllocatorPool>> block_pools_;
  std::unordered_map<BufferId, std::vector<BufferCallback>> waiters_;
};

}  // namespace nexo

#endif  // NEXO_BUFFER_POOL_H_
