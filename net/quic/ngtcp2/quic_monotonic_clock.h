// The QUIC clock over the process's monotonic clock.

#ifndef NET_QUIC_NGTCP2_QUIC_MONOTONIC_CLOCK_H_
#define NET_QUIC_NGTCP2_QUIC_MONOTONIC_CLOCK_H_

#include "base/time/clock_source.h"
#include "net/quic/quic_time.h"

namespace net {

// Converts readings of a base::MonotonicClockSource, by default the process-wide one, to QuicTime
// through whole microseconds.
class QuicMonotonicClock : public QuicClock {
 public:
  explicit QuicMonotonicClock(
      base::MonotonicClockSource* source =
          base::DefaultClocks::Get<base::MonotonicClockSource>())
      : source_(source) {}
  QuicTime Now() const override {
    return QuicTime::FromMicroseconds(source_->Now().ToMicroseconds());
  }

 private:
  // Not owned: a source passed in must outlive this clock.
  base::MonotonicClockSource* const source_;
};

}  // namespace net

#endif  // NET_QUIC_NGTCP2_QUIC_MONOTONIC_CLOCK_H_
