// WebSocketSocketHandleAdapter: the transport of a WebSocket connection
// made over HTTP/1.1, the socket its handshake ran on.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_SOCKET_HANDLE_ADAPTER_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_SOCKET_HANDLE_ADAPTER_H_

#include <memory>

#include "net/socket/pools/client_socket_handle.h"
#include "net/websockets/client/websocket_transport_adapter.h"

namespace net {

class WebSocketSocketHandleAdapter : public WebSocketTransportAdapter {
 public:
  explicit WebSocketSocketHandleAdapter(
      std::unique_ptr<ClientSocketHandle> handle);
  WebSocketSocketHandleAdapter(const WebSocketSocketHandleAdapter&) = delete;
  WebSocketSocketHandleAdapter& operator=(const WebSocketSocketHandleAdapter&) =
      delete;
  // Destroys the handle, which gives the socket back to its pool (or closes
  // it when it has none).
  ~WebSocketSocketHandleAdapter() override;

  [[nodiscard]] int Read(NetBuffer* buffer, int length,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int Write(NetBuffer* buffer, int length,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  void Disconnect() override;
  bool is_initialized() const override;

 private:
  std::unique_ptr<ClientSocketHandle> handle_;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_SOCKET_HANDLE_ADAPTER_H_
