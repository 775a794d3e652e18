// Per-thread caches of free slots for the small buckets of a partition
// created with its thread-cache option, so that most allocations and frees
// of such a partition take no lock.

#ifndef BASE_ALLOCATOR_HEAP_THREAD_CACHE_H_
#define BASE_ALLOCATOR_HEAP_THREAD_CACHE_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/allocator/heap/page_allocator.h"
#include "base/allocator/heap/quarantine.h"

namespace base::allocator {

class HeapPartition;

inline constexpr size_t kThreadCacheBuckets = 72;
inline constexpr size_t kThreadCacheLargestIndex = 23;  // 512 bytes
inline constexpr size_t kThreadCacheSlots = 4;

struct ThreadCacheStats {
  uint64_t alloc_count;
  uint64_t alloc_hits;
  uint64_t alloc_misses;
  uint64_t alloc_miss_empty;
  uint64_t alloc_miss_too_large;
  uint64_t cache_fill_count;  // frees offered
  uint64_t cache_fill_hits;
  uint64_t cache_fill_misses;
  uint64_t batch_fill_count;
  uint32_t bucket_total_memory;
  uint32_t metadata_overhead;
};

class ThreadCache {
 public:
  struct Bucket {
    uintptr_t head;
    uint8_t count;
    uint8_t limit;
    uint16_t slot_size;
  };

  // The calling thread's active cache for the partition, or null.
  static ThreadCache* CurrentFor(HeapPartition* partition);
  static ThreadCache* Create(HeapPartition* partition, size_t index);

  // A slot of the bucket, filling the bucket when it is empty; 0 on a miss.
  uintptr_t GetFromCache(size_t bucket_index);
  // False when the bucket is not cached.
  [[nodiscard]] bool MaybePutInCache(uintptr_t slot, size_t bucket_index);
  void FillBucket(size_t bucket_index);
  void ClearBucket(Bucket& bucket, size_t keep);
  void PurgeAll();
  // Position of the slot in the bucket's list, or -1.
  int FindInBucket(uintptr_t slot, size_t bucket_index) const;
  void RecordAllocation(size_t usable) {
    ++alloc_with_usable_;
    alloc_usable_bytes_ += usable;
  }
  // A reallocation that kept its block (the same slot, or a direct-mapped
  // slot resized in place).
  void RecordReallocation() { ++realloc_count_; }
  uint64_t realloc_count() const { return realloc_count_; }
  void RecomputeCachedBytes();
  void AccumulateStats(ThreadCacheStats& stats) const;
  // Thread exit: everything back to the partition.
  void TearDown();

  QuarantineBranch& quarantine_branch() { return quarantine_; }
  const Bucket& bucket(size_t i) const { return buckets_[i]; }
  uint32_t cached_bytes() const { return cached_bytes_; }
  HeapPartition* partition() const { return partition_; }
  ThreadCache* next() const { return next_; }
  ThreadCache* prev() const { return prev_; }
  void set_links(ThreadCache* next, ThreadCache* prev) {
    next_ = next;
    prev_ = prev;
  }
  void RequestPurge() { should_purge_.store(1, std::memory_order_relaxed); }

 private:
  void PushLocally(Bucket& bucket, uintptr_t slot);
  // Returns the list starting at `slot` to the partition.
  void ReturnList(uintptr_t slot, uint32_t slot_size);

  uint32_t cached_bytes_;
  std::atomic<uint8_t> should_purge_;
  uintptr_t pool_base_;
  uintptr_t pool_base_mask_;
  ThreadCacheStats stats_;
  uint64_t realloc_count_;
  uint64_t alloc_with_usable_;
  uint64_t alloc_usable_bytes_;
  uint64_t dealloc_with_usable_;
  uint64_t dealloc_usable_bytes_;
  Bucket buckets_[kThreadCacheBuckets];
  HeapPartition* partition_;
  int thread_id_;
  ThreadCache* next_;
  ThreadCache* prev_;
  QuarantineBranch quarantine_;

  friend class ThreadCacheRegistry;
};

class ThreadCacheRegistry {
 public:
  static constexpr uint64_t kMarker = 0x7AB1E5CAC4E5EEDull;
  static ThreadCacheRegistry& Get();
  static void EnsureKey();
  static pthread_key_t key();

  void Register(ThreadCache* cache);
  void Unregister(ThreadCache* cache);
  void DumpStats(bool this_thread_only, ThreadCacheStats* stats, size_t index);
  void RecomputeCachedBytes();
  HeapLock& lock() { return lock_; }
  uint8_t limit(size_t bucket) const { return limits_[bucket]; }
  // Buckets above this index are never cached.
  size_t largest_index() const { return largest_index_; }
  void set_limit(size_t bucket, uint8_t limit) { limits_[bucket] = limit; }
  HeapPartition* partition(size_t index) const {
    return partitions_[index].load(std::memory_order_acquire);
  }
  uint64_t marker() const { return marker_; }

 private:
  friend void EnableThreadCacheForPartition(HeapPartition*);
  friend void UnregisterThreadCachePartitionForTesting(size_t);
  HeapLock lock_;
  ThreadCache* head_ = nullptr;
  size_t largest_index_ = kThreadCacheLargestIndex;
  uint64_t marker_ = kMarker;
  uint8_t limits_[kThreadCacheBuckets] = {};
  std::atomic<HeapPartition*> partitions_[kThreadCacheSlots] = {};
};

using ThreadCacheBucket = ThreadCache::Bucket;

void EnableThreadCacheForPartition(HeapPartition* partition);
ThreadCache* ThreadCacheFor(HeapPartition* partition, bool wait_for_lock);
void ThreadCachePurgeCurrentThread();
// Another name for ThreadCachePurgeCurrentThread.
inline void PurgeThreadCache() { ThreadCachePurgeCurrentThread(); }
int FirstPartitionHasThreadCache();
ThreadCache* CurrentThreadCacheOfFirstPartition();

// The scope the task system opens around each task while its quarantine
// switch is on: the thread's quarantine branch holds freed slots until the
// task ends. Does nothing unless the first partition has thread caches.
class TaskQuarantineScope {
 public:
  TaskQuarantineScope() {
    if (FirstPartitionHasThreadCache() == 1) {
      branch_ = &CurrentThreadCacheOfFirstPartition()->quarantine_branch();
      QuarantinePause(*branch_);
    }
  }
  TaskQuarantineScope(const TaskQuarantineScope&) = delete;
  TaskQuarantineScope& operator=(const TaskQuarantineScope&) = delete;
  ~TaskQuarantineScope() {
    if (branch_) QuarantineResume(*branch_);
  }

 private:
  QuarantineBranch* branch_ = nullptr;
};

// For tests: forget the partition registered under an index.
void UnregisterThreadCachePartitionForTesting(size_t index);

}  // namespace base::allocator

#endif  // BASE_ALLOCATOR_HEAP_THREAD_CACHE_H_
