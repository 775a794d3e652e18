// The scheduler-loop quarantine: freed slots held back from reuse until the
// branch runs over its capacity or the running task ends, so that a stale
// pointer used within the same task still finds the old object's memory.

#ifndef BASE_ALLOCATOR_HEAP_QUARANTINE_H_
#define BASE_ALLOCATOR_HEAP_QUARANTINE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/allocator/heap/page_allocator.h"

namespace base::allocator {

class HeapPartition;
class ThreadCache;
struct SlotSpan;

struct QuarantineConfig {
  uint64_t capacity = 0;
  uint8_t leak_on_destruction = 0;
  uint8_t enabled = 0;
  uint8_t fill_with_cd = 0;
  uint64_t largest_slot_size = 0xF0000;
};

struct QuarantineStats {
  std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> size_in_bytes{0};
  std::atomic<uint64_t> cumulative_count{0};
  std::atomic<uint64_t> cumulative_size_in_bytes{0};
  std::atomic<uint64_t> immediately_freed_count{0};
};

class QuarantineBranch {
 public:
  struct Entry {
    uintptr_t slot_start;
    size_t bucket_index;
  };

  constexpr QuarantineBranch() = default;
  void Init(HeapPartition* partition, ThreadCache* thread_cache);
  void Configure(QuarantineStats& stats, const QuarantineConfig& config);
  // Keeps the slot, or frees it now when it cannot be held.
  void Quarantine(uintptr_t slot_start, SlotSpan* span, size_t bucket_index,
                  size_t slot_size);
  void PurgeAll();
  void PurgeUnlessLeaking();
  // Thread-bound branches at thread exit: empties and gives the storage back.
  void Destroy();
  void Pause();
  void Resume();

  bool enabled() const { return enabled_; }
  bool paused() const { return pause_count_ > 0; }
  size_t size_in_bytes() const { return bytes_held_; }
  size_t entry_count() const { return entry_count_; }
  const Entry* entries() const { return entries_; }

 private:
  bool is_global() const { return thread_cache_ == nullptr; }
  void FreeNow(uintptr_t slot_start, SlotSpan* span, size_t bucket_index);
  // Frees the entries from `keep` to the end, last first.
  void FreeEntriesFrom(size_t keep);
  void Append(Entry entry);

  HeapPartition* partition_ = nullptr;
  ThreadCache* thread_cache_ = nullptr;
  QuarantineStats* stats_ = nullptr;
  HeapLock lock_;
  HeapRandom random_;
  bool enabled_ = false;
  bool fill_with_cd_ = false;
  bool leak_on_destruction_ = false;
  uint16_t largest_bucket_index_ = 110;
  uint32_t disable_count_ = 0;
  Entry* entries_ = nullptr;
  size_t entry_count_ = 0;
  size_t entry_capacity_ = 0;
  size_t bytes_held_ = 0;
  std::atomic<size_t> capacity_{0};
  uint32_t pause_count_ = 0;
  QuarantineConfig config_;
};

void QuarantinePause(QuarantineBranch& branch);
void QuarantineResume(QuarantineBranch& branch);

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_QUARANTINE_H_
