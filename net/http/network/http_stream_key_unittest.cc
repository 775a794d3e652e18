#include "net/http/network/http_stream_key.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace net {
namespace {

url::SchemeHostPortTuple Origin(const std::string& text) {
  return url::SchemeHostPortTuple(url::CanonicalURL(text));
}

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
  EXPECT_FALSE(plain == on_network);
  EXPECT_TRUE(plain < on_network);
  // An absent alternative sorts before a present one.
  EXPECT_TRUE(plain < with_alternative);
  EXPECT_FALSE(with_alternative < plain);
  EXPECT_TRUE(with_alternative < other_host);
  EXPECT_TRUE(plain == HttpStreamKey(plain));
}

TEST(HttpStreamKeyTest, SessionKeysAndResolutionHost) {
  const HttpStreamKey http(Origin("http://a.test"), PrivacyMode::kDisabled, {},
                           SecureDnsPolicy::kAllow, false);
  EXPECT_EQ(HostAndPort(), http.CalculateSpdySessionKey().host_port_pair());
  EXPECT_EQ(Origin("http://a.test"), http.GetResolutionHost());
  const HttpStreamKey alternative(
      Origin("https://a.test"), PrivacyMode::kDisabled, {},
      SecureDnsPolicy::kAllow, false, kInvalidNetworkHandle,
      AlternativeService(NextProto::kProtoQUIC, "b.test", 8443));
  EXPECT_EQ(HostAndPort("a.test", 443),
            alternative.CalculateSpdySessionKey().host_port_pair());
  EXPECT_EQ(Origin("https://b.test:8443"), alternative.GetResolutionHost());
  EXPECT_FALSE(alternative.ToString().find("b.test") != std::string::npos);
}

}  // namespace
}  // namespace net
