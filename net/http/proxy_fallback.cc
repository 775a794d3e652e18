#include "net/http/proxy_fallback.h"

#include <string>

#include "base/check.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"

namespace net {
namespace {

// A chain with a QUIC hop holds QUIC proxies only; a mixed chain is not
// something this program builds.
bool IsQuicChain(const ProxyChain& chain) {
  if (!chain.IsValid() || chain.is_direct()) return false;
  bool quic = false;
  for (const ProxyEndpoint& hop : chain.GetHopList()) {
    if (hop.scheme() == ProxyEndpointScheme::Quic) quic = true;
  }
  if (!quic) return false;
  for (const ProxyEndpoint& hop : chain.GetHopList()) {
    CHECK(hop.scheme() == ProxyEndpointScheme::Quic)
        << "a proxy chain mixes QUIC and other proxies";
  }
  return true;
}

}  // namespace

bool ProxyFallbackDecision(const ProxyChain& proxy_chain, int error,
                           int* final_error) {
  const bool ip_protection =
      proxy_chain.ip_protection_chain_id() != ProxyChain::kNotIpProtection;
  if (ip_protection) {
    base::RecordHistogramSparse(
        "Net.IpProtection.CanFalloverToNextProxy2.Error.Chain" +
            std::to_string(proxy_chain.ip_protection_chain_id()),
        error);
  }
  *final_error = error;
  if (IsQuicChain(proxy_chain) &&
      (error == ERR_MSG_TOO_BIG || error == ERR_QUIC_PROTOCOL_ERROR ||
       error == ERR_QUIC_HANDSHAKE_FAILED)) {
    return true;
  }
  switch (error) {
    case ERR_PROXY_CONNECTION_FAILED:
    case ERR_NAME_NOT_RESOLVED:
    case ERR_INTERNET_DISCONNECTED:
    case ERR_ADDRESS_UNREACHABLE:
    case ERR_CONNECTION_CLOSED:
    case ERR_CONNECTION_TIMED_OUT:
    case ERR_CONNECTION_RESET:
    case ERR_CONNECTION_REFUSED:
    case ERR_CONNECTION_ABORTED:
    case ERR_TIMED_OUT:
    case ERR_SOCKS_CONNECTION_FAILED:
    case ERR_PROXY_CERTIFICATE_INVALID:
    case ERR_SSL_PROTOCOL_ERROR:
    case ERR_PROXY_DELEGATE_CANCELED_CONNECT_REQUEST:
    case ERR_PROXY_DELEGATE_CANCELED_CONNECT_RESPONSE:
      return true;
    case ERR_SOCKS_CONNECTION_HOST_UNREACHABLE:
      *final_error = ERR_ADDRESS_UNREACHABLE;
      return false;
    case ERR_TUNNEL_CONNECTION_FAILED:
      return ip_protection;
    default:
      return false;
  }
}

}  // namespace net
