/*
 * Checks what parsed response headers say about time: their date, cache directives, freshness and
 * staleness windows, age, and the kind of validation they call for. Header text passes through one
 * helper that joins it into a raw block and builds the headers from it. The tests hand in their
 * own time points where a "now" is needed, so the expected numbers are fixed sums.
 */
#include <string>

#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

using base::TimeDelta;
using namespace std::string_literals;

HttpResponseHeaders Parse(std::string_view text) {
  return HttpResponseHeaders(HttpText::JoinRawHeaderBlock(text));
}

constexpr TimeDelta Seconds(int64_t s) { return TimeDelta::FromSeconds(s); }

// Dates of responses in turns, some of them again: each answer is its own
// response's.
TEST(HttpResponseHeadersFreshnessTest, DatesInTurns) {
  const char* const kDates[] = {
      "Thu, 31 Dec 2026 16:00:00 GMT", "Thu, 31 Dec 2026 16:00:00 GMT",
      "Thu, 31 Dec 2026 16:00:01 GMT", "not a date",
      "Thu, 31 Dec 2026 16:00:00 GMT", "", "Thu, 31 Dec 2026 16:00:01 GMT"};
  // Offsets in seconds from base_time, index for index with kDates. An unreadable or empty date
  // expects no value, and the valid date after it must still parse.
  const std::optional<int64_t> kSeconds[] = {
      0, 0, 1, std::nullopt, 0, std::nullopt, 1};
  const base::WallTime base_time =
      *Parse("HTTP/1.1 200 OK\nDate: Thu, 31 Dec 2026 16:00:00 GMT\n\n")
           .DateValue();
  for (size_t i = 0; i < std::size(kDates); ++i) {
    const std::optional<base::WallTime> date =
        Parse("HTTP/1.1 200 OK\nDate: "s + kDates[i] + "\n\n").DateValue();
    ASSERT_EQ(kSeconds[i].has_value(), date.has_value()) << kDates[i];
    if (date) {
      EXPECT_EQ(Seconds(*kSeconds[i]), *date - base_time) << kDates[i];
    }
  }
}

TEST(HttpResponseHeadersFreshnessTest, Directives) {
  // An unreadable max-age is passed over for the next one, the name matches in any case, and a
  // negative value counts as none. Twenty nines overflow int64 and are clamped to 9223372036854
  // seconds, which is the int64 maximum divided by 1,000,000.
  struct Case {
    const char* cache_control;
    std::optional<TimeDelta> max_age;
  } cases[] = {
      {"max-age=abc, max-age=60", Seconds(60)},
      {"MAX-AGE= 60 ", Seconds(60)},
      {"max-age=-1", std::nullopt},
      {"max-age=99999999999999999999", Seconds(9223372036854)},
      {"s-maxage=5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse("HTTP/1.1 200 OK\nCache-Control: "s + c.cache_control)
                  .CacheControlDirectives()
                  .max_age,
              c.max_age)
        << c.cache_control;
  }
}

TEST(HttpResponseHeadersFreshnessTest, FreshnessWindows) {
  const base::WallTime now = base::WallTime::UnixEpoch() + Seconds(1'700'000'000);
  const char* date = "\nDate: Tue, 14 Nov 2023 22:13:20 GMT";  // `now`.
  // Last-Modified at 21:56:40 lies 1000 seconds before the date, and a tenth of that gives 100
  // seconds of freshness. Expires at 22:14:20 is 60 seconds after the date. must-revalidate
  // cancels both that estimate and the stale window, while no-cache and no-store beat max-age=60.
  struct Case {
    std::string text;
    TimeDelta freshness, staleness;
  } cases[] = {
      {"HTTP/1.1 200 OK\nCache-Control: must-revalidate, "
       "stale-while-revalidate=30, max-age=10",
       Seconds(10), Seconds(0)},
      {"HTTP/1.1 200 OK\nCache-Control: stale-while-revalidate=30, max-age=10",
       Seconds(10), Seconds(30)},
      {"HTTP/1.1 200 OK\nCache-Control: stale-while-revalidate=30\nExpires: 0"s +
           date,
       Seconds(0), Seconds(30)},
      {"HTTP/1.1 200 OK\nExpires: Tue, 14 Nov 2023 22:00:00 GMT"s + date,
       Seconds(0), Seconds(0)},
      {"HTTP/1.1 200 OK\nExpires: Tue, 14 Nov 2023 22:14:20 GMT"s + date,
       Seconds(60), Seconds(0)},
      {"HTTP/1.1 200 OK\nLast-Modified: Tue, 14 Nov 2023 21:56:40 GMT"s + date,
       Seconds(100), Seconds(0)},
      {"HTTP/1.1 200 OK\nCache-Control: must-revalidate\n"
       "Last-Modified: Tue, 14 Nov 2023 21:56:40 GMT"s + date,
       Seconds(0), Seconds(0)},
      {"HTTP/1.1 301 Moved", TimeDelta::Max(), Seconds(0)},
      {"HTTP/1.1 302 Found", Seconds(0), Seconds(0)},
      {"HTTP/1.1 200 OK\nPragma: no-cache\nCache-Control: max-age=60",
       Seconds(0), Seconds(0)},
      {"HTTP/1.1 200 OK\nCache-Control: max-age=60, No-Store", Seconds(0),
       Seconds(0)},
  };
  for (const Case& c : cases) {
    const FreshnessLifetimes lifetimes = Parse(c.text).FreshnessWindows(now);
    EXPECT_EQ(lifetimes.freshness, c.freshness) << c.text;
    EXPECT_EQ(lifetimes.staleness, c.staleness) << c.text;
  }
}

TEST(HttpResponseHeadersFreshnessTest, AgeAndValidation) {
  // One above the largest 32-bit unsigned value is clamped to that value, not wrapped to zero.
  EXPECT_EQ(Parse("HTTP/1.1 200 OK\nAge: 4294967296").AgeValue(),
            Seconds(4294967295));
  EXPECT_EQ(Parse("HTTP/1.1 200 OK\nAge: 12s").AgeValue(), std::nullopt);

  const base::WallTime sent = base::WallTime::UnixEpoch() + Seconds(1000);
  const base::WallTime received = sent + Seconds(2);
  // The two seconds between sending and receiving are added to the stated age: 60 + 2 = 62.
  EXPECT_EQ(Parse("HTTP/1.1 200 OK\nAge: 60").CurrentAge(sent, received, received),
            Seconds(62));

  const HttpResponseHeaders headers = Parse(
      "HTTP/1.1 200 OK\nCache-Control: max-age=60, stale-while-revalidate=30");
  // Fresh for 60 seconds, then usable while stale for 30 more. Both limits are exclusive: age 60
  // is already stale, and age 90 = 60 + 30 is past the stale window.
  struct Case {
    int64_t age;
    ValidationType type;
  } cases[] = {{59, ValidationType::kNone},
               {60, ValidationType::kAsynchronous},
               {89, ValidationType::kAsynchronous},
               {90, ValidationType::kSynchronous}};
  for (const Case& c : cases) {
    EXPECT_EQ(headers.ValidationNeeded(received, received, received + Seconds(c.age)),
              c.type)
        << c.age;
  }
  // With no freshness information the lifetime is zero, so even a response of age zero needs a
  // synchronous check.
  EXPECT_EQ(Parse("HTTP/1.1 200 OK").ValidationNeeded(received, received, received),
            ValidationType::kSynchronous);
}

}  // namespace
}  // namespace net
