// Conversions between wide text and the C library's multibyte encoding of
// the current LC_CTYPE locale.

#ifndef BASE_STRINGS_SYS_STRING_CONVERSIONS_H_
#define BASE_STRINGS_SYS_STRING_CONVERSIONS_H_

#include <string>
#include <string_view>

namespace base {

// Empty on any conversion error. NUL characters are kept.
std::string WideToSystemMultibyte(std::wstring_view wide);
// Empty on any conversion error, including an incomplete final sequence.
std::wstring SystemMultibyteToWide(std::string_view multibyte);

}  // namespace base

#endif  // BASE_STRINGS_SYS_STRING_CONVERSIONS_H_
