// QUIC's variable-length integers (RFC 9000 section 16): the two high bits
// of the first byte give the length, 1, 2, 4 or 8 bytes.

#ifndef NET_QUIC_QUIC_VARINT_H_
#define NET_QUIC_QUIC_VARINT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace net {

// The largest value a variable-length integer holds.
inline constexpr uint64_t kQuicVarIntMax = (uint64_t{1} << 62) - 1;

// The bytes of `value`'s shortest form.
inline constexpr int QuicVarIntLength(uint64_t value) {
  return value < 64 ? 1 : value < 16384 ? 2 : value < (uint64_t{1} << 30) ? 4 : 8;
}

// Appends `value` (at most kQuicVarIntMax) in its shortest form.
inline void AppendQuicVarInt(std::string* out, uint64_t value) {
  const int length = QuicVarIntLength(value);
  const uint8_t prefix = length == 1 ? 0 : length == 2 ? 0x40 : length == 4 ? 0x80 : 0xc0;
  for (int i = length - 1; i >= 0; --i) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    if (i == length - 1) byte |= prefix;
    out->push_back(static_cast<char>(byte));
  }
}

// Reads one integer from the front of `data` and drops its bytes; false
// (and `data` unchanged) when `data` ends inside it.
[[nodiscard]] inline bool ReadQuicVarInt(std::string_view* data,
                                         uint64_t* value) {
  if (data->empty()) return false;
  const uint8_t first = static_cast<uint8_t>((*data)[0]);
  const size_t length = size_t{1} << (first >> 6);
  if (data->size() < length) return false;
  uint64_t result = first & 0x3f;
  for (size_t i = 1; i < length; ++i)
    result = (result << 8) | static_cast<uint8_t>((*data)[i]);
  *value = result;
  data->remove_prefix(length);
  return true;
}

}  // namespace net

#endif  // NET_QUIC_QUIC_VARINT_H_
