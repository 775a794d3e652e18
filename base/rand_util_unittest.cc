/*
 * Exercises the random helpers through properties that hold for every draw, such as bounds, and
 * through statistical ones whose tolerances are many deviations wide, so that chance failures are
 * negligible. The generator step is compared with a python3 computation from a fixed state, and
 * the gap formula with hand-worked cases. Threaded tests give each thread its own result slot and
 * join before reading, so the tests need no locks of their own.
 */
#include "base/rand_util.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/time/time_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// True for an empty vector too, so a caller has to pass some bytes for the answer to mean
// anything.
bool AllZero(const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

// The vectors start zeroed, so bytes that were not written would show as zeros. Two honest 32-byte
// fills agree with a chance of 2^-256.
TEST(RandUtilTest, FillRandomBytes) {
  std::vector<uint8_t> a(32);
  std::vector<uint8_t> b(32);
  FillRandomBytes(a.data(), a.size());
  FillRandomBytes(b.data(), b.size());
  EXPECT_FALSE(AllZero(a));
  EXPECT_NE(a, b);
  FillRandomBytes(nullptr, 0);  // nothing to do

  // Large requests are filled to the end.
  std::vector<uint8_t> large(1 << 20);
  // Only the last 64 of the 1048576 bytes are examined: a fill that stopped early would leave that
  // tail at zero.
  FillRandomBytes(large.data(), large.size());
  EXPECT_FALSE(AllZero(std::vector<uint8_t>(large.end() - 64, large.end())));

  const std::vector<uint8_t> vector = RandByteVector(48);
  EXPECT_EQ(vector.size(), 48u);
  EXPECT_FALSE(AllZero(vector));
  EXPECT_TRUE(RandByteVector(0).empty());
}

// Covers one-value ranges, small ranges where every value must appear, and the widest ranges,
// where narrower arithmetic would overflow.
TEST(RandUtilTest, IntegerRanges) {
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(RandIntInRange(5, 5), 5);
    EXPECT_EQ(RandIntInRange(-7, -7), -7);
    EXPECT_EQ(RandBelow(1), 0u);
    EXPECT_EQ(RandGenerator(1), 0u);
  }

  // Every value below a range that does not divide 2^64 turns up.
  std::set<uint64_t> drawn;
  // A given value is missed by all 300 draws with a chance of (2/3)^300, so a set of 3 is expected
  // on every run.
  for (int i = 0; i < 300; ++i) {
    const uint64_t v = RandGenerator(3);
    ASSERT_LT(v, 3u);
    drawn.insert(v);
  }
  EXPECT_EQ(drawn.size(), 3u);

  // Every value of a small range turns up, and nothing outside it.
  std::set<int32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int32_t v = RandIntInRange(-3, 6);
    ASSERT_GE(v, -3);
    ASSERT_LE(v, 6);
    seen.insert(v);
  }
  // -3 to 6 with both ends included is 6 + 3 + 1 = 10 values.
  EXPECT_EQ(seen.size(), 10u);

  // The full int32 range is computed in 64 bits: both halves and both ends
  // of the range come up.
  bool negative = false;
  bool positive = false;
  // The trackers start at the opposite extremes so that the first draw replaces both.
  int32_t lowest = std::numeric_limits<int32_t>::max();
  int32_t highest = std::numeric_limits<int32_t>::min();
  for (int i = 0; i < 1000; ++i) {
    const int32_t v = RandIntInRange(std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max());
    negative |= v < 0;
    positive |= v > 0;
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  EXPECT_TRUE(negative && positive);
  // About a quarter of the draws fall below half the minimum, and as many above half the maximum.
  // Missing either quarter 1000 times in a row has a chance of (3/4)^1000.
  EXPECT_LT(lowest, std::numeric_limits<int32_t>::min() / 2);
  EXPECT_GT(highest, std::numeric_limits<int32_t>::max() / 2);

  // OR collects every bit seen set in any draw. A bit that the range reduction lost would stay 0,
  // while a working one stays 0 through 200 draws with a chance of about 2^-200.
  uint64_t all_bits = 0;
  for (int i = 0; i < 200; ++i) {
    const uint64_t v = RandBelow(std::numeric_limits<uint64_t>::max());
    EXPECT_LT(v, std::numeric_limits<uint64_t>::max());
    all_bits |= v;
  }
  EXPECT_EQ(all_bits, std::numeric_limits<uint64_t>::max());
}

TEST(RandUtilTest, DoublesAndBits) {
  double sum = 0;
  int ones = 0;
  constexpr int kDraws = 10000;
  for (int i = 0; i < kDraws; ++i) {
    const double d = RandUnitDouble();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
    sum += d;
    ones += RandBit() ? 1 : 0;
  }
  // The mean of 10000 uniform draws deviates by about 0.003 and the share of ones by 0.005, so
  // 0.05 is at least ten deviations.
  EXPECT_NEAR(sum / kDraws, 0.5, 0.05);
  EXPECT_NEAR(static_cast<double>(ones) / kDraws, 0.5, 0.05);
}

TEST(RandUtilTest, Durations) {
  const TimeDelta start = TimeDelta::FromMilliseconds(-5);
  const TimeDelta limit = TimeDelta::FromMilliseconds(5);
  for (int i = 0; i < 1000; ++i) {
    const TimeDelta d = RandDurationInRange(start, limit);
    ASSERT_GE(d, start);
    ASSERT_LT(d, limit);
  }
  const TimeDelta one = TimeDelta::FromMicroseconds(1);
  // The span is one microsecond, so the offset comes from RandBelow(1), which is 0, and only the
  // start can be returned.
  EXPECT_EQ(RandDurationInRange(one, one * 2), one);
  // A span wider than int64 saturates instead of wrapping.
  const TimeDelta wide_start =
      TimeDelta::FromMicroseconds(std::numeric_limits<int64_t>::min() + 1);
  const TimeDelta wide_limit =
      TimeDelta::FromMicroseconds(std::numeric_limits<int64_t>::max() - 1);
  for (int i = 0; i < 100; ++i) {
    const TimeDelta d = RandDurationInRange(wide_start, wide_limit);
    ASSERT_GE(d, wide_start);
    ASSERT_LT(d, wide_limit);
  }
}

// Each call breaks one precondition: a zero range, min above max, an empty interval, and an
// infinite end on either side. The empty pattern accepts any death message.
TEST(RandUtilDeathTest, BadArguments) {
  EXPECT_DEATH(RandBelow(0), "");
  EXPECT_DEATH(RandIntInRange(2, 1), "");
  const TimeDelta s = TimeDelta::FromSeconds(1);
  EXPECT_DEATH(RandDurationInRange(s, s), "");
  EXPECT_DEATH(RandDurationInRange(TimeDelta::Min(), s), "");
  EXPECT_DEATH(RandDurationInRange(s, TimeDelta::Max()), "");
}

// The xorshift128+ step, computed independently by python3: for each step,
// the unit value u the sampler compares the probability against.
TEST(XorShiftSamplerTest, MatchesReferenceSteps) {
  const uint64_t s0 = UINT64_C(0x0123456789ABCDEF);
  const uint64_t s1 = UINT64_C(0xFEDCBA9876543210);
  constexpr int kSteps = 20;
  // Python integers do not wrap, so the script masks the left shift and the sum to 64 bits as
  // uint64_t does. It prints the 53-bit integer before scaling, which a double holds exactly, so
  // no precision is lost in the text.
  const std::string script =
      "M = (1 << 64) - 1\n"
      "s0, s1 = " +
      std::to_string(s0) + ", " + std::to_string(s1) +
      "\n"
      "for _ in range(" +
      std::to_string(kSteps) +
      "):\n"
      "  a, b = s0, s1\n"
      "  s0 = b\n"
      "  t = (a ^ (a << 23)) & M\n"
      "  s1 = t ^ b ^ (t >> 17) ^ (b >> 26)\n"
      "  print(((s1 + b) & M) >> 11)\n";
  const auto expected = time_test::RunOracle("python3", script);
  ASSERT_TRUE(expected) << "python3 is needed as the oracle of this test";
  ASSERT_EQ(expected->size(), static_cast<size_t>(kSteps));

  XorShiftSampler sampler(s0, s1);
  for (int i = 0; i < kSteps; ++i) {
    const double u =
        static_cast<double>(std::stoull((*expected)[i])) * 0x1.0p-53;
    // The comparison is strict: u itself is not sampled, the next double is.
    XorShiftSampler same_state = sampler;
    EXPECT_FALSE(same_state.ShouldSample(u)) << i;
    EXPECT_TRUE(sampler.ShouldSample(std::nextafter(u, 2.0))) << i;
  }
}

// Units lie in [0, 1) and the comparison is strict, so 1.0 exceeds each of them and 0.0 none, not
// even a unit of exactly 0.
TEST(XorShiftSamplerTest, Extremes) {
  XorShiftSampler sampler;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(sampler.ShouldSample(1.0));
    EXPECT_TRUE(sampler.ShouldSample(7.0));
    EXPECT_FALSE(sampler.ShouldSample(0.0));
    EXPECT_FALSE(sampler.ShouldSample(-1.0));
    EXPECT_TRUE(ShouldSampleWithProbability(1.0));
    EXPECT_FALSE(ShouldSampleWithProbability(0.0));
  }
}

TEST(XorShiftSamplerTest, HalfOnEveryThread) {
  std::vector<int> hits(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < hits.size(); ++t) {
    // `t` is captured by value because the loop goes on changing it. Each thread writes only its
    // own element, and the vector is not resized while they run.
    threads.emplace_back([&hits, t] {
      for (int i = 0; i < 10000; ++i)
        hits[t] += ShouldSampleWithProbability(0.5) ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : hits) {
    // With 10000 fair decisions the deviation is 50, so the limits lie ten deviations from 5000.
    EXPECT_GT(count, 4500);
    EXPECT_LT(count, 5500);
  }
}

TEST(GeometricGapTest, InvertsTheGapLaw) {
  constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
  const struct {
    double probability;
    double unit;
    uint64_t gap;
  } kCases[] = {
      // The next event is taken with the probability itself.
      {0.001, 0.0, 1},
      {0.001, 0.0009, 1},
      // 1 - 0.999^2 = 0.001999: the second event.
      {0.001, 0.0011, 2},
      {0.001, 0.0019, 2},
      {0.001, 0.0021, 3},
      // ln 0.5 / ln 0.999 = 692.8.
      {0.001, 0.5, 693},
      // ln 0.2 / ln 0.5 = 2.32.
      {0.5, 0.8, 3},
      {1.0, 0.9, 1},
      {3.0, 0.9, 1},
      {0.0, 0.1, kNever},
      {-1.0, 0.1, kNever},
      {0.001, 1.0, kNever},
  };
  for (const auto& c : kCases) {
    // Names the failing pair, since the loop reports the same line for every case.
    SCOPED_TRACE(testing::Message() << c.probability << " " << c.unit);
    EXPECT_EQ(c.gap, GeometricGap(c.probability, c.unit));
  }
  // Over units spread evenly, the gaps average 1 / probability.
  constexpr int kUnits = 100000;
  // The units are interval midpoints, from 0.000005 to 0.999995, so 0 and 1 are not hit and the
  // result is the same on every run.
  double total = 0;
  for (int i = 0; i < kUnits; ++i)
    total += static_cast<double>(GeometricGap(0.001, (i + 0.5) / kUnits));
  EXPECT_NEAR(1000.0, total / kUnits, 10.0);
}

TEST(SampleCountdownTest, TakesEventsAtTheRate) {
  // At probability 1 each gap is 1, so each Next draws, counts down to 0 and takes the event. At 0
  // the gap is 2^64 - 1, which 1000 steps barely reduce.
  SampleCountdown always(1.0);
  SampleCountdown never(0.0);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(always.Next());
    EXPECT_FALSE(never.Next());
  }
  // 10^6 events at 1 in 1000: the count's deviation is about 32.
  SampleCountdown countdown(0.001);
  int taken = 0;
  for (int i = 0; i < 1000000; ++i) taken += countdown.Next() ? 1 : 0;
  // 300 either side of the expected 1000 is more than nine deviations.
  EXPECT_GT(taken, 700);
  EXPECT_LT(taken, 1300);
}

TEST(NextRandomizedIdTest, UniqueAndCounterMasked) {
  // Consecutive ids differ only in the low bits that a counter increment
  // flips: their XOR has the form 2^k - 1.
  const uint64_t a = NextRandomizedId();
  const uint64_t b = NextRandomizedId();
  // The mask cancels out, leaving the XOR of two neighbouring counts. For 3 and 4 that is 011 ^
  // 100 = 111, or 7, and 7 & 8 is 0. This needs both ids to be drawn with no other draw between
  // them.
  const uint64_t flipped = a ^ b;
  EXPECT_NE(flipped, 0u);
  EXPECT_EQ(flipped & (flipped + 1), 0u);

  std::vector<std::vector<uint64_t>> per_thread(4);
  std::vector<std::thread> threads;
  for (auto& ids : per_thread) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i) ids.push_back(NextRandomizedId());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<uint64_t> all = {a, b};
  for (const auto& ids : per_thread) all.insert(ids.begin(), ids.end());
  // Four threads with 1000 ids each, plus `a` and `b`; a repeated id would make the set smaller.
  EXPECT_EQ(all.size(), 4002u);
}

}  // namespace
}  // namespace base
