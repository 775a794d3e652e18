// ConnectionReadBuffer: the growing receive buffer of one HTTP connection.
//
// The bytes received and not yet consumed sit at the front of a resizable
// block; the buffer's visible window (what a socket read fills) is the free
// tail after them. The block starts at 1 KiB, doubles on demand up to the
// maximum size and halves back (not below 128 bytes) as data is consumed.
#ifndef NET_SERVER_CONNECTION_READ_BUFFER_H_
#define NET_SERVER_CONNECTION_READ_BUFFER_H_

#include <cstdint>
#include <string_view>

#include "net/base/net_buffer.h"

namespace net {

class ConnectionReadBuffer : public NetBuffer {
 public:
  static constexpr int kInitialCapacity = 1024;
  static constexpr int kMinimumCapacity = 128;
  static constexpr int kCapacityFactor = 2;
  static constexpr int32_t kDefaultMaxSize = 1048576;  // 1 MiB

  ConnectionReadBuffer();

  // The received bytes not consumed yet.
  std::string_view ReadData() const;
  int ReadDataSize() const;
  int capacity() const { return base_->capacity(); }
  // Free bytes after the received ones: the visible window's size.
  int RemainingCapacity() const;

  // Doubles the capacity, bounded by the maximum size. False (and logged)
  // when the capacity has already reached the maximum.
  [[nodiscard]] bool IncreaseCapacity();
  // `bytes` more bytes were written into the visible window.
  void DidRead(int bytes);
  // Drops the first `bytes` received bytes and shrinks the block when it is
  // mostly empty.
  void DidConsume(int bytes);

  int32_t max_size() const { return max_size_; }
  void set_max_size(int32_t max_size) { max_size_ = max_size; }

 private:
  ~ConnectionReadBuffer() override;
  void SetCapacity(int capacity);
  // Points the visible window at the free tail of the block.
  void UpdateWindow();

  NetBufferRef<ResizableNetBuffer> base_;
  int32_t max_size_ = kDefaultMaxSize;
};

}  // namespace net

#endif  // NET_SERVER_CONNECTION_READ_BUFFER_H_
