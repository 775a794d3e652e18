// Small helpers that the resolver front, the manager, its jobs and their
// DNS tasks share: option-to-flag mapping, the address family of a query
// set, the error squashing every request applies, and alias clean-up.

#ifndef NET_DNS_HOST_RESOLVER_UTIL_H_
#define NET_DNS_HOST_RESOLVER_UTIL_H_

#include <set>
#include <string>
#include <vector>

#include "net/base/address_family.h"
#include "net/base/endpoint_list.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver_source.h"
#include "net/dns/resolution_records.h"
#include "net/dns/resolve_options.h"

namespace net {

// kCanonName, kLoopbackOnly and kAvoidMulticast from their options.
HostResolverFlags ResolveOptionsToFlags(const ResolveOptions& options);

// Unspecified when the set holds both A and AAAA, else IPv6 when it holds
// AAAA, else IPv4.
AddressFamily QueryTypesToAddressFamily(DnsQueryTypeSet query_types);

// Whether an IPv4 literal may be answered through a NAT64 prefix: the family
// was not narrowed for lack of IPv6, the address is IPv4 and the source may
// leave the machine.
bool MayUseNat64ForIpv4Literal(HostResolverFlags flags,
                               HostResolverSource source,
                               const IPAddress& address);

// What a request reports: OK, pending, ERR_DNS_NAME_HTTPS_ONLY and
// ERR_INTERNET_DISCONNECTED pass; every other error becomes
// ERR_NAME_NOT_RESOLVED.
[[nodiscard]] int SquashErrorCode(int error);

// The endpoints of the first group whose metadata names no protocol (the
// plain address group), carrying `aliases` in set order; empty when no group
// qualifies.
EndpointList EndpointGroupsToEndpointList(
    const std::vector<ResolvedEndpointGroup>& endpoints,
    const std::set<std::string>& aliases);

// The aliases that are valid record names and canonicalise, in their
// canonical form.
std::set<std::string> FixUpDnsAliases(const std::set<std::string>& aliases);

}  // namespace net

#endif  // NET_DNS_HOST_RESOLVER_UTIL_H_
