/*
 * Keeps a stack of free blocks inside the region itself, without locks. Allocate pops the head and
 * Free pushes a block back, each by a compare-and-swap on the header that also bumps its change
 * count. Links are distances, zero meaning the following block, so InitializeRegion, which must
 * run first, builds most of the list by zeroing.
 */
#include "nexo/block_allocator.h"

#include <atomic>
#include <cstring>

#include "base/check.h"
#include "base/check_op.h"

namespace nexo {

namespace {

// Going through uint16_t keeps a negative `high` from spreading its sign: Pack(-1, 0) is
// 0xFFFF0000. The mask lets the change count wrap to 0.
uint32_t Pack(int high, uint32_t low) {
  return static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16 |
         (low & 0xFFFF);
}
int16_t High(uint32_t word) { return static_cast<int16_t>(word >> 16); }

constexpr int16_t kInvalidHead = 0x7FFF;

}  // namespace

BlockAllocator::BlockAllocator(void* region, size_t region_size,
                               uint32_t block_size)
    : region_(static_cast<uint8_t*>(region)),
      region_size_(region_size),
      block_size_(block_size) {
  CHECK_GE(block_size, sizeof(uint32_t));
  CHECK_EQ(reinterpret_cast<uintptr_t>(region) % alignof(uint32_t), 0u);
  const size_t count = region_size / block_size;
  CHECK_LE(count, kMaxBlocks) << "too many blocks for one allocator";
  block_count_ = static_cast<int16_t>(count);
}

uint32_t* BlockAllocator::WordOf(int index) const {
  return reinterpret_cast<uint32_t*>(region_ + size_t(index) * block_size_);
}

void BlockAllocator::InitializeRegion() const {
  // With 8 blocks, zeroes make block 1 the head and link each block to the next; block 7 then gets
  // -8, and 7 - 8 + 1 = 0 ends the list.
  memset(region_, 0, region_size_);
  if (block_count_ < 2) {
    // No block to hand out: the header says so.
    *WordOf(0) = Pack(-1, 0);
    return;
  }
  // Every free block's successor is the next one; the last ends the list.
  *WordOf(block_count_ - 1) = Pack(-block_count_, 0);
}

void* BlockAllocator::Allocate() const {
  std::atomic_ref<uint32_t> header(*WordOf(0));
  uint32_t h = header.load(std::memory_order_acquire);
  for (;;) {
    const int16_t head = High(h);
    if (head < 0 || head == kInvalidHead) return nullptr;
    const int index = head + 1;
    if (index > block_count_ - 1) return nullptr;
    // If another thread takes this block meanwhile, the distance may be stale, but the header's
    // count has moved, so the exchange fails and reloads `h`.
    const int distance = High(std::atomic_ref<uint32_t>(*WordOf(index))
                                  .load(std::memory_order_relaxed));
    const int next = index + distance + 1;
    if (next < 0 || next > block_count_ - 1) return nullptr;
    if (header.compare_exchange_weak(h, Pack(next - 1, (h & 0xFFFF) + 1),
                                     std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return WordOf(index);
    }
  }
}

bool BlockAllocator::Free(void* address) const {
  const auto* bytes = static_cast<uint8_t*>(address);
  if (bytes < region_ || bytes >= region_ + region_size_) return false;
  const size_t offset = size_t(bytes - region_);
  if (offset % block_size_) return false;
  const int index = static_cast<int>(offset / block_size_);
  if (index <= 0 || index > block_count_ - 1) return false;
  std::atomic_ref<uint32_t> header(*WordOf(0));
  std::atomic_ref<uint32_t> word(*WordOf(index));
  uint32_t h = header.load(std::memory_order_acquire);
  for (;;) {
    const int head = High(h);
    if (head + 1 < 0 || head + 1 > block_count_ - 1) return false;
    // A block at the head of the free list is being freed again.
    DCHECK_NE(head + 1, index) << "a block freed twice";
    // Stored before the exchange publishes the block, and again on each retry, as `head` may have
    // changed. Freeing block 5 while block 3 is first (head 2) stores -3; Allocate later finds 5 -
    // 3 + 1 = 3.
    word.store(Pack(head - index, 0), std::memory_order_relaxed);
    if (header.compare_exchange_weak(h, Pack(index - 1, (h & 0xFFFF) + 1),
                                     std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
}

}  // namespace nexo
