// ClientSocketHandle: the caller's end of a socket request made to a
// ClientSocketPool. While it holds a socket, the socket counts as handed
// out by the pool; resetting or destroying the handle gives the socket
// back (kept idle or closed) or cancels a request still pending.
//
//   ClientSocketHandle handle;
//   int rv = handle.Init(key, params, std::nullopt, priority, SocketTag(),
//                        RespectLimits::kEnabled, std::move(callback),
//                        ProxyAuthCallback(), pool, net_log);
//   // OK: handle.socket() is connected. ERR_IO_PENDING: callback later.

#ifndef NET_SOCKET_POOLS_CLIENT_SOCKET_HANDLE_H_
#define NET_SOCKET_POOLS_CLIENT_SOCKET_HANDLE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/socket/pools/client_socket_pool.h"
#include "net/socket/pools/stream_socket_handle.h"

namespace net {

class ClientSocketHandle : public StreamSocketHandle {
 public:
  ClientSocketHandle();
  ~ClientSocketHandle() override;

  // OK, ERR_IO_PENDING (then `callback` runs later) or an error. The error
  // state of a failure stays readable until the next Init or Reset.
  [[nodiscard]] int Init(
      const ClientSocketPool::GroupKey& group_key,
      ClientSocketPool::SocketParamsRef socket_params,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      NetRequestPriority priority, const SocketTag& socket_tag,
      ClientSocketPool::RespectLimits respect_limits,
      NetCompletionCallback callback,
      const ClientSocketPool::ProxyAuthCallback& proxy_auth_callback,
      ClientSocketPool* pool, const SourcedNetLog& net_log);

  void SetPriority(NetRequestPriority priority);
  // Only while not initialized, after an Init.
  LoadState GetLoadState() const;

  void AddHigherLayeredPool(HigherLayeredPool* higher_pool) override;
  void RemoveHigherLayeredPool(HigherLayeredPool* higher_pool) override;
  void Reset() override;
  bool IsPoolStalled() const override;
  // Disconnects the socket first, so that the pool closes it.
  void ResetAndCloseSocket();
  void CloseIdleSocketsInGroup(std::string_view reason);
  // The pool copies a failed job's error state in before completing.
  void SetAdditionalErrorState(ConnectJob* connect_job);
  // The pool this handle was started on is gone: the socket is closed here
  // and nothing is returned to (or cancelled at) the pool.
  void DetachFromDestroyedPool();

  base::WeakHandle<ClientSocketHandle> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  ClientSocketPool* pool() const { return pool_; }
  const ClientSocketPool::GroupKey& group_key() const { return group_key_; }
  base::TimeDelta idle_time() const { return idle_time_; }
  void set_idle_time(base::TimeDelta idle_time) { idle_time_ = idle_time; }
  int64_t group_generation() const { return group_generation_; }
  void set_group_generation(int64_t generation) {
    group_generation_ = generation;
  }
  const ResolutionErrorInfo& resolve_error_info() const {
    return resolve_error_info_;
  }
  bool is_ssl_error() const { return is_ssl_error_; }
  SSLCertRequestInfo* ssl_cert_request_info() const {
    return ssl_cert_request_info_.get();
  }
  const ConnectionAttempts& connection_attempts() const {
    return connection_attempts_;
  }
  const NetLogSource& requesting_source() const { return requesting_source_; }

 private:
  void OnIOComplete(int result);
  void HandleInitCompletion(int result);
  void ResetInternal(bool cancel, bool cancel_connect_job);
  void ResetErrorState();

  ClientSocketPool* pool_ = nullptr;
  HigherLayeredPool* higher_pool_ = nullptr;
  ClientSocketPool::GroupKey group_key_;
  NetCompletionCallback callback_;
  base::TimeDelta idle_time_;
  int64_t group_generation_ = -1;
  ResolutionErrorInfo resolve_error_info_;
  bool is_ssl_error_ = false;
  // A copy of the failed job's certificate request: the job goes when it
  // has finished, and the request is read after that.
  std::shared_ptr<SSLCertRequestInfo> ssl_cert_request_info_;
  ConnectionAttempts connection_attempts_;
  NetLogSource requesting_source_;
  base::WeakHandleFactory<ClientSocketHandle> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_CLIENT_SOCKET_HANDLE_H_
