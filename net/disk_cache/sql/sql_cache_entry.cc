/*
 * Answers an open entry's reads and writes from memory where it can and hands the rest to the
 * backend with the entry's key and holder. Stream and sparse calls check their arguments and then
 * meet in ReadBody and WriteBody, which share body_end_, the append buffer and the read cache.
 * Buffered appends leave through FlushWriteBuffer, or through SendOnClose when the last CloseEntry
 * destroys the entry. The holder's state tells whether the write that inserts the row was posted,
 * and several steps depend on it.
 */
#include "net/disk_cache/sql/sql_cache_entry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/time/clock_source.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/sql/sql_backend_impl.h"

namespace disk_cache {
namespace {

constexpr int64_t kMaxStreamOffset = std::numeric_limits<int32_t>::max();

}  // namespace

// The state goes from kOptimistic to kCreationPosted to kStored; the CHECKs here and in SetResId
// stop a second insert, or an id that comes before an insert was posted.
void EntryResIdHolder::MarkCreationPosted() {
  CHECK_EQ(state_, kOptimistic);
  state_ = kCreationPosted;
}

void EntryResIdHolder::SetResId(ResId res_id) {
  CHECK_EQ(state_, kCreationPosted);
  result_ = res_id;
  state_ = kStored;
}

void EntryResIdHolder::SetError(SqlStoreError error) {
  result_ = error;
  state_ = kFailed;
}

std::optional<ResId> EntryResIdHolder::res_id() const {
  if (result_ && std::holds_alternative<ResId>(*result_))
    return std::get<ResId>(*result_);
  return std::nullopt;
}

std::optional<SqlStoreError> EntryResIdHolder::error() const {
  if (result_ && std::holds_alternative<SqlStoreError>(*result_))
    return std::get<SqlStoreError>(*result_);
  return std::nullopt;
}

// `length` is taken as given, not from the buffer's own size. A null buffer with length 0 carries
// no bytes but keeps its offset, as a write that only truncates needs.
EntryWriteBuffer::EntryWriteBuffer(net::NetBuffer* buffer, int32_t length,
                                   int64_t offset)
    : size(length), offset(offset) {
  if (buffer) buffers.emplace_back(buffer);
}

SqlCacheEntry::SqlCacheEntry(base::WeakHandle<SqlBackendImpl> backend,
                             SqlCacheKey key, EntryResIdHolderRef holder,
                             base::WallTime last_used, int64_t body_end,
                             net::NetBufferRef<net::NetBuffer> head)
    : backend_(std::move(backend)),
      key_(std::move(key)),
      holder_(std::move(holder)),
      last_used_(last_used),
      body_end_(body_end),
      head_(net::ResizableNetBuffer::Create()) {
  // Copied, so that WriteHead can resize and change head_ without touching the caller's buffer.
  if (head && head->size() > 0) {
    head_->SetCapacity(head->size());
    std::memcpy(head_->data(), head->data(), static_cast<size_t>(head->size()));
  }
}

SqlCacheEntry::~SqlCacheEntry() {
  SqlBackendImpl* backend = backend_.get();
  // Without the backend the head changes and buffered bytes are lost.
  if (!backend) return;
  // A doomed entry skips SendOnClose. For others the final write is handed over before the backend
  // is told to drop the entry.
  if (holder_->doomed()) {
    backend->ReleaseDoomedEntry(this);
    return;
  }
  SendOnClose(*backend);
  backend->RemoveActiveEntry(this);
}

// Chooses what the closing write carries. A head touched by WriteHead goes with its size change:
// 100 bytes before the first write and 80 now give a head_delta of -20. Hints alone also send the
// head, with delta 0. Otherwise a write without the head goes out if the row was never posted,
// appends are buffered or the time of use changed; with none of these nothing is sent.
void SqlCacheEntry::SendOnClose(SqlBackendImpl& backend) {
  EntryWriteBuffer data = std::move(write_buffer_);
  write_buffer_ = EntryWriteBuffer();
  // Moved into the callback below, so the bytes stay charged until that callback is run or
  // dropped, not just until the buffer leaves this entry.
  BufferBudgetReservation reservation = std::move(write_buffer_reservation_);
  const bool has_data = !data.empty();
  bool send_head = false;
  int64_t head_delta = 0;
  if (stored_head_size_) {
    send_head = true;
    head_delta = head_->size() - *stored_head_size_;
  } else if (hints_) {
    send_head = true;
  } else if (!(holder_->state() == EntryResIdHolder::kOptimistic ||
               has_data || last_used_changed_)) {
    return;
  }
  const int64_t old_end = has_data ? data.offset : 0;
  backend.WriteEntryDataAndMetadata(
      key_, holder_, old_end, has_data, body_end_, std::move(data), last_used_,
      hints_,
      send_head ? net::NetBufferRef<net::NetBuffer>(head_.get())
                : net::NetBufferRef<net::NetBuffer>(),
      head_delta,
      base::BindSingleUse([](BufferBudgetReservation, int) {},
                          std::move(reservation)));
}

void SqlCacheEntry::DoomThisEntry() {
  if (holder_->doomed()) return;
  if (SqlBackendImpl* backend = backend_.get()) backend->DoomActiveEntry(this);
}

// The destructor runs inside the call that drops the last reference, so the caller must not use
// the pointer afterwards.
void SqlCacheEntry::CloseEntry() {
  CHECK_GT(ref_count_, 0);
  if (--ref_count_ == 0) delete this;
}

int32_t SqlCacheEntry::StreamSize(int index) const {
  if (index == 0) return head_->size();
  // Sparse writes may take the body past what a stream size can say.
  if (index == 1) return static_cast<int32_t>(std::min(body_end_, kMaxStreamOffset));
  // The entry has no other stream.
  return net::ERR_INVALID_ARGUMENT;
}

void SqlCacheEntry::TouchLastUsed() {
  SqlBackendImpl* backend = backend_.get();
  last_used_ = backend ? backend->clock()->Now()
                       : base::DefaultClocks::Get<base::WallClockSource>()->Now();
  last_used_changed_ = true;
}

void SqlCacheEntry::SetLastUsedTime(base::WallTime time) {
  last_used_ = time;
  last_used_changed_ = true;
}

int SqlCacheEntry::ReadData(int index, int64_t offset, net::NetBuffer* buffer,
                            int length, net::NetCompletionCallback callback) {
  // Comes before the argument checks, so a refused or empty read also counts as a use.
  TouchLastUsed();
  if (index < 0 || index > 1) return net::ERR_INVALID_ARGUMENT;
  if (length == 0) return 0;
  if (offset < 0 || offset > kMaxStreamOffset || !buffer || length < 0)
    return net::ERR_INVALID_ARGUMENT;
  if (index == 1) return ReadBody(offset, buffer, length, std::move(callback), false);
  if (offset >= head_->size()) return 0;
  const int count =
      static_cast<int>(std::min<int64_t>(length, head_->size() - offset));
  std::memcpy(buffer->data(), head_->data() + offset, static_cast<size_t>(count));
  return count;
}

int SqlCacheEntry::WriteData(int index, int64_t offset, net::NetBuffer* buffer,
                             int length, net::NetCompletionCallback callback,
                             bool truncate) {
  TouchLastUsed();
  // Subtracting from the limit works because length is already known not to be negative. With
  // length 10 the highest offset is 2147483637, so the int sum in WriteHead cannot overflow.
  if (index < 0 || index > 1 || offset < 0 || length < 0 ||
      (!buffer && length != 0) || offset > kMaxStreamOffset - length) {
    return net::ERR_INVALID_ARGUMENT;
  }
  // Head changes reach the store only through the backend; without it a
  // write would report success for bytes that are never kept.
  if (!backend_) return net::ERR_FAILED;
  if (index == 1) {
    return WriteBody(offset, buffer, length, std::move(callback), truncate,
                     false);
  }
  return WriteHead(offset, buffer, length, truncate);
}

int SqlCacheEntry::WriteHead(int64_t offset, net::NetBuffer* buffer, int length,
                             bool truncate) {
  // Keeps the size from before the first head write; later writes must not replace it, as
  // SendOnClose takes its delta from it. Having a value also marks the head for sending, even
  // after a write of no bytes.
  if (!stored_head_size_) stored_head_size_ = head_->size();
  const int old_size = head_->size();
  int new_size;
  if (offset == 0 && truncate) {
    new_size = length;
  } else {
    const int end = static_cast<int>(offset) + length;
    new_size = truncate ? end : std::max(old_size, end);
  }
  head_->SetCapacity(new_size);
  // Zeroes the gap a write past the old end leaves: with 10 old bytes and a write of 5 at 15, the
  // head grows to 20 and bytes 10 to 14 are cleared.
  if (offset > old_size) {
    std::memset(head_->data() + old_size, 0, static_cast<size_t>(offset - old_size));
  }
  if (buffer && length > 0) {
    std::memcpy(head_->data() + offset, buffer->data(), static_cast<size_t>(length));
  }
  return length;
}

int SqlCacheEntry::ReadSparseData(int64_t offset, net::NetBuffer* buffer,
                                  int length,
                                  net::NetCompletionCallback callback) {
  TouchLastUsed();
  if (length == 0) return 0;
  if (offset < 0 || !buffer || length < 0) return net::ERR_INVALID_ARGUMENT;
  return ReadBody(offset, buffer, length, std::move(callback), true);
}

int SqlCacheEntry::WriteSparseData(int64_t offset, net::NetBuffer* buffer,
                                   int length,
                                   net::NetCompletionCallback callback) {
  TouchLastUsed();
  // The sum itself is not used; computing it proves that it fits, which the CHECK in WriteBody
  // relies on.
  int64_t end;
  if (offset < 0 || length < 0 || (!buffer && length != 0) ||
      __builtin_add_overflow(offset, int64_t{length}, &end)) {
    return net::ERR_INVALID_ARGUMENT;
  }
  return WriteBody(offset, buffer, length, std::move(callback), false, true);
}

AvailableRange SqlCacheEntry::GetAvailableRange(int64_t offset, int length,
                                                AvailableRangeCallback callback) {
  SqlBackendImpl* backend = backend_.get();
  if (!backend) return AvailableRange::Error(net::ERR_FAILED);
  if (offset < 0 || length < 0)
    return AvailableRange::Error(net::ERR_INVALID_ARGUMENT);
  // The store answers the query, so buffered bytes and a row not yet posted must be sent ahead of
  // it.
  FlushWriteBuffer(/*ensure_stored=*/true);
  return backend->GetEntryAvailableRange(key_, holder_, offset, length,
                                         std::move(callback));
}

// Completes at once, so the callback is never run.
int SqlCacheEntry::ReadyForSparseIO(net::NetCompletionCallback) {
  return net::OK;
}

void SqlCacheEntry::SetEntryHints(uint8_t hints) {
  // Kept as well as sent: a value here makes SendOnClose write the head and the hints.
  hints_ = hints;
  if (SqlBackendImpl* backend = backend_.get())
    backend->UpdateEntryHints(key_, holder_, hints);
}

// Tries the read cache, then the append buffer, then the store. Both callers have already refused
// null buffers, negative offsets and lengths below 1.
int SqlCacheEntry::ReadBody(int64_t offset, net::NetBuffer* buffer, int length,
                            net::NetCompletionCallback callback, bool sparse) {
  SqlBackendImpl* backend = backend_.get();
  if (!backend) return net::ERR_FAILED;
  if (offset >= body_end_) return 0;
  if (read_cache_) {
    const int64_t cache_size = static_cast<int64_t>(read_cache_->AsSpan().size());
    if (read_cache_offset_ <= offset && offset < read_cache_offset_ + cache_size) {
      // May return less than was asked: with a cached tail of 50 bytes at 100, a read of 30 at 130
      // gives 20.
      const int count = static_cast<int>(
          std::min<int64_t>(length, read_cache_offset_ + cache_size - offset));
      std::memcpy(buffer->data(),
                  read_cache_->AsSpan().data() + (offset - read_cache_offset_),
                  static_cast<size_t>(count));
      return count;
    }
  }
  if (!write_buffer_.empty()) {
    const int64_t start = write_buffer_.offset;
    const int64_t end = start + write_buffer_.size;
    if (offset >= start && offset + length <= end) {
      // Walks the chunks by their body offsets. With chunks of 4 and 6 bytes from 100, a read of 5
      // at 102 takes 2 bytes from position 2 of the first and 3 from the start of the second.
      int64_t chunk_start = start;
      int copied = 0;
      for (const auto& chunk : write_buffer_.buffers) {
        const int64_t chunk_end = chunk_start + chunk->size();
        if (chunk_end > offset + copied && copied < length) {
          const int64_t from = offset + copied - chunk_start;
          const int n = static_cast<int>(
              std::min<int64_t>(length - copied, chunk->size() - from));
          std::memcpy(buffer->data() + copied, chunk->data() + from,
                      static_cast<size_t>(n));
          copied += n;
        }
        chunk_start = chunk_end;
      }
      CHECK_EQ(copied, length);
      return length;
    }
    // A read that only partly overlaps the buffer needs both sources, so the buffered bytes are
    // queued ahead of it under the same key. A read wholly before the buffer leaves it in place.
    if (offset < end && offset + length > start) {
      FlushWriteBuffer(/*ensure_stored=*/false);
    }
  }
  // While no write is posted, the body can only be in the buffer, so a read was answered above or
  // forced a flush.
  CHECK_NE(holder_->state(), EntryResIdHolder::kOptimistic);
  return backend->ReadEntryData(
      key_, holder_, offset, net::NetBufferRef<net::NetBuffer>(buffer), length,
      body_end_, sparse,
      base::BindSingleUse(&SqlCacheEntry::OnReadDone,
                          weak_factory_.GetWeakHandle(), std::move(callback)));
}

// static
void SqlCacheEntry::OnReadDone(base::WeakHandle<SqlCacheEntry> entry,
                               net::NetCompletionCallback callback,
                               SqlStoreResult<ReadResult> result) {
  if (!result.has_value()) {
    if (callback) {
      std::move(callback).Run(result.error() == SqlStoreError::kAborted
                                  ? net::ERR_ABORTED
                                  : net::ERR_FAILED);
    }
    return;
  }
  // The handle is tested here so that the caller gets its result even when the entry is gone. The
  // callback runs last because it may close the entry.
  if (SqlCacheEntry* self = entry.get()) {
    self->read_cache_ = result.value().retained_tail;
    self->read_cache_offset_ =
        self->read_cache_ ? result.value().retained_tail_offset : -1;
  }
  if (callback) std::move(callback).Run(result.value().bytes_read);
}

int SqlCacheEntry::WriteBody(int64_t offset, net::NetBuffer* buffer, int length,
                             net::NetCompletionCallback callback, bool truncate,
                             bool sparse) {
  SqlBackendImpl* backend = backend_.get();
  if (!backend) return net::ERR_FAILED;
  // This write may overwrite or cut off the bytes kept from an earlier read.
  read_cache_ = base::RefCountedMemoryRef<>();
  read_cache_offset_ = -1;
  // An empty write matters only if it moves the end. With a body of 100 bytes, truncating at 40 or
  // writing at 150 goes on; a plain write at 40 or a truncation at 100 is done.
  if (length == 0) {
    if (!truncate && offset <= body_end_) return 0;
    if (truncate && offset == body_end_) return 0;
  }
  if (length > 0 && !sparse && offset == body_end_) {
    const int32_t limit = backend->max_write_buffer_size_per_entry();
    // With a limit of 10 and 8 bytes buffered, an append of 5 flushes the 8 and is buffered alone;
    // an append of 12 is written directly. TryReserve is tested last, so an append refused for its
    // size charges nothing.
    if (int64_t{write_buffer_.size} + length > limit) FlushWriteBuffer(false);
    // The buffered bytes reach the store later, in one write: they must
    // fit the entry's size limit now, as a direct write would.
    if (length <= limit && offset + length <= backend->MaxEntryFileSize() &&
        backend->write_buffer_budget().TryReserve(length,
                                                  write_buffer_reservation_)) {
      if (write_buffer_.empty()) {
        write_buffer_.offset = offset;
      } else {
        // The buffer is one unbroken run that ends at body_end_; FlushWriteBuffer takes the
        // write's range from that.
        CHECK_EQ(write_buffer_.offset + write_buffer_.size, offset);
      }
      write_buffer_.buffers.push_back(net::MakeNetBuffer<net::VectorNetBuffer>(
          std::span<const uint8_t>(buffer->bytes(), static_cast<size_t>(length))));
      write_buffer_.size += length;
      body_end_ += length;
      return length;
    }
  }
  // Buffered bytes must be queued before this write, and before body_end_ moves away from the end
  // of the buffer.
  FlushWriteBuffer(false);
  int64_t new_end;
  CHECK(!__builtin_add_overflow(offset, int64_t{length}, &new_end));
  if (!truncate) new_end = std::max(new_end, body_end_);
  // Sparse writes are not held to this limit. A refused write leaves body_end_ as it was.
  if (!sparse && new_end > backend->MaxEntryFileSize()) return net::ERR_FAILED;
  const int64_t old_end = body_end_;
  body_end_ = new_end;
  if (holder_->state() == EntryResIdHolder::kOptimistic)
    last_used_changed_ = false;
  return backend->WriteEntryData(key_, holder_, old_end, new_end,
                                 EntryWriteBuffer(buffer, length, offset),
                                 truncate, last_used_,
                                 /*copy_single_buffer=*/true, std::move(callback));
}

// The backend must be alive, as each caller has checked. An empty buffer sends nothing, unless
// `ensure_stored` asks for the row of a kOptimistic entry: then a write without data or head is
// posted.
void SqlCacheEntry::FlushWriteBuffer(bool ensure_stored) {
  SqlBackendImpl* backend = backend_.get();
  CHECK(backend);
  if (write_buffer_.empty()) {
    if (ensure_stored && holder_->state() == EntryResIdHolder::kOptimistic) {
      last_used_changed_ = false;
      backend->WriteEntryDataAndMetadata(
          key_, holder_, 0, false, 0, EntryWriteBuffer(), last_used_,
          std::nullopt, net::NetBufferRef<net::NetBuffer>(), 0,
          base::BindSingleUse([](int) {}));
    }
    return;
  }
  EntryWriteBuffer data = std::move(write_buffer_);
  write_buffer_ = EntryWriteBuffer();
  BufferBudgetReservation reservation = std::move(write_buffer_reservation_);
  // The write that inserts the row carries last_used_, so the close need not send a write for the
  // time alone.
  if (holder_->state() == EntryResIdHolder::kOptimistic)
    last_used_changed_ = false;
  // Buffered bytes are appends only, so the body ended where they begin: 20 bytes at 100 mean an
  // old end of 100 and a body_end_ of 120.
  const int64_t old_end = data.offset;
  // The buffered bytes were reported written when they were buffered; the
  // flush, like its callback, has no caller left to tell.
  (void)backend->WriteEntryData(
      key_, holder_, old_end, body_end_, std::move(data), false, last_used_,
      /*copy_single_buffer=*/false,
      base::BindSingleUse([](BufferBudgetReservation, int) {},
                          std::move(reservation)));
}

}  // namespace disk_cache
