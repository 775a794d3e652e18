/*
 * Serves small allocations from per-thread lists of free slots and goes to the partition, under
 * its lock, to refill or trim them in batches. A thread holds one array with an entry per
 * thread-cache index, reached through a pthread key; ThreadCacheFor creates an entry on first use,
 * and OnThreadExit gives its slots back and frees the array. GetFromCache pops and MaybePutInCache
 * pushes on the calling thread's own lists without a lock, while the registry links the live
 * caches under its own lock for statistics. EnableThreadCacheForPartition comes before any cache
 * of that partition, because Create copies the limits it fills in.
 */
#include "base/allocator/heap/thread_cache.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "base/allocator/heap/heap_partition.h"
#include "base/allocator/heap/slot_span.h"

namespace base::allocator {

namespace {

constexpr uint64_t kPoison = 0xBADBAD00BADBAD00ull;
// No caches, or the thread is exiting and must not get new ones.
constexpr uintptr_t kNoCaches = 1;

// Valid only once g_key_created reads true: the release store in EnsureKey pairs with the acquire
// loads, so a thread that sees the flag also sees the key.
pthread_key_t g_key;
std::atomic<bool> g_key_created{false};

ThreadCache* CachesOfThread() {
  if (!g_key_created.load(std::memory_order_acquire)) return nullptr;
  const uintptr_t value = reinterpret_cast<uintptr_t>(pthread_getspecific(g_key));
  return value > kNoCaches ? reinterpret_cast<ThreadCache*>(value) : nullptr;
}

// Storing kNoCaches makes pthread call this destructor again with the value 1, and the first test
// ends that second round.
void OnThreadExit(void* value) {
  if (reinterpret_cast<uintptr_t>(value) <= kNoCaches) return;
  // Frees made while tearing down go to the partitions, and nothing
  // creates a cache for this thread again.
  pthread_setspecific(g_key, reinterpret_cast<void*>(kNoCaches));
  ThreadCache* caches = static_cast<ThreadCache*>(value);
  for (size_t i = 0; i < kThreadCacheSlots; ++i)
    if (caches[i].partition()) caches[i].TearDown();
  InternalFree(caches);
}

// Up to 512 bytes the limit holds a full bucket to 16 KiB: 128 slots of 128 bytes, 64 of 256 or 32
// of 512. Limits have to stay below 255, because Bucket::count is a uint8_t and MaybePutInCache
// lets it pass the limit by one before trimming.
uint8_t LimitForSlotSize(uint32_t size) {
  if (size <= 128) return 128;
  if (size <= 256) return 64;
  if (size <= 512) return 32;
  return 16;
}

}  // namespace

ThreadCacheRegistry& ThreadCacheRegistry::Get() {
  static constinit ThreadCacheRegistry registry;
  return registry;
}

void ThreadCacheRegistry::EnsureKey() {
  if (g_key_created.load(std::memory_order_acquire)) return;
  HeapLockScope scope(Get().lock_);
  if (g_key_created.load(std::memory_order_relaxed)) return;
  HeapCheck(pthread_key_create(&g_key, &OnThreadExit) == 0);
  g_key_created.store(true, std::memory_order_release);
}

pthread_key_t ThreadCacheRegistry::key() { return g_key; }

void ThreadCacheRegistry::Register(ThreadCache* cache) {
  HeapLockScope scope(lock_);
  cache->set_links(head_, nullptr);
  if (head_) head_->prev_ = cache;
  head_ = cache;
}

void ThreadCacheRegistry::Unregister(ThreadCache* cache) {
  HeapLockScope scope(lock_);
  if (cache->prev_)
    cache->prev_->next_ = cache->next_;
  else
    head_ = cache->next_;
  if (cache->next_) cache->next_->prev_ = cache->prev_;
  cache->set_links(nullptr, nullptr);
}

void ThreadCacheRegistry::DumpStats(bool this_thread_only,
                                    ThreadCacheStats* stats, size_t index) {
  memset(stats, 0, sizeof(*stats));
  // EnsureKey may take lock_ itself, so it has to finish before the scope below opens.
  EnsureKey();
  HeapLockScope scope(lock_);
  if (this_thread_only) {
    ThreadCache* caches = CachesOfThread();
    if (caches && index < kThreadCacheSlots && caches[index].partition())
      caches[index].AccumulateStats(*stats);
    return;
  }
  for (ThreadCache* cache = head_; cache; cache = cache->next_)
    cache->AccumulateStats(*stats);
}

void ThreadCacheRegistry::RecomputeCachedBytes() {
  for (ThreadCache* cache = head_; cache; cache = cache->next_)
    cache->RecomputeCachedBytes();
}

void EnableThreadCacheForPartition(HeapPartition* partition) {
  // Bucket 71 is the last one a cache has room for. At 32768 bytes its size still fits the
  // uint16_t slot_size that Create narrows it to.
  HeapCheck(partition->bucket(71).slot_size == 32768 &&
            partition->bucket(kThreadCacheLargestIndex).slot_size == 512);
  ThreadCacheRegistry::EnsureKey();
  const uint64_t index = partition->thread_cache_index();
  HeapCheck(index < kThreadCacheSlots);
  ThreadCacheRegistry& registry = ThreadCacheRegistry::Get();
  HeapPartition* expected = nullptr;
  HeapCheck(registry.partitions_[index].compare_exchange_strong(expected,
                                                                partition));
  for (size_t i = 0; i < kThreadCacheBuckets; ++i)
    registry.limits_[i] = LimitForSlotSize(partition->bucket(i).slot_size);
}

void UnregisterThreadCachePartitionForTesting(size_t index) {
  ThreadCacheRegistry::Get().partitions_[index].store(nullptr);
}

ThreadCache* ThreadCache::CurrentFor(HeapPartition* partition) {
  ThreadCache* caches = CachesOfThread();
  if (!caches) return nullptr;
  ThreadCache* cache = &caches[partition->thread_cache_index()];
  return cache->partition_ == partition ? cache : nullptr;
}

// Finds or creates the calling thread's cache. Null means the caller does without one: the thread
// is exiting, the entry belongs to another partition, memory ran out, or wait_for_lock is false
// and the creation lock is taken.
ThreadCache* ThreadCacheFor(HeapPartition* partition, bool wait_for_lock) {
  ThreadCacheRegistry::EnsureKey();
  const uintptr_t value =
      reinterpret_cast<uintptr_t>(pthread_getspecific(ThreadCacheRegistry::key()));
  if (value > kNoCaches) {
    ThreadCache* cache =
        reinterpret_cast<ThreadCache*>(value) + partition->thread_cache_index();
    if (cache->partition() == partition) return cache;
    if (cache->partition()) return nullptr;
  }
  if (value == kNoCaches) return nullptr;
  HeapLock& lock = partition->thread_cache_creation_lock();
  if (wait_for_lock)
    lock.Acquire();
  else if (!lock.TryAcquire())
    return nullptr;
  ThreadCache* cache = ThreadCache::Create(partition, partition->thread_cache_index());
  lock.Release();
  return cache;
}

ThreadCache* ThreadCache::Create(HeapPartition* partition, size_t index) {
  ThreadCacheRegistry& registry = ThreadCacheRegistry::Get();
  HeapCheck(partition != nullptr &&
            registry.marker() == ThreadCacheRegistry::kMarker &&
            index < kThreadCacheSlots);
  ThreadCache* caches = CachesOfThread();
  if (!caches) {
    caches = static_cast<ThreadCache*>(
        InternalAlloc(sizeof(ThreadCache) * kThreadCacheSlots));
    if (!caches) return nullptr;
    // Zeroed memory leaves partition_ null in every entry, which is how the other methods tell an
    // unused entry from a live one.
    memset(static_cast<void*>(caches), 0, sizeof(ThreadCache) * kThreadCacheSlots);
    pthread_setspecific(g_key, caches);
  }
  ThreadCache* cache = new (&caches[index]) ThreadCache;
  cache->cached_bytes_ = 0;
  cache->should_purge_.store(0, std::memory_order_relaxed);
  cache->pool_base_ = partition->pool_base();
  cache->pool_base_mask_ = partition->pool_base_mask();
  memset(&cache->stats_, 0, sizeof(cache->stats_));
  cache->realloc_count_ = 0;
  cache->alloc_with_usable_ = cache->alloc_usable_bytes_ = 0;
  cache->dealloc_with_usable_ = cache->dealloc_usable_bytes_ = 0;
  cache->partition_ = partition;
  cache->thread_id_ = static_cast<int>(syscall(SYS_gettid));
  // From here DumpStats on another thread can reach the cache, so the counters and cached_bytes_
  // it reads are set beforehand.
  registry.Register(cache);
  for (size_t i = 0; i < kThreadCacheBuckets; ++i) {
    cache->buckets_[i] = {0, 0, registry.limit(i),
                          static_cast<uint16_t>(partition->bucket(i).slot_size)};
  }
  cache->quarantine_.Init(partition, cache);
  cache->quarantine_.Configure(partition->quarantine_stats(),
                               partition->thread_quarantine_config());
  return cache;
}

uintptr_t ThreadCache::GetFromCache(size_t index) {
  ++stats_.alloc_count;
  if (index > ThreadCacheRegistry::Get().largest_index()) {
    ++stats_.alloc_misses;
    ++stats_.alloc_miss_too_large;
    return 0;
  }
  HeapCheck(index < kThreadCacheBuckets);
  Bucket& bucket = buckets_[index];
  if (!bucket.head) {
    ++stats_.alloc_misses;
    ++stats_.alloc_miss_empty;
    FillBucket(index);
    if (!bucket.head) return 0;
  }
  const uintptr_t slot = bucket.head;
  bucket.head = DecodeFreeListLink(slot, bucket.slot_size, false);
  --bucket.count;
  cached_bytes_ -= bucket.slot_size;
  // A successful refill counts as both: an allocation from an empty bucket raises alloc_misses and
  // alloc_hits by one each, so their sum can exceed alloc_count.
  ++stats_.alloc_hits;
  ClearLink(slot);
  return slot;
}

// Poisons the slot up to the end of its first 64-byte line, then links it at the head. The 80-byte
// slot at offset 0x50 of its span gets 48 bytes, up to 0x80; a 16-byte slot at 0x10 stops at 0x20
// by its own size. The link comes second because it overwrites the first 16 poison bytes. The
// callers update count and cached_bytes_.
void ThreadCache::PushLocally(Bucket& bucket, uintptr_t slot) {
  uintptr_t end = (slot + 64) & ~uintptr_t{63};
  if (end > slot + bucket.slot_size) end = slot + bucket.slot_size;
  for (uintptr_t p = slot; p + 16 <= end; p += 16) {
    reinterpret_cast<uint64_t*>(p)[0] = kPoison;
    reinterpret_cast<uint64_t*>(p)[1] = kPoison;
  }
  WriteLink(slot, EncodeFreeListLink(bucket.head));
  bucket.head = slot;
}

bool ThreadCache::MaybePutInCache(uintptr_t slot, size_t index) {
  ++stats_.cache_fill_count;
  if (index > ThreadCacheRegistry::Get().largest_index()) {
    ++stats_.cache_fill_misses;
    return false;
  }
  Bucket& bucket = buckets_[index];
  PushLocally(bucket, slot);
  ++bucket.count;
  cached_bytes_ += bucket.slot_size;
  ++stats_.cache_fill_hits;
  // With a limit of 128 the 129th slot trims the list to 64 and returns 65 slots under one lock,
  // so a run of frees does not lock each time.
  if (bucket.count > bucket.limit) ClearBucket(bucket, bucket.limit / 2);
  if (should_purge_.load(std::memory_order_relaxed)) PurgeAll();
  ++dealloc_with_usable_;
  dealloc_usable_bytes_ += bucket.slot_size - partition_->extras();
  return true;
}

void ThreadCache::FillBucket(size_t index) {
  ++stats_.batch_fill_count;
  Bucket& bucket = buckets_[index];
  // Limits of 128, 64, 32 and 16 give batches of 16, 8, 4 and 2. A uint8_t limit caps the batch at
  // 31, inside the 64 entries of slots.
  const size_t batch = bucket.limit < 16 ? 1 : bucket.limit / 8;
  uintptr_t slots[64];
  size_t got = 0;
  SlotBucket* central = &partition_->bucket(index);
  {
    HeapLockScope scope(partition_->lock());
    while (got < batch) {
      HeapCheck(got < 64);
      SlotSpan* span = central->active;
      uintptr_t slot;
      if (span->free_list_head) {
        slot = PopSlot(*span, partition_->metadata_offset());
      } else {
        SlotSpan* found = nullptr;
        bool is_zero;
        slot = partition_->AllocSlowPath(central, kAllocReturnNull | kAllocOnlyCommitted,
                                         central->slot_size, kSpanPageSize,
                                         &found, &is_zero);
      }
      if (!slot) break;
      slots[got++] = slot;
    }
  }
  // Poisoning and linking wait until the partition lock is released. The slots count as allocated
  // in the partition while they sit here; ReturnList takes them off allocated_bytes again.
  for (size_t i = 0; i < got; ++i) {
    partition_->AddAllocated(bucket.slot_size);
    PushLocally(bucket, slots[i]);
    ++bucket.count;
  }
  cached_bytes_ += static_cast<uint32_t>(got * bucket.slot_size);
}

void ThreadCache::ReturnList(uintptr_t slot, uint32_t slot_size) {
  HeapLockScope scope(partition_->lock());
  while (slot) {
    // Read before the slot is given back, since a slot on its span's free list keeps that list's
    // link in the same bytes.
    const uintptr_t next = DecodeFreeListLink(slot, slot_size, false);
    SlotSpan* span = SlotSpanOf(slot, partition_->metadata_offset());
    partition_->allocated_bytes.fetch_sub(slot_size, std::memory_order_relaxed);
    partition_->FreeCentrallyLocked(slot, span);
    slot = next;
  }
}

void ThreadCache::ClearBucket(Bucket& bucket, size_t keep) {
  if (keep >= bucket.count) return;
  // Checks every link before anything moves.
  for (uintptr_t s = bucket.head; s; s = DecodeFreeListLink(s, bucket.slot_size, false)) {
  }
  uintptr_t rest = bucket.head;
  if (keep > 0) {
    uintptr_t last = bucket.head;
    for (size_t i = 1; i < keep; ++i)
      last = DecodeFreeListLink(last, bucket.slot_size, false);
    rest = DecodeFreeListLink(last, bucket.slot_size, false);
    // Cuts off the kept part, the slots pushed last, before ReturnList frees the rest; otherwise
    // the bucket would still link to slots the partition owns.
    WriteLink(last, 0);
  } else {
    bucket.head = 0;
  }
  const size_t returned = bucket.count - keep;
  ReturnList(rest, bucket.slot_size);
  bucket.count = static_cast<uint8_t>(keep);
  cached_bytes_ -= static_cast<uint32_t>(returned * bucket.slot_size);
}

void ThreadCache::PurgeAll() {
  // Cleared before the work, so a request that arrives during the purge is kept for the next free.
  should_purge_.store(0, std::memory_order_relaxed);
  for (Bucket& bucket : buckets_)
    if (bucket.head) ClearBucket(bucket, 0);
}

int ThreadCache::FindInBucket(uintptr_t slot, size_t index) const {
  if (index >= kThreadCacheBuckets) return -1;
  const Bucket& bucket = buckets_[index];
  int position = 0;
  for (uintptr_t s = bucket.head; s;
       s = DecodeFreeListLink(s, bucket.slot_size, false), ++position)
    if (s == slot) return position;
  return -1;
}

void ThreadCache::RecomputeCachedBytes() {
  uint32_t total = 0;
  for (const Bucket& bucket : buckets_) total += uint32_t{bucket.count} * bucket.slot_size;
  cached_bytes_ = total;
}

void ThreadCache::AccumulateStats(ThreadCacheStats& stats) const {
  stats.alloc_count += stats_.alloc_count;
  stats.alloc_hits += stats_.alloc_hits;
  stats.alloc_misses += stats_.alloc_misses;
  stats.alloc_miss_empty += stats_.alloc_miss_empty;
  stats.alloc_miss_too_large += stats_.alloc_miss_too_large;
  stats.cache_fill_count += stats_.cache_fill_count;
  stats.cache_fill_hits += stats_.cache_fill_hits;
  stats.cache_fill_misses += stats_.cache_fill_misses;
  stats.batch_fill_count += stats_.batch_fill_count;
  stats.bucket_total_memory += cached_bytes_;
  stats.metadata_overhead += sizeof(ThreadCache);
}

void ThreadCache::TearDown() {
  // Leaving the list first means a running DumpStats finishes before the buckets change, and later
  // ones no longer find this cache.
  ThreadCacheRegistry::Get().Unregister(this);
  // The branch goes first, even when the thread ends inside a paused task:
  // the slots it frees may land in this cache's buckets, emptied next.
  quarantine_.Destroy();
  should_purge_.store(0, std::memory_order_relaxed);
  for (Bucket& bucket : buckets_)
    if (bucket.head) ClearBucket(bucket, 0);
  // Comes last, because ReturnList still goes through partition_; null then marks the entry
  // unused.
  partition_ = nullptr;
}

void ThreadCachePurgeCurrentThread() {
  ThreadCache* caches = CachesOfThread();
  if (!caches) return;
  for (size_t i = 0; i < kThreadCacheSlots; ++i)
    if (caches[i].partition()) caches[i].PurgeAll();
}

int FirstPartitionHasThreadCache() {
  HeapPartition* partition = ThreadCacheRegistry::Get().partition(0);
  return partition && partition->has_thread_cache() ? 1 : 0;
}

// The checks fail on a thread that is exiting, where ThreadCacheFor returns null, so callers must
// come before that point.
ThreadCache* CurrentThreadCacheOfFirstPartition() {
  HeapPartition* partition = ThreadCacheRegistry::Get().partition(0);
  HeapCheck(partition != nullptr);
  ThreadCache* cache = ThreadCacheFor(partition, true);
  HeapCheck(cache != nullptr && cache->partition() == partition);
  return cache;
}

}  // namespace base::allocator
