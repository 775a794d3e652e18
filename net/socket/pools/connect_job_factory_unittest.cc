/*
 * Checks the parameters that MakeConnectJobParams nests, without creating jobs or opening
 * connections. The fixture's Make fills in the arguments the tests do not vary, and Layers
 * flattens a result into text for the table of proxy cases. The ALPN and key tests instead unwrap
 * the records by hand with std::get, which also asserts the kind of layer, since a wrong one fails
 * at once. A last test covers the conversions between protocols and their text.
 */
#include "net/socket/pools/connect_job_factory.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/proxy_endpoint.h"

namespace net {
namespace {

using Tuple = url::SchemeHostPortTuple;

// The default port suits "http"; the TLS cases pass 443 themselves.
Tuple Dest(const char* scheme, uint16_t port = 80) {
  return Tuple(scheme, "dest.test", port, Tuple::kAlreadyCanonicalized);
}

// All hops share one port, so tests tell them apart by host name.
ProxyEndpoint Hop(ProxyEndpointScheme scheme, const char* host) {
  return ProxyEndpoint(scheme, HostAndPort(host, 8080));
}

// The layers, outermost first, as text: "ssl(dest.test)", "http(tunnel)",
// "socks5", "transport(proxy.test)".
std::vector<std::string> Layers(const ConnectJobParams& params) {
  std::vector<std::string> layers;
  // Follows pointers into the records instead of copying them, so `params` must outlive the loop.
  // A temporary passed by the caller does, as it lives until the end of the full expression.
  const ConnectJobParams* current = &params;
  while (current) {
    // Reset on each round, so a layer that sets no successor ends the walk.
    const ConnectJobParams* next = nullptr;
    std::visit(
        [&](auto&& record) {
          using Record = typename std::decay_t<decltype(record)>::element_type;
          if constexpr (std::is_same_v<Record, const SSLSocketParams>) {
            layers.push_back("ssl(" + record->host_and_port().host() + ")");
            next = &record->nested_params();
          } else if constexpr (std::is_same_v<Record,
                                              const HttpProxySocketParams>) {
            layers.push_back(record->tunnel() ? "http(tunnel)" : "http");
            // The nested layer is optional because a QUIC hop has none; the walk would then end at
            // the proxy layer.
            if (record->nested_params()) next = &*record->nested_params();
          } else if constexpr (std::is_same_v<Record,
                                              const SOCKSSocketParams>) {
            // Adds two entries at once, since the transport layer is read straight from the SOCKS
            // record. `next` stays null, and the walk ends here.
            layers.push_back(record->is_socks_v5() ? "socks5" : "socks4");
            layers.push_back("transport(" +
                             record->transport_params()
                                 ->DestinationHostAndPort()
                                 .host() +
                             ")");
          } else {
            layers.push_back("transport(" +
                             record->DestinationHostAndPort().host() + ")");
          }
        },
        *current);
    current = next;
  }
  return layers;
}

class ConnectJobParamsTest : public testing::Test {
 protected:
  ConnectJobParamsTest() {
    // HTTP/2 is listed so that tests can see it dropped when a mode allows only HTTP/1.1.
    common_.alpn_protos = {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11};
  }

  // `hops` is taken by value so that it can be moved into the chain. An empty list means a direct
  // connection.
  ConnectJobParams Make(const ConnectJobEndpoint& endpoint,
                        std::vector<ProxyEndpoint> hops, bool force_tunnel,
                        AlpnMode mode = AlpnMode::kHttpAll) {
    // Chains of several hops exist only for IP protection.
    ProxyChain chain = hops.empty()      ? ProxyChain::Direct()
                       : hops.size() > 1 ? ProxyChain(std::move(hops), 1)
                                         : ProxyChain(std::move(hops));
    return MakeConnectJobParams(
        endpoint, chain, TrafficAnnotation(), {}, mode, force_tunnel,
        PrivacyMode::kDisabled, HostResolutionCallback(), request_key_,
        SecureDnsPolicy::kAllow, false, common_, factory_key_,
        kInvalidNetworkHandle);
  }

  ConnectJobCommonParams common_;
  // Two separate transient keys are never equal, so a test can tell which of them reached a layer,
  // and neither is the empty key.
  const NetworkAnonymizationKey request_key_ =
      NetworkAnonymizationKey::CreateTransient();
  const NetworkAnonymizationKey factory_key_ =
      NetworkAnonymizationKey::CreateTransient();
};

TEST_F(ConnectJobParamsTest, LayeringThroughProxies) {
  using S = ProxyEndpointScheme;
  struct Case {
    const char* name;
    ConnectJobEndpoint endpoint;
    std::vector<ProxyEndpoint> hops;
    bool force_tunnel;
    std::vector<std::string> layers;
  };
  // The rows cover both outcomes of the tunnel decision. The same "http" destination and HTTP
  // proxy give "http" when nothing is forced and "http(tunnel)" when it is; a second proxy or a
  // TLS destination also brings the tunnel.
  const Case cases[] = {
      {"http direct", Dest("http"), {}, false, {"transport(dest.test)"}},
      {"https direct", Dest("https", 443), {}, false,
       {"ssl(dest.test)", "transport(dest.test)"}},
      {"http via one HTTP proxy: not tunnelled", Dest("http"),
       {Hop(S::Http, "p.test")}, false, {"http", "transport(p.test)"}},
      {"http via HTTP proxy, forced", Dest("http"), {Hop(S::Http, "p.test")},
       true, {"http(tunnel)", "transport(p.test)"}},
      {"http via SOCKS5", Dest("http"), {Hop(S::Socks5, "p.test")}, false,
       {"socks5", "transport(p.test)"}},
      {"http via two proxies: tunnelled", Dest("http"),
       {Hop(S::Https, "p1.test"), Hop(S::Https, "p2.test")}, false,
       {"http(tunnel)", "ssl(p2.test)", "http(tunnel)", "ssl(p1.test)",
        "transport(p1.test)"}},
      {"https via HTTPS proxy", Dest("https", 443), {Hop(S::Https, "p.test")},
       false,
       {"ssl(dest.test)", "http(tunnel)", "ssl(p.test)", "transport(p.test)"}},
      {"host-and-port with TLS via SOCKS4",
       ConnectJobHostAndPort{true, HostAndPort("dest.test", 443)},
       {Hop(S::Socks4, "p.test")}, false,
       {"ssl(dest.test)", "socks4", "transport(p.test)"}},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ does not stop the loop, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.layers, Layers(Make(c.endpoint, c.hops, c.force_tunnel)));
  }
}

TEST_F(ConnectJobParamsTest, AlpnOfTheTransportLayer) {
  // Removes at most one TLS layer, so it fits direct connections only; behind a proxy the std::get
  // would find another kind of record. The set is returned by value, so it survives the temporary
  // parameters.
  auto transport_alpns = [](const ConnectJobParams& params) {
    const ConnectJobParams* p = &params;
    if (auto* ssl = std::get_if<std::shared_ptr<const SSLSocketParams>>(p)) {
      p = &(*ssl)->nested_params();
    }
    return std::get<std::shared_ptr<const TransportSocketParams>>(*p)
        ->supported_alpns;
  };
  // A destination without TLS has nothing to negotiate, even though the fixture lists two
  // protocols.
  EXPECT_TRUE(transport_alpns(Make(Dest("http"), {}, false)).empty());
  EXPECT_EQ((std::set<std::string>{"h2", "http/1.1"}),
            transport_alpns(Make(Dest("https", 443), {}, false)));
  // "wss" counts as TLS, and kHttp11Only replaces the fixture's list, which removes "h2".
  EXPECT_EQ(std::set<std::string>{"http/1.1"},
            transport_alpns(
                Make(Dest("wss", 443), {}, false, AlpnMode::kHttp11Only)));
  // The host-and-port form never offers ALPN.
  EXPECT_TRUE(transport_alpns(Make(ConnectJobHostAndPort{true, HostAndPort(
                                       "dest.test", 443)},
                                   {}, false, AlpnMode::kDisabled))
                  .empty());
}

TEST_F(ConnectJobParamsTest, KeysAndSessionUsageOfTwoHops) {
  using S = ProxyEndpointScheme;
  // Kept in a named variable because the references below point into it. They go inwards: TLS to
  // the destination, tunnel and TLS at p2, tunnel and TLS at p1, then TCP.
  ConnectJobParams params = Make(
      Dest("https", 443), {Hop(S::Https, "p1.test"), Hop(S::Https, "p2.test")},
      false);
  auto& dest = std::get<std::shared_ptr<const SSLSocketParams>>(params);
  EXPECT_EQ(request_key_, dest->network_anonymization_key());
  // Equals the chain length, one more than the index of p2 checked below.
  EXPECT_EQ(2u, dest->ssl_config().proxy_chain_index);
  EXPECT_EQ(SessionUsage::kDestination, dest->ssl_config().session_usage);
  auto& last = std::get<std::shared_ptr<const HttpProxySocketParams>>(
      dest->nested_params());
  EXPECT_EQ(request_key_, last->network_anonymization_key());
  auto& last_tls = std::get<std::shared_ptr<const SSLSocketParams>>(
      *last->nested_params());
  EXPECT_EQ(1u, last_tls->ssl_config().proxy_chain_index);
  EXPECT_EQ(SessionUsage::kProxy, last_tls->ssl_config().session_usage);
  auto& first = std::get<std::shared_ptr<const HttpProxySocketParams>>(
      last_tls->nested_params());
  // p1 is not the last hop, so neither its proxy layer nor its TLS layer may carry the request's
  // key.
  EXPECT_TRUE(first->network_anonymization_key().IsEmpty());
  auto& first_tls = std::get<std::shared_ptr<const SSLSocketParams>>(
      *first->nested_params());
  EXPECT_TRUE(first_tls->network_anonymization_key().IsEmpty());
  auto& tcp = std::get<std::shared_ptr<const TransportSocketParams>>(
      first_tls->nested_params());
  // The TCP layer has the factory's key, not the empty key of the p1 layers above it.
  EXPECT_EQ(factory_key_, tcp->network_anonymization_key);
  EXPECT_EQ("p1.test", tcp->DestinationHostAndPort().host());
}

TEST(AlpnTextTest, Conversions) {
  // Two different texts map to QUIC, so converting from text and back need not give the same text.
  EXPECT_EQ(NextProto::kProtoQUIC, AlpnProtocolFromText("hq"));
  EXPECT_EQ(NextProto::kProtoQUIC, AlpnProtocolFromText("quic"));
  EXPECT_EQ(NextProto::kProtoHTTP2, AlpnProtocolFromText("h2"));
  // Matching is case-sensitive: "H2" is a histogram label, not an ALPN name.
  EXPECT_EQ(NextProto::kProtoUnknown, AlpnProtocolFromText("H2"));
  // The ALPN text and the histogram label for an unknown protocol differ in their first letter, so
  // the two functions are not interchangeable.
  EXPECT_EQ("unknown", AlpnProtocolText(NextProto::kProtoUnknown));
  EXPECT_EQ("Unknown", HttpVersionLabel(NextProto::kProtoUnknown));
  EXPECT_EQ("H1", HttpVersionLabelH1Default(NextProto::kProtoUnknown));
  EXPECT_EQ("H3", HttpVersionLabelH1Default(NextProto::kProtoQUIC));
}

}  // namespace
}  // namespace net
