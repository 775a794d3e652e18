/*
 * Tests the conversion from the smallest part up: single allowed origins, then declarations, then
 * whole policies, and last a policy that is read, written and compared with its record. The
 * helpers at the top build records that are valid by default, so a case spells out only the part
 * it is about. Refusals are tested next to a close neighbour that is accepted, which shows that
 * the tested part is the cause.
 */
#include "services/network/public/bindings/permissions_policy_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/canonical_url.h"

namespace network {
namespace {

// The bit positions are repeated here because the converter keeps its own constants in an unnamed
// namespace. A changed layout therefore fails these tests instead of moving with them.
constexpr uint64_t kHostWildcard = uint64_t{1} << 32;
constexpr uint64_t kPortWildcard = uint64_t{1} << 33;

lumom::OriginRecord OriginRecordOf(std::string scheme, std::string host,
                                   uint16_t port) {
  lumom::OriginRecord record;
  record.scheme = std::move(scheme);
  record.host = std::move(host);
  record.port = port;
  return record;
}

// `scalars` is the whole packed word, not just a port: 443 is a plain port, 0xFFFFFFFF stands for
// no port, and a wildcard is ORed in above bit 31.
lumom::AllowlistOrigin Allowed(std::string scheme, std::string host,
                               uint64_t scalars) {
  return lumom::AllowlistOrigin{std::move(scheme), std::move(host), scalars};
}

lumom::PolicyDeclaration Declaration(uint32_t feature, uint32_t flags,
                                     std::vector<lumom::AllowlistOrigin> allowed) {
  lumom::PolicyDeclaration declaration;
  declaration.feature = feature;
  declaration.flags = flags;
  declaration.allowed_origins = std::move(allowed);
  return declaration;
}

// The default inherited set is 19 bytes with each bit on, the greatest length that the reader
// accepts. The origin is fixed and valid, so a test of a bad origin has to replace it afterwards.
lumom::PermissionsPolicyRecord PolicyRecord(
    std::vector<lumom::PolicyDeclaration> declarations,
    std::string inherited = std::string(19, '\xFF'), uint64_t scalars = 0) {
  lumom::PermissionsPolicyRecord record;
  record.origin = OriginRecordOf("https", "a.example", 443);
  record.scalars = scalars;
  record.declarations = std::move(declarations);
  record.text = std::move(inherited);
  return record;
}

url::SecurityOrigin Origin(std::string_view url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

TEST(PermissionsPolicyRecordTest, AllowedOrigins) {
  // The port wildcard case has nothing in its low 32 bits, so its port reads as 0 and not as -1;
  // the wildcard bit does not change how the port is read.
  const struct {
    const char* name;
    lumom::AllowlistOrigin record;
    bool accepted;
    CSPSource want;
  } cases[] = {
      {"plain", Allowed("https", "b.example", 8443), true,
       {"https", "b.example", 8443, "", false, false}},
      {"no port", Allowed("https", "b.example", 0xFFFFFFFF), true,
       {"https", "b.example", -1, "", false, false}},
      {"host wildcard", Allowed("https", "b.example", kHostWildcard | 0xFFFFFFFF),
       true, {"https", "b.example", -1, "", true, false}},
      {"port wildcard", Allowed("wss", "b.example", kPortWildcard), true,
       {"wss", "b.example", 0, "", false, true}},
      {"empty host", Allowed("data", "", 0xFFFFFFFF), true,
       {"data", "", -1, "", false, false}},
      {"no scheme", Allowed("", "b.example", 443), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CSPSource source;
    // A marker for both outcomes: a refused read returns before it assigns, so the marker stays,
    // while an accepted read replaces the whole source and leaves the path empty, as `want` has
    // it.
    source.path = "untouched";
    ASSERT_EQ(ReadAllowedOrigin(c.record, &source), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(source, c.want);
    } else {
      EXPECT_EQ(source.path, "untouched");
    }
  }
}

TEST(PermissionsPolicyRecordTest, Declarations) {
  // Flags 3 sets bits 0 and 1, so both match flags are expected to be true.
  lumom::PolicyDeclaration record =
      Declaration(146, 3, {Allowed("https", "b.example", 0xFFFFFFFF)});
  record.self_origin = OriginRecordOf("https", "self.example", 443);
  // The reader ignores this field, which is why the reporting endpoint is still absent below.
  record.text = "not carried";
  PermissionsPolicyDeclaration declaration;
  ASSERT_TRUE(ReadPolicyDeclaration(record, &declaration));
  EXPECT_EQ(declaration.feature, 146);
  EXPECT_TRUE(declaration.matches_all_origins);
  EXPECT_TRUE(declaration.matches_opaque_src);
  ASSERT_EQ(declaration.allowed_origins.size(), 1u);
  EXPECT_EQ(declaration.allowed_origins[0].host, "b.example");
  ASSERT_TRUE(declaration.self_if_matches);
  EXPECT_TRUE(declaration.self_if_matches->SameAs(Origin("https://self.example")));
  EXPECT_FALSE(declaration.reporting_endpoint);

  // Reads into the same object again: a successful read replaces it whole, so the all-origins flag
  // from the first read must not linger.
  record.flags = 2;
  ASSERT_TRUE(ReadPolicyDeclaration(record, &declaration));
  EXPECT_FALSE(declaration.matches_all_origins);
  EXPECT_TRUE(declaration.matches_opaque_src);

  // One refused entry refuses the whole declaration; so does a self origin
  // whose parts form no origin.
  record.allowed_origins.push_back(Allowed("", "c.example", 0xFFFFFFFF));
  EXPECT_FALSE(ReadPolicyDeclaration(record, &declaration));
  // Takes the bad entry out again, so that the next refusal can come only from the self origin.
  record.allowed_origins.pop_back();
  record.self_origin = OriginRecordOf("https", "", 443);
  EXPECT_FALSE(ReadPolicyDeclaration(record, &declaration));
}

TEST(PermissionsPolicyRecordTest, PoliciesRefused) {
  // The length limit is tried on both sides, with 19 bytes accepted and 20 refused. An empty set
  // is accepted too, so the length may be shorter than 19.
  const struct {
    const char* name;
    lumom::PermissionsPolicyRecord record;
    bool accepted;
  } cases[] = {
      {"19 inherited bytes", PolicyRecord({}, std::string(19, '\x01')), true},
      {"no inherited bytes", PolicyRecord({}, ""), true},
      {"20 inherited bytes", PolicyRecord({}, std::string(20, '\x01')), false},
      {"an allowed origin without scheme",
       PolicyRecord({Declaration(5, 0, {Allowed("", "b.example", 0)})}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PermissionsPolicy policy;
    EXPECT_EQ(ReadPermissionsPolicy(c.record, &policy), c.accepted);
  }
  lumom::PermissionsPolicyRecord bad_origin = PolicyRecord({});
  bad_origin.origin = OriginRecordOf("https", "", 443);
  PermissionsPolicy policy;
  EXPECT_FALSE(ReadPermissionsPolicy(bad_origin, &policy));
}

TEST(PermissionsPolicyRecordTest, FirstDeclarationOfAFeatureWins) {
  // The second declaration of feature 7 would allow all origins. If it won or were merged with the
  // first, c.example would be enabled below.
  lumom::PermissionsPolicyRecord record = PolicyRecord(
      {Declaration(7, 0, {Allowed("https", "b.example", 0xFFFFFFFF)}),
       Declaration(7, 1, {})},
      std::string(19, '\xFF'), /*scalars=*/1);
  PermissionsPolicy policy;
  ASSERT_TRUE(ReadPermissionsPolicy(record, &policy));
  EXPECT_TRUE(policy.enable_for_none_defaults());
  // The record has no field for the feature list, so this shows the list that the reader picks for
  // an https origin.
  EXPECT_EQ(policy.feature_list(), &StandardFeatureList());
  ASSERT_EQ(policy.allowlists().size(), 1u);
  EXPECT_FALSE(policy.allowlists().at(7).matches_all_origins());
  EXPECT_TRUE(policy.IsFeatureEnabledForOrigin(7, Origin("https://b.example"), false));
  EXPECT_FALSE(policy.IsFeatureEnabledForOrigin(7, Origin("https://c.example"), false));
  EXPECT_TRUE(policy.origin().SameAs(Origin("https://a.example")));
}

TEST(PermissionsPolicyRecordTest, WrittenPolicyReadsBack) {
  // The two packed words are 0x1FFFFFFFF, a host wildcard without a port, and 0x200002328, a port
  // wildcard over port 9000. They show that the port and the wildcard bits survive side by side.
  lumom::PolicyDeclaration with_self =
      Declaration(3, 2, {Allowed("https", "b.example", kHostWildcard | 0xFFFFFFFF),
                         Allowed("wss", "c.example", kPortWildcard | 9000)});
  with_self.self_origin = OriginRecordOf("https", "self.example", 443);
  // The bytes run from the highest features to the lowest: feature n is bit n % 8 of byte 18 - n /
  // 8. Feature 3 is bit 3 of byte 18, hence 0x08; feature 146 is 18 * 8 + 2, so bit 2 of byte 0,
  // hence 0x04.
  std::string inherited(19, '\0');
  inherited[18] = '\x08';  // feature 3
  inherited[0] = '\x04';   // feature 146
  // The declarations go in as 146, then 3, so the order 3, 146 expected after writing can't come
  // from keeping the input order.
  lumom::PermissionsPolicyRecord record = PolicyRecord(
      {Declaration(146, 1, {}), with_self}, inherited, /*scalars=*/1);
  PermissionsPolicy policy;
  ASSERT_TRUE(ReadPermissionsPolicy(record, &policy));

  lumom::PermissionsPolicyRecord written = WritePermissionsPolicy(policy);
  EXPECT_EQ(written.origin, record.origin);
  EXPECT_EQ(written.scalars, 1u);
  EXPECT_EQ(written.text, inherited);
  // One declaration per allowlist, in feature order.
  ASSERT_EQ(written.declarations.size(), 2u);
  EXPECT_EQ(written.declarations[0], with_self);
  EXPECT_EQ(written.declarations[1], Declaration(146, 1, {}));

  // Leading zero bytes of the inherited set are not written.
  inherited[0] = '\0';
  // With byte 0 cleared, bytes 0 to 17 are zero and only the last byte, 0x08, is left. The text
  // that was read with 19 bytes is written with one.
  record.text = inherited;
  ASSERT_TRUE(ReadPermissionsPolicy(record, &policy));
  EXPECT_EQ(WritePermissionsPolicy(policy).text, std::string("\x08", 1));
}

}  // namespace
}  // namespace network
