/*
 * Pins down the text form, the ordering and the derived session keys of HttpStreamKey. The cases
 * with an alternative service use a different host from the origin, so a mix-up of the two shows
 * in the result. Apart from the last test, keys are built with an empty partition; the last one
 * switches partitioning on and compares two partitions.
 */
#include "net/http/network/http_stream_key.h"

#include <optional>
#include <string>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/quic/quic_session_pool.h"
#include "url/canonical_url.h"

namespace net {
namespace {

url::SchemeHostPortTuple Origin(const std::string& text) {
  return url::SchemeHostPortTuple(url::CanonicalURL(text));
}

// Each prefix shows up in at least one case, and the second case fixes their order: certificate
// fetches, then DNS policy, then privacy mode. The expected texts have no " <...>" suffix, so the
// test relies on partitioning being off.
TEST(HttpStreamKeyTest, TextForms) {
  struct Case {
    HttpStreamKey key;
    std::string text;
  };
  const Case cases[] = {
      {HttpStreamKey(Origin("http://a.test"), PrivacyMode::kDisabled, {},
                     SecureDnsPolicy::kAllow, false),
       "http://a.test"},
      {HttpStreamKey(Origin("https://a.test:8443"), PrivacyMode::kEnabled, {},
                     SecureDnsPolicy::kDisable, true),
       "disable_cert_network_fetches/dsd/pm/https://a.test:8443"},
      {HttpStreamKey(Origin("https://a.test"),
                     PrivacyMode::kEnabledWithoutClientCerts, {},
                     SecureDnsPolicy::kBootstrap, false, 7),
       "dns_bootstrap/pmwocc/https://a.test[7]"},
      {HttpStreamKey(Origin("https://a.test"),
                     PrivacyMode::kEnabledPartitionedStateAllowed, {},
                     SecureDnsPolicy::kAllow, false),
       "pmpsa/https://a.test"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, c.key.ToString());
}

TEST(HttpStreamKeyTest, OrderAndEquality) {
  const HttpStreamKey plain(Origin("https://a.test"), PrivacyMode::kDisabled,
                            {}, SecureDnsPolicy::kAllow, false);
  const HttpStreamKey on_network(Origin("https://a.test"),
                                 PrivacyMode::kDisabled, {},
                                 SecureDnsPolicy::kAllow, false, 5);
  const HttpStreamKey with_alternative(
      Origin("https://a.test"), PrivacyMode::kDisabled, {},
      SecureDnsPolicy::kAllow, false, kInvalidNetworkHandle,
      AlternativeService(NextProto::kProtoQUIC, "b.test", 443));
  const HttpStreamKey other_host(Origin("https://b.test"),
                                 PrivacyMode::kDisabled, {},
                                 SecureDnsPolicy::kAllow, false);
  // The two keys agree in each field but the network, which operator< looks at last. The order
  // holds because kInvalidNetworkHandle is less than 5.
  EXPECT_FALSE(plain == on_network);
  EXPECT_TRUE(plain < on_network);
  // An absent alternative sorts before a present one.
  EXPECT_TRUE(plain < with_alternative);
  // Checks the opposite direction too, since an ordering that answered true both ways would break
  // an ordered map.
  EXPECT_FALSE(with_alternative < plain);
  // The host decides before the alternative is looked at: a.test sorts before b.test, although the
  // alternative of the first key also names b.test.
  EXPECT_TRUE(with_alternative < other_host);
  EXPECT_TRUE(plain == HttpStreamKey(plain));
}

TEST(HttpStreamKeyTest, SessionKeysAndResolutionHost) {
  const HttpStreamKey http(Origin("http://a.test"), PrivacyMode::kDisabled, {},
                           SecureDnsPolicy::kAllow, false);
  // Without TLS the HTTP/2 key has an empty host, so it cannot match a session of a real
  // destination.
  EXPECT_EQ(HostAndPort(), http.CalculateSpdySessionKey().host_port_pair());
  EXPECT_EQ(Origin("http://a.test"), http.GetResolutionHost());
  const HttpStreamKey alternative(
      Origin("https://a.test"), PrivacyMode::kDisabled, {},
      SecureDnsPolicy::kAllow, false, kInvalidNetworkHandle,
      AlternativeService(NextProto::kProtoQUIC, "b.test", 8443));
  // The session keeps the origin's name and port 443, while the resolution host two lines further
  // down is b.test:8443.
  EXPECT_EQ(HostAndPort("a.test", 443),
            alternative.CalculateSpdySessionKey().host_port_pair());
  EXPECT_EQ(Origin("https://b.test:8443"), alternative.GetResolutionHost());
  // The alternative must not leak into the text form.
  EXPECT_FALSE(alternative.ToString().find("b.test") != std::string::npos);
}

// Which QUIC session may serve a key: none without TLS or for an HTTP/2
// alternative; else one named after the origin, pooled for the
// alternative's host and port when there is one.
TEST(HttpStreamKeyTest, QuicSessionAliasKey) {
  // Each case gives an origin, an optional alternative and the endpoint expected in the alias; the
  // remaining key fields are the same for all of them.
  struct Case {
    const char* name;
    const char* origin;
    std::optional<AlternativeService> alternative;
    // Empty when no QUIC session may serve the key.
    const char* alias_destination;
  };
  const Case cases[] = {
      {"no TLS", "http://a.test", std::nullopt, ""},
      {"origin", "https://a.test", std::nullopt, "https://a.test"},
      {"QUIC alternative", "https://a.test",
       AlternativeService(NextProto::kProtoQUIC, "b.test", 8443),
       "https://b.test:8443"},
      {"HTTP/2 alternative", "https://a.test",
       AlternativeService(NextProto::kProtoHTTP2, "b.test", 8443), ""},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure message, as all cases share the same expectations.
    SCOPED_TRACE(c.name);
    const HttpStreamKey key(Origin(c.origin), PrivacyMode::kEnabled, {},
                            SecureDnsPolicy::kDisable, true,
                            kInvalidNetworkHandle, c.alternative);
    const QuicSessionAliasKey alias = key.CalculateQuicSessionAliasKey();
    EXPECT_EQ(c.alias_destination, alias.destination.Serialize());
    // Without a valid destination the alias is an empty key, so there is no session key to
    // compare.
    if (!alias.destination.IsValid()) continue;
    // The same session key is expected for both remaining cases: even when the alias points to
    // b.test:8443, the server is a.test:443. The non-default privacy mode, DNS policy and fetch
    // flag show that these are carried over.
    EXPECT_EQ(QuicSessionKey(HostAndPort("a.test", 443), PrivacyMode::kEnabled,
                             ProxyChain::Direct(),
                             QuicSessionUsage::kDestination, SocketTag(), {},
                             SecureDnsPolicy::kDisable,
                             /*require_dns_https_alpn=*/false,
                             /*disable_cert_verification_network_fetches=*/true),
              alias.session_key);
  }
}

// With connections partitioned, QUIC sessions are too: keys of two
// partitions never name the same session.
TEST(HttpStreamKeyTest, QuicSessionAliasKeyKeepsThePartition) {
  // Must be in force before any key is built, because the HttpStreamKey constructor replaces the
  // partition with the empty one while partitioning is off.
  base::ScopedFeatureStateForTesting partitioned(
      "PartitionConnectionsByNetworkIsolationKey", true);
  const NetworkAnonymizationKey one = NetworkAnonymizationKey::CreateTransient();
  const NetworkAnonymizationKey two = NetworkAnonymizationKey::CreateTransient();
  // Builds a fresh key on each call, so the comparisons below are between separately computed
  // aliases that differ in the partition alone.
  const auto alias = [](const NetworkAnonymizationKey& partition) {
    return HttpStreamKey(Origin("https://a.test"), PrivacyMode::kDisabled,
                         partition, SecureDnsPolicy::kAllow, false)
        .CalculateQuicSessionAliasKey();
  };
  EXPECT_EQ(one, alias(one).session_key.network_anonymization_key);
  EXPECT_FALSE(alias(one).session_key == alias(two).session_key);
  // Which partition sorts first is not fixed, so either order passes; what counts is that neither
  // alias is taken as equivalent to the other.
  EXPECT_TRUE(alias(one) < alias(two) || alias(two) < alias(one));
}

}  // namespace
}  // namespace net
