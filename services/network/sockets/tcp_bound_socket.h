// TCPBoundSocket: a TCP socket bound to a local address, handed to a client
// as "network.lumom.TCPBoundSocket", that becomes either a listening socket
// or a connected one. Either way the socket factory replaces it with the new
// object and destroys it; a failed listen or connect destroys it too.

#ifndef SERVICES_NETWORK_SOCKETS_TCP_BOUND_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_TCP_BOUND_SOCKET_H_

#include <stdint.h>

#include <limits>
#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/receiver_set.h"
#include "net/base/ip_endpoint.h"
#include "net/log/net_log.h"
#include "net/socket/tcp_socket_posix.h"
#include "services/network/public/bindings/tcp_bound_socket.lumom.h"
#include "services/network/sockets/tcp_connected_socket.h"
#include "services/network/sockets/tcp_server_socket.h"

namespace network {

class NetworkSocketFactory;

class TCPBoundSocket : public lumom::TCPBoundSocket {
 public:
  // `socket_factory` owns this socket and outlives it.
  TCPBoundSocket(NetworkSocketFactory* socket_factory, net::NetLog* net_log,
                 uint32_t traffic_annotation);
  TCPBoundSocket(const TCPBoundSocket&) = delete;
  TCPBoundSocket& operator=(const TCPBoundSocket&) = delete;
  ~TCPBoundSocket() override;

  // Opens and binds the socket; on success `*local_address_out` is the
  // bound address.
  [[nodiscard]] int Bind(const net::IPEndPoint& local_addr,
                         net::IPEndPoint* local_address_out);

  void set_id(lumo::ReceiverId id) { receiver_id_ = id; }

  // lumom::TCPBoundSocket:
  void Listen(int32_t backlog, lumo::PendingReceiverHandle receiver,
              ListenCallback callback) override;
  void Connect(const lumom::AddressListRecord& remote_addr_list,
               const std::optional<lumom::TcpConnectOptions>& options,
               lumo::PendingReceiverHandle receiver,
               lumo::PendingRemoteHandle observer,
               ConnectCallback callback) override;

 protected:
  // Listens on the bound socket with `backlog`.
  [[nodiscard]] virtual int ListenInternal(int backlog);

 private:
  void OnConnectComplete(int32_t result,
                         const std::optional<net::IPEndPoint>& local_addr,
                         const std::optional<net::IPEndPoint>& peer_addr,
                         lumo::ScopedHandle receive_stream,
                         lumo::ScopedHandle send_stream);

  net::IPEndPoint bind_address_;
  lumo::ReceiverId receiver_id_ = std::numeric_limits<lumo::ReceiverId>::max();
  NetworkSocketFactory* const socket_factory_;
  net::NetLog* const net_log_;
  std::unique_ptr<net::TcpSocketPosix> socket_;
  const uint32_t traffic_annotation_;
  lumo::PendingReceiverHandle connected_socket_receiver_;
  ConnectCallback connect_callback_;
  std::unique_ptr<TCPConnectedSocket> connecting_socket_;
  base::WeakHandleFactory<TCPBoundSocket> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_TCP_BOUND_SOCKET_H_
