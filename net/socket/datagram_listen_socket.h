// DatagramListenSocket: a bound UDP socket that receives from and sends to
// any peer.

#ifndef NET_SOCKET_DATAGRAM_LISTEN_SOCKET_H_
#define NET_SOCKET_DATAGRAM_LISTEN_SOCKET_H_

#include <cstdint>

#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/socket/datagram_socket.h"

namespace net {

class DatagramListenSocket : public DatagramSocketBase {
 public:
  ~DatagramListenSocket() override;

  [[nodiscard]] virtual int Listen(const IPEndPoint& address) = 0;
  // The sender goes to `*address` (may be null). A datagram that does not
  // fit is consumed and reported as ERR_MSG_TOO_BIG.
  [[nodiscard]] virtual int RecvFrom(NetBuffer* buf, int buf_len,
                                     IPEndPoint* address,
                                     NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int SendTo(NetBuffer* buf, int buf_len,
                                   const IPEndPoint& address,
                                   NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int SetReceiveBufferSize(int32_t size) = 0;
  [[nodiscard]] virtual int SetSendBufferSize(int32_t size) = 0;

  // These three take effect at Listen.
  virtual void EnableAddressReuse() = 0;
  virtual void EnableBroadcast() = 0;
  virtual void EnableMulticastSharing() = 0;

  [[nodiscard]] virtual int JoinMulticastGroup(const IPAddress& group) = 0;
  [[nodiscard]] virtual int LeaveMulticastGroup(const IPAddress& group) = 0;
  // These three only before Listen.
  [[nodiscard]] virtual int SetMulticastInterfaceIndex(
      uint32_t interface_index) = 0;
  [[nodiscard]] virtual int SetMulticastTtl(int time_to_live) = 0;
  [[nodiscard]] virtual int SetMulticastLoopback(bool loopback) = 0;
  [[nodiscard]] virtual int SetDscp(int dscp) = 0;
};

}  // namespace net

#endif  // NET_SOCKET_DATAGRAM_LISTEN_SOCKET_H_
