/*
 * Checks the formatter against two independent sources and against fixed strings. The HTTP date
 * tests write a small script holding the sample times, run it under node or python3, and compare
 * its output line by line with FormatHttpDate. The remaining tests cover what those scripts do
 * not: digits past the millisecond, quoted pattern text, a zone other than GMT and the null time.
 */
#include "base/time/time_format.h"

#include <unicode/timezone.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/time/time_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

WallTime FromUnixMicros(int64_t us) {
  return WallTime::FromMicroseconds(us + WallTime::kUnixEpochMicroseconds);
}

// Unix milliseconds spread over leap years, month ends, every weekday and
// both sides of the Unix epoch.
const std::vector<int64_t> kUnixMillis = {
    0,
    -1,
    INT64_C(1709622489123),        // 2024-03-05 07:08:09.123
    INT64_C(951782400000),         // 2000-02-29
    INT64_C(784111777000),         // 1994-11-06
    INT64_C(253402300799999),      // 9999-12-31 23:59:59.999
    INT64_C(-11644473600000) + 1,  // 1601-01-01 00:00:00.001
    INT64_C(-2208988800000),       // 1900-01-01
    INT64_C(1000000000000),
    INT64_C(1234567890123),
    INT64_C(1700000000000),
    INT64_C(1709856000000),
    INT64_C(1709942400000),
    INT64_C(1710028800000),
    INT64_C(4102444799000),  // 2099-12-31 23:59:59
};

TEST(TimeFormatTest, HttpDateMatchesNodeToUTCString) {
  std::string script = "for (const ms of [";
  // The comma left after the last number adds no element to a JavaScript array, nor to the Python
  // list below.
  for (int64_t ms : kUnixMillis) script += std::to_string(ms) + ",";
  script += "]) console.log(new Date(ms).toUTCString());\n";
  const auto expected = time_test::RunOracle("node", script);
  ASSERT_TRUE(expected) << "node is needed as the oracle of this test";
  ASSERT_EQ(expected->size(), kUnixMillis.size());
  for (size_t i = 0; i < kUnixMillis.size(); ++i) {
    // The extra 456 microseconds must not change the text: for -1 ms the time becomes -544 us,
    // still within 23:59:59. The 1601 sample sits one millisecond past the WallTime origin because
    // the origin itself is the null time, which prints as 1970.
    EXPECT_EQ(FormatHttpDate(FromUnixMicros(kUnixMillis[i] * 1000 + 456)),
              (*expected)[i])
        << kUnixMillis[i];
  }
}

TEST(TimeFormatTest, HttpDateMatchesPythonFormatdate) {
  std::string script = "import email.utils\nfor ms in [";
  for (int64_t ms : kUnixMillis) {
    // The comparison loop below has to skip the same negative values, or its line index would
    // drift from the script's output.
    if (ms >= 0) script += std::to_string(ms) + ",";
  }
  script += "]:\n  print(email.utils.formatdate(ms // 1000, usegmt=True))\n";
  const auto expected = time_test::RunOracle("python3", script);
  ASSERT_TRUE(expected) << "python3 is needed as the oracle of this test";
  size_t line = 0;
  for (int64_t ms : kUnixMillis) {
    if (ms < 0) continue;
    ASSERT_LT(line, expected->size());
    EXPECT_EQ(FormatHttpDate(FromUnixMicros(ms * 1000)), (*expected)[line++])
        << ms;
  }
  // Catches surplus output lines, which the bound check inside the loop cannot see.
  EXPECT_EQ(line, expected->size());
}

TEST(TimeFormatTest, HttpDateExample) {
  EXPECT_EQ(FormatHttpDate(FromUnixMicros(INT64_C(1709622489123456))),
            "Tue, 05 Mar 2024 07:08:09 GMT");
}

TEST(TimeFormatTest, DigitsBeyondMilliseconds) {
  const WallTime t = FromUnixMicros(INT64_C(1709622489123456));
  const icu::TimeZone* gmt = icu::TimeZone::getGMT();
  struct Case {
    const char* pattern;
    const char* text;
  };
  // The time ends in .123456 s. Eight letters give 123 from ICU, then 4, 5, 6 and two zeros;
  // "SSSSSS-yyyy" checks that the pattern resumes correctly after a run.
  const Case cases[] = {
      {"HH:mm:ss.SSSSSS", "07:08:09.123456"},
      {"ss.SSS", "09.123"},
      {"ss.S", "09.1"},
      {"ss.SSSS", "09.1234"},
      {"SSSSSSSS", "12345600"},  // past the sixth digit: zeros
      {"SSSSSS 'SSSS' SSSS", "123456 SSSS 1234"},  // quoted runs stay text
      {"SSSSSS-yyyy", "123456-2024"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimeWithPattern(t, c.pattern, gmt), c.text) << c.pattern;
  }
  // Without sub-millisecond digits the whole pattern goes to ICU.
  EXPECT_EQ(FormatTimeWithPattern(FromUnixMicros(INT64_C(1709622489123000)),
                                  "ss.SSSSSS", gmt),
            "09.123000");
  // Before the Unix epoch the digits count up from the millisecond below.
  EXPECT_EQ(FormatTimeWithPattern(FromUnixMicros(-1), "yyyy ss.SSSSSS", gmt),
            "1969 59.999999");
}

TEST(TimeFormatTest, ZoneAndNullTime) {
  // createTimeZone hands ownership to the caller, hence the unique_ptr; the zone from getGMT stays
  // ICU's and must not be deleted.
  std::unique_ptr<icu::TimeZone> tokyo(
      icu::TimeZone::createTimeZone("Asia/Tokyo"));
  const WallTime t = FromUnixMicros(INT64_C(1709622489000000));
  // 07:08 GMT plus nine hours is 16:08 on the same day.
  EXPECT_EQ(FormatTimeWithPattern(t, "yyyy-MM-dd HH:mm", tokyo.get()),
            "2024-03-05 16:08");
  // The null time stands for the Unix epoch.
  EXPECT_EQ(FormatTimeWithPattern(WallTime(), "yyyy-MM-dd HH:mm:ss",
                                  icu::TimeZone::getGMT()),
            "1970-01-01 00:00:00");
}

}  // namespace
}  // namespace base
