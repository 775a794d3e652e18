/*
 * Pins down the arithmetic of TimeDelta, WallTime and MonotonicTime at ordinary values and at the
 * ends of the 64-bit microsecond range. The extremes act as infinities, so the tests step one or a
 * few microseconds inside them to separate finite overflow from an operand that is already
 * infinite. Later tests read the real clocks and use wide bounds, because those clocks move
 * between calls. The conversion tests cover failure, where the output becomes null, and rounding
 * on both sides of the Unix epoch.
 */
#include "base/time/time.h"

#include <cstdint>
#include <limits>

#include "gtest/gtest.h"

namespace base {
namespace {

// The two extremes stand for the infinities, so the outermost finite counts are kMax - 1 and kMin
// + 1.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TimeDelta Us(int64_t us) { return TimeDelta::FromMicroseconds(us); }

TEST(TimeDeltaTest, UnitFactoriesAndAccessors) {
  EXPECT_EQ(TimeDelta::FromMilliseconds(3).InMicroseconds(), 3000);
  EXPECT_EQ(TimeDelta::FromSeconds(2).InMicroseconds(), 2000000);
  EXPECT_EQ(TimeDelta::FromMinutes(1).InMicroseconds(), 60000000);
  EXPECT_EQ(TimeDelta::FromHours(1).InMicroseconds(), INT64_C(3600000000));
  EXPECT_EQ(TimeDelta::FromDays(1).InMicroseconds(), INT64_C(86400000000));
  EXPECT_EQ(TimeDelta::FromSecondsD(1.5).InMicroseconds(), 1500000);
  EXPECT_EQ(TimeDelta::FromMillisecondsD(-0.25).InMicroseconds(), -250);
  EXPECT_EQ(Us(-1999).InMilliseconds(), -1);  // toward zero
  EXPECT_EQ(Us(2999999).InSeconds(), 2);
  EXPECT_DOUBLE_EQ(Us(1500).InMillisecondsF(), 1.5);
  EXPECT_EQ(TimeDelta::Max().InSecondsF(),
            std::numeric_limits<double>::infinity());
  // An infinity is passed through undivided; plain division would give the finite kMin / 1000.
  EXPECT_EQ(TimeDelta::Min().InMilliseconds(), kMin);
  // Factories saturate instead of wrapping.
  EXPECT_TRUE(TimeDelta::FromDays(kMax / 1000).IsMax());
  // Scaling to microseconds multiplies by 1,000,000, so the true product is about 1000 times below
  // kMin.
  EXPECT_TRUE(TimeDelta::FromSeconds(kMin / 1000).IsMin());
  EXPECT_TRUE(TimeDelta::FromSecondsD(1e300).IsMax());
}

TEST(TimeDeltaTest, SaturatingArithmetic) {
  const TimeDelta max = TimeDelta::Max();
  const TimeDelta min = TimeDelta::Min();
  // Finite overflow lands on the side of the true result.
  EXPECT_TRUE((Us(kMax - 1) + Us(5)).IsMax());
  EXPECT_TRUE((Us(kMin + 1) - Us(5)).IsMin());
  EXPECT_TRUE((Us(kMin + 1) + Us(-5)).IsMin());
  EXPECT_TRUE((Us(kMax - 1) - Us(-5)).IsMax());
  // An infinite operand keeps the result infinite.
  EXPECT_TRUE((max - Us(5)).IsMax());
  // The raw sum kMin + kMax - 1 is -2, a plausible finite value, so infinity has to be recognised
  // before adding.
  EXPECT_TRUE((min + Us(kMax - 1)).IsMin());
  EXPECT_TRUE((Us(7) - max).IsMin());
  EXPECT_TRUE((Us(7) - min).IsMax());
  EXPECT_TRUE((max + max).IsMax());
  EXPECT_TRUE((max - min).IsMax());
  EXPECT_TRUE((-max).IsMin());
  // Negating kMin does not fit in int64_t, so minus infinity cannot simply be negated as a number.
  EXPECT_TRUE((-min).IsMax());
  // Ordinary values.
  EXPECT_EQ((Us(10) - Us(25)).InMicroseconds(), -15);
  EXPECT_EQ((Us(-3) * 4).InMicroseconds(), -12);
  // kMax / 2 + 1 is 2^62, so doubling it gives 2^63, one more than kMax.
  EXPECT_TRUE((Us(kMax / 2 + 1) * 2).IsMax());
  // Here the product is exactly kMin: it fits in 64 bits, yet already reads as minus infinity.
  EXPECT_TRUE((Us(kMax / 2 + 1) * -2).IsMin());
  EXPECT_TRUE((max * -1).IsMin());
  EXPECT_TRUE((3 * min).IsMin());
  // Division truncates toward zero: -3.5 becomes -3, not -4.
  EXPECT_EQ((Us(-7) / 2).InMicroseconds(), -3);
  EXPECT_TRUE((max / -2).IsMin());
  // Dividing the raw count would turn infinity into an ordinary finite value.
  EXPECT_TRUE((min / 3).IsMin());
  TimeDelta d = Us(1);
  d += Us(2);
  d -= Us(10);
  EXPECT_EQ(d, Us(-7));
}

TEST(TimeDeltaTest, Comparison) {
  EXPECT_LT(TimeDelta::Min(), Us(-1));
  EXPECT_LT(Us(-1), TimeDelta());
  EXPECT_LT(TimeDelta(), TimeDelta::Max());
  EXPECT_EQ(TimeDelta(), Us(0));
  EXPECT_TRUE(TimeDelta().IsZero());
  EXPECT_TRUE(Us(1).IsPositive());
  EXPECT_TRUE(Us(-1).IsNegative());
}

// These sums have no meaningful sign or size, so the process stops instead of picking a result.
// Subtracting an infinity from itself is the same case as adding opposite ones.
TEST(TimeDeltaDeathTest, OppositeInfinitiesAreFatal) {
  EXPECT_DEATH((void)(TimeDelta::Max() + TimeDelta::Min()), "");
  EXPECT_DEATH((void)(TimeDelta::Min() - TimeDelta::Min()), "");
  EXPECT_DEATH((void)(WallTime::Max() - TimeDelta::Max()), "");
  EXPECT_DEATH((void)(MonotonicTime::Min() - MonotonicTime::Min()), "");
}

TEST(TimePointTest, ArithmeticAndInfinities) {
  const WallTime t = WallTime::FromMicroseconds(1000);
  EXPECT_EQ((t + Us(5)).ToMicroseconds(), 1005);
  // Subtracting two points yields a TimeDelta, which may be negative: 1000 - 1500 = -500.
  EXPECT_EQ((t - WallTime::FromMicroseconds(1500)), Us(-500));
  EXPECT_TRUE((t + TimeDelta::Max()).IsMax());
  EXPECT_TRUE((WallTime::Min() + Us(kMax - 1)).IsMin());
  EXPECT_TRUE((WallTime::FromMicroseconds(kMax - 3) + Us(4)).IsMax());
  EXPECT_TRUE((WallTime::Max() - t).IsMax());
  EXPECT_TRUE((t - WallTime::Max()).IsMin());
  EXPECT_TRUE(WallTime().IsNull());
  EXPECT_EQ(WallTime::UnixEpoch().ToMicroseconds(), INT64_C(11644473600000000));

  MonotonicTime m = MonotonicTime::FromMicroseconds(10);
  m += Us(5);
  m -= Us(1);
  EXPECT_EQ(m.ToMicroseconds(), 14);
  EXPECT_EQ(m.SinceOrigin(), Us(14));
  EXPECT_LT(MonotonicTime(), m);
}

TEST(TimeClockTest, ClocksAdvanceAndAgree) {
  const MonotonicTime m1 = MonotonicNow();
  const WallTime w = WallClockNow();
  const MonotonicTime m2 = MonotonicNow();
  // Equality is allowed because two close readings can fall on the same clock tick.
  EXPECT_LE(m1, m2);
  // The wall clock reads some time after 2020 and before 2200.
  EXPECT_GT(WallTimeToUnixMillis(w), INT64_C(1577836800000));
  EXPECT_LT(WallTimeToUnixMillis(w), INT64_C(7258118400000));

  // MonotonicUnixEpoch is stable and maps "now" on the monotonic clock to
  // roughly the wall clock's "now" (a wide bound: clocks may be adjusted).
  const MonotonicTime epoch = MonotonicUnixEpoch();
  EXPECT_EQ(epoch, MonotonicUnixEpoch());
  const TimeDelta since_unix = MonotonicNow() - epoch;
  const TimeDelta wall_since_unix = WallClockNow() - WallTime::UnixEpoch();
  // InSeconds truncates toward zero, so this pair accepts differences strictly between -60 and 60
  // seconds.
  EXPECT_LT((since_unix - wall_since_unix).InSeconds(), 60);
  EXPECT_GT((since_unix - wall_since_unix).InSeconds(), -60);
}

TEST(TimeClockTest, ElapsedHelpers) {
  MonotonicTime start;
  const MonotonicTime returned = StoreMonotonicNow(&start);
  // The stored and returned values must come from a single reading; two readings could differ.
  EXPECT_EQ(returned, start);
  EXPECT_FALSE(start.IsNull());
  EXPECT_GE(ElapsedSince(start), TimeDelta());
  EXPECT_LT(ElapsedSince(start), TimeDelta::FromSeconds(60));

  ThreadCpuTimer timer;
  // Before Start the timer reports zero, not the CPU time the thread has used so far.
  EXPECT_EQ(timer.Elapsed(), TimeDelta());
  timer.Start();
  // Burn a little CPU so the thread clock moves.
  volatile uint64_t sink = 0;
  // Read after timer.Start, so the timer's interval contains this one and must reach 2 ms as well.
  // The loop is bounded by thread CPU time, so time spent descheduled does not count.
  const TimeDelta cpu_start = ThreadCpuNow();
  while (ThreadCpuNow() - cpu_start < TimeDelta::FromMilliseconds(2))
    sink = sink + 1;
  EXPECT_GE(timer.Elapsed(), TimeDelta::FromMilliseconds(2));
}

TEST(TimeConversionTest, UnixMillis) {
  WallTime t = WallTime::FromMicroseconds(99);
  EXPECT_TRUE(WallTimeFromUnixMillis(0, &t));
  EXPECT_EQ(t, WallTime::UnixEpoch());
  EXPECT_TRUE(WallTimeFromUnixMillis(-1, &t));
  EXPECT_EQ(t.ToMicroseconds(), INT64_C(11644473600000000) - 1000);
  EXPECT_FALSE(
      WallTimeFromUnixMillis(kMax / 1000 + 1, &t));  // product overflows
  EXPECT_TRUE(t.IsNull());
  // A non-null value again, so the null check below proves that this failing call cleared the
  // output.
  t = WallTime::FromMicroseconds(99);
  // kMax / 1000 * 1000 is kMax - 807 and still fits; adding the epoch offset is what overflows.
  EXPECT_FALSE(WallTimeFromUnixMillis(kMax / 1000, &t));  // sum overflows
  EXPECT_TRUE(t.IsNull());

  // Rounds toward minus infinity.
  EXPECT_EQ(WallTimeToUnixMillis(WallTime::UnixEpoch() - Us(1)), -1);
  EXPECT_EQ(WallTimeToUnixMillis(WallTime::UnixEpoch() + Us(1999)), 1);
  // The null time is converted as raw count zero here, whereas WallTimeToUnixSeconds maps it to 0.
  EXPECT_EQ(WallTimeToUnixMillis(WallTime()), INT64_C(-11644473600000));
}

}  // namespace
}  // namespace base
