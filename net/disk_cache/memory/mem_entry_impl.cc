/*
 * Holds one cache entry as three in-memory byte streams, and stores sparse data by splitting its
 * offsets into fixed-size blocks. Block 0 is the entry's own stream 1; each further block is a
 * child entry, found through the parent's map and linked separately on the store's recency list.
 * Read, write and range calls wrap an internal method in log events, and the sparse ones loop over
 * blocks using the plain read and write. An entry deletes itself once it is both doomed and closed
 * by its last holder. The store is reached through a weak handle because an entry may outlive it.
 */
#include "net/disk_cache/memory/mem_entry_impl.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/check.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/memory/mem_backend_impl.h"
#include "net/disk_cache/net_log_parameters.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"

namespace disk_cache {

namespace {

using net::NetLogEventPhase;
using net::NetLogEventType;

constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

net::NetLog* LogOf(const base::WeakHandle<MemBackendImpl>& backend) {
  return backend.IsValid() ? backend.get()->net_log() : nullptr;
}

}  // namespace

// The creator receives the entry already open, with a count of 1, and placed at the most recently
// used end of the list.
MemEntryImpl::MemEntryImpl(base::WeakHandle<MemBackendImpl> backend,
                           std::string key, net::NetLog* net_log)
    : key_(std::move(key)),
      open_count_(1),
      backend_(std::move(backend)),
      net_log_(net::SourcedNetLog::Make(
          net_log, net::NetLogSourceType::MEMORY_CACHE_ENTRY)) {
  if (backend_.IsValid()) {
    last_used_ = backend_.get()->Now();
    backend_.get()->LinkAtTail(this);
  }
  BeginCreatedEvent();
}

// Makes the child for one block of `parent`. Its key stays empty, so it adds only stream bytes to
// the store's total, and its holders are counted on the parent.
MemEntryImpl::MemEntryImpl(MemEntryImpl* parent, int64_t child_index)
    : child_index_(child_index),
      parent_(parent),
      backend_(parent->backend_),
      net_log_(net::SourcedNetLog::Make(
          LogOf(parent->backend_), net::NetLogSourceType::MEMORY_CACHE_ENTRY)) {
  if (backend_.IsValid()) {
    last_used_ = backend_.get()->Now();
    backend_.get()->LinkAtTail(this);
  }
  BeginCreatedEvent();
}

MemEntryImpl::~MemEntryImpl() = default;

// A child is logged under its parent's key and its block number: block 4 of `parent` gives
// `Range_parent:4`. The event begun here is ended in Destroy.
void MemEntryImpl::BeginCreatedEvent() {
  if (!net_log_.IsCapturing()) return;
  std::string key = key_;
  if (parent_) {
    char text[64];
    snprintf(text, sizeof(text), ":%" PRId64, child_index_);
    key = "Range_" + parent_->key_ + text;
  }
  BeginEntryCreatedEvent(net_log_, NetLogEventType::DISK_CACHE_MEM_ENTRY_IMPL, key,
                         /*created=*/true);
}

// Drops one holder. When the last one leaves, a doomed entry is deleted, so the caller must not
// use the pointer afterwards; any other entry stays in the store, closed.
void MemEntryImpl::CloseEntry() {
  CHECK_GT(open_count_, 0);
  if (--open_count_ > 0) return;
  if (doomed_) {
    Destroy();
    return;
  }
  // Closed entries keep only what they hold.
  auto release = [](MemEntryImpl* entry) {
    entry->streams_[1].shrink_to_fit();
    entry->streams_[2].shrink_to_fit();
  };
  release(this);
  if (children_) {
    // Block 0 in this map is the entry itself, which was trimmed just above.
    for (auto& [index, child] : *children_) {
      if (child != this) release(child);
    }
  }
}

// Nobody opens a child directly, so the parent's count answers for it: while a sparse entry is
// open, all its blocks are in use.
bool MemEntryImpl::InUse() const {
  const MemEntryImpl* top = parent_ ? parent_ : this;
  return top->open_count_ > 0;
}

// Children are not included, as each reports its own bytes. For key `k` with 10 sparse bytes at
// 4090, the parent counts 1 + 4096, zero-filled front included, and child 1 counts 4.
int64_t MemEntryImpl::StorageSize() const {
  return static_cast<int64_t>(key_.size()) +
         static_cast<int64_t>(streams_[0].size()) +
         static_cast<int64_t>(streams_[1].size()) +
         static_cast<int64_t>(streams_[2].size());
}

// Takes the entry out of lookup and off the recency list at once, but frees it only if nobody
// holds it. Otherwise the last CloseEntry frees it, and its bytes stay in the store's total until
// then. The object may be gone when this returns.
void MemEntryImpl::Doom() {
  if (!doomed_) {
    doomed_ = true;
    if (backend_.IsValid()) {
      // A child is looked up through its parent's map, so it has no key to remove.
      if (!parent_) backend_.get()->RemoveFromKeyMap(this);
      backend_.get()->Unlink(this);
    }
    net_log_.AddEntry(NetLogEventType::ENTRY_DOOM);
  }
  if (open_count_ == 0) Destroy();
}

// Must run only when the entry is doomed and has no holders. The size is given back while the
// streams still exist, since StorageSize reads them.
void MemEntryImpl::Destroy() {
  if (backend_.IsValid()) {
    backend_.get()->Unlink(this);
    backend_.get()->AccountStorage(-StorageSize());
  }
  if (parent_) {
    // A child freed on its own must leave no dangling pointer in the parent's map. The map is
    // already null when the parent itself is being destroyed.
    if (parent_->children_) parent_->children_->erase(child_index_);
  } else if (children_) {
    // Moving the map out first makes each child's Destroy skip its erase, which would otherwise
    // invalidate the iterator of the loop below.
    std::unique_ptr<std::map<int64_t, MemEntryImpl*>> children =
        std::move(children_);
    for (auto& [index, child] : *children) {
      // Dooming block 0, this very entry, would re-enter Destroy and delete it twice.
      if (child == this) continue;
      child->Doom();
    }
  }
  net_log_.EndEvent(NetLogEventType::DISK_CACHE_MEM_ENTRY_IMPL);
  delete this;
}

// A doomed entry has left the recency list and must not be put back on it, so only its time is
// updated.
void MemEntryImpl::Touch() {
  if (!doomed_ && backend_.IsValid()) backend_.get()->MoveToTail(this);
  // An entry that outlived its store still records its use, on the clock
  // the store would have used by default.
  last_used_ = backend_.IsValid() ? backend_.get()->Now() : base::WallClockNow();
}

int32_t MemEntryImpl::StreamSize(int index) const {
  if (index < 0 || index > 2) return 0;
  return static_cast<int32_t>(streams_[index].size());
}

int MemEntryImpl::ReadData(int index, int64_t offset, net::NetBuffer* buffer,
                           int length, net::NetCompletionCallback) {
  // Refused before a BEGIN event is logged, hence the single NONE event. Negative offsets that fit
  // in 32 bits pass here and are rejected by the internal call.
  if (offset > kMaxInt32 || offset < -kMaxInt32 - 1) {
    ReadWriteResultParams(net_log_, NetLogEventType::ENTRY_READ_DATA,
                          NetLogEventPhase::NONE, net::ERR_INVALID_ARGUMENT);
    return net::ERR_INVALID_ARGUMENT;
  }
  ReadWriteParams(net_log_, NetLogEventType::ENTRY_READ_DATA,
                  NetLogEventPhase::BEGIN, index, offset, length, false);
  const int result = InternalReadData(index, offset, buffer, length);
  ReadWriteResultParams(net_log_, NetLogEventType::ENTRY_READ_DATA,
                        NetLogEventPhase::END, result);
  return result;
}

int MemEntryImpl::InternalReadData(int index, int64_t offset,
                                   net::NetBuffer* buffer, int length) {
  // Bytes to read need somewhere to go; no bytes need no buffer.
  if (index < 0 || index > 2 || offset < 0 || length < 0 ||
      (!buffer && length > 0)) {
    return net::ERR_INVALID_ARGUMENT;
  }
  if (length == 0) return 0;
  const std::vector<char>& stream = streams_[index];
  const int64_t size = static_cast<int64_t>(stream.size());
  // Reads that yield nothing, whether empty or starting at or past the end, return before Touch
  // and do not count as a use.
  if (offset >= size) return 0;
  Touch();
  // The read stops at the end of the stream: with 5 bytes stored, offset 3 and length 10 give 2.
  const int count = static_cast<int>(std::min<int64_t>(length, size - offset));
  memcpy(buffer->data(), stream.data() + offset, static_cast<size_t>(count));
  return count;
}

int MemEntryImpl::WriteData(int index, int64_t offset, net::NetBuffer* buffer,
                            int length, net::NetCompletionCallback,
                            bool truncate) {
  if (offset > kMaxInt32 || offset < -kMaxInt32 - 1) {
    ReadWriteResultParams(net_log_, NetLogEventType::ENTRY_WRITE_DATA,
                          NetLogEventPhase::NONE, net::ERR_INVALID_ARGUMENT);
    return net::ERR_INVALID_ARGUMENT;
  }
  ReadWriteParams(net_log_, NetLogEventType::ENTRY_WRITE_DATA,
                  NetLogEventPhase::BEGIN, index, offset, length, truncate);
  const int result = InternalWriteData(index, offset, buffer, length, truncate);
  ReadWriteResultParams(net_log_, NetLogEventType::ENTRY_WRITE_DATA,
                        NetLogEventPhase::END, result);
  return result;
}

int MemEntryImpl::InternalWriteData(int index, int64_t offset,
                                    net::NetBuffer* buffer, int length,
                                    bool truncate) {
  // Tested ahead of the arguments, so without a store even a write that would not grow the stream
  // gets this error.
  if (!backend_.IsValid()) return net::ERR_INSUFFICIENT_RESOURCES;
  if (offset < 0 || length < 0 || index < 0 || index > 2 ||
      (!buffer && length > 0)) {
    return net::ERR_INVALID_ARGUMENT;
  }
  const int64_t max = backend_.get()->MaxEntryFileSize();
  const int64_t end = offset + length;  // No overflow: both below 2^31.
  // Ending exactly at the maximum is allowed: with a maximum of 1310720, offset 1310710 takes 10
  // bytes but not 11.
  if (offset > max || length > max || end > max) return net::ERR_FAILED;

  std::vector<char>& stream = streams_[index];
  const int64_t old_size = static_cast<int64_t>(stream.size());
  const int64_t delta = end - old_size;
  // Growth is charged before the stream changes, so that the store can evict to make room and a
  // refusal leaves this stream untouched.
  if (delta > 0) {
    backend_.get()->AccountStorage(delta);
    // The accounting may have evicted; this entry is open, so it stays.
    if (backend_.get()->IsOverLimit()) {
      // Takes the charge back when eviction could not free enough. With a limit of 10000 and 8758
      // bytes all in open entries, 1250 more would make 10008, so the total returns to 8758.
      backend_.get()->AccountStorage(-delta);
      return net::ERR_INSUFFICIENT_RESOURCES;
    }
    // Any gap between the old end and `offset` is filled with zeros. A write of length 0 past the
    // end therefore still extends the stream.
    stream.resize(static_cast<size_t>(end), '\0');
  } else if (delta < 0 && truncate) {
    // Without `truncate`, a write ending before the old end overwrites in place and keeps the
    // tail.
    backend_.get()->AccountStorage(delta);
    stream.resize(static_cast<size_t>(end));
  }
  if (length > 0) {
    memcpy(stream.data() + offset, buffer->data(),
           static_cast<size_t>(length));
  }
  Touch();
  return length;
}

int MemEntryImpl::ReadSparseData(int64_t offset, net::NetBuffer* buffer,
                                 int length, net::NetCompletionCallback) {
  if (offset < 0 || length < 0 || (!buffer && length > 0)) {
    ReadWriteResultParams(net_log_, NetLogEventType::SPARSE_READ,
                          NetLogEventPhase::NONE, net::ERR_INVALID_ARGUMENT);
    return net::ERR_INVALID_ARGUMENT;
  }
  SparseOperationParams(net_log_, NetLogEventType::SPARSE_READ,
                        NetLogEventPhase::BEGIN, offset, length);
  const int result = InternalReadSparseData(offset, buffer, length);
  net_log_.EndEvent(NetLogEventType::SPARSE_READ);
  return result;
}

int MemEntryImpl::InternalReadSparseData(int64_t offset,
                                         net::NetBuffer* buffer, int length) {
  // Shortens the request so that no position computed below can exceed the largest 64-bit offset.
  // Writes refuse such a request instead.
  length = static_cast<int>(std::min<int64_t>(length, kMaxInt64 - offset));
  if (!InitSparseInfo()) return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  // Nothing to copy is still a use of the entry.
  if (length == 0) {
    Touch();
    return 0;
  }
  net::NetBufferRef<net::ConsumableNetBuffer> io =
      net::ConsumableNetBuffer::Create(net::NetBufferRef<net::NetBuffer>(buffer),
                                       length);
  while (io->size() > 0) {
    const int64_t position = offset + io->ConsumedBytes();
    MemEntryImpl* child = GetChild(position, false);
    if (!child) break;
    // The mask gives the remainder only because the block size is a power of two.
    const int inside = static_cast<int>(position & (kChildSize - 1));
    // Bytes before the child's valid run are only filler from a gap, so the read ends short
    // instead of returning them as data.
    if (inside < child->first_valid_offset_) break;
    SparseChildParams(net_log_, NetLogEventType::SPARSE_READ_CHILD_DATA,
                      NetLogEventPhase::BEGIN, child->net_log_.source(),
                      io->size());
    // Asks for everything left, but the child returns no more than its stream holds. The next pass
    // then looks for the following block, or gets 0 at a hole and stops.
    const int read = child->ReadData(1, inside, io.get(), io->size(), {});
    net_log_.EndEventWithNetErrorCode(NetLogEventType::SPARSE_READ_CHILD_DATA,
                                      read);
    if (read < 0) return read;
    if (read == 0) break;
    io->Consume(read);
  }
  Touch();
  return io->ConsumedBytes();
}

int MemEntryImpl::WriteSparseData(int64_t offset, net::NetBuffer* buffer,
                                  int length, net::NetCompletionCallback) {
  // The sign of `length` is tested first because subtracting a negative length from the maximum
  // would overflow.
  if (offset < 0 || length < 0 || offset > kMaxInt64 - length ||
      (!buffer && length > 0)) {
    ReadWriteResultParams(net_log_, NetLogEventType::SPARSE_WRITE,
                          NetLogEventPhase::NONE, net::ERR_INVALID_ARGUMENT);
    return net::ERR_INVALID_ARGUMENT;
  }
  SparseOperationParams(net_log_, NetLogEventType::SPARSE_WRITE,
                        NetLogEventPhase::BEGIN, offset, length);
  const int result = InternalWriteSparseData(offset, buffer, length);
  net_log_.EndEvent(NetLogEventType::SPARSE_WRITE);
  return result;
}

// Splits the write at block borders. With 4096-byte blocks, 10 bytes at 4090 become 6 at the end
// of block 0 and 4 at the start of child 1.
int MemEntryImpl::InternalWriteSparseData(int64_t offset,
                                          net::NetBuffer* buffer, int length) {
  if (!InitSparseInfo()) return net::ERR_CACHE_OPERATION_NOT_SUPPORTED;
  if (!backend_.IsValid()) return net::ERR_FAILED;
  if (length == 0) {
    Touch();
    return 0;
  }
  net::NetBufferRef<net::ConsumableNetBuffer> io =
      net::ConsumableNetBuffer::Create(net::NetBufferRef<net::NetBuffer>(buffer),
                                       length);
  while (io->size() > 0) {
    const int64_t position = offset + io->ConsumedBytes();
    MemEntryImpl* child = GetChild(position, true);
    const int inside = static_cast<int>(position & (kChildSize - 1));
    const int write_len = std::min(kChildSize - inside, io->size());
    // Must be read before the write, which changes the size; it tells below whether the new bytes
    // continue the run.
    const int32_t old_size = child->StreamSize(1);
    SparseChildParams(net_log_, NetLogEventType::SPARSE_WRITE_CHILD_DATA,
                      NetLogEventPhase::BEGIN, child->net_log_.source(),
                      write_len);
    // Truncating makes the child's stream end where this write ends, so the stream size always
    // marks the end of its single run. With 100 to 200 stored, a write of 100 bytes at 300 leaves
    // only 300 to 400 valid.
    const int written =
        child->WriteData(1, inside, io.get(), write_len, {}, true);
    net_log_.EndEventWithNetErrorCode(NetLogEventType::SPARSE_WRITE_CHILD_DATA,
                                      written);
    if (written < 0) return written;
    if (written == 0) break;
    // A write that does not continue the child's run starts a new one.
    if (old_size != inside) child->first_valid_offset_ = inside;
    io->Consume(written);
  }
  Touch();
  return io->ConsumedBytes();
}

AvailableRange MemEntryImpl::GetAvailableRange(int64_t offset, int length,
                                               AvailableRangeCallback) {
  if (offset < 0 || length < 0) {
    ReadWriteResultParams(net_log_, NetLogEventType::SPARSE_GET_RANGE,
                          NetLogEventPhase::NONE, net::ERR_INVALID_ARGUMENT);
    return AvailableRange::Error(net::ERR_INVALID_ARGUMENT);
  }
  SparseOperationParams(net_log_, NetLogEventType::SPARSE_GET_RANGE,
                        NetLogEventPhase::BEGIN, offset, length);
  const AvailableRange range = InternalGetAvailableRange(
      offset, std::min<int64_t>(length, kMaxInt64 - offset));
  AddCacheEntry(net_log_, NetLogEventType::SPARSE_GET_RANGE,
                NetLogEventPhase::END, RangeResultParams(range));
  return range;
}

// Finds the first stored run inside the request and extends it through following children as long
// as they join up without a hole. With none, the result is an empty range at `offset`.
AvailableRange MemEntryImpl::InternalGetAvailableRange(int64_t offset,
                                                       int64_t length) {
  if (!InitSparseInfo()) {
    return AvailableRange::Error(net::ERR_CACHE_OPERATION_NOT_SUPPORTED);
  }
  const int64_t request_end = offset + length;
  auto intersect = [&](const MemEntryImpl* child, int64_t* start,
                       int64_t* end) {
    *start = std::max(offset, child->ChildStart());
    *end = std::min(request_end, child->ChildEnd());
    return *start < *end;
  };
  // Starts at the block containing `offset`, or at the next one present if that block has no
  // child.
  auto it = children_->lower_bound(offset / kChildSize);
  int64_t found_start = 0;
  int64_t found_end = 0;
  // The run in the block of `offset` may end before `offset`, so the next child gets a try.
  if (it != children_->end() && !intersect(it->second, &found_start, &found_end)) {
    ++it;
  }
  if (it == children_->end() ||
      !intersect(it->second, &found_start, &found_end)) {
    return AvailableRange::Found(offset, 0);
  }
  for (++it; it != children_->end(); ++it) {
    int64_t start = 0;
    int64_t end = 0;
    // A child joins only if its part starts exactly where the range ends. With 4090 to 4096 in
    // block 0 and 4096 to 4100 in child 1, the result is 10 bytes at 4090.
    if (!intersect(it->second, &start, &end) || start != found_end) break;
    found_end = end;
  }
  return AvailableRange::Found(found_start,
                               static_cast<int32_t>(found_end - found_start));
}

// Sparse calls finish before they return, so there is never one to wait for.
int MemEntryImpl::ReadyForSparseIO(net::NetCompletionCallback) {
  return net::OK;
}

// Makes the entry sparse on first use, even when that is a read or a range query. It fails if
// stream 1 already holds ordinary data, because that stream serves as block 0.
bool MemEntryImpl::InitSparseInfo() {
  if (children_) return true;
  if (!streams_[1].empty()) return false;
  children_ = std::make_unique<std::map<int64_t, MemEntryImpl*>>();
  (*children_)[0] = this;
  return true;
}

// Needs a successful InitSparseInfo first, as the map is used unchecked. A new child starts empty
// and is owned through raw pointers until its own Destroy deletes it.
MemEntryImpl* MemEntryImpl::GetChild(int64_t offset, bool create) {
  const int64_t index = offset / kChildSize;
  auto it = children_->find(index);
  if (it != children_->end()) return it->second;
  if (!create) return nullptr;
  auto* child = new MemEntryImpl(this, index);
  (*children_)[index] = child;
  return child;
}

// ChildStart and ChildEnd bound the valid run in the parent's offsets, end excluded. In child 1
// with 4096-byte blocks, a first valid offset of 0 and 4 bytes stored give 4096 and 4100.
int64_t MemEntryImpl::ChildStart() const {
  return child_index_ * kChildSize + first_valid_offset_;
}

int64_t MemEntryImpl::ChildEnd() const {
  return child_index_ * kChildSize + StreamSize(1);
}

}  // namespace disk_cache
