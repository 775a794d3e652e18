/*
 * Serves allocations and frees for heap partitions. A request becomes a bucket index, is tried in
 * the thread cache, and otherwise takes a slot under the partition lock from the bucket's active
 * span, with a slow path that reuses empty or decommitted spans, carves new ones out of super
 * pages, or gives a large block a reservation of its own. A free finds its span from the address,
 * passes the guarded-pointer step and ends in quarantine, the thread cache or the span's free
 * list. Emptied spans wait in a ring until they are reused or decommitted. Fork handlers walk the
 * process-wide partition list to hold the locks across a fork.
 */
#include "base/allocator/heap/heap_partition.h"

#include <pthread.h>
#include <time.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "base/allocator/heap/guarded_ptr.h"
#include "base/allocator/heap/thread_cache.h"

namespace base::allocator {

namespace {

// Guards the head below and the next_ and prev_ links of the partitions in the list.
HeapLock g_list_lock;
HeapPartition* g_list_head = nullptr;

// The alignment must be a power of two: 5000 with 4096 gives 9095 & ~4095 = 8192. A value within
// alignment - 1 of the top of the range wraps to 0.
uintptr_t RoundUp(uintptr_t value, uintptr_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// Bytes of the slots provisioned so far, in whole system pages: 30 provisioned slots of 100 bytes
// are 3000 bytes, or one page of 4096. The figure is added when a span empties and subtracted when
// it is reused or decommitted, so it must be taken before the unprovisioned count changes, or the
// total drifts.
size_t DirtyBytes(const SlotSpan* span) {
  const SlotBucket& bucket = *span->bucket;
  return RoundUp(
      size_t{bucket.slot_size} * (bucket.slots_per_span() - span->unprovisioned()),
      kSystemPageSize);
}

// A failed exchange reloads `seen`, so the loop also ends once another thread has stored a value
// at least as large.
void RaiseMax(std::atomic<uint64_t>& max, uint64_t value) {
  uint64_t seen = max.load(std::memory_order_relaxed);
  while (value > seen &&
         !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

// Markers a failing allocation leaves on the stack for crash dumps.
constexpr int kSiteBeyondDirectMapLimit = 18;
// ReserveSuperPage returns this code and the next one as its result, with 0 for success, so they
// must stay non-zero.
constexpr int kSiteReservationFailed = 45;
constexpr int kSiteCommitFailed = 53;

// The entry right after the span's own is its continuation entry, which DirectMap marks with
// offset 1, so the mapping's bucket and record start two entries on.
DirectMapMetadata* DirectMapMetadataOf(SlotSpan* span) {
  return reinterpret_cast<DirectMapMetadata*>(span + 2);
}

}  // namespace

// The partition's lock; for a partition in the isolated pool the pool's key
// is open while it is held, since the bookkeeping the lock guards carries
// that key.
class PartitionLockScope {
 public:
  explicit PartitionLockScope(HeapPartition& partition)
      : lock_(partition.lock()) {
    // Opened before the lock is taken, and closed after it is released: the destructor body runs
    // Release before the members are destroyed.
    if (partition.isolated()) isolation_.emplace();
    lock_.Acquire();
  }
  // A copy would release the same lock a second time.
  PartitionLockScope(const PartitionLockScope&) = delete;
  PartitionLockScope& operator=(const PartitionLockScope&) = delete;
  ~PartitionLockScope() { lock_.Release(); }

 private:
  std::optional<IsolationScope> isolation_;
  HeapLock& lock_;
};

// Seconds and nanoseconds are joined with the fraction cut off: 2 s and 500000999 ns give 2500000.
uint64_t HeapMonotonicMicros() {
  timespec now;
  HeapCheck(clock_gettime(CLOCK_MONOTONIC, &now) == 0);
  const uint64_t seconds = static_cast<uint64_t>(now.tv_sec);
  // Keeps the multiplication and the added fraction below 2^64. A negative tv_sec turns into a
  // huge unsigned value and stops here too.
  HeapCheck(seconds < (~uint64_t{0} / 1000000) - 1);
  return seconds * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

HeapLock& HeapPartition::ListLock() { return g_list_lock; }
HeapPartition* HeapPartition::ListHead() { return g_list_head; }

// fetch_add returns the old total, so `bytes` is added again to get the total this call produced,
// which is what the peak is compared with. No lock is needed; frees lower the total but leave the
// peak.
void HeapPartition::AddAllocated(uint64_t bytes) {
  RaiseMax(max_allocated_bytes,
           allocated_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void HeapPartition::AddCommitted(uint64_t bytes) {
  RaiseMax(max_committed_bytes,
           committed_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

// The branches must know their partition before Init configures them.
HeapPartition::HeapPartition(const HeapPartitionOptions& options) {
  branches_[0].Init(this, nullptr);
  branches_[1].Init(this, nullptr);
  time_source_ = &HeapMonotonicMicros;
  Init(options);
}

// Sets the partition up under its own lock. The pool is settled in steps: a usable configurable
// pool first, then isolation, which overrides it, then guarded pointers, which the checks keep
// from being combined with either, and the regular pool if nothing was chosen.
void HeapPartition::Init(const HeapPartitionOptions& options) {
  {
    HeapLockScope scope(lock_);
    // A second call leaves the first options in force and also skips the handler registration at
    // the end.
    if (initialised_) return;
    InitAddressSpace();
    uint32_t pool = kNoPool;
    // A base of all ones makes the wish for the configurable pool lapse without an error, and the
    // choice goes on as if it had not been made.
    if (options.configurable_pool && PoolBase(kConfigurablePool) != ~uintptr_t{0}) {
      HeapCheck(!options.guarded_pointers);
      pool = kConfigurablePool;
    }
    zero_freed_memory_ = options.zero_freed_memory;
    branches_[0].Configure(quarantine_stats_, options.quarantine);
    branches_[1].Configure(quarantine_stats_, options.second_quarantine);
    thread_quarantine_ = options.thread_quarantine;
    if (options.isolation) {
      HeapCheck(!options.guarded_pointers);
      pool = kIsolatedPool;
      protection_key_ = options.protection_key;
      isolation_ = options.isolation;
      // The key fills the low 32 bits and the isolation value the high ones: key 3 with isolation
      // 1 is passed as 0x100000003.
      InitIsolatedPool(uint64_t{options.protection_key} |
                       uint64_t{options.isolation} << 32);
      ProtectIsolatedPoolState(options.protection_key);
    }
    if (options.guarded_pointers) {
      guarded_pointers_on_ = true;
      in_slot_metadata_size_ = 4;
      // extras_ is added to each requested size and taken off again in UsableSize. With no extra
      // extras, a request for 28 bytes looks for a slot of at least 32, whose last-mile 4 bytes
      // are left for the count word.
      extras_ = 4 + options.extra_extras;
      pool = kGuardedPool;
    } else if (pool == kNoPool) {
      pool = kRegularPool;
    }
    pool_ = static_cast<PoolHandle>(pool);
    HeapCheck(pool_ >= kRegularPool && pool_ <= kIsolatedPool);
    pool_base_ = PoolBase(pool_);
    pool_base_mask_ = PoolBaseMask(pool_);
    pool_offset_mask_ = ~pool_base_mask_;
    // Requests too large for the buckets arrive with this index. Its active span is the sentinel,
    // so AllocFromBucket can read the span without a null test before the slow path sees a
    // direct-mapped bucket.
    SlotBucket& sentinel = buckets_[kDirectMapBucketIndex];
    sentinel = SlotBucket{};
    sentinel.active = SentinelSlotSpan();
    // The complement of the object's own address, so the bytes of a partition copied elsewhere no
    // longer match their place.
    integrity_ = ~reinterpret_cast<uintptr_t>(this);
    for (size_t i = 0; i < kNumBuckets; ++i)
      InitSlotBucket(buckets_[i], BucketSlotSize(i));
    ThreadCacheRegistry::EnsureKey();
    if (options.thread_cache) {
      HeapCheck(options.thread_cache_index <= 3);
      thread_cache_on_ = true;
      thread_cache_index_ = options.thread_cache_index;
      EnableThreadCacheForPartition(this);
    }
    LinkIntoList();
    // Methods use this copy, while SlotSpanOfBlock reads the table by pool. Both must give the
    // same offset, or a free would look at other metadata than the allocation did.
    metadata_offset_ = g_metadata_offset[pool_];
    use_size_on_free_ = options.use_size_on_free;
    verify_size_on_free_ = options.verify_size_on_free;
    initialised_ = true;
  }
  // Called after the lock is released: pthread_atfork may allocate, and an allocation landing in
  // this partition would need that lock.
  RegisterHeapForkHandlers();
}

// The pages may not be accessible yet, unlike those of a decommitted span, hence the `false` for
// accessible_already. Failure is returned, so that callers can free memory and try again.
bool HeapPartition::TryCommitPages(uintptr_t address, size_t length) {
  return TryRecommitPages(address, length, ReadWrite(), false, isolated());
}

void HeapPartition::LinkIntoList() {
  // The old head, whose prev_ is written below, may be an isolated partition even when this one is
  // not.
  IsolationScope isolation;
  // Init holds this partition's lock here, while BeforeFork takes the list lock first. They do not
  // block each other, because the fork handler waits only for partitions already in the list.
  HeapLockScope scope(g_list_lock);
  next_ = g_list_head;
  prev_ = nullptr;
  if (g_list_head) g_list_head->prev_ = this;
  g_list_head = this;
}

// Allocation ----------------------------------------------------------------

uintptr_t HeapPartition::AllocFromBucket(size_t index, uint32_t flags,
                                         size_t raw, size_t slot_alignment,
                                         bool* is_zero) {
  // Needs the partition lock. The fast path leaves *is_zero alone, so callers must start it as
  // false; a slot from an existing free list may hold old data.
  HeapCheck(index <= kDirectMapBucketIndex);
  SlotBucket* bucket = &buckets_[index];
  SlotSpan* span = bucket->active;
  // An alignment above a span page goes to the slow path, which compares span starts; nothing here
  // would notice a misaligned slot.
  if (span->free_list_head && slot_alignment <= kSpanPageSize) [[likely]] {
    HeapCheck(ExtentOf(SpanStart(span, metadata_offset_), metadata_offset_)
                  ->partition->CheckIntegrity());
    // Recorded before the slot is handed out, because UsableSize answers with this value for such
    // spans.
    if (span->stores_raw_size()) span->raw_size() = raw;
    return PopSlot(*span, metadata_offset_);
  }
  SlotSpan* found = nullptr;
  return AllocSlowPath(bucket, flags, raw, slot_alignment, &found, is_zero);
}

// A slot of 0 from the cache means a miss and leads to the locked path. A cached slot leaves
// is_zero false, so a zero-filling request clears it by hand.
void* HeapPartition::AllocWithFlags(uint32_t flags, size_t size) {
  size_t raw = size + extras_;
  HeapCheck(raw >= size);
  // Gives an empty request a real slot: with extras of 4, size 0 becomes raw size 5.
  // CapacityForSize and the sized frees repeat this step and must agree with it.
  if (size == 0) ++raw;
  const size_t index = BucketIndexForSize(raw, distribution_);
  uintptr_t slot = 0;
  bool is_zero = false;
  ThreadCache* cache = nullptr;
  if (thread_cache_on_) {
    cache = ThreadCacheFor(this, false);
    if (cache) slot = cache->GetFromCache(index);
  }
  if (!slot) {
    HeapCheck(index < 112);
    {
      PartitionLockScope scope(*this);
      slot = AllocFromBucket(index, flags, raw, kSpanPageSize, &is_zero);
    }
    if (!slot) {
      if (!(flags & kAllocReturnNull)) OutOfMemory(size);
      return nullptr;
    }
    // Counts the whole slot, not the requested size. Slots from the cache are not added here,
    // since a free that the cache accepts returns before the subtraction in FreeCentrally.
    AddAllocated(SlotSpanOf(slot, metadata_offset_)->bucket->slot_size);
  }
  void* result = reinterpret_cast<void*>(slot);
  if (cache) cache->RecordAllocation(UsableSize(result));
  // The fill covers the usable size, so it leaves the extras out, and it comes before the count
  // word is set.
  if ((flags & kAllocZeroFill) && !is_zero) memset(result, 0, UsableSize(result));
  if (guarded_pointers_on_) {
    const SlotSpan* span = SlotSpanOf(slot, metadata_offset_);
    // 1 is kGuardedAllocated: the block is live and no guarded pointer refers to it. References
    // are counted in steps of 2, which leaves this bit to the allocation itself.
    InSlotCount(slot, span->bucket->slot_size)->store(1, std::memory_order_release);
  }
  return result;
}

void* HeapPartition::AlignedAllocWithFlags(uint32_t flags, size_t alignment,
                                           size_t size) {
  HeapCheck(std::has_single_bit(alignment) && alignment <= (size_t{1} << 20));
  // Ordinary slots are taken to meet alignments up to 16.
  if (alignment <= 16) return AllocWithFlags(flags, size);
  size_t raw = size + extras_;
  // Beyond 2^63 there is no power of two for bit_ceil to return, and its behaviour would be
  // undefined.
  if (raw < size || raw > (size_t{1} << 63)) {
    if (flags & kAllocReturnNull) return nullptr;
    OutOfMemory(size);
  }
  // A power-of-two slot size keeps each slot aligned in a span with an aligned start. For
  // alignment 64 and extras 4, size 40 gives raw 44, raised to 64, and size 100 gives raw 104,
  // raised to 128.
  raw = raw < alignment ? alignment : std::bit_ceil(raw ? raw : 1);
  void* result;
  if (alignment <= kSpanPageSize) {
    // AllocWithFlags adds the extras back, so they are taken off first: 128 is passed as 124 and
    // becomes 128 again.
    result = AllocWithFlags(flags, raw - extras_);
  } else {
    // Larger alignments bypass the thread cache, whose lookup takes a bucket index and no
    // alignment.
    const size_t index = BucketIndexForSize(raw, distribution_);
    bool is_zero = false;
    uintptr_t slot;
    {
      PartitionLockScope scope(*this);
      slot = AllocFromBucket(index, flags, raw, alignment, &is_zero);
    }
    if (!slot) {
      if (!(flags & kAllocReturnNull)) OutOfMemory(size);
      return nullptr;
    }
    AddAllocated(SlotSpanOf(slot, metadata_offset_)->bucket->slot_size);
    result = reinterpret_cast<void*>(slot);
    if (guarded_pointers_on_)
      InSlotCount(slot, SlotSpanOf(slot, metadata_offset_)->bucket->slot_size)
          ->store(1, std::memory_order_release);
  }
  if (result) HeapCheck((reinterpret_cast<uintptr_t>(result) & (alignment - 1)) == 0);
  return result;
}

// The usable bytes a request would get. With extras of 4, size 100 looks up raw size 104; if that
// bucket's slots are 112 bytes, the answer is 108. Larger requests are rounded up to system pages,
// and those beyond the direct-map limit come back unrounded. ReallocInternal compares the result
// to see whether a block can stay.
size_t HeapPartition::CapacityForSize(size_t size) const {
  size_t raw = size + extras_;
  if (size == 0) ++raw;
  const size_t index = BucketIndexForSize(raw, distribution_);
  if (index < kNumBuckets) return buckets_[index].slot_size - extras_;
  if (raw > kMaxDirectMapped) return raw - extras_;
  return RoundUp(raw, kSystemPageSize) - extras_;
}

// Reallocation ----------------------------------------------------------------

void* HeapPartition::Realloc(void* ptr, size_t size) {
  return ReallocInternal(ptr, size, 0);
}
void* HeapPartition::TryRealloc(void* ptr, size_t size) {
  return ReallocInternal(ptr, size, 1);
}
void* HeapPartition::ReallocWithQuarantine(void* ptr, size_t size) {
  return ReallocInternal(ptr, size, 2);
}

// Mode 0 stops the process on failure, mode 1 returns null and leaves the old block as it was, and
// mode 2 sends the old block through quarantine. A null pointer allocates and a zero size frees.
// Otherwise a direct-mapped resize in place is tried first, then staying in the same bucket, then
// a move.
void* HeapPartition::ReallocInternal(void* ptr, size_t size, int mode) {
  if (!ptr) return mode == 1 ? TryAlloc(size) : Alloc(size);
  if (size == 0) {
    mode == 2 ? HeapPartitionFreeWithQuarantine(ptr) : HeapPartitionFree(ptr);
    return nullptr;
  }
  if (size > kMaxDirectMapped) {
    if (mode == 1) return nullptr;
    OnOutOfMemory(size);
  }
  const uintptr_t address = reinterpret_cast<uintptr_t>(ptr);
  SlotSpan* span = SlotSpanOf(address, metadata_offset_);
  {
    // Resizing may decommit empty spans and edits the mapping's bucket, so it needs the lock. The
    // scope closes before the move below, whose allocation and free take the lock themselves.
    PartitionLockScope scope(*this);
    HeapCheck(CheckIntegrity());
    if (span->bucket->is_direct_mapped() && TryResizeDirectMapped(span, size)) {
      CountReallocation();
      return ptr;
    }
  }
  // Equal capacity means the new size falls in the bucket the block is in already: with 112-byte
  // slots and no extras, growing from 100 to 110 bytes moves nothing. The stored raw size must
  // still follow, since UsableSize reports it.
  if (!span->bucket->is_direct_mapped() &&
      CapacityForSize(size) == span->bucket->slot_size - extras_) {
    if (span->stores_raw_size()) span->raw_size() = size + extras_;
    CountReallocation();
    return ptr;
  }
  void* fresh = mode == 2 ? Alloc(size) : TryAlloc(size);
  if (!fresh) {
    if (mode == 1) return nullptr;
    OnOutOfMemory(size);
  }
  const size_t old_usable = UsableSize(ptr);
  // Copies the smaller of the two sizes, so neither block is overrun. The old block is freed after
  // this, because the free may overwrite its contents.
  memcpy(fresh, ptr, old_usable < size ? old_usable : size);
  if (mode == 2)
    HeapPartitionFreeWithQuarantine(ptr);
  else if (mode == 1)
    HeapPartitionFreeWithHookCheck(ptr);
  else
    HeapPartitionFree(ptr);
  return fresh;
}

// Records reallocations done in place; a move already shows up as an allocation and a free.
void HeapPartition::CountReallocation() {
  if (!thread_cache_on_) return;
  if (ThreadCache* cache = ThreadCache::CurrentFor(this))
    cache->RecordReallocation();
}

// Resizes a direct mapping without moving it, with the lock held. False means the caller has to
// move the block, and the mapping is then unchanged.
bool HeapPartition::TryResizeDirectMapped(SlotSpan* span, size_t size) {
  size_t raw = size + extras_;
  if (size == 0) ++raw;
  DirectMapMetadata* metadata = DirectMapMetadataOf(span);
  const size_t current = metadata->record.reservation_size;
  const size_t needed = (raw + 0x207FFF) & ~kSuperPageMask;
  // The new size must fit the reservation and need at least four fifths of it, so a much smaller
  // block does not hold on to address space. With 10 super pages reserved, needing 8 passes (40 is
  // not below 40) and needing 7 fails (35 is).
  if (current < needed || needed * 5 < current * 4) return false;
  const size_t new_slot_size = RoundUp(raw, kSystemPageSize);
  // A direct-mapped slot must stay larger than the bucketed sizes: FreeSlot offers slots up to
  // that limit to the thread cache.
  if (new_slot_size <= kMaxBucketedSize) return false;
  const size_t old_slot_size = span->bucket->slot_size;
  const uintptr_t slot = SpanStart(span, metadata_offset_);
  if (new_slot_size < old_slot_size) {
    syscall_count.fetch_add(1, std::memory_order_relaxed);
    // The tail is not kept accessible, so growing again goes through a full commit.
    DecommitPages(slot + new_slot_size, old_slot_size - new_slot_size, false);
    committed_bytes.fetch_sub(old_slot_size - new_slot_size,
                              std::memory_order_relaxed);
  } else if (new_slot_size > old_slot_size) {
    // The slot starts one span page plus the alignment gap into the reservation, and another span
    // page stays free at its end.
    if (new_slot_size > current - metadata->record.alignment_gap - 2 * kSpanPageSize)
      return false;
    syscall_count.fetch_add(1, std::memory_order_relaxed);
    const size_t added = new_slot_size - old_slot_size;
    // Refused, the caller moves the block and meets the failure there.
    if (!CommitOrDecommitEmptyAndRetry(slot + old_slot_size, added))
      return false;
    AddCommitted(added);
  }
  if (new_slot_size >= old_slot_size)
    AddAllocated(new_slot_size - old_slot_size);
  else
    allocated_bytes.fetch_sub(old_slot_size - new_slot_size,
                              std::memory_order_relaxed);
  span->raw_size() = raw;
  // The bucket belongs to this mapping alone, so changing its slot size affects no other block.
  span->bucket->slot_size = static_cast<uint32_t>(new_slot_size);
  return true;
}

// Free ------------------------------------------------------------------------

SlotSpan* SlotSpanOfBlock(uintptr_t address, HeapPartition** partition) {
  // Finds the owner from the address alone: the pool gives the metadata offset, and that gives the
  // super page's extent and the slot's span.
  const PoolHandle pool = PoolOf(address);
  // Checked before `pool` indexes the offset table; an address outside the four pools stops the
  // process.
  HeapCheck(InRegularOrGuardedPool(address) || pool == kIsolatedPool ||
            pool == kConfigurablePool);
  const uintptr_t metadata_offset = g_metadata_offset[pool];
  *partition = ExtentOf(address, metadata_offset)->partition;
  SlotSpan* span = SlotSpanOf(address, metadata_offset);
  HeapCheck(span->bucket != nullptr);
  return span;
}

// Needs the partition lock. The span must not be used after the slow path returns, since a direct
// mapping is unmapped there.
void HeapPartition::FreeCentrallyLocked(uintptr_t slot, SlotSpan* span) {
  // Stops when the slot is already the head of the list, as when the block freed last is freed
  // again; linking it would make it point to itself.
  HeapCheck(slot != span->free_list_head);
  WriteLink(slot, EncodeFreeListLink(span->free_list_head));
  span->free_list_head = slot;
  // The list now starts with whichever slot came last, so it is no longer in address order.
  span->state &= static_cast<uint16_t>(~SlotSpan::kSorted);
  const uint32_t allocated = span->allocated();
  HeapCheck(allocated > 0);
  span->set_allocated(allocated - 1);
  // Two cases need more than the push: a full span is on no list and has to come back, and a span
  // whose last slot went is now empty. `allocated` is the count before this free, hence 1.
  if (span->marked_full() || allocated == 1) SlotSpanFreeSlowPath(span);
}

// The writes to the slot come before the lock is taken, while the slot is still off the free list
// and no allocation can receive it.
void HeapPartition::FreeCentrally(uintptr_t slot, SlotSpan* span) {
  *reinterpret_cast<uint64_t*>(slot) = 0;
  const SlotBucket& bucket = *span->bucket;
  // Direct mappings and spans with a single slot are left out of the fill, and the extras at the
  // end of the slot stay untouched.
  if (zero_freed_memory_ && !bucket.is_direct_mapped() &&
      bucket.slots_per_span() >= 2)
    memset(reinterpret_cast<void*>(slot), 0, bucket.slot_size - extras_);
  allocated_bytes.fetch_sub(bucket.slot_size, std::memory_order_relaxed);
  PartitionLockScope scope(*this);
  FreeCentrallyLocked(slot, span);
}

// The guarded step comes first: while references remain, the slot must reach neither the
// quarantine nor a cache nor the free list.
void HeapPartition::FreeSlot(uintptr_t slot, SlotSpan* span,
                             bool with_quarantine) {
  const size_t slot_size = span->bucket->slot_size;
  if (guarded_pointers_on_ && !GuardedFreeStep(this, slot, span, with_quarantine))
    return;
  if (with_quarantine) {
    ThreadCache* cache = thread_cache_on_ ? ThreadCache::CurrentFor(this) : nullptr;
    // A thread with a cache uses that cache's own branch; other threads share the partition's
    // first one.
    QuarantineBranch& branch = cache ? cache->quarantine_branch() : branches_[0];
    branch.Quarantine(slot, span, BucketIndexOf(span->bucket), slot_size);
    return;
  }
  // Larger slots are direct mappings, which go straight to the span so that their reservation is
  // given back.
  if (thread_cache_on_ && slot_size <= kMaxBucketedSize) {
    ThreadCache* cache = ThreadCache::CurrentFor(this);
    if (cache && cache->MaybePutInCache(slot, BucketIndexOf(span->bucket)))
      return;
  }
  FreeCentrally(slot, span);
}

// The block must belong to this partition: its own metadata offset is used, without the pool
// lookup of HeapPartitionFree.
void HeapPartition::FreeInPartition(void* ptr) {
  if (!ptr) return;
  const uintptr_t slot = reinterpret_cast<uintptr_t>(ptr);
  FreeSlot(slot, SlotSpanOf(slot, metadata_offset_), false);
}

// Needs no partition from the caller, as the owner is read from the super page the address lies
// in.
void HeapPartitionFree(void* ptr) {
  if (!ptr) return;
  HeapPartition* partition;
  const uintptr_t slot = reinterpret_cast<uintptr_t>(ptr);
  SlotSpan* span = SlotSpanOfBlock(slot, &partition);
  partition->FreeSlot(slot, span, false);
}

// No hook switch is ever turned on, so this frees like HeapPartitionFree.
void HeapPartitionFreeWithHookCheck(void* ptr) { HeapPartitionFree(ptr); }

void HeapPartitionFreeWithQuarantine(void* ptr) {
  if (!ptr) return;
  HeapPartition* partition;
  const uintptr_t slot = reinterpret_cast<uintptr_t>(ptr);
  SlotSpan* span = SlotSpanOfBlock(slot, &partition);
  partition->FreeSlot(slot, span, true);
}

void HeapPartitionFreeWithSecondQuarantine(void* ptr) {
  if (!ptr) return;
  // No hook switch is ever turned on; the pool check is SlotSpanOfBlock's.
  HeapPartition* partition;
  const uintptr_t slot = reinterpret_cast<uintptr_t>(ptr);
  SlotSpan* span = SlotSpanOfBlock(slot, &partition);
  if (partition->has_guarded_pointers() &&
      !GuardedFreeStep(partition, slot, span, false))
    return;
  // Goes to the partition's shared second branch, whether or not the thread has a cache.
  partition->quarantine_branch(1).Quarantine(
      slot, span, partition->BucketIndexOf(span->bucket), span->bucket->slot_size);
}

namespace {
// With use-size-on-free, the bucket the given size names must be the
// span's bucket.
void VerifySizeOnFree(void* ptr, size_t raw, bool quarantine) {
  HeapPartition* partition;
  const uintptr_t slot = reinterpret_cast<uintptr_t>(ptr);
  SlotSpan* span = SlotSpanOfBlock(slot, &partition);
  // Larger sizes are skipped, because a direct mapping's bucket lies in its own metadata and not
  // in the table this lookup searches.
  if (partition->verify_size_on_free() && raw <= kMaxBucketedSize) {
    const size_t index = BucketIndexForSize(raw, partition->distribution());
    HeapCheck(&partition->bucket(index) == span->bucket);
  }
  partition->FreeSlot(slot, span, quarantine);
}
}  // namespace

void HeapPartitionFreeWithSize(void* ptr, size_t size) {
  if (!ptr) return;
  HeapPartition* partition;
  SlotSpanOfBlock(reinterpret_cast<uintptr_t>(ptr), &partition);
  // Without use-size-on-free the size is ignored and the block goes the ordinary way.
  if (!partition->use_size_on_free()) return HeapPartitionFree(ptr);
  // The raw size is built as in AllocWithFlags, with one byte added for size 0, so that it names
  // the same bucket.
  VerifySizeOnFree(ptr, size + partition->extras() + (size == 0), false);
}

void HeapPartitionFreeWithSizeAndQuarantine(void* ptr, size_t size) {
  if (!ptr) return;
  HeapPartition* partition;
  SlotSpanOfBlock(reinterpret_cast<uintptr_t>(ptr), &partition);
  if (!partition->use_size_on_free()) return HeapPartitionFreeWithQuarantine(ptr);
  VerifySizeOnFree(ptr, size + partition->extras() + (size == 0), true);
}

void HeapPartitionFreeWithSizeAndAlignment(void* ptr, size_t size,
                                           size_t alignment) {
  if (!ptr) return;
  HeapPartition* partition;
  SlotSpanOfBlock(reinterpret_cast<uintptr_t>(ptr), &partition);
  if (!partition->use_size_on_free()) return HeapPartitionFree(ptr);
  size_t raw = size + partition->extras() + (size == 0);
  // Repeats the rounding of AlignedAllocWithFlags and must change with it. With extras of 4,
  // freeing 100 bytes at alignment 64 gives 104, then 128; without the rounding, a correct free
  // could name another bucket and stop.
  if (alignment > 16) {
    HeapCheck(std::has_single_bit(alignment));
    raw = raw < alignment ? alignment : std::bit_ceil(raw);
  }
  VerifySizeOnFree(ptr, raw, false);
}

// Spans that store the raw size answer with the size asked for, others with the whole slot. With
// extras of 4, a 112-byte slot reports 108.
size_t UsableSize(const void* ptr) {
  if (!ptr) return 0;
  HeapPartition* partition;
  SlotSpan* span = SlotSpanOfBlock(reinterpret_cast<uintptr_t>(ptr), &partition);
  const size_t size =
      span->stores_raw_size() ? span->raw_size() : span->bucket->slot_size;
  return size - partition->extras();
}

// The labels are locals so that they are still on the stack while OnOutOfMemory runs.
void HeapPartition::OutOfMemory(size_t size) {
  StackLabel va("va_size ", reserved_super_page_bytes.load() +
                                reserved_direct_map_bytes.load());
  StackLabel alloc("alloc   ", allocated_bytes.load());
  StackLabel commit("commit  ", committed_bytes.load());
  StackLabel request("size    ", size);
  OnOutOfMemory(size);
}

// Slow paths ----------------------------------------------------------------

bool HeapPartition::SelectActiveSpan(SlotBucket* bucket) {
  // Sorts through the active list, with the lock held, until a span with a free list turns up.
  // Empty spans go to the empty or decommitted list, and full ones are marked and drop off the
  // lists until a free brings them back. True means that bucket->active can serve a slot.
  SlotSpan* span = bucket->active;
  if (span == SentinelSlotSpan()) return false;
  SlotSpan* chain_head = nullptr;
  SlotSpan* chain_tail = nullptr;
  while (span) {
    SlotSpan* next = span->next;
    if (span->allocated() == 0) {
      SlotSpan*& list = span->free_list_head ? bucket->empty : bucket->decommitted;
      span->next = list;
      list = span;
    } else if (span->free_list_head) {
      // Spans passed over for having only unprovisioned slots go right behind the chosen one. From
      // A (unprovisioned), B (full), C (free list) and D, the list becomes C, A, D.
      if (chain_head) {
        span->next = chain_head;
        chain_tail->next = next;
      } else {
        span->next = next;
      }
      bucket->active = span;
      return true;
    } else if (span->unprovisioned()) {
      span->next = nullptr;
      if (chain_tail)
        chain_tail->next = span;
      else
        chain_head = span;
      chain_tail = span;
    } else {
      span->counts |= SlotSpan::kMarkedFull;
      bucket->AddFullSpan();
      span->next = nullptr;
    }
    span = next;
  }
  // No span had a free list, but those in the chain can still provision slots.
  bucket->active = chain_head ? chain_head : SentinelSlotSpan();
  return chain_head != nullptr;
}

// Returns only when the caller accepts null, so the code after a call handles just that case.
void HeapPartition::StopUnlessNull(uint32_t flags, int site, size_t size) {
  if (flags & kAllocReturnNull) return;
  StackLabel marker("oomsite ", static_cast<uint64_t>(site));
  OutOfMemory(size);
}

// Needs the lock, because the retry gives up the partition's own empty spans. Their pages may be
// what the system lacked.
bool HeapPartition::CommitOrDecommitEmptyAndRetry(uintptr_t address,
                                                  size_t length) {
  if (TryCommitPages(address, length)) return true;
  DecommitAllEmptySpans();
  return TryCommitPages(address, length);
}

// A partition with guarded pointers needs a second page, the third system page of the reservation.
// If that one fails, the first is not undone here: callers give back the whole reservation.
bool HeapPartition::CommitReservationMetadata(uintptr_t reservation) {
  if (!TryCommitPages(reservation + metadata_offset_, kSystemPageSize))
    return false;
  return !guarded_pointers_on_ ||
         TryCommitPages(reservation + 2 * kSystemPageSize, kSystemPageSize);
}

void HeapPartition::GiveBackReservation(uintptr_t start, size_t length) {
  // The entries are cleared before the range is unreserved. After that another thread may get the
  // same addresses and write entries of its own.
  for (size_t i = 0; i < length / kSuperPageSize; ++i)
    SetReservationOffset(pool_, start + i * kSuperPageSize, kOffsetNotInUse);
  syscall_count.fetch_add(1, std::memory_order_relaxed);
  // Best effort: without memory for the new mapping the metadata page stays
  // as it is until the decommit of the whole reservation just below.
  if (pool_ != kConfigurablePool)
    (void)RemapInaccessible(start + metadata_offset_, kSystemPageSize,
                            kHeapPageTag);
  AddressPoolRegistry::Get().UnreserveAndDecommit(pool_, start, length);
}

// Returns 0, or the site code of the step that failed. A failure leaves the partition's current
// super page as it was.
int HeapPartition::ReserveSuperPage(SlotBucket* bucket) {
  StackLabel slot_size("slotsize", bucket->slot_size);
  StackLabel span_size("spansize", bucket->span_bytes());
  const uintptr_t super_page = AddressPoolRegistry::Get().Reserve(
      pool_, next_super_page_, kSuperPageSize);
  if (!super_page) return kSiteReservationFailed;
  syscall_count.fetch_add(guarded_pointers_on_ ? 2 : 1, std::memory_order_relaxed);
  if (!CommitReservationMetadata(super_page)) {
    GiveBackReservation(super_page, kSuperPageSize);
    return kSiteCommitFailed;
  }
  SetReservationOffset(pool_, super_page, kOffsetNormalSuperPage);
  reserved_super_page_bytes.fetch_add(kSuperPageSize, std::memory_order_relaxed);
  next_super_page_ = super_page + kSuperPageSize;
  // The first span page is left out because the metadata lies there. These fields describe the
  // newest super page, so what was left of the one before is not carved up any further.
  next_free_span_page_ = super_page + kSpanPageSize;
  span_pages_end_ = super_page + kSuperPagePayloadEnd;
  SuperPageExtent* extent = ExtentOf(super_page, metadata_offset_);
  extent->partition = this;
  extent->next = nullptr;
  extent->consecutive = 1;
  extent->nonempty_spans = 0;
  // Extents are appended, so the chain follows the order of reservation.
  if (current_extent_)
    current_extent_->next = extent;
  else
    first_extent_ = extent;
  current_extent_ = extent;
  return 0;
}

SlotSpan* HeapPartition::AllocNewSpan(SlotBucket* bucket, uint32_t flags,
                                      size_t slot_alignment) {
  const size_t span_bytes = bucket->span_bytes();
  HeapCheck(bucket->slots_per_span() <= kMaxSlotsPerSpan);
  uintptr_t candidate = RoundUp(next_free_span_page_, slot_alignment);
  // A zero next_free_span_page_ means that no super page has been reserved yet.
  if (!next_free_span_page_ || candidate + span_bytes > span_pages_end_) {
    if (const int site = ReserveSuperPage(bucket)) {
      StopUnlessNull(flags, site, kSuperPageSize);
      return nullptr;
    }
    candidate = RoundUp(next_free_span_page_, slot_alignment);
    HeapCheck(candidate + span_bytes <= span_pages_end_);
  }
  StackLabel a("slotsize", bucket->slot_size);
  StackLabel b("spansize", span_bytes);
  StackLabel c("spancmt ", size_t{bucket->pages_per_span()} * kSystemPageSize);
  // Committed before the span is carved out, so that a refusal leaves the
  // super page as it was.
  syscall_count.fetch_add(1, std::memory_order_relaxed);
  if (!CommitOrDecommitEmptyAndRetry(candidate, span_bytes)) {
    StopUnlessNull(flags, kSiteCommitFailed, span_bytes);
    return nullptr;
  }
  // Span pages skipped for the alignment get a flag instead of a span. If page 1 is next and the
  // span must start at page 4, entries 1 to 3 are flagged.
  for (uintptr_t page = next_free_span_page_; page < candidate;
       page += kSpanPageSize)
    SpanEntryOf(page, metadata_offset_)->offset |= kOffsetSpanFollows;
  next_free_span_page_ = candidate + span_bytes;
  SlotSpan* span = SpanEntryOf(candidate, metadata_offset_);
  for (size_t k = 0; k < span_bytes / kSpanPageSize; ++k) {
    SlotSpan* entry = span + k;
    // Each entry holds its distance from the span's first one: the third page has k = 2, so an
    // address in it leads two entries back. A flag left by an earlier skip is kept.
    entry->offset = static_cast<uint8_t>(k | kOffsetValid |
                                         (entry->offset & kOffsetSpanFollows));
  }
  InitSlotSpan(*span, bucket);
  span->set_unprovisioned(bucket->slots_per_span());
  ExtentOf(candidate, metadata_offset_)->nonempty_spans++;
  AddCommitted(span_bytes);
  return span;
}

// Needs the lock and returns 0 on failure. Spans are tried from cheapest to dearest: active,
// empty, decommitted, new. With kAllocOnlyCommitted the search ends before the steps that commit
// memory.
uintptr_t HeapPartition::AllocSlowPath(SlotBucket* bucket, uint32_t flags,
                                       size_t raw_size, size_t slot_alignment,
                                       SlotSpan** span_out, bool* is_zero) {
  *is_zero = false;
  if (bucket->is_direct_mapped()) {
    const uintptr_t slot = DirectMap(flags, raw_size, slot_alignment, span_out);
    *is_zero = slot != 0;
    return slot;
  }
  // Every slot of a span lies at a multiple of its slot size from the span's
  // start: when that size is a multiple of the alignment (an aligned
  // request's power-of-two bucket), a span whose start is aligned serves
  // the request with any of its slots. Spans start on span pages, so below
  // that alignment every span does.
  const bool slots_keep_alignment = bucket->slot_size % slot_alignment == 0;
  const auto aligned = [&](const SlotSpan* candidate) {
    return slot_alignment <= kSpanPageSize ||
           (slots_keep_alignment &&
            SpanStart(candidate, metadata_offset_) % slot_alignment == 0);
  };
  SlotSpan* span = nullptr;
  if (SelectActiveSpan(bucket) && aligned(bucket->active)) span = bucket->active;
  // Empty spans that still hold their free lists, else decommitted ones;
  // an empty span without a free list is a decommitted one.
  for (SlotSpan** link = &bucket->empty; !span && *link;) {
    SlotSpan* candidate = *link;
    if (!candidate->free_list_head) {
      *link = candidate->next;
      candidate->next = bucket->decommitted;
      bucket->decommitted = candidate;
      continue;
    }
    // Spans whose start does not fit stay in their list for other requests; `link` moves past them
    // so that a later one can be unlinked in place.
    if (!aligned(candidate)) {
      link = &candidate->next;
      continue;
    }
    *link = candidate->next;
    candidate->next = nullptr;
    ExtentOf(SpanStart(candidate, metadata_offset_), metadata_offset_)
        ->nonempty_spans++;
    // Taken off before PopSlot can provision more slots, so that it equals what was added when the
    // span emptied. Committed bytes stay the same, as the pages were never given up.
    empty_span_dirty_bytes.fetch_sub(DirtyBytes(candidate),
                                     std::memory_order_relaxed);
    span = candidate;
  }
  for (SlotSpan** link = &bucket->decommitted; !span && *link;) {
    SlotSpan* candidate = *link;
    if (!aligned(candidate)) {
      link = &candidate->next;
      continue;
    }
    if (flags & kAllocOnlyCommitted) return 0;
    *link = candidate->next;
    span = candidate;
    const uintptr_t start = SpanStart(span, metadata_offset_);
    // The span was decommitted with its pages kept accessible, so this
    // recommit has nothing to change and cannot fail.
    (void)TryRecommitPages(start, bucket->span_bytes(), ReadWrite(),
                           /*accessible_already=*/true, isolated());
    // Counted in whole span bytes, as decommitting subtracts them.
    AddCommitted(bucket->span_bytes());
    InitSlotSpan(*span, bucket);
    span->set_unprovisioned(bucket->slots_per_span());
    ExtentOf(start, metadata_offset_)->nonempty_spans++;
    *is_zero = true;
  }
  if (!span) {
    if (flags & kAllocOnlyCommitted) return 0;
    span = AllocNewSpan(bucket, flags, slot_alignment);
    if (!span) return 0;
    *is_zero = true;
  }
  // A span from another list goes to the front of the active list. The shared sentinel must not be
  // linked behind it, or walks of the list would treat it as a real span.
  if (bucket->active != span) {
    span->next = bucket->active == SentinelSlotSpan() ? nullptr : bucket->active;
    bucket->active = span;
  }
  *span_out = span;
  if (span->stores_raw_size()) span->raw_size() = raw_size;
  return PopSlot(*span, metadata_offset_);
}

// Gives one block its own reservation, with bucket, span and record in the metadata. It is entered
// with the lock held and retakes it before each return, since the caller's scope will release it.
uintptr_t HeapPartition::DirectMap(uint32_t flags, size_t raw_size,
                                   size_t alignment, SlotSpan** span_out) {
  if (flags & kAllocOnlyCommitted) return 0;
  if (raw_size > kMaxDirectMapped) {
    if (flags & kAllocReturnNull) return 0;
    StackLabel site("oomsite ", kSiteBeyondDirectMapLimit);
    OnOutOfMemory(raw_size);
  }
  // Reserving and committing run without the lock, so other threads can use the partition
  // meanwhile. Only the lock is dropped: in an isolated partition the caller's scope keeps the key
  // open.
  lock_.Release();
  const size_t reservation = (raw_size + alignment + 0x203FFF) & ~kSuperPageMask;
  const uintptr_t start =
      AddressPoolRegistry::Get().Reserve(pool_, 0, reservation);
  if (!start) {
    lock_.Acquire();
    StopUnlessNull(flags, kSiteReservationFailed, reservation);
    return 0;
  }
  syscall_count.fetch_add(1, std::memory_order_relaxed);
  if (!CommitReservationMetadata(start)) {
    GiveBackReservation(start, reservation);
    lock_.Acquire();
    StopUnlessNull(flags, kSiteCommitFailed, kSystemPageSize);
    return 0;
  }
  reserved_direct_map_bytes.fetch_add(reservation, std::memory_order_relaxed);
  const size_t slot_size = RoundUp(raw_size, kSystemPageSize);
  // Each super page records how far it lies from the first: an address in the third finds 2 and
  // goes back two super pages to the metadata.
  for (size_t i = 0; i < reservation / kSuperPageSize; ++i)
    SetReservationOffset(pool_, start + i * kSuperPageSize,
                         static_cast<uint16_t>(i));
  // With a gap, the slot lies exactly `alignment` bytes after the start: an alignment of 1 MiB
  // puts it at start + 1 MiB. Smaller alignments are met by the first span page after the
  // metadata.
  const size_t gap = alignment > kSpanPageSize ? alignment - kSpanPageSize : 0;
  const uintptr_t slot = start + kSpanPageSize + gap;
  SlotSpan* entries = reinterpret_cast<SlotSpan*>(start + metadata_offset_);
  reinterpret_cast<SuperPageExtent*>(entries)->partition = this;
  const size_t p = (kSpanPageSize + gap) / kSpanPageSize;
  if (p != 1) {
    HeapCheck(!(entries[1].offset & kOffsetValid));
    // Entry 1 holds the distance forward to the real span entry: p - 1, or 3 when the span sits in
    // entry 4.
    entries[1].offset = static_cast<uint8_t>((p - 1) | kOffsetSpanFollows);
  }
  SlotSpan* span = &entries[p];
  span->offset = kOffsetValid;
  entries[p + 1].offset = 1 | kOffsetValid;
  DirectMapMetadata* metadata = DirectMapMetadataOf(span);
  SlotBucket& bucket = metadata->bucket;
  bucket = SlotBucket{};
  bucket.slot_size = static_cast<uint32_t>(slot_size);
  // This is 2^42 / slot_size rounded up; a slot of 4 MiB (2^22) gives 2^20.
  bucket.reciprocal = ((uint64_t{1} << 42) - 1) / slot_size + 1;
  bucket.can_store_raw_size = true;
  InitSlotSpan(*span, &bucket);
  syscall_count.fetch_add(1, std::memory_order_relaxed);
  bool committed = TryCommitPages(slot, slot_size);
  if (!committed) {
    // The lock is taken just for the decommit, which works on the partition's shared ring.
    lock_.Acquire();
    DecommitAllEmptySpans();
    lock_.Release();
    committed = TryCommitPages(slot, slot_size);
  }
  if (!committed) {
    if (!(flags & kAllocReturnNull)) {
      // Relies on the report not returning, as the lock is taken again at the end of this branch.
      lock_.Acquire();
      StopUnlessNull(flags, kSiteCommitFailed, slot_size);
    }
    GiveBackReservation(start, reservation);
    reserved_direct_map_bytes.fetch_sub(reservation, std::memory_order_relaxed);
    lock_.Acquire();
    return 0;
  }
  AddCommitted(slot_size);
  // A free list of one slot lets PopSlot hand out this block like one from a bucket.
  WriteLink(slot, 0);
  span->free_list_head = slot;
  span->state &= static_cast<uint16_t>(~SlotSpan::kSorted);
  metadata->record = {nullptr, nullptr, &bucket, reservation, gap};
  // Until here no other thread could reach the mapping; the list it now joins is guarded by the
  // lock.
  lock_.Acquire();
  DirectMapRecord& record = metadata->record;
  record.next = direct_map_list_;
  if (direct_map_list_) direct_map_list_->prev = &record;
  direct_map_list_ = &record;
  bucket.active = span;
  *span_out = span;
  span->raw_size() = raw_size;
  return PopSlot(*span, metadata_offset_);
}

// Entered and left with the lock held, which is dropped for the system calls. By then the record
// is off the list, so no other thread finds the mapping through it.
void HeapPartition::UnmapDirect(SlotSpan* span) {
  DirectMapMetadata* metadata = DirectMapMetadataOf(span);
  DirectMapRecord& record = metadata->record;
  if (record.prev)
    record.prev->next = record.next;
  else
    direct_map_list_ = record.next;
  if (record.next) record.next->prev = record.prev;
  // The sizes and the start are read first, because the record lies in the reservation that is
  // about to be decommitted. The start is found by masking, which relies on the slot lying in the
  // first super page.
  const size_t reservation = record.reservation_size;
  const uintptr_t start = SpanStart(span, metadata_offset_) & ~kSuperPageMask;
  committed_bytes.fetch_sub(metadata->bucket.slot_size, std::memory_order_relaxed);
  reserved_direct_map_bytes.fetch_sub(reservation, std::memory_order_relaxed);
  lock_.Release();
  GiveBackReservation(start, reservation);
  lock_.Acquire();
}

// Handles a span that was full, one that has just emptied, or both at once when it has a single
// slot. A span that still has allocated slots goes no further than the active list.
void HeapPartition::SlotSpanFreeSlowPath(SlotSpan* span) {
  SlotBucket* bucket = span->bucket;
  if (span->marked_full()) {
    span->counts &= ~SlotSpan::kMarkedFull;
    span->next = bucket->active == SentinelSlotSpan() ? nullptr : bucket->active;
    bucket->active = span;
    bucket->RemoveFullSpan();
  }
  if (span->allocated()) return;
  if (bucket->is_direct_mapped()) return UnmapDirect(span);
  // The walk files this span under the empty ones and picks another. An empty span deeper in the
  // list is filed when a later walk reaches it.
  if (bucket->active == span) SelectActiveSpan(bucket);
  if (span->stores_raw_size()) span->raw_size() = 0;
  empty_span_dirty_bytes.fetch_add(DirtyBytes(span), std::memory_order_relaxed);
  ExtentOf(SpanStart(span, metadata_offset_), metadata_offset_)->nonempty_spans--;
  // A span reused and emptied again while in the ring keeps its old place.
  if (span->in_empty_ring()) return;
  const uint16_t i = ring_index_;
  HeapCheck(i < 1024);
  SlotSpan* evicted = ring_[i];
  // The ring place may hold a span that was taken into use again, so it is decommitted only if it
  // is still empty.
  if (evicted && evicted != span) {
    evicted->state &= static_cast<uint16_t>(~SlotSpan::kInEmptyRing);
    if (evicted->is_empty()) DecommitEmptySpan(evicted);
  }
  ring_[i] = span;
  // Bits 2 to 11 hold the ring index, enough for 0 to 1023: index 5 is stored as 20.
  span->state = static_cast<uint16_t>((span->state & ~(0x3FF << 2)) | i << 2 |
                                      SlotSpan::kInEmptyRing);
  ring_index_ = static_cast<uint16_t>(i + 1 == ring_size_ ? 0 : i + 1);
  const uint64_t committed = committed_bytes.load(std::memory_order_relaxed);
  const uint64_t dirty = empty_span_dirty_bytes.load(std::memory_order_relaxed);
  // Empty spans may stay dirty up to an eighth of what is committed; past
  // that, at least half of them go, so that the next frees do not come
  // straight back here.
  const uint64_t limit = committed >> empty_span_limit_shift;
  if (dirty > limit) {
    // With a limit of 10 MiB, 12 MiB of dirty spans are cut to 6 and 30 MiB to 10.
    const uint64_t target = limit < dirty / 2 ? limit : dirty / 2;
    DecommitEmptySpans(target);
  }
}

// Takes a span out of the ring and gives up its pages if it is still empty. It stays in its
// bucket's list, where AllocSlowPath knows it by its missing free list and moves it to the
// decommitted ones.
void HeapPartition::DecommitEmptySpan(SlotSpan* span) {
  span->state &= static_cast<uint16_t>(~SlotSpan::kInEmptyRing);
  if (span->is_empty()) {
    empty_span_dirty_bytes.fetch_sub(DirtyBytes(span), std::memory_order_relaxed);
    syscall_count.fetch_add(1, std::memory_order_relaxed);
    const size_t bytes = span->bucket->span_bytes();
    // The pages are kept accessible, which is why the recommit in AllocSlowPath cannot fail.
    DecommitPages(SpanStart(span, metadata_offset_), bytes, true);
    committed_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    span->free_list_head = 0;
    span->state &= static_cast<uint16_t>(~SlotSpan::kSorted);
    span->set_unprovisioned(0);
  }
  if (ring_[span->ring_index()] == span) ring_[span->ring_index()] = nullptr;
}

// Starts at the place to be overwritten next, so older entries go first. One round over the array
// ends the loop even if the target is not met; entries in use again are just dropped from the
// ring.
void HeapPartition::DecommitEmptySpans(size_t target) {
  size_t i = ring_index_;
  for (size_t n = 0; n < 1024; ++n, i = (i + 1) % 1024) {
    if (empty_span_dirty_bytes.load(std::memory_order_relaxed) <= target) return;
    if (ring_[i]) DecommitEmptySpan(ring_[i]);
  }
}

// Process-wide partitions -----------------------------------------------------

HeapPartition* InternalPartition() {
  // Built in static storage with placement new, so no destructor runs at exit and late callers
  // still find it.
  alignas(HeapPartition) static unsigned char storage[sizeof(HeapPartition)];
  static HeapPartition* const partition =
      new (storage) HeapPartition(HeapPartitionOptions{});
  return partition;
}

// Both branches ask for zeroed memory, and InternalFree must be built with the same setting to
// match.
void* InternalAlloc(size_t size) {
#if defined(ZV_HEAP_SHIM)
  return InternalPartition()->TryAllocZeroed(size);
#else
  return calloc(1, size);
#endif
}

void InternalFree(void* ptr) {
#if defined(ZV_HEAP_SHIM)
  if (ptr) InternalPartition()->FreeInPartition(ptr);
#else
  free(ptr);
#endif
}

namespace {

// Every heap lock, so that the child finds none held by a thread it does
// not have. The address space's locks come after the partitions': the
// direct-map path drops its partition's lock while it reserves, and a
// reservation made then must not be cut off by the fork.
void BeforeFork() {
  // Held until AfterFork, so the list walked there is the one whose locks were taken here.
  g_list_lock.Acquire();
  for (HeapPartition* p = g_list_head; p; p = p->next_partition())
    p->lock().Acquire();
  AcquireAddressSpaceLocksForFork();
  ThreadCacheRegistry::Get().lock().Acquire();
}

template <bool kChild>
void AfterFork() {
  auto release = [](HeapLock& lock) {
    if (kChild)
      lock.ReleaseInChild();
    else
      lock.Release();
  };
  // Releases in the reverse of the order in which BeforeFork acquired, hence the walk from the
  // tail back.
  release(ThreadCacheRegistry::Get().lock());
  ReleaseAddressSpaceLocksAfterFork(kChild);
  HeapPartition* tail = g_list_head;
  while (tail && tail->next_partition()) tail = tail->next_partition();
  for (HeapPartition* p = tail; p; p = p->previous_partition())
    release(p->lock());
  release(g_list_lock);
  // The child has just the forking thread, so the cached total is worked out anew.
  if (kChild) ThreadCacheRegistry::Get().RecomputeCachedBytes();
}

std::atomic<int> g_fork_handlers_state{0};

}  // namespace

std::atomic<bool> g_defer_fork_handlers{false};

void RegisterHeapForkHandlers() {
  // A deferred call leaves the state at 0, so a later call can still register.
  if (g_defer_fork_handlers.load(std::memory_order_relaxed)) return;
  int expected = 0;
  // The first caller alone registers. With the handlers in place twice, BeforeFork would run twice
  // and take each lock while already holding it.
  if (!g_fork_handlers_state.compare_exchange_strong(expected, 1)) return;
  HeapCheck(pthread_atfork(&BeforeFork, &AfterFork<false>, &AfterFork<true>) == 0);
}

}  // namespace base::allocator
