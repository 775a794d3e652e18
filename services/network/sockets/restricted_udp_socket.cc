/*
 * Stands between a client's calls and a real UDP socket, checking multicast requests and resolving
 * host names before anything is passed on. JoinGroup and LeaveGroup go through CheckMulticast, and
 * a refusal is both answered and reported as a bad message. SendTo sends straight to an IP
 * literal; for a name it goes through CallbackHostResolver and finishes in OnResolveCompleted.
 * Each pending lookup lives in the resolver's map, so destroying the resolver cancels it and its
 * callback never runs.
 */
#include "services/network/sockets/restricted_udp_socket.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_query_type.h"
#include "net/log/sourced_net_log.h"
#include "services/network/host_resolver/dns_config_overlay.h"

namespace network {

namespace {

// Reports the message being handled as bad, which closes the client's
// pipe; outside a dispatch (a direct call) the refusal is only logged.
void ReportBadMessage(const char* error) {
  if (lumo::MessageDispatchContext::Current()) {
    lumo::ReportBadMessageForCurrent(error);
  } else {
    LOG(ERROR) << "restricted UDP socket: " << error;
  }
}

}  // namespace

CallbackHostResolver::CallbackHostResolver(net::HostResolver* host_resolver)
    : host_resolver_(host_resolver) {}

CallbackHostResolver::~CallbackHostResolver() = default;

void CallbackHostResolver::ResolveHost(
    const net::HostAndPort& host, const net::NetworkAnonymizationKey& key,
    const std::optional<net::ResolveOptions>& options,
    ResolveHostCallback callback) {
  // Without a host resolver the caller is answered before ResolveHost returns, so callers have to
  // cope with a callback that runs synchronously.
  if (!host_resolver_) {
    std::move(callback).Run(
        net::ERR_NAME_NOT_RESOLVED,
        net::ResolutionErrorInfo(net::ERR_NAME_NOT_RESOLVED, false),
        std::nullopt);
    return;
  }
  // The id, not a pointer, ties a completion to its entry, so a completion whose entry has gone is
  // simply ignored.
  const uint64_t id = next_id_++;
  // The entry is stored before Start, since OnComplete looks it up by id even when the result is
  // immediate. References into a std::map stay valid when other entries are added.
  Request& entry = requests_[id];
  entry.callback = std::move(callback);
  entry.request =
      host_resolver_->CreateRequest(host, key, net::SourcedNetLog(), options);
  // The request is owned here: its completion cannot outlive this resolver.
  const int result = entry.request->Start(
      base::BindSingleUse(&CallbackHostResolver::OnComplete, this, id));
  // Start does not call back for a synchronous result, so it is passed to OnComplete by hand and
  // both cases share one path.
  if (result != net::ERR_IO_PENDING) OnComplete(id, result);
}

void CallbackHostResolver::OnComplete(uint64_t id, int result) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  // The entry leaves the map before its callback runs. The callback may then start another lookup
  // or destroy this resolver, because only locals are used from here on.
  Request entry = std::move(it->second);
  requests_.erase(it);
  std::optional<net::EndpointList> addresses;
  if (result == net::OK) addresses = entry.request->GetAddressResults();
  const net::ResolutionErrorInfo error_info =
      entry.request->GetResolveErrorInfo();
  std::move(entry.callback).Run(result, error_info, addresses);
}

// resolver_ is declared after udp_socket_ and so is destroyed first, which ends pending lookups
// while the socket they would send on still exists.
RestrictedUDPSocket::RestrictedUDPSocket(
    std::unique_ptr<UDPSocket> udp_socket, uint32_t traffic_annotation,
    std::unique_ptr<CallbackHostResolver> resolver, bool allow_multicast,
    bool ssm_enabled)
    : udp_socket_(std::move(udp_socket)),
      traffic_annotation_(traffic_annotation),
      resolver_(std::move(resolver)),
      allow_multicast_(allow_multicast),
      ssm_enabled_(ssm_enabled) {}

RestrictedUDPSocket::~RestrictedUDPSocket() = default;

const char* RestrictedUDPSocket::CheckMulticast(
    const std::optional<lumom::IPAddressRecord>& source) const {
  if (!allow_multicast_) return "no permission to use multicast";
  if (!source) return nullptr;
  if (!ssm_enabled_) return "Source-specific multicast disabled";
  // The empty address reads as the invalid address and is refused here.
  net::IPAddress address;
  if (!ReadIPAddress(*source, &address) || !address.IsValid() || net::IsMulticastAddress(address) ||
      net::IsZeroAddress(address)) {
    return "source_address must be a non-zero unicast address";
  }
  return nullptr;
}

void RestrictedUDPSocket::JoinGroup(
    const lumom::IPAddressRecord& group_address,
    const std::optional<lumom::IPAddressRecord>& source_address,
    JoinGroupCallback callback) {
  if (const char* refusal = CheckMulticast(source_address)) {
    // The answer goes out before the report, because the report closes the pipe the answer travels
    // on.
    std::move(callback).Run(net::ERR_ACCESS_DENIED);
    ReportBadMessage(refusal);
    return;
  }
  udp_socket_->JoinGroup(group_address, source_address, std::move(callback));
}

void RestrictedUDPSocket::LeaveGroup(
    const lumom::IPAddressRecord& group_address,
    const std::optional<lumom::IPAddressRecord>& source_address,
    LeaveGroupCallback callback) {
  // Leaving is held to the same checks as joining, with the same order of answer and report.
  if (const char* refusal = CheckMulticast(source_address)) {
    std::move(callback).Run(net::ERR_ACCESS_DENIED);
    ReportBadMessage(refusal);
    return;
  }
  udp_socket_->LeaveGroup(group_address, source_address, std::move(callback));
}

void RestrictedUDPSocket::ReceiveMore(uint32_t num_additional_datagrams) {
  udp_socket_->ReceiveMore(num_additional_datagrams);
}

void RestrictedUDPSocket::Send(const std::vector<uint8_t>& data,
                               SendCallback callback) {
  udp_socket_->SendData(data, static_cast<int32_t>(traffic_annotation_),
                        std::move(callback));
}

void RestrictedUDPSocket::SendTo(const std::vector<uint8_t>& data,
                                 const lumom::HostPortRecord& dest_addr,
                                 int32_t dns_query_type,
                                 SendToCallback callback) {
  net::IPAddress literal;
  // A literal needs no lookup, so dns_query_type has no effect on this path.
  if (net::ParseIPAddressLiteral(dest_addr.host, &literal)) {
    udp_socket_->SendToEndpoint(net::IPEndPoint(literal, dest_addr.port), data,
                                static_cast<int32_t>(traffic_annotation_),
                                std::move(callback));
    return;
  }
  net::ResolveOptions options;
  options.dns_query_type = static_cast<net::DnsQueryType>(dns_query_type);
  // The resolver is owned by this socket, so its completion cannot outlive
  // it.
  resolver_->ResolveHost(
      net::HostAndPort(dest_addr.host, dest_addr.port),
      net::NetworkAnonymizationKey(), options,
      base::BindSingleUse(&RestrictedUDPSocket::OnResolveCompleted, this, data,
                          dest_addr.port, std::move(callback)));
}

// Second half of SendTo for a host name. The payload was bound by value, since the caller's buffer
// need not last until the lookup ends, and the port is the one the client asked for, not one from
// the resolved endpoint.
void RestrictedUDPSocket::OnResolveCompleted(
    std::vector<uint8_t> data, uint16_t port, SendToCallback callback,
    int result, const net::ResolutionErrorInfo&,
    const std::optional<net::EndpointList>& addresses) {
  if (result != net::OK) {
    std::move(callback).Run(result);
    return;
  }
  if (!addresses || addresses->empty()) {
    // A query for records other than addresses can succeed without one;
    // the payload is never sent without a destination.
    std::move(callback).Run(net::ERR_NAME_NOT_RESOLVED);
    return;
  }
  // Only the first address is tried.
  udp_socket_->SendToEndpoint(net::IPEndPoint((*addresses)[0].address(), port),
                              data, static_cast<int32_t>(traffic_annotation_),
                              std::move(callback));
}

}  // namespace network
