// DatagramClientSocket: a UDP socket connected to one peer, read and
// written as a ByteSocket.

#ifndef NET_SOCKET_DATAGRAM_CLIENT_SOCKET_H_
#define NET_SOCKET_DATAGRAM_CLIENT_SOCKET_H_

#include <cstdint>

#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_handle.h"
#include "net/socket/datagram_socket.h"
#include "net/socket/socket.h"
#include "net/socket/socket_tag.h"

namespace net {

class DatagramClientSocket : public DatagramSocketBase, public ByteSocket {
 public:
  ~DatagramClientSocket() override;

  [[nodiscard]] virtual int Connect(const IPEndPoint& address) = 0;
  [[nodiscard]] virtual int ConnectOnNetwork(NetworkHandle network,
                                             const IPEndPoint& address) = 0;
  [[nodiscard]] virtual int ConnectOnDefaultNetwork(
      const IPEndPoint& address) = 0;
  // The asynchronous forms; they may finish at once.
  [[nodiscard]] virtual int ConnectAsync(const IPEndPoint& address,
                                         NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int ConnectOnNetworkAsync(
      NetworkHandle network, const IPEndPoint& address,
      NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int ConnectOnDefaultNetworkAsync(
      const IPEndPoint& address, NetCompletionCallback callback) = 0;

  // kInvalidNetworkHandle unless bound to a network.
  virtual NetworkHandle BoundNetwork() const = 0;
  virtual void ApplyTag(const SocketTag& tag) = 0;
  // Reads a connected socket with plain read() instead of recvmsg().
  virtual void EnableRecvOptimization() = 0;
  // Lets reads of up to `max_datagram_bytes` take a burst of up to
  // `datagrams` off the socket at once and hand it out one read at a time.
  // Sockets without such a receive ignore it.
  virtual void EnableReceiveBatching(int /*datagrams*/,
                                     int /*max_datagram_bytes*/) {}
  [[nodiscard]] virtual int SetMulticastInterfaceIndex(
      uint32_t interface_index) = 0;
  // No effect on this platform.
  virtual void SetServiceTypeOption(int /*type*/) {}
};

}  // namespace net

#endif  // NET_SOCKET_DATAGRAM_CLIENT_SOCKET_H_
