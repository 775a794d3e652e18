// Heap statistics (one dump operation that hands totals and per-bucket
// records to a caller's dumper) and the registry of thread stack tops.

#ifndef BASE_ALLOCATOR_HEAP_HEAP_STATS_H_
#define BASE_ALLOCATOR_HEAP_HEAP_STATS_H_

#include <cstddef>
#include <cstdint>

#include "base/allocator/heap/page_allocator.h"
#include "base/allocator/heap/thread_cache.h"

namespace base::allocator {

class HeapPartition;
struct SlotSpan;

struct HeapPartitionTotals {
  uint64_t total_mmapped_bytes;
  uint64_t total_committed_bytes;
  uint64_t max_committed_bytes;
  uint64_t total_allocated_bytes;
  uint64_t max_allocated_bytes;
  uint64_t total_resident_bytes;
  uint64_t total_active_bytes;
  uint64_t total_active_count;
  uint64_t total_decommittable_bytes;
  uint64_t total_discardable_bytes;
  uint64_t guarded_freed_bytes;
  uint64_t guarded_freed_count;
  uint64_t cumulative_guarded_freed_bytes;
  uint64_t cumulative_guarded_freed_count;
  uint8_t has_thread_cache;
  ThreadCacheStats current_thread_cache_stats;
  ThreadCacheStats all_thread_caches_stats;
  uint8_t has_quarantine;
  uint64_t quarantine_count;
  uint64_t quarantine_size;
  uint64_t cumulative_quarantine_count;
  uint64_t cumulative_quarantine_size;
  uint64_t quarantine_immediately_freed;
  uint64_t syscall_count;
  uint64_t syscall_total_time;
  uint64_t further_counter;
};

struct BucketStats {
  uint8_t is_valid;
  uint8_t is_direct_map;
  uint32_t bucket_slot_size;
  uint32_t allocated_slot_span_size;
  uint32_t active_bytes;
  uint32_t active_count;
  uint32_t resident_bytes;
  uint32_t decommittable_bytes;
  uint32_t discardable_bytes;
  uint32_t num_full_slot_spans;
  uint32_t num_active_slot_spans;
  uint32_t num_empty_slot_spans;
  uint32_t num_decommitted_slot_spans;
};

class HeapStatsDumper {
 public:
  virtual ~HeapStatsDumper() = default;
  virtual void ReportTotals(const char* name,
                            const HeapPartitionTotals& totals) = 0;
  virtual void ReportBucket(const char* name, const BucketStats& stats) = 0;
};

// Whole system pages of the span that hold no live data.
size_t SlotSpanDiscardableBytes(HeapPartition* partition, SlotSpan* span,
                                bool count_only);

class ThreadStackRegistry {
 public:
  struct Entry {
    int32_t thread_id;
    uintptr_t stack_top;
  };
  static ThreadStackRegistry& Get();
  void Register(uintptr_t stack_top);
  void Unregister();
  // For tests.
  bool ContainsCurrentThreadForTesting();
  size_t size() const { return size_; }

 private:
  size_t LowerBound(int32_t id) const;
  HeapLock lock_;
  Entry* entries_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// An address just above a 128-byte buffer in the caller's frame: always
// inlined, so that the buffer, and with it the caller's own locals below
// the returned address, belong to the caller's frame.
__attribute__((always_inline)) inline uintptr_t ApproximateStackTop() {
  volatile char buffer[128];
  buffer[0] = 0;
  return reinterpret_cast<uintptr_t>(&buffer[0]) + sizeof(buffer);
}

// Pushes a marker word (0xCDCDCD) and the callee-saved registers rbx and
// r12 to r15 onto the stack, then calls the visitor with its two arguments
// and the resulting stack pointer: the pushed words lie at that pointer,
// r15 first and the marker last.
void PushRegistersAndVisit(void* a, void* b,
                           void (*visitor)(void*, void*, uintptr_t));

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_HEAP_STATS_H_
