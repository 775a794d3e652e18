/*
 * Checks the capacity record in three steps: bad constructor values, state changes that need no
 * randomness, and changes decided by scripted random draws. The histograms outlive a single test,
 * so the checks on them compare a count taken before the action with one taken after.
 */
#include "net/socket/pools/socket_pool_additional_capacity.h"

#include <cstring>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// Adds up the samples of all values, for histograms where only the number of records matters.
int64_t Total(std::string_view histogram) {
  int64_t total = 0;
  for (const auto& [value, count] :
       base::GetHistogramSamplesForTesting(histogram)) {
    total += count;
  }
  return total;
}

int64_t Count(std::string_view histogram, int sample) {
  for (const auto& [value, count] :
       base::GetHistogramSamplesForTesting(histogram)) {
    if (value == sample) return count;
  }
  return 0;
}

TEST(SocketPoolAdditionalCapacityTest, InvalidValuesGiveTheEmptyRecord) {
  struct Case {
    double base;
    uint64_t capacity;
    double minimum;
    double noise;
    std::vector<int> errors;
  };
  // The last column lists the expected error samples. The third case breaks two values at once and
  // must report both, which shows that checking does not stop at the first failure.
  const Case cases[] = {
      {0.5, 300, 0.1, 0.1, {1}},
      {1.5, 10, 0.1, 0.1, {0}},
      {0.5, 10, -0.1, 2, {2, 3}},
  };
  const char* kError = "Net.TcpSocketPoolLimitRandomization.Error";
  for (const Case& c : cases) {
    std::vector<int64_t> before;
    for (int error : c.errors) before.push_back(Count(kError, error));
    SocketPoolAdditionalCapacity record(c.base, c.capacity, c.minimum, c.noise);
    EXPECT_EQ(0u, record.capacity());
    EXPECT_EQ(0, record.base());
    for (size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(before[i] + 1, Count(kError, c.errors[i]));
    }
  }
}

// Each case here is settled before any random draw, so no random source is installed and the
// results are repeatable.
TEST(SocketPoolAdditionalCapacityTest, StatesWithoutDraws) {
  const auto empty = SocketPoolAdditionalCapacity::CreateEmpty();
  EXPECT_EQ(PoolStateUncapped,
            empty.NextStateBeforeAllocation(PoolStateUncapped, 255, 256));
  EXPECT_EQ(PoolStateCapped,
            empty.NextStateBeforeAllocation(PoolStateUncapped, 256, 256));
  // With no extra capacity, 257 in use over a cap of 256 is an invalid count, which also answers
  // capped.
  EXPECT_EQ(PoolStateCapped,
            empty.NextStateBeforeAllocation(PoolStateUncapped, 257, 256));
  SocketPoolAdditionalCapacity record(1e-06, 256, 0.01, 0.2);
  // 300 lies inside the extra room, where an uncapped pool would draw; a capped one stays capped
  // without drawing.
  EXPECT_EQ(PoolStateCapped,
            record.NextStateBeforeAllocation(PoolStateCapped, 300, 256));
  EXPECT_EQ(PoolStateCapped,
            record.NextStateBeforeAllocation(PoolStateUncapped, 512, 256));
  EXPECT_EQ(PoolStateCapped,
            record.NextStateAfterRelease(PoolStateUncapped, 512, 256));
  EXPECT_EQ(PoolStateUncapped,
            record.NextStateAfterRelease(PoolStateCapped, 255, 256));
  EXPECT_EQ(PoolStateUncapped,
            record.NextStateAfterRelease(PoolStateUncapped, 300, 256));
}

// Draws from a scripted source: each call takes the next 64-bit value.
TEST(SocketPoolAdditionalCapacityTest, DrawsDecideTransitions) {
  std::vector<uint64_t> draws;
  size_t next = 0;
  SocketPoolAdditionalCapacity record(1e-06, 256, 0.01, 0.2);
  record.set_random_source_for_testing(base::BindReusable(
      [](std::vector<uint64_t>* draws, size_t* next, void* out, size_t size) {
        // Each call uses up a whole element, even when only one byte is asked for, so every
        // decision takes three: jitter, sign and the final draw.
        uint64_t value = (*draws)[(*next)++];
        std::memcpy(out, &value, size);
      },
      &draws, &next));
  const uint64_t kLow = 0;                  // u = 0
  const uint64_t kHigh = ~uint64_t{0};      // u just below 1
  // The last free extra slot: p is about 1 (x = 1/256), a draw of 0 caps.
  draws = {kLow, 1, kLow};
  EXPECT_EQ(PoolStateCapped,
            record.NextStateBeforeAllocation(PoolStateUncapped, 511, 256));
  // The first slot past the soft cap: p = the minimum 0.01; u2 near 1 keeps
  // the pool uncapped.
  next = 0;
  // The draw near 1 is not below 0.01, so the pool does not cap.
  draws = {kLow, 1, kHigh};
  EXPECT_EQ(PoolStateUncapped,
            record.NextStateBeforeAllocation(PoolStateUncapped, 256, 256));
  const char* kUncap =
      "Net.TcpSocketPoolLimitRandomization.Transition.Release.CappedToUncapped";
  int64_t before = Total(kUncap);
  next = 0;
  // One socket above the soft cap the chance is about 0.95, and a draw of 0 is below it, so the
  // release uncaps the pool.
  draws = {kLow, 1, kLow};
  EXPECT_EQ(PoolStateUncapped,
            record.NextStateAfterRelease(PoolStateCapped, 257, 256));
  EXPECT_EQ(before + 1, Total(kUncap));
  EXPECT_EQ(
      "SocketPoolAdditionalCapacity(base:1.000000e-06,capacity:256,"
      "minimum:1.000000e-02,noise:2.000000e-01)",
      record.ToString());
}

}  // namespace
}  // namespace net
