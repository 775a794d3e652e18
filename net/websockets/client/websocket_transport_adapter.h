// WebSocketTransportAdapter: the byte stream under an established
// WebSocket connection, whatever carries it (a TCP or TLS socket, an HTTP/2
// or HTTP/3 stream). The frame stream reads and writes through it only.
//
// Results: a byte count (0 from Read: the peer closed the byte stream),
// ERR_IO_PENDING when the callback runs later, exactly once, with the same
// kind of result, or another negative error. Reads return as soon as some
// bytes are there.
#ifndef NET_WEBSOCKETS_CLIENT_WEBSOCKET_TRANSPORT_ADAPTER_H_
#define NET_WEBSOCKETS_CLIENT_WEBSOCKET_TRANSPORT_ADAPTER_H_

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/socket/traffic_annotation.h"

namespace net {

class WebSocketTransportAdapter {
 public:
  virtual ~WebSocketTransportAdapter() = default;

  [[nodiscard]] virtual int Read(NetBuffer* buffer, int length,
                                 NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int Write(
      NetBuffer* buffer, int length, NetCompletionCallback callback,
      const TrafficAnnotation& traffic_annotation) = 0;
  // Final: no later call reaches the peer.
  virtual void Disconnect() = 0;
  virtual bool is_initialized() const = 0;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_CLIENT_WEBSOCKET_TRANSPORT_ADAPTER_H_
