// Byte classes, percent-escaping, lossy UTF-8/UTF-16 reading and
// percent-decoding shared by the canonicalisers.
//
// Nothing here fails loudly: invalid UTF-8 or UTF-16 becomes U+FFFD
// (reported through a false result where a routine has one), and a "%" not
// followed by two hexadecimal digits stays a literal "%".

#ifndef URL_CANON_ESCAPE_H_
#define URL_CANON_ESCAPE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "url/canon_output.h"

namespace url {

// Bits of UrlCharClassTable.
enum UrlCharClass : uint8_t {
  QUERY_SAFE = 1,
  USERINFO_SAFE = 2,
  IPV4_CHAR = 4,
  HEX_DIGIT = 8,
  DEC_DIGIT = 16,
  OCT_DIGIT = 32,
  COMPONENT_SAFE = 64,
};

// Class bits per byte value; bytes 0x00-0x20 and 0x7F-0xFF have none.
extern const std::array<uint8_t, 256> UrlCharClassTable;

template <typename CHAR>
inline bool IsCharOfType(CHAR c, uint8_t class_mask) {
  auto u = static_cast<std::make_unsigned_t<CHAR>>(c);
  return u < 0x80 && (UrlCharClassTable[u] & class_mask) != 0;
}

// The value of a hexadecimal digit (the caller checked HEX_DIGIT).
inline int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  return (c | 0x20) - 'a' + 10;
}

inline constexpr char32_t kUnicodeReplacementCharacter = 0xFFFD;

// "%" and two upper-case hexadecimal digits.
void AppendEscapedChar(unsigned char byte, CanonOutputBuffer* out);
void AppendEscapedChar(unsigned char byte, CanonOutputBuffer16* out);

// Every byte of the UTF-8 form of `code_point` escaped.
void AppendUTF8EscapedChar(char32_t code_point, CanonOutputBuffer* out);

// Decodes the sequence that starts at `*index`, leaving `*index` on its last
// unit. An invalid sequence gives false and U+FFFD.
[[nodiscard]] bool ReadUTFCharLossy(const char* text, size_t length, size_t* index,
                      char32_t* code_point);
[[nodiscard]] bool ReadUTFCharLossy(const char16_t* text, size_t length, size_t* index,
                      char32_t* code_point);

// Copies ASCII bytes that carry a bit of `class_mask`, escapes other ASCII
// bytes and writes non-ASCII code points as escaped UTF-8.
void AppendStringOfType(std::string_view text, uint8_t class_mask,
                        CanonOutputBuffer* out);

// Writes text that failed canonicalisation readably: non-ASCII as escaped
// UTF-8, controls, space and 0x7F escaped, everything else copied.
void AppendInvalidNarrowString(std::string_view text, CanonOutputBuffer* out);
void AppendInvalidNarrowString(std::u16string_view text,
                               CanonOutputBuffer* out);

// Appends the UTF-16 form of `text`; false when it held invalid UTF-8 (each
// invalid sequence is written as U+FFFD).
[[nodiscard]] bool ConvertUTF8ToUTF16(std::string_view text, CanonOutputBuffer16* out);

// At a "%" followed by two hexadecimal digits, stores the byte they spell in
// `*value`, moves `*index` onto the second digit and returns true.
template <typename CHAR>
[[nodiscard]] bool DecodeEscaped(const CHAR* text, size_t length, size_t* index,
                   unsigned char* value) {
  size_t i = *index;
  if (i >= length || length - i < 3)
    return false;
  if (text[i] != '%' || !IsCharOfType(text[i + 1], HEX_DIGIT) ||
      !IsCharOfType(text[i + 2], HEX_DIGIT))
    return false;
  *value = static_cast<unsigned char>(
      HexDigitValue(static_cast<unsigned char>(text[i + 1])) * 16 +
      HexDigitValue(static_cast<unsigned char>(text[i + 2])));
  *index = i + 2;
  return true;
}

enum class DecodeURLMode {
  // Invalid UTF-8 becomes U+FFFD.
  UTF8_ONLY = 0,
  // On invalid UTF-8, every decoded byte becomes one 16-bit unit instead.
  UTF8_OR_ISOMORPHIC = 1,
};

// Decodes every "%" + two hexadecimal digits, then reads the bytes as UTF-8.
void DecodeURLEscapeSequences(std::string_view text, DecodeURLMode mode,
                              CanonOutputBuffer16* out);
// The same, returned as UTF-8.
std::string DecodeURLEscapeSequences(std::string_view text,
                                     DecodeURLMode mode);
// Another name for the UTF-8 form of DecodeURLEscapeSequences.
inline std::string DecodeUrlEscapesToUtf8(std::string_view text,
                                          DecodeURLMode mode) {
  return DecodeURLEscapeSequences(text, mode);
}

}  // namespace url

#endif  // URL_CANON_ESCAPE_H_
