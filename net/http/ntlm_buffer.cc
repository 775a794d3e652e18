#include "net/http/ntlm_buffer.h"

#include <cstring>

namespace net {

namespace {
constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
}  // namespace

template <typename T>
bool NtlmBufferReader::ReadLittleEndian(T* value) {
  if (!CanRead(sizeof(T))) return false;
  T result = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    result |= static_cast<T>(buffer_[cursor_ + i]) << (8 * i);
  }
  cursor_ += sizeof(T);
  *value = result;
  return true;
}

bool NtlmBufferReader::ReadUInt16(uint16_t* value) {
  return ReadLittleEndian(value);
}
bool NtlmBufferReader::ReadUInt32(uint32_t* value) {
  return ReadLittleEndian(value);
}
bool NtlmBufferReader::ReadUInt64(uint64_t* value) {
  return ReadLittleEndian(value);
}

bool NtlmBufferReader::ReadBytes(std::span<uint8_t> out) {
  if (!CanRead(out.size())) return false;
  if (!out.empty()) std::memcpy(out.data(), buffer_.data() + cursor_, out.size());
  cursor_ += out.size();
  return true;
}

bool NtlmBufferReader::Skip(size_t length) {
  if (!CanRead(length)) return false;
  cursor_ += length;
  return true;
}

bool NtlmBufferReader::PayloadOf(const SecurityBuffer& buffer,
                                 std::span<const uint8_t>* payload) const {
  if (buffer.offset > buffer_.size() ||
      buffer.length > buffer_.size() - buffer.offset) {
    return false;
  }
  *payload = buffer_.subspan(buffer.offset, buffer.length);
  return true;
}

bool NtlmBufferReader::ReadSecurityBuffer(SecurityBuffer* buffer) {
  const size_t start = cursor_;
  uint16_t length = 0;
  uint16_t max_length = 0;
  uint32_t offset = 0;
  if (!ReadUInt16(&length) || !ReadUInt16(&max_length) ||
      !ReadUInt32(&offset)) {
    cursor_ = start;
    return false;
  }
  SecurityBuffer read{offset, length};
  std::span<const uint8_t> payload;
  if (length != 0 && !PayloadOf(read, &payload)) {
    cursor_ = start;
    return false;
  }
  *buffer = read;
  return true;
}

bool NtlmBufferReader::MatchSignatureAndType(uint32_t type) {
  const size_t start = cursor_;
  uint8_t signature[8];
  uint32_t read_type = 0;
  if (!ReadBytes(signature) || std::memcmp(signature, kSignature, 8) != 0 ||
      !ReadUInt32(&read_type) || read_type != type) {
    cursor_ = start;
    return false;
  }
  return true;
}

template <typename T>
bool NtlmBufferWriter::WriteLittleEndian(T value) {
  if (!CanWrite(sizeof(T))) return false;
  for (size_t i = 0; i < sizeof(T); ++i) {
    buffer_[cursor_ + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  cursor_ += sizeof(T);
  return true;
}

bool NtlmBufferWriter::WriteUInt16(uint16_t value) {
  return WriteLittleEndian(value);
}
bool NtlmBufferWriter::WriteUInt32(uint32_t value) {
  return WriteLittleEndian(value);
}
bool NtlmBufferWriter::WriteUInt64(uint64_t value) {
  return WriteLittleEndian(value);
}

bool NtlmBufferWriter::WriteBytes(std::span<const uint8_t> bytes) {
  if (!CanWrite(bytes.size())) return false;
  if (!bytes.empty()) {
    std::memcpy(buffer_.data() + cursor_, bytes.data(), bytes.size());
  }
  cursor_ += bytes.size();
  return true;
}

bool NtlmBufferWriter::WriteZeros(size_t count) {
  if (!CanWrite(count)) return false;
  cursor_ += count;  // the buffer starts zeroed
  return true;
}

bool NtlmBufferWriter::WriteSecurityBuffer(const SecurityBuffer& buffer) {
  if (!CanWrite(8)) return false;
  return WriteUInt16(buffer.length) && WriteUInt16(buffer.length) &&
         WriteUInt32(buffer.offset);
}

bool NtlmBufferWriter::WriteSignatureAndType(uint32_t type) {
  if (!CanWrite(12)) return false;
  return WriteBytes(kSignature) && WriteUInt32(type);
}

bool NtlmBufferWriter::WriteUtf16(std::u16string_view text) {
  if (!CanWrite(text.size() * 2)) return false;
  for (char16_t unit : text) {
    if (!WriteUInt16(static_cast<uint16_t>(unit))) return false;
  }
  return true;
}

}  // namespace net
