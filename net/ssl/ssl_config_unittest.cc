/*
 * Checks the defaults and small computations of the TLS configuration types: which bad
 * certificates are let through, which groups and trust anchor ids are offered, and how a version
 * is packed into a connection status. Each test builds its own objects and compares results with
 * literal values, so a changed default or order fails here. The certificate test also reads DER
 * files; the others need no outside data.
 */
#include "net/ssl/ssl_config.h"

#include <span>
#include <vector>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/cert/cert_test_files.h"

namespace net {
namespace {

// The first entry is the leaf. The views borrow the bytes of `ders`, which has to stay alive
// during the call.
X509CertificateRef Chain(const std::vector<std::vector<uint8_t>>& ders) {
  std::vector<std::span<const uint8_t>> views(ders.begin(), ders.end());
  return X509Certificate::CreateFromDERCertChain(views);
}

TEST(SSLConfigTest, AllowedBadCertMatchesTheLeafOnly) {
  const auto leaf = test::ReadTestBytes("leaf.der");
  const auto intermediate = test::ReadTestBytes("intermediate.der");
  const auto root = test::ReadTestBytes("root.der");
  ASSERT_FALSE(leaf.empty());
  SSLConfig config;
  // An entry for another certificate comes first, so the lookup must pass it and report 0x100, not
  // 7.
  config.allowed_bad_certs.push_back({Chain({root}), 7});
  config.allowed_bad_certs.push_back({Chain({leaf, intermediate}), 0x100});
  uint32_t status = 0;
  // Other intermediates, same leaf: still allowed, with the stored status.
  EXPECT_TRUE(config.IsAllowedBadCert(*Chain({leaf}), &status));
  EXPECT_EQ(0x100u, status);
  EXPECT_TRUE(config.IsAllowedBadCert(*Chain({leaf, root})));
  // The intermediate belongs to a stored chain but is not its leaf, so it gives no match.
  EXPECT_FALSE(config.IsAllowedBadCert(*Chain({intermediate})));
}

TEST(SSLConfigTest, Defaults) {
  SSLConfig config;
  EXPECT_EQ(0, config.GetCertVerifyFlags());
  config.disable_cert_verification_network_fetches = true;
  EXPECT_EQ(kCertVerifyDisableNetworkFetches, config.GetCertVerifyFlags());
  EXPECT_TRUE(config.proxy_chain.is_direct());

  SSLContextConfig context;
  EXPECT_EQ((std::vector<uint16_t>{0x11ec, 0x001d, 0x0017, 0x0018}),
            context.GroupIds(false));
  // With true the list loses 0x0017 and 0x0018 and keeps its order.
  EXPECT_EQ((std::vector<uint16_t>{0x11ec, 0x001d}), context.GroupIds(true));
  // Trust anchor ids take both the feature and configured ids.
  EXPECT_FALSE(context.TrustAnchorIdsEnabled());
  context.trust_anchor_id_list = {{1, 2}};
  EXPECT_FALSE(context.TrustAnchorIdsEnabled());  // the feature is off
  {
    base::ScopedFeatureStateForTesting feature("TLSTrustAnchorIDs", true);
    EXPECT_TRUE(context.TrustAnchorIdsEnabled());
    SSLContextConfig unconfigured;
    EXPECT_FALSE(unconfigured.TrustAnchorIdsEnabled());
    // Ids in the set alone are enough, just as ids in the list alone were above.
    unconfigured.trust_anchor_id_set = {{3}};
    EXPECT_TRUE(unconfigured.TrustAnchorIdsEnabled());
  }

  SSLInfo info;
  EXPECT_EQ(CtPolicyCompliance::kComplianceDetailsNotAvailable,
            info.ct_policy_compliance);
  EXPECT_EQ(SSLHandshakeType::kUnknown, info.handshake_type);
}

TEST(SSLContextConfigTest, TrustAnchorWireLists) {
  SSLContextConfig context;
  context.trust_anchor_id_set = {{0xA}, {0xB, 0xB}};
  context.trust_anchor_id_list = {{0xC}};
  // Each id is written as a length byte and its bytes. Ids of the set come first, in the order of
  // the argument, and 0xD is dropped because it is not configured; 0xC from the list follows
  // although the argument lacks it.
  EXPECT_EQ((std::vector<uint8_t>{2, 0xB, 0xB, 1, 0xA, 1, 0xC}),
            context.InitialTrustAnchorIds({{0xB, 0xB}, {0xD}, {0xA}}));

  // Starts as true so that the check below proves the call wrote false.
  bool needs_retry = true;
  EXPECT_EQ(std::nullopt,
            context.TrustAnchorIdsForRetry(std::nullopt, {{0xA}}, &needs_retry));
  EXPECT_FALSE(needs_retry);
  EXPECT_EQ((std::vector<uint8_t>{1, 0xA}),
            context.TrustAnchorIdsForRetry(11, {{0xA}, {0xE}}, &needs_retry));
  EXPECT_TRUE(needs_retry);
  // Without a first argument 0xA from the set gave nothing above, while 0xC from the list is
  // returned.
  EXPECT_EQ((std::vector<uint8_t>{1, 0xC}),
            context.TrustAnchorIdsForRetry(std::nullopt, {{0xC}}, &needs_retry));
}

TEST(SSLInfoTest, VersionCodes) {
  const char* names[] = {"SSL 2.0", "SSL 3.0", "TLS 1.0", "TLS 1.1",
                         "TLS 1.2", "TLS 1.3", "QUIC"};
  for (int code = 1; code <= 7; ++code) {
    uint32_t status = 0x1301;
    SSLConnectionStatusSetVersion(code, &status);
    EXPECT_EQ(code, SSLConnectionStatusToVersion(status));
    // The version must leave the low 16 bits, here 0x1301, as they were.
    EXPECT_EQ(0x1301u, status & 0xffff);
    EXPECT_EQ(names[code - 1], TlsVersionName(code));
  }
  EXPECT_EQ(3, TlsVersionCodeFromProtocolVersion(0x0301));
  EXPECT_EQ(6, TlsVersionCodeFromProtocolVersion(0x0304));
  EXPECT_DEATH(TlsVersionName(0), "");
}

}  // namespace
}  // namespace net
