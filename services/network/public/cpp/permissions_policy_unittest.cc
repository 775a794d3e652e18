#include "services/network/public/cpp/permissions_policy.h"

#include <gtest/gtest.h>

#include "url/canonical_url.h"

namespace network {
namespace {

using Default = PermissionsPolicyFeatureDefault;

url::SecurityOrigin Origin(std::string_view url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

TEST(PermissionsPolicyFeatureListTest, BuiltInTables) {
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
  EXPECT_EQ(all, 28u);
  EXPECT_EQ(differing, 1u);
  EXPECT_EQ(standard.at(104), Default::kEnableForAll);
  EXPECT_EQ(restricted.at(104), Default::kEnableForNone);
  for (int32_t missing : {0, 9, 12, 15, 16, 21, 30, 32, 40, 45, 49, 57, 65, 68, 82, 88,
                          94, 96, 123, 127}) {
    EXPECT_FALSE(standard.contains(missing)) << missing;
  }
  EXPECT_EQ(standard.at(146), Default::kEnableForSelf);
  EXPECT_EQ(standard.at(140), Default::kEnableForAll);
  // Nothing switched on: every origin, of any scheme, gets the standard list.
  EXPECT_EQ(&FeatureListForOrigin(Origin("https://a.example")), &standard);
  EXPECT_EQ(&FeatureListForOrigin(Origin("ws://a.example")), &standard);
  EXPECT_EQ(&FeatureListForOrigin(url::SecurityOrigin()), &standard);
}

TEST(InheritedFeatureSetTest, WireForm) {
  InheritedFeatureSet set;
  EXPECT_EQ(set.ToBytes(), "");
  set.Set(0);
  EXPECT_EQ(set.ToBytes(), std::string("\x01", 1));
  set.Set(146);
  std::string bytes = set.ToBytes();
  ASSERT_EQ(bytes.size(), 19u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0x04);  // 146 = 18 * 8 + 2

  InheritedFeatureSet read;
  EXPECT_TRUE(read.FromBytes(bytes));
  EXPECT_EQ(read, set);
  EXPECT_TRUE(read.Contains(146));
  EXPECT_FALSE(read.Contains(145));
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
  EXPECT_DEATH(set.Contains(147), "");
}

std::string AllInherited() { return std::string(19, '\xFF'); }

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
  PermissionsPolicyDeclaration no_scheme;
  no_scheme.feature = 5;
  no_scheme.allowed_origins.push_back(Source("a.example"));
  EXPECT_FALSE(PermissionsPolicy::FromParts(Origin("https://a.example"), false,
                                            {no_scheme}, "", &policy));
  EXPECT_FALSE(PermissionsPolicy::FromParts(Origin("https://a.example"), false, {},
                                            std::string(20, '\x01'), &policy));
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
  const url::SecurityOrigin opaque;

  PermissionsPolicyDeclaration all;
  all.feature = 1;
  all.matches_all_origins = true;
  all.reporting_endpoint = "ep";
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
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(1, opaque, false));
  EXPECT_EQ(policy.GetReportingEndpoint(1), "ep");
  EXPECT_EQ(policy.GetReportingEndpoint(2), "");

  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(2, Origin("https://x.a.b"), false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(2, Origin("https://a.b"), false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(2, Origin("http://x.a.b"), false));

  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(3, opaque, false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(3, url::SecurityOrigin(), false));

  // Feature 4 defaults to self; 13 to all.
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(4, self, false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(4, other, false));
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(4, other, true));
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(13, other, false));
  // Below 147 but not in the list: not enabled, and the process goes on.
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(9, self, false));
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(9, self, true));

  std::vector<PermissionsPolicyDeclaration> written = policy.ToDeclarations();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0].feature, 1);
  EXPECT_TRUE(written[0].matches_all_origins);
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
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(1, Origin("https://a.example"), true));
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(2, Origin("https://a.example"), false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(13, Origin("https://a.example"), false));
}

TEST(PermissionsPolicyTest, CopiesAreDeepAndMovesEmpty) {
  PermissionsPolicyDeclaration all;
  all.feature = 1;
  all.matches_all_origins = true;
  PermissionsPolicy policy = PolicyFor("https://a.example", {all});
  PermissionsPolicy copy = policy;
  EXPECT_EQ(copy.allowlists().size(), 1u);
  PermissionsPolicy moved = std::move(policy);
  EXPECT_TRUE(moved.IsFeatureEnabledForOrigin(1, Origin("https://z.example"), false));
  EXPECT_TRUE(policy.allowlists().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(policy.feature_list(), nullptr);
  EXPECT_EQ(copy.feature_list(), moved.feature_list());
}

TEST(PermissionsPolicyDeathTest, FeatureOutOfRangeStops) {
  PermissionsPolicy policy = PolicyFor("https://a.example", {});
  EXPECT_DEATH(policy.IsFeatureEnabledForOrigin(147, url::SecurityOrigin(), false), "");
}

}  // namespace
}  // namespace network
