/*
 * Keeps shared buffers by id and hands out blocks and fragments from them. Adding a buffer checks
 * its allocators, stores the mapping, feeds the pools for their block sizes and then runs the
 * callbacks waiting for that id. One mutex guards the three maps; it is let go before a pool
 * allocates or frees a block and before callbacks run.
 */
#include "nexo/buffer_pool.h"

#include <bit>
#include <cstdint>
#include <set>
#include <utility>

namespace nexo {

BufferPool::~BufferPool() = default;

bool BufferPool::AddBlockBuffer(BufferId id, DriverMemoryMapping mapping,
                                std::span<const BlockAllocator> allocators) {
  // Compared as addresses: a region may lie anywhere, even past the
  // mapping's end, where the distance to the end would wrap.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(mapping.address());
  const uintptr_t end = begin + mapping.size();
  std::set<uint32_t> sizes;
  // Checking comes before storing, so a refusal here changes nothing. The test region > end must
  // precede end - region, which is unsigned: a region at 3072 in a 2048-byte mapping would
  // otherwise seem to have vast room left. A block size of 0 fails has_single_bit too.
  for (const BlockAllocator& allocator : allocators) {
    const uintptr_t region = reinterpret_cast<uintptr_t>(allocator.region());
    if (region < begin || region > end ||
        allocator.region_size() > end - region ||
        !std::has_single_bit(allocator.block_size()) ||
        !sizes.insert(allocator.block_size()).second) {
      return false;
    }
  }
  std::vector<BufferCallback> waiters;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Address and size are read before the move below empties the mapping; moving does not unmap
    // the memory.
    void* address = mapping.address();
    const size_t size = mapping.size();
    if (!mappings_.emplace(id, std::move(mapping)).second) return false;
    auto it = waiters_.find(id);
    if (it != waiters_.end()) {
      waiters = std::move(it->second);
      waiters_.erase(it);
    }
    for (const BlockAllocator& allocator : allocators) {
      std::unique_ptr<BlockAllocatorPool>& pool =
          block_pools_[allocator.block_size()];
      if (!pool) pool = std::make_unique<BlockAllocatorPool>();
      // The id is new to every pool: its mapping was only now added.
      (void)pool->Add(id, address, size, allocator);
    }
  }
  // Runs unlocked, since a waiter may call back into the pool and the mutex is not recursive.
  for (BufferCallback& waiter : waiters) waiter();
  return true;
}

Fragment BufferPool::GetFragment(const FragmentDescriptor& descriptor) {
  if (descriptor.is_null()) return Fragment();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = mappings_.find(descriptor.buffer_id);
  if (it == mappings_.end()) return Fragment::Pending(descriptor);
  const DriverMemoryMapping& mapping = it->second;
  // Offset and size come from the peer: their sum must not wrap.
  const uint64_t end = uint64_t{descriptor.offset} + descriptor.size;
  // In a 4096-byte mapping, offset 4000 with size 96 ends at 4096 and fits; with size 200 it ends
  // at 4200 and gives a null fragment.
  if (end > mapping.size()) return Fragment();
  return Fragment(descriptor,
                  static_cast<uint8_t*>(mapping.address()) + descriptor.offset);
}

Fragment BufferPool::AllocateBlock(size_t size) {
  BlockAllocatorPool* pool;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The map is ordered by block size: with pools of 32 and 128, a request for 64 takes 128 and
    // one for 129 finds none. If the chosen pool is full, larger ones are not tried.
    auto it = block_pools_.lower_bound(size);
    if (it == block_pools_.end()) return Fragment();
    pool = it->second.get();
  }
  // Pools live as long as the buffer pool.
  return pool->Allocate();
}

bool BufferPool::FreeBlock(const Fragment& fragment) {
  BlockAllocatorPool* pool;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = block_pools_.find(fragment.size());
    if (it == block_pools_.end()) return false;
    pool = it->second.get();
  }
  return pool->Free(fragment);
}

size_t BufferPool::GetTotalBlockCapacity(size_t block_size) {
  BlockAllocatorPool* pool;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = block_pools_.find(block_size);
    if (it == block_pools_.end()) return 0;
    pool = it->second.get();
  }
  return pool->GetCapacity();
}

void BufferPool::WaitForBufferAsync(BufferId id, BufferCallback callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // AddBlockBuffer stores the mapping and takes the waiters under this same lock, so a callback
    // cannot be queued just after its buffer arrived and then be missed.
    if (!mappings_.count(id)) {
      waiters_[id].push_back(std::move(callback));
      return;
    }
  }
  callback();
}

void BufferPool::DropAllBufferWaiters() {
  // Declared outside the locked scope, so the callbacks and whatever they captured are destroyed
  // after the mutex is released.
  std::unordered_map<BufferId, std::vector<BufferCallback>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(waiters_);
  }
}

}  // namespace nexo
