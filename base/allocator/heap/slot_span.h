// How the heap lays memory out: size classes (buckets), slot spans of one
// size inside 2 MiB super pages, the metadata that describes them and the
// encoded free lists kept inside free slots. Every lookup is arithmetic on
// the address, so freeing never searches.

#ifndef BASE_ALLOCATOR_HEAP_SLOT_SPAN_H_
#define BASE_ALLOCATOR_HEAP_SLOT_SPAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "base/allocator/heap/page_allocator.h"

namespace base::allocator {

class HeapPartition;
struct SlotBucket;

inline constexpr size_t kNumBuckets = 111;
inline constexpr size_t kDirectMapBucketIndex = 111;
inline constexpr size_t kMaxBucketedSize = 0xF0000;  // 960 KiB
inline constexpr size_t kMaxDirectMapped = 0x7FE00000;  // 2046 MiB
inline constexpr size_t kMaxSlotsPerSpan = 1024;
inline constexpr uintptr_t kSuperPagePayloadEnd = 0x1FC000;

inline constexpr uint8_t kOffsetBitsMask = 0x3F;
inline constexpr uint8_t kOffsetValid = 0x40;
inline constexpr uint8_t kOffsetSpanFollows = 0x80;

// One 32-byte entry of a super page's metadata page per span page.
struct SlotSpan {
  // Counts word.
  static constexpr uint32_t kAllocatedMask = 0x7FFF;
  static constexpr int kUnprovisionedShift = 15;
  static constexpr uint32_t kMarkedFull = 1u << 30;
  static constexpr uint32_t kStoresRawSize = 1u << 31;
  // State word.
  static constexpr uint16_t kSorted = 1;
  static constexpr uint16_t kInEmptyRing = 2;

  uintptr_t free_list_head;
  SlotSpan* next;
  SlotBucket* bucket;
  uint32_t counts;
  uint16_t state;
  uint8_t offset;
  uint8_t reserved;

  uint32_t allocated() const { return counts & kAllocatedMask; }
  void set_allocated(uint32_t n) { counts = (counts & ~kAllocatedMask) | n; }
  uint32_t unprovisioned() const {
    return (counts >> kUnprovisionedShift) & kAllocatedMask;
  }
  void set_unprovisioned(uint32_t n) {
    counts = (counts & ~(kAllocatedMask << kUnprovisionedShift)) |
             n << kUnprovisionedShift;
  }
  bool marked_full() const { return counts & kMarkedFull; }
  bool stores_raw_size() const { return counts & kStoresRawSize; }
  bool in_empty_ring() const { return state & kInEmptyRing; }
  uint16_t ring_index() const { return (state >> 2) & 0x3FF; }
  bool is_empty() const { return allocated() == 0 && free_list_head; }
  bool is_decommitted() const { return allocated() == 0 && !free_list_head; }
  // The raw size lives in the next entry.
  uint64_t& raw_size() { return *reinterpret_cast<uint64_t*>(this + 1); }
};
static_assert(sizeof(SlotSpan) == 32);
// Entries of span pages other than a span's first use only the offset byte.
using SpanPageEntry = SlotSpan;

struct SuperPageExtent {
  HeapPartition* partition;
  SuperPageExtent* next;
  uint16_t consecutive;
  uint16_t nonempty_spans;
};
static_assert(sizeof(SuperPageExtent) <= 30);

struct SlotBucket {
  SlotSpan* active;
  SlotSpan* empty;
  SlotSpan* decommitted;
  uint32_t slot_size;
  uint32_t pages_and_full;  // bits 0-7 pages per span, 8-31 full spans
  uint64_t reciprocal;
  bool can_store_raw_size;

  uint32_t pages_per_span() const { return pages_and_full & 0xFF; }
  uint32_t full_spans() const { return pages_and_full >> 8; }
  void AddFullSpan() {
    HeapCheck(pages_and_full < 0xFFFFFF00);
    pages_and_full += 256;
  }
  void RemoveFullSpan() {
    HeapCheck(full_spans() > 0);
    pages_and_full -= 256;
  }
  uint32_t slots_per_span() const {
    return static_cast<uint32_t>(
        (uint64_t{pages_per_span()} * kSystemPageSize * reciprocal) >> 42);
  }
  size_t span_bytes() const {
    return (size_t{pages_per_span()} * kSystemPageSize + kSpanPageSize - 1) &
           ~(kSpanPageSize - 1);
  }
  bool is_direct_mapped() const { return pages_per_span() == 0; }
};

// The direct-mapped slot's own record, in its metadata page.
struct DirectMapRecord {
  DirectMapRecord* next;
  DirectMapRecord* prev;
  SlotBucket* bucket;
  size_t reservation_size;
  size_t alignment_gap;
};

struct DirectMapMetadata {
  SlotBucket bucket;
  DirectMapRecord record;
};

inline size_t BucketIndexForSize(size_t n, uint8_t distribution) {
  HeapCheck(distribution <= 1);
  if (n <= 256) return n ? (n - 1) >> 4 : 0;
  const int z = std::countl_zero(static_cast<uint64_t>(n));
  const uint64_t r = std::rotl(static_cast<uint64_t>(n), z + 4);
  size_t index = (r & 7) + (r > 15 ? 1 : 0) - 8 * static_cast<size_t>(z) + 455;
  if (index > kNumBuckets) index = kNumBuckets;
  if (distribution == 0 && index < 110 && n > 255) index |= 1;
  return index;
}
uint32_t BucketSlotSize(size_t index);
uint32_t SpanPagesForSlotSize(uint32_t slot_size);
void InitSlotBucket(SlotBucket& bucket, uint32_t slot_size);
void InitSlotSpan(SlotSpan& span, SlotBucket* bucket);
SlotSpan* SentinelSlotSpan();

inline uintptr_t MetadataPageOf(uintptr_t address, uintptr_t metadata_offset) {
  return (address & ~kSuperPageMask) + metadata_offset;
}
inline SuperPageExtent* ExtentOf(uintptr_t address, uintptr_t metadata_offset) {
  return reinterpret_cast<SuperPageExtent*>(
      MetadataPageOf(address, metadata_offset));
}
inline SlotSpan* SpanEntryOf(uintptr_t address, uintptr_t metadata_offset) {
  return reinterpret_cast<SlotSpan*>(MetadataPageOf(address, metadata_offset) +
                                     ((address >> 14) & 0x7F) * 32);
}
inline SlotSpan* SlotSpanOf(uintptr_t address, uintptr_t metadata_offset) {
  SlotSpan* entry = SpanEntryOf(address, metadata_offset);
  return entry - (entry->offset & kOffsetBitsMask);
}
inline uintptr_t SpanStart(const SlotSpan* span, uintptr_t metadata_offset) {
  const uintptr_t entry = reinterpret_cast<uintptr_t>(span);
  return ((entry - metadata_offset) & ~kSuperPageMask) |
         ((entry << 9) & kSuperPagePayloadEnd);
}
inline uint32_t SlotIndex(uintptr_t address, uintptr_t span_start,
                          const SlotBucket& bucket) {
  return static_cast<uint32_t>(((address - span_start) * bucket.reciprocal) >>
                               42);
}

struct SlotStartAndSizeResult {
  uintptr_t start;
  size_t size;
};
SlotStartAndSizeResult SlotStartAndSize(uintptr_t address, PoolHandle pool);

// Free-list links: the pool offset of the next slot, byte-swapped, and its
// complement, in the first 16 bytes of a free slot. Inline, as every
// allocation and free goes through them.
inline uint64_t EncodeFreeListLink(uintptr_t next) {
  if (!next) return 0;
  const PoolHandle pool = PoolOf(next);
  HeapCheck(pool != kNoPool);
  return __builtin_bswap64(static_cast<uint64_t>(next & ~PoolBaseMask(pool)));
}
// Stop the process over a corrupted link, with the link words (or the slot
// size) on the stack for the crash report.
[[noreturn]] __attribute__((noinline)) void FreeListCorrupted(
    uint64_t first, uint64_t second, uint32_t slot_size);
[[noreturn]] __attribute__((noinline)) void FreeListLinkOutsidePool(
    uint32_t slot_size);
// The next slot after the one at `cur`, or 0 at the end. Corruption stops
// the process. Thread-cache lists cross super pages, so they skip that rule.
inline uintptr_t DecodeFreeListLink(uintptr_t cur, uint32_t slot_size,
                                    bool same_super_page = true) {
  const uint64_t* words = reinterpret_cast<const uint64_t*>(cur);
  const uint64_t encoded = words[0];
  if (!encoded && words[1] == ~uint64_t{0}) return 0;
  const PoolHandle pool = PoolOf(cur);
  const uintptr_t mask = PoolBaseMask(pool);
  const uint64_t offset = __builtin_bswap64(encoded);
  if (offset & mask) [[unlikely]]
    FreeListLinkOutsidePool(slot_size);
  const uintptr_t next = PoolBase(pool) | offset;
  if (!encoded || (next & kSuperPagePayloadEnd) == 0 ||
      (same_super_page && (cur ^ next) > kSuperPageMask) ||
      (encoded ^ words[1]) != ~uint64_t{0}) [[unlikely]]
    FreeListCorrupted(encoded, words[1], slot_size);
  return next;
}
inline void WriteLink(uintptr_t slot, uint64_t encoded) {
  uint64_t* words = reinterpret_cast<uint64_t*>(slot);
  words[0] = encoded;
  words[1] = ~encoded;
}
inline void ClearLink(uintptr_t slot) {
  uint64_t* words = reinterpret_cast<uint64_t*>(slot);
  words[0] = 0;
  words[1] = 0;
}

// Puts slots up to the next system page boundary on the free list.
uintptr_t ProvisionSlot(SlotSpan& span, uintptr_t metadata_offset);
// Takes the next slot of a span that has a free or unprovisioned slot;
// the allocated count rises by one and the link bytes are cleared.
inline uintptr_t PopSlot(SlotSpan& span, uintptr_t metadata_offset) {
  const uintptr_t slot = span.free_list_head;
  if (!slot) return ProvisionSlot(span, metadata_offset);
  span.free_list_head = DecodeFreeListLink(slot, span.bucket->slot_size);
  span.set_allocated(span.allocated() + 1);
  ClearLink(slot);
  return slot;
}

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_SLOT_SPAN_H_
