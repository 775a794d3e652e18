/*
 * Converts an address, port and optional scope id to and from the system's socket address
 * structures, and gives them a text form, a dictionary form and an order. Writing and reading both
 * branch on the address family and apply the same test for whether a scope id belongs to the
 * address, so a link-local endpoint with a non-zero id comes back equal. Interface names are
 * looked up only when asked for or when a dictionary is made.
 */
#include "net/base/ip_endpoint.h"

#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <tuple>

#include "base/check.h"

namespace net {
namespace {

// Only these addresses are tied to one interface.
bool UsesScopeId(const IPAddress& address) {
  return address.IsIPv6() && IsLinkLocalAddress(address) &&
         !IsIPv4Mapped(address);
}

}  // namespace

IPEndPoint::IPEndPoint() = default;

// Keeps the scope id as given, whatever the address. An id of 3 on 2001:db8::1 is therefore stored
// and compared, yet written as 0.
IPEndPoint::IPEndPoint(const IPAddress& address,
                       uint16_t port,
                       std::optional<uint32_t> scope_id)
    : address_(address), port_(port), scope_id_(scope_id) {}

IPEndPoint::IPEndPoint(const IPEndPoint&) = default;
IPEndPoint& IPEndPoint::operator=(const IPEndPoint&) = default;
IPEndPoint::~IPEndPoint() = default;

AddressFamily IPEndPoint::GetFamily() const {
  return AddressFamilyOf(address_);
}

int IPEndPoint::SockAddrFamily() const {
  switch (GetFamily()) {
    case ADDRESS_FAMILY_IPV4:
      return AF_INET;
    case ADDRESS_FAMILY_IPV6:
      return AF_INET6;
    case ADDRESS_FAMILY_UNSPECIFIED:
      break;
  }
  CHECK(false) << "Endpoint without a valid address";
  return AF_UNSPEC;
}

bool IPEndPoint::WriteSockAddr(sockaddr* address,
                               socklen_t* address_length) const {
  if (address_.IsIPv4()) {
    if (*address_length < static_cast<socklen_t>(sizeof(sockaddr_in)))
      return false;
    // Filled in a zeroed local and copied out whole, so sin_zero holds no leftover bytes of the
    // caller's buffer.
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(port_);
    std::memcpy(&in.sin_addr, address_.bytes().data(),
                IPAddress::kIPv4AddressSize);
    std::memcpy(address, &in, sizeof(in));
    *address_length = sizeof(in);
    return true;
  }
  if (address_.IsIPv6()) {
    if (*address_length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
      return false;
    sockaddr_in6 in6 = {};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port_);
    std::memcpy(&in6.sin6_addr, address_.bytes().data(),
                IPAddress::kIPv6AddressSize);
    if (scope_id_ && UsesScopeId(address_))
      in6.sin6_scope_id = *scope_id_;
    std::memcpy(address, &in6, sizeof(in6));
    *address_length = sizeof(in6);
    return true;
  }
  return false;
}

// Members are assigned only after family and length have been accepted, so a failed read leaves
// the endpoint as it was.
bool IPEndPoint::ReadSockAddr(const sockaddr* address,
                              socklen_t address_length) {
  if (address->sa_family == AF_INET &&
      address_length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof(in));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in.sin_addr);
    address_ = IPAddress(std::span(bytes, IPAddress::kIPv4AddressSize));
    port_ = ntohs(in.sin_port);
    scope_id_.reset();
    return true;
  }
  if (address->sa_family == AF_INET6 &&
      address_length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof(in6));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&in6.sin6_addr);
    address_ = IPAddress(std::span(bytes, IPAddress::kIPv6AddressSize));
    port_ = ntohs(in6.sin6_port);
    scope_id_.reset();
    // The test looks at address_, so it has to follow the assignment above. An id of zero names no
    // interface and is kept as absent.
    if (UsesScopeId(address_) && in6.sin6_scope_id != 0)
      scope_id_ = in6.sin6_scope_id;
    return true;
  }
  return false;
}

std::string IPEndPoint::ToString() const {
  return AddressWithPortText(address_, port_);
}

std::string IPEndPoint::ToStringWithoutPort() const {
  return address_.ToString();
}

base::DictValue IPEndPoint::ToDict() const {
  base::DictValue dict;
  base::DictSetString(dict, "address", ToStringWithoutPort());
  base::DictSetInt(dict, "port", port_);
  if (std::optional<std::string> name = ScopeIdToInterfaceName(scope_id_))
    base::DictSetString(dict, "interface_name", std::move(*name));
  return dict;
}

bool operator==(const IPEndPoint& a, const IPEndPoint& b) {
  return a.address_ == b.address_ && a.port_ == b.port_ &&
         a.scope_id_ == b.scope_id_;
}

bool operator<(const IPEndPoint& a, const IPEndPoint& b) {
  if (a.address_.size() != b.address_.size())
    return a.address_.size() < b.address_.size();
  // std::optional orders an absent value first.
  return std::tie(a.address_, a.port_, a.scope_id_) <
         std::tie(b.address_, b.port_, b.scope_id_);
}

std::optional<std::string> ScopeIdToInterfaceName(
    std::optional<uint32_t> scope_id) {
  if (!scope_id)
    return std::nullopt;
  // if_indextoname needs room for IF_NAMESIZE bytes, terminator included, and returns null for an
  // index no interface has.
  char name[IF_NAMESIZE] = {};
  if (!if_indextoname(*scope_id, name))
    return std::nullopt;
  return std::string(name);
}

}  // namespace net
