// Wall-clock times as whole seconds since the Unix epoch, the form that
// certificate, OCSP and TLS session code compares times in.

#ifndef BASE_TIME_UNIX_SECONDS_H_
#define BASE_TIME_UNIX_SECONDS_H_

#include <cstdint>

#include "base/time/time.h"

namespace base {

// Whole seconds since the Unix epoch. The null time gives 0 and the
// infinite times give INT64_MAX and INT64_MIN; for the others the distance
// from the epoch saturates like all time arithmetic before it is rounded
// toward minus infinity, so half a second before the epoch is -1.
int64_t WallTimeToUnixSeconds(WallTime time);

}  // namespace base

#endif  // BASE_TIME_UNIX_SECONDS_H_
