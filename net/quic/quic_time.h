// Time as the QUIC library counts it: microseconds on the library's own
// clock, apart from base::MonotonicTime so that the library's clock can be
// injected on its own (packet receive times, read-loop deadlines).

#ifndef NET_QUIC_QUIC_TIME_H_
#define NET_QUIC_QUIC_TIME_H_

#include <cstdint>
#include <limits>

namespace net {

class QuicTimeDelta {
 public:
  constexpr QuicTimeDelta() = default;
  static constexpr QuicTimeDelta FromMicroseconds(int64_t us) {
    return QuicTimeDelta(us);
  }
  static constexpr QuicTimeDelta FromMilliseconds(int64_t ms) {
    return QuicTimeDelta(ms * 1000);
  }
  static constexpr QuicTimeDelta Zero() { return QuicTimeDelta(0); }

  constexpr int64_t ToMicroseconds() const { return us_; }
  constexpr bool IsZero() const { return us_ == 0; }
  friend constexpr auto operator<=>(QuicTimeDelta, QuicTimeDelta) = default;

 private:
  constexpr explicit QuicTimeDelta(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

class QuicTime {
 public:
  constexpr QuicTime() = default;
  static constexpr QuicTime Zero() { return QuicTime(0); }
  // Later than every finite time; adding to it stays infinite.
  static constexpr QuicTime Infinite() {
    return QuicTime(std::numeric_limits<int64_t>::max());
  }
  static constexpr QuicTime FromMicroseconds(int64_t us) { return QuicTime(us); }

  constexpr int64_t ToMicroseconds() const { return us_; }
  constexpr bool IsInfinite() const { return *this == Infinite(); }

  // Saturates instead of wrapping.
  constexpr QuicTime operator+(QuicTimeDelta delta) const {
    const int64_t d = delta.ToMicroseconds();
    if (d > 0 && us_ > std::numeric_limits<int64_t>::max() - d)
      return Infinite();
    return QuicTime(us_ + d);
  }
  constexpr QuicTimeDelta operator-(QuicTime other) const {
    return QuicTimeDelta::FromMicroseconds(us_ - other.us_);
  }
  friend constexpr auto operator<=>(QuicTime, QuicTime) = default;

 private:
  constexpr explicit QuicTime(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// Wall-clock time as the library counts it: microseconds since
// 1970-01-01 UTC.
class QuicWallTime {
 public:
  constexpr QuicWallTime() = default;
  static constexpr QuicWallTime FromUNIXMicroseconds(int64_t us) {
    return QuicWallTime(us);
  }
  constexpr int64_t ToUNIXMicroseconds() const { return us_; }
  friend constexpr auto operator<=>(QuicWallTime, QuicWallTime) = default;

 private:
  constexpr explicit QuicWallTime(int64_t us) : us_(us) {}
  int64_t us_ = 0;
};

// The library's clock. Backend: the clock the backend is handed for its
// timestamps (ngtcp2 takes its "ts" arguments from it).
class QuicClock {
 public:
  virtual ~QuicClock() = default;
  // What `Now` answers.
  virtual QuicTime ApproximateNow() const { return Now(); }
  virtual QuicTime Now() const = 0;
  // The process's wall clock, unless a clock says otherwise.
  virtual QuicWallTime WallNow() const;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_TIME_H_
