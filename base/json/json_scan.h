// Byte scanning shared by the JSON reader and writer: both skip long runs of
// plain ASCII and stop only at the bytes that need a closer look.

#ifndef BASE_JSON_JSON_SCAN_H_
#define BASE_JSON_JSON_SCAN_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

namespace base {

// The first match is found from the lowest bits up.
static_assert(std::endian::native == std::endian::little);

// Bit 7 of each byte of the result is set for the bytes of `word` equal to
// `byte`; only the lowest set bit is exact (a borrow may set higher ones),
// which is all a search for the first match needs.
inline uint64_t JsonBytesEqual(uint64_t word, uint8_t byte) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  uint64_t x = word ^ (kOnes * byte);
  return (x - kOnes) & ~x & kHighs;
}

// The first index at or after `i` (or `size`) whose byte is '"', '\\',
// `extra`, below 0x20 or above 0x7F. Eight bytes are tested at a time.
inline size_t SkipPlainJsonBytes(const char* data, size_t i, size_t size,
                                 uint8_t extra) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (size - i >= 8) {
    uint64_t word;
    memcpy(&word, data + i, 8);
    // Below 0x20: (word - 0x20) borrows into bit 7 of such a byte; bytes
    // with bit 7 set are caught by `word` itself.
    uint64_t special = ((word - kOnes * 0x20) & ~word & kHighs) |
                       (word & kHighs) | JsonBytesEqual(word, '"') |
                       JsonBytesEqual(word, '\\') | JsonBytesEqual(word, extra);
    if (special) return i + (__builtin_ctzll(special) >> 3);
    i += 8;
  }
  for (; i < size; ++i) {
    uint8_t c = static_cast<uint8_t>(data[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == extra) break;
  }
  return i;
}

}  // namespace base

#endif  // BASE_JSON_JSON_SCAN_H_
