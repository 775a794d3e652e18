/*
 * Keeps a slot from being reused while guarded pointers still refer to it. One atomic word per
 * slot holds an allocated bit, a reference count and a quarantine request. Freeing clears the
 * allocated bit and, if references remain, leaves the slot unavailable; the release that drops the
 * last one then passes it to a quarantine branch, the thread cache or the partition.
 */
#include "base/allocator/heap/guarded_ptr.h"

#include <cstring>

#include "base/allocator/heap/heap_partition.h"
#include "base/allocator/heap/slot_span.h"
#include "base/allocator/heap/thread_cache.h"

namespace base::allocator {

bool g_guarded_alive_check = false;

namespace {

void DefaultDanglingHook(uintptr_t) {}
void (*g_dangling_hook)(uintptr_t) = &DefaultDanglingHook;

// The lock is never released, since every path ends in HeapTrap; it keeps the span's free list
// still during the walk. The calling thread's cache is searched first, then that list.
[[noreturn]] __attribute__((noinline)) void ReportDoubleFree(
    HeapPartition* partition, uintptr_t slot, SlotSpan* span, uint32_t count) {
  partition->lock().Acquire();
  StackLabel refcount("refcount", count);
  StackLabel slot_size("slotsize", span->bucket->slot_size);
  ThreadCache* cache =
      partition->has_thread_cache() ? ThreadCache::CurrentFor(partition) : nullptr;
  if (cache) {
    const int position =
        cache->FindInBucket(slot, partition->BucketIndexOf(span->bucket));
    if (position >= 0) {
      StackLabel entry("entrypos", static_cast<uint64_t>(position));
      HeapTrap();
    }
  }
  const SlotBucket& bucket = *span->bucket;
  // The free list can't outnumber the provisioned slots that aren't allocated, so even a circular
  // list ends the walk: with 64 slots, 10 unprovisioned and 50 allocated, at most 4 entries are
  // visited.
  const uint32_t limit =
      bucket.slots_per_span() - span->unprovisioned() - span->allocated();
  uintptr_t s = span->free_list_head;
  for (uint32_t i = 0; s && i < limit; ++i) {
    if (s == slot) {
      StackLabel entry("entrypos", i);
      HeapTrap();
    }
    s = DecodeFreeListLink(s, bucket.slot_size);
  }
  HeapTrap();
}

}  // namespace

uintptr_t InSlotCountAddress(uintptr_t slot_start, size_t slot_size) {
  // A 64-byte slot at super page offset 0x5010 keeps its count in its last 4 bytes, at 0x504C. One
  // at 0x5000 starts on a page and uses the table entry at 0x2000 + 5 * 8 = 0x2028.
  if (slot_start & (kSystemPageSize - 1)) return slot_start + slot_size - 4;
  return (slot_start & ~kSuperPageMask) + 0x2000 +
         ((slot_start >> 12) & 0x1FF) * 8;
}

void GuardedPtrAcquire(uintptr_t address) {
  const SlotStartAndSizeResult slot = SlotStartAndSize(address, kGuardedPool);
  const uint32_t before =
      InSlotCount(slot.start, slot.size)->fetch_add(kGuardedReference,
                                                    std::memory_order_relaxed);
  // Each reference adds 2, so 2^29 - 1 of them make 0x3FFFFFFE, the most a slot may hold.
  HeapCheck((before & ~(kGuardedAllocated | kGuardedQuarantineRequested)) !=
            0x3FFFFFFE);
}

void GuardedPtrRelease(uintptr_t address) {
  const SlotStartAndSizeResult slot = SlotStartAndSize(address, kGuardedPool);
  std::atomic<uint32_t>* count = InSlotCount(slot.start, slot.size);
  const uint32_t before =
      count->fetch_sub(kGuardedReference, std::memory_order_release);
  // An allocated slot with one pointer has the word 3, so the release returns here and leaves the
  // slot to the free. Once freed, the word is 2 and the release goes on.
  if ((before & ~kGuardedQuarantineRequested) != kGuardedReference) return;
  // The last reference: see every earlier holder's release. An acquire load
  // of the counter itself, not a fence, so that the thread sanitizer can
  // follow it.
  (void)count->load(std::memory_order_acquire);
  HeapPartition* partition;
  SlotSpan* span = SlotSpanOfBlock(slot.start, &partition);
  partition->guarded_freed_bytes.fetch_sub(slot.size, std::memory_order_relaxed);
  partition->guarded_freed_count.fetch_sub(1, std::memory_order_relaxed);
  uint32_t value = count->load(std::memory_order_relaxed);
  // On success `value` keeps the word from before the exchange, so the request can still be tested
  // below.
  while (!count->compare_exchange_weak(value, value & ~kGuardedQuarantineRequested)) {
  }
  if (value & kGuardedQuarantineRequested) {
    ThreadCache* cache =
        partition->has_thread_cache() ? ThreadCache::CurrentFor(partition) : nullptr;
    QuarantineBranch& branch =
        cache ? cache->quarantine_branch() : partition->quarantine_branch(0);
    branch.Quarantine(slot.start, span, partition->BucketIndexOf(span->bucket),
                      slot.size);
    return;
  }
  if (partition->has_thread_cache() && slot.size <= kMaxBucketedSize) {
    ThreadCache* cache = ThreadCache::CurrentFor(partition);
    if (cache &&
        cache->MaybePutInCache(slot.start, partition->BucketIndexOf(span->bucket)))
      return;
  }
  partition->FreeCentrally(slot.start, span);
}

void GuardedPtrAssign(uintptr_t* storage, uintptr_t address) {
  // Acquire comes first: assigning a pointer to itself could otherwise drop the last reference and
  // give the slot away.
  if (InGuardedPool(address)) GuardedPtrAcquire(address);
  const uintptr_t old = *storage;
  if (InGuardedPool(old)) GuardedPtrRelease(old);
  *storage = address;
}

void GuardedPtrCheckAlive(uintptr_t address) {
  if (!g_guarded_alive_check || !InGuardedPool(address)) return;
  const SlotStartAndSizeResult slot = SlotStartAndSize(address, kGuardedPool);
  std::atomic<uint32_t>* count = InSlotCount(slot.start, slot.size);
  if (!(count->load(std::memory_order_relaxed) & kGuardedAllocated)) {
    HeapCheck(g_dangling_hook == &DefaultDanglingHook);
    g_dangling_hook(reinterpret_cast<uintptr_t>(count));
  }
}

void GuardedPtrCheckInSlot(uintptr_t old_address, uintptr_t new_address) {
  if (!InGuardedPool(old_address)) return;
  // The slot is found from the old address, because a new address one past the end may already lie
  // in the next slot.
  const SlotStartAndSizeResult slot = SlotStartAndSize(old_address, kGuardedPool);
  HeapPartition* partition;
  SlotSpan* span = SlotSpanOfBlock(slot.start, &partition);
  const size_t size = span->stores_raw_size() ? span->raw_size() : slot.size;
  const uintptr_t end = slot.start + size - partition->extras();
  HeapCheck(new_address >= slot.start && new_address <= end);
}

bool GuardedFreeStep(HeapPartition* partition, uintptr_t slot, SlotSpan* span,
                     bool with_quarantine) {
  const size_t slot_size = span->bucket->slot_size;
  std::atomic<uint32_t>* count = InSlotCount(slot, slot_size);
  uint32_t value = count->load(std::memory_order_acquire);
  if ((value & ~kGuardedQuarantineRequested) != kGuardedAllocated) {
    const size_t usable =
        (span->stores_raw_size() ? span->raw_size() : slot_size) -
        partition->extras();
    // Must precede clearing the allocated bit: after that, another thread's last release may let
    // the slot be reused, and the fill would overwrite new contents.
    memset(reinterpret_cast<void*>(slot), kGuardedFreedFill, usable);
  }
  uint32_t next;
  do {
    // A failed exchange reloads `value`, so of two racing frees the later one finds the bit gone
    // and is reported.
    if (!(value & kGuardedAllocated))
      ReportDoubleFree(partition, slot, span, value);
    next = value & ~kGuardedAllocated;
    if (with_quarantine && (next & ~kGuardedQuarantineRequested))
      next |= kGuardedQuarantineRequested;
  } while (!count->compare_exchange_weak(value, next, std::memory_order_acq_rel));
  // With no references 1 becomes 0, and true leaves the slot to the caller. With two, 5 becomes 4,
  // and the last GuardedPtrRelease finishes the free.
  if (!(next & 0x7FFFFFFE)) return true;
  partition->guarded_freed_bytes.fetch_add(slot_size, std::memory_order_relaxed);
  partition->guarded_freed_count.fetch_add(1, std::memory_order_relaxed);
  partition->cumulative_guarded_freed_bytes.fetch_add(slot_size,
                                                      std::memory_order_relaxed);
  partition->cumulative_guarded_freed_count.fetch_add(1, std::memory_order_relaxed);
  return false;
}

}  // namespace base::allocator
