/*
 * Holds what socket pools have in common: the keys that sort requests into groups, the capacity
 * state, log parameters and the creation of connect jobs. Each state update passes the current
 * state, socket total and soft cap to additional_capacity_, which picks the next state. For a
 * direct connection to a secure destination, CreateConnectJob gives the job OnHostResolution as a
 * callback. Once addresses are known, that function asks the SPDY session pool whether a session
 * can serve the request in place of a new connection.
 */
#include "net/socket/pools/client_socket_pool.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/notreached.h"
#include "url/canonical_url.h"

namespace net {

ClientSocketPool::GroupKey::GroupKey() = default;

// The anonymization key is replaced by an empty one while partitioning is off, so that requests
// differing only in that key compare equal and share a group.
ClientSocketPool::GroupKey::GroupKey(
    url::SchemeHostPortTuple destination, PrivacyMode privacy_mode,
    NetworkAnonymizationKey network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, bool disable_cert_network_fetches,
    NetworkHandle target_network)
    : destination_(std::move(destination)),
      privacy_mode_(privacy_mode),
      network_anonymization_key_(IsNetworkPartitioningEnabled()
                                     ? std::move(network_anonymization_key)
                                     : NetworkAnonymizationKey()),
      secure_dns_policy_(secure_dns_policy),
      disable_cert_network_fetches_(disable_cert_network_fetches),
      target_network_(target_network) {}

ClientSocketPool::GroupKey::GroupKey(const GroupKey&) = default;
ClientSocketPool::GroupKey::GroupKey(GroupKey&&) noexcept = default;
ClientSocketPool::GroupKey& ClientSocketPool::GroupKey::operator=(
    const GroupKey&) = default;
ClientSocketPool::GroupKey& ClientSocketPool::GroupKey::operator=(
    GroupKey&&) noexcept = default;
ClientSocketPool::GroupKey::~GroupKey() = default;

// Fields at their defaults add no prefix. With secure DNS disabled, privacy mode enabled and
// target network 7, the text starts "dsd/pm/target_network=7/" and the destination follows.
std::string ClientSocketPool::GroupKey::ToString() const {
  std::string text;
  if (disable_cert_network_fetches_) text += "disable_cert_network_fetches/";
  text += SecureDnsPolicyGroupKeyPrefix(secure_dns_policy_);
  text += PrivacyModeGroupKeyPrefix(privacy_mode_);
  if (target_network_ != kInvalidNetworkHandle) {
    text += "target_network=" + std::to_string(target_network_) + "/";
  }
  text += destination_.Serialize();
  if (IsNetworkPartitioningEnabled()) {
    text += " <" + network_anonymization_key_.ToDebugString() + ">";
  }
  return text;
}

// Orders keys by the first field that differs, so port 80 sorts before port 443 whatever the
// scheme or host. Every field that the constructor takes has to take part: one left out would make
// keys that differ only there equal, and their requests would land in the same group.
bool operator<(const ClientSocketPool::GroupKey& a,
               const ClientSocketPool::GroupKey& b) {
  if (a.destination_.port() != b.destination_.port()) {
    return a.destination_.port() < b.destination_.port();
  }
  if (a.destination_.scheme() != b.destination_.scheme()) {
    return a.destination_.scheme() < b.destination_.scheme();
  }
  if (a.destination_.host() != b.destination_.host()) {
    return a.destination_.host() < b.destination_.host();
  }
  if (a.privacy_mode_ != b.privacy_mode_) {
    return a.privacy_mode_ < b.privacy_mode_;
  }
  // Compare is three-way, so one call settles both directions, and zero moves on to the next
  // field.
  int keys = NetworkAnonymizationKey::Compare(a.network_anonymization_key_,
                                              b.network_anonymization_key_);
  if (keys != 0) return keys < 0;
  if (a.secure_dns_policy_ != b.secure_dns_policy_) {
    return a.secure_dns_policy_ < b.secure_dns_policy_;
  }
  if (a.disable_cert_network_fetches_ != b.disable_cert_network_fetches_) {
    return a.disable_cert_network_fetches_ < b.disable_cert_network_fetches_;
  }
  return a.target_network_ < b.target_network_;
}

ClientSocketPool::SocketParams::SocketParams(
    std::vector<AllowedBadCert> allowed_bad_certs)
    : allowed_bad_certs(std::move(allowed_bad_certs)) {}

ClientSocketPool::SocketParams::~SocketParams() = default;

std::string_view PrivacyModeGroupKeyPrefix(PrivacyMode privacy_mode) {
  // Each mode has its own text, so two modes cannot print alike. There is no default label, which
  // lets a compiler warn when a new mode is not handled; a value outside the enum ends at
  // NOTREACHED.
  switch (privacy_mode) {
    case PrivacyMode::kDisabled: return "";
    case PrivacyMode::kEnabled: return "pm/";
    case PrivacyMode::kEnabledWithoutClientCerts: return "pmwocc/";
    case PrivacyMode::kEnabledPartitionedStateAllowed: return "pmpsa/";
  }
  NOTREACHED() << "privacy mode " << static_cast<int>(privacy_mode);
}

std::string_view SecureDnsPolicyGroupKeyPrefix(SecureDnsPolicy policy) {
  switch (policy) {
    // The permissive policy adds nothing, so a prefix in the text shows a departure from it.
    case SecureDnsPolicy::kAllow: return "";
    case SecureDnsPolicy::kDisable: return "dsd/";
    case SecureDnsPolicy::kBootstrap: return "dns_bootstrap/";
  }
  NOTREACHED() << "secure DNS policy " << static_cast<int>(policy);
}

// The pool owns the connect job factory but only borrows `common_params`, which must stay alive
// for as long as jobs are created.
ClientSocketPool::ClientSocketPool(
    uint64_t max_sockets, ProxyChain proxy_chain, bool is_for_websockets,
    const ConnectJobCommonParams* common_params,
    std::unique_ptr<ConnectJobFactory> connect_job_factory,
    SocketPoolAdditionalCapacity additional_capacity)
    : max_sockets_(max_sockets),
      additional_capacity_(additional_capacity),
      proxy_chain_(std::move(proxy_chain)),
      is_for_websockets_(is_for_websockets),
      common_params_(common_params),
      connect_job_factory_(std::move(connect_job_factory)) {}

ClientSocketPool::~ClientSocketPool() = default;

void ClientSocketPool::UpdateStateBeforeAllocation() {
  // The old state is an input too, so the result can depend on how the total was reached and not
  // just on its value.
  state_ = additional_capacity_.NextStateBeforeAllocation(
      state_, TotalSocketCount(), SocketSoftCap());
}

void ClientSocketPool::UpdateStateAfterRelease() {
  state_ = additional_capacity_.NextStateAfterRelease(
      state_, TotalSocketCount(), SocketSoftCap());
}

base::DictValue ClientSocketPool::NetLogGroupKeyParams(
    const GroupKey& group_key) {
  base::DictValue params;
  params.Set("group_id", base::ValueFromString(group_key.ToString()));
  return params;
}

void ClientSocketPool::NetLogTcpClientSocketPoolRequestedSocket(
    const SourcedNetLog& net_log, const GroupKey& group_key) {
  // Returns before the group key is turned into text, work that would be wasted when nothing is
  // capturing.
  if (!net_log.IsCapturing()) return;
  net_log.net_log()->AddEntryNow(
      NetLogEventType::TCP_CLIENT_SOCKET_POOL_REQUESTED_SOCKET,
      net_log.source(), NetLogEventPhase::NONE,
      NetLogGroupKeyParams(group_key));
}

std::unique_ptr<ConnectJob> ClientSocketPool::CreateConnectJob(
    GroupKey group_key, SocketParamsRef socket_params,
    const std::optional<TrafficAnnotation>& proxy_annotation,
    NetRequestPriority request_priority, SocketTag socket_tag,
    ConnectJobDelegate* delegate) {
  HostResolutionCallback resolution_callback;
  // For other destinations, or through a proxy, the callback stays null and the job makes no
  // session check.
  if (url::IsSecureTransportSchemeName(group_key.destination().scheme()) &&
      proxy_chain_.is_direct()) {
    SpdySessionKey key(HostAndPort(group_key.destination()),
                       group_key.privacy_mode(), proxy_chain_,
                       SessionUsage::kDestination, SocketTag(),
                       group_key.network_anonymization_key(),
                       group_key.secure_dns_policy(),
                       group_key.disable_cert_network_fetches());
    // The key is moved into the callback, which outlives this call. common_params_ is read here,
    // so it must not be null on this path, while the session pool itself may be null:
    // OnHostResolution tests for that.
    resolution_callback =
        base::BindReusable(&OnHostResolution, common_params_->spdy_session_pool,
                           std::move(key), is_for_websockets_);
  }
  // A WebSocket pool differs in two arguments: ALPN is limited to HTTP/1.1 and a tunnel is forced.
  return connect_job_factory_->CreateConnectJob(
      group_key.destination(), proxy_chain_, proxy_annotation,
      socket_params->allowed_bad_certs,
      is_for_websockets_ ? AlpnMode::kHttp11Only : AlpnMode::kHttpAll,
      /*force_tunnel=*/is_for_websockets_, group_key.privacy_mode(),
      resolution_callback, request_priority, socket_tag,
      group_key.network_anonymization_key(), group_key.secure_dns_policy(),
      group_key.disable_cert_network_fetches(), common_params_,
      group_key.target_network(), delegate);
}

// Returns kMayBeDeletedAsync when a session can serve the request, and kContinue when the job
// still has to connect. With two groups of which only the second is accepted, the first question
// yields false, the second true, and the search ends there.
OnHostResolutionCallbackResult OnHostResolution(
    SpdySessionPoolPeer* spdy_session_pool, const SpdySessionKey& spdy_session_key,
    bool is_for_websockets, const HostAndPort& /*host*/,
    HostResolutionEndpoints endpoints, const std::set<std::string>& aliases) {
  // Exactly one of the two lists must be given. If both or neither are set, the two null tests
  // agree and the check fails.
  CHECK((endpoints.groups != nullptr) !=
        (endpoints.service_endpoints != nullptr));
  using Result = OnHostResolutionCallbackResult;
  // With no request waiting for this key, a session would have no one to serve, so the job goes
  // on.
  if (!spdy_session_pool ||
      !spdy_session_pool->HasPendingRequestForSession(spdy_session_key)) {
    return Result::kContinue;
  }
  bool supports_websockets = false;
  if (spdy_session_pool->FindAvailableSession(spdy_session_key,
                                              &supports_websockets)) {
    // A session without WebSocket support is of no use to a WebSocket request, which keeps
    // connecting. Any other request can use the session found, and the addresses need not be
    // looked at.
    return is_for_websockets && !supports_websockets
               ? Result::kContinue
               : Result::kMayBeDeletedAsync;
  }
  // Captures by reference, which is sound because it is called only within this function.
  auto ask = [&](const EndpointMetadata& metadata,
                 const std::vector<IPEndPoint>& addresses) {
    return spdy_session_pool->OnHostResolutionCompleteShared(
        spdy_session_key, is_for_websockets, metadata, addresses, aliases);
  };
  if (endpoints.groups) {
    for (const ResolvedEndpointGroup& group : *endpoints.groups) {
      if (ask(group.metadata, group.endpoints)) {
        return Result::kMayBeDeletedAsync;
      }
    }
    return Result::kContinue;
  }
  for (const ServiceEndpoint& endpoint : *endpoints.service_endpoints) {
    // IPv6 addresses are offered first, and `||` skips the IPv4 ones once those are accepted. A
    // family without addresses is still passed on, as an empty list.
    if (ask(endpoint.metadata, endpoint.ipv6_endpoints) ||
        ask(endpoint.metadata, endpoint.ipv4_endpoints)) {
      return Result::kMayBeDeletedAsync;
    }
  }
  return Result::kContinue;
}

}  // namespace net
