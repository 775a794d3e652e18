// printf-style formatting appended to a string.

#ifndef BASE_STRINGS_STRINGPRINTF_H_
#define BASE_STRINGS_STRINGPRINTF_H_

#include <cstdarg>
#include <string>

namespace base {

// Formats `format` with the arguments in `ap` and appends the result to
// `*dst`. Nothing is appended when formatting fails or the result would need
// more than 32 MiB. `ap` itself is left unused (a copy is taken for every
// attempt), and errno is the same on return as on entry.
void AppendPrintfV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

// The formatted text as a new string, empty when formatting fails.
std::string StringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

}  // namespace base

#endif  // BASE_STRINGS_STRINGPRINTF_H_
