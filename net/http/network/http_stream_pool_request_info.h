// HttpStreamPoolRequestInfo: what the stream factory's job controller
// hands the stream pool for one request or preconnect.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_REQUEST_INFO_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_REQUEST_INFO_H_

#include <cstdint>

#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/base/privacy_mode.h"
#include "net/dns/resolution_records.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/socket/pools/client_socket_pool_manager.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

// The application protocols the pool tells apart: 0 unknown, 1 "http/1.1",
// 2 "h2", 3 "quic".
using AlpnProtocol = NextProto;
// Bits over AlpnProtocol values.
using AlpnProtocolSet = uint64_t;
// The bit's position is the enum value: "h2" is 2, so its bit is 1 << 2 = 4. The one is widened to
// 64 bits before the shift, and a protocol value must stay below 64.
inline constexpr AlpnProtocolSet AlpnBit(AlpnProtocol protocol) {
  return AlpnProtocolSet{1} << static_cast<int>(protocol);
}
// With the values above this is 2 | 4 | 8 = 14. Bit 0, for the unknown protocol, is left out.
inline constexpr AlpnProtocolSet kAllAlpnProtocols =
    AlpnBit(NextProto::kProtoHTTP11) | AlpnBit(NextProto::kProtoHTTP2) |
    AlpnBit(NextProto::kProtoQUIC);
// This is 2 | 4 = 6, so masking a set with it drops QUIC's bit 8 and keeps the two protocols that
// run over TCP.
inline constexpr AlpnProtocolSet kTcpBasedAlpnProtocols =
    AlpnBit(NextProto::kProtoHTTP11) | AlpnBit(NextProto::kProtoHTTP2);


// Carries the settings of one request by value, so it does not depend on the caller's objects
// staying alive, apart from what the members themselves refer to.
struct HttpStreamPoolRequestInfo {
  // The parameters share the members' names; inside the initializers the names mean the
  // parameters. The anonymization key is replaced by an empty one when network partitioning is
  // off, so requests that differ only in that key then look the same to whoever reads the field.
  HttpStreamPoolRequestInfo(
      url::SchemeHostPortTuple destination, PrivacyMode privacy_mode,
      const NetworkAnonymizationKey& network_anonymization_key,
      SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
      AlternativeServiceInfo alternative_service_info,
      int32_t advertised_alt_svc_state, AlpnProtocolSet allowed_alpns,
      int32_t load_flags, ProxyDecision proxy_info,
      NetworkHandle target_network, SourcedNetLog net_log)
      : destination(std::move(destination)),
        privacy_mode(privacy_mode),
        network_anonymization_key(IsNetworkPartitioningEnabled()
                                      ? network_anonymization_key
                                      : NetworkAnonymizationKey()),
        secure_dns_policy(secure_dns_policy),
        disable_cert_network_fetches(disable_cert_network_fetches),
        alternative_service_info(std::move(alternative_service_info)),
        advertised_alt_svc_state(advertised_alt_svc_state),
        allowed_alpns(allowed_alpns),
        load_flags(load_flags),
        proxy_info(std::move(proxy_info)),
        target_network(target_network),
        net_log(std::move(net_log)) {}
  // Declaring the moves removes the implicit copies, so an info is handed on with std::move and
  // its source should not be read afterwards.
  HttpStreamPoolRequestInfo(HttpStreamPoolRequestInfo&&) = default;
  HttpStreamPoolRequestInfo& operator=(HttpStreamPoolRequestInfo&&) = default;

  url::SchemeHostPortTuple destination;
  PrivacyMode privacy_mode;
  // Already adjusted by the constructor; assigning the field directly would bypass the
  // partitioning check.
  NetworkAnonymizationKey network_anonymization_key;
  SecureDnsPolicy secure_dns_policy;
  bool disable_cert_network_fetches;
  AlternativeServiceInfo alternative_service_info;
  int32_t advertised_alt_svc_state;
  // A union of AlpnBit() values, not a single protocol value.
  AlpnProtocolSet allowed_alpns;
  int32_t load_flags;
  ProxyDecision proxy_info;
  NetworkHandle target_network;
  SourcedNetLog net_log;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_REQUEST_INFO_H_
