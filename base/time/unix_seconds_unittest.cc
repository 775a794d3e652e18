#include "base/time/unix_seconds.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace base {
namespace {

TEST(UnixSecondsTest, RoundingAndBothEndsOfTheRange) {
  const WallTime epoch = WallTime::UnixEpoch();
  const int64_t max = INT64_MAX;
  const int64_t min = INT64_MIN;
  auto us = [](int64_t n) { return TimeDelta::FromMicroseconds(n); };
  const struct {
    const char* name;
    WallTime time;
    int64_t seconds;
  } cases[] = {
      {"null", WallTime(), 0},
      {"epoch", epoch, 0},
      {"just after", epoch + us(1), 0},
      {"just before", epoch - us(1), -1},
      {"1.5 s after", epoch + us(1500000), 1},
      {"1.5 s before", epoch - us(1500000), -2},
      {"2 s before", epoch - us(2000000), -2},
      {"infinite future", WallTime::Max(), max},
      {"infinite past", WallTime::Min(), min},
      // The latest finite time: its distance from the epoch still fits.
      {"latest finite", WallTime::FromMicroseconds(max - 1),
       (max - 1 - WallTime::kUnixEpochMicroseconds) / 1000000},
      // So far back that the distance saturates to minus infinity.
      {"earliest finite", WallTime::FromMicroseconds(min + 1),
       min / 1000000 - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WallTimeToUnixSeconds(c.time), c.seconds);
  }
}

}  // namespace
}  // namespace base
