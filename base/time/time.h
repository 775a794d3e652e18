// Durations and time points, each a signed 64-bit count of microseconds.
//
// TimeDelta is a duration. INT64_MAX and INT64_MIN are the positive and
// negative infinite durations. Arithmetic saturates: a result that would
// leave the int64 range becomes the infinity on the side of the true result,
// and an infinite operand keeps the result infinite. Adding infinities of
// opposite sign (or subtracting equal ones) has no meaningful answer and
// stops the process.
//
// WallTime counts from 1601-01-01 00:00:00 UTC; MonotonicTime counts on the
// system's monotonic clock from that clock's own origin. For both, 0 is the
// null time and INT64_MAX / INT64_MIN are the infinite times. Adding a
// TimeDelta to a time point follows the same saturation rules.

#ifndef BASE_TIME_TIME_H_
#define BASE_TIME_TIME_H_

#include <compare>
#include <cstdint>
#include <limits>

namespace base {

namespace time_internal {

inline constexpr int64_t kInfinity = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kNegInfinity = std::numeric_limits<int64_t>::min();

constexpr bool IsInfinite(int64_t v) {
  return v == kInfinity || v == kNegInfinity;
}

// Stops the process: adding opposite infinities or dividing by zero has no
// answer.
[[noreturn]] void InvalidTimeArithmetic();

constexpr int64_t SaturatedAdd(int64_t a, int64_t b) {
  if (IsInfinite(a) || IsInfinite(b)) {
    if (IsInfinite(a) && IsInfinite(b) && a != b) InvalidTimeArithmetic();
    return IsInfinite(a) ? a : b;
  }
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b < 0 ? kNegInfinity : kInfinity;
  return sum;
}

constexpr int64_t SaturatedNegate(int64_t v) {
  if (v == kNegInfinity) return kInfinity;
  if (v == kInfinity) return kNegInfinity;
  return -v;
}

constexpr int64_t SaturatedSub(int64_t a, int64_t b) {
  return SaturatedAdd(a, SaturatedNegate(b));
}

constexpr int64_t SaturatedMul(int64_t a, int64_t b) {
  if (a == 0 || b == 0) return 0;
  const bool negative = (a < 0) != (b < 0);
  if (IsInfinite(a) || IsInfinite(b))
    return negative ? kNegInfinity : kInfinity;
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    return negative ? kNegInfinity : kInfinity;
  }
  return product;
}

// Converts a double count of microseconds, saturating; NaN gives 0.
constexpr int64_t SaturatedFromDouble(double us) {
  if (!(us == us)) return 0;
  if (us >= 9223372036854775807.0) return kInfinity;
  if (us <= -9223372036854775808.0) return kNegInfinity;
  return static_cast<int64_t>(us);
}

}  // namespace time_internal

class TimeDelta {
 public:
  static constexpr int64_t kMicrosecondsPerMillisecond = 1000;
  static constexpr int64_t kMicrosecondsPerSecond = 1000000;
  static constexpr int64_t kMicrosecondsPerMinute = 60 * kMicrosecondsPerSecond;
  static constexpr int64_t kMicrosecondsPerHour = 60 * kMicrosecondsPerMinute;
  static constexpr int64_t kMicrosecondsPerDay = 24 * kMicrosecondsPerHour;

  constexpr TimeDelta() = default;

  static constexpr TimeDelta FromMicroseconds(int64_t us) {
    return TimeDelta(us);
  }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) {
    return Scaled(ms, kMicrosecondsPerMillisecond);
  }
  static constexpr TimeDelta FromSeconds(int64_t s) {
    return Scaled(s, kMicrosecondsPerSecond);
  }
  static constexpr TimeDelta FromMinutes(int64_t m) {
    return Scaled(m, kMicrosecondsPerMinute);
  }
  static constexpr TimeDelta FromHours(int64_t h) {
    return Scaled(h, kMicrosecondsPerHour);
  }
  static constexpr TimeDelta FromDays(int64_t d) {
    return Scaled(d, kMicrosecondsPerDay);
  }
  static constexpr TimeDelta FromMillisecondsD(double ms) {
    return TimeDelta(time_internal::SaturatedFromDouble(ms * 1e3));
  }
  static constexpr TimeDelta FromSecondsD(double s) {
    return TimeDelta(time_internal::SaturatedFromDouble(s * 1e6));
  }

  // The infinite durations.
  static constexpr TimeDelta Max() {
    return TimeDelta(time_internal::kInfinity);
  }
  static constexpr TimeDelta Min() {
    return TimeDelta(time_internal::kNegInfinity);
  }

  constexpr int64_t InMicroseconds() const { return us_; }
  // Whole units, truncated toward zero; infinities stay INT64_MAX / INT64_MIN.
  constexpr int64_t InMilliseconds() const {
    return Whole(kMicrosecondsPerMillisecond);
  }
  constexpr int64_t InSeconds() const { return Whole(kMicrosecondsPerSecond); }
  // Fractional units; infinities become +/- infinity.
  constexpr double InMillisecondsF() const {
    return Fraction(kMicrosecondsPerMillisecond);
  }
  constexpr double InSecondsF() const {
    return Fraction(kMicrosecondsPerSecond);
  }

  constexpr bool IsZero() const { return us_ == 0; }
  constexpr bool IsPositive() const { return us_ > 0; }
  constexpr bool IsNegative() const { return us_ < 0; }
  constexpr bool IsInf() const { return time_internal::IsInfinite(us_); }
  constexpr bool IsMax() const { return us_ == time_internal::kInfinity; }
  constexpr bool IsMin() const { return us_ == time_internal::kNegInfinity; }

  constexpr TimeDelta operator+(TimeDelta other) const {
    return TimeDelta(time_internal::SaturatedAdd(us_, other.us_));
  }
  constexpr TimeDelta operator-(TimeDelta other) const {
    return TimeDelta(time_internal::SaturatedSub(us_, other.us_));
  }
  constexpr TimeDelta operator-() const {
    return TimeDelta(time_internal::SaturatedNegate(us_));
  }
  constexpr TimeDelta& operator+=(TimeDelta other) {
    return *this = *this + other;
  }
  constexpr TimeDelta& operator-=(TimeDelta other) {
    return *this = *this - other;
  }

  constexpr TimeDelta operator*(int64_t factor) const {
    return TimeDelta(time_internal::SaturatedMul(us_, factor));
  }
  // Divides toward zero; an infinity stays infinite (its sign follows the
  // divisor's). Division by zero stops the process.
  constexpr TimeDelta operator/(int64_t divisor) const {
    if (divisor == 0) time_internal::InvalidTimeArithmetic();
    if (IsInf()) return divisor < 0 ? -*this : *this;
    return TimeDelta(us_ / divisor);
  }

  friend constexpr auto operator<=>(TimeDelta, TimeDelta) = default;

 private:
  constexpr explicit TimeDelta(int64_t us) : us_(us) {}

  static constexpr TimeDelta Scaled(int64_t n, int64_t unit) {
    return TimeDelta(time_internal::SaturatedMul(n, unit));
  }
  constexpr int64_t Whole(int64_t unit) const {
    return IsInf() ? us_ : us_ / unit;
  }
  constexpr double Fraction(int64_t unit) const {
    if (IsMax()) return std::numeric_limits<double>::infinity();
    if (IsMin()) return -std::numeric_limits<double>::infinity();
    return static_cast<double>(us_) / static_cast<double>(unit);
  }

  int64_t us_ = 0;
};

constexpr TimeDelta operator*(int64_t factor, TimeDelta delta) {
  return delta * factor;
}

namespace time_internal {

// What WallTime and MonotonicTime share: a microsecond count from the
// clock's origin with saturating arithmetic.
template <typename Derived>
class TimePoint {
 public:
  constexpr TimePoint() = default;

  // Microseconds since the clock's origin.
  static constexpr Derived FromMicroseconds(int64_t us) { return Derived(us); }
  static constexpr Derived Max() { return Derived(kInfinity); }
  static constexpr Derived Min() { return Derived(kNegInfinity); }

  constexpr int64_t ToMicroseconds() const { return us_; }
  constexpr TimeDelta SinceOrigin() const {
    return TimeDelta::FromMicroseconds(us_);
  }

  constexpr bool IsNull() const { return us_ == 0; }
  constexpr bool IsInf() const { return IsInfinite(us_); }
  constexpr bool IsMax() const { return us_ == kInfinity; }
  constexpr bool IsMin() const { return us_ == kNegInfinity; }

  constexpr Derived operator+(TimeDelta delta) const {
    return Derived(SaturatedAdd(us_, delta.InMicroseconds()));
  }
  constexpr Derived operator-(TimeDelta delta) const {
    return Derived(SaturatedSub(us_, delta.InMicroseconds()));
  }
  constexpr TimeDelta operator-(Derived other) const {
    return TimeDelta::FromMicroseconds(SaturatedSub(us_, other.us_));
  }
  constexpr Derived& operator+=(TimeDelta delta) {
    return self() = self() + delta;
  }
  constexpr Derived& operator-=(TimeDelta delta) {
    return self() = self() - delta;
  }

  friend constexpr auto operator<=>(TimePoint, TimePoint) = default;

 protected:
  constexpr explicit TimePoint(int64_t us) : us_(us) {}

 private:
  constexpr Derived& self() { return static_cast<Derived&>(*this); }

  int64_t us_ = 0;
};

}  // namespace time_internal

// A wall-clock point: microseconds since 1601-01-01 00:00:00 UTC.
class WallTime : public time_internal::TimePoint<WallTime> {
 public:
  // The Unix epoch, 1970-01-01 00:00:00 UTC, from this clock's origin.
  static constexpr int64_t kUnixEpochMicroseconds = INT64_C(11644473600000000);

  constexpr WallTime() = default;

  static constexpr WallTime UnixEpoch() {
    return WallTime(kUnixEpochMicroseconds);
  }

 private:
  friend class time_internal::TimePoint<WallTime>;
  constexpr explicit WallTime(int64_t us) : TimePoint(us) {}
};

// A monotonic-clock point: microseconds on CLOCK_MONOTONIC.
class MonotonicTime : public time_internal::TimePoint<MonotonicTime> {
 public:
  constexpr MonotonicTime() = default;

 private:
  friend class time_internal::TimePoint<MonotonicTime>;
  constexpr explicit MonotonicTime(int64_t us) : TimePoint(us) {}
};

// Clock reads. A failing system call, or a reading that overflows, stops the
// process.
WallTime WallClockNow();
MonotonicTime MonotonicNow();
// CPU time consumed by the calling thread.
TimeDelta ThreadCpuNow();

// The monotonic reading that corresponds to the Unix epoch, computed once
// from one reading of each clock (INT64_MAX when it cannot be represented).
MonotonicTime MonotonicUnixEpoch();
// Another name for MonotonicUnixEpoch.
inline MonotonicTime UnixEpochTicks() { return MonotonicUnixEpoch(); }

// Stores MonotonicNow() into `*field` and returns it: the start of an
// elapsed-time measurement.
MonotonicTime StoreMonotonicNow(MonotonicTime* field);
// MonotonicNow() - start, saturating.
TimeDelta ElapsedSince(MonotonicTime start);

// Measures the CPU time the calling thread spends between Start and Elapsed.
class ThreadCpuTimer {
 public:
  void Start();
  // Zero when Start was never called.
  TimeDelta Elapsed() const;

 private:
  bool started_ = false;
  TimeDelta start_;
};

// Milliseconds since the Unix epoch to a WallTime. Returns false, with the
// null time in `*out`, when the result cannot be represented.
[[nodiscard]] bool WallTimeFromUnixMillis(int64_t unix_millis, WallTime* out);
// Milliseconds since the Unix epoch, rounded toward minus infinity. Meant for
// finite times.
int64_t WallTimeToUnixMillis(WallTime time);

}  // namespace base

#endif  // BASE_TIME_TIME_H_
