/*
 * Checks the cookie text rules against worked inputs, from trimming a token to choosing a metric
 * bucket. Most tests walk a local table of cases and stream the input into the failure message, so
 * a failing row can be told from its neighbours. The functions under test add reasons to a
 * CookieInclusionVerdict, so a table loop declares a new one per row to keep an earlier row's
 * reasons out. Expected dates come from Utc, which goes through base::WallTimeFromExploded rather
 * than text. The tests share no state, and the one feature override lives inside a single test.
 */
#include "net/cookies/cookie_rules.h"

#include <string>

#include "base/time/exploded_time.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"

namespace net {
namespace {

using V = CookieInclusionVerdict;

// Builds an expected time from calendar fields; month and day count from 1. A date that cannot be
// converted is reported as a failure here, but EXPECT_TRUE does not stop the calling test.
base::WallTime Utc(int year, int month, int day, int hour, int minute,
                   int second) {
  base::ExplodedTime e;
  e.year = year;
  e.month = month;
  e.day_of_month = day;
  e.hour = hour;
  e.minute = minute;
  e.second = second;
  base::WallTime t;
  EXPECT_TRUE(base::WallTimeFromExploded(false, e, &t));
  return t;
}

TEST(CookieRulesTest, LeadingTokenAndValue) {
  // Blanks are trimmed only at the two ends: the tab before "=" goes, while the space inside "ab
  // c" stays.
  EXPECT_EQ(LeadingToken(" \tab c \t= d"), "ab c");
  EXPECT_EQ(LeadingToken("ab;c"), "ab");
  // An "=" with nothing before it gives an empty token, which is still a value. That differs from
  // the none returned for text made only of blanks.
  EXPECT_EQ(LeadingToken(" =x"), "");
  EXPECT_FALSE(LeadingToken(" \t ").has_value());
  // The length 3 is needed: built from the bare literal, the view would stop at the NUL and be
  // empty, so the test would no longer show that a leading NUL ends the text.
  EXPECT_FALSE(LeadingToken(std::string_view("\0ab", 3)).has_value());
  EXPECT_EQ(LeadingValue(" a=b ;c"), "a=b");
  EXPECT_EQ(LeadingValue("ab\ncd"), "ab");
  // A value is whole when trimming and cutting would leave it unchanged. An inner space or "=" is
  // fine, but a leading blank or a ";" is not.
  EXPECT_TRUE(ValueIsWhole("a=b c"));
  EXPECT_FALSE(ValueIsWhole(" a"));
  EXPECT_FALSE(ValueIsWhole("a;b"));
}

// The size limit applies to name and value together: "a" with 4096 bytes makes 4097 and is
// refused. A name may not hold "=", though a value may, and either side may be empty as long as
// the other is not.
TEST(CookieRulesTest, NameValuePairRules) {
  struct Case {
    std::string name;
    std::string value;
    int32_t reason;  // -1: allowed.
  } cases[] = {
      {"a", "b", -1},
      {"", "b", -1},
      {"a", "x=y", -1},
      {"", "", V::EXCLUDE_NO_COOKIE_CONTENT},
      {"a", std::string(4096, 'v'), V::EXCLUDE_NAME_VALUE_PAIR_EXCEEDS_MAX_SIZE},
      {"a\t", "b", V::EXCLUDE_DISALLOWED_CHARACTER},
      {"a=", "b", V::EXCLUDE_DISALLOWED_CHARACTER},
      {"a", "b;", V::EXCLUDE_DISALLOWED_CHARACTER},
      {"a", "\x7f", V::EXCLUDE_DISALLOWED_CHARACTER},
  };
  for (const Case& c : cases) {
    V verdict;
    EXPECT_EQ(NameValuePairAllowed(c.name, c.value, &verdict), c.reason < 0);
    if (c.reason >= 0) {
      // Only one reason may be present, because checking stops at the first failure.
      EXPECT_TRUE(verdict.HasOnlyExclusionReason(c.reason)) << c.name;
    }
  }
  // The largest pair that fits: 1 + 4095 = 4096. It also covers the call without a verdict.
  EXPECT_TRUE(NameValuePairAllowed("a", std::string(4095, 'v')));
}

TEST(CookieRulesTest, CookieDateForms) {
  const base::WallTime expected = Utc(2031, 11, 9, 23, 12, 40);
  // Five spellings of one instant: the weekday may be missing, "-" separates as a space does, the
  // year 31 means 2031, the year may follow the time, and a month is known by its first three
  // letters in either case, so "Novx" counts.
  for (const char* text :
       {"Sun, 09 Nov 2031 23:12:40 GMT", "Sunday, 09-Nov-31 23:12:40 GMT",
        "Sun Nov  9 23:12:40 2031", "9 november 2031 23:12:40",
        "Novx 09 2031 23:12:40"}) {
    EXPECT_EQ(ParseCookieDate(text), expected) << text;
  }
  // Two-digit years turn over between 69 and 70: 70 is read as 1970 and 69 as 2069.
  EXPECT_EQ(ParseCookieDate("01 Jan 70 00:00:00"), Utc(1970, 1, 1, 0, 0, 0));
  EXPECT_EQ(ParseCookieDate("01 Jan 69 00:00:00"), Utc(2069, 1, 1, 0, 0, 0));
  // A failed time does not stop a later one.
  EXPECT_EQ(ParseCookieDate("1 Jan 2030 1:2 03:04:05"),
            Utc(2030, 1, 1, 3, 4, 5));
  // The first two rows lack a day and a time. The others with a date hold a field out of range for
  // the clock or the month, which voids the whole date instead of rolling over into the next day
  // or month.
  for (const char* text :
       {"Nov 2031 23:12:40", "09 Nov 2031", "31 Feb 2031 00:00:00",
        "09 Nov 2031 24:00:00", "", "garbage", "32 Jan 2031 00:00:00"}) {
    EXPECT_TRUE(ParseCookieDate(text).IsNull()) << text;
  }
  // The very epoch is moved off the null time.
  base::WallTime epoch = ParseCookieDate("1 Jan 1601 00:00:00");
  EXPECT_FALSE(epoch.IsNull());
  // Midnight on 1 January 1601 is where WallTime counts from, so its value would equal the null
  // time that stands for "no date". The parser returns one microsecond later to keep the two
  // apart.
  EXPECT_EQ(epoch - base::WallTime(), base::TimeDelta::FromMicroseconds(1));
}

// Our answers where RFC 6265 (and tough-cookie, which the
// differential test compares with) read a date otherwise on purpose.
TEST(CookieRulesTest, CookieDatesWhereRfc6265Differs) {
  // In "5 12th Jan", 5 has already taken the day, so "12th" gives the year 12, read as 2012. In
  // "12th Jan 2030" the same token takes the year and no day is left. Of the leap-day rows, 2100
  // fails because a century year needs to be divisible by 400, as 2000 is.
  struct Case {
    const char* text;
    base::WallTime expected;  // Null: no date.
  } cases[] = {
      // A token of more than two bytes is a year: RFC 6265 reads day 12.
      {"12th Jan 2030 01:02:03", base::WallTime()},
      {"5 12th Jan 01:02:03", Utc(2012, 1, 5, 1, 2, 3)},
      // A short token after the day is a year, whatever its digit count.
      {"1 Jan 5 01:02:03", Utc(2005, 1, 1, 1, 2, 3)},
      {"1 Jan 20245 01:02:03", Utc(20245, 1, 1, 1, 2, 3)},
      // Six bytes and more are ignored: RFC 6265 reads the year 2030.
      {"1 Jan 2030xx 01:02:03", base::WallTime()},
      // Two digits of a 3-digit time field are read.
      {"1 Jan 2030 01:02:345", Utc(2030, 1, 1, 1, 2, 34)},
      // "h:m:s" followed by more is the time, as RFC 6265's grammar says
      // (tough-cookie refuses a fourth field).
      {"1 Jan 2030 01:02:03:04", Utc(2030, 1, 1, 1, 2, 3)},
      // A token holding ":" is never a day: RFC 6265 reads "1:2" as day 1.
      {"1:2 Jan 2030 01:02:03", base::WallTime()},
      {"01:02:03 04:05:06 Jan 2030", base::WallTime()},
      // A day past the month's end is no date (tough-cookie rolls over).
      {"31 Apr 2030 01:02:03", base::WallTime()},
      {"29 Feb 2100 01:02:03", base::WallTime()},
      {"29 Feb 2000 01:02:03", Utc(2000, 2, 29, 1, 2, 3)},
      // Years before 1601 are the calendar's (RFC 6265 refuses them).
      {"1 Jan 1600 00:00:00", Utc(1600, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCookieDate(c.text), c.expected) << c.text;
  }
}

TEST(CookieRulesTest, NamePrefixes) {
  // Prefixes are matched without regard to case. "__Host-Http-" also begins with "__Host-", so the
  // longer one has to win, and the final "-" is part of the prefix.
  EXPECT_EQ(NamePrefixOf("__host-x"), CookieNamePrefix::kHost);
  EXPECT_EQ(NamePrefixOf("__Host-Http-x"), CookieNamePrefix::kHostHttp);
  EXPECT_EQ(NamePrefixOf("__SECURE-x"), CookieNamePrefix::kSecure);
  EXPECT_EQ(NamePrefixOf("__Http-x"), CookieNamePrefix::kHttp);
  EXPECT_EQ(NamePrefixOf("__Hostx"), CookieNamePrefix::kNone);
  // Leading blanks do not hide a prefix in a value, but a prefix further inside does not count.
  EXPECT_TRUE(ValueStartsWithPrefix(" \t__secure-a"));
  EXPECT_FALSE(ValueStartsWithPrefix("a__Secure-"));

  // The rows below hold pointers to these URLs, so they are named objects that outlive the table.
  const url::CanonicalURL https("https://a.test/");
  const url::CanonicalURL http("http://a.test/");
  const url::CanonicalURL local("http://localhost/");
  const url::CanonicalURL ip("https://1.2.3.4/");
  using P = CookieNamePrefix;
  struct Case {
    P prefix;
    const url::CanonicalURL* url;
    bool secure, httponly;
    const char* domain;
    const char* path;
    bool allowed;
  } cases[] = {
      {P::kSecure, &https, true, false, "", "/x", true},
      {P::kSecure, &http, true, false, "", "/", false},
      {P::kSecure, &local, true, false, "", "/", true},
      {P::kSecure, &https, false, false, "", "/", false},
      {P::kHttp, &https, true, false, "", "/", false},
      {P::kHttp, &https, true, true, "", "/", true},
      {P::kHost, &https, true, false, "", "/", true},
      {P::kHost, &https, true, false, "", "/x", false},
      {P::kHost, &https, true, false, "a.test", "/", false},
      {P::kHost, &ip, true, false, "1.2.3.4", "/", true},
      {P::kHostHttp, &https, true, false, "", "/", false},
      {P::kHostHttp, &https, true, true, "", "/", true},
      {P::kHostHttp, &https, true, true, "a.test", "/", false},
      // A stored record: its own domain must be a host domain.
      {P::kHost, nullptr, true, false, "a.test", "/", true},
      {P::kHost, nullptr, true, false, ".a.test", "/", false},
      {P::kHost, nullptr, true, false, "", "/", false},
      {P::kNone, &http, false, false, "x", "y", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamePrefixAllows(c.prefix, c.url, c.secure, c.httponly,
                               c.domain, c.path),
              c.allowed)
        << static_cast<int>(c.prefix) << " " << c.domain << " " << c.path;
  }
}

// A leading dot in the result marks a domain cookie. A host without a registrable domain, such as
// localhost or an IP literal, accepts only its own name, with or without a dot, and yields a host
// cookie; "2.3.4" is refused though it is a suffix of 1.2.3.4.
TEST(CookieRulesTest, ResolveCookieDomain) {
  struct Case {
    const char* url;
    const char* attribute;
    std::optional<std::string> domain;
    bool mismatch;
  } cases[] = {
      {"https://www.example.com/", "", "www.example.com", false},
      {"https://www.example.com/", "EXAMPLE.COM", ".example.com", false},
      {"https://www.example.com/", ".example.com", ".example.com", false},
      {"https://example.com/", "example.com", ".example.com", false},
      {"https://www.example.com/", "other.com", std::nullopt, true},
      {"https://www.example.com/", "com", std::nullopt, true},
      {"https://www.example.com/", "sub.www.example.com", std::nullopt, false},
      {"https://www.example.com/", "ww.example.com", std::nullopt, false},
      {"https://www.example.com/", "exa%6dple.com", std::nullopt, false},
      {"http://localhost/", "localhost", "localhost", false},
      {"http://localhost/", ".localhost", "localhost", false},
      {"http://localhost/", "other", std::nullopt, false},
      {"http://1.2.3.4/", ".1.2.3.4", "1.2.3.4", false},
      {"http://1.2.3.4/", "1.2.3.4", "1.2.3.4", false},
      {"http://1.2.3.4/", "2.3.4", std::nullopt, false},
      {"http://[::1]/", "[::1]", "[::1]", false},
  };
  for (const Case& c : cases) {
    V verdict;
    EXPECT_EQ(ResolveCookieDomain(url::CanonicalURL(c.url), c.attribute,
                                  &verdict),
              c.domain)
        << c.url << " " << c.attribute;
    EXPECT_EQ(verdict.HasExclusionReason(V::EXCLUDE_DOMAIN_MISMATCH),
              c.mismatch)
        << c.url << " " << c.attribute;
  }
  // With the feature not overridden, a non-ASCII attribute draws a warning only; the domain is
  // refused here because it does not match the host.
  V verdict;
  EXPECT_EQ(ResolveCookieDomain(url::CanonicalURL("https://www.example.com/"),
                                "\xc3\xa9xample.com", &verdict),
            std::nullopt);
  EXPECT_TRUE(verdict.HasWarningReason(V::WARN_DOMAIN_NON_ASCII));
  EXPECT_FALSE(verdict.HasExclusionReason(V::EXCLUDE_DOMAIN_NON_ASCII));
}

// With "CookieDomainRejectNonASCII" on, a non-ASCII Domain attribute is
// refused for that reason, even one that would match the host.
TEST(CookieRulesTest, NonAsciiDomainRefusedWithTheFeatureOn) {
  // The override must be in place before the calls below and lasts until the test returns.
  base::ScopedFeatureStateForTesting reject("CookieDomainRejectNonASCII", true);
  for (const char* attribute : {"\xc3\xa9xample.com", "www.example.com\xc3\xa9"}) {
    SCOPED_TRACE(attribute);
    V verdict;
    EXPECT_EQ(ResolveCookieDomain(url::CanonicalURL("https://www.example.com/"),
                                  attribute, &verdict),
              std::nullopt);
    EXPECT_TRUE(verdict.HasExclusionReason(V::EXCLUDE_DOMAIN_NON_ASCII));
    // The exclusion takes the place of the warning; the two are not reported together.
    EXPECT_FALSE(verdict.HasWarningReason(V::WARN_DOMAIN_NON_ASCII));
  }
  // ASCII attributes are not touched.
  V verdict;
  EXPECT_EQ(ResolveCookieDomain(url::CanonicalURL("https://www.example.com/"),
                                "example.com", &verdict),
            ".example.com");
  EXPECT_TRUE(verdict.IsInclude());
}

TEST(CookieRulesTest, DefaultPathAndPathMatching) {
  // The default path is cut at the last "/": "/x/y/z" gives "/x/y", and "/x" gives "/" because
  // nothing else is left. An attribute without a leading "/", such as "rel", is treated as absent.
  struct PathCase {
    const char* url;
    const char* attribute;
    const char* path;
  } paths[] = {
      {"https://a.test/x/y/z", "", "/x/y"},
      {"https://a.test/x", "", "/"},
      {"https://a.test/", "", "/"},
      {"https://a.test/x/y/", "", "/x/y"},
      {"https://a.test/x/y", "rel", "/x"},
      {"https://a.test/x/y", "/p", "/p"},
  };
  for (const PathCase& c : paths) {
    EXPECT_EQ(ResolveCookiePath(url::CanonicalURL(c.url), c.attribute), c.path)
        << c.url;
  }
  // A prefix counts only if it ends at a segment border: after "/foo" the next character must be
  // "/", which "/foobar" fails, unless the cookie path itself ends in "/". An empty cookie path
  // does not match even "/".
  struct MatchCase {
    const char* cookie_path;
    const char* url_path;
    bool matches;
  } matches[] = {
      {"/foo", "/foobar", false}, {"/foo", "/foo/bar", true},
      {"/foo/", "/foo/bar", true}, {"/foo", "/foo", true},
      {"/", "/anything", true},    {"", "/", false},
      {"/foo/bar", "/foo", false},
  };
  for (const MatchCase& c : matches) {
    EXPECT_EQ(PathMatches(c.cookie_path, c.url_path), c.matches)
        << c.cookie_path << " " << c.url_path;
  }
}

TEST(CookieRulesTest, DomainMatching) {
  EXPECT_TRUE(DomainMatches("a.test", "a.test"));
  // Without a leading dot the host must be equal; with one, the bare domain and its subdomains
  // match.
  EXPECT_FALSE(DomainMatches("a.test", "www.a.test"));
  EXPECT_TRUE(DomainMatches(".a.test", "a.test"));
  EXPECT_TRUE(DomainMatches(".a.test", "www.a.test"));
  // The dot is part of the compared suffix. Without it, "wwwa.test" would pass because it ends in
  // "a.test".
  EXPECT_FALSE(DomainMatches(".a.test", "wwwa.test"));
  EXPECT_FALSE(DomainMatches(".a.test", "b.test"));
  // Text only: RFC 6265 never suffix-matches an IP address, but no domain
  // cookie is ever made for an IP-literal host.
  EXPECT_TRUE(DomainMatches(".0.0.1", "127.0.0.1"));
}

TEST(CookieRulesTest, PortsSchemesAndUrls) {
  EXPECT_EQ(EffectivePortForCookies(url::CanonicalURL("http://a.test/"), true),
            443);
  EXPECT_EQ(EffectivePortForCookies(url::CanonicalURL("http://a.test/"), false),
            80);
  // Only port 80 is moved to 443; an explicit 81 is kept even for a Secure cookie.
  EXPECT_EQ(
      EffectivePortForCookies(url::CanonicalURL("http://a.test:81/"), true), 81);
  // -1 is the lowest accepted value and passes unchanged, while 65536 is the first one too high.
  EXPECT_EQ(ValidatedSourcePort(-1), -1);
  EXPECT_EQ(ValidatedSourcePort(65536), -2);
  EXPECT_EQ(ValidatedSourcePort(-3), -2);
  EXPECT_EQ(UrlSecurityClassOf(url::CanonicalURL("wss://a.test/")),
            UrlSecurityClass::kSecureTransport);
  EXPECT_EQ(UrlSecurityClassOf(url::CanonicalURL("http://127.0.0.1/")),
            UrlSecurityClass::kTrustworthy);
  EXPECT_EQ(UrlSecurityClassOf(url::CanonicalURL("http://a.test/")),
            UrlSecurityClass::kInsecure);
  // "co.uk" is a public suffix, so the registrable domain keeps three labels.
  EXPECT_EQ(EffectiveDomainForScheme("https", "www.example.co.uk"),
            "example.co.uk");
  EXPECT_EQ(EffectiveDomainForScheme("https", "1.2.3.4"), "");
  EXPECT_EQ(EffectiveDomainForScheme("file", ".host"), "host");
  EXPECT_EQ(CookieDomainToUrl(".a.test", true).spec(), "https://a.test/");
  EXPECT_EQ(CookieDomainAndPathToUrl("a.test", "/p", "http").spec(),
            "http://a.test/p");
  // Without its leading dot, "." leaves an empty host, and an http URL cannot have one.
  EXPECT_FALSE(CookieDomainAndPathToUrl(".", "/", "http").is_valid());
  // Ports 80 and 85 fall in buckets 1 and 6, while 86 shares bucket 0 with other ports that have
  // no bucket of their own.
  for (auto [port, bucket] :
       {std::pair{80, 1}, {85, 6}, {443, 7}, {9095, 90}, {86, 0}, {22, 0}}) {
    EXPECT_EQ(ReducePortForMetrics(port), bucket) << port;
  }
  EXPECT_EQ(SchemeMetricValue(url::CanonicalURL("https://a/")), 14);
  EXPECT_EQ(SchemeMetricValue(url::CanonicalURL("wss://a/")), 21);
  EXPECT_EQ(SchemeMetricValue(url::CanonicalURL("gopher://a/")), 0);
}

}  // namespace
}  // namespace net
