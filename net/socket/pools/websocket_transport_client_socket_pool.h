// WebSocketTransportClientSocketPool: the pool of WebSocket connections
// over direct connections. It never reuses a connection: no groups, no idle
// sockets, no preconnects; every request gets its own connect job and a
// socket given back is destroyed. The only limit is the pool-wide one;
// requests that meet it wait in one FIFO queue. Connections to one IP
// endpoint are serialised by the endpoint locks that the jobs take through
// the common params.

#ifndef NET_SOCKET_POOLS_WEBSOCKET_TRANSPORT_CLIENT_SOCKET_POOL_H_
#define NET_SOCKET_POOLS_WEBSOCKET_TRANSPORT_CLIENT_SOCKET_POOL_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "base/memory/weak_handle.h"
#include "net/socket/pools/client_socket_pool.h"

namespace net {

class WebSocketEndpointLockManager;

class WebSocketTransportClientSocketPool : public ClientSocketPool {
 public:
  WebSocketTransportClientSocketPool(
      uint64_t max_sockets, const ProxyChain& proxy_chain,
      const ConnectJobCommonParams* common_params,
      SocketPoolAdditionalCapacity additional_capacity = {});
  WebSocketTransportClientSocketPool(
      const WebSocketTransportClientSocketPool&) = delete;
  WebSocketTransportClientSocketPool& operator=(
      const WebSocketTransportClientSocketPool&) = delete;
  // Every handed-out socket must have been released before.
  ~WebSocketTransportClientSocketPool() override;

  // Lets the next connection to the handle's peer start once the opening
  // handshake on this one has succeeded.
  static void UnlockEndpoint(ClientSocketHandle* handle,
                             WebSocketEndpointLockManager* lock_manager);

  bool IsStalled() const override { return !stalled_queue_.empty(); }
  void AddHigherLayeredPool(HigherLayeredPool*) override {}
  void RemoveHigherLayeredPool(HigherLayeredPool*) override {}
  [[nodiscard]] int RequestSocket(
      const GroupKey& group_key, SocketParamsRef params,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      NetRequestPriority priority, const SocketTag& socket_tag,
      RespectLimits respect_limits, ClientSocketHandle* handle,
      NetCompletionCallback callback,
      const ProxyAuthCallback& proxy_auth_callback,
      const SourcedNetLog& net_log) override;
  [[nodiscard]] int RequestSockets(const GroupKey&, SocketParamsRef,
                                   const std::optional<TrafficAnnotation>&, int,
                                   PreconnectCompletionCallback,
                                   const SourcedNetLog&) override {
    return 0;
  }
  void SetPriority(const GroupKey&, ClientSocketHandle*,
                   NetRequestPriority) override {}
  void CancelRequest(const GroupKey& group_key, ClientSocketHandle* handle,
                     bool cancel_connect_job) override;
  void ReleaseSocket(const GroupKey& group_key,
                     std::unique_ptr<StreamSocket> socket,
                     int64_t group_generation) override;
  void FlushWithError(int error, std::string_view reason) override;
  void CloseIdleSockets(std::string_view) override {}
  void CloseIdleSocketsInGroup(const GroupKey&, std::string_view) override {}
  size_t IdleSocketCount() const override { return 0; }
  size_t IdleSocketCountInGroup(const GroupKey&) const override { return 0; }
  LoadState GetLoadState(const GroupKey& group_key,
                         const ClientSocketHandle* handle) const override;
  base::DictValue GetInfoAsValue(std::string_view name,
                                 std::string_view type) const override;
  bool HasActiveSocket(const GroupKey& group_key) const override;
  uint64_t TotalSocketCount() const override;

  int32_t handed_out_socket_count() const { return handed_out_count_; }
  size_t pending_connect_count() const { return pending_connects_.size(); }

 private:
  class ConnectJobDelegateImpl;

  struct StalledRequest {
    GroupKey group_key;
    SocketParamsRef params;
    std::optional<TrafficAnnotation> proxy_annotation;
    NetRequestPriority priority;
    ClientSocketHandle* handle;
    NetCompletionCallback callback;
    ProxyAuthCallback proxy_auth_callback;
    SourcedNetLog net_log;
  };
  using StalledQueue = std::list<StalledRequest>;

  [[nodiscard]] bool TryHandOutSocket(int result,
                                      ConnectJobDelegateImpl* delegate);
  void HandOutSocket(std::unique_ptr<StreamSocket> socket,
                     const ConnectTiming& timing, ClientSocketHandle* handle,
                     SourcedNetLog& net_log);
  void OnConnectJobComplete(int result, ConnectJobDelegateImpl* delegate);
  void InvokeUserCallbackLater(ClientSocketHandle* handle,
                               NetCompletionCallback callback, int rv);
  void InvokeUserCallback(ClientSocketHandle* handle,
                          base::WeakHandle<ClientSocketHandle> weak_handle,
                          NetCompletionCallback callback, int rv);
  void ActivateStalledRequest();

  std::set<const ClientSocketHandle*> pending_callbacks_;
  std::map<const ClientSocketHandle*, std::unique_ptr<ConnectJobDelegateImpl>>
      pending_connects_;
  StalledQueue stalled_queue_;
  std::map<const ClientSocketHandle*, StalledQueue::iterator> stalled_map_;
  int32_t handed_out_count_ = 0;
  bool flushing_ = false;
  base::WeakHandleFactory<WebSocketTransportClientSocketPool> weak_factory_{
      this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_WEBSOCKET_TRANSPORT_CLIENT_SOCKET_POOL_H_
