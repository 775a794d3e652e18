/*
 * Converts a wall-clock time to Unix seconds, answering null and infinite times before any
 * arithmetic.
 */
#include "base/time/unix_seconds.h"

#include <limits>

namespace base {

int64_t WallTimeToUnixSeconds(WallTime time) {
  if (time.IsNull()) return 0;
  if (time.IsMax()) return std::numeric_limits<int64_t>::max();
  if (time.IsMin()) return std::numeric_limits<int64_t>::min();
  const TimeDelta since_epoch = time - WallTime::UnixEpoch();
  const int64_t us = since_epoch.InMicroseconds();
  int64_t seconds = us / TimeDelta::kMicrosecondsPerSecond;
  // Division truncates: -1500000 us gives -1 with remainder -500000, so the decrement makes it -2.
  if (us % TimeDelta::kMicrosecondsPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace base
