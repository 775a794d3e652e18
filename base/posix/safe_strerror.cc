#include "base/posix/safe_strerror.h"

#include <stdio.h>
#include <string.h>

namespace base {

namespace {

// GNU strerror_r returns a text that may or may not be `buffer`; the XSI
// form returns an int. Overloads pick whichever the C library declares.
[[maybe_unused]] void UseStrerrorResult(char* result, int /*error_number*/,
                                        char* buffer, size_t size) {
  if (result != buffer)
    snprintf(buffer, size, "%s", result);
}

[[maybe_unused]] void UseStrerrorResult(int result, int error_number,
                                        char* buffer, size_t size) {
  if (result != 0)
    snprintf(buffer, size, "Error %d while retrieving error %d", result,
             error_number);
}

}  // namespace

void SystemErrorTextInto(int error_number, char* buffer, size_t size) {
  if (!buffer || size == 0)
    return;
  buffer[0] = '\0';
  UseStrerrorResult(strerror_r(error_number, buffer, size), error_number,
                    buffer, size);
  buffer[size - 1] = '\0';
}

std::string SystemErrorText(int error_number) {
  char buffer[256];
  SystemErrorTextInto(error_number, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace base
