// What the pipe reader and writer do alike with their descriptor: taking it
// over non-blocking, and reading or writing it without giving up on a
// signal that interrupts the call.

#ifndef WEBDRIVER_NET_PIPE_DESCRIPTOR_POSIX_H_
#define WEBDRIVER_NET_PIPE_DESCRIPTOR_POSIX_H_

#include <stddef.h>
#include <sys/types.h>

#include "base/files/scoped_file.h"

namespace webdriver {

// Takes `descriptor` into `*held` and makes it non-blocking: net::OK, or
// the mapped errno with `*held` closed.
int TakeNonBlocking(base::ScopedFile descriptor, base::ScopedFile* held);

// read(2) and write(2), called again while a signal interrupts them.
ssize_t ReadUninterrupted(int descriptor, void* buffer, size_t length);
ssize_t WriteUninterrupted(int descriptor, const void* buffer, size_t length);

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PIPE_DESCRIPTOR_POSIX_H_
