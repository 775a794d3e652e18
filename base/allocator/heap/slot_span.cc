/*
 * Computes the slot size of each bucket and the span length that suits it, and sets up buckets and
 * spans from those numbers. InitSlotBucket has to run before a bucket's spans are used, since the
 * other functions read its figures. ProvisionSlot threads a span's slots onto the free list
 * lazily, about one system page at a time, and SlotStartAndSize maps an inner address back to its
 * slot.
 */
#include "base/allocator/heap/slot_span.h"

#include <bit>

namespace base::allocator {

namespace {
// Read-only in spirit: nothing ever writes to it, since it has no free
// list and no slots, and the fast path only reads its head.
constinit SlotSpan g_sentinel_span = {};
}  // namespace

// Serves as a bucket's first active span in place of null, so its free list head can be read
// without a null check.
SlotSpan* SentinelSlotSpan() { return &g_sentinel_span; }

// Steps of 16 up to 256, then eight sizes per doubling. Index 16 gives o = 73 and 9 << 5 = 288;
// index 110 gives o = 167 and 15 << 16 = 983040.
uint32_t BucketSlotSize(size_t i) {
  HeapCheck(i < kNumBuckets);
  if (i < 16) return static_cast<uint32_t>(16 * (i + 1));
  const size_t o = i + 57;
  return static_cast<uint32_t>((8 + (o & 7)) << ((o >> 3) - 4));
}

uint32_t SpanPagesForSlotSize(uint32_t size) {
  if (size > 65536) return (size + kSystemPageSize - 1) / kSystemPageSize;
  auto remainder = [size](uint32_t pages) {
    return (pages * kSystemPageSize) % size;
  };
  uint32_t best = 0;
  // Takes the first multiple of four pages that wastes under 82 bytes. Size 288 finds none (256,
  // 224, 192 and 160 are left over), and the wider search below settles on 14 pages with 32 left.
  for (uint32_t pages : {4u, 8u, 12u, 16u}) {
    if (remainder(pages) < 82) {
      best = pages;
      break;
    }
  }
  if (!best) {
    for (uint32_t pages : {4u, 8u, 7u, 12u, 11u, 10u, 16u, 15u, 14u, 13u})
      if (!best || remainder(pages) < remainder(best)) best = pages;
  }
  if (remainder(best) < 205) return best;
  // Weighs waste against span length, charging 8 bytes for each page short of a multiple of four.
  // For size 4608, 9 pages cost 0 + 24 bytes and win over 8 pages with 512. Starting at ratio 1
  // rules out spans too short for one slot.
  double best_ratio = 1;
  best = 0;
  for (uint32_t pages = 3; pages <= 16; ++pages) {
    const size_t bytes = pages * kSystemPageSize;
    const size_t missing = (4 - pages % 4) % 4;
    const double ratio =
        static_cast<double>(bytes % size + 8 * missing) / bytes;
    if (ratio < best_ratio) {
      best_ratio = ratio;
      best = pages;
    }
  }
  return best;
}

void InitSlotBucket(SlotBucket& bucket, uint32_t slot_size) {
  bucket.slot_size = slot_size;
  // This is 2^42 / slot_size rounded up, so that multiplying an exact multiple of the size by it
  // and shifting right by 42 does not land one too low.
  bucket.reciprocal = ((uint64_t{1} << 42) - 1) / slot_size + 1;
  bucket.active = SentinelSlotSpan();
  bucket.empty = nullptr;
  bucket.decommitted = nullptr;
  const uint32_t pages = SpanPagesForSlotSize(slot_size);
  HeapCheck(pages > 0 && pages < 256);
  bucket.pages_and_full = pages;
  const uint32_t slots = bucket.slots_per_span();
  if (slot_size > 65536)
    HeapCheck(slot_size % kSystemPageSize == 0 && slots == 1);
  bucket.can_store_raw_size =
      slot_size > 65536 || (slot_size > 32768 && slots == 1 && pages > 4);
}

void InitSlotSpan(SlotSpan& span, SlotBucket* bucket) {
  span.free_list_head = 0;
  span.next = nullptr;
  span.bucket = bucket;
  span.counts = bucket->can_store_raw_size ? SlotSpan::kStoresRawSize : 0;
  // The top four bits of the old state survive; an empty list counts as sorted.
  span.state = static_cast<uint16_t>((span.state & 0xF000) | SlotSpan::kSorted);
}

SlotStartAndSizeResult SlotStartAndSize(uintptr_t address, PoolHandle pool) {
  const uintptr_t metadata_offset = g_metadata_offset[pool];
  const uint16_t offset = ReservationOffset(pool, address);
  HeapCheck(offset != kOffsetNotInUse);
  // Here `offset` counts super pages back to the reservation's start: 2 means 4 MiB below the
  // address's own super page. The whole reservation is treated as one slot, so the span start is
  // the slot start.
  if (offset != kOffsetNormalSuperPage) {
    const uintptr_t start =
        (address & ~kSuperPageMask) - uintptr_t{offset} * kSuperPageSize;
    SlotSpan* entry1 =
        reinterpret_cast<SlotSpan*>(start + metadata_offset) + 1;
    SlotSpan* span =
        (entry1->offset & kOffsetSpanFollows)
            ? entry1 + (entry1->offset & kOffsetBitsMask)
            : entry1;
    return {SpanStart(span, metadata_offset), span->bucket->slot_size};
  }
  SlotSpan* span = SlotSpanOf(address, metadata_offset);
  const uintptr_t span_start = SpanStart(span, metadata_offset);
  const uint32_t index = SlotIndex(address, span_start, *span->bucket);
  return {span_start + uintptr_t{span->bucket->slot_size} * index,
          span->bucket->slot_size};
}

void FreeListCorrupted(uint64_t first, uint64_t second, uint32_t slot_size) {
  StackLabel a("first   ", first);
  StackLabel b("second  ", second);
  StackLabel c("slotsize", slot_size);
  HeapTrap();
}

void FreeListLinkOutsidePool(uint32_t slot_size) {
  StackLabel label("slotsize", slot_size);
  HeapTrap();
}

// Needs an empty free list, every provisioned slot allocated and at least one unprovisioned slot;
// only then is `allocated` the index of the first untouched slot.
uintptr_t ProvisionSlot(SlotSpan& span, uintptr_t metadata_offset) {
  const SlotBucket& bucket = *span.bucket;
  const uint32_t size = bucket.slot_size;
  const uint32_t allocated = span.allocated();
  const uintptr_t slot = SpanStart(&span, metadata_offset) +
                         uintptr_t{size} * allocated;
  const uintptr_t boundary =
      (slot + size + kSystemPageSize - 1) & ~(kSystemPageSize - 1);
  // At a page start, size 288 gives 4096 / 288 = 14 slots: one is returned and 13 go on the free
  // list.
  uint32_t count = static_cast<uint32_t>((boundary - slot) / size);
  if (count < 1) count = 1;
  if (count > span.unprovisioned()) count = span.unprovisioned();
  uintptr_t previous = 0;
  for (uint32_t i = 1; i < count; ++i) {
    const uintptr_t extra = slot + uintptr_t{size} * i;
    // Each new slot is first written as the list's end, then linked from its predecessor, so
    // addresses ascend and the last link stays 0.
    WriteLink(extra, 0);
    if (previous)
      WriteLink(previous, EncodeFreeListLink(extra));
    else
      span.free_list_head = extra;
    previous = extra;
  }
  span.set_unprovisioned(span.unprovisioned() - count);
  span.set_allocated(allocated + 1);
  span.state |= SlotSpan::kSorted;
  ClearLink(slot);
  return slot;
}

}  // namespace base::allocator
