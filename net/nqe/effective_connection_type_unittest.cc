/*
 * Checks the name table in both directions, the RTT of each type, the texts that must not parse
 * and the fatal check on values without a row.
 */
#include "net/nqe/effective_connection_type.h"

#include "gtest/gtest.h"

namespace net {
namespace {

TEST(EffectiveConnectionTypeTest, NamesAndTypicalRttsRoundTrip) {
  // The expected values are spelled out here rather than read from the table, so a reordered or
  // altered row fails the test.
  const struct {
    EffectiveConnectionType type;
    const char* name;
    int64_t rtt_ms;
  } kCases[] = {
      {EffectiveConnectionType::kUnknown, "Unknown", 0},
      {EffectiveConnectionType::kOffline, "Offline", 0},
      {EffectiveConnectionType::kSlow2G, "Slow-2G", 3600},
      {EffectiveConnectionType::k2G, "2G", 1800},
      {EffectiveConnectionType::k3G, "3G", 450},
      {EffectiveConnectionType::k4G, "4G", 175},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EffectiveConnectionTypeName(c.type), c.name);
    EXPECT_EQ(EffectiveConnectionTypeFromName(c.name), c.type);
    EXPECT_EQ(TypicalHttpRttForEffectiveConnectionType(c.type),
              base::TimeDelta::FromMilliseconds(c.rtt_ms));
  }
}

TEST(EffectiveConnectionTypeTest, OtherNamesGiveNothingButTheSecondSlowName) {
  EXPECT_EQ(EffectiveConnectionTypeFromName("Slow2G"),
            EffectiveConnectionType::kSlow2G);
  // Matching is exact: a different case or a trailing space is enough to miss, and the count kLast
  // has no name to find.
  for (const char* name : {"", "4g", "5G", "Slow-2g", "Unknown ", "Last"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(EffectiveConnectionTypeFromName(name), std::nullopt);
  }
}

TEST(EffectiveConnectionTypeDeathTest, TheCountIsNotAType) {
  // kLast is the first index past the table.
  EXPECT_DEATH(EffectiveConnectionTypeName(EffectiveConnectionType::kLast),
               "not an effective connection type: 6");
  // The index is signed, so a negative value fails the lower bound and is printed as -1.
  EXPECT_DEATH(TypicalHttpRttForEffectiveConnectionType(
                   static_cast<EffectiveConnectionType>(-1)),
               "not an effective connection type: -1");
}

}  // namespace
}  // namespace net
