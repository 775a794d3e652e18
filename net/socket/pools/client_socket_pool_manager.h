// ClientSocketPoolManager: the pools of one HTTP session for one kind of
// traffic (ordinary or WebSocket), one pool per proxy chain, made on first
// use with limits that depend on the kind and on whether the chain is
// direct. The free functions below turn an HTTP or WebSocket request into
// a group key, pick the pool and start the request or the preconnects.
//
//   int rv = InitSocketHandleForHttpRequest(destination, load_flags, priority,
//                                           session, proxy_info, {}, ...);

#ifndef NET_SOCKET_POOLS_CLIENT_SOCKET_POOL_MANAGER_H_
#define NET_SOCKET_POOLS_CLIENT_SOCKET_POOL_MANAGER_H_

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/proxy_chain.h"
#include "net/socket/pools/client_socket_pool.h"
#include "net/socket/pools/pool_peers.h"

namespace net {

extern const base::Feature kTcpSocketPoolProxyLimit;
extern const base::Feature kTcpSocketPoolLimitRandomizationForProxy;

// The load flags that the pools read.
inline constexpr int32_t kLoadFlagDisableCertNetworkFetches = 32;
inline constexpr int32_t kLoadFlagIgnoreLimits = 1024;

uint64_t MaxSocketsPerPool(SocketPoolType type);
uint64_t MaxSocketsPerGroup(SocketPoolType type);
// Read once per process from "TcpSocketPoolProxyLimit" and its parameters.
uint64_t MaxSocketsPerProxyChain(SocketPoolType type);
base::TimeDelta UnusedIdleSocketTimeout(SocketPoolType type);
base::TimeDelta UsedIdleSocketTimeout();

// The per-proxy-chain limits {normal, WebSocket} for a given feature state
// and parameters: negative parameters count as 0, 32 with the feature off.
std::array<uint64_t, 2> ComputeMaxSocketsPerProxyChain(bool feature_enabled,
                                                       int32_t normal,
                                                       int32_t websocket);

// A total order of proxy chains: validity, then hops, then the IP
// protection id.
struct ProxyChainLess {
  bool operator()(const ProxyChain& a, const ProxyChain& b) const;
};

class ClientSocketPoolManager {
 public:
  virtual ~ClientSocketPoolManager() = default;
  virtual void FlushSocketPoolsWithError(int error,
                                         std::string_view reason) = 0;
  virtual void CloseIdleSockets(std::string_view reason) = 0;
  virtual ClientSocketPool* GetSocketPool(const ProxyChain& proxy_chain) = 0;
  virtual base::ListValue SocketPoolInfoToValue() const = 0;
};

class ClientSocketPoolManagerImpl : public ClientSocketPoolManager {
 public:
  // The records are copied; what they point to must outlive the manager.
  ClientSocketPoolManagerImpl(
      const ConnectJobCommonParams& common_params,
      const ConnectJobCommonParams& websocket_common_params,
      SocketPoolType pool_type, bool cleanup_on_ip_address_change);
  ClientSocketPoolManagerImpl(const ClientSocketPoolManagerImpl&) = delete;
  ClientSocketPoolManagerImpl& operator=(const ClientSocketPoolManagerImpl&) =
      delete;
  ~ClientSocketPoolManagerImpl() override;

  void FlushSocketPoolsWithError(int error, std::string_view reason) override;
  void CloseIdleSockets(std::string_view reason) override;
  ClientSocketPool* GetSocketPool(const ProxyChain& proxy_chain) override;
  base::ListValue SocketPoolInfoToValue() const override;

 private:
  const ConnectJobCommonParams common_params_;
  const ConnectJobCommonParams websocket_common_params_;
  const SocketPoolType pool_type_;
  const bool cleanup_on_ip_address_change_;
  std::map<ProxyChain, std::unique_ptr<ClientSocketPool>, ProxyChainLess>
      pools_;
};

[[nodiscard]] int InitSocketHandleForHttpRequest(
    url::SchemeHostPortTuple destination, int32_t load_flags,
    NetRequestPriority priority, HttpNetworkSessionPools* session,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, const SocketTag& socket_tag,
    NetworkHandle target_network, const SourcedNetLog& net_log,
    ClientSocketHandle* handle, NetCompletionCallback callback,
    const ClientSocketPool::ProxyAuthCallback& proxy_auth_callback);

[[nodiscard]] int InitSocketHandleForWebSocketRequest(
    url::SchemeHostPortTuple destination, int32_t load_flags,
    NetRequestPriority priority, HttpNetworkSessionPools* session,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    NetworkHandle target_network, const SourcedNetLog& net_log,
    ClientSocketHandle* handle, NetCompletionCallback callback,
    const ClientSocketPool::ProxyAuthCallback& proxy_auth_callback);

// OK or ERR_IO_PENDING (then `callback` runs later).
[[nodiscard]] int PreconnectSocketsForHttpRequest(
    url::SchemeHostPortTuple destination, int32_t load_flags,
    NetRequestPriority priority, HttpNetworkSessionPools* session,
    const ProxyInfo& proxy_info,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    PrivacyMode privacy_mode,
    const NetworkAnonymizationKey& network_anonymization_key,
    SecureDnsPolicy secure_dns_policy, NetworkHandle target_network,
    const SourcedNetLog& net_log, int num_preconnect_streams,
    ClientSocketPool::PreconnectCompletionCallback callback);

}  // namespace net

#endif  // NET_SOCKET_POOLS_CLIENT_SOCKET_POOL_MANAGER_H_
