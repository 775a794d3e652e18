/*
 * Keeps received bytes at the front of one resizable block and shows the free space behind them as
 * the buffer's window. A reader fills the window, calls DidRead, parses ReadData and then calls
 * DidConsume; when the window is empty, IncreaseCapacity makes room. The block's offset is the
 * count of unconsumed bytes.
 */
#include "net/server/connection_read_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "base/logging.h"

namespace net {

ConnectionReadBuffer::ConnectionReadBuffer()
    : base_(ResizableNetBuffer::Create()) {
  SetCapacity(kInitialCapacity);
}

ConnectionReadBuffer::~ConnectionReadBuffer() {
  // The window points into the block, which `base_` frees.
  ClearData();
}

// The view points into the block, so it must not be used after DidConsume or a capacity change.
std::string_view ConnectionReadBuffer::ReadData() const {
  std::span<uint8_t> received = base_->SpanBeforeOffset();
  return {reinterpret_cast<const char*>(received.data()), received.size()};
}

int ConnectionReadBuffer::ReadDataSize() const { return base_->offset(); }

int ConnectionReadBuffer::RemainingCapacity() const {
  return base_->capacity() - base_->offset();
}

bool ConnectionReadBuffer::IncreaseCapacity() {
  if (capacity() >= max_size_) {
    LOG(ERROR) << "Too large read data is pending: capacity=" << capacity()
               << ", max_buffer_size=" << max_size_
               << ", read=" << ReadDataSize();
    return false;
  }
  // Widened so that doubling cannot overflow int. With a maximum of 3000, 2048 grows to 3000, not
  // 4096.
  int64_t doubled = static_cast<int64_t>(capacity()) * kCapacityFactor;
  SetCapacity(static_cast<int>(std::min<int64_t>(doubled, max_size_)));
  return true;
}

void ConnectionReadBuffer::DidRead(int bytes) {
  CHECK_GE(bytes, 0);
  CHECK_LE(bytes, RemainingCapacity());
  base_->SetOffset(base_->offset() + bytes);
  UpdateWindow();
}

void ConnectionReadBuffer::DidConsume(int bytes) {
  CHECK_GE(bytes, 0);
  const int received = ReadDataSize();
  CHECK_LE(bytes, received);
  const int remaining = received - bytes;
  if (remaining > 0 && bytes > 0) {
    std::span<uint8_t> block = base_->WholeSpan();
    std::memmove(block.data(), block.data() + bytes, remaining);
  }
  base_->SetOffset(remaining);
  // Judged by the bytes held before consuming: 1024 against 22 received halves to 512. Half the
  // capacity is then at least `received`, so the remaining bytes fit. A call halves at most once,
  // even when `bytes` is 0.
  if (capacity() > kMinimumCapacity && capacity() > received * kCapacityFactor) {
    int shrunk = std::max(capacity() / kCapacityFactor, kMinimumCapacity);
    // With nothing left to keep, freeing first spares the copy.
    if (remaining == 0) SetCapacity(0);
    SetCapacity(shrunk);
  } else {
    UpdateWindow();
  }
}

void ConnectionReadBuffer::SetCapacity(int capacity) {
  base_->SetCapacity(capacity);
  UpdateWindow();
}

void ConnectionReadBuffer::UpdateWindow() {
  if (base_->size() == 0) {
    ClearData();
  } else {
    SetData(base_->data(), base_->size());
  }
}

}  // namespace net
