// FormatToBuffer: printf-style formatting into a caller's fixed buffer.
//
//   char text[16];
//   FormatToBuffer(text, sizeof(text), "%d:%s", port, name);

#ifndef BASE_STRINGS_FORMAT_TO_BUFFER_H_
#define BASE_STRINGS_FORMAT_TO_BUFFER_H_

#include <cstddef>

namespace base {

// Formats as vsnprintf does, writing at most `size` bytes including the
// terminating NUL (nothing when `size` is 0). Returns the length the whole
// output needs, without the NUL, or a negative number when formatting fails.
int FormatToBuffer(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace base

#endif  // BASE_STRINGS_FORMAT_TO_BUFFER_H_
