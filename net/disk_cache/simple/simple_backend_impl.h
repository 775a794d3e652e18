// The simple store: one set of files per entry, an in-memory index written
// to an index file from time to time, entries served through an
// active-entry table, and operations on a hash held back behind a pending
// doom or a pending open by hash.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_BACKEND_IMPL_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_BACKEND_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_completion_callback.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/disk_cache/cache_file_operations.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/simple/simple_doom_waiter_table.h"
#include "net/disk_cache/simple/simple_entry_impl.h"
#include "net/disk_cache/simple/simple_file_tracker.h"
#include "net/disk_cache/simple/simple_index.h"
#include "net/disk_cache/simple/simple_priority_worker_runner.h"

namespace disk_cache {

class EntryKeyHasher {
 public:
  virtual ~EntryKeyHasher() = default;
  virtual uint64_t Hash(const std::string& key) const { return GetEntryHashKey(key); }
};

class SimpleBackendImpl final : public DiskCacheBackend, public SimpleIndexDelegate {
 public:
  SimpleBackendImpl(CacheFileOperationsFactoryRef file_operations_factory,
                    const base::FilePath& path,
                    BackendCleanupTrackerRef cleanup_tracker,
                    SimpleFileTracker* file_tracker, int64_t max_bytes,
                    CacheKind cache_type,
                    std::unique_ptr<EntryKeyHasher> key_hasher = nullptr,
                    net::NetLog* net_log = nullptr);
  ~SimpleBackendImpl() override;

  // The callback runs once the directory is prepared (not when the index
  // has loaded).
  void Init(net::NetCompletionCallback completion_callback);
  // Before Init: the clock the index reads for last-use times.
  void SetClockForTesting(base::WallClockSource* clock) { clock_ = clock; }

  // Used by the entries.
  SimpleIndex* index() { return index_.get(); }
  PriorityWorkerRunnerRef prioritized_task_runner() { return prioritized_task_runner_; }
  DoomWaiterTableRef BeginDoomOf(uint64_t entry_hash);
  void OnDeactivated(uint64_t entry_hash);
  base::WeakHandle<SimpleBackendImpl> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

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
  int64_t SizeOfEntriesBetween(base::WallTime initial, base::WallTime end,
                               SizeCompletionCallback callback) override;
  std::unique_ptr<EntryIterator> NewEntryIterator() override;
  void ReportStats(std::vector<std::pair<std::string, std::string>>* stats) override;
  void OnExternalCacheHit(const std::string& key) override;
  uint8_t GetEntryHints(const std::string& key) const override;
  int64_t MaxEntryFileSize() const override;

  // SimpleIndexDelegate:
  void DoomEntries(std::vector<uint64_t>* entry_hashes,
                   net::NetCompletionCallback callback) override;

  // Iteration.
  [[nodiscard]] EntryOpenResult OpenEntryByHash(
      uint64_t entry_hash, EntryOpenResultCallback callback);

 private:
  class SimpleEntryIterator;
  struct DirectoryCheckResult {
    base::WallTime cache_dir_mtime;
    int64_t max_size = 0;
    int net_error = 0;
  };
  using Ref = base::TaskRunnerRef<SimpleEntryImpl>;
  // Either an entry, or the wait list the caller must queue a retry on.
  struct Found {
    Ref entry;
    std::vector<base::SingleUseClosure>* wait_list = nullptr;
  };

  [[nodiscard]] static DirectoryCheckResult PrepareCacheDirectory(
      CacheFileOperations* ops, const base::FilePath& path, int64_t max_size,
      int cache_type);
  void OnCacheDirectoryReady(net::NetCompletionCallback callback,
                             const DirectoryCheckResult& result);
  Ref MakeEntry(uint64_t entry_hash, net::NetRequestPriority priority);
  Found FindOrCreateActiveEntry(uint64_t entry_hash, const std::string& key,
                                net::NetRequestPriority priority);
  Ref TryCreateBehindDoom(uint64_t entry_hash, const std::string& key,
                          net::NetRequestPriority priority,
                          std::vector<base::SingleUseClosure>* wait_list);
  // Counts an answered open by hash; the last answer of a hash ends its
  // pending-open list.
  void OpenByHashAnswered(uint64_t entry_hash);
  [[nodiscard]] int DoomEntryByHash(uint64_t entry_hash,
                                    net::NetCompletionCallback callback);
  void OnMassDoomDone(std::vector<uint64_t> hashes, net::NetCompletionCallback callback,
                      int result);
  enum class KeyOp { kOpen, kCreate, kOpenOrCreate };
  [[nodiscard]] EntryOpenResult KeyOperation(KeyOp op, const std::string& key,
                                             net::NetRequestPriority priority,
                                             EntryOpenResultCallback callback);
  // The closure a waiting list holds: runs `operation` only while this
  // backend lives (otherwise the callback is dropped unrun) and hands an
  // answer given at once to the callback, which runs at most once.
  template <typename Result>
  static base::SingleUseClosure RunOperationIfAlive(
      base::WeakHandle<SimpleBackendImpl> backend,
      base::SingleUseCallback<Result(SimpleBackendImpl*,
                                     base::SingleUseCallback<void(Result)>)>
          operation,
      base::SingleUseCallback<void(Result)> callback);
  // Retries of a key operation and of a doom, bound for a waiting list.
  base::SingleUseClosure RetryKeyOperation(KeyOp op, const std::string& key,
                                           net::NetRequestPriority priority,
                                           EntryOpenResultCallback callback);
  base::SingleUseClosure RetryDoom(const std::string& key,
                                   net::NetRequestPriority priority,
                                   net::NetCompletionCallback callback);

  const CacheFileOperationsFactoryRef file_operations_factory_;
  const base::FilePath path_;
  BackendCleanupTrackerRef cleanup_tracker_;
  SimpleFileTracker* const file_tracker_;
  const std::unique_ptr<EntryKeyHasher> key_hasher_;
  std::unique_ptr<SimpleIndex> index_;
  PriorityWorkerRunnerRef prioritized_task_runner_;
  const int64_t configured_max_size_;
  const SimpleEntryImpl::OperationsMode entry_operations_mode_;
  std::unordered_map<uint64_t, SimpleEntryImpl*> active_entries_;
  DoomWaiterTableRef post_doom_waiting_;
  DoomWaiterTableRef post_open_by_hash_waiting_;
  // Opens by hash of a keyless entry not answered yet, per hash.
  std::unordered_map<uint64_t, int> unanswered_opens_by_hash_;
  uint32_t entry_count_ = 0;
  base::WallClockSource* clock_ = nullptr;
  net::NetLog* const net_log_;
  base::WeakHandleFactory<SimpleBackendImpl> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_BACKEND_IMPL_H_
