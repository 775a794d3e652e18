// Field-by-field access to the little-endian records of the block-file
// store, whether they sit in a buffer or in a mapped file header.

#ifndef NET_DISK_CACHE_BLOCKFILE_LITTLE_ENDIAN_H_
#define NET_DISK_CACHE_BLOCKFILE_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>

namespace disk_cache {

// Works byte by byte, so the address needs no alignment and the host's byte order does not matter:
// bytes 05 01 give 0x0105 = 261. The width must be at most 8, as a larger shift is undefined. Each
// byte is widened before its shift for the same reason.
inline uint64_t LoadLittleEndian(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

// Bits above the width are dropped: storing 0x12345 in two bytes leaves 45 23.
inline void StoreLittleEndian(uint8_t* bytes, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline uint32_t LoadU32(const uint8_t* base, size_t offset) {
  return static_cast<uint32_t>(LoadLittleEndian(base + offset, 4));
}
inline int32_t LoadI32(const uint8_t* base, size_t offset) {
  return static_cast<int32_t>(LoadU32(base, offset));
}
// The narrowing cast restores the sign: bytes FF FF load as 65535 and become -1.
inline int16_t LoadI16(const uint8_t* base, size_t offset) {
  return static_cast<int16_t>(LoadLittleEndian(base + offset, 2));
}
inline void StoreU32(uint8_t* base, size_t offset, uint32_t value) {
  StoreLittleEndian(base + offset, 4, value);
}
inline void StoreI32(uint8_t* base, size_t offset, int32_t value) {
  StoreU32(base, offset, static_cast<uint32_t>(value));
}
inline void StoreI16(uint8_t* base, size_t offset, int16_t value) {
  StoreLittleEndian(base + offset, 2, static_cast<uint16_t>(value));
}

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_LITTLE_ENDIAN_H_
