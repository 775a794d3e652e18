/*
 * Turns requests into socket pool calls and sets the limits each pool is built with. A request
 * enters through one of the three functions at the end, which funnel into one helper; the helper
 * builds the group key and parameters, asks the session for the pool of the request's proxy chain
 * and then starts either a handle request or a preconnect. GetSocketPool looks the chain up in a
 * map ordered by ProxyChainLess and, on a miss, chooses limits and a pool class from the manager's
 * traffic kind and whether the chain is direct. A pool's limits are passed in when it is built,
 * and it then stays in the map until the manager is destroyed.
 */
#include "net/socket/pools/client_socket_pool_manager.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/feature_list_params.h"
#include "base/notreached.h"
#include "net/base/proxy_endpoint.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/transport_client_socket_pool.h"
#include "net/socket/pools/websocket_transport_client_socket_pool.h"

namespace net {

// Turning this off drops the limit per proxy chain to 32 for both kinds and leaves the two
// parameters without effect.
constinit const base::Feature kTcpSocketPoolProxyLimit{
    "TcpSocketPoolProxyLimit", base::FEATURE_ENABLED_BY_DEFAULT};
// Gates the additional capacity of proxied pools only; direct pools get theirs regardless.
constinit const base::Feature kTcpSocketPoolLimitRandomizationForProxy{
    "TcpSocketPoolLimitRandomizationForProxy",
    base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// Gives the position of a kind in the {normal, WebSocket} limit arrays. It doubles as a check:
// callers that ignore the result call it so that a value outside the enum reaches NOTREACHED.
size_t TypeIndex(SocketPoolType type) {
  switch (type) {
    case SocketPoolType::kNormal:
      return 0;
    case SocketPoolType::kWebSocket:
      return 1;
  }
  NOTREACHED() << "socket pool type " << static_cast<int>(type);
}

}  // namespace

uint64_t MaxSocketsPerPool(SocketPoolType type) {
  TypeIndex(type);
  return 256;
}

// The WebSocket figure is one below the 256 sockets of a direct pool.
uint64_t MaxSocketsPerGroup(SocketPoolType type) {
  return TypeIndex(type) == 0 ? 6 : 255;
}

std::array<uint64_t, 2> ComputeMaxSocketsPerProxyChain(bool feature_enabled,
                                                       int32_t normal,
                                                       int32_t websocket) {
  if (!feature_enabled) return {32, 32};
  // The clamp has to come before the cast: -1 converted straight to uint64_t would be
  // 18446744073709551615, in effect no limit, whereas here it becomes 0.
  return {static_cast<uint64_t>(std::max(normal, 0)),
          static_cast<uint64_t>(std::max(websocket, 0))};
}

uint64_t MaxSocketsPerProxyChain(SocketPoolType type) {
  // A function-local static is initialised once, on the first call, even with several threads, so
  // a later change of the feature or its parameters is not seen. The order of the values must
  // match TypeIndex.
  static const std::array<uint64_t, 2> limits = ComputeMaxSocketsPerProxyChain(
      base::IsFeatureEnabled(kTcpSocketPoolProxyLimit),
      base::ReadFeatureParamInt(kTcpSocketPoolProxyLimit,
                                "TcpSocketPoolProxyLimitNormal", 128),
      base::ReadFeatureParamInt(kTcpSocketPoolProxyLimit,
                                "TcpSocketPoolProxyLimitWebSocket", 128));
  return limits[TypeIndex(type)];
}

base::TimeDelta UnusedIdleSocketTimeout(SocketPoolType type) {
  TypeIndex(type);
  return base::TimeDelta::FromSeconds(60);
}

base::TimeDelta UsedIdleSocketTimeout() {
  return TransportClientSocketPool::kUsedIdleSocketTimeout;
}

bool ProxyChainLess::operator()(const ProxyChain& a,
                                const ProxyChain& b) const {
  // Invalid chains sort before valid ones. Past this line both chains have the same validity, so
  // testing one is enough, and two invalid chains are told apart by their id alone.
  if (a.IsValid() != b.IsValid()) return !a.IsValid();
  if (a.IsValid()) {
    const auto& x = a.GetHopList();
    const auto& y = b.GetHopList();
    auto hop_less = [](const ProxyEndpoint& p, const ProxyEndpoint& q) {
      return std::make_tuple(static_cast<int32_t>(p.scheme()),
                             p.host_and_port()) <
             std::make_tuple(static_cast<int32_t>(q.scheme()),
                             q.host_and_port());
    };
    // Hops compare by scheme, then by host and port. A chain that is a prefix of another sorts
    // first, so [A] comes before [A, B].
    if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                     hop_less)) {
      return true;
    }
    // The reverse comparison lets only chains with equal hops reach the id. Without it, hops [A]
    // with id 2 and hops [B] with id 1 would each be less than the other, which breaks the strict
    // ordering std::map relies on.
    if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end(),
                                     hop_less)) {
      return false;
    }
  }
  return a.ip_protection_chain_id() < b.ip_protection_chain_id();
}

ClientSocketPoolManagerImpl::ClientSocketPoolManagerImpl(
    const ConnectJobCommonParams& common_params,
    const ConnectJobCommonParams& websocket_common_params,
    SocketPoolType pool_type, bool cleanup_on_ip_address_change)
    : common_params_(common_params),
      websocket_common_params_(websocket_common_params),
      pool_type_(pool_type),
      cleanup_on_ip_address_change_(cleanup_on_ip_address_change) {
  // Rejects a bad kind at construction, before any pool is asked for.
  TypeIndex(pool_type);
}

// Members are destroyed in reverse order of declaration, so pools_, declared last, goes before the
// parameter records its pools point to. Keep it declared after them.
ClientSocketPoolManagerImpl::~ClientSocketPoolManagerImpl() = default;

void ClientSocketPoolManagerImpl::FlushSocketPoolsWithError(
    int error, std::string_view reason) {
  // The pools stay in the map after a flush, so pointers from GetSocketPool remain valid.
  for (auto& [chain, pool] : pools_) pool->FlushWithError(error, reason);
}

void ClientSocketPoolManagerImpl::CloseIdleSockets(std::string_view reason) {
  for (auto& [chain, pool] : pools_) pool->CloseIdleSockets(reason);
}

// The manager keeps ownership; the returned pointer is borrowed and lasts as long as the manager.
ClientSocketPool* ClientSocketPoolManagerImpl::GetSocketPool(
    const ProxyChain& proxy_chain) {
  if (auto it = pools_.find(proxy_chain); it != pools_.end()) {
    return it->second.get();
  }
  uint64_t per_pool;
  uint64_t per_group;
  SocketPoolAdditionalCapacity capacity =
      SocketPoolAdditionalCapacity::CreateEmpty();
  if (proxy_chain.is_direct()) {
    per_pool = MaxSocketsPerPool(pool_type_);
    per_group = MaxSocketsPerGroup(pool_type_);
    capacity = SocketPoolAdditionalCapacity::Create(per_pool);
  } else {
    per_pool = MaxSocketsPerProxyChain(pool_type_);
    // A group may not exceed its pool. With default parameters a proxied WebSocket pool gets
    // min(255, 128) = 128 per group and a normal one min(6, 128) = 6.
    per_group = std::min(MaxSocketsPerGroup(pool_type_), per_pool);
    if (base::IsFeatureEnabled(kTcpSocketPoolLimitRandomizationForProxy)) {
      capacity = SocketPoolAdditionalCapacity::Create(per_pool);
    }
  }
  const bool for_websockets = pool_type_ == SocketPoolType::kWebSocket;
  std::unique_ptr<ClientSocketPool> pool;
  if (for_websockets && proxy_chain.is_direct()) {
    // This pool class takes no group limit, and it is the only one given the WebSocket parameter
    // record; proxied WebSockets use the ordinary record.
    pool = std::make_unique<WebSocketTransportClientSocketPool>(
        per_pool, proxy_chain, &websocket_common_params_, std::move(capacity));
  } else {
    // Proxied WebSockets take a transport pool that knows they are.
    pool = std::make_unique<TransportClientSocketPool>(
        per_pool, per_group, UnusedIdleSocketTimeout(pool_type_), proxy_chain,
        for_websockets, std::move(capacity), &common_params_,
        cleanup_on_ip_address_change_);
  }
  // Taken before the move below, which leaves the unique_ptr empty.
  ClientSocketPool* raw = pool.get();
  pools_.emplace(proxy_chain, std::move(pool));
  return raw;
}

base::ListValue ClientSocketPoolManagerImpl::SocketPoolInfoToValue() const {
  base::ListValue list;
  for (const auto& [chain, pool] : pools_) {
    std::string_view type = "transport_socket_pool";
    if (!chain.is_direct()) {
      // The last hop alone decides the label: an HTTPS proxy followed by a SOCKS5 one is reported
      // as a SOCKS pool.
      ProxyEndpointScheme last = chain.Last().scheme();
      type = last == ProxyEndpointScheme::Socks4 ||
                     last == ProxyEndpointScheme::Socks5
                 ? "socks_socket_pool"
                 : "http_proxy_socket_pool";
    }
    list.AppendDict(pool->GetInfoAsValue(chain.ToDebugString(), type));
  }
  return list;
}

namespace {

// Shared path of the three public functions. A handle with a stream count of 0 means one socket
// request, and anything else a preconnect, so each caller fills in only the callback for its own
// path and leaves the other empty.
int InitSocketPoolHelper(
    url::SchemeHostPortTuple destination, int32_t load_flags,
    NetRequestPriority priority, HttpNetworkSessionPools* session,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, const SocketTag& socket_tag,
    NetworkHandle target_network, const SourcedNetLog& net_log,
    int num_preconnect_streams, ClientSocketHandle* handle,
    SocketPoolType pool_type, NetCompletionCallback callback,
    const ClientSocketPool::ProxyAuthCallback& proxy_auth_callback,
    ClientSocketPool::PreconnectCompletionCallback preconnect_callback) {
  // Must run before the key is built, so that sockets are grouped under the destination as this
  // call leaves it. The parameter is a by-value copy, so the caller's tuple is untouched.
  session->ApplyTestingFixedPort(destination);
  const bool secure =
      destination.scheme() == "https" || destination.scheme() == "wss";
  ClientSocketPool::GroupKey key(
      destination, privacy_mode, network_anonymization_key, secure_dns_policy,
      (load_flags & kLoadFlagDisableCertNetworkFetches) != 0, target_network);
  auto params = std::make_shared<const ClientSocketPool::SocketParams>(
      secure ? allowed_bad_certs : std::vector<AllowedBadCert>());
  ClientSocketPool* pool =
      session->GetSocketPool(pool_type, proxy_info.proxy_chain());
  // The load flags are separate bits: 1056 = 1024 + 32 both lifts the limits and disables
  // certificate network fetches.
  const auto respect_limits = (load_flags & kLoadFlagIgnoreLimits) != 0
                                  ? ClientSocketPool::RespectLimits::kDisabled
                                  : ClientSocketPool::RespectLimits::kEnabled;
  std::optional<TrafficAnnotation> annotation;
  // A direct connection passes no annotation.
  if (!proxy_info.is_direct()) {
    annotation = TrafficAnnotation{proxy_info.traffic_annotation()};
  }
  // A preconnect of no streams still goes to the pool, which answers OK;
  // a preconnect has no handle to initialise.
  if (num_preconnect_streams != 0 || !handle) {
    return pool->RequestSockets(key, std::move(params), annotation,
                                num_preconnect_streams,
                                std::move(preconnect_callback), net_log);
  }
  return handle->Init(key, std::move(params), annotation, priority, socket_tag,
                      respect_limits, std::move(callback), proxy_auth_callback,
                      pool, net_log);
}

}  // namespace

// The handle must not be null, since a null one would select the preconnect path, for which this
// function supplies no callback.
int InitSocketHandleForHttpRequest(
    url::SchemeHostPortTuple destination, int32_t load_flags,
    NetRequestPriority priority, HttpNetworkSessionPools* session,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, const SocketTag& socket_tag,
    NetworkHandle target_network, const SourcedNetLog& net_log,
    ClientSocketHandle* handle, NetCompletionCallback callback,
    const ClientSocketPool::ProxyAuthCallback& proxy_auth_callback) {
  return InitSocketPoolHelper(
      std::move(destination), load_flags, priority, session, proxy_info,
      allowed_bad_certs, privacy_mode, network_anonymization_key,
      secure_dns_policy, socket_tag, target_network, net_log, 0, handle,
      SocketPoolType::kNormal, std::move(callback), proxy_auth_callback, {});
}

// WebSocket callers cannot choose a secure DNS policy or socket tag; each such request uses kAllow
// and a default tag.
int InitSocketHandleForWebSocketRequest(
    url::SchemeHostPortTuple destination, int32_t load_flags,
    NetRequestPriority priority, HttpNetworkSessionPools* session,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    NetworkHandle target_network, const SourcedNetLog& net_log,
    ClientSocketHandle* handle, NetCompletionCallback callback,
    const ClientSocketPool::ProxyAuthCallback& proxy_auth_callback) {
  return InitSocketPoolHelper(
      std::move(destination), load_flags, priority, session, proxy_info,
      allowed_bad_certs, privacy_mode, network_anonymization_key,
      SecureDnsPolicy::kAllow, SocketTag(), target_network, net_log, 0, handle,
      SocketPoolType::kWebSocket, std::move(callback), proxy_auth_callback,
      {});
}

int PreconnectSocketsForHttpRequest(
    url::SchemeHostPortTuple destination, int32_t load_flags,
    NetRequestPriority priority, HttpNetworkSessionPools* session,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, NetworkHandle target_network,
    const SourcedNetLog& net_log, int num_preconnect_streams,
    ClientSocketPool::PreconnectCompletionCallback callback) {
  // The null handle keeps even a count of 0 on the preconnect path.
  return InitSocketPoolHelper(
      std::move(destination), load_flags, priority, session, proxy_info,
      allowed_bad_certs, privacy_mode, network_anonymization_key,
      secure_dns_policy, SocketTag(), target_network, net_log,
      num_preconnect_streams, nullptr, SocketPoolType::kNormal, {}, {},
      std::move(callback));
}

}  // namespace net
