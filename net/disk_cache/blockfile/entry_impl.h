// One entry of the block-file store: an entry record (1 to 4 blocks of the
// 256-byte block file) and a rankings node (one 36-byte block) that links
// it into the eviction lists, plus three data streams. Its storage work
// runs on the cache thread; the DiskCacheEntry slots called on the user's
// sequence only read the loaded records or post work.

#ifndef NET_DISK_CACHE_BLOCKFILE_ENTRY_IMPL_H_
#define NET_DISK_CACHE_BLOCKFILE_ENTRY_IMPL_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "net/disk_cache/blockfile/cache_address.h"
#include "net/disk_cache/blockfile/disk_cache_file.h"
#include "net/disk_cache/blockfile/storage_block.h"
#include "net/disk_cache/blockfile/stream_buffer.h"
#include "net/disk_cache/disk_cache.h"
#include "net/log/net_log_event_type.h"
#include "net/log/sourced_net_log.h"

namespace disk_cache {

class BackendImpl;
class InFlightBackendIO;
class SparseControl;

inline constexpr int kMaxInlineKey = 927;
inline constexpr int kMaxStreamInBlocks = kMaxBlockSize;  // 16384
inline constexpr uint32_t kParentEntryFlag = 1;
inline constexpr uint32_t kChildEntryFlag = 2;

enum EntryState : int32_t { kEntryNormal = 0, kEntryEvicted = 1, kEntryDoomed = 2 };

// Field access to an entry record.
class EntryRecordView {
 public:
  explicit EntryRecordView(uint8_t* bytes) : b_(bytes) {}
  uint32_t hash() const { return LoadU32(b_, 0); }
  CacheAddress next() const { return CacheAddress(LoadU32(b_, 4)); }
  CacheAddress rankings_node() const { return CacheAddress(LoadU32(b_, 8)); }
  int32_t reuse_count() const { return LoadI32(b_, 12); }
  int32_t refetch_count() const { return LoadI32(b_, 16); }
  int32_t state() const { return LoadI32(b_, 20); }
  int64_t creation_time() const {
    return static_cast<int64_t>(LoadLittleEndian(b_ + 24, 8));
  }
  int32_t key_len() const { return LoadI32(b_, 32); }
  CacheAddress long_key() const { return CacheAddress(LoadU32(b_, 36)); }
  int32_t data_size(int i) const { return LoadI32(b_, 40 + 4 * static_cast<size_t>(i)); }
  CacheAddress data_addr(int i) const {
    return CacheAddress(LoadU32(b_, 56 + 4 * static_cast<size_t>(i)));
  }
  uint32_t flags() const { return LoadU32(b_, 72); }
  uint8_t* key() const { return b_ + 96; }

  void set_hash(uint32_t v) { StoreU32(b_, 0, v); }
  void set_next(CacheAddress v) { StoreU32(b_, 4, v.value()); }
  void set_rankings_node(CacheAddress v) { StoreU32(b_, 8, v.value()); }
  void set_reuse_count(int32_t v) { StoreI32(b_, 12, v); }
  void set_refetch_count(int32_t v) { StoreI32(b_, 16, v); }
  void set_state(int32_t v) { StoreI32(b_, 20, v); }
  void set_creation_time(int64_t v) {
    StoreLittleEndian(b_ + 24, 8, static_cast<uint64_t>(v));
  }
  void set_key_len(int32_t v) { StoreI32(b_, 32, v); }
  void set_long_key(CacheAddress v) { StoreU32(b_, 36, v.value()); }
  void set_data_size(int i, int32_t v) { StoreI32(b_, 40 + 4 * static_cast<size_t>(i), v); }
  void set_data_addr(int i, CacheAddress v) {
    StoreU32(b_, 56 + 4 * static_cast<size_t>(i), v.value());
  }
  void set_flags(uint32_t v) { StoreU32(b_, 72, v); }

 private:
  uint8_t* b_;
};

// The stored entry record, read and written through this view.
using EntryRecord = EntryRecordView;

class EntryImpl final : public DiskCacheEntry {
 public:
  EntryImpl(BackendImpl* backend, CacheAddress address, bool read_only);
  EntryImpl(const EntryImpl&) = delete;
  EntryImpl& operator=(const EntryImpl&) = delete;

  static int NumBlocksForEntry(int key_size);

  // Cache thread.
  [[nodiscard]] bool CreateEntry(CacheAddress node_address,
                                 const std::string& key, uint32_t hash);
  [[nodiscard]] bool LoadEntry() { return entry_.Load(); }
  [[nodiscard]] bool LoadNodeAddress();
  [[nodiscard]] bool SanityCheck();
  [[nodiscard]] bool DataSanityCheck();
  void FixForDelete();
  void SetDirtyFlag(int32_t current_id);
  [[nodiscard]] bool Update();
  bool IsSameEntry(const std::string& key, uint32_t hash);
  std::string GetKey();
  uint32_t GetHash() { return record().hash(); }
  CacheAddress GetNextAddress() { return record().next(); }
  void SetNextAddress(CacheAddress address);
  void DoomImpl();
  void InternalDoom();
  void SetDirtyMark(int32_t id);
  void DeleteEntryData(bool everything);
  [[nodiscard]] bool LeaveRankingsBehind() {
    return rankings_.node().contents().value() == 0;
  }
  void UpdateRank(bool modified);
  uint32_t GetEntryFlags() { return record().flags(); }
  void SetEntryFlags(uint32_t flags);
  // The object goes without touching the disk (a failed load or create).
  void Abandon() { abandoned_ = true; }
  void AddRef() { ++ref_count_; }
  void Release();

  // Starts the entry's own log source with its lifetime event; once.
  void BeginLogging(net::NetLog* net_log, bool created);
  const net::SourcedNetLog& net_log() const { return net_log_; }
  // The entry's log for its sparse data's events.
  net::SourcedNetLog& mutable_net_log() { return net_log_; }

  // Logged wrappers around the stream and sparse work. With a callback, a
  // transfer from or to the stream's file runs on a worker: the answer is
  // ERR_IO_PENDING and the callback runs later on this thread, the entry
  // and the buffer held until then.
  [[nodiscard]] int ReadDataImpl(int index, int offset, net::NetBuffer* buffer,
                                 int length,
                                 net::NetCompletionCallback callback = {});
  [[nodiscard]] int WriteDataImpl(int index, int offset, net::NetBuffer* buffer,
                                  int length, bool truncate,
                                  net::NetCompletionCallback callback = {});
  [[nodiscard]] int ReadSparseDataImpl(
      int64_t offset, net::NetBuffer* buffer, int length,
      net::NetCompletionCallback callback = {});
  [[nodiscard]] int WriteSparseDataImpl(
      int64_t offset, net::NetBuffer* buffer, int length,
      net::NetCompletionCallback callback = {});
  // A sparse operation waiting between children stops before the next.
  void CancelSparseIOImpl();
  [[nodiscard]] int ReadyForSparseIOImpl(net::NetCompletionCallback callback);
  AvailableRange GetAvailableRangeImpl(int64_t offset, int length);
  // A copy of a whole stream without touching the entry's use records.
  [[nodiscard]] bool CopyStream(int index, std::vector<uint8_t>* out);
  BackendImpl* backend() const { return backend_.get(); }

  // User's sequence: takes the handle through which the user's calls post.
  void OnEntryCreated(base::WeakHandle<InFlightBackendIO> queue);

  StorageBlock* entry() { return &entry_; }
  RankingsBlock* rankings() { return &rankings_; }
  EntryRecordView record() { return EntryRecordView(entry_.Data()); }
  bool dirty() const { return dirty_; }
  bool doomed() const { return doomed_; }
  bool read_only() const { return read_only_; }

  // DiskCacheEntry:
  void DoomThisEntry() override;
  void CloseEntry() override;
  std::string EntryKey() const override;
  base::WallTime LastUsedTime() const override;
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
  // Whether the entry holds sparse data: it has started or loaded it, or
  // its streams have the shape sparse data leaves.
  bool SupportsSparse() const override;
  void CancelSparseIO() override;
  [[nodiscard]] int ReadyForSparseIO(
      net::NetCompletionCallback callback) override;
  void SetEntryHints(uint8_t) override {}
  void SetLastUsedTime(base::WallTime time) override;

 private:
  ~EntryImpl() override;

  [[nodiscard]] int InternalReadData(int index, int offset,
                                     net::NetBuffer* buffer, int length,
                                     net::NetCompletionCallback callback);
  [[nodiscard]] int InternalWriteData(int index, int offset,
                                      net::NetBuffer* buffer, int length,
                                      bool truncate,
                                      net::NetCompletionCallback callback);
  // A transfer of `length` bytes at `offset` of the stream's storage, on a
  // worker when `callback` is given: the length, ERR_IO_PENDING, or the
  // failure `error`.
  [[nodiscard]] int TransferStorage(bool write, CacheAddress address, int index,
                                    net::NetBuffer* buffer, int length,
                                    int offset,
                                    net::NetCompletionCallback callback,
                                    int error);
  void EndLogging();
  [[nodiscard]] bool StoreKey(const std::string& key);
  // Whether an address read from the record may be used for `size` bytes:
  // an external file for data beyond 16 KiB, else an allocated block run
  // that holds them.
  bool IsSoundStorage(CacheAddress address, int64_t size);
  // Where a write goes: into the stream's buffer (made, grown or moved
  // there first) or, when none takes it, straight to the stream's storage.
  [[nodiscard]] bool PrepareTarget(int index, int offset, int length,
                                   bool truncate);
  [[nodiscard]] bool HandleTruncation(int index, int offset, int length);
  [[nodiscard]] bool PrepareBuffer(int index, int offset, int length);
  // Writes the buffer out, making storage of at least `min_length` bytes
  // when the stream has none.
  [[nodiscard]] bool Flush(int index, int min_length);
  // Makes the stream's external file at least as long as the stream.
  [[nodiscard]] bool FileCoversStream(CacheAddress address, int index);
  [[nodiscard]] bool CreateDataBlock(int index, int size);
  // The first 16 KiB of the stored stream into a new buffer; moving also
  // frees the storage.
  [[nodiscard]] bool CopyToLocalBuffer(int index);
  [[nodiscard]] bool MoveToLocalBuffer(int index);
  void UpdateSize(int index, int32_t old_size, int32_t new_size);
  void ReportRemovedData(int index);
  [[nodiscard]] bool CreateBlock(int size, CacheAddress* address);
  void DeleteData(CacheAddress address, int index);
  DiskCacheFile* GetBackingFile(CacheAddress address, int index);
  [[nodiscard]] bool ReadStorage(CacheAddress address, int index, void* out,
                                 int length, int offset);
  [[nodiscard]] bool WriteStorage(CacheAddress address, int index,
                                  const void* in, int length, int offset);
  // Starts or loads the sparse data on first use; a net error when the
  // entry cannot hold any.
  [[nodiscard]] int InitSparseData();
  // User's sequence: runs a call made without a callback on the cache
  // thread and answers its result.
  [[nodiscard]] int RunWithoutCallback(const base::SourceLocation& from_here,
                                       base::SingleUseCallback<int()> work);

  base::WeakHandle<BackendImpl> backend_;
  base::WeakHandle<InFlightBackendIO> queue_;
  StorageBlock entry_;
  RankingsBlock rankings_;
  std::array<std::unique_ptr<StreamBuffer>, 3> buffers_;
  // Per stream: size changes recorded but not yet told to the backend.
  std::array<int32_t, 3> unreported_size_{};
  std::array<DiskCacheFileRef, 4> files_;
  std::string key_;
  std::unique_ptr<SparseControl> sparse_;
  // Whether `sparse_` was made, for the user's sequence.
  std::atomic<bool> has_sparse_{false};
  int ref_count_ = 0;
  bool read_only_;
  bool doomed_ = false;
  bool dirty_ = false;
  bool abandoned_ = false;
  bool logging_ = false;
  net::SourcedNetLog net_log_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_ENTRY_IMPL_H_
