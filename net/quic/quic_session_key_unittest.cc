#include "net/quic/quic_session_key.h"

#include "gtest/gtest.h"

namespace net {
namespace {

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.lower < c.higher);
    EXPECT_FALSE(c.higher < c.lower);
    EXPECT_FALSE(c.lower == c.higher);
  }
  EXPECT_FALSE(Key("a.test", 443) < Key("a.test", 443));
}

TEST(QuicSessionKeyTest, AliasingIgnoresOnlyTheServer) {
  const QuicSessionKey base = Key("a.test", 443);
  QuicSessionKey proxy = Key("a.test", 443);
  proxy.session_usage = QuicSessionUsage::kProxy;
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

}  // namespace
}  // namespace net
