/*
 * Checks how rule sets file and look up rules, using hand-made sources and a clock the tests move
 * themselves. Domain, Exact and Source build the input, BuildRuleSets or AddRule turns it into
 * sets, and Found reduces a lookup to the integer setting of the rule that answered. Giving
 * competing rules different settings lets one number show which rule won. The cases cover host
 * specificity, the order of the indexes, expiry, change reporting, grouping by provider and
 * precedence within one host.
 */
#include "services/network/cookies/host_indexed_rules.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace network {
namespace {

// Leaves the domain wildcard as Wildcard() sets it, so the pattern also covers subdomains:
// Domain("c.test") answers for "x.c.test".
SettingPattern Domain(std::string host) {
  SettingPatternParts parts = SettingPatternParts::Wildcard();
  parts.host = std::move(host);
  return SettingPattern(std::move(parts), true);
}

// Clearing the domain wildcard limits the pattern to the host itself.
SettingPattern Exact(std::string host) {
  SettingPatternParts parts = SettingPatternParts::Wildcard();
  parts.host = std::move(host);
  parts.domain_wildcard = false;
  return SettingPattern(std::move(parts), true);
}

ContentRuleSource Source(SettingPattern primary, SettingPattern secondary,
                         int32_t setting, int32_t provider = 0) {
  return ContentRuleSource(std::move(primary), std::move(secondary),
                           base::ValueFromInt(setting), SettingRuleMetadata(),
                           provider, false);
}

// Time stands still at 5000 microseconds until a test assigns `now`, so expiry never depends on
// how fast the test runs.
struct FixedClock : base::WallClockSource {
  base::WallTime Now() override { return now; }
  base::WallTime now = base::WallTime::FromMicroseconds(5000);
};

// The setting of the rule found for (primary, secondary), 0 for none.
int32_t Found(const HostIndexedRuleSet& set, const char* primary,
              const char* secondary = "https://top.test/") {
  // Returning 0 for "no rule" is unambiguous only while the tests give their rules nonzero
  // settings, here 1, 2 and 4.
  const HostIndexedRuleSet::Rule* rule =
      set.FindRule(url::CanonicalURL(primary), url::CanonicalURL(secondary));
  return rule ? ValueToSetting(rule->second.value.get()) : 0;
}

TEST(HostIndexedRulesTest, TheMostSpecificHostIsTriedFirst) {
  FixedClock clock;
  std::vector<HostIndexedRuleSet> sets = BuildRuleSets(
      {Source(Domain("c.test"), SettingPattern::Wildcard(), 1),
       Source(Domain("b.c.test"), SettingPattern::Wildcard(), 2),
       Source(Exact("127.0.0.1"), SettingPattern::Wildcard(), 4),
       Source(Domain("0.0.1"), SettingPattern::Wildcard(), 2)},
      &clock);
  ASSERT_EQ(sets.size(), 1u);
  const HostIndexedRuleSet& set = sets[0];
  // Filed under "b.c.test", one label shorter than the host, it wins over
  // the rule two labels shorter.
  EXPECT_EQ(Found(set, "https://a.b.c.test/"), 2);
  EXPECT_EQ(Found(set, "https://x.c.test/"), 1);
  // A trailing dot on the host does not change which rule is found.
  EXPECT_EQ(Found(set, "https://a.b.c.test./"), 2);
  // An IP literal looks up only its exact entry, never "0.0.1".
  EXPECT_EQ(Found(set, "https://127.0.0.1/"), 4);
  EXPECT_EQ(Found(set, "https://10.0.0.1/"), 0);
  EXPECT_EQ(Found(set, "https://d.test/"), 0);
}

TEST(HostIndexedRulesTest, SecondaryIndexAndHostlessRulesComeAfter) {
  FixedClock clock;
  std::vector<HostIndexedRuleSet> sets = BuildRuleSets(
      {Source(SettingPattern::Wildcard(), Domain("top.test"), 2),
       Source(SettingPattern::Wildcard(), SettingPattern::Wildcard(), 1),
       Source(Domain("a.test"), Domain("top.test"), 4)},
      &clock);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(Found(sets[0], "https://a.test/"), 4);
  // No primary entry covers "b.test", so the secondary index answers through "top.test" with 2,
  // ahead of the host-less rule's 1.
  EXPECT_EQ(Found(sets[0], "https://b.test/"), 2);
  // "other.test" is in neither index, which leaves the host-less rule.
  EXPECT_EQ(Found(sets[0], "https://b.test/", "https://other.test/"), 1);
  // The primary index matched by host, but its rule needs "top.test".
  EXPECT_EQ(Found(sets[0], "https://a.test/", "https://other.test/"), 1);
  EXPECT_EQ(sets[0].size(), 3u);
}

TEST(HostIndexedRulesTest, ExpiredRulesAreSkipped) {
  FixedClock clock;
  ContentRuleSource expiring = Source(Domain("a.test"), SettingPattern::Wildcard(), 2);
  // The rule expires 1000 microseconds after the clock's starting time.
  expiring.metadata.SetExpirationAndLifetime(
      base::WallTime::FromMicroseconds(6000), base::TimeDelta::FromSeconds(1));
  std::vector<HostIndexedRuleSet> sets = BuildRuleSets(
      {expiring, Source(Domain("test"), SettingPattern::Wildcard(), 1)}, &clock);
  EXPECT_EQ(Found(sets[0], "https://a.test/"), 2);
  // A rule counts as expired at the very microsecond of its expiration, not just after it. The
  // lookup then goes on to the parent domain "test" and finds 1.
  clock.now = base::WallTime::FromMicroseconds(6000);
  EXPECT_EQ(Found(sets[0], "https://a.test/"), 1);
}

TEST(HostIndexedRulesTest, AddRuleReportsChangesAndSetsFollowProviders) {
  FixedClock clock;
  HostIndexedRuleSet set(0, false, &clock);
  const lumom::HeldValue block(base::ValueFromInt(2));
  EXPECT_TRUE(set.AddRule(Domain("a.test"), SettingPattern::Wildcard(), block,
                          SettingRuleMetadata()));
  // The same patterns, value and metadata again: nothing changes, so the answer is false.
  EXPECT_FALSE(set.AddRule(Domain("a.test"), SettingPattern::Wildcard(), block,
                           SettingRuleMetadata()));
  SettingRuleMetadata other;
  other.session_model = 1;
  // A difference in the metadata alone counts as a change.
  EXPECT_TRUE(set.AddRule(Domain("a.test"), SettingPattern::Wildcard(), block,
                          other));
  EXPECT_TRUE(set.AddRule(Domain("a.test"), SettingPattern::Wildcard(),
                          lumom::HeldValue(base::ValueFromInt(1)), other));
  // The patterns are the key, so the later calls replaced the first rule's contents instead of
  // adding rules.
  EXPECT_EQ(set.size(), 1u);

  // Providers 2, 2, 5, 2 give three sets, because a source can join only the last set: the final 2
  // does not go back to the first one.
  std::vector<HostIndexedRuleSet> sets = BuildRuleSets(
      {Source(Domain("a.test"), SettingPattern::Wildcard(), 1, 2),
       Source(Domain("b.test"), SettingPattern::Wildcard(), 1, 2),
       Source(Domain("c.test"), SettingPattern::Wildcard(), 1, 5),
       Source(Domain("d.test"), SettingPattern::Wildcard(), 1, 2)},
      &clock);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].provider_type(), 2);
  EXPECT_EQ(sets[0].size(), 2u);
  EXPECT_EQ(sets[1].provider_type(), 5);
  EXPECT_EQ(sets[2].provider_type(), 2);
}

TEST(HostIndexedRulesTest, RulesOfOneHostStandInPrecedenceOrder) {
  FixedClock clock;
  HostIndexedRuleSet set(0, false, &clock);
  const lumom::HeldValue allow(base::ValueFromInt(1));
  const lumom::HeldValue block(base::ValueFromInt(2));
  SettingPatternParts https = SettingPatternParts::Wildcard();
  https.host = "a.test";
  https.scheme = "https";
  https.scheme_wildcard = false;
  // Added in the opposite order, the more specific rule is still met first.
  set.AddRule(Domain("a.test"), SettingPattern::Wildcard(), allow, {});
  set.AddRule(SettingPattern(https, true), SettingPattern::Wildcard(), block, {});
  EXPECT_EQ(Found(set, "https://a.test/"), 2);
  // The https rule does not match this scheme, so the search goes on to the next rule of the same
  // host.
  EXPECT_EQ(Found(set, "http://a.test/"), 1);
  std::vector<int32_t> order;
  set.ForEachRule([&order](const HostIndexedRuleSet::Rule& rule) {
    order.push_back(ValueToSetting(rule.second.value.get()));
  });
  // ForEachRule shows the stored order directly: block (2) stands before allow (1) although allow
  // was added first.
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1}));
}

}  // namespace
}  // namespace network
