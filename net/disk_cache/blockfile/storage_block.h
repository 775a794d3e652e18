// The in-memory copy of one stored record of the block-file store: an
// entry record (256-byte blocks) or a rankings node (36-byte blocks). The
// last four bytes before a record's fixed tail hold a self hash of the
// bytes in front of them, written on every store.

#ifndef NET_DISK_CACHE_BLOCKFILE_STORAGE_BLOCK_H_
#define NET_DISK_CACHE_BLOCKFILE_STORAGE_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/check.h"
#include "base/hash.h"
#include "base/logging.h"
#include "net/disk_cache/blockfile/block_files.h"
#include "net/disk_cache/blockfile/cache_address.h"
#include "net/disk_cache/blockfile/disk_cache_file.h"
#include "net/disk_cache/blockfile/little_endian.h"

namespace disk_cache {

inline constexpr size_t kEntryRecordSize = 256;
inline constexpr size_t kEntryHashOffset = 92;
inline constexpr size_t kRankingsRecordSize = 36;
inline constexpr size_t kRankingsHashOffset = 32;

class StorageBlock {
 public:
  StorageBlock(size_t record_size, size_t hash_offset)
      : record_size_(record_size), hash_offset_(hash_offset) {}
  StorageBlock(const StorageBlock&) = delete;
  StorageBlock& operator=(const StorageBlock&) = delete;
  // A modified record reaches the disk before the copy goes.
  ~StorageBlock() {
    if (modified_) Store();
  }

  void LazyInit(MappedFileRef file, CacheAddress address) {
    CHECK(!file_ && address.is_initialized());
    file_ = std::move(file);
    address_ = address;
  }
  bool bound() const { return static_cast<bool>(file_); }
  // Moves a walker's copy to another record of the same size.
  void Rebind(MappedFileRef file, CacheAddress address) {
    DetachData();
    file_ = std::move(file);
    address_ = address;
    modified_ = false;
  }
  CacheAddress address() const { return address_; }

  // The bytes of the record; zeroed on first use.
  uint8_t* Data() {
    if (shared_) return shared_;
    if (own_.empty()) own_.assign(BufferSize(), 0);
    return own_.data();
  }
  const uint8_t* Data() const { return const_cast<StorageBlock*>(this)->Data(); }
  bool HasData() const { return shared_ || !own_.empty(); }
  size_t BufferSize() const {
    return record_size_ * static_cast<size_t>(
                              address_.is_initialized() ? address_.num_blocks() : 1);
  }
  // Works on another block's bytes (an open entry's node) until detached.
  void ShareData(uint8_t* data) { shared_ = data; }
  bool OwnsData() const { return shared_ == nullptr; }
  void DetachData() {
    if (!shared_) return;
    own_.assign(shared_, shared_ + BufferSize());
    shared_ = nullptr;
  }
  void CopyFrom(const StorageBlock& other) {
    std::memcpy(Data(), other.Data(), record_size_);
  }

  [[nodiscard]] bool Load() {
    if (!file_) {
      LOG(WARNING) << "Failed data load.";
      return false;
    }
    if (!file_->Read(Data(), BufferSize(), Offset())) {
      LOG(WARNING) << "Failed data load.";
      return false;
    }
    modified_ = false;
    return true;
  }
  // Not a result callers must use: a failure is logged here and the record
  // stays modified, so it is stored again when the copy goes.
  bool Store() {
    if (!file_) {
      LOG(ERROR) << "Failed data store.";
      return false;
    }
    StoreU32(Data(), hash_offset_, SelfHash());
    if (!file_->Write(Data(), BufferSize(), Offset())) {
      LOG(ERROR) << "Failed data store.";
      return false;
    }
    modified_ = false;
    return true;
  }
  bool VerifyHash() const {
    const uint32_t stored = LoadU32(Data(), hash_offset_);
    return stored == 0 || stored == SelfHash();
  }
  void Discard() {
    own_.clear();
    shared_ = nullptr;
  }
  void set_modified() { modified_ = true; }
  void clear_modified() { modified_ = false; }
  bool modified() const { return modified_; }

 private:
  size_t Offset() const {
    return kBlockHeaderSize + static_cast<size_t>(address_.start_block()) *
                                  static_cast<size_t>(address_.BlockSize());
  }
  uint32_t SelfHash() const {
    return base::StableHash32(std::span<const uint8_t>(Data(), hash_offset_));
  }

  const size_t record_size_;
  const size_t hash_offset_;
  MappedFileRef file_;
  CacheAddress address_;
  std::vector<uint8_t> own_;
  uint8_t* shared_ = nullptr;
  bool modified_ = false;
};

// Field access to a rankings node.
class RankingsNode {
 public:
  static constexpr size_t kUsed = 0, kModified = 8, kNext = 16, kPrev = 20,
                          kContents = 24, kDirty = 28;
  explicit RankingsNode(uint8_t* bytes) : b_(bytes) {}
  int64_t used() const { return static_cast<int64_t>(LoadLittleEndian(b_ + kUsed, 8)); }
  void set_used(int64_t v) { StoreLittleEndian(b_ + kUsed, 8, static_cast<uint64_t>(v)); }
  void set_modified_time(int64_t v) {
    StoreLittleEndian(b_ + kModified, 8, static_cast<uint64_t>(v));
  }
  CacheAddress next() const { return CacheAddress(LoadU32(b_, kNext)); }
  CacheAddress prev() const { return CacheAddress(LoadU32(b_, kPrev)); }
  CacheAddress contents() const { return CacheAddress(LoadU32(b_, kContents)); }
  int32_t dirty() const { return LoadI32(b_, kDirty); }
  void set_next(CacheAddress a) { StoreU32(b_, kNext, a.value()); }
  void set_prev(CacheAddress a) { StoreU32(b_, kPrev, a.value()); }
  void set_contents(CacheAddress a) { StoreU32(b_, kContents, a.value()); }
  void set_dirty(int32_t v) { StoreI32(b_, kDirty, v); }

 private:
  uint8_t* b_;
};

// The stored rankings record, read and written through this view.
using RankingsRecord = RankingsNode;
using LruNode = RankingsNode;

class RankingsBlock : public StorageBlock {
 public:
  RankingsBlock() : StorageBlock(kRankingsRecordSize, kRankingsHashOffset) {}
  RankingsNode node() { return RankingsNode(Data()); }

  // A walker's copy of the last node of a list that then left the list:
  // the walker has reached the end of that list. The copy no longer stands
  // for the record at its address, which the entry's end frees and a new
  // entry may take, so nothing may be read or changed through it.
  void MarkLeftList() { left_list_ = true; }
  bool left_list() const { return left_list_; }

 private:
  bool left_list_ = false;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_STORAGE_BLOCK_H_
