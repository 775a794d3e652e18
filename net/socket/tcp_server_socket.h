// TcpServerSocket: the ListenSocket over TcpSocketPosix. Every accepted
// connection is handed out as a connected TcpClientSocket with the client
// options set (no delay, keep-alive).

#ifndef NET_SOCKET_TCP_SERVER_SOCKET_H_
#define NET_SOCKET_TCP_SERVER_SOCKET_H_

#include <memory>
#include <optional>

#include "net/base/ip_endpoint.h"
#include "net/log/net_log.h"
#include "net/socket/listen_socket.h"
#include "net/socket/tcp_socket_posix.h"

namespace net {

class TcpServerSocket : public ListenSocket {
 public:
  TcpServerSocket(NetLog* net_log, const NetLogSource& source);
  // Takes over an existing socket.
  explicit TcpServerSocket(std::unique_ptr<TcpSocketPosix> socket);
  ~TcpServerSocket() override;

  // ListenSocket:
  using ListenSocket::Accept;
  using ListenSocket::Listen;
  // Sets SO_REUSEADDR. `ipv6_only` given with any address but the IPv6
  // any-address is refused with ERR_INVALID_ARGUMENT before the socket
  // opens. A failure leaves the socket closed, ready for another try.
  [[nodiscard]] int Listen(const IPEndPoint& address, int backlog,
                           std::optional<bool> ipv6_only) override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  [[nodiscard]] int Accept(std::unique_ptr<StreamSocket>* socket,
                           NetCompletionCallback callback) override;
  [[nodiscard]] int Accept(std::unique_ptr<StreamSocket>* socket,
                           NetCompletionCallback callback,
                           IPEndPoint* peer_address) override;

  TcpSocketPosix* socket_for_testing() const { return socket_.get(); }

 private:
  [[nodiscard]] int ConvertAcceptedSocket(int result,
                                          std::unique_ptr<StreamSocket>* socket,
                                          IPEndPoint* peer_address);
  void OnAcceptCompleted(std::unique_ptr<StreamSocket>* socket,
                         IPEndPoint* peer_address,
                         NetCompletionCallback callback, int result);

  std::unique_ptr<TcpSocketPosix> socket_;
  std::unique_ptr<TcpSocketPosix> accepted_socket_;
  IPEndPoint accepted_address_;
  bool pending_accept_ = false;
};

}  // namespace net

#endif  // NET_SOCKET_TCP_SERVER_SOCKET_H_
