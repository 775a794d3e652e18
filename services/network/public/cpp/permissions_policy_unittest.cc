/*
 * Checks the built-in feature lists, the choice between them for an origin, the unload
 * restriction, the byte form of the inherited set and the enabled check of a policy. The lists and
 * the restriction's allow list are fixed on first use in a process, so tests that change what goes
 * into them run in a child process, while the rest use scoped overrides that end with their block.
 * The policy tests go through PolicyFor, which builds a policy with FromParts and by default sets
 * all inherited bits, so that answers depend on declarations and defaults alone.
 */
#include "services/network/public/cpp/permissions_policy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/command_line.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "url/canonical_url.h"

namespace network {
namespace {

using Default = PermissionsPolicyFeatureDefault;

url::SecurityOrigin Origin(std::string_view url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

TEST(PermissionsPolicyFeatureListTest, BuiltInTables) {
  // With no feature or switch on, the two lists may differ only in feature 104. The loop walks the
  // standard list alone. Equal sizes, together with at(), which throws for an absent key, show
  // that both lists hold the same features.
  const PermissionsPolicyFeatureList& standard = StandardFeatureList();
  const PermissionsPolicyFeatureList& restricted = RestrictedFeatureList();
  ASSERT_EQ(standard.size(), 109u);
  ASSERT_EQ(restricted.size(), 109u);
  size_t all = 0;
  size_t differing = 0;
  for (const auto& [feature, value] : standard) {
    if (value == Default::kEnableForAll) ++all;
    EXPECT_NE(value, Default::kEnableForNone) << feature;
    if (restricted.at(feature) != value) {
      ++differing;
      EXPECT_EQ(feature, 104);
    }
  }
  // None of the 109 standard defaults is kEnableForNone, so 28 for all leaves 81 for self. The
  // restricted list changes one of the 28 to none.
  EXPECT_EQ(all, 28u);
  EXPECT_EQ(differing, 1u);
  EXPECT_EQ(standard.at(104), Default::kEnableForAll);
  EXPECT_EQ(restricted.at(104), Default::kEnableForNone);
  // Only 109 of the 147 feature numbers are in the list, so 38 numbers are valid but have no
  // default. This loop samples some of them.
  for (int32_t missing : {0, 9, 12, 15, 16, 21, 30, 32, 40, 45, 49, 57, 65, 68, 82, 88,
                          94, 96, 123, 127}) {
    EXPECT_FALSE(standard.contains(missing)) << missing;
  }
  EXPECT_EQ(standard.at(146), Default::kEnableForSelf);
  EXPECT_EQ(standard.at(140), Default::kEnableForAll);
  // Nothing switched on: every origin, of any scheme, gets the standard list.
  EXPECT_EQ(&FeatureListForOrigin(Origin("https://a.example")), &standard);
  // Neither a ws origin nor an opaque one changes the choice while "DeprecateUnload" is off,
  // although UnloadRestrictionApplies by itself answers true in that state.
  EXPECT_EQ(&FeatureListForOrigin(Origin("ws://a.example")), &standard);
  EXPECT_EQ(&FeatureListForOrigin(url::SecurityOrigin()), &standard);
}

// The feature lists are built once per process, so the switched defaults
// are shown in a child of its own (gtest's "threadsafe" death-test style):
// "AdInterestGroupAPIRestrictedPolicyByDefault" gives features 91 and 92
// default self, and the local-network switch gives 136, 144 and 145 default
// all, in both lists. The child exits with 0 when every check held.
TEST(PermissionsPolicyFeatureListTest, SwitchedDefaultsReachBothLists) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The feature and the switch are set before the first call to either list function, because that
  // call fixes the defaults for the rest of the child's life. EXPECT_EXIT needs both the exit code
  // 0 and "held" on stderr, so a child that ends early for another reason does not pass.
  // std::_Exit ends the child without running destructors or gtest's own shutdown.
  EXPECT_EXIT(
      {
        base::ScopedFeatureStateForTesting ads("AdInterestGroupAPIRestrictedPolicyByDefault",
                                               true);
        base::ScopedCommandLineForTesting command_line;
        command_line.line().AppendSwitch(
            "local-network-access-permissions-policy-default-enabled");
        bool held = true;
        for (const PermissionsPolicyFeatureList* list :
             {&StandardFeatureList(), &RestrictedFeatureList()}) {
          for (int32_t feature : {91, 92})
            held &= list->at(feature) == Default::kEnableForSelf;
          for (int32_t feature : {136, 144, 145})
            held &= list->at(feature) == Default::kEnableForAll;
        }
        std::fprintf(stderr, "%s\n", held ? "held" : "failed");
        std::_Exit(held ? 0 : 1);
      },
      testing::ExitedWithCode(0), "held");
}

// The hosts of `count` http origins that the unload restriction reaches.
std::set<std::string> RestrictedHosts(int count) {
  // A std::set keeps the hosts sorted, which std::includes relies on when one result is compared
  // with another.
  std::set<std::string> hosts;
  for (int i = 0; i < count; ++i) {
    const std::string host = "h" + std::to_string(i) + ".example";
    if (UnloadRestrictionApplies(Origin("https://" + host))) hosts.insert(host);
  }
  return hosts;
}

// By bucket, the restriction reaches every host at 100 percent, none at 0,
// a growing set as the percentage grows, another set for another bucket,
// and never an origin outside http and https. With "DeprecateUnload" on, a
// restricted origin gets the restricted feature list.
TEST(UnloadRestrictionTest, BucketsDecideWhichHostsAreRestricted) {
  // With neither the bucket nor the allow-list feature on, nothing narrows the restriction, so
  // even a ws origin is reached. The same kind of origin is left out further down, once the bucket
  // feature is on.
  EXPECT_TRUE(UnloadRestrictionApplies(Origin("ws://a.example")));  // Nothing on.
  base::ScopedFeatureStateForTesting deprecate("DeprecateUnload", true);
  base::ScopedFeatureStateForTesting by_bucket("DeprecateUnloadByBucket", true);
  // The percentage is a parameter of one feature and the bucket number a parameter of another.
  // Both overrides last until the lambda returns, so the hosts are worked out while they hold, and
  // the next call starts afresh.
  auto at = [](int percent, int bucket) {
    base::ScopedFeatureParamsForTesting rollout(
        kDeprecateUnload, {{"rollout_percent", std::to_string(percent)}});
    base::ScopedFeatureParamsForTesting place(
        kDeprecateUnloadByBucket, {{"rollout_bucket", std::to_string(bucket)}});
    return RestrictedHosts(100);
  };
  EXPECT_EQ(at(100, 0).size(), 100u);
  EXPECT_TRUE(at(0, 0).empty());
  // The strict bounds matter: with 0 or 100 hosts in either set, the subset check below could pass
  // without showing that hosts are really divided.
  const std::set<std::string> thirty = at(30, 0), seventy = at(70, 0);
  EXPECT_GT(thirty.size(), 0u);
  EXPECT_LT(thirty.size(), seventy.size());
  EXPECT_LT(seventy.size(), 100u);
  // A host restricted at 30 percent must still be restricted at 70, so raising the percentage only
  // adds hosts.
  EXPECT_TRUE(std::includes(seventy.begin(), seventy.end(), thirty.begin(), thirty.end()));
  // The percentage is the same, so the difference comes from the bucket number alone.
  EXPECT_NE(at(50, 0), at(50, 1));
  EXPECT_FALSE(UnloadRestrictionApplies(Origin("ws://h1.example")));
  EXPECT_FALSE(UnloadRestrictionApplies(url::SecurityOrigin()));

  // The lists need a process command line.
  base::ScopedCommandLineForTesting command_line;
  {
    // "DeprecateUnload" is on here, yet at 0 percent the origin is not restricted and keeps the
    // standard list. The block ends this override before the 100 percent one is made.
    base::ScopedFeatureParamsForTesting none(kDeprecateUnload, {{"rollout_percent", "0"}});
    EXPECT_EQ(&FeatureListForOrigin(Origin("https://a.example")), &StandardFeatureList());
  }
  base::ScopedFeatureParamsForTesting all(kDeprecateUnload, {{"rollout_percent", "100"}});
  EXPECT_EQ(&FeatureListForOrigin(Origin("https://a.example")), &RestrictedFeatureList());
  // The switch outweighs a restriction that reaches every host. It is added after the lists were
  // built and still takes effect, so the choice between the lists is made on each call and only
  // their contents are fixed.
  command_line.line().AppendSwitch("force-permission-policy-unload-default-enabled");
  EXPECT_EQ(&FeatureListForOrigin(Origin("https://a.example")), &StandardFeatureList());
}

// The allow list is read once per process, so the case runs in a child of
// its own (gtest's "threadsafe" death-test style starts this binary afresh);
// the child exits with 0 when every check held.
TEST(UnloadRestrictionTest, TheAllowListNamesTheRestrictedHosts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The list value has spaces around its names and a blank entry in the middle. The checks on
  // a.example and b.example show that the spaces are trimmed, and the one on c.example that the
  // blank entry does not turn the list into one that matches every host. A listed host counts
  // under http and https but not under ws.
  EXPECT_EXIT(
      {
        base::ScopedFeatureStateForTesting by_list("DeprecateUnloadByAllowList", true);
        base::ScopedFeatureParamsForTesting list(
            kDeprecateUnloadByAllowList, {{"allowlist", " b.example, ,a.example "}});
        const bool held = UnloadRestrictionApplies(Origin("https://a.example")) &&
                          UnloadRestrictionApplies(Origin("http://b.example")) &&
                          !UnloadRestrictionApplies(Origin("https://c.example")) &&
                          !UnloadRestrictionApplies(Origin("ws://a.example"));
        std::fprintf(stderr, "%s\n", held ? "held" : "failed");
        std::_Exit(held ? 0 : 1);
      },
      testing::ExitedWithCode(0), "held");
}

// "DeprecateUnload" alone restricts every origin, whatever its scheme, and
// a restricted origin's policy sees feature 104 (unload) default to none.
TEST(UnloadRestrictionTest, DeprecateUnloadAloneRestrictsEveryOrigin) {
  base::ScopedCommandLineForTesting command_line;
  base::ScopedFeatureStateForTesting deprecate("DeprecateUnload", true);
  // The default-constructed origin is opaque and stands for the case without a usable scheme or
  // host.
  for (const url::SecurityOrigin& origin :
       {Origin("https://a.example"), Origin("http://b.example"),
        Origin("ws://c.example"), url::SecurityOrigin()}) {
    SCOPED_TRACE(origin.Serialize());
    EXPECT_EQ(&FeatureListForOrigin(origin), &RestrictedFeatureList());
  }
  PermissionsPolicy policy;
  // All 19 inherited bytes are 0xFF, so a false answer for 104 can't come from a cleared inherited
  // bit. It comes from the restricted list's default of none, even though the origin asked about
  // is the policy's own.
  ASSERT_TRUE(PermissionsPolicy::FromParts(Origin("https://a.example"), false, {},
                                           std::string(19, '\xFF'), &policy));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(104, Origin("https://a.example"),
                                                false));
}

// An empty allow list restricts every http and https origin and no other;
// the list is read once per process, hence the child of its own.
TEST(UnloadRestrictionTest, AnEmptyAllowListRestrictsEveryWebOrigin) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The feature is switched on without setting its "allowlist" parameter, which gives the empty
  // list. The ws and the opaque origin show that "every host" still means http and https only.
  EXPECT_EXIT(
      {
        base::ScopedFeatureStateForTesting by_list("DeprecateUnloadByAllowList", true);
        const bool held = UnloadRestrictionApplies(Origin("https://a.example")) &&
                          UnloadRestrictionApplies(Origin("http://b.example")) &&
                          !UnloadRestrictionApplies(Origin("ws://a.example")) &&
                          !UnloadRestrictionApplies(url::SecurityOrigin());
        std::fprintf(stderr, "%s\n", held ? "held" : "failed");
        std::_Exit(held ? 0 : 1);
      },
      testing::ExitedWithCode(0), "held");
}

TEST(InheritedFeatureSetTest, WireForm) {
  InheritedFeatureSet set;
  EXPECT_EQ(set.ToBytes(), "");
  // Feature 0 is bit 0 of the last byte. The 18 zero bytes in front of it are dropped, which
  // leaves the single byte 0x01.
  set.Set(0);
  EXPECT_EQ(set.ToBytes(), std::string("\x01", 1));
  // Feature 146 is in byte 18 - 18 = 0, so no leading zero byte is left and all 19 bytes are
  // written.
  set.Set(146);
  std::string bytes = set.ToBytes();
  ASSERT_EQ(bytes.size(), 19u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x04);  // 146 = 18 * 8 + 2

  InheritedFeatureSet read;
  EXPECT_TRUE(read.FromBytes(bytes));
  EXPECT_EQ(read, set);
  EXPECT_TRUE(read.Contains(146));
  EXPECT_FALSE(read.Contains(145));
  // Two bytes land in positions 17 and 18. Bit 7 of byte 17 is feature 8 + 7 = 15, and bit 0 of
  // byte 18 is feature 0. Reading replaces the whole set, so 146 from the earlier read is gone.
  EXPECT_TRUE(read.FromBytes(std::string("\x80\x01", 2)));
  EXPECT_TRUE(read.Contains(15));
  EXPECT_TRUE(read.Contains(0));
  EXPECT_FALSE(read.Contains(146));
  EXPECT_FALSE(read.FromBytes(std::string(20, '\xFF')));
  EXPECT_TRUE(read.Contains(15));  // unchanged by the refused read
  read.Clear();
  EXPECT_EQ(read.ToBytes(), "");
}

TEST(InheritedFeatureSetDeathTest, FeatureOutOfRangeStops) {
  InheritedFeatureSet set;
  // 147 = 18 * 8 + 3 would still fall inside the 19 bytes, which have room for 152 bits. The limit
  // is therefore the feature count, not the size of the array.
  EXPECT_DEATH(set.Contains(147), "");
}

std::string AllInherited() { return std::string(19, '\xFF'); }

// Uses EXPECT_TRUE because gtest's ASSERT macros can't be used in a function that returns a value.
// A refused read is reported as a failure, but the test goes on with the policy as it stands.
PermissionsPolicy PolicyFor(std::string_view origin,
                            std::vector<PermissionsPolicyDeclaration> declarations,
                            std::string inherited = AllInherited(),
                            bool enable_for_none = false) {
  PermissionsPolicy policy;
  EXPECT_TRUE(PermissionsPolicy::FromParts(Origin(origin), enable_for_none,
                                           declarations, inherited, &policy));
  return policy;
}

CSPSource Source(std::string_view expression) {
  CSPSource source;
  std::vector<std::string> errors;
  EXPECT_TRUE(ParseCSPSource(CSPDirectiveName::kScriptSrc, expression, &source, &errors));
  return source;
}

TEST(PermissionsPolicyTest, ReadingRefusesBadParts) {
  PermissionsPolicy policy;
  // "a.example" parses as a source expression, but it carries no scheme, and that alone makes
  // FromParts refuse the whole policy.
  PermissionsPolicyDeclaration no_scheme;
  no_scheme.feature = 5;
  no_scheme.allowed_origins.push_back(Source("a.example"));
  EXPECT_FALSE(PermissionsPolicy::FromParts(Origin("https://a.example"), false,
                                            {no_scheme}, "", &policy));
  EXPECT_FALSE(PermissionsPolicy::FromParts(Origin("https://a.example"), false, {},
                                            std::string(20, '\x01'), &policy));
  // Nineteen bytes is the longest inherited form accepted, one fewer than in the refused call
  // above.
  EXPECT_TRUE(PermissionsPolicy::FromParts(Origin("https://a.example"), true, {},
                                           std::string(19, '\x01'), &policy));
  EXPECT_TRUE(policy.enable_for_none_defaults());
  EXPECT_EQ(policy.feature_list(), &StandardFeatureList());
  // A default policy refers to the restricted list until it is read.
  EXPECT_EQ(PermissionsPolicy().feature_list(), &RestrictedFeatureList());
}

TEST(PermissionsPolicyTest, FeatureChecks) {
  const url::SecurityOrigin self = Origin("https://a.example");
  const url::SecurityOrigin other = Origin("https://b.example");
  // Each default-constructed origin is opaque and equal only to itself and its copies. The checks
  // on feature 3 depend on passing this very value.
  const url::SecurityOrigin opaque;

  PermissionsPolicyDeclaration all;
  all.feature = 1;
  all.matches_all_origins = true;
  all.reporting_endpoint = "ep";
  // This declaration matches no origin. If it replaced or was merged into the first one, feature 1
  // would be off for b.example or its endpoint would be "later".
  PermissionsPolicyDeclaration second_for_1;
  second_for_1.feature = 1;
  second_for_1.reporting_endpoint = "later";
  PermissionsPolicyDeclaration wildcard;
  wildcard.feature = 2;
  wildcard.allowed_origins.push_back(Source("https://*.a.b"));
  PermissionsPolicyDeclaration opaque_only;
  opaque_only.feature = 3;
  opaque_only.self_if_matches = opaque;

  PermissionsPolicy policy = PolicyFor("https://a.example",
                                       {all, second_for_1, wildcard, opaque_only});
  // The first declaration of a feature wins.
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(1, other, false));
  // matches_all_origins does not reach opaque origins; they have the separate flag
  // matches_opaque_src, which is unset here.
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(1, opaque, false));
  EXPECT_EQ(policy.GetReportingEndpoint(1), "ep");
  EXPECT_EQ(policy.GetReportingEndpoint(2), "");

  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(2, Origin("https://x.a.b"), false));
  // The wildcard needs at least one label before a.b, so the bare host fails, and the http origin
  // below fails on the scheme.
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(2, Origin("https://a.b"), false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(2, Origin("http://x.a.b"), false));

  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(3, opaque, false));
  // A new opaque origin differs from the declared one, so it does not match.
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(3, url::SecurityOrigin(), false));

  // Feature 4 defaults to self; 13 to all.
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(4, self, false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(4, other, false));
  // The override treats the default as if it were for all origins. It matters only for features
  // without a declaration, such as 4.
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(4, other, true));
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(13, other, false));
  // Below 147 but not in the list: not enabled, and the process goes on.
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(9, self, false));
  // With the override the answer is true even though the list has no default for 9.
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(9, self, true));

  std::vector<PermissionsPolicyDeclaration> written = policy.ToDeclarations();
  // Four declarations went in and three come out, because the second one for feature 1 was
  // dropped. They are in feature order, so index 2 is feature 3.
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].feature, 1);
  EXPECT_TRUE(written[0].matches_all_origins);
  // The endpoint is not part of the written declaration, though GetReportingEndpoint still returns
  // "ep" for feature 1.
  EXPECT_FALSE(written[0].reporting_endpoint);
  ASSERT_TRUE(written[2].self_if_matches);
  EXPECT_TRUE(written[2].self_if_matches->SameAs(opaque));
}

TEST(PermissionsPolicyTest, InheritedBitClearDisablesEverything) {
  PermissionsPolicyDeclaration all;
  all.feature = 1;
  all.matches_all_origins = true;
  all.matches_opaque_src = true;
  // Only features 0-7 inherited, without 1.
  PermissionsPolicy policy =
      PolicyFor("https://a.example", {all}, std::string("\xFD", 1));
  // 0xFD is 11111101 in binary, so bit 1 is clear. That outweighs the declaration for all origins,
  // the override and the origin being the policy's own.
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(1, Origin("https://a.example"), true));
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(2, Origin("https://a.example"), false));
  // Feature 13 defaults to all, but its bit is in byte 17, which the one-byte input leaves at
  // zero.
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(13, Origin("https://a.example"), false));
}

TEST(PermissionsPolicyTest, CopiesAreDeepAndMovesEmpty) {
  PermissionsPolicyDeclaration all;
  all.feature = 1;
  all.matches_all_origins = true;
  PermissionsPolicy policy = PolicyFor("https://a.example", {all});
  // The copy is taken before the move and must keep its allowlist afterwards.
  PermissionsPolicy copy = policy;
  EXPECT_EQ(copy.allowlists().size(), 1u);
  PermissionsPolicy moved = std::move(policy);
  EXPECT_TRUE(moved.IsFeatureEnabledForOrigin(1, Origin("https://z.example"), false));
  EXPECT_TRUE(policy.allowlists().empty());  // NOLINT(bugprone-use-after-move)
  // A moved-from policy has lost its feature list as well, so it must be assigned again before it
  // is asked about features.
  EXPECT_EQ(policy.feature_list(), nullptr);
  // The lists belong to the process, so copies share the pointer and do not own what it points to.
  EXPECT_EQ(copy.feature_list(), moved.feature_list());
}

TEST(PermissionsPolicyDeathTest, FeatureOutOfRangeStops) {
  PermissionsPolicy policy = PolicyFor("https://a.example", {});
  EXPECT_DEATH(policy.IsFeatureEnabledForOrigin(147, url::SecurityOrigin(), false), "");
}

}  // namespace
}  // namespace network
