// Retrying system calls that were interrupted by a signal.
//
//   const ssize_t n = RetryOnEintr([&] { return read(fd, buffer, size); });

#ifndef BASE_FILES_RETRY_ON_EINTR_H_
#define BASE_FILES_RETRY_ON_EINTR_H_

#include <errno.h>

namespace base {

// Calls `call` until it returns something other than -1 or fails with an
// errno other than EINTR; returns the last result (errno as the call left
// it).
template <typename Call>
auto RetryOnEintr(Call&& call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

}  // namespace base

#endif  // BASE_FILES_RETRY_ON_EINTR_H_
