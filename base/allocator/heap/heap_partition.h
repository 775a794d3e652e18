// One independent heap: its buckets, slot spans, super pages, lock,
// counters and options. Every slot is found again from its address alone.

#ifndef BASE_ALLOCATOR_HEAP_HEAP_PARTITION_H_
#define BASE_ALLOCATOR_HEAP_HEAP_PARTITION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/allocator/heap/page_allocator.h"
#include "base/allocator/heap/quarantine.h"
#include "base/allocator/heap/slot_span.h"

namespace base::allocator {

class HeapStatsDumper;

struct HeapPartitionOptions {
  uint8_t thread_cache = 0;
  uint64_t thread_cache_index = ~uint64_t{0};
  uint8_t set_to_one = 1;  // not read by initialisation
  uint8_t guarded_pointers = 0;
  uint8_t configurable_pool = 0;
  uint32_t extra_extras = 0;
  QuarantineConfig quarantine;
  QuarantineConfig thread_quarantine;
  QuarantineConfig second_quarantine;
  uint8_t zero_freed_memory = 0;
  uint32_t protection_key = ~uint32_t{0};
  uint8_t isolation = 0;
  uint8_t use_size_on_free = 0;
  uint8_t verify_size_on_free = 1;
};

// Flags of the slow path.
inline constexpr uint32_t kAllocReturnNull = 0x01;
inline constexpr uint32_t kAllocZeroFill = 0x02;
inline constexpr uint32_t kAllocDefault = 0x10;
inline constexpr uint32_t kAllocOnlyCommitted = 0x20;

class HeapPartition {
 public:
  explicit HeapPartition(const HeapPartitionOptions& options);
  HeapPartition(const HeapPartition&) = delete;
  HeapPartition& operator=(const HeapPartition&) = delete;

  void Init(const HeapPartitionOptions& options);

  void* Alloc(size_t size) { return AllocWithFlags(kAllocDefault, size); }
  void* TryAlloc(size_t size) {
    return AllocWithFlags(kAllocDefault | kAllocReturnNull, size);
  }
  void* AllocZeroed(size_t size) {
    return AllocWithFlags(kAllocDefault | kAllocZeroFill, size);
  }
  void* TryAllocZeroed(size_t size) {
    return AllocWithFlags(kAllocDefault | kAllocZeroFill | kAllocReturnNull,
                          size);
  }
  void* AlignedAlloc(size_t alignment, size_t size) {
    return AlignedAllocWithFlags(kAllocDefault, alignment, size);
  }
  void* TryAlignedAlloc(size_t alignment, size_t size) {
    return AlignedAllocWithFlags(kAllocDefault | kAllocReturnNull, alignment,
                                 size);
  }
  void* Realloc(void* ptr, size_t size);
  void* TryRealloc(void* ptr, size_t size);
  void* ReallocWithQuarantine(void* ptr, size_t size);
  // Free with the partition known (the allocator's own containers).
  void FreeInPartition(void* ptr);
  size_t CapacityForSize(size_t size) const;
  [[noreturn]] void OutOfMemory(size_t size);
  void DumpStats(const char* name, bool light_dump, bool detailed,
                 HeapStatsDumper* dumper);

  // The slow paths of span life cycle, under the partition lock.
  uintptr_t AllocSlowPath(SlotBucket* bucket, uint32_t flags, size_t raw_size,
                          size_t slot_alignment, SlotSpan** span_out,
                          bool* is_zero);
  bool SelectActiveSpan(SlotBucket* bucket);
  void SlotSpanFreeSlowPath(SlotSpan* span);
  void DecommitEmptySpan(SlotSpan* span);
  void DecommitEmptySpans(size_t target);
  void DecommitAllEmptySpans() { DecommitEmptySpans(0); }

  // Used by every free path once the slot is known.
  void FreeSlot(uintptr_t slot, SlotSpan* span, bool with_quarantine);
  // The central free after the guarded-pointer and cache steps.
  void FreeCentrally(uintptr_t slot, SlotSpan* span);
  // The same with the lock already held.
  void FreeCentrallyLocked(uintptr_t slot, SlotSpan* span);
  // Bucket index of a slot span's bucket. A direct-mapped slot's bucket
  // lives in its own metadata, not in the table.
  size_t BucketIndexOf(const SlotBucket* bucket) const {
    if (bucket->is_direct_mapped()) return kDirectMapBucketIndex;
    return static_cast<size_t>(bucket - buckets_);
  }
  bool CheckIntegrity() const {
    return (reinterpret_cast<uintptr_t>(this) ^ integrity_) == ~uintptr_t{0};
  }

  // Accessors.
  HeapLock& lock() { return lock_; }
  // In the isolated pool, its pages carrying the partition's protection
  // key.
  bool isolated() const { return isolation_ != 0; }
  uint32_t protection_key() const { return protection_key_; }
  // The access of the partition's committed pages.
  PageAccessConfig ReadWrite() const {
    return MakeAccess(kReadWrite, isolated() ? protection_key_ : 0);
  }
  uint32_t extras() const { return extras_; }
  uint8_t distribution() const { return distribution_; }
  bool has_thread_cache() const { return thread_cache_on_; }
  uint64_t thread_cache_index() const { return thread_cache_index_; }
  bool has_guarded_pointers() const { return guarded_pointers_on_; }
  PoolHandle pool() const { return pool_; }
  uintptr_t pool_base() const { return pool_base_; }
  uintptr_t pool_base_mask() const { return pool_base_mask_; }
  uintptr_t metadata_offset() const { return metadata_offset_; }
  SlotBucket& bucket(size_t index) { return buckets_[index]; }
  HeapLock& thread_cache_creation_lock() { return thread_cache_creation_lock_; }
  QuarantineBranch& quarantine_branch(int i) { return branches_[i]; }
  QuarantineStats& quarantine_stats() { return quarantine_stats_; }
  const QuarantineConfig& thread_quarantine_config() const {
    return thread_quarantine_;
  }
  size_t empty_ring_size() const { return ring_size_; }
  void set_empty_ring_size_for_testing(uint16_t n) { ring_size_ = n; }
  bool use_size_on_free() const { return use_size_on_free_; }
  bool verify_size_on_free() const { return verify_size_on_free_; }
  HeapPartition* next_partition() const { return next_; }
  HeapPartition* previous_partition() const { return prev_; }

  // Counters.
  std::atomic<uint64_t> committed_bytes{0};
  std::atomic<uint64_t> max_committed_bytes{0};
  std::atomic<uint64_t> reserved_super_page_bytes{0};
  std::atomic<uint64_t> reserved_direct_map_bytes{0};
  std::atomic<uint64_t> allocated_bytes{0};
  std::atomic<uint64_t> max_allocated_bytes{0};
  std::atomic<uint64_t> syscall_count{0};
  std::atomic<uint64_t> syscall_time{0};
  std::atomic<uint64_t> guarded_freed_bytes{0};
  std::atomic<uint64_t> guarded_freed_count{0};
  std::atomic<uint64_t> cumulative_guarded_freed_bytes{0};
  std::atomic<uint64_t> cumulative_guarded_freed_count{0};
  std::atomic<uint64_t> empty_span_dirty_bytes{0};
  uint32_t empty_span_limit_shift = 3;

  void AddAllocated(uint64_t bytes);
  void AddCommitted(uint64_t bytes);

  // Process-wide list of partitions, for fork.
  static HeapLock& ListLock();
  static HeapPartition* ListHead();

 private:
  void* AllocWithFlags(uint32_t flags, size_t size);
  void* AlignedAllocWithFlags(uint32_t flags, size_t alignment, size_t size);
  void* ReallocInternal(void* ptr, size_t size, int mode);
  [[nodiscard]] bool TryResizeDirectMapped(SlotSpan* span, size_t size);
  // Counts a reallocation that kept its block in the calling thread's
  // cache statistics, when it has a cache.
  void CountReallocation();
  uintptr_t AllocFromBucket(size_t index, uint32_t flags, size_t raw,
                            size_t slot_alignment, bool* is_zero);
  SlotSpan* AllocNewSpan(SlotBucket* bucket, uint32_t flags,
                         size_t slot_alignment);
  // 0 once a new super page is the current one; otherwise the crash-dump
  // marker of the step that failed, with nothing of the reservation left.
  [[nodiscard]] int ReserveSuperPage(SlotBucket* bucket);
  // Returns when `flags` ask for null; otherwise stops through OutOfMemory
  // with `site` on the stack.
  void StopUnlessNull(uint32_t flags, int site, size_t size);
  [[nodiscard]] bool CommitOrDecommitEmptyAndRetry(uintptr_t address,
                                                   size_t length);
  // The metadata page of a new reservation and, with guarded pointers, its
  // in-slot count table page.
  [[nodiscard]] bool CommitReservationMetadata(uintptr_t reservation);
  // Gives a reservation back to the pool, offset entries first.
  void GiveBackReservation(uintptr_t start, size_t length);
  uintptr_t DirectMap(uint32_t flags, size_t raw_size, size_t alignment,
                      SlotSpan** span_out);
  void UnmapDirect(SlotSpan* span);
  void LinkIntoList();
  // Read-write access for the partition's pages, with its protection key
  // when it is isolated.
  [[nodiscard]] bool TryCommitPages(uintptr_t address, size_t length);

  uint8_t distribution_ = 0;
  bool thread_cache_on_ = false;
  uint64_t thread_cache_index_ = ~uint64_t{0};
  bool guarded_pointers_on_ = false;
  uint64_t in_slot_metadata_size_ = 0;
  PoolHandle pool_ = kNoPool;
  uintptr_t pool_base_ = 0;
  uintptr_t pool_base_mask_ = ~uintptr_t{0};
  uintptr_t pool_offset_mask_ = ~uintptr_t{0};
  bool zero_freed_memory_ = false;
  QuarantineConfig thread_quarantine_;
  uint32_t protection_key_ = ~uint32_t{0};
  uint8_t isolation_ = 0;
  uint32_t extras_ = 0;
  uintptr_t metadata_offset_ = 0;
  bool use_size_on_free_ = false;
  bool verify_size_on_free_ = true;
  HeapLock lock_;
  SlotBucket buckets_[kNumBuckets + 1] = {};
  bool initialised_ = false;

  uintptr_t next_super_page_ = 0;
  uintptr_t next_free_span_page_ = 0;
  uintptr_t span_pages_end_ = 0;
  SuperPageExtent* current_extent_ = nullptr;
  SuperPageExtent* first_extent_ = nullptr;
  DirectMapRecord* direct_map_list_ = nullptr;

  SlotSpan* ring_[1024] = {};
  uint16_t ring_index_ = 0;
  uint16_t ring_size_ = 16;

  uintptr_t integrity_ = 0;
  HeapLock thread_cache_creation_lock_;
  QuarantineStats quarantine_stats_;
  QuarantineBranch branches_[2];
  uint64_t (*time_source_)() = nullptr;
  HeapPartition* next_ = nullptr;
  HeapPartition* prev_ = nullptr;

  friend struct HeapPartitionTestPeer;
};

// Free paths that find the partition from the address.
void HeapPartitionFree(void* ptr);
void HeapPartitionFreeWithHookCheck(void* ptr);
void HeapPartitionFreeWithQuarantine(void* ptr);
// The runtime's own release of malloc-heap blocks: the checks and the
// guarded-pointer step of every free, then the owning partition's second
// global quarantine branch, which frees the slot at once while disabled.
void HeapPartitionFreeWithSecondQuarantine(void* ptr);
void HeapPartitionFreeWithSize(void* ptr, size_t size);
void HeapPartitionFreeWithSizeAndQuarantine(void* ptr, size_t size);
void HeapPartitionFreeWithSizeAndAlignment(void* ptr, size_t size,
                                           size_t alignment);
// Usable bytes of a block; 0 for null.
size_t UsableSize(const void* ptr);
// The span and partition of a heap block; traps outside the pools.
SlotSpan* SlotSpanOfBlock(uintptr_t address, HeapPartition** partition);

// The partition of the heap's own bookkeeping.
HeapPartition* InternalPartition();
// The heap's containers: the internal partition when the heap serves the
// process, the C library otherwise (so a process on the C library's heap
// maps no heap pools).
void* InternalAlloc(size_t size);
void InternalFree(void* ptr);

// Registers the fork handlers once. Called after a partition is
// initialised and its locks are free: registering may allocate.
void RegisterHeapForkHandlers();

// The monotonic clock in microseconds (the partitions' time source).
uint64_t HeapMonotonicMicros();

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_HEAP_PARTITION_H_
