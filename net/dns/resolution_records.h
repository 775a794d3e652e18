// The small value records in which the resolver hands its answers to
// connection establishment, and the names and helpers shared around them.
// Plain values, used on the network sequence.

#ifndef NET_DNS_RESOLUTION_RECORDS_H_
#define NET_DNS_RESOLUTION_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/values.h"
#include "net/base/address_family.h"
#include "net/base/endpoint_metadata.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

// Addresses that share one set of connection hints.
struct ResolvedEndpointGroup {
  ResolvedEndpointGroup();
  ResolvedEndpointGroup(const ResolvedEndpointGroup&);
  ResolvedEndpointGroup& operator=(const ResolvedEndpointGroup&);
  ResolvedEndpointGroup(ResolvedEndpointGroup&&) noexcept;
  ResolvedEndpointGroup& operator=(ResolvedEndpointGroup&&) noexcept;
  ~ResolvedEndpointGroup();

  friend bool operator==(const ResolvedEndpointGroup&,
                         const ResolvedEndpointGroup&) = default;

  std::vector<IPEndPoint> endpoints;
  EndpointMetadata metadata;
};

// A service endpoint while resolution still runs, families kept apart.
struct ServiceEndpoint {
  ServiceEndpoint();
  ServiceEndpoint(const ServiceEndpoint&);
  ServiceEndpoint& operator=(const ServiceEndpoint&);
  ServiceEndpoint(ServiceEndpoint&&) noexcept;
  ServiceEndpoint& operator=(ServiceEndpoint&&) noexcept;
  ~ServiceEndpoint();

  // {"ipv4_endpoints": [...], "ipv6_endpoints": [...], "metadata": {...}};
  // empty lists are written too.
  base::DictValue ToValue() const;

  friend bool operator==(const ServiceEndpoint&,
                         const ServiceEndpoint&) = default;

  std::vector<IPEndPoint> ipv4_endpoints;
  std::vector<IPEndPoint> ipv6_endpoints;
  EndpointMetadata metadata;
};

// The error a resolution ended with; the flag tells an error of a secure
// (DNS-over-HTTPS) exchange from one of the name itself.
struct ResolutionErrorInfo {
  ResolutionErrorInfo() = default;
  ResolutionErrorInfo(int error, bool is_secure_network_error)
      : error(error), is_secure_network_error(is_secure_network_error) {}

  void Clear() { *this = ResolutionErrorInfo(); }

  friend bool operator==(const ResolutionErrorInfo&,
                         const ResolutionErrorInfo&) = default;

  int error = OK;
  bool is_secure_network_error = false;
};

enum class SecureDnsPolicy : uint8_t {
  kAllow = 0,
  kDisable = 1,
  kBootstrap = 2,
};

// "allow", "disable", "bootstrap"; fatal for any other value.
std::string_view SecureDnsPolicyName(SecureDnsPolicy policy);

// The multicast DNS group on port 5353 for IPv4 or IPv6; fatal for any other
// family.
IPEndPoint MdnsGroupAddress(AddressFamily address_family);

// The name under which HTTPS records of `tuple` are asked for. Plain "http"
// and "ws" on port 80 count as port 443; a port other than 443 gives
// "_<port>._https.<host>". The port used is stored in `*out_port` when
// given.
std::string HttpsQueryName(const url::SchemeHostPortTuple& tuple,
                           uint16_t* out_port = nullptr);

}  // namespace net

#endif  // NET_DNS_RESOLUTION_RECORDS_H_
