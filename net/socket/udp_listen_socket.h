// UdpListenSocket: the DatagramListenSocket over UDPSocketPosix, used by
// multicast DNS and the network service.

#ifndef NET_SOCKET_UDP_LISTEN_SOCKET_H_
#define NET_SOCKET_UDP_LISTEN_SOCKET_H_

#include <cstdint>

#include "net/log/net_log.h"
#include "net/socket/datagram_listen_socket.h"
#include "net/socket/udp_socket_posix.h"

namespace net {

class UdpListenSocket : public DatagramListenSocket {
 public:
  UdpListenSocket(NetLog* net_log, const NetLogSource& source);
  ~UdpListenSocket() override;

  // DatagramListenSocket:
  // Opens, applies the enabled reuse, broadcast and sharing options (the
  // first failure closes the socket) and binds.
  [[nodiscard]] int Listen(const IPEndPoint& address) override;
  [[nodiscard]] int RecvFrom(NetBuffer* buf, int buf_len, IPEndPoint* address,
                             NetCompletionCallback callback) override;
  [[nodiscard]] int SendTo(NetBuffer* buf, int buf_len,
                           const IPEndPoint& address,
                           NetCompletionCallback callback) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;
  void EnableAddressReuse() override;
  void EnableBroadcast() override;
  void EnableMulticastSharing() override;
  [[nodiscard]] int JoinMulticastGroup(const IPAddress& group) override;
  [[nodiscard]] int LeaveMulticastGroup(const IPAddress& group) override;
  [[nodiscard]] int SetMulticastInterfaceIndex(
      uint32_t interface_index) override;
  [[nodiscard]] int SetMulticastTtl(int time_to_live) override;
  [[nodiscard]] int SetMulticastLoopback(bool loopback) override;
  [[nodiscard]] int SetDscp(int dscp) override;

  // DatagramSocketBase:
  void Close() override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  [[nodiscard]] int SetDontFragment() override;
  [[nodiscard]] int EnableRecvTos() override;
  [[nodiscard]] int SetTos(int dscp, int ecn) override;
  void SetConfirmFlag(bool confirm) override;
  const SourcedNetLog& GetNetLog() const override;
  DscpAndEcn LastReceivedTos() const override;

  // The multicast DNS sockets' names for the sharing and interface setters:
  // address and port reuse at Listen, and the interface (0: the kernel's
  // choice) for multicast sends and group joins.
  void AllowMulticastAddressSharing() { EnableMulticastSharing(); }
  [[nodiscard]] int SetMulticastInterface(uint32_t interface_index) {
    return SetMulticastInterfaceIndex(interface_index);
  }

  UDPSocketPosix* socket_for_testing() { return &socket_; }

 private:
  UDPSocketPosix socket_;
  bool allow_address_reuse_ = false;
  bool allow_broadcast_ = false;
  bool allow_multicast_sharing_ = false;
};

}  // namespace net

#endif  // NET_SOCKET_UDP_LISTEN_SOCKET_H_
