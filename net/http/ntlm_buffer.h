// NtlmBufferReader and NtlmBufferWriter: little-endian fields of NTLM
// messages over a fixed span. Every read and write is bounds-checked and
// fails (false) instead of leaving the buffer; a failed call changes
// nothing.

#ifndef NET_HTTP_NTLM_BUFFER_H_
#define NET_HTTP_NTLM_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace net {

// Where a payload lies in a message: written as the 16-bit length twice
// (length and maximum length), then the 32-bit offset.
struct SecurityBuffer {
  uint32_t offset = 0;
  uint16_t length = 0;
};

class NtlmBufferReader {
 public:
  explicit NtlmBufferReader(std::span<const uint8_t> buffer)
      : buffer_(buffer) {}

  size_t cursor() const { return cursor_; }
  size_t size() const { return buffer_.size(); }
  bool IsEndOfBuffer() const { return cursor_ == buffer_.size(); }
  bool CanRead(size_t length) const {
    return length <= buffer_.size() - cursor_;
  }

  [[nodiscard]] bool ReadUInt16(uint16_t* value);
  [[nodiscard]] bool ReadUInt32(uint32_t* value);
  [[nodiscard]] bool ReadUInt64(uint64_t* value);
  [[nodiscard]] bool ReadBytes(std::span<uint8_t> out);
  [[nodiscard]] bool Skip(size_t length);
  // Reads a security buffer whose payload must lie inside the buffer.
  [[nodiscard]] bool ReadSecurityBuffer(SecurityBuffer* buffer);
  // The payload of `buffer`, which must lie inside the buffer.
  [[nodiscard]] bool PayloadOf(const SecurityBuffer& buffer,
                               std::span<const uint8_t>* payload) const;
  // The 8-byte signature "NTLMSSP\0" then the 32-bit message type.
  [[nodiscard]] bool MatchSignatureAndType(uint32_t type);

 private:
  template <typename T>
  [[nodiscard]] bool ReadLittleEndian(T* value);

  const std::span<const uint8_t> buffer_;
  size_t cursor_ = 0;
};

class NtlmBufferWriter {
 public:
  explicit NtlmBufferWriter(size_t size) : buffer_(size, 0) {}

  size_t cursor() const { return cursor_; }
  bool IsEndOfBuffer() const { return cursor_ == buffer_.size(); }
  bool CanWrite(size_t length) const {
    return length <= buffer_.size() - cursor_;
  }

  [[nodiscard]] bool WriteUInt16(uint16_t value);
  [[nodiscard]] bool WriteUInt32(uint32_t value);
  [[nodiscard]] bool WriteUInt64(uint64_t value);
  [[nodiscard]] bool WriteBytes(std::span<const uint8_t> bytes);
  [[nodiscard]] bool WriteZeros(size_t count);
  [[nodiscard]] bool WriteSecurityBuffer(const SecurityBuffer& buffer);
  [[nodiscard]] bool WriteSignatureAndType(uint32_t type);
  // UTF-16LE code units of `text`.
  [[nodiscard]] bool WriteUtf16(std::u16string_view text);

  std::vector<uint8_t> Pass() { return std::move(buffer_); }
  std::span<uint8_t> buffer() { return buffer_; }

 private:
  template <typename T>
  [[nodiscard]] bool WriteLittleEndian(T value);

  std::vector<uint8_t> buffer_;
  size_t cursor_ = 0;
};

}  // namespace net

#endif  // NET_HTTP_NTLM_BUFFER_H_
