/*
 * Reads the system clocks as microsecond counts and moves wall times between the 1601 origin and
 * Unix milliseconds. The monotonic and CPU clocks go through ReadClock, while WallClockNow adds
 * the epoch offset to gettimeofday. Elapsed times subtract two readings of one non-wall clock, so
 * setting the wall clock does not disturb them.
 */
#include "base/time/time.h"

#include <sys/time.h>
#include <time.h>

#include "base/check.h"

namespace base {

namespace time_internal {

void InvalidTimeArithmetic() {
  // A fatal check: stop at once, without writing anything.
  CHECK(false);
  // Keeps the [[noreturn]] promise for the compiler, and relies on CHECK having stopped the
  // process.
  __builtin_unreachable();
}

}  // namespace time_internal

namespace {

// The division is exact, so no part of a millisecond is lost.
constexpr int64_t kUnixEpochMillis =
    WallTime::kUnixEpochMicroseconds / TimeDelta::kMicrosecondsPerMillisecond;

int64_t TimespecToMicroseconds(const struct timespec& ts) {
  int64_t us = 0;
  // The CHECK condition also does the computing, so it has to be evaluated in every build.
  CHECK(!__builtin_mul_overflow(static_cast<int64_t>(ts.tv_sec),
                                TimeDelta::kMicrosecondsPerSecond, &us));
  CHECK(!__builtin_add_overflow(us, static_cast<int64_t>(ts.tv_nsec / 1000),
                                &us));
  return us;
}

int64_t ReadClock(clockid_t clock) {
  struct timespec ts = {};
  CHECK_EQ(clock_gettime(clock, &ts), 0);
  return TimespecToMicroseconds(ts);
}

}  // namespace

WallTime WallClockNow() {
  struct timeval tv = {};
  CHECK_EQ(gettimeofday(&tv, nullptr), 0);
  return WallTime::FromMicroseconds(
      static_cast<int64_t>(tv.tv_sec) * TimeDelta::kMicrosecondsPerSecond +
      static_cast<int64_t>(tv.tv_usec) + WallTime::kUnixEpochMicroseconds);
}

MonotonicTime MonotonicNow() {
  return MonotonicTime::FromMicroseconds(ReadClock(CLOCK_MONOTONIC));
}

TimeDelta ThreadCpuNow() {
  return TimeDelta::FromMicroseconds(ReadClock(CLOCK_THREAD_CPUTIME_ID));
}

MonotonicTime MonotonicUnixEpoch() {
  // Initialized once, even with several threads calling, so later wall-clock changes do not move
  // it. With monotonic 50 s and wall time 1000 s after 1970, the result is -950 s.
  static const MonotonicTime epoch = [] {
    const MonotonicTime monotonic = MonotonicNow();
    const WallTime wall = WallClockNow();
    int64_t since_unix_epoch = 0;
    if (__builtin_sub_overflow(wall.ToMicroseconds(),
                               WallTime::kUnixEpochMicroseconds,
                               &since_unix_epoch)) {
      return MonotonicTime::Max();
    }
    return monotonic - TimeDelta::FromMicroseconds(since_unix_epoch);
  }();
  return epoch;
}

MonotonicTime StoreMonotonicNow(MonotonicTime* field) {
  *field = MonotonicNow();
  return *field;
}

TimeDelta ElapsedSince(MonotonicTime start) { return MonotonicNow() - start; }

void ThreadCpuTimer::Start() {
  started_ = true;
  start_ = ThreadCpuNow();
}

// Must run on the thread that called Start, since each reading covers only its own caller's CPU
// time.
TimeDelta ThreadCpuTimer::Elapsed() const {
  if (!started_) return TimeDelta();
  return ThreadCpuNow() - start_;
}

bool WallTimeFromUnixMillis(int64_t unix_millis, WallTime* out) {
  int64_t us = 0;
  // 0 gives 11644473600000000. An input of -11644473600000 succeeds with the null time, so callers
  // must test the return value.
  if (__builtin_mul_overflow(unix_millis,
                             TimeDelta::kMicrosecondsPerMillisecond, &us) ||
      __builtin_add_overflow(us, WallTime::kUnixEpochMicroseconds, &us)) {
    *out = WallTime();
    return false;
  }
  *out = WallTime::FromMicroseconds(us);
  return true;
}

int64_t WallTimeToUnixMillis(WallTime time) {
  const int64_t us = time.ToMicroseconds();
  int64_t millis = us / TimeDelta::kMicrosecondsPerMillisecond;
  // Division rounds toward zero, so a negative remainder needs one less: -1 us becomes -1 ms, not
  // 0.
  if (us % TimeDelta::kMicrosecondsPerMillisecond < 0) --millis;
  return millis - kUnixEpochMillis;
}

}  // namespace base
