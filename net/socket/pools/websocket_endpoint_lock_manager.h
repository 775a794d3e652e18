// WebSocketEndpointLockManager: opens WebSocket connections to one IP
// endpoint one at a time. A new TCP connect to an endpoint waits until the
// previous connection finished its opening handshake or went away, and
// then 10 ms more. Waiters are served in the order they asked.
//
// EndpointLockedStreamSocket wraps the TCP socket that a connect job makes
// for one address and takes the lock in Connect; destroying it (or the
// pool's UnlockEndpoint after the handshake) gives the lock back.

#ifndef NET_SOCKET_POOLS_WEBSOCKET_ENDPOINT_LOCK_MANAGER_H_
#define NET_SOCKET_POOLS_WEBSOCKET_ENDPOINT_LOCK_MANAGER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/socket/stream_socket.h"

namespace net {

class WebSocketEndpointLockManager {
 public:
  static constexpr base::TimeDelta kUnlockDelay =
      base::TimeDelta::FromMilliseconds(10);

  // One socket's claim on an endpoint.
  class EndpointLock {
   public:
    EndpointLock(WebSocketEndpointLockManager* manager, IPEndPoint endpoint);
    EndpointLock(const EndpointLock&) = delete;
    EndpointLock& operator=(const EndpointLock&) = delete;
    // Leaves the queue, or gives the lock back after the delay.
    ~EndpointLock();

    // OK when the lock is taken now; ERR_IO_PENDING when `wake_up` will run
    // once it is this lock's turn.
    [[nodiscard]] int RequestLock(base::SingleUseClosure wake_up);

   private:
    friend class WebSocketEndpointLockManager;

    base::WeakHandle<WebSocketEndpointLockManager> manager_;
    const IPEndPoint endpoint_;
    base::SingleUseClosure wake_up_;
    bool waiting_ = false;
    bool holds_lock_ = false;
  };

  WebSocketEndpointLockManager();
  WebSocketEndpointLockManager(const WebSocketEndpointLockManager&) = delete;
  WebSocketEndpointLockManager& operator=(const WebSocketEndpointLockManager&) =
      delete;
  ~WebSocketEndpointLockManager();

  [[nodiscard]] int LockEndpoint(const IPEndPoint& endpoint,
                                 EndpointLock* lock);
  // Releases the holder of `endpoint` after the delay; nothing when the
  // endpoint is not locked or its holder already let go.
  void UnlockEndpoint(const IPEndPoint& endpoint);

  bool IsLocked(const IPEndPoint& endpoint) const {
    return locks_.contains(endpoint);
  }
  uint64_t pending_unlock_count() const { return pending_unlock_count_; }

 private:
  struct LockEntry {
    std::list<EndpointLock*> waiters;
    EndpointLock* holder = nullptr;
  };

  void UnlockEndpointAfterDelay(const IPEndPoint& endpoint);
  void DelayedUnlockEndpoint(const IPEndPoint& endpoint);
  void RemoveWaiter(EndpointLock* lock);
  void DetachHolder(EndpointLock* lock);

  std::map<IPEndPoint, LockEntry> locks_;
  const base::TimeDelta unlock_delay_ = kUnlockDelay;
  uint64_t pending_unlock_count_ = 0;
  base::WeakHandleFactory<WebSocketEndpointLockManager> weak_factory_{this};
};

// Forwards everything to the wrapped socket; Connect first waits for the
// endpoint's lock.
class EndpointLockedStreamSocket : public StreamSocket {
 public:
  EndpointLockedStreamSocket(WebSocketEndpointLockManager* manager,
                             const IPEndPoint& endpoint,
                             std::unique_ptr<StreamSocket> wrapped);
  ~EndpointLockedStreamSocket() override;

  [[nodiscard]] int Connect(NetCompletionCallback callback) override;
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback) override;
  int CancelReadWhenReady() override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;
  void SetAliasNames(std::set<std::string> aliases) override;
  const std::set<std::string>& AliasNames() const override;
  void SetPreConnectHook(PreConnectHook hook) override;
  [[nodiscard]] int ConfirmReady(NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  const SourcedNetLog& GetNetLog() const override;
  bool WasUsed() const override;
  int NegotiatedProtocol() const override;
  bool GetTlsInfo(SSLInfo* info) override;
  void TlsCertRequestInfo(SSLCertRequestInfo* record) override;
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;

 private:
  void OnLockGranted();
  void OnConnectComplete(int result);

  std::unique_ptr<StreamSocket> wrapped_;
  // Declared after the socket so that it goes first.
  std::unique_ptr<WebSocketEndpointLockManager::EndpointLock> lock_;
  NetCompletionCallback connect_callback_;
  base::WeakHandleFactory<EndpointLockedStreamSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_WEBSOCKET_ENDPOINT_LOCK_MANAGER_H_
