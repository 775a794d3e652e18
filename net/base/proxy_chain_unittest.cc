#include "net/base/proxy_chain.h"

#include "gtest/gtest.h"

namespace net {
namespace {

using Scheme = ProxyEndpointScheme;

ProxyEndpoint Hop(Scheme scheme, const char* host = "proxy.test",
                  uint16_t port = 443) {
  return ProxyEndpoint(scheme, HostAndPort(host, port));
}

TEST(ProxyEndpointTest, TextForms) {
  ProxyEndpoint http(Scheme::Http, HostAndPort("::1", 8080));
  EXPECT_EQ(ProxyEndpointToPacText(http), "PROXY [::1]:8080");
  EXPECT_EQ(ProxyEndpointToUri(http), "[::1]:8080");
  struct {
    Scheme scheme;
    const char* pac;
    const char* uri;
  } const kCases[] = {
      {Scheme::Socks4, "SOCKS a.test:1080", "socks4://a.test:1080"},
      {Scheme::Socks5, "SOCKS5 a.test:1080", "socks5://a.test:1080"},
      {Scheme::Https, "HTTPS a.test:1080", "https://a.test:1080"},
      {Scheme::Quic, "QUIC a.test:1080", "quic://a.test:1080"},
  };
  for (const auto& c : kCases) {
    ProxyEndpoint hop(c.scheme, HostAndPort("a.test", 1080));
    EXPECT_EQ(ProxyEndpointToPacText(hop), c.pac);
    EXPECT_EQ(ProxyEndpointToUri(hop), c.uri);
  }
  ProxyEndpoint invalid(Scheme::Invalid, HostAndPort("a.test", 1));
  EXPECT_EQ(invalid.host_and_port(), HostAndPort());
}

TEST(ProxyEndpointDeathTest, InvalidHopHasNoText) {
  ProxyEndpoint invalid(Scheme::Invalid, HostAndPort());
  EXPECT_DEATH(ProxyEndpointToPacText(invalid), "");
  EXPECT_DEATH(ProxyEndpointToUri(invalid), "");
}

TEST(ProxyChainTest, ValidityTable) {
  struct {
    std::vector<Scheme> hops;
    int32_t id;
    bool valid;
  } const kCases[] = {
      {{}, -1, true},
      {{Scheme::Http}, -1, true},
      {{Scheme::Invalid}, 0, false},
      {{Scheme::Quic}, -1, false},
      {{Scheme::Quic}, 0, true},
      {{Scheme::Http, Scheme::Http}, -1, false},
      {{Scheme::Http, Scheme::Http}, 3, false},
      {{Scheme::Https, Scheme::Https}, -1, false},
      {{Scheme::Https, Scheme::Https}, 3, true},
      {{Scheme::Quic, Scheme::Quic, Scheme::Https}, 0, true},
      {{Scheme::Https, Scheme::Quic}, 0, false},
      {{Scheme::Socks5, Scheme::Https}, 1, false},
  };
  for (const auto& c : kCases) {
    std::vector<ProxyEndpoint> hops;
    for (Scheme scheme : c.hops) hops.push_back(Hop(scheme));
    ProxyChain chain(hops, c.id, 7);
    EXPECT_EQ(chain.IsValid(), c.valid) << chain.ToDebugString();
    if (!c.valid) {
      EXPECT_EQ(chain.ip_protection_chain_id(), -1);
      EXPECT_FALSE(chain.opaque_data());
      EXPECT_EQ(chain.ToDebugString(), "INVALID PROXY CHAIN");
    }
  }
  EXPECT_FALSE(ProxyChain().IsValid());
  EXPECT_TRUE(ProxyChain::Direct().is_direct());
}

TEST(ProxyChainTest, DebugStrings) {
  EXPECT_EQ(ProxyChain::Direct().ToDebugString(), "[direct://]");
  EXPECT_EQ(ProxyChain({Hop(Scheme::Quic, "q.test", 443)}, 0).ToDebugString(),
            "[QUIC q.test:443] (IP Protection)");
  EXPECT_EQ(ProxyChain({Hop(Scheme::Https, "a.test", 443),
                        Hop(Scheme::Https, "b.test", 8443)},
                       2, 5)
                .ToDebugString(),
            "[HTTPS a.test:443, HTTPS b.test:8443] (IP Protection chain 2) "
            "(Opaque data 5)");
  EXPECT_EQ(ProxyChain({Hop(Scheme::Http, "::1", 8080)}).ToDebugString(),
            "[PROXY [::1]:8080]");
}

TEST(ProxyChainTest, HopAccessors) {
  ProxyChain chain({Hop(Scheme::Quic, "q.test"), Hop(Scheme::Https, "a.test"),
                    Hop(Scheme::Https, "b.test")},
                   4, 9);
  ASSERT_TRUE(chain.IsValid());
  EXPECT_EQ(chain.length(), 3u);
  EXPECT_EQ(chain.First(), Hop(Scheme::Quic, "q.test"));
  EXPECT_EQ(chain.Last(), Hop(Scheme::Https, "b.test"));
  EXPECT_EQ(chain.GetHop(1), Hop(Scheme::Https, "a.test"));

  ProxyChain prefix = chain.Prefix(2);
  EXPECT_EQ(prefix.length(), 2u);
  EXPECT_EQ(prefix.ip_protection_chain_id(), 4);
  EXPECT_EQ(prefix.opaque_data(), 9);

  auto [rest, last] = chain.SplitLast();
  EXPECT_EQ(rest, prefix);
  EXPECT_EQ(last, Hop(Scheme::Https, "b.test"));
  EXPECT_TRUE(chain.Prefix(0).is_direct());
}

TEST(ProxyChainDeathTest, AccessorsCheckTheChain) {
  ProxyChain invalid;
  EXPECT_DEATH(invalid.GetHopList(), "");
  EXPECT_DEATH(ProxyChain::Direct().First(), "");
  EXPECT_DEATH(ProxyChain::Direct().SplitLast(), "");
  ProxyChain one({Hop(Scheme::Http)});
  EXPECT_DEATH(one.GetHop(1), "");
  EXPECT_DEATH(one.Prefix(2), "");
  base::SerialBuffer buffer;
  EXPECT_DEATH(invalid.Persist(&buffer), "");
}

std::optional<ProxyChain> RoundTrip(const ProxyChain& chain) {
  base::SerialBuffer buffer;
  chain.Persist(&buffer);
  base::SerialBufferReader reader(buffer);
  return ProxyChain::FromSerialBuffer(&reader);
}

TEST(ProxyChainTest, SerializedForm) {
  std::optional<ProxyChain> direct = RoundTrip(ProxyChain({}, 0, 5));
  ASSERT_TRUE(direct);
  EXPECT_TRUE(direct->is_direct());
  EXPECT_EQ(direct->ip_protection_chain_id(), 0);
  EXPECT_FALSE(direct->opaque_data());  // Not stored.

  ProxyChain chain(
      {Hop(Scheme::Quic, "::1", 443), Hop(Scheme::Https, "a.test")}, 12);
  EXPECT_EQ(RoundTrip(chain), chain);
  ProxyChain socks({Hop(Scheme::Socks4, "s.test", 1080)});
  EXPECT_EQ(RoundTrip(socks), socks);
}

// Builds the bytes of a one-hop chain by hand.
std::optional<ProxyChain> ReadOneHop(int32_t scheme, const char* host_port) {
  base::SerialBuffer buffer;
  buffer.WriteUInt32(static_cast<uint32_t>(-1));
  buffer.WriteUInt32(1);
  buffer.WriteUInt32(static_cast<uint32_t>(scheme));
  if (host_port) buffer.WriteBytesWithLength(host_port, strlen(host_port));
  base::SerialBufferReader reader(buffer);
  return ProxyChain::FromSerialBuffer(&reader);
}

TEST(ProxyChainTest, ReadingRefusesBadHops) {
  EXPECT_TRUE(ReadOneHop(4, "a.test:80"));
  for (int32_t scheme : {0, 1, 2, 3, 128, -4}) {
    EXPECT_FALSE(ReadOneHop(scheme, "a.test:80")) << scheme;
  }
  // An unreadable host text leaves an empty host, which is still a hop.
  std::optional<ProxyChain> no_host = ReadOneHop(4, nullptr);
  ASSERT_TRUE(no_host);
  EXPECT_EQ(no_host->First().host_and_port(), HostAndPort());

  base::SerialBuffer truncated;
  truncated.WriteUInt32(0);
  base::SerialBufferReader reader(truncated);
  EXPECT_FALSE(ProxyChain::FromSerialBuffer(&reader));

  base::SerialBuffer negative_count;
  negative_count.WriteUInt32(0);
  negative_count.WriteUInt32(static_cast<uint32_t>(-2));
  base::SerialBufferReader negative_reader(negative_count);
  EXPECT_FALSE(ProxyChain::FromSerialBuffer(&negative_reader));

  base::SerialBuffer missing_hop;
  missing_hop.WriteUInt32(0);
  missing_hop.WriteUInt32(2);
  ProxyEndpoint(Scheme::Https, HostAndPort("a.test", 1)).Persist(&missing_hop);
  base::SerialBufferReader missing_reader(missing_hop);
  EXPECT_FALSE(ProxyChain::FromSerialBuffer(&missing_reader));
}

// The chains in ascending order: each compares below every later one,
// equal only to itself, and the order agrees with operator==.
TEST(ProxyChainTest, ThreeWayOrder) {
  const ProxyChain kAscending[] = {
      ProxyChain(),
      ProxyChain::Direct(),
      ProxyChain({Hop(Scheme::Http, "b.test")}),
      ProxyChain({Hop(Scheme::Https, "a.test")}),
      ProxyChain({Hop(Scheme::Https, "a.test"), Hop(Scheme::Https, "b.test")}, 0),
      // Host and port order: the port first.
      ProxyChain({Hop(Scheme::Https, "b.test")}),
      ProxyChain({Hop(Scheme::Https, "a.test", 8443)}),
      ProxyChain({Hop(Scheme::Quic, "a.test")}, 0),
      ProxyChain({Hop(Scheme::Quic, "a.test")}, 0, 7),
      ProxyChain({Hop(Scheme::Quic, "a.test")}, 2),
  };
  for (size_t i = 0; i < std::size(kAscending); ++i) {
    ASSERT_TRUE(i == 0 || kAscending[i].IsValid()) << i;
    for (size_t j = 0; j < std::size(kAscending); ++j) {
      const int order = ProxyChain::Compare(kAscending[i], kAscending[j]);
      EXPECT_EQ(i < j ? -1 : i > j ? 1 : 0, order) << i << " " << j;
      EXPECT_EQ(i == j, kAscending[i] == kAscending[j]) << i << " " << j;
      EXPECT_EQ(i < j, kAscending[i] < kAscending[j]) << i << " " << j;
    }
  }
}

}  // namespace
}  // namespace net
