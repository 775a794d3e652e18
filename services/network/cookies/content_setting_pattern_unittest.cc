/*
 * Checks how SettingPattern matches URLs and orders itself against another pattern, how host names
 * are ordered, and how a content rule's expiry and value are read. Two builders turn short
 * argument lists into SettingPatternParts, and the tests compare Matches, Compare and the host
 * functions with literal results. The rule tests use a clock that is set by hand, so expiry can be
 * checked to the microsecond.
 */
#include "services/network/cookies/content_setting_pattern.h"

#include <string>

#include "gtest/gtest.h"

namespace network {
namespace {

// An empty scheme or port becomes a wildcard, so Pattern("", "b.test", false) covers b.test on
// whatever scheme and port. The path is a wildcard in each pattern built here.
SettingPattern Pattern(std::string scheme, std::string host, bool subdomains,
                       std::string port = {}) {
  SettingPatternParts parts;
  parts.scheme = std::move(scheme);
  // The flag is read from the field because the parameter has already been moved from.
  parts.scheme_wildcard = parts.scheme.empty();
  parts.host = std::move(host);
  parts.domain_wildcard = subdomains;
  parts.port = std::move(port);
  parts.port_wildcard = parts.port.empty();
  parts.path_wildcard = true;
  return SettingPattern(std::move(parts), true);
}

// An empty path stands for every file path; otherwise the path has to match, as the /a/b and /a/c
// cases show.
SettingPattern FilePattern(std::string path) {
  SettingPatternParts parts;
  parts.scheme = "file";
  parts.path = std::move(path);
  parts.path_wildcard = parts.path.empty();
  parts.port_wildcard = true;
  return SettingPattern(std::move(parts), true);
}

TEST(SettingPatternTest, MatchesUrls) {
  // With no port given, 8443 matches too. The subdomain match works on whole labels: x.y.b.test
  // matches, but ab.test does not, though its text ends in "b.test".
  const SettingPattern https_domain = Pattern("https", "b.test", true);
  const SettingPattern http_port_80 = Pattern("http", "b.test", false, "80");
  const struct {
    const SettingPattern& pattern;
    const char* url;
    bool matches;
  } kCases[] = {
      {https_domain, "https://b.test/", true},
      {https_domain, "https://x.y.b.test:8443/p", true},
      {https_domain, "https://b.test./", true},
      {https_domain, "http://b.test/", false},
      {https_domain, "https://ab.test/", false},
      {http_port_80, "http://b.test/", true},
      {http_port_80, "http://b.test:81/", false},
      {http_port_80, "http://c.b.test/", false},
      // A filesystem URL is matched by its inner URL.
      {https_domain, "filesystem:https://c.b.test/temporary/f", true},
      {http_port_80, "filesystem:https://b.test/temporary/f", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.pattern.Matches(url::CanonicalURL(c.url)), c.matches) << c.url;
  }
  EXPECT_TRUE(FilePattern("/a/b").Matches(url::CanonicalURL("file:///a/b")));
  EXPECT_FALSE(FilePattern("/a/b").Matches(url::CanonicalURL("file:///a/c")));
  EXPECT_TRUE(FilePattern("").Matches(url::CanonicalURL("file:///a/c")));
  // A default-constructed pattern matches nothing, in contrast to Wildcard().
  EXPECT_FALSE(SettingPattern().Matches(url::CanonicalURL("https://b.test/")));
  EXPECT_TRUE(SettingPattern::Wildcard().Matches(url::CanonicalURL("ws://b.test/")));
  EXPECT_TRUE(SettingPattern::Wildcard().MatchesAllHosts());
  EXPECT_FALSE(https_domain.MatchesAllHosts());
}

TEST(SettingPatternTest, CompareOrdersBySpecificityThenLabels) {
  const SettingPattern domain = Pattern("https", "b.test", true);
  const SettingPattern sub = Pattern("https", "a.b.test", false);
  const SettingPattern other = Pattern("https", "c.test", false);
  // The result is read from the receiver's side: domain.Compare(sub) is kContains because b.test
  // with subdomains covers a.b.test, and swapping the two gives kContained.
  EXPECT_EQ(domain.Compare(sub), SettingPattern::kContains);
  EXPECT_EQ(sub.Compare(domain), SettingPattern::kContained);
  // "b.test" sorts before "c.test" by its first differing label.
  EXPECT_EQ(domain.Compare(other), SettingPattern::kDisjointBefore);
  EXPECT_EQ(other.Compare(domain), SettingPattern::kDisjointAfter);
  EXPECT_EQ(domain.Compare(Pattern("https", "b.test", true)),
            SettingPattern::kIdentical);
  // Same host: the port decides, then the scheme.
  EXPECT_EQ(Pattern("https", "b.test", false).Compare(
                Pattern("https", "b.test", false, "443")),
            SettingPattern::kContains);
  EXPECT_EQ(Pattern("", "b.test", false).Compare(Pattern("https", "b.test", false)),
            SettingPattern::kContains);
  EXPECT_EQ(Pattern("https", "b.test", false, "9").Compare(
                Pattern("https", "b.test", false, "10")),
            SettingPattern::kDisjointBefore);
  // Paths run opposite to hosts: /a comes after /b, while b.test comes before c.test.
  EXPECT_EQ(FilePattern("/a").Compare(FilePattern("/b")),
            SettingPattern::kDisjointAfter);
  EXPECT_EQ(FilePattern("").Compare(FilePattern("/b")), SettingPattern::kContains);
  // A default-constructed pattern sorts after a real one and is identical to another default one.
  EXPECT_EQ(SettingPattern().Compare(domain), SettingPattern::kDisjointAfter);
  EXPECT_EQ(domain.Compare(SettingPattern()), SettingPattern::kDisjointBefore);
  EXPECT_EQ(SettingPattern().Compare(SettingPattern()), SettingPattern::kIdentical);
  // Every host contains a specific one.
  EXPECT_EQ(SettingPattern::Wildcard().Compare(sub), SettingPattern::kContains);
}

TEST(SettingPatternTest, HostOrder) {
  // A subdomain sorts before its parent, and equal hosts are not less than each other, as a strict
  // ordering requires.
  EXPECT_TRUE(HostOrderLess("a.b.test", "b.test"));
  EXPECT_FALSE(HostOrderLess("b.test", "a.b.test"));
  EXPECT_FALSE(HostOrderLess("b.test", "b.test"));
  EXPECT_TRUE(HostOrderLess("a.b.test", "c.b.test"));
  EXPECT_FALSE(HostOrderLess("c.b.test", "a.b.test"));
  // Labels are compared from the right: "test" ties, then "a" precedes "b", so the leading "z"
  // plays no part.
  EXPECT_TRUE(HostOrderLess("z.a.test", "b.test"));
  // Here the shorter name comes first, the reverse of HostOrderLess, which puts a.b.test before
  // b.test.
  EXPECT_LT(CompareDomainNames("test", "a.test"), 0);
  EXPECT_GT(CompareDomainNames("ab.test", "a.test"), 0);
  EXPECT_EQ(CompareDomainNames("a.test", "a.test"), 0);
  EXPECT_LT(CompareDomainNames("a.test", "a.uest"), 0);
}

TEST(SettingRuleTest, MetadataExpiryAndSettingValues) {
  struct FixedClock : base::WallClockSource {
    base::WallTime Now() override { return now; }
    base::WallTime now = base::WallTime::FromMicroseconds(1000);
  } clock;
  SettingRuleMetadata metadata;
  EXPECT_FALSE(metadata.IsExpired(&clock));
  metadata.SetExpirationAndLifetime(base::WallTime::FromMicroseconds(1000),
                                    base::TimeDelta::FromSeconds(1));
  // Expiry includes its own instant: at 1000 the rule has expired, at 999 it has not. Metadata
  // without an expiry, tested above, does not expire.
  EXPECT_TRUE(metadata.IsExpired(&clock));
  clock.now = base::WallTime::FromMicroseconds(999);
  EXPECT_FALSE(metadata.IsExpired(&clock));
  EXPECT_NE(metadata, SettingRuleMetadata());

  EXPECT_EQ(ValueToSetting(base::ValueFromInt(4)), 4);
  // Values out of range, such as 5 and -1, and values that are not integers read as 0, the same as
  // a rule with no value set.
  EXPECT_EQ(ValueToSetting(base::ValueFromInt(5)), 0);
  EXPECT_EQ(ValueToSetting(base::ValueFromInt(-1)), 0);
  EXPECT_EQ(ValueToSetting(base::ValueFromString("1")), 0);
  SettingRule rule;
  EXPECT_EQ(rule.source, 14);
  EXPECT_EQ(rule.GetSetting(), 0);
  rule.setting_value = lumom::HeldValue(base::ValueFromInt(2));
  SettingRule copy = rule;
  EXPECT_EQ(copy.GetSetting(), 2);
}

TEST(SettingRuleDeathTest, ExpirationWithoutLifetimeIsFatal) {
  SettingRuleMetadata metadata;
  // EXPECT_DEATH also matches the dying process's error output against "set together", so changing
  // that message breaks this test.
  EXPECT_DEATH(metadata.SetExpirationAndLifetime(
                   base::WallTime::FromMicroseconds(5), base::TimeDelta()),
               "set together");
}

}  // namespace
}  // namespace network
