#ifndef BASE_POSIX_SAFE_STRERROR_H_
#define BASE_POSIX_SAFE_STRERROR_H_

#include <stddef.h>

#include <string>

namespace base {

// The system's text for the error number `error_number` (at most 255
// characters). Thread-safe, unlike strerror.
std::string SystemErrorText(int error_number);

// The same into a caller's buffer, without allocating; always
// NUL-terminated when `size` > 0.
void SystemErrorTextInto(int error_number, char* buffer, size_t size);

}  // namespace base

#endif  // BASE_POSIX_SAFE_STRERROR_H_
