/*
 * Checks splitting and joining of calendar fields against fixed values, against Python's datetime
 * and in the New York time zone. Fields builds the inputs, and Describe renders a result as one
 * line of text, so that a mismatch shows the whole date at once.
 */
#include "base/time/exploded_time.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/time/time_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Leaves the day of week at 0, which joining ignores.
ExplodedTime Fields(int32_t year, int32_t month, int32_t day, int32_t hour,
                    int32_t minute, int32_t second, int32_t millisecond) {
  ExplodedTime e;
  e.year = year;
  e.month = month;
  e.day_of_month = day;
  e.hour = hour;
  e.minute = minute;
  e.second = second;
  e.millisecond = millisecond;
  return e;
}

// The format has to match the print statement in the Python script below character for character,
// since the two texts are compared directly.
std::string Describe(const ExplodedTime& e) {
  char text[96];
  snprintf(text, sizeof(text), "%d-%02d-%02d %02d:%02d:%02d.%03d wday %d",
           e.year, e.month, e.day_of_month, e.hour, e.minute, e.second,
           e.millisecond, e.day_of_week);
  return text;
}

// Exercises rounding below zero: 11644473599999999 us is 11644473599999 whole ms, which is -1 ms
// from the Unix epoch and so second -1 with 999 ms. Rounding toward zero would give second 0 with
// a negative millisecond.
TEST(ExplodedTimeTest, JustBeforeUnixEpoch) {
  const ExplodedTime e = WallTimeToExploded(
      WallTime::UnixEpoch() - TimeDelta::FromMicroseconds(1), false);
  EXPECT_EQ(Describe(e), "1969-12-31 23:59:59.999 wday 3");
}

// Python's datetime splits the same microsecond counts independently.
TEST(ExplodedTimeTest, MatchesPythonDatetime) {
  // The counts lie on both sides of 1970, and some are not whole milliseconds. The last one is 999
  // microseconds past a full second and must show as .000.
  const std::vector<int64_t> times = {
      0,                            // the origin, 1601-01-01
      INT64_C(11644473600000000),   // Unix epoch
      INT64_C(11644473599999999),   // one microsecond earlier
      INT64_C(13354096089123456),   // 2024-03-05 07:08:09.123456
      INT64_C(13356316800000000),   // 2024-03-31
      INT64_C(13355539200000000),   // 2024-03-22
      INT64_C(12591158400000000),   // 2000-01-01
      INT64_C(5000000000000001),    // 1759
      INT64_C(265046774399999999),  // 9999-12-31 23:59:59.999999
      INT64_C(13354096089000999),
  };
  std::string script = "import datetime\nfor us in [";
  for (int64_t t : times) script += std::to_string(t) + ",";
  // Python's weekday() starts at Monday = 0, so adding 1 modulo 7 turns Sunday from 6 into 0, as
  // in ExplodedTime. The // 1000 drops the microseconds below a millisecond.
  script +=
      "]:\n"
      "  d = datetime.datetime(1601, 1, 1) + "
      "datetime.timedelta(microseconds=us)\n"
      "  print('%d-%02d-%02d %02d:%02d:%02d.%03d wday %d' % (d.year, d.month, "
      "d.day, d.hour,"
      " d.minute, d.second, d.microsecond // 1000, (d.weekday() + 1) % 7))\n";
  const auto expected = time_test::RunOracle("python3", script);
  ASSERT_TRUE(expected) << "python3 is needed as the oracle of this test";
  // Guards the indexing in the loop below.
  ASSERT_EQ(expected->size(), times.size());
  for (size_t i = 0; i < times.size(); ++i) {
    const WallTime time = WallTime::FromMicroseconds(times[i]);
    const ExplodedTime e = WallTimeToExploded(time, false);
    EXPECT_EQ(Describe(e), (*expected)[i]) << times[i];
    // Whole milliseconds come back unchanged.
    WallTime back;
    // The first entry joins to count 0, which is also the null time, so only the return value
    // tells success from failure.
    ASSERT_TRUE(WallTimeFromExploded(false, e, &back)) << times[i];
    // None of the counts is negative, so removing the remainder rounds down: a count ending in
    // 123456 comes back ending in 123000.
    EXPECT_EQ(back.ToMicroseconds(), times[i] - times[i] % 1000);
  }
}

TEST(ExplodedTimeTest, FromExplodedRejectsCarriedFields) {
  // Starts as a non-null time, so that the IsNull check proves the failed call cleared it.
  WallTime t = WallTime::FromMicroseconds(5);
  EXPECT_FALSE(
      WallTimeFromExploded(false, Fields(2024, 2, 30, 0, 0, 0, 0), &t));
  EXPECT_TRUE(t.IsNull());
  // Each entry has one field out of range. The milliseconds 1000 and -1 move the joined time into
  // a neighbouring second, which the comparison notices; the INT32_MIN entries fail earlier, when
  // the year or month is shifted for struct tm.
  const ExplodedTime bad[] = {
      Fields(2023, 2, 29, 0, 0, 0, 0),
      Fields(2024, 13, 1, 0, 0, 0, 0),
      Fields(2024, 0, 1, 0, 0, 0, 0),
      Fields(2024, 1, 1, 24, 0, 0, 0),
      Fields(2024, 1, 1, 0, 60, 0, 0),
      Fields(2024, 1, 0, 0, 0, 0, 0),
      Fields(2024, 1, 1, 0, 0, 0, 1000),
      Fields(2024, 1, 1, 0, 0, 0, -1),
      Fields(INT32_MIN, 1, 1, 0, 0, 0, 0),
      Fields(2024, INT32_MIN, 1, 0, 0, 0, 0),
  };
  for (const ExplodedTime& e : bad) {
    EXPECT_FALSE(WallTimeFromExploded(false, e, &t)) << Describe(e);
  }

  ASSERT_TRUE(
      WallTimeFromExploded(false, Fields(2024, 2, 29, 10, 0, 0, 500), &t));
  // 2024-02-29 10:00:00.500 UTC is 1709200800.5 seconds after the Unix epoch.
  EXPECT_EQ(WallTimeToUnixMillis(t), INT64_C(1709200800500));
  // The day of week is an output only: a wrong one does not matter.
  ExplodedTime wrong_weekday = Fields(2024, 2, 29, 10, 0, 0, 500);
  // That day was a Thursday, which is 4.
  wrong_weekday.day_of_week = 6;
  WallTime same;
  ASSERT_TRUE(WallTimeFromExploded(false, wrong_weekday, &same));
  EXPECT_EQ(same, t);
  // One second before the Unix epoch is what timegm reports as -1.
  ASSERT_TRUE(
      WallTimeFromExploded(false, Fields(1969, 12, 31, 23, 59, 59, 0), &t));
  // The retries with the daylight-saving flag pinned give -1 as well, and the year 1969 lets it
  // stand: -1 * 1000 + 0.
  EXPECT_EQ(WallTimeToUnixMillis(t), -1000);
}

TEST(ExplodedTimeTest, LocalTime) {
  time_test::ScopedTimeZone zone("America/New_York");
  // 2024-07-01 12:00 UTC is 08:00 EDT; 2024-01-01 12:00 UTC is 07:00 EST.
  WallTime summer;
  WallTime winter;
  ASSERT_TRUE(WallTimeFromUnixMillis(INT64_C(1719835200000), &summer));
  ASSERT_TRUE(WallTimeFromUnixMillis(INT64_C(1704110400000), &winter));
  EXPECT_EQ(WallTimeToExploded(summer, true).hour, 8);
  EXPECT_EQ(WallTimeToExploded(winter, true).hour, 7);

  WallTime back;
  // ExplodedTime carries no daylight-saving flag, so this round trip succeeds only if the C
  // library finds the summer offset by itself.
  ASSERT_TRUE(
      WallTimeFromExploded(true, WallTimeToExploded(summer, true), &back));
  EXPECT_EQ(back, summer);
  ASSERT_TRUE(
      WallTimeFromExploded(true, Fields(2024, 1, 1, 7, 0, 0, 0), &back));
  EXPECT_EQ(back, winter);
  // 02:30 on 2024-03-10 does not exist in New York: the clocks jump over it.
  EXPECT_FALSE(
      WallTimeFromExploded(true, Fields(2024, 3, 10, 2, 30, 0, 0), &back));
}

TEST(ExplodedTimeTest, ValidityAndEquality) {
  // Every field with a range sits at its upper limit, including second 60.
  ExplodedTime e = Fields(2024, 12, 31, 23, 59, 60, 999);
  e.day_of_week = 6;
  EXPECT_TRUE(ExplodedTimeIsValid(e));
  // Changes one field in a fresh copy, so each expectation tests a single limit.
  const auto invalid_with = [&](auto change) {
    ExplodedTime copy = e;
    change(copy);
    return !ExplodedTimeIsValid(copy);
  };
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.month = 0; }));
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.month = 13; }));
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.day_of_week = 7; }));
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.day_of_month = 32; }));
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.hour = -1; }));
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.minute = 60; }));
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.second = 61; }));
  EXPECT_TRUE(invalid_with([](ExplodedTime& x) { x.millisecond = 1000; }));

  ExplodedTime other = e;
  other.day_of_week = 0;
  EXPECT_TRUE(ExplodedTimeEquals(e, other));
  other.millisecond = 998;
  EXPECT_FALSE(ExplodedTimeEquals(e, other));
}

}  // namespace
}  // namespace base
