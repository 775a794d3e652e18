// Conversions between UTF-8 byte strings, UTF-16 strings and wide (UTF-32)
// strings. Ill-formed input never fails outright: each maximal ill-formed
// part becomes one U+FFFD and the bool forms return false.

#ifndef BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
#define BASE_STRINGS_UTF_STRING_CONVERSIONS_H_

#include <ostream>
#include <string>
#include <string_view>

// Callers of the conversions usually need the code-point and ASCII helpers.
#include "base/strings/utf_string_conversion_utils.h"
#include "base/strings/utf_validation.h"

namespace base {

// Replace `*output` with the converted text; return false when some part of
// the source had to be replaced by U+FFFD.
[[nodiscard]] bool ConvertUtf8ToUtf16(std::string_view source, std::u16string* output);
[[nodiscard]] bool ConvertUtf16ToUtf8(std::u16string_view source, std::string* output);
[[nodiscard]] bool ConvertUtf8ToWide(std::string_view source, std::wstring* output);
[[nodiscard]] bool ConvertWideToUtf8(std::wstring_view source, std::string* output);
[[nodiscard]] bool ConvertUtf16ToWide(std::u16string_view source, std::wstring* output);
[[nodiscard]] bool ConvertWideToUtf16(std::wstring_view source, std::u16string* output);

// The same, returning the converted text.
std::u16string ConvertUtf8ToUtf16(std::string_view source);
// Another name for the form of ConvertUtf8ToUtf16 that reports invalid UTF-8.
[[nodiscard]] inline bool TryConvertUtf8ToUtf16(std::string_view source,
                                  std::u16string* output) {
  return ConvertUtf8ToUtf16(source, output);
}
std::string ConvertUtf16ToUtf8(std::u16string_view source);
std::wstring ConvertUtf8ToWide(std::string_view source);
std::string ConvertWideToUtf8(std::wstring_view source);
std::wstring ConvertUtf16ToWide(std::u16string_view source);
std::u16string ConvertWideToUtf16(std::wstring_view source);

// The low byte of every unit; for text known to be ASCII.
std::string NarrowAsciiUtf16(std::u16string_view text);

// Writes `text` to `stream` as UTF-8 (unpaired surrogates become U+FFFD).
std::ostream& WriteUtf16AsUtf8(std::ostream& stream, std::u16string_view text);

}  // namespace base

#endif  // BASE_STRINGS_UTF_STRING_CONVERSIONS_H_
