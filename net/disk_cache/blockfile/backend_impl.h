// The block-file store: one directory with a mapped "index" (a hash table
// of entry addresses), block files "data_N" and external files "f_%06x".
// Every storage operation runs on one cache thread; the DiskCacheBackend
// slots called on the user's sequence post work there through the
// in-flight queue and answer ERR_IO_PENDING.

#ifndef NET_DISK_CACHE_BLOCKFILE_BACKEND_IMPL_H_
#define NET_DISK_CACHE_BLOCKFILE_BACKEND_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/files/file_path.h"
#include "base/memory/weak_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/thread.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/disk_cache/blockfile/block_files.h"
#include "net/disk_cache/blockfile/eviction.h"
#include "net/disk_cache/blockfile/index_file.h"
#include "net/disk_cache/blockfile/rankings.h"
#include "net/disk_cache/blockfile/stats.h"
#include "net/disk_cache/disk_cache.h"

namespace net {
class NetLog;
}

namespace disk_cache {

class EntryImpl;
class InFlightBackendIO;

// A sample of the processes whose store fails its start-up, or finds
// broken list links, takes one diagnostic dump (once a day at most).
extern const base::Feature kBlockfileCacheBackendDumpWithoutCrashing;

// One enumeration: a cursor per data list and the list returned last.
struct RankingsIterator {
  RankingsIterator() = default;
  RankingsIterator(const RankingsIterator&) = delete;
  RankingsIterator& operator=(const RankingsIterator&) = delete;
  ~RankingsIterator() { Reset(); }
  void Reset();

  int list = 0;
  // The record whose entry was handed out last (on `list`). When that
  // record leaves its list before the next step, its cursor is moved on to
  // the record's successor, which the walk has then not handed out yet.
  CacheAddress handed_out;
  std::unique_ptr<RankingsBlock> nodes[3];
  Rankings* owner = nullptr;
};

class BackendImpl final : public DiskCacheBackend {
 public:
  // Without `cache_runner` the process-wide cache thread is used.
  BackendImpl(const base::FilePath& path, BackendCleanupTrackerRef tracker,
              base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner,
              CacheKind kind, net::NetLog* net_log);
  // A backend on a cache thread of its own, stopped with it (tests).
  static std::unique_ptr<BackendImpl> CreateWithOwnThread(
      const base::FilePath& path, CacheKind kind, net::NetLog* net_log = nullptr);
  ~BackendImpl() override;

  // Runs the start-up on the cache thread; the result reaches `callback`.
  [[nodiscard]] int Init(net::NetCompletionCallback callback);
  [[nodiscard]] bool SetMaxSize(int64_t max_bytes);
  void SetClockForTesting(base::WallClockSource* clock) { clock_ = clock; }

  // DiskCacheBackend:
  int32_t CountEntries(net::NetCompletionCallback callback) override;
  [[nodiscard]] EntryOpenResult OpenOrCreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] EntryOpenResult OpenEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] EntryOpenResult CreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) override;
  [[nodiscard]] int DoomEntry(const std::string& key,
                              net::NetRequestPriority priority,
                              net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomAllEntries(
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomEntriesBetween(
      base::WallTime initial, base::WallTime end,
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int DoomEntriesSince(
      base::WallTime initial, net::NetCompletionCallback callback) override;
  int64_t CalculateSizeOfAllEntries(SizeCompletionCallback callback) override;
  std::unique_ptr<EntryIterator> NewEntryIterator() override;
  void ReportStats(
      std::vector<std::pair<std::string, std::string>>* stats) override;
  void OnExternalCacheHit(const std::string& key) override;
  int64_t MaxEntryFileSize() const override { return MaxFileSize(); }

  // Cache thread: the work behind the slots above.
  [[nodiscard]] int SyncInit();
  [[nodiscard]] int SyncOpenEntry(const std::string& key, EntryImpl** entry);
  [[nodiscard]] int SyncCreateEntry(const std::string& key, EntryImpl** entry);
  [[nodiscard]] int SyncDoomEntry(const std::string& key);
  [[nodiscard]] int SyncDoomAllEntries();
  [[nodiscard]] int SyncDoomEntriesBetween(base::WallTime initial,
                                           base::WallTime end);
  [[nodiscard]] int SyncDoomEntriesSince(base::WallTime initial);
  [[nodiscard]] int SyncCalculateSizeOfAllEntries();
  [[nodiscard]] int SyncOpenNextEntry(RankingsIterator* iterator,
                                      EntryImpl** entry);
  void SyncEndEnumeration(std::unique_ptr<RankingsIterator> iterator);
  void SyncOnExternalCacheHit(const std::string& key);
  void OnOperationCompleted();
  void CleanupCache();

  // Services to entries, rankings and eviction (cache thread).
  IndexHeaderView header() const { return IndexHeaderView(index_->buffer()); }
  MappedFileRef GetBlockFile(CacheAddress address);
  // The file of an allocated block run; null for any other address.
  MappedFileRef GetUsedBlockFile(CacheAddress address);
  [[nodiscard]] bool CreateBlock(FileType type, int blocks,
                                 CacheAddress* address);
  void DeleteBlock(CacheAddress address, bool deep);
  // Whether an address read from disk names an allocated block run.
  bool IsValidBlock(CacheAddress address) { return block_files_.IsValid(address); }
  [[nodiscard]] bool CreateExternalFile(CacheAddress* address);
  base::FilePath GetFileName(CacheAddress address) const;
  int32_t GetCurrentEntryId() const { return header().this_id(); }
  int64_t MaxFileSize() const { return max_size_ / 8; }
  void ModifyStorageSize(int32_t old_size, int32_t new_size);
  void TooMuchStorageRequested(int32_t size);
  bool IsLoaded() const {
    return busy_for_testing_.value_or(pending_io() > 5 || user_load_);
  }
  // File transfers of entries still out (counted by their completions).
  void IncrementIoCount() { num_pending_io_.fetch_add(1, std::memory_order_relaxed); }
  void DecrementIoCount() { num_pending_io_.fetch_sub(1, std::memory_order_relaxed); }
  int pending_io() const { return num_pending_io_.load(std::memory_order_relaxed); }
  void SetBusyForTesting(std::optional<bool> busy) { busy_for_testing_ = busy; }
  void OnEvent(BlockFileStats::Counter counter) { stats_.CountEvent(counter); }
  void CountIoBytes(int64_t bytes);
  // The process-wide budget of stream-buffer memory beyond each buffer's
  // first 16 KiB: grants `new_size - old_size` more bytes when the total
  // stays within MaxBuffersSize.
  bool IsAllocAllowed(int current_size, int new_size);
  void BufferDeleted(int size);
  static int64_t MaxBuffersSize();
  int64_t buffer_bytes() const { return buffer_bytes_; }
  int32_t GetEntryCount() const;
  void OnEntryDestroyBegin(CacheAddress address);
  void OnEntryDestroyEnd();
  void InternalDoomEntry(EntryImpl* entry);
  void RemoveEntry(EntryImpl* entry);
  void UpdateRank(EntryImpl* entry, bool modified);
  void RecoveredEntry(RankingsBlock* node);
  EntryImpl* GetOpenEntry(RankingsBlock* node) const;
  uint8_t* GetOpenEntryNodeData(CacheAddress entry_address) const;
  // An entry for eviction: the open one or a freshly loaded one, with a
  // reference the caller gives back with Release. When the entry cannot be
  // loaded, the node is taken off `list` and none is returned.
  EntryImpl* GetEnumeratedEntryForEviction(RankingsBlock* node, int list);
  void CriticalError(int error);
  // The diagnostic dumps of a failed start-up and of broken links are
  // taken for the first report of each in the process; tests start over.
  static void ResetErrorDumpsForTesting();
  // The first eviction of the cache's life: the hit ratios start over.
  void FirstEviction();
  // The 30-second statistics tick (cache thread; tests call it directly).
  void OnStatsTimer();
  // Writes every statistics row to the verbose log.
  void LogStats() const;
  bool user_load() const { return user_load_; }
  int64_t NowMicros() const;
  base::WallTime Now() const;

  bool disabled() const { return disabled_; }
  bool read_only() const { return read_only_; }
  CacheKind kind() const { return cache_kind(); }
  int32_t max_size() const { return max_size_; }
  uint32_t mask() const { return mask_; }
  int up_ticks() const { return up_ticks_; }
  // Counts timer ticks without running the timer (tests).
  void SetUpTicksForTesting(int ticks) { up_ticks_ = ticks; }
  Rankings* rankings() { return &rankings_; }
  Eviction* eviction() { return &eviction_; }
  const BlockFileStats& stats() const { return stats_; }
  BlockFileStats* mutable_stats_for_testing() { return &stats_; }
  // Runs `task` on the cache thread and waits for it (tests).
  void RunOnCacheThreadForTesting(base::SingleUseClosure task);
  base::WeakHandle<BackendImpl> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  base::WeakHandle<InFlightBackendIO> GetBackgroundQueue() const;
  InFlightBackendIO* queue() const { return queue_.get(); }

 private:
  [[nodiscard]] bool InitBackingStore(bool* created);
  [[nodiscard]] int CheckIndexFile();
  [[nodiscard]] bool InitStats();
  void StoreStats();
  void ReportError(int error);
  // Whether this run reports its statistics; decided once, at most weekly.
  bool ShouldReportAgain();
  void RollReportCounters();
  void PrepareForRestart();
  void RestartCache(bool failure);
  void DecreaseNumRefs();

  EntryImpl* OpenEntryImpl(const std::string& key);
  EntryImpl* CreateEntryImpl(const std::string& key);
  EntryImpl* ResurrectEntry(EntryImpl* entry);
  EntryImpl* MatchEntry(const std::string& key, uint32_t hash,
                        bool find_parent, CacheAddress entry_addr,
                        bool* error);
  [[nodiscard]] int NewEntry(CacheAddress address, EntryImpl** entry);
  void DestroyInvalidEntry(EntryImpl* entry);
  EntryImpl* OpenFollowingEntry(RankingsIterator* iterator);
  // `handed_out` is the record the walk of `list` last handed out; a
  // cursor that no longer stands on it stands on a record not yet met.
  [[nodiscard]] bool OpenFollowingEntryFromList(
      int list, std::unique_ptr<RankingsBlock>* node, CacheAddress handed_out,
      EntryImpl** entry);
  EntryImpl* GetEnumeratedEntry(RankingsBlock* node, int list);
  // Takes the node of an entry NewEntry failed with `error` off `list`.
  void DropNodeOfUnopenableEntry(RankingsBlock* node, int list, int error);

  const base::FilePath path_;
  BackendCleanupTrackerRef tracker_;
  std::unique_ptr<base::Thread> own_thread_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner_;
  std::unique_ptr<InFlightBackendIO> queue_;
  MappedFileRef index_;
  int64_t index_length_ = 0;
  uint32_t mask_ = 0;
  int32_t max_size_ = 0;
  BlockFiles block_files_;
  Rankings rankings_;
  Eviction eviction_;
  BlockFileStats stats_;
  std::unordered_map<uint32_t, EntryImpl*> open_entries_;
  int num_refs_ = 0;
  int max_refs_ = 0;
  // Also read by ReportStats on the user's sequence.
  std::atomic<int> num_pending_io_{0};
  int64_t buffer_bytes_ = 0;
  int entry_count_ = 0;
  int64_t byte_count_ = 0;
  int up_ticks_ = 0;
  bool init_ = false;
  // The mapped index passed the start's checks and this run marked it
  // open; a refused one is never written.
  bool index_accepted_ = false;
  bool restarted_ = false;
  bool read_only_ = false;
  bool disabled_ = true;
  bool new_eviction_ = false;
  bool user_load_ = false;
  std::optional<bool> busy_for_testing_;
  bool entry_destroyed_ = false;
  bool first_timer_ = true;
  enum class ReportState { kUndecided, kNoReport, kReport };
  ReportState report_state_ = ReportState::kUndecided;
  std::unique_ptr<base::RepeatingTimer> timer_;
  base::WallClockSource* clock_ = nullptr;
  net::NetLog* net_log_;
  base::WeakHandleFactory<BackendImpl> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_BACKEND_IMPL_H_
