// Conversions between the host-resolution values of the network stack and
// the records that the resolver interfaces carry.

#ifndef SERVICES_NETWORK_HOST_RESOLVER_RESOLVER_RECORDS_H_
#define SERVICES_NETWORK_HOST_RESOLVER_RESOLVER_RECORDS_H_

#include <optional>
#include <vector>

#include "net/base/host_port_pair.h"
#include "net/base/ip_endpoint.h"
#include "net/dns/host_resolver.h"
#include "net/dns/resolve_options.h"
#include "net/dns/resolution_records.h"
#include "services/network/public/bindings/host_resolution.lumom.h"
#include "services/network/public/bindings/host_resolver.lumom.h"

namespace network {

// The update kinds of a multicast-DNS listen, numbered alike in messages:
// 0 added, 1 changed, 2 removed.
using MdnsUpdateKind = net::MdnsListenerUpdateType;
// A host and port as the resolver interfaces carry it.
using HostPortPairRecord = lumom::HostPortRecord;

lumom::ResolutionErrorInfoRecord ToRecord(const net::ResolutionErrorInfo& info);
lumom::IPEndPointRecord ToRecord(const net::IPEndPoint& endpoint);
HostPortPairRecord ToRecord(const net::HostAndPort& host);
std::vector<lumom::HostPortRecord> ToRecords(
    const std::vector<net::HostAndPort>& hosts);

// The address list of a finished request; empty after a cancellation
// (`cancelled`) or without a request.
lumom::AddressListRecord AddressResults(const net::HostResolveRequest* request,
                                        bool cancelled);
// Every endpoint group of a finished request that holds an IP endpoint, in
// order; none after a cancellation.
std::vector<lumom::EndpointResultRecord> EndpointResults(
    const net::HostResolveRequest* request, bool cancelled);

// The stack's options for a request's parameters: query type, priority
// and source are copied, the message's cache usage 2 (no cache) is the
// stack's 3, the flags and the secure-DNS policy are copied.
net::ResolveOptions ToResolveOptions(const lumom::ResolveHostParameters& params);

}  // namespace network

#endif  // SERVICES_NETWORK_HOST_RESOLVER_RESOLVER_RECORDS_H_
