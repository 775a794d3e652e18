#include "net/dns/resolution_records.h"

#include "base/check.h"
#include "base/notreached.h"
#include "net/base/ip_address.h"

namespace net {

namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr uint16_t kHttpsPort = 443;

base::ListValue EndpointList(const std::vector<IPEndPoint>& endpoints) {
  base::ListValue list;
  list.Reserve(endpoints.size());
  for (const IPEndPoint& endpoint : endpoints) {
    list.AppendDict(endpoint.ToDict());
  }
  return list;
}

}  // namespace

ResolvedEndpointGroup::ResolvedEndpointGroup() = default;
ResolvedEndpointGroup::ResolvedEndpointGroup(const ResolvedEndpointGroup&) =
    default;
ResolvedEndpointGroup& ResolvedEndpointGroup::operator=(
    const ResolvedEndpointGroup&) = default;
ResolvedEndpointGroup::ResolvedEndpointGroup(
    ResolvedEndpointGroup&&) noexcept = default;
ResolvedEndpointGroup& ResolvedEndpointGroup::operator=(
    ResolvedEndpointGroup&&) noexcept = default;
ResolvedEndpointGroup::~ResolvedEndpointGroup() = default;

ServiceEndpoint::ServiceEndpoint() = default;
ServiceEndpoint::ServiceEndpoint(const ServiceEndpoint&) = default;
ServiceEndpoint& ServiceEndpoint::operator=(const ServiceEndpoint&) = default;
ServiceEndpoint::ServiceEndpoint(ServiceEndpoint&&) noexcept = default;
ServiceEndpoint& ServiceEndpoint::operator=(ServiceEndpoint&&) noexcept =
    default;
ServiceEndpoint::~ServiceEndpoint() = default;

base::DictValue ServiceEndpoint::ToValue() const {
  base::DictValue dict;
  dict.SetList("ipv4_endpoints", EndpointList(ipv4_endpoints));
  dict.SetList("ipv6_endpoints", EndpointList(ipv6_endpoints));
  dict.SetDict("metadata", metadata.ToValue());
  return dict;
}

std::string_view SecureDnsPolicyName(SecureDnsPolicy policy) {
  switch (policy) {
    case SecureDnsPolicy::kAllow:
      return "allow";
    case SecureDnsPolicy::kDisable:
      return "disable";
    case SecureDnsPolicy::kBootstrap:
      return "bootstrap";
  }
  NOTREACHED() << "secure DNS policy " << static_cast<int>(policy);
}

IPEndPoint MdnsGroupAddress(AddressFamily address_family) {
  IPAddress group;
  switch (address_family) {
    case ADDRESS_FAMILY_IPV4:
      CHECK(ParseIPAddressLiteral("224.0.0.251", &group));
      break;
    case ADDRESS_FAMILY_IPV6:
      CHECK(ParseIPAddressLiteral("FF02::FB", &group));
      break;
    default:
      NOTREACHED() << "no multicast DNS group for family " << address_family;
  }
  return IPEndPoint(group, kMdnsPort);
}

std::string HttpsQueryName(const url::SchemeHostPortTuple& tuple,
                           uint16_t* out_port) {
  uint16_t port = tuple.port();
  // Plain HTTP and WebSocket on their default port would be upgraded to
  // the secure default port.
  if ((tuple.scheme() == "http" || tuple.scheme() == "ws") && port == 80) {
    port = kHttpsPort;
  }
  if (out_port) *out_port = port;
  if (port == kHttpsPort) return tuple.host();
  return "_" + std::to_string(port) + "._https." + tuple.host();
}

}  // namespace net
