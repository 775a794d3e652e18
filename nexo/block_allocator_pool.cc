/*
 * Spreads allocation over several buffers, kept as a list that only grows and is linked through
 * `next`. The mutex covers the list, the links and the id map, while blocks are taken and returned
 * outside it by the lock-free allocators.
 */
#include "nexo/block_allocator_pool.h"

#include <limits>

#include "base/check_op.h"

namespace nexo {

bool BlockAllocatorPool::Add(BufferId id, void* buffer, size_t buffer_size,
                             const BlockAllocator& allocator) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (by_id_.count(id)) return false;
  Entry& entry = entries_.emplace_back(
      Entry{id, static_cast<uint8_t*>(buffer), buffer_size, allocator});
  by_id_[id] = &entry;
  if (entries_.size() > 1) {
    // The new entry is already last, so the one before it is second from the end.
    std::prev(entries_.end(), 2)->next = &entry;
  } else {
    active_.store(&entry);
  }
  capacity_ += allocator.capacity();
  return true;
}

Fragment BlockAllocatorPool::Allocate() {
  Entry* const start = active_.load(std::memory_order_acquire);
  Entry* entry = start;
  while (entry) {
    if (void* block = entry->allocator.Allocate()) {
      const uint32_t block_size = entry->allocator.block_size();
      const size_t offset = static_cast<uint8_t*>(block) - entry->buffer;
      if (offset > entry->buffer_size - block_size) return Fragment();
      if (entry != start) {
        // A failed exchange overwrites `expected`, hence the copy of `start`.
        Entry* expected = start;
        // Losing this race to another allocation is harmless.
        active_.compare_exchange_strong(expected, entry);
      }
      CHECK_LE(offset, std::numeric_limits<uint32_t>::max());
      return Fragment(
          FragmentDescriptor{entry->id, static_cast<uint32_t>(offset),
                             block_size},
          block);
    }
    // Add may be setting `next` on the last entry, so the link is read under the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    entry = entry->next == start ? nullptr : entry->next;
  }
  return Fragment();
}

bool BlockAllocatorPool::Free(const Fragment& fragment) {
  Entry* entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = by_id_.find(fragment.buffer_id());
    if (it == by_id_.end()) return false;
    entry = it->second;
  }
  // Entries are never removed, so the pointer outlives the lock.
  return entry->allocator.Free(fragment.address());
}

size_t BlockAllocatorPool::GetCapacity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return capacity_;
}

}  // namespace nexo
