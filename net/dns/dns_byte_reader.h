// DnsByteReader: a forward cursor over bytes of a DNS message or RDATA, with
// big-endian integer reads. A failed read leaves the cursor where it was.

#ifndef NET_DNS_DNS_BYTE_READER_H_
#define NET_DNS_DNS_BYTE_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace net {

class DnsByteReader {
 public:
  explicit DnsByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t remaining() const { return data_.size(); }
  std::span<const uint8_t> rest() const { return data_; }

  // The next `count` bytes as a view; nothing when fewer remain.
  std::optional<std::span<const uint8_t>> Read(size_t count) {
    if (count > data_.size()) return std::nullopt;
    std::span<const uint8_t> out = data_.first(count);
    data_ = data_.subspan(count);
    return out;
  }
  [[nodiscard]] bool Skip(size_t count) { return Read(count).has_value(); }

  [[nodiscard]] bool ReadU8(uint8_t* out) {
    auto bytes = Read(1);
    if (!bytes) return false;
    *out = (*bytes)[0];
    return true;
  }
  [[nodiscard]] bool ReadU16(uint16_t* out) {
    auto bytes = Read(2);
    if (!bytes) return false;
    *out = static_cast<uint16_t>(((*bytes)[0] << 8) | (*bytes)[1]);
    return true;
  }
  [[nodiscard]] bool ReadU32(uint32_t* out) {
    auto bytes = Read(4);
    if (!bytes) return false;
    *out = (uint32_t{(*bytes)[0]} << 24) | (uint32_t{(*bytes)[1]} << 16) |
           (uint32_t{(*bytes)[2]} << 8) | uint32_t{(*bytes)[3]};
    return true;
  }

 private:
  std::span<const uint8_t> data_;
};

// Big-endian writes into a byte vector.
inline void AppendU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  AppendU16(out, static_cast<uint16_t>(value >> 16));
  AppendU16(out, static_cast<uint16_t>(value));
}
inline uint16_t ReadU16At(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}
inline void WriteU16At(std::span<uint8_t> bytes, size_t offset,
                       uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}

}  // namespace net

#endif  // NET_DNS_DNS_BYTE_READER_H_
