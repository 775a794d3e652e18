/*
 * Holds freed slots in an array for a while and evicts some when a new one would push the held
 * bytes over capacity. Quarantine either hands a slot to FreeNow or makes room, appends it and
 * swaps it to a random position; FreeEntriesFrom is the common way out for eviction, purging and
 * reconfiguring. A branch without a thread cache is global and guards its entries with lock_,
 * while a thread-bound one takes no lock of its own. Init must run before Configure, which checks
 * its arguments against the partition.
 */
#include "base/allocator/heap/quarantine.h"

#include <cstring>

#include "base/allocator/heap/heap_partition.h"
#include "base/allocator/heap/slot_span.h"
#include "base/allocator/heap/thread_cache.h"

namespace base::allocator {

namespace {
constexpr size_t kBatch = 16;
}  // namespace

// Leaves the branch disabled, so Quarantine passes slots to FreeNow until Configure enables it.
// The entries_ pointer is overwritten, not freed, so the branch must not own an array at this
// point.
void QuarantineBranch::Init(HeapPartition* partition, ThreadCache* thread_cache) {
  partition_ = partition;
  thread_cache_ = thread_cache;
  stats_ = nullptr;
  enabled_ = fill_with_cd_ = leak_on_destruction_ = false;
  largest_bucket_index_ = 110;
  disable_count_ = 0;
  entries_ = nullptr;
  entry_count_ = entry_capacity_ = bytes_held_ = 0;
  capacity_.store(0, std::memory_order_relaxed);
  pause_count_ = 0;
  config_ = QuarantineConfig{};
}

void QuarantineBranch::Configure(QuarantineStats& stats,
                                 const QuarantineConfig& config) {
  HeapCheck(&partition_->quarantine_stats() == &stats);
  if (thread_cache_) HeapCheck(thread_cache_->partition() == partition_);
  if (is_global()) lock_.Acquire();
  config_ = config;
  // Old entries are freed even with leak_on_destruction_ set, so the new limits start from an
  // empty branch.
  if (enabled_) {
    FreeEntriesFrom(0);
    HeapCheck(entry_count_ == 0);
    InternalFree(entries_);
    entries_ = nullptr;
    entry_capacity_ = 0;
  }
  stats_ = &stats;
  enabled_ = config.enabled;
  fill_with_cd_ = config.fill_with_cd;
  leak_on_destruction_ = config.leak_on_destruction;
  capacity_.store(config.capacity, std::memory_order_relaxed);
  const size_t index = BucketIndexForSize(config.largest_slot_size, 1);
  HeapCheck(index < kNumBuckets);
  largest_bucket_index_ = static_cast<uint16_t>(index);
  if (enabled_) HeapRandomSeed(random_);
  if (is_global()) lock_.Release();
}

// Tries the calling thread's cache and falls back to the partition when there is none or it
// refuses the slot. Quarantine calls this before taking lock_.
void QuarantineBranch::FreeNow(uintptr_t slot, SlotSpan* span, size_t index) {
  if (partition_->has_thread_cache() && span->bucket->slot_size <= kMaxBucketedSize) {
    ThreadCache* cache = ThreadCache::CurrentFor(partition_);
    if (cache && cache->MaybePutInCache(slot, index)) return;
  }
  partition_->FreeCentrally(slot, span);
}

void QuarantineBranch::Append(Entry entry) {
  // Grows to 64, 128, 256 entries and so on. Without memory the process stops, since the slot
  // could not be recorded.
  if (entry_count_ == entry_capacity_) {
    const size_t capacity = entry_capacity_ ? entry_capacity_ * 2 : 64;
    Entry* grown = static_cast<Entry*>(InternalAlloc(capacity * sizeof(Entry)));
    HeapCheck(grown != nullptr);
    if (entry_count_) memcpy(grown, entries_, entry_count_ * sizeof(Entry));
    InternalFree(entries_);
    entries_ = grown;
    entry_capacity_ = capacity;
  }
  entries_[entry_count_++] = entry;
}

// Needs `keep` <= entry_count_, as `removed` is unsigned. The caller must not hold the partition's
// lock, because flush acquires it and HeapLock is not recursive.
void QuarantineBranch::FreeEntriesFrom(size_t keep) {
  uintptr_t batch_slots[kBatch];
  SlotSpan* batch_spans[kBatch];
  size_t batched = 0;
  size_t removed_bytes = 0;
  const size_t removed = entry_count_ - keep;
  auto flush = [&] {
    HeapLockScope scope(partition_->lock());
    while (batched) {
      --batched;
      partition_->FreeCentrallyLocked(batch_slots[batched], batch_spans[batched]);
    }
  };
  while (entry_count_ > keep) {
    const Entry entry = entries_[--entry_count_];
    SlotSpan* span = SlotSpanOf(entry.slot_start, partition_->metadata_offset());
    const size_t size = BucketSlotSize(entry.bucket_index);
    removed_bytes += size;
    bytes_held_ -= size;
    if (!is_global() && entry.bucket_index <= kThreadCacheLargestIndex &&
        thread_cache_->MaybePutInCache(entry.slot_start, entry.bucket_index))
      continue;
    // Slots the cache did not take go back in batches under one hold of the partition's lock: 40
    // of them need three holds, for 16, 16 and 8.
    partition_->allocated_bytes.fetch_sub(size, std::memory_order_relaxed);
    batch_slots[batched] = entry.slot_start;
    batch_spans[batched] = span;
    if (++batched == kBatch) flush();
  }
  if (batched) flush();
  if (stats_) {
    stats_->count.fetch_sub(removed, std::memory_order_relaxed);
    stats_->size_in_bytes.fetch_sub(removed_bytes, std::memory_order_relaxed);
  }
}

void QuarantineBranch::Quarantine(uintptr_t slot, SlotSpan* span,
                                  size_t index, size_t size) {
  if (!enabled_ || disable_count_ || size > kMaxBucketedSize ||
      index > largest_bucket_index_)
    return FreeNow(slot, span, index);
  const size_t capacity = capacity_.load(std::memory_order_relaxed);
  // Such a slot would not fit even in an empty branch. Leaving here also keeps `capacity - size`
  // below from wrapping around.
  if (size > capacity) {
    stats_->immediately_freed_count.fetch_add(1, std::memory_order_relaxed);
    return FreeNow(slot, span, index);
  }
  if (is_global()) lock_.Acquire();
  // Make room: drop entries from the end, which the random swap below keeps
  // unrelated to the order of the frees.
  size_t keep = entry_count_;
  size_t held = bytes_held_;
  // With capacity 1024 and size 256 the limit is 768: 896 held bytes lose a last entry of 96 (800
  // left), then one of 48 (752 left), and the loop stops.
  while (keep && held > capacity - size)
    held -= BucketSlotSize(entries_[--keep].bucket_index);
  if (keep != entry_count_) FreeEntriesFrom(keep);
  bytes_held_ += size;
  Append({slot, index});
  // Append has run, so entry_count_ is at least 1 and the modulo is defined; the new entry may
  // also swap with itself.
  const size_t other = random_.Next() % entry_count_;
  std::swap(entries_[other], entries_[entry_count_ - 1]);
  stats_->count.fetch_add(1, std::memory_order_relaxed);
  stats_->size_in_bytes.fetch_add(size, std::memory_order_relaxed);
  stats_->cumulative_count.fetch_add(1, std::memory_order_relaxed);
  stats_->cumulative_size_in_bytes.fetch_add(size, std::memory_order_relaxed);
  // Must precede the release of lock_: after that another thread may evict this slot from a global
  // branch, and the fill would overwrite memory already in reuse.
  if (fill_with_cd_) memset(reinterpret_cast<void*>(slot), 0xCD, size);
  if (is_global()) lock_.Release();
}

void QuarantineBranch::PurgeAll() {
  if (is_global()) lock_.Acquire();
  FreeEntriesFrom(0);
  if (is_global()) lock_.Release();
}

void QuarantineBranch::PurgeUnlessLeaking() {
  if (!leak_on_destruction_) PurgeAll();
}

// With leak_on_destruction_ set the held slots are forgotten rather than freed, and the shared
// statistics still count them.
void QuarantineBranch::Destroy() {
  HeapCheck(!is_global());
  PurgeUnlessLeaking();
  InternalFree(entries_);
  entries_ = nullptr;
  entry_count_ = entry_capacity_ = bytes_held_ = 0;
}

void QuarantineBranch::Pause() {
  HeapCheck(pause_count_ != ~uint32_t{0});
  ++pause_count_;
}

// Pauses nest: after two Pause calls the first Resume only lowers the count to 1, and the second
// empties the branch.
void QuarantineBranch::Resume() {
  HeapCheck(pause_count_ != 0);
  if (--pause_count_ == 0) PurgeAll();
}

void QuarantinePause(QuarantineBranch& branch) { branch.Pause(); }
void QuarantineResume(QuarantineBranch& branch) { branch.Resume(); }

}  // namespace base::allocator
