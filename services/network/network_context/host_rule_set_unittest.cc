/*
 * Checks which host patterns become rules, which URLs those rules match, and which hash strings
 * are kept. Each test fills a HostRuleSet through Replace, reads the rules or hashes back, and
 * then calls Replace again to see that nothing of the first lists survives. Expected ids follow
 * the order of the accepted patterns, not their place in the input list.
 */
#include "services/network/network_context/host_rule_set.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace network {
namespace {

std::set<uint64_t> Matches(const HostRuleSet& set, const char* url) {
  return set.Match(url::CanonicalURL(url));
}

TEST(HostRuleSetTest, PatternsBecomeHostRules) {
  HostRuleSet set;
  set.Replace({"*", "https://Example.COM/path", ".exact.test", "10.0.0.1",
               "http://[::1]:8080/", "file:///local/path", "   ",
               "sub.other.test"},
              {});
  // "*" and the pattern without a usable host add no rule; ids count the
  // rules made.
  ASSERT_EQ(set.rules().size(), 5u);
  // Rule 0 comes from the second pattern, since "*" took no id. Scheme and path are dropped and
  // the host is lowercased.
  EXPECT_TRUE(set.rules().at(0).match_subdomains);
  EXPECT_EQ(set.rules().at(0).host_length, 11u);  // "example.com"
  EXPECT_FALSE(set.rules().at(1).match_subdomains);
  EXPECT_EQ(set.rules().at(1).host_length, 10u);  // "exact.test"
  // Rules 2 and 3 are the IPv4 and IPv6 addresses; no host lies below an address, so subdomain
  // matching is off.
  EXPECT_FALSE(set.rules().at(2).match_subdomains);
  EXPECT_FALSE(set.rules().at(3).match_subdomains);
  EXPECT_TRUE(set.rules().at(4).match_subdomains);

  EXPECT_EQ(Matches(set, "http://example.com/"), std::set<uint64_t>{0});
  EXPECT_EQ(Matches(set, "https://a.b.example.com/x"), std::set<uint64_t>{0});
  // The text ends in "example.com" but not at a label boundary, so it must not count as a
  // subdomain.
  EXPECT_TRUE(Matches(set, "https://notexample.com/").empty());
  // A leading dot: that host only.
  EXPECT_EQ(Matches(set, "https://exact.test/"), std::set<uint64_t>{1});
  EXPECT_TRUE(Matches(set, "https://a.exact.test/").empty());
  // An address matches only itself.
  EXPECT_EQ(Matches(set, "http://10.0.0.1/"), std::set<uint64_t>{2});
  EXPECT_TRUE(Matches(set, "http://110.0.0.1/").empty());
  EXPECT_EQ(Matches(set, "https://sub.other.test/"), std::set<uint64_t>{4});
  EXPECT_TRUE(Matches(set, "https://other.test/").empty());

  // Replaced whole: the old rules are gone and ids start again at 0.
  set.Replace({"new.test"}, {});
  ASSERT_EQ(set.rules().size(), 1u);
  EXPECT_TRUE(Matches(set, "http://example.com/").empty());
  EXPECT_EQ(Matches(set, "http://new.test/"), std::set<uint64_t>{0});
}

TEST(HostRuleSetTest, MalformedHashesAreSkipped) {
  const std::string a = "sha256/" + std::string(43, 'A') + "=";
  const std::string b = "sha256/" + std::string(43, 'B') + "=";
  HostRuleSet set;
  set.Replace({}, {a, "sha256/short", "sha1/" + std::string(27, 'A') + "=", b,
                   a, "garbage"});
  // Six strings leave two hashes: the repeated one collapses in the set, and the short, "sha1/"
  // and unprefixed ones are skipped.
  ASSERT_EQ(set.key_hashes().size(), 2u);
  HostRuleSet::KeyHash zeros{};
  EXPECT_TRUE(set.key_hashes().contains(zeros));
  set.Replace({}, {});
  EXPECT_TRUE(set.key_hashes().empty());
}

}  // namespace
}  // namespace network
