// ClientSocketPool: the interface of every socket pool, a keeper of
// connected sockets grouped by GroupKey that hands them out through
// ClientSocketHandle, takes them back and starts connect jobs for new ones.
// The base also holds what all pools share and builds their connect jobs.

#ifndef NET_SOCKET_POOLS_CLIENT_SOCKET_POOL_H_
#define NET_SOCKET_POOLS_CLIENT_SOCKET_POOL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/values.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_handle.h"
#include "net/base/privacy_mode.h"
#include "net/base/proxy_chain.h"
#include "net/base/request_priority.h"
#include "net/dns/resolution_records.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/pools/socket_pool_additional_capacity.h"
#include "net/ssl/ssl_config.h"
#include "net/socket/socket_tag.h"
#include "net/socket/stream_socket.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class ClientSocketHandle;
class HttpAuthController;
struct HttpResponseInfo;

// An object stacked above a pool (an HTTP/2 session) that may give an idle
// connection back when the pool is stalled.
class HigherLayeredPool {
 public:
  virtual ~HigherLayeredPool() = default;
  // True only when a socket went back to the pool at once.
  [[nodiscard]] virtual bool CloseOneIdleConnection() = 0;
};

class ClientSocketPool {
 public:
  // A group of interchangeable connections.
  class GroupKey {
   public:
    GroupKey();
    // The anonymization key is kept only while network partitioning is on.
    GroupKey(url::SchemeHostPortTuple destination, PrivacyMode privacy_mode,
             NetworkAnonymizationKey network_anonymization_key,
             SecureDnsPolicy secure_dns_policy,
             bool disable_cert_network_fetches,
             NetworkHandle target_network = kInvalidNetworkHandle);
    GroupKey(const GroupKey&);
    GroupKey(GroupKey&&) noexcept;
    GroupKey& operator=(const GroupKey&);
    GroupKey& operator=(GroupKey&&) noexcept;
    ~GroupKey();

    const url::SchemeHostPortTuple& destination() const {
      return destination_;
    }
    PrivacyMode privacy_mode() const { return privacy_mode_; }
    const NetworkAnonymizationKey& network_anonymization_key() const {
      return network_anonymization_key_;
    }
    SecureDnsPolicy secure_dns_policy() const { return secure_dns_policy_; }
    bool disable_cert_network_fetches() const {
      return disable_cert_network_fetches_;
    }
    NetworkHandle target_network() const { return target_network_; }

    std::string ToString() const;

    friend bool operator<(const GroupKey& a, const GroupKey& b);
    friend bool operator==(const GroupKey& a, const GroupKey& b) {
      return !(a < b) && !(b < a);
    }

   private:
    url::SchemeHostPortTuple destination_;
    PrivacyMode privacy_mode_ = PrivacyMode::kDisabled;
    NetworkAnonymizationKey network_anonymization_key_;
    SecureDnsPolicy secure_dns_policy_ = SecureDnsPolicy::kAllow;
    bool disable_cert_network_fetches_ = false;
    NetworkHandle target_network_ = kInvalidNetworkHandle;
  };

  // Per-request parameters shared by the requests of one group.
  struct SocketParams {
    explicit SocketParams(std::vector<AllowedBadCert> allowed_bad_certs = {});
    ~SocketParams();
    // Filled only for secure destinations.
    const std::vector<AllowedBadCert> allowed_bad_certs;
  };
  using SocketParamsRef = std::shared_ptr<const SocketParams>;

  enum class RespectLimits : int32_t { kDisabled = 0, kEnabled = 1 };

  enum RequestFlags : int32_t {
    kNormal = 0,
    // Not from the idle list (preconnects).
    kNoIdleSockets = 1,
  };

  using ProxyAuthCallback = base::ReusableCallback<void(
      const HttpResponseInfo& response, HttpAuthController* auth_controller,
      base::SingleUseClosure restart_with_auth)>;

  // Given whether the preconnect succeeded and, when an idle socket of the
  // group could be handed out, a handle holding it. A handle the callback
  // does not keep gives its socket back to the pool.
  using PreconnectCompletionCallback = base::SingleUseCallback<void(
      bool success, std::unique_ptr<ClientSocketHandle> handle)>;

  ClientSocketPool(const ClientSocketPool&) = delete;
  ClientSocketPool& operator=(const ClientSocketPool&) = delete;
  virtual ~ClientSocketPool();

  virtual bool IsStalled() const = 0;
  virtual void AddHigherLayeredPool(HigherLayeredPool* higher_pool) = 0;
  virtual void RemoveHigherLayeredPool(HigherLayeredPool* higher_pool) = 0;
  // OK, ERR_IO_PENDING (then `callback` runs later) or an error.
  [[nodiscard]] virtual int RequestSocket(
      const GroupKey& group_key, SocketParamsRef params,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      NetRequestPriority priority, const SocketTag& socket_tag,
      RespectLimits respect_limits, ClientSocketHandle* handle,
      NetCompletionCallback callback,
      const ProxyAuthCallback& proxy_auth_callback,
      const SourcedNetLog& net_log) = 0;
  [[nodiscard]] virtual int RequestSockets(
      const GroupKey& group_key, SocketParamsRef params,
      const std::optional<TrafficAnnotation>& proxy_annotation, int num_sockets,
      PreconnectCompletionCallback callback, const SourcedNetLog& net_log) = 0;
  virtual void SetPriority(const GroupKey& group_key,
                           ClientSocketHandle* handle,
                           NetRequestPriority priority) = 0;
  // Drops a completion already posted for `handle` too.
  virtual void CancelRequest(const GroupKey& group_key,
                             ClientSocketHandle* handle,
                             bool cancel_connect_job) = 0;
  virtual void ReleaseSocket(const GroupKey& group_key,
                             std::unique_ptr<StreamSocket> socket,
                             int64_t group_generation) = 0;
  virtual void FlushWithError(int error, std::string_view reason) = 0;
  virtual void CloseIdleSockets(std::string_view reason) = 0;
  virtual void CloseIdleSocketsInGroup(const GroupKey& group_key,
                                       std::string_view reason) = 0;
  virtual size_t IdleSocketCount() const = 0;
  virtual size_t IdleSocketCountInGroup(const GroupKey& group_key) const = 0;
  virtual LoadState GetLoadState(const GroupKey& group_key,
                                 const ClientSocketHandle* handle) const = 0;
  virtual base::DictValue GetInfoAsValue(std::string_view name,
                                         std::string_view type) const = 0;
  virtual bool HasActiveSocket(const GroupKey& group_key) const = 0;
  // Handed-out plus connecting plus idle sockets.
  virtual uint64_t TotalSocketCount() const = 0;

  uint64_t SocketSoftCap() const { return max_sockets_; }
  PoolState state() const { return state_; }
  const ProxyChain& proxy_chain() const { return proxy_chain_; }
  bool is_for_websockets() const { return is_for_websockets_; }
  const ConnectJobCommonParams* common_params() const {
    return common_params_;
  }
  const SocketPoolAdditionalCapacity& additional_capacity() const {
    return additional_capacity_;
  }

  // {"group_id": key.ToString()}.
  static base::DictValue NetLogGroupKeyParams(const GroupKey& group_key);
  static void NetLogTcpClientSocketPoolRequestedSocket(
      const SourcedNetLog& net_log, const GroupKey& group_key);

 protected:
  ClientSocketPool(uint64_t max_sockets, ProxyChain proxy_chain,
                   bool is_for_websockets,
                   const ConnectJobCommonParams* common_params,
                   std::unique_ptr<ConnectJobFactory> connect_job_factory,
                   SocketPoolAdditionalCapacity additional_capacity = {});

  std::unique_ptr<ConnectJob> CreateConnectJob(
      GroupKey group_key, SocketParamsRef socket_params,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      NetRequestPriority request_priority, SocketTag socket_tag,
      ConnectJobDelegate* delegate);

  void set_state(PoolState state) { state_ = state; }
  // Before deciding whether a request may create a socket.
  void UpdateStateBeforeAllocation();
  // Whenever a socket, a connect job or an idle socket has gone.
  void UpdateStateAfterRelease();

 private:
  const uint64_t max_sockets_;
  const SocketPoolAdditionalCapacity additional_capacity_;
  PoolState state_ = PoolStateUncapped;
  const ProxyChain proxy_chain_;
  const bool is_for_websockets_;
  const ConnectJobCommonParams* const common_params_;
  const std::unique_ptr<ConnectJobFactory> connect_job_factory_;
};

// "", "pm/", "pmwocc/", "pmpsa/"; fatal for other values.
std::string_view PrivacyModeGroupKeyPrefix(PrivacyMode privacy_mode);
// "", "dsd/", "dns_bootstrap/"; fatal for other values.
std::string_view SecureDnsPolicyGroupKeyPrefix(SecureDnsPolicy policy);

// Whether an HTTP/2 session will serve the request whose job resolved
// `endpoints`, so that the job may go.
[[nodiscard]] OnHostResolutionCallbackResult OnHostResolution(
    SpdySessionPoolPeer* spdy_session_pool,
    const SpdySessionKey& spdy_session_key, bool is_for_websockets,
    const HostAndPort& host, HostResolutionEndpoints endpoints,
    const std::set<std::string>& aliases);

}  // namespace net

#endif  // NET_SOCKET_POOLS_CLIENT_SOCKET_POOL_H_
