/*
 * Tests the date parser mainly by comparison: the same texts go to Python's mail date parser or to
 * JavaScript's Date.parse, and the results are compared as text in milliseconds, with NONE for a
 * failed parse. Rules those parsers do not share are checked by parsing a second, plainer text
 * that must give the same time. The last tests cover failures, the token limit, an embedded NUL
 * and the move to the WallTime origin.
 */
#include "base/time/time_parse.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/time_test_support.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using time_test::QuoteForScript;
using time_test::RunOracle;

// Milliseconds since the Unix epoch, or "NONE" when the text does not parse.
std::string ParseToMillisText(std::string_view text, bool is_local = false) {
  int64_t us = 0;
  if (!ParseTimeText(text, is_local, &us)) return "NONE";
  // Drops microseconds, so texts are compared to the millisecond, the unit in which the scripts
  // print.
  return std::to_string(us / 1000);
}

// Each oracle prints one line per input: milliseconds since the Unix epoch,
// or NONE.
std::optional<std::vector<std::string>> PythonEmailUtils(
    const std::vector<std::string>& inputs) {
  std::string script = "import email.utils\nfor text in [";
  for (const std::string& input : inputs) script += QuoteForScript(input) + ",";
  // mktime_tz returns seconds, hence the factor of 1000. A text that Python cannot read becomes
  // NONE, so refusals are compared as well.
  script +=
      "]:\n"
      "  t = email.utils.parsedate_tz(text)\n"
      "  print('NONE' if t is None else email.utils.mktime_tz(t) * 1000)\n";
  return RunOracle("python3", script);
}

// The zone matters for texts without one of their own, which Date.parse may read as local time.
std::optional<std::vector<std::string>> NodeDateParse(
    const std::vector<std::string>& inputs, const std::string& tz = "UTC") {
  std::string script = "for (const text of [";
  for (const std::string& input : inputs) script += QuoteForScript(input) + ",";
  script +=
      "]) {\n"
      "  const ms = Date.parse(text);\n"
      "  console.log(Number.isNaN(ms) ? 'NONE' : String(ms));\n"
      "}\n";
  return RunOracle("node", script, tz);
}

// RFC 5322 / 850 / asctime dates on which the mail parser agrees with ours.
TEST(TimeParseTest, MatchesPythonEmailUtils) {
  // Includes values beyond their range, which both sides carry over: 25:00:00 is 01:00 on the next
  // day and 23:59:60 is the following midnight. The text without a year checks that both refuse
  // it.
  const std::vector<std::string> inputs = {
      "Tue, 05 Mar 2024 07:08:09 GMT",  "Tuesday, 05-Mar-24 07:08:09 GMT",
      "Tue Mar  5 07:08:09 2024",       "Mar 5 07:08:09 2024 PST",
      "Mar 5 2024 07:08:09 +0100",      "Mar 5 2024 07:08:09 UTC",
      "Tue, 05 Mar 07:08:09 GMT",       "Sun, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
      "06 Nov 1994 08:49:37 -0500",     "06 Nov 1994 08:49:37 EST",
      "06 Nov 1994 08:49:37 EDT",       "06 Nov 1994 08:49:37 CST",
      "06 Nov 1994 08:49:37 CDT",       "06 Nov 1994 08:49:37 MST",
      "06 Nov 1994 08:49:37 MDT",       "06 Nov 1994 08:49:37 PDT",
      "Thu, 01 Jan 1970 00:00:00 GMT",  "Wed, 31 Dec 1969 23:59:59 GMT",
      "Fri, 31 Dec 9999 23:59:59 GMT",  "Sat, 29 Feb 2020 12:00:00 +0530",
      "Mon, 1 Jan 2001 1:2:3 GMT",      "Tue, 05 Mar 2024 07:08:09 -0000",
      "Tue, 05 Mar 2024 07:08:09 UT",   "Tue, 05 Mar 2024 23:59:60 GMT",
      "Tue, 05 Mar 2024 25:00:00 GMT",  "05 Mar 99 07:08:09 GMT",
      "05 Mar 70 07:08:09 GMT",         "1 Jan 1601 00:00:00 GMT",
  };
  const auto expected = PythonEmailUtils(inputs);
  ASSERT_TRUE(expected) << "python3 is needed as the oracle of this test";
  // Guards the indexing below should the script stop early or print extra lines.
  ASSERT_EQ(expected->size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(ParseToMillisText(inputs[i]), (*expected)[i]) << inputs[i];
  }
}

// Looser forms (ISO 8601, numeric dates, 12-hour clocks) that the
// JavaScript date parser reads the same way as ours.
TEST(TimeParseTest, MatchesNodeDateParse) {
  // "31 Apr 2024" must roll over to 1 May, and "12:30 am" must mean half past midnight.
  const std::vector<std::string> inputs = {
      "2024-03-05T07:08:09Z",
      "2024-03-05T07:08:09.25Z",
      "03/05/2024 07:08:09",
      "Mar 5 2024 12:30 am",
      "March 5, 2024 10:00 PM",
      "1 Jan 2001 01:02 +01",
      "31 Apr 2024",
      "2024-03-05",
      "2024/03/05 07:08:09",
      "Mar 5, 2024",
      "Tue Mar 05 2024 07:08:09 GMT+0200",
      "12/31/1999 23:59:59 EST",
      "Sun, 06 Nov 1994 08:49:37 GMT",
  };
  const auto expected = NodeDateParse(inputs);
  ASSERT_TRUE(expected) << "node is needed as the oracle of this test";
  ASSERT_EQ(expected->size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(ParseToMillisText(inputs[i]), (*expected)[i]) << inputs[i];
  }
}

// Texts without a zone in local time; Node reads them in the same zone.
TEST(TimeParseTest, LocalTimeMatchesNode) {
  const char* const kZone = "America/New_York";
  // Has to stay in scope for all the parses below, since the parser takes local time from libc.
  // Node is given the same zone by name.
  time_test::ScopedTimeZone zone(kZone);
  const std::vector<std::string> inputs = {
      "Tue Mar  5 07:08:09 2024",       // EST
      "Jul 4 2024 12:00:00",            // EDT
      "Tue, 05 Mar 2024 07:08:09 GMT",  // a zone overrides local time
      "Mar 5 2024 07:08:09 -0100",
  };
  const auto expected = NodeDateParse(inputs, kZone);
  ASSERT_TRUE(expected) << "node is needed as the oracle of this test";
  ASSERT_EQ(expected->size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    // Passing true affects only the first two texts; the others bring a zone or an offset.
    EXPECT_EQ(ParseToMillisText(inputs[i], true), (*expected)[i]) << inputs[i];
  }
  // Before 1970 the zone's offset on 1970-01-02 (-5 h) is applied as is,
  // even in summer.
  EXPECT_EQ(ParseToMillisText("Jul 1 1969 12:00:00", true),
            ParseToMillisText("Jul 1 1969 17:00:00 GMT"));
}

// Rules of this parser that the oracles above do not share.
TEST(TimeParseTest, OwnRules) {
  const std::string gmt = ParseToMillisText("Tue, 05 Mar 2024 07:08:09 GMT");
  ASSERT_EQ(gmt, "1709622489000");
  struct Case {
    const char* text;
    const char* same_as;
  };
  // Each text on the left must parse to the same time as the plainer one beside it. For NST,
  // 07:08:09 plus 3 h 30 min gives 10:38:09. In "5th Mar 2024 1 07:08:09" the ordinal sets
  // nothing, so the lone 1 becomes the day.
  const Case cases[] = {
      {"13/03/2024", "13 Mar 2024 00:00:00 GMT"},  // day/month/year
      {"5 Mar 2024 7:08pm", "5 Mar 2024 19:08:00 GMT"},
      {"5 Mar 2024 12:08 PM", "5 Mar 2024 12:08:00 GMT"},
      {"5 Mar 2024 13:08 pm", "5 Mar 2024 13:08:00 GMT"},
      {"05 Mar 69 07:08:09 GMT",
       "05 Mar 2069 07:08:09 GMT"},  // below 70 is 20xx
      {"2024-03-05T07:08:09.1234567Z", "2024-03-05T07:08:09.123456Z"},
      {"Mar 5 2024 07:08:09 GMT+0100", "Mar 5 2024 06:08:09 GMT"},
      {"Mar 5 2024 07:08:09 PST +0100",
       "Mar 5 2024 15:08:09 GMT"},  // named zone wins
      {"Mar 5 2024 07:08:09 +0100 -0500",
       "Mar 5 2024 06:08:09 GMT"},  // first offset
      {"Mar 5 2024 07:08:09 +010",
       "Mar 5 2024 07:08:09 GMT"},  // 3 digits: skipped
      {"Mar 5 2024 07:08:09 JST", "Mar 4 2024 22:08:09 GMT"},
      {"Mar 5 2024 07:08:09 NST", "Mar 5 2024 10:38:09 GMT"},
      {"5th Mar 2024 1 07:08:09", "1 Mar 2024 07:08:09 GMT"},  // "5th" skipped
      {"0-3-5", "5 Mar 2000 GMT"},
      {"1-2-3", "2 Jan 2003 GMT"},
      {"5 2024 13/13/2024 Mar", "5 Mar 2024 GMT"},  // no valid order: skipped
      {"Mar 5 2024 07:08:09\tgmt (comment) [x]", gmt.c_str()},
      {"Mar 5 2024 12345", "Mar 5 2024 GMT"},  // a second year is ignored
  };
  for (const Case& c : cases) {
    // One case points at the characters of gmt, which hold a millisecond count and not a date, so
    // it is recognised by its pointer and used as it is. The string gmt must therefore not change
    // while the cases are in use.
    const std::string expected =
        c.same_as == gmt.c_str() ? gmt : ParseToMillisText(c.same_as);
    // Without this check, two texts that both fail to parse would count as equal.
    ASSERT_NE(expected, "NONE") << c.same_as;
    EXPECT_EQ(ParseToMillisText(c.text), expected) << c.text;
  }
}

TEST(TimeParseTest, Failures) {
  const char* const texts[] = {
      "",
      "garbage",
      "Tue, 05 Mar 07:08:09 GMT",  // no year
      "Mar 2024",                  // no day
      "5 2024",                    // no month
      "1 Jan 32768",               // year too large
      "123-4-5",                   // 3-digit first number: skipped
  };
  for (const char* text : texts) {
    // Starts from a value other than 0 so that the reset on failure shows.
    int64_t us = 7;
    EXPECT_FALSE(ParseTimeText(text, false, &us)) << text;
    EXPECT_EQ(us, 0) << text;
  }
  // The last year accepted, next to the refused 32768 above.
  EXPECT_EQ(ParseToMillisText("1 Jan 32767"), "971859427200000");
}

TEST(TimeParseTest, TokenLimit) {
  // 1001 tokens: three date tokens plus 998 unknown words.
  std::string text = "5 Mar 2024";
  // Each word costs one token although it sets no field, which brings the total exactly to the
  // limit.
  for (int i = 0; i < 998; ++i) text += " x";
  EXPECT_NE(ParseToMillisText(text), "NONE");
  // One token more fails the whole text, even though its date was complete after the first three.
  text += " x";
  EXPECT_EQ(ParseToMillisText(text), "NONE");
}

TEST(TimeParseTest, StopsAtNul) {
  // The length is passed explicitly because a plain C string would end at the NUL. The time after
  // the NUL is not read, so the result is midnight.
  const std::string text("5 Mar 2024\0 07:08:09", 20);
  EXPECT_EQ(ParseToMillisText(text), ParseToMillisText("5 Mar 2024"));
  // Here the NUL hides the year, which leaves the date incomplete.
  EXPECT_EQ(ParseToMillisText(std::string("5 Mar\0 2024", 11)), "NONE");
}

TEST(WallTimeFromStringTest, MovesToWallTimeOrigin) {
  WallTime t;
  ASSERT_TRUE(WallTimeFromString("Thu, 01 Jan 1970 00:00:00 GMT", false, &t));
  EXPECT_EQ(t, WallTime::UnixEpoch());
  ASSERT_TRUE(WallTimeFromString("Tue, 05 Mar 2024 07:08:09 GMT", false, &t));
  EXPECT_EQ(WallTimeToUnixMillis(t), INT64_C(1709622489000));
  // A successful parse can still give the null time, as 1601 is the WallTime origin. Callers have
  // to go by the return value, not by IsNull.
  ASSERT_TRUE(WallTimeFromString("1 Jan 1601 00:00:00 GMT", false, &t));
  EXPECT_TRUE(t.IsNull());

  // A non-null start value shows that failure really clears the output; the empty text and the
  // unparsable one are checked separately.
  t = WallTime::FromMicroseconds(3);
  EXPECT_FALSE(WallTimeFromString("", false, &t));
  EXPECT_TRUE(t.IsNull());
  t = WallTime::FromMicroseconds(3);
  EXPECT_FALSE(WallTimeFromString("no date here", true, &t));
  EXPECT_TRUE(t.IsNull());
}

}  // namespace
}  // namespace base
