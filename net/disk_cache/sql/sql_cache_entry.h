// One open entry of the SQL cache. The head (stream 0) lives in memory
// and reaches the store when the entry closes; the body (stream 1, also
// the sparse data) goes through the backend, which queues each operation
// under the entry's key. Appends at the end of the body are buffered up to
// a per-entry limit and a backend-wide budget, and reads inside the
// buffered bytes or inside the tail the store kept from the last read are
// answered at once. Lives on the backend's sequence.

#ifndef NET_DISK_CACHE_SQL_SQL_CACHE_ENTRY_H_
#define NET_DISK_CACHE_SQL_SQL_CACHE_ENTRY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/disk_cache/disk_cache.h"
#include "net/disk_cache/sql/sql_buffer_budget.h"
#include "net/disk_cache/sql/sql_cache_key.h"
#include "net/disk_cache/sql/sql_persistent_store_types.h"

namespace disk_cache {

class SqlBackendImpl;

// What the store knows of an entry: whether its row exists, its id, or the
// error that creating the row gave, and whether the entry is doomed.
class EntryResIdHolder {
 public:
  enum State : int32_t {
    kOptimistic = 0,     // Created without the store; nothing posted yet.
    kCreationPosted = 1,  // The write that inserts the row is posted.
    kStored = 2,         // The row exists; the id is known.
    kFailed = 3,         // Inserting the row failed; the error is kept.
  };

  EntryResIdHolder() = default;
  explicit EntryResIdHolder(ResId res_id) : result_(res_id), state_(kStored) {}

  State state() const { return state_; }
  void MarkCreationPosted();
  void SetResId(ResId res_id);
  void SetError(SqlStoreError error);
  std::optional<ResId> res_id() const;
  std::optional<SqlStoreError> error() const;
  void MarkDoomed() { doomed_ = true; }
  bool doomed() const { return doomed_; }

 private:
  std::optional<std::variant<ResId, SqlStoreError>> result_;
  State state_ = kOptimistic;
  bool doomed_ = false;
};

using EntryResIdHolderRef = std::shared_ptr<EntryResIdHolder>;

// Body bytes of one write: buffers in body order, their total size, and
// the body offset of the first byte.
struct EntryWriteBuffer {
  EntryWriteBuffer() = default;
  EntryWriteBuffer(net::NetBuffer* buffer, int32_t length, int64_t offset);
  bool empty() const { return size == 0; }

  std::vector<net::NetBufferRef<net::NetBuffer>> buffers;
  int32_t size = 0;
  int64_t offset = 0;
};

class SqlCacheEntry : public DiskCacheEntry {
 public:
  // The new entry holds one user reference. A null `head` is an empty one.
  SqlCacheEntry(base::WeakHandle<SqlBackendImpl> backend, SqlCacheKey key,
                EntryResIdHolderRef holder, base::WallTime last_used,
                int64_t body_end, net::NetBufferRef<net::NetBuffer> head);
  SqlCacheEntry(const SqlCacheEntry&) = delete;
  SqlCacheEntry& operator=(const SqlCacheEntry&) = delete;

  void AddReference() { ++ref_count_; }

  // DiskCacheEntry.
  void DoomThisEntry() override;
  void CloseEntry() override;
  std::string EntryKey() const override { return key_.string(); }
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
  [[nodiscard]] int ReadyForSparseIO(
      net::NetCompletionCallback callback) override;
  void SetEntryHints(uint8_t hints) override;
  void SetLastUsedTime(base::WallTime time) override;

  // For the backend.
  void TouchLastUsed();
  bool IsDoomed() const { return holder_->doomed(); }
  // Sends the buffered appends to the store; with `ensure_stored` an entry
  // whose row was never posted gets it inserted.
  void FlushWriteBuffer(bool ensure_stored);
  const SqlCacheKey& key() const { return key_; }
  const EntryResIdHolderRef& holder() const { return holder_; }
  std::optional<uint8_t> hints() const { return hints_; }
  int32_t buffered_bytes_for_testing() const { return write_buffer_.size; }

 private:
  ~SqlCacheEntry() override;

  [[nodiscard]] int ReadBody(int64_t offset, net::NetBuffer* buffer, int length,
                             net::NetCompletionCallback callback, bool sparse);
  [[nodiscard]] int WriteBody(int64_t offset, net::NetBuffer* buffer,
                              int length, net::NetCompletionCallback callback,
                              bool truncate, bool sparse);
  [[nodiscard]] int WriteHead(int64_t offset, net::NetBuffer* buffer,
                              int length, bool truncate);
  static void OnReadDone(base::WeakHandle<SqlCacheEntry> entry,
                         net::NetCompletionCallback callback,
                         SqlStoreResult<ReadResult> result);
  void SendOnClose(SqlBackendImpl& backend);

  int32_t ref_count_ = 1;
  const base::WeakHandle<SqlBackendImpl> backend_;
  const SqlCacheKey key_;
  const EntryResIdHolderRef holder_;
  base::WallTime last_used_;
  bool last_used_changed_ = false;
  int64_t body_end_;
  net::NetBufferRef<net::ResizableNetBuffer> head_;
  std::optional<uint8_t> hints_;
  std::optional<int64_t> stored_head_size_;
  EntryWriteBuffer write_buffer_;
  BufferBudgetReservation write_buffer_reservation_;
  base::RefCountedMemoryRef<> read_cache_;
  int64_t read_cache_offset_ = -1;
  base::WeakHandleFactory<SqlCacheEntry> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_CACHE_ENTRY_H_
