#ifndef NEXO_BLOCK_ALLOCATOR_H_
#define NEXO_BLOCK_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>

namespace nexo {

// Fixed-size blocks carved out of a region of shared memory, allocated and
// freed without locks by both processes of a node link. Block 0 holds the
// header word: its low 16 bits count changes (so a header changed and
// changed back still fails a stale compare-and-swap), its high 16 bits are
// the first free block minus one (-1: none free). Each free block's first
// word holds in its high 16 bits the distance to the next free block minus
// one; block 0 ends the list. Everything read from the region is checked
// before use, since the other process may have written anything there.
class BlockAllocator {
 public:
  // The most blocks one region may be cut into.
  static constexpr size_t kMaxBlocks = 32767;

  BlockAllocator() = default;
  // `block_size` must hold a word and the region at most kMaxBlocks blocks
  // (fatal checks). Nothing is written until InitializeRegion.
  BlockAllocator(void* region, size_t region_size, uint32_t block_size);

  // Zeroes the region and links every block after the header into the free
  // list. Only the side that creates the region does this.
  void InitializeRegion() const;

  // A free block, or null when none is left or the header is damaged.
  void* Allocate() const;
  // Puts back a block this allocator gave out; false for any other address
  // or a damaged header.
  [[nodiscard]] bool Free(void* address) const;

  void* region() const { return region_; }
  size_t region_size() const { return region_size_; }
  uint32_t block_size() const { return block_size_; }
  int16_t block_count() const { return block_count_; }
  // Bytes that can be handed out: every block but the header.
  size_t capacity() const {
    return block_count_ > 0 ? size_t(block_count_ - 1) * block_size_ : 0;
  }

 private:
  uint32_t* WordOf(int index) const;

  uint8_t* region_ = nullptr;
  size_t region_size_ = 0;
  uint32_t block_size_ = 0;
  int16_t block_count_ = 0;
};

}  // namespace nexo

#endif  // NEXO_BLOCK_ALLOCATOR_H_
