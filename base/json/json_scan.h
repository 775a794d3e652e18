// Byte scanning shared by the JSON reader and writer: both skip long runs of
// plain ASCII and stop only at the bytes that need a closer look.

#ifndef BASE_JSON_JSON_SCAN_H_
#define BASE_JSON_JSON_SCAN_H_

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first byte in [p, end) (or `end`) that is '"', '\\', `extra`, below
// 0x20 or above 0x7F. Sixteen bytes are tested at a time where the
// processor has the instructions for it, eight otherwise.
inline const char* SkipPlainJsonText(const char* p, const char* end,
                                     uint8_t extra) {
#if defined(__SSE2__)
  {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i other = _mm_set1_epi8(static_cast<char>(extra));
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // As signed bytes, those above 0x7F are negative: below 0x20 too.
      __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote),
                                    _mm_cmpeq_epi8(bytes, backslash)),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, other),
                                    _mm_cmplt_epi8(bytes, space)));
      if (int mask = _mm_movemask_epi8(special))
        return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHighs = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t word;
    memcpy(&word, p, 8);
    // Below 0x20: (word - 0x20) borrows into bit 7 of such a byte; bytes
    // with bit 7 set are caught by `word` itself.
    uint64_t special = ((word - kOnes * 0x20) & ~word & kHighs) |
                       (word & kHighs) | JsonBytesEqual(word, '"') |
                       JsonBytesEqual(word, '\\') | JsonBytesEqual(word, extra);
    if (special) return p + (__builtin_ctzll(special) >> 3);
    p += 8;
  }
  for (; p < end; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == extra) break;
  }
  return p;
}

// The first byte in [p, end) (or `end`) that is not JSON whitespace (space,
// tab, LF, CR). Line breaks with indentation are skipped sixteen bytes at a
// time where the processor has the instructions for it.
inline const char* SkipJsonWhitespace(const char* p, const char* end) {
  constexpr uint64_t kJsonSpaces =
      (1ull << ' ') | (1ull << '\t') | (1ull << '\n') | (1ull << '\r');
#if defined(__SSE2__)
  while (end - p >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i space =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                  _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
    unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFF;
    if (other) return p + __builtin_ctz(other);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    uint8_t c = static_cast<uint8_t>(*p);
    if (c > ' ' || !((kJsonSpaces >> c) & 1)) break;
  }
  return p;
}

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at `p` (a byte above 0x7F), or 0 when it is ill-formed or cut
// short: a code point above U+007F and up to U+10FFFF in its shortest form,
// and no surrogate.
inline size_t WellFormedUtf8Length(const char* p, const char* end) {
  const uint8_t lead = static_cast<uint8_t>(p[0]);
  const size_t left = static_cast<size_t>(end - p);
  auto continuation = [&](size_t i, uint8_t low, uint8_t high) {
    const uint8_t byte = static_cast<uint8_t>(p[i]);
    return byte >= low && byte <= high;
  };
  if (lead < 0xC2) return 0;
  if (lead <= 0xDF) return left >= 2 && continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (lead <= 0xEF) {
    if (left < 3) return 0;
    const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
    const uint8_t high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead <= 0xF4) {
    if (left < 4) return 0;
    const uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
    const uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2, 0x80, 0xBF) &&
                   continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

}  // namespace base

#endif  // BASE_JSON_JSON_SCAN_H_
