// Where a resolution may look for its answer, and the flags that shape a
// lookup. Carried in resolve options, job keys and both caches' keys.

#ifndef NET_DNS_HOST_RESOLVER_SOURCE_H_
#define NET_DNS_HOST_RESOLVER_SOURCE_H_

#include <cstdint>

namespace net {

enum class HostResolverSource : int32_t {
  // The resolver picks.
  kAny = 0,
  // The system resolver (getaddrinfo).
  kSystem = 1,
  // The built-in DNS client.
  kDns = 2,
  kMulticastDns = 3,
  // Only what needs no network: literals, localhost, caches, hosts table.
  kLocalOnly = 4,
};

// A bit set of the values below.
using HostResolverFlags = int32_t;

namespace host_resolver_flags {
inline constexpr HostResolverFlags kCanonName = 1;
// The machine has only loopback addresses.
inline constexpr HostResolverFlags kLoopbackOnly = 2;
// The family was narrowed to IPv4 because IPv6 looked unreachable.
inline constexpr HostResolverFlags kDefaultFamilyDueToNoIpv6 = 4;
inline constexpr HostResolverFlags kAvoidMulticast = 8;
}  // namespace host_resolver_flags

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_SOURCE_H_
