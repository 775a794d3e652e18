// The QUIC clock over the process's clocks: the monotonic clock for `Now`
// and `ApproximateNow`, the wall clock for `WallNow`. One process-wide
// instance serves every QUIC context; tests give their own sources.

#ifndef NET_QUIC_QUIC_MONOTONIC_CLOCK_H_
#define NET_QUIC_QUIC_MONOTONIC_CLOCK_H_

#include "base/time/clock_source.h"
#include "net/quic/quic_time.h"

namespace net {

// Wall time (microseconds since 1601) as microseconds since 1970; a time
// too early to shift saturates to the smallest 64-bit value.
QuicWallTime QuicWallTimeFromWallTime(base::WallTime wall);

class QuicMonotonicClock : public QuicClock {
 public:
  explicit QuicMonotonicClock(
      base::MonotonicClockSource* source =
          base::DefaultClocks::Get<base::MonotonicClockSource>(),
      base::WallClockSource* wall_source =
          base::DefaultClocks::Get<base::WallClockSource>())
      : source_(source), wall_source_(wall_source) {}

  // Made on first use and never destroyed.
  static const QuicMonotonicClock* GetInstance();

  QuicTime ApproximateNow() const override { return Now(); }
  QuicTime Now() const override {
    return QuicTime::FromMicroseconds(source_->Now().ToMicroseconds());
  }
  QuicWallTime WallNow() const override {
    return QuicWallTimeFromWallTime(wall_source_->Now());
  }

 private:
  base::MonotonicClockSource* const source_;
  base::WallClockSource* const wall_source_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_MONOTONIC_CLOCK_H_
