#ifndef BASE_LIBC_INTERCEPTION_H_
#define BASE_LIBC_INTERCEPTION_H_

// The program's own definitions of the C library functions getaddrinfo,
// localtime, localtime64, localtime_r and localtime64_r. They live in the
// separate target base_libc_interception, not in base: a program that links
// it exports them, so that every call in the process (shared libraries
// included) binds to them, while other programs and the tests of other code
// keep calling the C library directly.
//
// Each one forwards to the next definition after the executable (the C
// library's, found with dlsym), unless a process-wide mode says otherwise:
//   - getaddrinfo dumps: every call first records a diagnostic dump (at
//     most one a day), then resolves normally.
//   - local-time proxy: conversions are asked of another process (the
//     parent) over a Unix-domain socket.
// Both modes are off at start; nothing in this program switches them on.

#include <stddef.h>
#include <time.h>

namespace base {

// Turns the getaddrinfo dumps on or off.
void SetGetaddrinfoDumpMode(bool enabled);

// With a socket (>= 0) local-time conversions are proxied to the process at
// its other end; -1 (the start value) converts in this process again. The
// caller keeps ownership of the socket.
void SetLocaltimeProxySocket(int socket);

// Asks the parent process to convert `time` to local time and stores the
// answer in `tm`. The zone name is copied into `zone_buffer` (cut to
// `zone_buffer_size` - 1 bytes) when one is given, else into a process-wide
// set of names that lives until exit; tm_zone points to the copy. Any
// failure leaves `tm` all zeros and tm_zone null.
void ProxyLocaltimeCallToParent(time_t time, struct tm* tm, char* zone_buffer,
                                size_t zone_buffer_size);

}  // namespace base

#endif  // BASE_LIBC_INTERCEPTION_H_
