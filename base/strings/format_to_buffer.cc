#include "base/strings/format_to_buffer.h"

#include <cstdarg>
#include <cstdio>

namespace base {

int FormatToBuffer(char* buffer, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The checked form, with the buffer's object size unknown to it.
  const int result = __builtin___vsnprintf_chk(
      buffer, size, 0, static_cast<size_t>(-1), format, ap);
  va_end(ap);
  return result;
}

}  // namespace base
