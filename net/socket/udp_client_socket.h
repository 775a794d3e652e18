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
  [[nodiscard]] int Connect(const IPEndPoint& address) override;
  // Network-bound connects are not supported here: ERR_NOT_IMPLEMENTED.
  [[nodiscard]] int ConnectOnNetwork(NetworkHandle network,
                                     const IPEndPoint& address) override;
  [[nodiscard]] int ConnectOnDefaultNetwork(const IPEndPoint& address) override;
  // Each runs its synchronous form; the callback is never run.
  [[nodiscard]] int ConnectAsync(const IPEndPoint& address,
                                 NetCompletionCallback callback) override;
  [[nodiscard]] int ConnectOnNetworkAsync(
      NetworkHandle network, const IPEndPoint& address,
      NetCompletionCallback callback) override;
  [[nodiscard]] int ConnectOnDefaultNetworkAsync(
      const IPEndPoint& address, NetCompletionCallback callback) override;
  NetworkHandle BoundNetwork() const override;
  void ApplyTag(const SocketTag& tag) override;
  void EnableRecvOptimization() override;
  void EnableReceiveBatching(int datagrams, int max_datagram_bytes) override;
  [[nodiscard]] int SetMulticastInterfaceIndex(
      uint32_t interface_index) override;

  // ByteSocket:
  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;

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

  UDPSocketPosix* socket_for_testing() { return &socket_; }

 private:
  // Opens the socket for `address`'s family and logs SOCKET_OPEN.
  [[nodiscard]] int Open(const IPEndPoint& address);
  // Connects the open socket and logs SOCKET_CONNECT.
  [[nodiscard]] int ConnectOpenSocket(const IPEndPoint& address);

  SourcedNetLog net_log_;
  UDPSocketPosix socket_;
  bool connect_called_ = false;
  NetworkHandle bound_network_ = kInvalidNetworkHandle;
  const NetworkHandle network_to_connect_on_;
};

}  // namespace net

#endif  // NET_SOCKET_UDP_CLIENT_SOCKET_H_
