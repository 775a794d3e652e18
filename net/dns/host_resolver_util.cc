/*
 * Translates a lookup's options and query types into resolver flags and an address family, and its
 * outcome into an error code, an endpoint list and an alias set. The functions keep no state and
 * none calls another, so they may be used in any order.
 */
#include "net/dns/host_resolver_util.h"

#include "net/base/url_util.h"
#include "net/dns/dns_names_util.h"
#include "url/canon_host.h"

namespace net {

HostResolverFlags ResolveOptionsToFlags(const ResolveOptions& options) {
  HostResolverFlags flags = 0;
  if (options.include_canonical_name) flags |= host_resolver_flags::kCanonName;
  if (options.loopback_only) flags |= host_resolver_flags::kLoopbackOnly;
  if (options.avoid_multicast_resolution) {
    flags |= host_resolver_flags::kAvoidMulticast;
  }
  return flags;
}

AddressFamily QueryTypesToAddressFamily(DnsQueryTypeSet query_types) {
  const bool a = query_types.Has(DnsQueryType::A);
  const bool aaaa = query_types.Has(DnsQueryType::AAAA);
  if (a && aaaa) return ADDRESS_FAMILY_UNSPECIFIED;
  if (aaaa) return ADDRESS_FAMILY_IPV6;
  // Reached for A alone and also for a set with neither address type, so a set of only HTTPS still
  // maps to IPv4.
  return ADDRESS_FAMILY_IPV4;
}

bool MayUseNat64ForIpv4Literal(HostResolverFlags flags,
                               HostResolverSource source,
                               const IPAddress& address) {
  return !(flags & host_resolver_flags::kDefaultFamilyDueToNoIpv6) &&
         address.IsValid() && address.IsIPv4() &&
         source != HostResolverSource::kLocalOnly;
}

int SquashErrorCode(int error) {
  switch (error) {
    case OK:
    case ERR_IO_PENDING:
    case ERR_DNS_NAME_HTTPS_ONLY:
    case ERR_INTERNET_DISCONNECTED:
    case ERR_NAME_NOT_RESOLVED:
      return error;
    // A newly defined error stays hidden behind ERR_NAME_NOT_RESOLVED until it gets a case above;
    // ERR_DNS_TIMED_OUT, for instance, ends here.
    default:
      return ERR_NAME_NOT_RESOLVED;
  }
}

EndpointList EndpointGroupsToEndpointList(
    const std::vector<ResolvedEndpointGroup>& endpoints,
    const std::set<std::string>& aliases) {
  for (const ResolvedEndpointGroup& group : endpoints) {
    if (!group.metadata.supported_protocol_alpns.empty()) continue;
    EndpointList list;
    for (const IPEndPoint& endpoint : group.endpoints) list.push_back(endpoint);
    // The copy follows the sorted order of the set, not the order in which the aliases were found.
    list.SetAliases(std::vector<std::string>(aliases.begin(), aliases.end()));
    return list;
  }
  return EndpointList();
}

std::set<std::string> FixUpDnsAliases(const std::set<std::string>& aliases) {
  std::set<std::string> fixed;
  for (const std::string& alias : aliases) {
    if (!IsValidDnsRecordName(alias)) continue;
    url::CanonHostInfo info;
    std::string canonical;
    url::CanonicalizeHostVerbose(alias, &canonical, &info);
    if (info.family == url::BROKEN) continue;
    // Aliases that differ only in letter case share a canonical form and collapse into one entry.
    fixed.insert(std::move(canonical));
  }
  return fixed;
}

}  // namespace net
