/*
 * Runs ParseDurationText over one table that pairs each text with its expected microsecond count,
 * or with nullopt where the text must be refused.
 */
#include "base/time/duration_text.h"

#include <cstdint>
#include <optional>

#include "gtest/gtest.h"

namespace base {
namespace {

// These are also the counts of the infinite durations, so a saturated result and a parsed "inf"
// look the same here.
constexpr int64_t kMax = INT64_MAX;
constexpr int64_t kMin = INT64_MIN;

TEST(DurationTextTest, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> us;
  };
  // In the last row 106751991 days still fit, with about four hours to spare, so it is the
  // addition of 5h that saturates, not a multiplication.
  const Case cases[] = {
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"0", 0},
      {"-0", 0},
      {"inf", kMax},
      {"+inf", kMax},
      {"-inf", kMin},
      {"1h30m", INT64_C(5400000000)},
      {"1.5h", INT64_C(5400000000)},
      {"-2.5s", -2500000},
      {"-1m30s", -90000000},
      {"1h 30m", std::nullopt},
      {" 1s", std::nullopt},
      {"90", std::nullopt},
      {"00", std::nullopt},
      {"1.s", 1000000},
      {".5s", 500000},
      {".s", std::nullopt},
      {"5ns", 0},
      {"1500ns", 0},
      {"1500us", 1500},
      {"1.5us", 1},
      {"2ms", 2000},
      {"1d", INT64_C(86400000000)},
      {"1H", std::nullopt},
      {"1x", std::nullopt},
      {"1s-1s", std::nullopt},
      {"--1s", std::nullopt},
      {"inf1s", std::nullopt},
      {"0.000001s", 1},
      {"1.0000000000000000009s", 1000000},  // digits past the 18th ignored
      {"9223372036854775807us", kMax},
      {"9223372036854775808us", std::nullopt},  // integer part overflows
      {"9223372036854775807d", kMax},           // saturates
      {"-9223372036854775807d", kMin},
      {"106751991d5h", kMax},
  };
  for (const Case& c : cases) {
    const std::optional<TimeDelta> parsed = ParseDurationText(c.text);
    // Stops at the first mismatch, so the comparison below never reads an empty expected value.
    ASSERT_EQ(parsed.has_value(), c.us.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->InMicroseconds(), *c.us) << c.text;
    }
  }
}

}  // namespace
}  // namespace base
