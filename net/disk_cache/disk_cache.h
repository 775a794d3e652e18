// The store and entry interfaces that every cache store implements, and the
// result records that travel through their callbacks.
//
// Completion rule, shared by every asynchronous operation here: an
// operation runs on the sequence that owns the backend and either returns
// its final result at once (the callback is then never run) or returns
// ERR_IO_PENDING and later runs the callback exactly once, on the same
// sequence, with the final result. A callback may be null when the caller
// does not want the result.

#ifndef NET_DISK_CACHE_DISK_CACHE_H_
#define NET_DISK_CACHE_DISK_CACHE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"

namespace disk_cache {

// What a store holds: 0 the HTTP disk cache, 1 a memory cache; other values
// name other disk caches (and size them differently).
using CacheKind = int32_t;
inline constexpr CacheKind kDiskCacheKind = 0;
inline constexpr CacheKind kMemoryCacheKind = 1;

class DiskCacheEntry;

// The result of opening or creating an entry. Holding an entry means
// holding one user reference, which is closed when the record lets go of it.
class EntryOpenResult {
 public:
  EntryOpenResult() = default;
  ~EntryOpenResult();
  EntryOpenResult(EntryOpenResult&& other) noexcept;
  EntryOpenResult& operator=(EntryOpenResult&& other) noexcept;
  EntryOpenResult(const EntryOpenResult&) = delete;
  EntryOpenResult& operator=(const EntryOpenResult&) = delete;

  [[nodiscard]] static EntryOpenResult MakeOpened(DiskCacheEntry* entry);
  [[nodiscard]] static EntryOpenResult MakeCreated(DiskCacheEntry* entry);
  // ERR_IO_PENDING marks a result that will come through the callback.
  [[nodiscard]] static EntryOpenResult MakeError(int net_error);

  int net_error() const { return net_error_; }
  bool opened() const { return opened_; }
  DiskCacheEntry* entry() const { return entry_; }

  // Hands the entry and its reference to the caller; the record becomes
  // {ERR_FAILED, false, none}.
  [[nodiscard]] DiskCacheEntry* ReleaseEntry();

 private:
  EntryOpenResult(int net_error, bool opened, DiskCacheEntry* entry)
      : net_error_(net_error), opened_(opened), entry_(entry) {}
  void CloseHeld();

  int net_error_ = -2;  // ERR_FAILED
  bool opened_ = false;
  DiskCacheEntry* entry_ = nullptr;
};

// The first stretch of stored sparse bytes inside a requested window.
struct AvailableRange {
  static AvailableRange Error(int net_error) { return {net_error, -1, 0}; }
  static AvailableRange Found(int64_t start, int32_t length) {
    return {0, start, length};
  }
  bool operator==(const AvailableRange&) const = default;

  int32_t net_error = 0;
  int64_t start = -1;
  int32_t available_len = 0;
};

class DiskCacheBackend;

struct BackendCreationResult {
  [[nodiscard]] static BackendCreationResult Error(int net_error) {
    return {net_error, nullptr};
  }
  [[nodiscard]] static BackendCreationResult Made(
      std::unique_ptr<DiskCacheBackend> b);

  int32_t net_error = 0;
  std::unique_ptr<DiskCacheBackend> backend;
};

using EntryOpenResultCallback = base::SingleUseCallback<void(EntryOpenResult)>;
using AvailableRangeCallback = base::SingleUseCallback<void(const AvailableRange&)>;
using SizeCompletionCallback = base::SingleUseCallback<void(int64_t)>;
using BackendCreationCallback =
    base::SingleUseCallback<void(BackendCreationResult)>;

// Walks the stored entries; each call hands out one entry with a user
// reference, or an error once the walk is over.
class EntryIterator {
 public:
  virtual ~EntryIterator() = default;
  [[nodiscard]] virtual EntryOpenResult OpenNextEntry(
      EntryOpenResultCallback callback) = 0;
};

// One stored entry: three data streams (0, 1, 2) and, where the store
// supports it, sparse data at 64-bit offsets. Users never delete an entry;
// they give their reference back with CloseEntry.
class DiskCacheEntry {
 public:
  // Gone from every lookup at once; current users keep a working object.
  virtual void DoomThisEntry() = 0;
  // Gives back one user reference; the caller must not touch the entry
  // afterwards.
  virtual void CloseEntry() = 0;
  virtual std::string EntryKey() const = 0;
  virtual base::WallTime LastUsedTime() const = 0;
  // 0 for an index outside 0..2.
  virtual int32_t StreamSize(int index) const = 0;
  [[nodiscard]] virtual int ReadData(int index, int64_t offset,
                                     net::NetBuffer* buffer, int length,
                                     net::NetCompletionCallback callback) = 0;
  // The stream grows to offset + length; with `truncate` it also shrinks to
  // exactly that. A gap before `offset` reads as zeros.
  [[nodiscard]] virtual int WriteData(int index, int64_t offset,
                                      net::NetBuffer* buffer, int length,
                                      net::NetCompletionCallback callback,
                                      bool truncate) = 0;
  [[nodiscard]] virtual int ReadSparseData(
      int64_t offset, net::NetBuffer* buffer, int length,
      net::NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int WriteSparseData(
      int64_t offset, net::NetBuffer* buffer, int length,
      net::NetCompletionCallback callback) = 0;
  virtual AvailableRange GetAvailableRange(int64_t offset, int length,
                                           AvailableRangeCallback callback) = 0;
  virtual bool SupportsSparse() const = 0;
  virtual void CancelSparseIO() = 0;
  [[nodiscard]] virtual int ReadyForSparseIO(
      net::NetCompletionCallback callback) = 0;
  virtual void SetEntryHints(uint8_t hints);
  virtual void SetLastUsedTime(base::WallTime time) = 0;

 protected:
  // Entries end through CloseEntry and their backend.
  virtual ~DiskCacheEntry() = default;
};

class DiskCacheBackend {
 public:
  explicit DiskCacheBackend(CacheKind kind) : cache_kind_(kind) {}
  DiskCacheBackend(const DiskCacheBackend&) = delete;
  DiskCacheBackend& operator=(const DiskCacheBackend&) = delete;
  virtual ~DiskCacheBackend() = default;

  CacheKind cache_kind() const { return cache_kind_; }

  virtual int32_t CountEntries(net::NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual EntryOpenResult OpenOrCreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) = 0;
  [[nodiscard]] virtual EntryOpenResult OpenEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) = 0;
  [[nodiscard]] virtual EntryOpenResult CreateEntry(
      const std::string& key, net::NetRequestPriority priority,
      EntryOpenResultCallback callback) = 0;
  [[nodiscard]] virtual int DoomEntry(const std::string& key,
                                      net::NetRequestPriority priority,
                                      net::NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int DoomAllEntries(
      net::NetCompletionCallback callback) = 0;
  // Entries last used in [initial, end); a null `end` means no upper bound.
  [[nodiscard]] virtual int DoomEntriesBetween(
      base::WallTime initial, base::WallTime end,
      net::NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int DoomEntriesSince(
      base::WallTime initial, net::NetCompletionCallback callback) = 0;
  virtual int64_t CalculateSizeOfAllEntries(
      SizeCompletionCallback callback) = 0;
  // ERR_NOT_IMPLEMENTED at once unless a store overrides it.
  virtual int64_t SizeOfEntriesBetween(base::WallTime initial,
                                       base::WallTime end,
                                       SizeCompletionCallback callback);
  virtual std::unique_ptr<EntryIterator> NewEntryIterator() = 0;
  virtual void ReportStats(
      std::vector<std::pair<std::string, std::string>>* stats) = 0;
  virtual void OnExternalCacheHit(const std::string& key) = 0;
  virtual uint8_t GetEntryHints(const std::string& key) const;
  virtual int64_t MaxEntryFileSize() const = 0;
  virtual void FlushPendingWork();

 private:
  const CacheKind cache_kind_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_DISK_CACHE_H_
