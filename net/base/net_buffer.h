// NetBuffer: a reference-counted window of bytes that an asynchronous
// network operation reads into or writes from. The operation holds a
// reference until it completes, so the memory outlives a caller that has
// gone away.
//
//   NetBufferRef<SizedNetBuffer> buf = SizedNetBuffer::Create(4096);
//   int rv = socket->Read(buf.get(), buf->size(), std::move(callback));
//
// The variants differ only in who owns the bytes and whether the window
// moves. No buffer zeroes its bytes. The window is at most 2^31 - 1 bytes;
// every broken precondition (a bigger window, a consume or offset out of
// range) stops the process. The count may change on any thread; the bytes
// are used by one thread at a time.

#ifndef NET_BASE_NET_BUFFER_H_
#define NET_BASE_NET_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/serial_buffer.h"
#include "base/task/task_runner.h"

namespace net {

// The owning, counted holder of a buffer.
template <typename T>
using NetBufferRef = base::TaskRunnerRef<T>;

// Makes a buffer and returns its first reference.
template <typename T, typename... Args>
NetBufferRef<T> MakeNetBuffer(Args&&... args) {
  return NetBufferRef<T>(new T(std::forward<Args>(args)...));
}

class NetBuffer {
 public:
  static constexpr size_t kMaxSize = 2147483647;  // 2^31 - 1

  NetBuffer(const NetBuffer&) = delete;
  NetBuffer& operator=(const NetBuffer&) = delete;

  // The visible window; data() is null when the window is empty.
  char* data() const { return data_; }
  uint8_t* bytes() const { return reinterpret_cast<uint8_t*>(data_); }
  int size() const { return static_cast<int>(size_); }
  std::span<uint8_t> span() const { return {bytes(), size_}; }

  // Adding a reference at 2^31 - 1 stops the process; dropping the last one
  // destroys the buffer.
  void AddReference() const;
  void ReleaseReference() const;
  // True when the caller's reference is the only one, so the bytes may be
  // rewritten without another holder seeing the change.
  bool HasOneReference() const {
    return ref_count_.load(std::memory_order_acquire) == 1;
  }

 protected:
  NetBuffer() = default;
  NetBuffer(void* data, size_t size);
  virtual ~NetBuffer();

  // Makes [data, data + size) the window; size at most kMaxSize.
  void SetData(void* data, size_t size);
  void ClearData();

 private:
  mutable std::atomic<int32_t> ref_count_{0};
  char* data_ = nullptr;
  size_t size_ = 0;
};

// An uninitialised heap block of a fixed size; the window is the whole block.
class SizedNetBuffer : public NetBuffer {
 public:
  // Size 0 allocates nothing and leaves data() null.
  static NetBufferRef<SizedNetBuffer> Create(int size);
  static NetBufferRef<SizedNetBuffer> Create(size_t size);

 private:
  explicit SizedNetBuffer(size_t size);
  ~SizedNetBuffer() override;

  // Its length is the window's size, which the base keeps.
  std::unique_ptr<char[]> block_;
};

// Owns a byte vector; the window is its contents.
class VectorNetBuffer : public NetBuffer {
 public:
  // Takes the vector without copying.
  explicit VectorNetBuffer(std::vector<uint8_t>&& bytes);
  // Copies `bytes` into a vector of exactly that length.
  explicit VectorNetBuffer(std::span<const uint8_t> bytes);

  const std::vector<uint8_t>& vector() const { return bytes_; }

 private:
  ~VectorNetBuffer() override;

  std::vector<uint8_t> bytes_;
};

// Owns a string; the window is its bytes.
class StringNetBuffer : public NetBuffer {
 public:
  // Takes the string without copying.
  explicit StringNetBuffer(std::string text);

  const std::string& text() const { return text_; }

 private:
  ~StringNetBuffer() override;

  std::string text_;
};

// A window that moves forward over a fixed total of another buffer's bytes:
// the consumed bytes come first, the window holds the rest. Keeps a
// reference to the base buffer.
class ConsumableNetBuffer : public NetBuffer {
 public:
  // `size` (the total) must not exceed base->size().
  static NetBufferRef<ConsumableNetBuffer> Create(NetBufferRef<NetBuffer> base,
                                                  int size);

  // Moves the start of the window by `bytes` (negative steps back); the
  // consumed count must stay non-negative and `bytes` at most size().
  void Consume(int bytes);
  // Sets the consumed count; 0 <= `bytes` <= the total.
  void SetConsumed(int bytes);
  int ConsumedBytes() const { return consumed_; }

 private:
  ConsumableNetBuffer(NetBufferRef<NetBuffer> base, int size);
  ~ConsumableNetBuffer() override;

  NetBufferRef<NetBuffer> base_;
  int consumed_ = 0;
};

// A growable block with an offset: the window runs from the offset to the
// end of the block. Used to fill or drain a block piece by piece.
class ResizableNetBuffer : public NetBuffer {
 public:
  // Capacity 0, offset 0, no block.
  static NetBufferRef<ResizableNetBuffer> Create();

  // Resizes the block (contents kept up to the smaller size, new bytes
  // uninitialised); an offset beyond the new capacity moves to its end.
  void SetCapacity(int capacity);
  // 0 <= offset <= capacity.
  void SetOffset(int offset);
  // Moves the offset forward by 0 <= `bytes` <= size().
  void ConsumeFront(int bytes);

  int capacity() const { return capacity_; }
  int offset() const { return offset_; }
  // The whole block.
  std::span<uint8_t> WholeSpan() const;
  // The block up to the offset: the bytes already filled or consumed.
  std::span<uint8_t> SpanBeforeOffset() const;

 private:
  ResizableNetBuffer() = default;
  ~ResizableNetBuffer() override;

  char* block_ = nullptr;  // from realloc
  int capacity_ = 0;
  int offset_ = 0;
};

// Owns a SerialBuffer; the window is its header and payload (empty when it
// has no header).
class SerialNetBuffer : public NetBuffer {
 public:
  explicit SerialNetBuffer(std::unique_ptr<base::SerialBuffer> serial);

  const base::SerialBuffer& serial_buffer() const { return *serial_; }

 private:
  ~SerialNetBuffer() override;

  std::unique_ptr<base::SerialBuffer> serial_;
};

// Memory the caller keeps alive for the buffer's whole lifetime.
class BorrowedNetBuffer : public NetBuffer {
 public:
  BorrowedNetBuffer(void* data, size_t size);

 private:
  ~BorrowedNetBuffer() override;
};

}  // namespace net

#endif  // NET_BASE_NET_BUFFER_H_
