// One entry of the memory store. A top-level entry that holds sparse data
// keeps it in children of 4096 bytes each (the entry itself is child 0);
// each child holds one contiguous run of bytes in its stream 1.

#ifndef NET_DISK_CACHE_MEMORY_MEM_ENTRY_IMPL_H_
#define NET_DISK_CACHE_MEMORY_MEM_ENTRY_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/disk_cache/disk_cache.h"
#include "net/log/sourced_net_log.h"

namespace disk_cache {

class MemBackendImpl;

class MemEntryImpl final : public DiskCacheEntry {
 public:
  static constexpr int kChildSize = 4096;

  // A top-level entry with one user reference.
  MemEntryImpl(base::WeakHandle<MemBackendImpl> backend, std::string key,
               net::NetLog* net_log);

  // DiskCacheEntry:
  void DoomThisEntry() override { Doom(); }
  void CloseEntry() override;
  std::string EntryKey() const override { return key_; }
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
  bool SupportsSparse() const override { return children_ != nullptr; }
  void CancelSparseIO() override {}
  [[nodiscard]] int ReadyForSparseIO(
      net::NetCompletionCallback callback) override;
  void SetLastUsedTime(base::WallTime time) override { last_used_ = time; }

  // For the backend.
  void Open() { ++open_count_; }
  void Doom();
  bool InUse() const;
  bool doomed() const { return doomed_; }
  MemEntryImpl* parent() const { return parent_; }
  int64_t StorageSize() const;

  // The recency list, kept by the backend.
  MemEntryImpl* lru_prev = nullptr;
  MemEntryImpl* lru_next = nullptr;
  bool in_lru = false;

 private:
  // A child of `parent` for sparse bytes from index * 4096.
  MemEntryImpl(MemEntryImpl* parent, int64_t child_index);
  ~MemEntryImpl() override;

  void Destroy();
  void Touch();
  [[nodiscard]] int InternalReadData(int index, int64_t offset,
                                     net::NetBuffer* buffer, int length);
  [[nodiscard]] int InternalWriteData(int index, int64_t offset,
                                      net::NetBuffer* buffer, int length,
                                      bool truncate);
  [[nodiscard]] int InternalReadSparseData(int64_t offset,
                                           net::NetBuffer* buffer, int length);
  [[nodiscard]] int InternalWriteSparseData(int64_t offset,
                                            net::NetBuffer* buffer, int length);
  AvailableRange InternalGetAvailableRange(int64_t offset, int64_t length);
  // Makes the children map when the entry may hold sparse data.
  [[nodiscard]] bool InitSparseInfo();
  MemEntryImpl* GetChild(int64_t offset, bool create);
  // [start, end) of the sparse bytes this child holds.
  int64_t ChildStart() const;
  int64_t ChildEnd() const;
  void BeginCreatedEvent();

  std::string key_;
  std::vector<char> streams_[3];
  int32_t open_count_ = 0;
  int64_t child_index_ = 0;
  int32_t first_valid_offset_ = 0;
  MemEntryImpl* parent_ = nullptr;
  // Index 0 is the entry itself; the others are owned.
  std::unique_ptr<std::map<int64_t, MemEntryImpl*>> children_;
  base::WallTime last_used_;
  base::WeakHandle<MemBackendImpl> backend_;
  bool doomed_ = false;
  net::SourcedNetLog net_log_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_MEMORY_MEM_ENTRY_IMPL_H_
