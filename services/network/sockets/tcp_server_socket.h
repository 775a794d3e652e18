// TCPServerSocket: a listening TCP socket handed to a client as
// "network.lumom.TCPServerSocket". Accept requests queue up to the backlog
// and are served in order; every accepted connection becomes a
// TCPConnectedSocket that the delegate takes and serves.

#ifndef SERVICES_NETWORK_SOCKETS_TCP_SERVER_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_TCP_SERVER_SOCKET_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/ip_endpoint.h"
#include "net/log/net_log.h"
#include "net/socket/listen_socket.h"
#include "net/socket/stream_socket.h"
#include "services/network/public/bindings/tcp_server_socket.lumom.h"
#include "services/network/sockets/tcp_connected_socket.h"

namespace network {

class TCPServerSocket : public lumom::TCPServerSocket {
 public:
  // Takes the connections this socket accepts.
  class Delegate {
   public:
    virtual void OnAccept(std::unique_ptr<TCPConnectedSocket> socket,
                          lumo::PendingReceiverHandle receiver) = 0;

   protected:
    ~Delegate() = default;
  };

  // A new listen socket; Listen follows. `delegate` outlives this socket.
  TCPServerSocket(Delegate* delegate, net::NetLog* net_log,
                  uint32_t traffic_annotation);
  // Adopts a socket that already listens with `backlog`.
  TCPServerSocket(Delegate* delegate, std::unique_ptr<net::ListenSocket> socket,
                  int backlog, uint32_t traffic_annotation);
  TCPServerSocket(const TCPServerSocket&) = delete;
  TCPServerSocket& operator=(const TCPServerSocket&) = delete;
  ~TCPServerSocket() override;

  // Listens on `local_addr`; on success `*local_addr_out` is the bound
  // address. A backlog of 0 or less is refused with ERR_INVALID_ARGUMENT.
  [[nodiscard]] int Listen(const net::IPEndPoint& local_addr, int backlog,
                           std::optional<bool> ipv6_only,
                           net::IPEndPoint* local_addr_out);

  // lumom::TCPServerSocket:
  void Accept(lumo::PendingRemoteHandle observer,
              AcceptCallback callback) override;

 private:
  struct PendingAccept {
    AcceptCallback callback;
    lumo::PendingRemoteHandle observer;
  };

  void ProcessNextAccept();
  void OnAcceptCompleted(int result);

  Delegate* const delegate_;
  std::unique_ptr<net::ListenSocket> socket_;
  int backlog_ = 0;
  std::vector<std::unique_ptr<PendingAccept>> pending_accepts_queue_;
  std::unique_ptr<net::StreamSocket> accepted_socket_;
  net::IPEndPoint accepted_address_;
  const uint32_t traffic_annotation_;
  base::WeakHandleFactory<TCPServerSocket> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_TCP_SERVER_SOCKET_H_
