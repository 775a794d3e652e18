/*
 * Feeds in rules as text and observes them through MapHost, MapUrl and the captured log. The Map
 * helper reduces a lookup to one string, so a table row can state the rewritten "host:port" or
 * "unchanged". Separate tests cover rule order, lower-casing, bad rules, replacement of old rules
 * and URLs.
 */
#include "net/base/host_mapping_rules.h"

#include "gtest/gtest.h"
#include "net/base/scoped_log_capture_for_testing.h"

namespace net {
namespace {

// Maps `host:port` with `rules`; the result, or "unchanged".
std::string Map(const HostMappingRules& rules, const char* host,
                uint16_t port) {
  HostAndPort pair(host, port);
  if (!rules.MapHost(&pair)) return "unchanged";
  return pair.ToString();
}

TEST(HostMappingRulesTest, MapAndExcludeTable) {
  HostMappingRules rules;
  // The keywords come in several spellings and one comma has a space before it, so case folding
  // and trimming are exercised along with matching. "a.skip.test" is still mapped because the
  // exclusion has no wildcard, and "abbc.example" is left alone because "?" stands for exactly one
  // character.
  rules.SetRulesFromText(
      "MAP *.test 127.0.0.1:9000 , exclude skip.test, map port.example:81 "
      "[::1], map keep.* other.host, Map a?c.example x.example:1");
  struct {
    const char* host;
    uint16_t port;
    const char* expected;
  } const kCases[] = {
      {"a.test", 443, "127.0.0.1:9000"},
      {"b.test", 80, "127.0.0.1:9000"},
      {"skip.test", 80, "unchanged"},
      {"a.skip.test", 80, "127.0.0.1:9000"},
      {"port.example", 81, "[::1]:81"},  // Pattern matched "host:port".
      {"port.example", 82, "unchanged"},
      {"keep.me", 1234, "other.host:1234"},  // No port keeps the port.
      {"abc.example", 5, "x.example:1"},
      {"abbc.example", 5, "unchanged"},
      {"nothing.here", 80, "unchanged"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Map(rules, c.host, c.port), c.expected) << c.host;
  }
}

TEST(HostMappingRulesTest, FirstMatchingRuleWins) {
  HostMappingRules rules;
  // "x.a.test" fits both patterns, so the order of these two calls decides its result; swapped, it
  // would map to "second:2".
  EXPECT_TRUE(rules.AddRuleFromText("map *.a.test first:1"));
  EXPECT_TRUE(rules.AddRuleFromText("map *.test second:2"));
  EXPECT_EQ(Map(rules, "x.a.test", 80), "first:1");
  EXPECT_EQ(Map(rules, "x.b.test", 80), "second:2");
}

TEST(HostMappingRulesTest, PatternsAreLowerCased) {
  HostMappingRules rules;
  rules.SetRulesFromText("MAP *.TEST 1.2.3.4, EXCLUDE SKIP.TEST");
  EXPECT_EQ(Map(rules, "a.test", 1), "1.2.3.4:1");
  EXPECT_EQ(Map(rules, "skip.test", 1), "unchanged");
}

TEST(HostMappingRulesTest, BadRulesAreLoggedAndSkipped) {
  ScopedLogCapture capture;
  HostMappingRules rules;
  // The first four rules fail for different reasons: an unclosed bracket, four parts because of
  // the double space, a keyword with no pattern, and an unknown keyword. The last one parses, so
  // reading must go on after a failure.
  rules.SetRulesFromText(
      "map * [::1, map a.test  b.test, exclude, frob x y, map ok.test b:2");
  EXPECT_EQ(capture.messages(),
            std::vector<std::string>({"Failed parsing rule: map * [::1",
                                      "Failed parsing rule: map a.test  b.test",
                                      "Failed parsing rule: exclude",
                                      "Failed parsing rule: frob x y"}));
  // Every line names the same fixed place, whatever line logs it now.
  for (const ScopedLogCapture::Line& line : capture.lines()) {
    // The leading "../../" of the path given to LOG_AT does not appear in the prefix.
    EXPECT_TRUE(line.prefix.ends_with(
        "ERROR:net/base/host_mapping_rules.cc:146] "))
        << line.prefix;
  }
  ASSERT_EQ(rules.map_rules().size(), 1u);
  EXPECT_EQ(Map(rules, "ok.test", 1), "b:2");
}

TEST(HostMappingRulesTest, SetRulesFromTextReplacesEverything) {
  HostMappingRules rules;
  rules.SetRulesFromText("map a.test b.test, exclude c.test");
  rules.SetRulesFromText("map x.test y.test");
  EXPECT_EQ(rules.map_rules().size(), 1u);
  EXPECT_TRUE(rules.exclusion_rules().empty());
  // The rule for this host came from the first call, so the second must have removed it.
  EXPECT_EQ(Map(rules, "a.test", 1), "unchanged");
}

TEST(HostMappingRulesTest, MapUrl) {
  HostMappingRules rules;
  // The host "b%ad" passes rule parsing and is found invalid only when the URL is rebuilt, which
  // is how the last case reaches INVALID_RESULT.
  rules.SetRulesFromText(
      "map a.test 127.0.0.1:9000, map v6.test [::1], map bad.test b%ad");

  url::CanonicalURL url("https://user@a.test/path?q#f");
  EXPECT_EQ(rules.MapUrl(&url), UrlMappingOutcome::REWRITTEN);
  EXPECT_EQ(url.spec(), "https://user@127.0.0.1:9000/path?q#f");

  url::CanonicalURL v6("http://v6.test:8080/");
  EXPECT_EQ(rules.MapUrl(&v6), UrlMappingOutcome::REWRITTEN);
  // The replacement names no port, so 8080 stays.
  EXPECT_EQ(v6.spec(), "http://[::1]:8080/");

  url::CanonicalURL untouched("https://other.test/");
  EXPECT_EQ(rules.MapUrl(&untouched), UrlMappingOutcome::NO_RULE);
  EXPECT_EQ(untouched.spec(), "https://other.test/");

  url::CanonicalURL bad("https://bad.test/x");
  EXPECT_EQ(rules.MapUrl(&bad), UrlMappingOutcome::INVALID_RESULT);
  EXPECT_EQ(bad.spec(), "https://bad.test/x");
}

}  // namespace
}  // namespace net
