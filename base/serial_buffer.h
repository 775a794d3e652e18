// SerialBuffer: a growable byte buffer into which typed fields are appended
// in a fixed, little-endian layout; SerialBufferReader reads them back in the
// same order. The bytes reach files on disk, so the layout is a format:
//
//   offset 0            uint32 payload size
//   offset 4            further header bytes of a subclass (if any)
//   offset header size  payload: fields, each starting at a multiple of 4,
//                       padded with zero bytes
//
// Field encodings: uint16 as 2 bytes plus 2 zero bytes; 32-bit values as 4
// bytes; 64-bit values as 8 bytes (aligned to 4 only); bytes with length
// (also strings) as an int32 length, the bytes and padding; raw bytes and
// padding. A bool is read as one byte, so a 32-bit 0 or 1 reads back.
//
// Not thread-safe: a buffer and its readers are used by one thread at a time.

#ifndef BASE_SERIAL_BUFFER_H_
#define BASE_SERIAL_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/check.h"

namespace base {

// Base of objects that may be attached to a buffer. Reference counted
// (thread-safe); the count starts at 0 and releasing the last reference
// destroys the object.
class SerialBufferAttachment {
 public:
  SerialBufferAttachment() = default;
  SerialBufferAttachment(const SerialBufferAttachment&) = delete;
  SerialBufferAttachment& operator=(const SerialBufferAttachment&) = delete;

  void AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const;

 protected:
  virtual ~SerialBufferAttachment() = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

class SerialBuffer {
 public:
  // An owned buffer with the plain 4-byte header.
  SerialBuffer();
  // An owned buffer whose header is `header_size` bytes (rounded up to a
  // multiple of 4, at least 4); the subclass fills the bytes after the first 4.
  explicit SerialBuffer(size_t header_size);
  // A read-only buffer over serialised bytes that the caller keeps alive.
  // When the bytes do not hold a plausible header the buffer is invalid:
  // data() is null and readers see no payload.
  SerialBuffer(const void* data, size_t size);
  // Copies header and payload into a new owned block; a copy of a read-only
  // buffer can be appended to. A copy of an invalid buffer is invalid.
  SerialBuffer(const SerialBuffer& other);
  SerialBuffer& operator=(const SerialBuffer&) = delete;
  virtual ~SerialBuffer();

  // Adopts one reference to `attachment`. This buffer carries no attached
  // objects: it releases the reference at once and returns false.
  [[nodiscard]] virtual bool AttachObject(SerialBufferAttachment* attachment);

  bool IsValid() const { return storage_ != nullptr; }
  bool IsReadOnly() const { return capacity_ == kReadOnly; }

  // The serialised form: header followed by payload.
  const uint8_t* data() const { return storage_; }
  size_t size() const { return storage_ ? header_size_ + payload_size() : 0; }
  size_t header_size() const { return header_size_; }
  // The whole header, for subclasses that keep fields after the first 4
  // bytes. Only owned buffers are writable.
  uint8_t* mutable_header();

  const uint8_t* payload() const {
    return storage_ ? storage_ + header_size_ : nullptr;
  }
  // The payload size recorded in the header.
  size_t payload_size() const;
  // Bytes of payload area allocated (owned buffers).
  size_t capacity() const { return IsReadOnly() ? 0 : capacity_; }

  // Appending fields. Only owned buffers may be written; writing a
  // read-only buffer stops the process.
  void WriteUInt16(uint16_t value);
  void WriteUInt32(uint32_t value);
  void WriteUInt64(uint64_t value);
  // An int32 length, then the bytes; a length above INT32_MAX stops the
  // process.
  void WriteBytesWithLength(const void* data, size_t length);
  void WriteBytes(const void* data, size_t length);

  // Makes room for `length` more bytes without writing them.
  void Reserve(size_t length);
  // Sets the payload capacity to `capacity` rounded up to a multiple of 64.
  // Shrinking below the written payload stops the process.
  void Resize(size_t capacity);

 private:
  static constexpr size_t kReadOnly = SIZE_MAX;

  void Reallocate(size_t capacity);
  // Returns where a field of `length` bytes goes, after growing the block,
  // zeroing its padding and moving the write offset past it.
  uint8_t* AppendSpace(size_t length);
  void SetPayloadSize(size_t size);

  uint8_t* storage_ = nullptr;
  size_t header_size_ = 0;
  size_t capacity_ = 0;
  size_t write_offset_ = 0;
};

// Reads the fields of a payload in order. Every read returns false on
// failure and leaves its output untouched; a failed read moves the reader
// to the end, so every later read fails too.
class SerialBufferReader {
 public:
  explicit SerialBufferReader(const SerialBuffer& buffer);
  // Over serialised bytes: header and payload, as SerialBuffer::data().
  // Bytes whose header does not fit leave the reader empty.
  SerialBufferReader(const void* data, size_t size);

  [[nodiscard]] bool ReadBool(bool* value);
  [[nodiscard]] bool ReadUInt16(uint16_t* value);
  [[nodiscard]] bool ReadUInt32(uint32_t* value);
  [[nodiscard]] bool ReadInt32(int32_t* value);
  [[nodiscard]] bool ReadInt64(int64_t* value);
  [[nodiscard]] bool ReadUInt64(uint64_t* value);
  // A non-negative int32.
  [[nodiscard]] bool ReadLength(size_t* length);
  [[nodiscard]] bool ReadString(std::string* value);
  // Points into the buffer; no copy.
  [[nodiscard]] bool ReadStringView(std::string_view* value);
  // `length` raw bytes, pointing into the buffer.
  [[nodiscard]] bool ReadBytes(const uint8_t** data, size_t length);
  std::optional<std::span<const uint8_t>> ReadSpan(size_t length);

  size_t remaining_bytes() const { return remaining_; }
  // Payload size when the reader was made.
  size_t initial_size() const { return initial_size_; }

 private:
  // The next `length` bytes, advancing past them and their padding, or null
  // (and at the end) when fewer remain.
  const uint8_t* Consume(size_t length);
  void MoveToEnd();

  const uint8_t* position_ = nullptr;
  size_t remaining_ = 0;
  size_t initial_size_ = 0;
};

// Returns the first `count` elements of `span` and advances `span` past
// them. `count` beyond the span's length stops the process.
template <typename T>
std::span<T> CheckedSliceOf(std::span<T>& span, size_t count) {
  CHECK_LE(count, span.size());
  std::span<T> head = span.first(count);
  span = span.subspan(count);
  return head;
}

}  // namespace base

#endif  // BASE_SERIAL_BUFFER_H_
