/*
 * Copies host-resolution values between the stack's types and the message records. Results go
 * outwards through the ToRecord overloads and the two functions that read a finished request;
 * parameters come inwards through ToResolveOptions. Nothing here keeps state, and the records hold
 * their own copies, so they stay usable after the request is gone.
 */
#include "services/network/host_resolver/resolver_records.h"
#include "services/network/public/bindings/record_read_checks.h"

#include "base/check.h"

namespace network {

lumom::ResolutionErrorInfoRecord ToRecord(const net::ResolutionErrorInfo& info) {
  lumom::ResolutionErrorInfoRecord record;
  record.error = info.error;
  // The flag counts only together with an error: error 0 with the flag set still gives false.
  record.secure_network_error = info.error != 0 && info.is_secure_network_error;
  return record;
}

lumom::IPEndPointRecord ToRecord(const net::IPEndPoint& endpoint) {
  return lumom::IPEndPointToRecord(endpoint);
}

HostPortPairRecord ToRecord(const net::HostAndPort& host) {
  lumom::HostPortRecord record;
  record.host = host.host();
  record.port = host.port();
  return record;
}

std::vector<lumom::HostPortRecord> ToRecords(
    const std::vector<net::HostAndPort>& hosts) {
  std::vector<lumom::HostPortRecord> records;
  for (const net::HostAndPort& host : hosts) records.push_back(ToRecord(host));
  return records;
}

lumom::AddressListRecord AddressResults(const net::HostResolveRequest* request,
                                        bool cancelled) {
  lumom::AddressListRecord record;
  // Either condition alone gives an empty record, so a caller whose request was dropped by a
  // cancellation can pass null.
  if (cancelled || !request) return record;
  const net::EndpointList& list = request->GetAddressResults();
  for (const net::IPEndPoint& endpoint : list)
    record.endpoints.push_back(ToRecord(endpoint));
  record.dns_aliases = list.aliases();
  return record;
}

std::vector<lumom::EndpointResultRecord> EndpointResults(
    const net::HostResolveRequest* request, bool cancelled) {
  std::vector<lumom::EndpointResultRecord> groups;
  if (cancelled || !request) return groups;
  for (const net::ResolvedEndpointGroup& group :
       request->GetEndpointResults()) {
    // A group with no address is skipped whole, metadata included, so its target name and ALPNs do
    // not reach the client.
    if (group.endpoints.empty()) continue;
    lumom::EndpointResultRecord record;
    for (const net::IPEndPoint& endpoint : group.endpoints)
      record.ip_endpoints.push_back(ToRecord(endpoint));
    record.metadata.supported_protocol_alpns =
        group.metadata.supported_protocol_alpns;
    record.metadata.ech_config_list = group.metadata.ech_config_list;
    record.metadata.target_name = group.metadata.target_name;
    record.metadata.trust_anchor_ids = group.metadata.trust_anchor_ids;
    groups.push_back(std::move(record));
  }
  return groups;
}

// The query type, priority, source and secure-DNS policy are cast without a range check, so
// callers must pass numbers that the stack's enums define.
net::ResolveOptions ToResolveOptions(
    const lumom::ResolveHostParameters& params) {
  net::ResolveOptions options;
  options.dns_query_type = static_cast<net::DnsQueryType>(params.dns_query_type);
  options.initial_priority =
      static_cast<net::NetRequestPriority>(params.initial_priority);
  options.source = static_cast<net::HostResolverSource>(params.source);
  // The wire has three cache uses; any other value keeps the resolver's
  // default (the validator refuses them before they get here).
  if (params.cache_usage >= 0 && params.cache_usage <= 2) {
    options.cache_usage =
        params.cache_usage == 2
            ? net::CacheUsage::kDisallowed
            : static_cast<net::CacheUsage>(params.cache_usage);
  }
  options.include_canonical_name = params.include_canonical_name;
  options.loopback_only = params.loopback_only;
  options.is_speculative = params.is_speculative;
  options.secure_dns_policy =
      static_cast<net::SecureDnsPolicy>(params.secure_dns_policy);
  return options;
}

}  // namespace network
