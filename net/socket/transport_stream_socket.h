// TransportStreamSocket: a StreamSocket directly over a transport
// connection, which can bind a local address and set transport options.

#ifndef NET_SOCKET_TRANSPORT_STREAM_SOCKET_H_
#define NET_SOCKET_TRANSPORT_STREAM_SOCKET_H_

#include "net/base/ip_endpoint.h"
#include "net/socket/stream_socket.h"

namespace net {

class TransportStreamSocket : public StreamSocket {
 public:
  ~TransportStreamSocket() override;

  [[nodiscard]] virtual int Bind(const IPEndPoint& local_address) = 0;
  // Both return false unless overridden (not supported).
  [[nodiscard]] virtual bool SetNoDelay(bool no_delay);
  [[nodiscard]] virtual bool SetKeepAlive(bool enable, int delay_seconds);
};

}  // namespace net

#endif  // NET_SOCKET_TRANSPORT_STREAM_SOCKET_H_
