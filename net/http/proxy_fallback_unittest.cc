#include "net/http/proxy_fallback.h"

#include "gtest/gtest.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"

namespace net {
namespace {

ProxyChain OneHop(ProxyEndpointScheme scheme, int32_t ip_protection_id) {
  return ProxyChain({ProxyEndpoint(scheme, HostAndPort("proxy.test", 443))},
                    ip_protection_id);
}

TEST(ProxyFallbackDecisionTest, ErrorsThatMoveOnToTheNextChain) {
  constexpr int32_t kPlain = ProxyChain::kNotIpProtection;
  const ProxyChain http = OneHop(ProxyEndpointScheme::Http, kPlain);
  // A QUIC proxy is valid only in an IP-protection chain.
  const ProxyChain quic = OneHop(ProxyEndpointScheme::Quic, 3);
  const ProxyChain protected_http = OneHop(ProxyEndpointScheme::Https, 7);
  struct Case {
    const char* name;
    const ProxyChain& chain;
    int error;
    bool falls_back;
    int final_error;
  } cases[] = {
      {"refused", http, ERR_CONNECTION_REFUSED, true, ERR_CONNECTION_REFUSED},
      {"proxy failed", http, ERR_PROXY_CONNECTION_FAILED, true,
       ERR_PROXY_CONNECTION_FAILED},
      {"name", http, ERR_NAME_NOT_RESOLVED, true, ERR_NAME_NOT_RESOLVED},
      {"tls", http, ERR_SSL_PROTOCOL_ERROR, true, ERR_SSL_PROTOCOL_ERROR},
      {"socks host", http, ERR_SOCKS_CONNECTION_HOST_UNREACHABLE, false,
       ERR_ADDRESS_UNREACHABLE},
      {"quic error, plain chain", http, ERR_QUIC_PROTOCOL_ERROR, false,
       ERR_QUIC_PROTOCOL_ERROR},
      {"quic error, quic chain", quic, ERR_QUIC_PROTOCOL_ERROR, true,
       ERR_QUIC_PROTOCOL_ERROR},
      {"quic handshake, quic chain", quic, ERR_QUIC_HANDSHAKE_FAILED, true,
       ERR_QUIC_HANDSHAKE_FAILED},
      {"tunnel, plain chain", http, ERR_TUNNEL_CONNECTION_FAILED, false,
       ERR_TUNNEL_CONNECTION_FAILED},
      {"tunnel, protected chain", protected_http, ERR_TUNNEL_CONNECTION_FAILED,
       true, ERR_TUNNEL_CONNECTION_FAILED},
      {"origin error", http, ERR_CERT_DATE_INVALID, false,
       ERR_CERT_DATE_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int final_error = 0;
    EXPECT_EQ(c.falls_back,
              ProxyFallbackDecision(c.chain, c.error, &final_error));
    EXPECT_EQ(c.final_error, final_error);
  }
}

}  // namespace
}  // namespace net
