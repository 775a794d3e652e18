/*
 * Implements reference-counted byte windows whose subclasses differ in where the bytes live.
 * Subclasses publish their bytes through SetData, which records a raw pointer and a length and
 * owns nothing. Storage belongs to the subclass, so the derived destructors call ClearData before
 * their members are released; the base destructor runs only after those are gone. The count starts
 * at zero, and the release that brings it back to zero deletes the object.
 */
#include "net/base/net_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "base/check_op.h"

namespace net {

NetBuffer::NetBuffer(void* data, size_t size) { SetData(data, size); }

NetBuffer::~NetBuffer() { ClearData(); }

void NetBuffer::AddReference() const {
  int32_t old = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK_NE(old, std::numeric_limits<int32_t>::max());
}

void NetBuffer::ReleaseReference() const {
  // The old value 1 means that this was the last reference. Release passes this holder's writes
  // on, and acquire lets the deleting thread see those of the others.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void NetBuffer::SetData(void* data, size_t size) {
  CHECK_LE(size, kMaxSize);
  data_ = static_cast<char*>(data);
  size_ = size;
}

void NetBuffer::ClearData() {
  data_ = nullptr;
  size_ = 0;
}

// SizedNetBuffer

NetBufferRef<SizedNetBuffer> SizedNetBuffer::Create(int size) {
  CHECK_GE(size, 0);
  return Create(static_cast<size_t>(size));
}

NetBufferRef<SizedNetBuffer> SizedNetBuffer::Create(size_t size) {
  CHECK_LE(size, kMaxSize);
  return NetBufferRef<SizedNetBuffer>(new SizedNetBuffer(size));
}

SizedNetBuffer::SizedNetBuffer(size_t size) {
  if (size == 0) return;
  // Default-initialised: the bytes are left as they are.
  block_.reset(new char[size]);
  SetData(block_.get(), size);
}

SizedNetBuffer::~SizedNetBuffer() { ClearData(); }

// VectorNetBuffer

VectorNetBuffer::VectorNetBuffer(std::vector<uint8_t>&& bytes)
    : bytes_(std::move(bytes)) {
  if (!bytes_.empty()) SetData(bytes_.data(), bytes_.size());
}

VectorNetBuffer::VectorNetBuffer(std::span<const uint8_t> bytes)
    : VectorNetBuffer(std::vector<uint8_t>(bytes.begin(), bytes.end())) {}

VectorNetBuffer::~VectorNetBuffer() { ClearData(); }

// StringNetBuffer

StringNetBuffer::StringNetBuffer(std::string text) : text_(std::move(text)) {
  // An empty string still has a non-null data(), hence the test. The pointer comes from text_, not
  // from the argument, because a short string may keep its characters inside the object.
  if (!text_.empty()) SetData(text_.data(), text_.size());
}

StringNetBuffer::~StringNetBuffer() { ClearData(); }

// ConsumableNetBuffer

NetBufferRef<ConsumableNetBuffer> ConsumableNetBuffer::Create(
    NetBufferRef<NetBuffer> base, int size) {
  return NetBufferRef<ConsumableNetBuffer>(
      new ConsumableNetBuffer(std::move(base), size));
}

ConsumableNetBuffer::ConsumableNetBuffer(NetBufferRef<NetBuffer> base, int size)
    : base_(std::move(base)) {
  CHECK(base_);
  CHECK_GE(size, 0);
  CHECK_LE(size, base_->size());
  SetData(base_->data(), static_cast<size_t>(size));
}

ConsumableNetBuffer::~ConsumableNetBuffer() { ClearData(); }

void ConsumableNetBuffer::Consume(int bytes) {
  // Added in 64 bits, so that a large argument cannot overflow before the checks.
  int64_t consumed = int64_t{consumed_} + bytes;
  CHECK_GE(consumed, 0);
  CHECK_LE(bytes, size());
  consumed_ = static_cast<int>(consumed);
  // consumed_ + size() stays the total. With 10 in total and 4 consumed, Consume(-4) gives 0
  // consumed and 6 - (-4) = 10 bytes of window.
  SetData(base_->data() + consumed_, static_cast<size_t>(size() - bytes));
}

void ConsumableNetBuffer::SetConsumed(int bytes) {
  int total = consumed_ + size();
  CHECK_GE(bytes, 0);
  CHECK_LE(bytes, total);
  consumed_ = bytes;
  SetData(base_->data() + bytes, static_cast<size_t>(total - bytes));
}

// ResizableNetBuffer

NetBufferRef<ResizableNetBuffer> ResizableNetBuffer::Create() {
  return NetBufferRef<ResizableNetBuffer>(new ResizableNetBuffer());
}

ResizableNetBuffer::~ResizableNetBuffer() {
  ClearData();
  std::free(block_);
}

void ResizableNetBuffer::SetCapacity(int capacity) {
  CHECK_GE(capacity, 0);
  // realloc may move the block, so the window must not keep pointing into the old one.
  ClearData();
  // realloc with size zero is not portable, so the block is freed here and null stands for
  // capacity 0.
  if (capacity == 0) {
    std::free(block_);
    block_ = nullptr;
  } else {
    char* block =
        static_cast<char*>(std::realloc(block_, static_cast<size_t>(capacity)));
    CHECK(block) << "out of memory";
    block_ = block;
  }
  capacity_ = capacity;
  // Clamped first, or SetOffset would stop the process: shrinking from 100 to 50 with offset 60
  // gives offset 50 and an empty window.
  if (offset_ > capacity_) offset_ = capacity_;
  SetOffset(offset_);
}

void ResizableNetBuffer::SetOffset(int offset) {
  CHECK_GE(offset, 0);
  CHECK_LE(offset, capacity_);
  offset_ = offset;
  if (block_) {
    SetData(block_ + offset, static_cast<size_t>(capacity_ - offset));
  } else {
    ClearData();
  }
}

void ResizableNetBuffer::ConsumeFront(int bytes) {
  CHECK_GE(bytes, 0);
  CHECK_LE(bytes, size());
  SetOffset(offset_ + bytes);
}

std::span<uint8_t> ResizableNetBuffer::WholeSpan() const {
  return {reinterpret_cast<uint8_t*>(block_), static_cast<size_t>(capacity_)};
}

std::span<uint8_t> ResizableNetBuffer::SpanBeforeOffset() const {
  CHECK_LE(offset_, capacity_);
  return {reinterpret_cast<uint8_t*>(block_), static_cast<size_t>(offset_)};
}

// SerialNetBuffer

SerialNetBuffer::SerialNetBuffer(std::unique_ptr<base::SerialBuffer> serial)
    : serial_(std::move(serial)) {
  CHECK(serial_);
  if (serial_->IsValid() && serial_->size() > 0) {
    // The window is only ever written by the owner of the serial buffer.
    SetData(const_cast<uint8_t*>(serial_->data()), serial_->size());
  }
}

SerialNetBuffer::~SerialNetBuffer() { ClearData(); }

// BorrowedNetBuffer

BorrowedNetBuffer::BorrowedNetBuffer(void* data, size_t size)
    : NetBuffer(data, size) {}

BorrowedNetBuffer::~BorrowedNetBuffer() { ClearData(); }

}  // namespace net
