// UdpClientSocket: the DatagramClientSocket over UDPSocketPosix, used by DNS
// and QUIC and made by SocketFactory. It connects once: a second connect on
// the same object is a fatal check, also after Close.

#ifndef NET_SOCKET_UDP_CLIENT_SOCKET_H_
#define NET_SOCKET_UDP_CLIENT_SOCKET_H_

#include <cstdint>

#include "net/base/network_handle.h"
#include "net/log/net_log.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/udp_socket_posix.h"

namespace net {

class UdpClientSocket : public DatagramClientSocket {
 public:
  // With `network_to_connect_on` set, Connect goes through
  // ConnectOnNetwork.
  UdpClientSocket(DatagramBindKind bind_kind, NetLog* net_log,
                  const NetLogSource& source,
                  NetworkHandle network_to_connect_on = kInvalidNetworkHandle);
  ~UdpClientSocket() override;

  // DatagramClientSocket:
  // ERR_UNSAFE_PORT, without opening anything, for a restricted port.
  int Connect(const IPEndPoint& address) override;
  // Network-bound connects are not supported here: ERR_NOT_IMPLEMENTED.
  int ConnectOnNetwork(NetworkHandle network,
                       const IPEndPoint& address) override;
  int ConnectOnDefaultNetwork(const IPEndPoint& address) override;
  // Each runs its synchronous form; the callback is never run.
  int ConnectAsync(const IPEndPoint& address,
                   NetCompletionCallback callback) override;
  int ConnectOnNetworkAsync(NetworkHandle network, const IPEndPoint& address,
                            NetCompletionCallback callback) override;
  int ConnectOnDefaultNetworkAsync(const IPEndPoint& address,
                                   NetCompletionCallback callback) override;
  NetworkHandle BoundNetwork() const override;
  void ApplyTag(const SocketTag& tag) override;
  void EnableRecvOptimization() override;
  int SetMulticastInterfaceIndex(uint32_t interface_index) override;

  // ByteSocket:
  int Read(NetBuffer* buf, int buf_len,
           NetCompletionCallback callback) override;
  int Write(NetBuffer* buf, int buf_len, NetCompletionCallback callback,
            const TrafficAnnotation& traffic_annotation) override;
  int SetReceiveBufferSize(int32_t size) override;
  int SetSendBufferSize(int32_t size) override;

  // DatagramSocketBase:
  void Close() override;
  int GetPeerAddress(IPEndPoint* address) const override;
  int GetLocalAddress(IPEndPoint* address) const override;
  int SetDontFragment() override;
  int EnableRecvTos() override;
  int SetTos(int dscp, int ecn) override;
  void SetConfirmFlag(bool confirm) override;
  const SourcedNetLog& GetNetLog() const override;
  DscpAndEcn LastReceivedTos() const override;

  UDPSocketPosix* socket_for_testing() { return &socket_; }

 private:
  // Opens the socket for `address`'s family and logs SOCKET_OPEN.
  int Open(const IPEndPoint& address);
  // Connects the open socket and logs SOCKET_CONNECT.
  int ConnectOpenSocket(const IPEndPoint& address);

  SourcedNetLog net_log_;
  UDPSocketPosix socket_;
  bool connect_called_ = false;
  NetworkHandle bound_network_ = kInvalidNetworkHandle;
  const NetworkHandle network_to_connect_on_;
};

}  // namespace net

#endif  // NET_SOCKET_UDP_CLIENT_SOCKET_H_
