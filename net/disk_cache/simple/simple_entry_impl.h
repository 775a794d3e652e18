// One entry of the simple store on the backend's sequence. Every user call
// becomes a queued operation; the entry runs one at a time, handing the
// blocking part to its SimpleEntryFileIO on the worker pool and finishing
// when the reply comes back. Stream 0 lives in memory between open and
// close; creates and small writes may answer before the disk work is done.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_IMPL_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_IMPL_H_

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/memory/weak_handle.h"
#include "net/base/net_buffer.h"
#include "net/log/sourced_net_log.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/disk_cache/cache_file_operations.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/simple/simple_doom_waiter_table.h"
#include "net/disk_cache/simple/simple_priority_worker_runner.h"
#include "net/disk_cache/simple/simple_synchronous_entry.h"

namespace disk_cache {

class SimpleBackendImpl;
class SimpleEntryImpl;

// The backend's registration of an active entry; destroying it takes the
// entry's hash out of the backend's table.
class ActiveEntryHandle {
 public:
  ActiveEntryHandle(uint64_t entry_hash, base::WeakHandle<SimpleBackendImpl> backend);
  ~ActiveEntryHandle();

 private:
  const uint64_t entry_hash_;
  base::WeakHandle<SimpleBackendImpl> backend_;
};

class SimpleEntryImpl final : public DiskCacheEntry {
 public:
  enum OperationsMode : int32_t { kNonOptimistic = 0, kOptimistic = 1 };

  SimpleEntryImpl(CacheKind cache_type, const base::FilePath& path,
                  BackendCleanupTrackerRef cleanup_tracker, uint64_t entry_hash,
                  OperationsMode mode, SimpleBackendImpl* backend,
                  SimpleFileTracker* file_tracker,
                  CacheFileOperationsFactoryRef file_operations_factory,
                  net::NetLog* net_log, uint32_t priority);
  SimpleEntryImpl(const SimpleEntryImpl&) = delete;
  SimpleEntryImpl& operator=(const SimpleEntryImpl&) = delete;

  void AddReference() const { ++ref_count_; }
  void ReleaseReference() const;

  void AssignKey(const std::string& key);
  const std::optional<std::string>& key() const { return key_; }
  uint64_t entry_hash() const { return entry_hash_; }
  void AttachActiveHandle(std::unique_ptr<ActiveEntryHandle> handle);
  // Takes this entry out of the store's active table without dooming it.
  void LeaveActiveTable() { active_entry_handle_.reset(); }

  [[nodiscard]] EntryOpenResult OpenEntry(EntryOpenResultCallback callback);
  [[nodiscard]] EntryOpenResult CreateEntry(EntryOpenResultCallback callback);
  [[nodiscard]] EntryOpenResult OpenOrCreateEntry(
      EntryOpenResultCallback callback);
  [[nodiscard]] int DoomEntry(net::NetCompletionCallback callback);
  void AwaitEarlierDoom();
  void EarlierDoomFinished();

  // DiskCacheEntry:
  void DoomThisEntry() override;
  void CloseEntry() override;
  std::string EntryKey() const override;
  base::WallTime LastUsedTime() const override { return last_used_; }
  int32_t StreamSize(int index) const override;
  [[nodiscard]] int ReadData(int index, int64_t offset, net::NetBuffer* buffer,
                             int length,
                             net::NetCompletionCallback callback) override;
  [[nodiscard]] int WriteData(int index, int64_t offset, net::NetBuffer* buffer,
                              int length, net::NetCompletionCallback callback,
                              bool truncate) override;
  [[nodiscard]] int ReadSparseData(
      int64_t offset, net::NetBuffer* buffer, int length,
      net::NetCompletionCallback callback) override;
  [[nodiscard]] int WriteSparseData(
      int64_t offset, net::NetBuffer* buffer, int length,
      net::NetCompletionCallback callback) override;
  AvailableRange GetAvailableRange(int64_t offset, int length,
                                   AvailableRangeCallback callback) override;
  bool SupportsSparse() const override { return true; }
  void CancelSparseIO() override {}
  [[nodiscard]] int ReadyForSparseIO(net::NetCompletionCallback) override {
    return 0;
  }
  void SetEntryHints(uint8_t hints) override;
  void SetLastUsedTime(base::WallTime time) override;

 private:
  enum class State { kUninitialized, kReady, kIoPending, kFailed };
  enum class Doom { kNone, kQueued, kCompleted };
  enum class Kind {
    kOpen, kCreate, kOpenOrCreate, kClose, kRead, kWrite,
    kReadSparse, kWriteSparse, kAvailableRange, kDoom,
  };
  struct SimpleQueuedOperation {
    explicit SimpleQueuedOperation(Kind k) : kind(k) {}
    Kind kind;
    net::NetBufferRef<net::NetBuffer> buffer;
    net::NetCompletionCallback callback;
    EntryOpenResultCallback entry_callback;
    AvailableRangeCallback range_callback;
    bool return_entry = false;  // through entry_callback
    int64_t offset = 0;
    int length = 0;
    int stream = 0;
    bool truncate = false;
    IndexLookup index_state = IndexLookup::kNotReady;
  };
  using Ref = base::TaskRunnerRef<SimpleEntryImpl>;

  ~SimpleEntryImpl() override;

  SimpleBackendImpl* backend() const { return backend_.get(); }
  IndexLookup ComputeIndexState() const;
  // Histograms of the entry's cache type (none for types that record none).
  void RecordIndexState(IndexLookup state) const;
  void RecordHeaderSize(int64_t size) const;
  void RecordCreationTime(base::MonotonicTime start) const;
  void Enqueue(SimpleQueuedOperation op);
  void RunNextOperationIfNeeded();
  // Posts the result to the callback, if there is one; never runs it inside
  // the call that queued the work.
  void PostToCallbackIfNeeded(net::NetCompletionCallback callback, int result);
  void PostClientCallback(net::NetCompletionCallback callback, int result);
  void PostEntryError(EntryOpenResultCallback callback, int result);
  void ReturnEntryToCallerAsync(bool opened, EntryOpenResultCallback callback);
  void MarkAsDoomed(Doom progress);
  void ResetEntry();
  void ApplyStat(const EntryStatSnapshot& stat);
  int64_t DiskUsage() const;
  EntryStatSnapshot Stat() const;

  void OpenEntryInternal(SimpleQueuedOperation op);
  void CreateEntryInternal(SimpleQueuedOperation op);
  void OpenOrCreateEntryInternal(SimpleQueuedOperation op);
  void CreationOperationComplete(net::NetLogEventType end_event, bool return_entry, EntryOpenResultCallback callback,
                                 base::MonotonicTime start,
                                 base::WallTime index_last_used,
                                 EntryOpenOutcome* outcome);
  // The end of an open or create: "net_error", and on success the key for
  // captures that include private data.
  void LogOpenEnd(net::NetLogEventType type, int result);
  // OK, or the error a write with these arguments answers at once.
  [[nodiscard]] int CheckWrite(int index, int64_t offset,
                               const net::NetBuffer* buffer, int length) const;
  void CloseInternal();
  // The end records a close writes for the streams written since the open.
  std::vector<StreamChecksumRecord> CloseRecords() const;
  void CloseOperationComplete();
  [[nodiscard]] int ReadDataInternal(bool sync, SimpleQueuedOperation op);
  void ReadOperationComplete(int stream, int64_t offset, net::NetCompletionCallback callback,
                             const EntryStatSnapshot& stat, const FileIoOutcome& out);
  void WriteDataInternal(SimpleQueuedOperation op);
  void WriteOperationComplete(int stream, net::NetCompletionCallback callback,
                              const EntryStatSnapshot& stat, const FileIoOutcome& out);
  void WriteToStream0(int64_t offset, net::NetBuffer* buffer, int length, bool truncate);
  void EntryOperationComplete(net::NetCompletionCallback callback,
                              const EntryStatSnapshot& stat, int result);
  void ReadSparseDataInternal(SimpleQueuedOperation op);
  void WriteSparseDataInternal(SimpleQueuedOperation op);
  void GetAvailableRangeInternal(SimpleQueuedOperation op);
  void GetAvailableRangeOperationComplete(AvailableRangeCallback callback,
                                          AvailableRange range);
  void DoomEntryInternal(SimpleQueuedOperation op);
  void DoomOperationComplete(net::NetCompletionCallback callback, State state, int result);

  mutable int32_t ref_count_ = 0;
  BackendCleanupTrackerRef cleanup_tracker_;
  std::unique_ptr<ActiveEntryHandle> active_entry_handle_;
  base::WeakHandle<SimpleBackendImpl> backend_;
  SimpleFileTracker* const file_tracker_;
  CacheFileOperationsFactoryRef file_operations_factory_;
  const CacheKind cache_type_;
  // The store's largest stream, as it stood when the store was last seen:
  // an entry that outlives its store still holds its writes to it.
  mutable int64_t max_file_size_ = 0;
  const base::FilePath path_;
  const uint64_t entry_hash_;
  const bool use_optimistic_operations_;
  std::optional<std::string> key_;
  base::WallTime last_used_;
  std::array<int64_t, 3> data_size_{};
  int64_t sparse_data_size_ = 0;
  int32_t open_count_ = 0;
  Doom doom_state_ = Doom::kNone;
  int32_t create_waiting_for_doom_ = 0;  // 0 none, 1 waiting, 2 then doom
  State state_ = State::kUninitialized;
  std::array<int64_t, 3> crc32s_end_offset_{};
  std::array<uint32_t, 3> crc32s_{};
  std::array<bool, 3> have_written_{};
  std::unique_ptr<SimpleEntryFileIO> synchronous_entry_;
  PriorityWorkerRunnerRef prioritized_task_runner_;
  std::deque<SimpleQueuedOperation> pending_operations_;
  std::vector<uint8_t> stream_0_data_;
  std::optional<std::vector<uint8_t>> stream_1_prefetch_data_;
  DoomWaiterTableRef post_doom_waiting_;
  const uint32_t entry_priority_;
  net::SourcedNetLog net_log_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_ENTRY_IMPL_H_
