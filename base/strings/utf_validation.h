// Whole-text checks: fast ASCII tests, UTF-8 validation, and cutting UTF-8
// text at a character boundary.

#ifndef BASE_STRINGS_UTF_VALIDATION_H_
#define BASE_STRINGS_UTF_VALIDATION_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Whether every unit is below 0x80. True for empty text.
bool IsAllAscii(std::string_view text);
bool IsAllAscii16(std::u16string_view text);
bool IsAllAscii32(std::wstring_view text);

// Well-formed UTF-8 in which every code point is a character (no
// noncharacters). NUL bytes are valid.
bool ValidateUtf8(std::string_view text);
// Well-formed UTF-8; noncharacters are accepted.
bool ValidateUtf8AllowingNoncharacters(std::string_view text);
// The same, under the name the WebSocket close-reason check uses.
inline bool IsWellFormedUtf8(std::string_view text) {
  return ValidateUtf8AllowingNoncharacters(text);
}

// Writes to `*output` the longest prefix of `text` of at most `max_bytes`
// bytes that ends with a whole valid character. Text shorter than
// `max_bytes` is copied whole.
void TruncateUtf8AtCharBoundary(std::string_view text, size_t max_bytes,
                                std::string* output);
// The same prefix as a return value (another name for the above).
inline std::string CutUtf8Text(std::string_view text, size_t max_bytes) {
  std::string prefix;
  TruncateUtf8AtCharBoundary(text, max_bytes, &prefix);
  return prefix;
}

}  // namespace base

#endif  // BASE_STRINGS_UTF_VALIDATION_H_
