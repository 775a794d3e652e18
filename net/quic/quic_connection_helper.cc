/*
 * Supplies one process-wide random source, send-buffer allocator and monotonic clock, each built
 * on first use, and converts base wall times to microseconds counted from the Unix epoch.
 */
#include "net/quic/quic_connection_helper.h"

#include <limits>

#include "base/rand_util.h"
#include "base/time/clock_source.h"
#include "net/quic/quic_monotonic_clock.h"

namespace net {

namespace {

class KernelQuicRandom : public QuicRandom {
 public:
  void RandBytes(void* data, size_t length) override {
    base::FillRandomBytes(data, length);
  }
  uint64_t RandUint64() override { return base::RandUint64(); }
};

}  // namespace

QuicRandom* QuicRandom::GetInstance() {
  // Never deleted, so no exit-time destructor can invalidate a pointer a caller still holds.
  static KernelQuicRandom* const instance = new KernelQuicRandom();
  return instance;
}

QuicBufferAllocator* QuicConnectionHelper::GetStreamSendBufferAllocator() {
  static SimpleQuicBufferAllocator* const allocator =
      new SimpleQuicBufferAllocator();
  return allocator;
}

QuicWallTime QuicWallTimeFromWallTime(base::WallTime wall) {
  const int64_t us = wall.ToMicroseconds();
  constexpr int64_t kOffset = base::WallTime::kUnixEpochMicroseconds;
  // Below this bound `us - kOffset` would overflow int64_t, so such times clamp to the minimum.
  // Otherwise the epoch shifts: `us` equal to kOffset gives 0, one second later 1000000.
  if (us < std::numeric_limits<int64_t>::min() + kOffset)
    return QuicWallTime::FromUNIXMicroseconds(std::numeric_limits<int64_t>::min());
  return QuicWallTime::FromUNIXMicroseconds(us - kOffset);
}

const QuicMonotonicClock* QuicMonotonicClock::GetInstance() {
  static const QuicMonotonicClock* const instance = new QuicMonotonicClock();
  return instance;
}

QuicWallTime QuicClock::WallNow() const {
  return QuicWallTimeFromWallTime(
      base::DefaultClocks::Get<base::WallClockSource>()->Now());
}

}  // namespace net
