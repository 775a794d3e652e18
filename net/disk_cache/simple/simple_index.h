// The simple store's in-memory index: one EntryMetadata per entry hash on
// disk. It answers existence and size queries without touching the disk,
// lists hashes for iteration and mass dooms, picks eviction victims when
// the cache passes its high watermark, and rewrites the index file 20 s
// after the last change. Single sequence.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_INDEX_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_INDEX_H_

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_set>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/net_completion_callback.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/disk_cache/simple/simple_entry_metadata.h"
#include "net/disk_cache/simple/simple_index_file.h"

namespace disk_cache {

extern const base::Feature kSimpleCachePrioritizedCaching;

class SimpleIndexDelegate {
 public:
  virtual void DoomEntries(std::vector<uint64_t>* entry_hashes,
                           net::NetCompletionCallback callback) = 0;

 protected:
  // Protected, so the index, which reaches its delegate through this interface, cannot delete it.
  virtual ~SimpleIndexDelegate() = default;
};

class SimpleIndex {
 public:
  // SimpleIndexFile::WriteToDisk serialises the whole set each time, so waiting this long lets a
  // burst of changes share one write.
  static constexpr base::TimeDelta kWriteToDiskDelay = base::TimeDelta::FromSeconds(20);

  // `delegate` and `clock` arrive as raw pointers and stay owned by the caller, while `index_file`
  // passes to the index for good.
  SimpleIndex(base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
              BackendCleanupTrackerRef cleanup_tracker,
              SimpleIndexDelegate* delegate, int cache_type,
              std::unique_ptr<SimpleIndexFile> index_file,
              base::WallClockSource* clock = nullptr);
  SimpleIndex(const SimpleIndex&) = delete;
  SimpleIndex& operator=(const SimpleIndex&) = delete;
  // Callbacks still waiting for readiness run now with -3.
  ~SimpleIndex();

  void Initialize(base::WallTime cache_mtime);
  void SetMaxSize(uint64_t max_bytes);
  uint64_t max_size() const { return max_size_; }
  uint64_t high_watermark() const { return high_watermark_; }
  uint64_t low_watermark() const { return low_watermark_; }
  // Posts with 0 once initialized; never runs synchronously.
  void ExecuteWhenReady(net::NetCompletionCallback callback);

  void Insert(uint64_t entry_hash);
  void Remove(uint64_t entry_hash);
  bool Has(uint64_t entry_hash) const;
  // Maybe (true) before initialization.
  bool Contains(uint64_t entry_hash) const;
  bool MarkUsedIfPresent(uint64_t entry_hash);
  // EntryMetadata rounds sizes up to 256-byte units, so 257 is held as 512, and the largest size
  // it takes is 274,877,906,688.
  bool UpdateEntrySize(uint64_t entry_hash, uint64_t entry_size);
  int32_t EntryCount() const { return static_cast<int32_t>(entries_set_.size()); }
  uint64_t CacheSize() const { return cache_size_; }
  base::WallTime LastUsedTime(uint64_t entry_hash) const;
  // The index file keeps whole seconds, so any finer part of the time does not survive a reload.
  void SetLastUsedTime(uint64_t entry_hash, base::WallTime time);
  uint8_t EntryHints(uint64_t entry_hash) const;
  // DecodeRecord masks the stored hints with 3, so values from 0 to 3 are what a reload can give
  // back.
  void SetEntryHints(uint64_t entry_hash, uint8_t value);
  int32_t TrailerPrefetchSize(uint64_t entry_hash) const;
  // The index file has one word per record for either this or the last-used time. It holds the
  // prefetch size for kSimpleAppCacheType and the time for the other types.
  void SetTrailerPrefetchSize(uint64_t entry_hash, int32_t size);
  // Returned by value, so the caller can walk the hashes while entries are being removed from the
  // index.
  std::vector<uint64_t> HashesUsedBetween(base::WallTime initial, base::WallTime end);
  std::vector<uint64_t> AllHashes();
  uint64_t SizeUsedBetween(base::WallTime initial, base::WallTime end);
  // Tells whether the delay timer is running. A write already handed to the index file does not
  // count.
  bool HasPendingWrite() const { return write_to_disk_timer_.IsRunning(); }
  void WriteToDisk(IndexWriteReason reason);
  bool initialized() const { return initialized_; }
  IndexInitMethod init_method() const { return init_method_; }
  base::OneShotTimer* write_timer_for_testing() { return &write_to_disk_timer_; }

 private:
  // Takes over the load result, so its entries can be moved out instead of copied.
  void MergeInitializingSet(std::unique_ptr<IndexFileLoadResult> load_result);
  void PostponeWritingToDisk();
  // False (and nothing changes) when the size does not fit.
  [[nodiscard]] bool UpdateEntryIteratorSize(EntryMetadata* entry,
                                             uint64_t entry_size);
  void MaybeStartEviction();
  void OnEvictionDone(int result);
  base::WallTime Now() const;
  void RecordCounts(const char* name, int32_t sample, int32_t min, int32_t max,
                    int32_t buckets) const;
  void RecordTimes(const char* name, base::TimeDelta sample) const;

  BackendCleanupTrackerRef cleanup_tracker_;
  SimpleIndexDelegate* const delegate_;
  const int cache_type_;
  EntrySet entries_set_;
  uint64_t cache_size_ = 0;
  uint64_t max_size_ = 0;
  uint64_t high_watermark_ = 0;
  uint64_t low_watermark_ = 0;
  bool eviction_in_progress_ = false;
  base::MonotonicTime eviction_start_time_;
  std::unordered_set<uint64_t> removed_entries_;
  bool initialized_ = false;
  // kMax stands for "not decided yet"; the other three values are the outcomes LoadIndexSync
  // reports.
  IndexInitMethod init_method_ = IndexInitMethod::kMax;
  std::unique_ptr<SimpleIndexFile> index_file_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  base::OneShotTimer write_to_disk_timer_;
  std::list<net::NetCompletionCallback> to_run_when_initialized_;
  // This and the next two members are const, so the prioritisation settings cannot change during
  // the life of an index.
  const bool prioritized_caching_enabled_;
  const uint32_t caching_prioritization_factor_;
  const uint64_t caching_prioritization_period_seconds_;
  base::WallClockSource* clock_;
  // Kept as the last member: members are destroyed in reverse order, so weak handles go dead
  // before the timer, the index file and the entry set are torn down.
  base::WeakHandleFactory<SimpleIndex> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_INDEX_H_
