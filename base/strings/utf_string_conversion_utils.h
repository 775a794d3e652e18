// Single Unicode code points: validity tests, decoding one code point from
// UTF-8 or UTF-16 text, and encoding one as UTF-8.

#ifndef BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The value decoders report for an ill-formed sequence.
inline constexpr int32_t kInvalidCodePoint = -1;

// U+0000 to U+D7FF or U+E000 to U+10FFFF: no surrogates, nothing above
// U+10FFFF, no negative values.
constexpr bool IsValidCodePoint(int32_t code_point) {
  return (code_point >= 0 && code_point < 0xD800) ||
         (code_point >= 0xE000 && code_point <= 0x10FFFF);
}

// A valid code point that is not a noncharacter (U+FDD0 to U+FDEF, and the
// last two code points of every plane).
constexpr bool IsValidCharacter(int32_t code_point) {
  return (code_point >= 0 && code_point < 0xD800) ||
         (code_point >= 0xE000 && code_point < 0xFDD0) ||
         (code_point > 0xFDEF && code_point <= 0x10FFFF &&
          (code_point & 0xFFFE) != 0xFFFE);
}

// Decodes the code point that starts at `*index` of `text`. On return
// `*index` is the index of the last byte of the code point, or of the maximal
// ill-formed prefix on error (callers add one to continue). Returns
// IsValidCodePoint of the decoded value, which is -1 on error; noncharacters
// decode as true. An index at or past the end gives false and -1.
[[nodiscard]] bool DecodeUtf8CodePoint(std::string_view text, size_t* index,
                         int32_t* code_point);

// Decodes a single unit or a surrogate pair at `*index`, leaving `*index` at
// the last unit used. An unpaired surrogate (or an index past the end) gives
// false and leaves `*index` and `*code_point` unchanged.
[[nodiscard]] bool DecodeUtf16CodePoint(std::u16string_view text, size_t* index,
                          int32_t* code_point);

// Appends `code_point` as 1 to 4 UTF-8 bytes and returns the count. Does not
// validate: callers pass valid code points.
size_t AppendUtf8CodePoint(int32_t code_point, std::string* output);
// Another name for AppendUtf8CodePoint, used by the key tables.
inline size_t AppendCodePointAsUtf8(int32_t code_point, std::string* output) {
  return AppendUtf8CodePoint(code_point, output);
}

// Writes `code_point` as UTF-8 at `buffer`, which has room for 4 bytes, and
// returns the number of bytes written. The raw-buffer form of
// AppendUtf8CodePoint for conversions that size their output beforehand.
size_t WriteUtf8CodePoint(int32_t code_point, char* buffer);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSION_UTILS_H_
