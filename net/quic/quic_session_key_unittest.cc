/*
 * Pins down the field order in which session keys sort and the rule by which CanUseForAliasing
 * lets one session serve another key. The tests build keys that differ in chosen fields, often
 * with two fields pulling in opposite directions, so that the result shows which is compared
 * first. Taken together the order is port, host, privacy mode, proxy chain, session usage,
 * anonymization key and secure DNS policy. Aliasing is expected only where the keys agree on
 * everything but the server.
 */
#include "net/quic/quic_session_key.h"

#include <string_view>

#include "gtest/gtest.h"
#include "net/base/schemeful_site.h"

namespace net {
namespace {

// Sets the server and leaves the other fields at their defaults, so two results differ by host and
// port alone until a test changes something.
QuicSessionKey Key(const char* host, uint16_t port) {
  QuicSessionKey key;
  key.server_id = QuicServerId(host, port);
  return key;
}

TEST(QuicSessionKeyTest, OrdersByPortThenHostThenTheRest) {
  QuicSessionKey private_a = Key("a.test", 443);
  private_a.privacy_mode = PrivacyMode::kEnabled;
  const struct {
    const char* name;
    QuicSessionKey lower;
    QuicSessionKey higher;
  } cases[] = {
      {"port before host", Key("z.test", 80), Key("a.test", 443)},
      {"host on equal ports", Key("a.test", 443), Key("b.test", 443)},
      {"privacy after the server", Key("a.test", 443), private_a},
      {"server before privacy", private_a, Key("b.test", 443)},
  };
  // Each pair is tried both ways round and for equality, since an operator< that answered true in
  // both directions would break a map sorted by these keys.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.lower < c.higher);
    EXPECT_FALSE(c.higher < c.lower);
    EXPECT_FALSE(c.lower == c.higher);
  }
  // An equal key must not order before itself: a std::map takes two keys for the same one when
  // neither is less than the other.
  EXPECT_FALSE(Key("a.test", 443) < Key("a.test", 443));
}

TEST(QuicSessionKeyTest, AliasingIgnoresOnlyTheServer) {
  const QuicSessionKey base = Key("a.test", 443);
  QuicSessionKey proxy = Key("a.test", 443);
  proxy.session_usage = QuicSessionUsage::kProxy;
  // The host differs here as well as the policy. Another server alone would still alias, so the
  // expected false must come from the policy. The no_fetches key works the same way.
  QuicSessionKey secure_dns = Key("b.test", 443);
  secure_dns.secure_dns_policy = SecureDnsPolicy::kDisable;
  QuicSessionKey no_fetches = Key("b.test", 8443);
  no_fetches.disable_cert_verification_network_fetches = true;
  QuicSessionKey alpn = Key("a.test", 443);
  alpn.require_dns_https_alpn = true;
  const struct {
    const char* name;
    QuicSessionKey other;
    bool aliases;
  } cases[] = {
      {"other server", Key("b.test", 8443), true},
      {"proxy hop for the same server", proxy, false},
      {"secure DNS policy", secure_dns, false},
      {"network fetches", no_fetches, false},
      {"DNS HTTPS ALPN", alpn, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.aliases, base.CanUseForAliasing(c.other));
    EXPECT_EQ(c.aliases, c.other.CanUseForAliasing(base));
  }
}

// The anonymization key sits between the session usage and the secure DNS
// policy in the order; through the setter it is kept only while
// connections are partitioned (off here), so keys then compare equal.
TEST(QuicSessionKeyTest, AnonymizationKeyOrderAndPartitioning) {
  const NetworkAnonymizationKey site_a(SchemefulSite(std::string_view("https://a.test")),
                                       false);
  const NetworkAnonymizationKey site_b(SchemefulSite(std::string_view("https://b.test")),
                                       false);
  // The order checks below assume that site_a sorts before site_b, so a failure here ends the test
  // instead of giving misleading results further on.
  ASSERT_LT(AnonymizationKeyCompare(site_a, site_b), 0);
  EXPECT_EQ(0, AnonymizationKeyCompare(site_b, site_b));

  QuicSessionKey with_a = Key("a.test", 443);
  // Assigned directly, not through the setter, so the key is kept although partitioning is off.
  with_a.network_anonymization_key = site_a;
  QuicSessionKey with_b = Key("a.test", 443);
  with_b.network_anonymization_key = site_b;
  EXPECT_TRUE(with_a < with_b);
  EXPECT_FALSE(with_a == with_b);
  EXPECT_FALSE(with_a.CanUseForAliasing(with_b));
  QuicSessionKey proxy_a = with_a;
  proxy_a.session_usage = QuicSessionUsage::kProxy;
  EXPECT_TRUE(with_b < proxy_a) << "the usage comes before the key";
  QuicSessionKey dns_b = with_b;
  dns_b.secure_dns_policy = SecureDnsPolicy::kDisable;
  // This key has the later policy but the earlier site. It still sorts before with_b, so the site
  // is compared first.
  QuicSessionKey dns_a = with_a;
  dns_a.secure_dns_policy = SecureDnsPolicy::kDisable;
  EXPECT_TRUE(dns_a < with_b) << "the key comes before the DNS policy";
  EXPECT_TRUE(with_b < dns_b);

  ASSERT_FALSE(IsNetworkPartitioningEnabled());
  QuicSessionKey set_a = Key("a.test", 443);
  set_a.SetNetworkAnonymizationKey(site_a);
  QuicSessionKey set_b = Key("a.test", 443);
  set_b.SetNetworkAnonymizationKey(site_b);
  EXPECT_TRUE(set_a == set_b);
  EXPECT_TRUE(set_a.network_anonymization_key.IsEmpty());
}

// The proxy chain sits between the privacy mode and the session usage:
// keys through different proxies never share a session, and the chain's
// own order decides between them.
TEST(QuicSessionKeyTest, ProxyChainOrderAndAliasing) {
  const ProxyChain via_a({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                        HostAndPort("a.proxy", 443))},
                         0);
  const ProxyChain via_b({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                        HostAndPort("b.proxy", 443))},
                         0);
  const QuicSessionKey direct = Key("x.test", 443);
  const QuicSessionKey through_a(HostAndPort("x.test", 443),
                                 PrivacyMode::kDisabled, via_a,
                                 QuicSessionUsage::kDestination, SocketTag(),
                                 NetworkAnonymizationKey(),
                                 SecureDnsPolicy::kAllow, false, false);
  QuicSessionKey through_b = through_a;
  through_b.proxy_chain = via_b;
  EXPECT_EQ(QuicServerId("x.test", 443), through_a.server_id);
  EXPECT_TRUE(direct < through_a) << "the direct chain orders first";
  EXPECT_TRUE(through_a < through_b);
  EXPECT_FALSE(direct.CanUseForAliasing(through_a));
  EXPECT_FALSE(through_a.CanUseForAliasing(through_b));
  // Same chain, another server: a proxied session can be shared between servers as long as the
  // chain matches.
  QuicSessionKey other_server_through_a = through_a;
  other_server_through_a.server_id = QuicServerId("y.test", 443);
  EXPECT_TRUE(through_a.CanUseForAliasing(other_server_through_a));

  QuicSessionKey private_direct = direct;
  private_direct.privacy_mode = PrivacyMode::kEnabled;
  EXPECT_TRUE(through_b < private_direct) << "the privacy mode comes first";
  QuicSessionKey proxy_usage_direct = direct;
  proxy_usage_direct.session_usage = QuicSessionUsage::kProxy;
  EXPECT_TRUE(proxy_usage_direct < through_a) << "the chain comes before the usage";
}

}  // namespace
}  // namespace net
