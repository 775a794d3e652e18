/*
 * Collects a partition's memory figures for a dumper, keeps a table of thread stack tops, and puts
 * saved registers on the stack for a visitor. DumpStats walks the bucket lists under the
 * partition's lock; there AddSpan sorts a span by its state, and SlotSpanDiscardableBytes looks
 * for whole free pages when detail is wanted. Results go into buffers allocated beforehand, and
 * the dumper is called only once the lock is released, buckets first and totals last. The
 * stack-top table is an array sorted by thread id, under a lock of its own.
 */
#include "base/allocator/heap/heap_stats.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "base/allocator/heap/heap_partition.h"
#include "base/allocator/heap/slot_span.h"

namespace base::allocator {

namespace {

// Bounds the direct maps that DumpStats visits, and with them both the buffer of sizes and the
// time spent on that list under the lock.
constexpr size_t kMaxReportedDirectMaps = 4096;

// Adding the page size less one before masking leaves an exact multiple unchanged: with 4 KiB
// pages 4096 stays 4096 and 4097 becomes 8192.
uintptr_t RoundUpPage(uintptr_t v) {
  return (v + kSystemPageSize - 1) & ~(kSystemPageSize - 1);
}
uintptr_t RoundDownPage(uintptr_t v) { return v & ~(kSystemPageSize - 1); }

// A bucket's byte counts, summed in 64 bits: one bucket may hold more than
// its 32-bit record can say, and the totals take the exact sums.
struct BucketSums {
  uint64_t active_bytes = 0;
  uint64_t active_count = 0;
  uint64_t resident_bytes = 0;
  uint64_t decommittable_bytes = 0;
  uint64_t discardable_bytes = 0;
};

// Clamps instead of truncating: 5 GiB is reported as 0xFFFFFFFF, where a plain cast would leave 1
// GiB.
uint32_t Saturated32(uint64_t value) {
  return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Adds one listed span to its bucket's figures. The caller holds the partition's lock, since the
// span's counters and free list must not change while they are read. A decommitted span is counted
// but adds no bytes.
void AddSpan(HeapPartition* partition, SlotSpan* span, BucketStats& stats,
             BucketSums& sums, bool detailed) {
  const SlotBucket& bucket = *span->bucket;
  if (span->is_decommitted()) {
    ++stats.num_decommitted_slot_spans;
    return;
  }
  sums.active_count += span->allocated();
  sums.active_bytes += span->stores_raw_size()
                           ? uint64_t{span->raw_size()}
                           : uint64_t{span->allocated()} * bucket.slot_size;
  // Only provisioned slots count as resident, rounded up to whole pages: 10 provisioned slots of
  // 1008 bytes make 10080 bytes, so 12288 with 4 KiB pages.
  const uint64_t resident = RoundUpPage(
      size_t{bucket.slots_per_span() - span->unprovisioned()} * bucket.slot_size);
  sums.resident_bytes += resident;
  if (detailed)
    sums.discardable_bytes += SlotSpanDiscardableBytes(partition, span, true);
  if (span->is_empty()) {
    ++stats.num_empty_slot_spans;
    // Nothing in an empty span is live, so all its resident pages count here.
    // SlotSpanDiscardableBytes returns 0 when nothing is allocated, which keeps the same pages out
    // of the discardable sum.
    sums.decommittable_bytes += resident;
  } else if (span->allocated() == bucket.slots_per_span()) {
    // Adds to the figure taken from full_spans(), because a span with no slot left can still be
    // met on a walked list.
    ++stats.num_full_slot_spans;
  } else {
    ++stats.num_active_slot_spans;
  }
}

}  // namespace

// Marks the free slots in a map built from the free list, then counts the pages behind the last
// used slot and, for slots of a page or more, the pages inside free slots. Nothing is changed in
// the span. The free list must hold still meanwhile, which DumpStats ensures with its lock.
size_t SlotSpanDiscardableBytes(HeapPartition* partition, SlotSpan* span,
                                bool /*count_only*/) {
  const SlotBucket& bucket = *span->bucket;
  const size_t size = bucket.slot_size;
  if (size < 64 || span->allocated() == 0) return 0;
  if (span->stores_raw_size()) return size - RoundUpPage(span->raw_size());
  const uintptr_t start = SpanStart(span, partition->metadata_offset());
  const size_t provisioned = bucket.slots_per_span() - span->unprovisioned();
  // Keeps the indices used below inside free_slot, whose size is fixed at compile time.
  if (provisioned > kMaxSlotsPerSpan) HeapTrap();
  bool free_slot[kMaxSlotsPerSpan] = {};
  // Ends up as the tail of the free list. With an empty list it stays at a value that matches no
  // slot.
  size_t last_index = provisioned;
  for (uintptr_t s = span->free_list_head; s; s = DecodeFreeListLink(s, bucket.slot_size)) {
    // A link into another span of the same super page passes the list's
    // own checks; here it would mark a slot outside this span's map.
    if (s < start) HeapTrap();
    const size_t i = (s - start) / size;
    if (i >= provisioned) HeapTrap();
    free_slot[i] = true;
    last_index = i;
  }
  size_t discardable = 0;
  // With 16 provisioned slots of 1024 bytes whose last 6 are free, end_used drops to 10. The used
  // part then rounds up to 12288, the provisioned part ends at 16384, and one 4 KiB page is
  // counted.
  size_t end_used = provisioned;
  while (end_used > 0 && free_slot[end_used - 1]) --end_used;
  const uintptr_t used_end = RoundUpPage(start + end_used * size);
  const uintptr_t provisioned_end = RoundUpPage(start + provisioned * size);
  if (provisioned_end > used_end) discardable += provisioned_end - used_end;
  if (size >= kSystemPageSize) {
    for (size_t i = 0; i < end_used; ++i) {
      if (!free_slot[i]) continue;
      const uintptr_t slot = start + i * size;
      // The first 16 bytes are left out because a free slot carries its list link there; the tail
      // of the list leads nowhere and needs none. A page-aligned free slot of 8192 bytes thus
      // yields 4096 bytes, or all 8192 if it is the tail.
      const uintptr_t begin = RoundUpPage(slot + (i == last_index ? 0 : 16));
      const uintptr_t end = RoundDownPage(slot + size);
      if (end > begin) discardable += end - begin;
    }
  }
  return discardable;
}

// A light dump goes without both buffers and reports totals alone; a null buffer has the same
// effect on the records it would have held. The dumper runs with the lock released, so one that
// uses this partition does not wait for a lock its own thread holds.
void HeapPartition::DumpStats(const char* name, bool light_dump, bool detailed,
                              HeapStatsDumper* dumper) {
  // 16 KiB: a direct-mapped slot size fits in 32 bits.
  uint32_t* direct_sizes = nullptr;
  if (!light_dump)
    direct_sizes = static_cast<uint32_t*>(
        InternalAlloc(kMaxReportedDirectMaps * sizeof(uint32_t)));
  HeapPartitionTotals totals;
  memset(&totals, 0, sizeof(totals));
  totals.syscall_count = syscall_count.load();
  totals.syscall_total_time = syscall_time.load();
  BucketStats* bucket_stats =
      light_dump ? nullptr
                 : static_cast<BucketStats*>(
                       InternalAlloc(kNumBuckets * sizeof(BucketStats)));
  size_t direct_count = 0;
  {
    HeapLockScope scope(lock_);
    totals.total_mmapped_bytes =
        reserved_super_page_bytes.load() + reserved_direct_map_bytes.load();
    totals.total_committed_bytes = committed_bytes.load();
    totals.max_committed_bytes = max_committed_bytes.load();
    totals.total_allocated_bytes = allocated_bytes.load();
    totals.max_allocated_bytes = max_allocated_bytes.load();
    totals.guarded_freed_bytes = guarded_freed_bytes.load();
    totals.guarded_freed_count = guarded_freed_count.load();
    totals.cumulative_guarded_freed_bytes = cumulative_guarded_freed_bytes.load();
    totals.cumulative_guarded_freed_count = cumulative_guarded_freed_count.load();
    for (size_t i = 0; i < kNumBuckets; ++i) {
      SlotBucket& b = buckets_[i];
      BucketStats stats;
      memset(&stats, 0, sizeof(stats));
      // The active list may point at the sentinel instead of a real span, so a non-null pointer
      // alone does not prove use.
      const bool in_use = (b.active && b.active != SentinelSlotSpan()) ||
                          b.empty || b.decommitted || b.full_spans();
      if (in_use) {
        stats.is_valid = 1;
        stats.num_full_slot_spans = b.full_spans();
        stats.bucket_slot_size = b.slot_size;
        stats.allocated_slot_span_size = b.pages_per_span() * kSystemPageSize;
        BucketSums sums;
        // The spans in this count are not reached by the list walk below, so their bytes are
        // derived from the count, at full slot size. Widening before the multiplication keeps a
        // large product from wrapping at 32 bits.
        sums.active_count = uint64_t{b.full_spans()} * b.slots_per_span();
        sums.active_bytes = sums.active_count * b.slot_size;
        // A full span touches its pages, not the rest of its last span page.
        sums.resident_bytes =
            uint64_t{b.full_spans()} * stats.allocated_slot_span_size;
        for (SlotSpan* list : {b.active, b.empty, b.decommitted})
          for (SlotSpan* s = list; s && s != SentinelSlotSpan(); s = s->next)
            AddSpan(this, s, stats, sums, detailed);
        stats.active_count = Saturated32(sums.active_count);
        stats.active_bytes = Saturated32(sums.active_bytes);
        stats.resident_bytes = Saturated32(sums.resident_bytes);
        stats.decommittable_bytes = Saturated32(sums.decommittable_bytes);
        stats.discardable_bytes = Saturated32(sums.discardable_bytes);
        totals.total_resident_bytes += sums.resident_bytes;
        totals.total_active_bytes += sums.active_bytes;
        totals.total_active_count += sums.active_count;
        totals.total_decommittable_bytes += sums.decommittable_bytes;
        totals.total_discardable_bytes += sums.discardable_bytes;
      }
      // Copied for unused buckets too: the reporting loop tests is_valid in each entry, so none
      // may be left unwritten.
      if (bucket_stats) bucket_stats[i] = stats;
    }
    // A direct map counts as one live slot that is fully resident. The bound applies to the totals
    // as well, even in a light dump that has no buffer to fill.
    for (DirectMapRecord* r = direct_map_list_;
         r && direct_count < kMaxReportedDirectMaps; r = r->next, ++direct_count) {
      totals.total_resident_bytes += r->bucket->slot_size;
      totals.total_active_bytes += r->bucket->slot_size;
      ++totals.total_active_count;
      if (direct_sizes) direct_sizes[direct_count] = r->bucket->slot_size;
    }
    if (thread_cache_on_) {
      totals.has_thread_cache = 1;
      ThreadCacheRegistry::Get().DumpStats(true, &totals.current_thread_cache_stats,
                                           thread_cache_index_);
      ThreadCacheRegistry::Get().DumpStats(false, &totals.all_thread_caches_stats,
                                           thread_cache_index_);
    }
    if (thread_quarantine_.enabled) {
      totals.has_quarantine = 1;
      totals.quarantine_count = quarantine_stats_.count.load();
      totals.quarantine_size = quarantine_stats_.size_in_bytes.load();
      totals.cumulative_quarantine_count = quarantine_stats_.cumulative_count.load();
      totals.cumulative_quarantine_size =
          quarantine_stats_.cumulative_size_in_bytes.load();
      totals.quarantine_immediately_freed =
          quarantine_stats_.immediately_freed_count.load();
    }
  }
  if (bucket_stats) {
    for (size_t i = 0; i < kNumBuckets; ++i)
      if (bucket_stats[i].is_valid) dumper->ReportBucket(name, bucket_stats[i]);
  }
  if (direct_sizes) {
    for (size_t i = 0; i < direct_count; ++i) {
      // A direct map is presented as a bucket with one full span of one slot, so that the dumper
      // needs no second record type; is_direct_map tells the two apart.
      BucketStats stats;
      memset(&stats, 0, sizeof(stats));
      stats.is_valid = stats.is_direct_map = 1;
      const uint32_t size = direct_sizes[i];
      stats.bucket_slot_size = stats.allocated_slot_span_size = size;
      stats.active_bytes = stats.resident_bytes = size;
      stats.active_count = 1;
      stats.num_full_slot_spans = 1;
      dumper->ReportBucket(name, stats);
    }
  }
  dumper->ReportTotals(name, totals);
  InternalFree(bucket_stats);
  InternalFree(direct_sizes);
}

// ThreadStackRegistry ---------------------------------------------------------

ThreadStackRegistry& ThreadStackRegistry::Get() {
  // Constant initialization means that no constructor has to run first, however early a thread
  // registers.
  static constinit ThreadStackRegistry registry;
  return registry;
}

// Returns the first index whose thread id is not below `id`, or size_ if there is none, so the
// result serves both as a match to verify and as the place to insert. For ids 10, 20, 30, looking
// up 20 gives 1 and 25 gives 2. The caller holds lock_.
size_t ThreadStackRegistry::LowerBound(int32_t id) const {
  size_t low = 0, high = size_;
  while (low < high) {
    const size_t mid = (low + high) / 2;
    if (entries_[mid].thread_id < id)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Keeps the entries sorted and unique by thread id, as LowerBound needs. An id that is already
// present keeps its first stack top.
void ThreadStackRegistry::Register(uintptr_t stack_top) {
  const int32_t id = static_cast<int32_t>(syscall(SYS_gettid));
  HeapLockScope scope(lock_);
  const size_t at = LowerBound(id);
  if (at < size_ && entries_[at].thread_id == id) return;
  if (size_ == capacity_) {
    const size_t capacity = capacity_ ? capacity_ * 2 : 64;
    Entry* grown = static_cast<Entry*>(InternalAlloc(capacity * sizeof(Entry)));
    if (!grown) return;  // the registry is only informative
    if (size_) memcpy(grown, entries_, size_ * sizeof(Entry));
    InternalFree(entries_);
    entries_ = grown;
    capacity_ = capacity;
  }
  // The growth step has made room for one more entry. Old and new ranges overlap, which memcpy
  // would not allow. Inserting id 25 into 10, 20, 30 moves one entry.
  memmove(entries_ + at + 1, entries_ + at, (size_ - at) * sizeof(Entry));
  entries_[at] = {id, stack_top};
  ++size_;
}

// Removes the calling thread's own entry, so it has to run on the thread that registered. An
// unknown id changes nothing, and the array keeps its capacity.
void ThreadStackRegistry::Unregister() {
  const int32_t id = static_cast<int32_t>(syscall(SYS_gettid));
  HeapLockScope scope(lock_);
  const size_t at = LowerBound(id);
  if (at == size_ || entries_[at].thread_id != id) return;
  memmove(entries_ + at, entries_ + at + 1, (size_ - at - 1) * sizeof(Entry));
  --size_;
}

bool ThreadStackRegistry::ContainsCurrentThreadForTesting() {
  const int32_t id = static_cast<int32_t>(syscall(SYS_gettid));
  HeapLockScope scope(lock_);
  const size_t at = LowerBound(id);
  return at < size_ && entries_[at].thread_id == id;
}

// rdi, rsi: the visitor's arguments; rdx: the visitor. Six pushes and the
// return address leave the stack 8 bytes off the call alignment, hence the
// extra 8.
extern "C" __attribute__((visibility("hidden"))) void ZvHeapPushRegistersAndVisit(
    void* a, void* b, void (*visitor)(void*, void*, uintptr_t));
// The visitor moves to rax because rdx must carry its third argument, the stack pointer, taken
// before the alignment gap so that it points at r15's copy. The copies are dropped, not popped:
// the visitor has to preserve those registers anyway. The 56 bytes are six pushes of 8 plus the
// gap.
asm(R"(
  .text
  .p2align 4
  .globl ZvHeapPushRegistersAndVisit
  .hidden ZvHeapPushRegistersAndVisit
  .type ZvHeapPushRegistersAndVisit, @function
ZvHeapPushRegistersAndVisit:
  .cfi_startproc
  pushq $0xCDCDCD
  .cfi_adjust_cfa_offset 8
  pushq %rbx
  .cfi_adjust_cfa_offset 8
  pushq %r12
  .cfi_adjust_cfa_offset 8
  pushq %r13
  .cfi_adjust_cfa_offset 8
  pushq %r14
  .cfi_adjust_cfa_offset 8
  pushq %r15
  .cfi_adjust_cfa_offset 8
  movq %rdx, %rax
  movq %rsp, %rdx
  subq $8, %rsp
  .cfi_adjust_cfa_offset 8
  call *%rax
  addq $56, %rsp
  .cfi_adjust_cfa_offset -56
  ret
  .cfi_endproc
  .size ZvHeapPushRegistersAndVisit, .-ZvHeapPushRegistersAndVisit
)");

// Gives the assembly routine a namespaced C++ entry; the routine itself needs an unmangled name
// that the assembly text can spell.
void PushRegistersAndVisit(void* a, void* b,
                           void (*visitor)(void*, void*, uintptr_t)) {
  ZvHeapPushRegistersAndVisit(a, b, visitor);
}

}  // namespace base::allocator
