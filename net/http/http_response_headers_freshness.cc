// The freshness and age readings of HttpResponseHeaders, for caches.

#include <algorithm>
#include <limits>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/time/time_parse.h"
#include "net/http/http_response_headers.h"

namespace net {

namespace {

// Works out from a response's header fields how long a cache may use it and whether it must be
// revalidated first. ValidationNeeded brings the parts together: FreshnessWindows gives the fresh
// and stale windows, CurrentAge gives the age, and the age is compared with the two. Both draw on
// small parsers that yield no value for malformed text, so each caller picks its own fallback. The
// headers are not changed; the state kept between calls is one parsed date per thread.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Empty text must fail here, since all_of is true for an empty range. The number parsers below
// take a failed conversion to mean overflow, so "" would otherwise become the largest value.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// The rest of `value` after a case-insensitive `prefix`, or none.
std::optional<std::string_view> AfterPrefix(std::string_view value,
                                            std::string_view prefix) {
  if (!base::HasPrefix(value, prefix, base::CaseSensitivity::kInsensitiveAscii))
    return std::nullopt;
  return value.substr(prefix.size());
}

}  // namespace

std::optional<base::TimeDelta> ParseDeltaSeconds(std::string_view text) {
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::nullopt;
  // Trims spaces at the ends only: " 60 " becomes "60", while "6 0" keeps its gap and is rejected
  // below.
  text = text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
  if (!AllDigits(text)) return std::nullopt;
  int64_t seconds;
  if (!base::ParseDecimalInt64(text, &seconds))
    seconds = std::numeric_limits<int64_t>::max();  // Digits only: overflow.
  // Seconds beyond this would overflow the microsecond count.
  constexpr int64_t kMaxSeconds = 9223372036854;
  return base::TimeDelta::FromSeconds(std::min(seconds, kMaxSeconds));
}

struct CacheControlDirectives HttpResponseHeaders::CacheControlDirectives()
    const {
  struct CacheControlDirectives directives;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             NextValue(&position, "cache-control")) {
    // The length test turns the prefix match into a whole-word match, so a longer directive that
    // merely starts this way is not taken.
    if (value->size() == 15 &&
        base::HasPrefix(*value, "must-revalidate",
                        base::CaseSensitivity::kInsensitiveAscii)) {
      directives.must_revalidate = true;
      continue;
    }
    // The first value that parses wins: "max-age=10, max-age=60" gives 10. A malformed one leaves
    // the field empty, so "max-age=x, max-age=60" gives 60.
    if (!directives.max_age) {
      if (std::optional<std::string_view> rest = AfterPrefix(*value, "max-age=")) {
        directives.max_age = ParseDeltaSeconds(*rest);
        continue;
      }
    }
    if (!directives.stale_while_revalidate) {
      if (std::optional<std::string_view> rest =
              AfterPrefix(*value, "stale-while-revalidate=")) {
        directives.stale_while_revalidate = ParseDeltaSeconds(*rest);
      }
    }
  }
  return directives;
}

FreshnessLifetimes HttpResponseHeaders::FreshnessWindows(
    base::WallTime response_time) const {
  // These directives override any lifetime given elsewhere. Two zero windows make ValidationNeeded
  // answer kSynchronous.
  if (ContainsValue("cache-control", "no-cache") ||
      ContainsValue("cache-control", "no-store") ||
      ContainsValue("pragma", "no-cache")) {
    return {};
  }
  const struct CacheControlDirectives directives = CacheControlDirectives();
  const base::TimeDelta staleness =
      directives.must_revalidate
          ? base::TimeDelta()
          : directives.stale_while_revalidate.value_or(base::TimeDelta());
  // Tests presence, not amount: "max-age=0" also returns here and keeps Expires and the later
  // rules from applying.
  if (directives.max_age) return {*directives.max_age, staleness};

  const base::WallTime date = DateValue().value_or(response_time);
  // An Expires at or before the date gives zero freshness and still returns, so the Last-Modified
  // estimate cannot revive the response.
  if (std::optional<base::WallTime> expires = TimeValue("Expires")) {
    if (*expires > date) return {*expires - date, staleness};
    return {base::TimeDelta(), staleness};
  }
  const int32_t code = response_code();
  if ((code == 200 || code == 203 || code == 206) &&
      !directives.must_revalidate) {
    std::optional<base::WallTime> modified = TimeValue("Last-Modified");
    if (modified && *modified <= date) {
      // Estimates freshness as a tenth of the document's age at the response date: last modified
      // 10 days earlier gives 1 day.
      return {base::TimeDelta::FromMicroseconds((date - *modified).InMicroseconds() / 10),
              staleness};
    }
  }
  if (code == 300 || code == 301 || code == 308 || code == 410)
    return {base::TimeDelta::Max(), base::TimeDelta()};
  return {base::TimeDelta(), staleness};
}

base::TimeDelta HttpResponseHeaders::CurrentAge(
    base::WallTime request_time, base::WallTime response_time,
    base::WallTime current_time) const {
  const base::TimeDelta age = AgeValue().value_or(base::TimeDelta());
  base::TimeDelta apparent_age;
  if (std::optional<base::WallTime> date = DateValue();
      date && response_time >= *date) {
    apparent_age = response_time - *date;
  }
  // Adds the whole request round trip to Age, as the answer may have been generated at any moment
  // within it.
  const base::TimeDelta corrected_age = age + (response_time - request_time);
  // Takes the larger of two estimates. With Age 5, a 2 s round trip and a Date 10 s before
  // arrival, it is max(10, 7) = 10 s.
  const base::TimeDelta initial_age = std::max(apparent_age, corrected_age);
  return initial_age + (current_time - response_time);
}

ValidationType HttpResponseHeaders::ValidationNeeded(
    base::WallTime request_time, base::WallTime response_time,
    base::WallTime current_time) const {
  const FreshnessLifetimes lifetimes = FreshnessWindows(response_time);
  // Needed before the comparisons: if the clock was set back the age can be negative, and would
  // then count as below a zero lifetime.
  if (lifetimes.freshness.IsZero() && lifetimes.staleness.IsZero())
    return ValidationType::kSynchronous;
  const base::TimeDelta age =
      CurrentAge(request_time, response_time, current_time);
  if (age < lifetimes.freshness) return ValidationType::kNone;
  // With 60 s fresh and 30 s stale, age 59 needs nothing, 75 revalidates in the background and 90
  // must wait.
  if (age < lifetimes.freshness + lifetimes.staleness)
    return ValidationType::kAsynchronous;
  return ValidationType::kSynchronous;
}

namespace {

// The time a field's date text names, read as UTC; none when it names
// none. The responses of one second carry the same Date text, so each
// thread keeps its last text and answer.
std::optional<base::WallTime> ParseFieldTime(std::string_view text) {
  struct LastAnswer {
    bool known = false;
    std::string text;
    std::optional<base::WallTime> time;
  };
  thread_local LastAnswer last;
  // The result depends on the text alone, so an entry never expires. Failed parses are remembered
  // too, which is why `known` is separate from `time`.
  if (last.known && last.text == text) return last.time;
  base::WallTime time;
  std::optional<base::WallTime> answer;
  if (base::WallTimeFromString(text, /*is_local=*/false, &time)) answer = time;
  last.text.assign(text);
  last.time = answer;
  last.known = true;
  return answer;
}

}  // namespace

std::optional<base::WallTime> HttpResponseHeaders::TimeValue(
    std::string_view name) const {
  std::optional<std::string_view> value = NextValue(nullptr, name);
  if (!value) return std::nullopt;
  // This comparison is case-sensitive, unlike the header lookup, so callers must spell the name
  // "Expires" to get the special case.
  if (name == "Expires" && *value == "0") return base::WallTime::Min();
  return ParseFieldTime(*value);
}

std::optional<base::TimeDelta> HttpResponseHeaders::AgeValue() const {
  std::optional<std::string_view> value = NextValue(nullptr, "age");
  if (!value || !AllDigits(*value)) return std::nullopt;
  uint32_t seconds;
  // Clamps instead of rejecting, so an oversized Age still reads as very old: 4294967296 becomes
  // 4294967295 s.
  if (!base::ParseDecimalUInt32(*value, &seconds))
    seconds = std::numeric_limits<uint32_t>::max();  // Digits only: overflow.
  return base::TimeDelta::FromSeconds(seconds);
}

}  // namespace net
