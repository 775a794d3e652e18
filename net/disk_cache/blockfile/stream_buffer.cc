/*
 * Holds one unbroken run of stream bytes that begins at `start_`. PreWrite has to come before
 * Write and PreRead before Read, because Write and Read check neither the capacity nor the stored
 * size. `capacity_` is the amount agreed with the backend, and the reserve of `bytes_` follows it.
 */
#include "net/disk_cache/blockfile/stream_buffer.h"

#include <algorithm>
#include <cstring>

#include "net/disk_cache/blockfile/backend_impl.h"

namespace disk_cache {

StreamBuffer::StreamBuffer(base::WeakHandle<BackendImpl> backend)
    : backend_(std::move(backend)) {
  bytes_.reserve(kFreeCapacity);
}

StreamBuffer::~StreamBuffer() { GiveBackExtraCapacity(); }

void StreamBuffer::GiveBackExtraCapacity() {
  // Needs `capacity_` as it was charged, so Reset calls this before lowering it.
  if (capacity_ <= kFreeCapacity) return;
  if (BackendImpl* backend = backend_.get()) {
    backend->BufferDeleted(capacity_ - kFreeCapacity);
  }
}

bool StreamBuffer::PreWrite(int offset, int length) {
  if (offset < start_) return false;
  // Offsets beyond the capacity's reach need the growth check below.
  if (int64_t{offset} + length <= capacity_) return true;
  int limit = kGrowthLimit;
  // Counted from `start_`, in 64 bits because offset plus length can exceed an int.
  int64_t need = int64_t{offset} - start_ + length;
  if (Empty() && offset > kFreeCapacity) {
    // The buffer will start at `offset`.
    limit = kWindowLimit;
    need = length;
  }
  if (need <= capacity_) return true;
  if (need > limit) return false;
  return Grow(static_cast<int>(need), limit);
}

bool StreamBuffer::Grow(int need, int limit) {
  BackendImpl* backend = backend_.get();
  if (!backend) return false;
  // From 16384 with a need of 20000 the step is 65536, giving 81920. The clamp to `limit` still
  // covers `need`, which PreWrite has already held to it.
  const int step = std::max({need - capacity_, capacity_, 65536});
  const int new_capacity =
      static_cast<int>(std::min<int64_t>(int64_t{capacity_} + step, limit));
  if (!backend->IsAllocAllowed(capacity_, new_capacity)) {
    grow_allowed_ = false;
    return false;
  }
  capacity_ = new_capacity;
  bytes_.reserve(static_cast<size_t>(capacity_));
  return true;
}

bool StreamBuffer::PreRead(int eof, int offset, int* length) const {
  if (offset < start_) {
    // With start 50000 and eof 49998, a read of 20 at 49995 is cut to 3, while one at 49998 is
    // served as zeros.
    if (offset >= eof) return true;
    *length = std::min({*length, start_ - offset, eof - offset});
    return false;
  }
  return !Empty() && offset - start_ < Size();
}

int StreamBuffer::Read(int offset, uint8_t* out, int length) const {
  int zeros = 0;
  if (offset < start_) {
    zeros = std::min(length, start_ - offset);
    std::memset(out, 0, static_cast<size_t>(zeros));
    out += zeros;
    offset += zeros;
    length -= zeros;
  }
  const int copied = std::max(0, std::min(length, End() - offset));
  if (copied > 0) {
    std::memcpy(out, bytes_.data() + (offset - start_),
                static_cast<size_t>(copied));
  }
  return zeros + copied;
}

void StreamBuffer::Write(int offset, const uint8_t* data, int length) {
  if (length == 0 && offset < End()) return;
  if (Empty() && offset > kFreeCapacity) start_ = offset;
  const size_t at = static_cast<size_t>(offset - start_);
  if (at > bytes_.size()) bytes_.resize(at, 0);
  // With ten bytes held from 0 and six written at 8, two overwrite and four are appended.
  const size_t overwrite =
      std::min(bytes_.size() - at, static_cast<size_t>(length));
  if (overwrite > 0) std::memcpy(bytes_.data() + at, data, overwrite);
  bytes_.insert(bytes_.end(), data + overwrite, data + length);
}

void StreamBuffer::Truncate(int offset) {
  const int keep = std::max(0, std::min(Size(), offset - start_));
  bytes_.resize(static_cast<size_t>(keep));
}

void StreamBuffer::Reset() {
  if (!grow_allowed_) {
    GiveBackExtraCapacity();
    // The swap frees the storage, which clear() alone would keep.
    std::vector<uint8_t>().swap(bytes_);
    bytes_.reserve(kFreeCapacity);
    capacity_ = kFreeCapacity;
    grow_allowed_ = true;
  }
  start_ = 0;
  bytes_.clear();
}

}  // namespace disk_cache
