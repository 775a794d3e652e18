// NetworkSocketFactory: makes the TCP sockets a network context hands to its
// clients, binds each to the client's pipe, and keeps it in a receiver set
// of its kind until the client closes the pipe or the factory goes.

#ifndef SERVICES_NETWORK_SOCKETS_NETWORK_SOCKET_FACTORY_H_
#define SERVICES_NETWORK_SOCKETS_NETWORK_SOCKET_FACTORY_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/endpoint_list.h"
#include "net/base/ip_endpoint.h"
#include "net/log/net_log.h"
#include "net/socket/socket_factory.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/network_context/receiver_set.h"
#include "services/network/public/bindings/network_context_records.lumom.h"
#include "services/network/sockets/restricted_udp_socket.h"
#include "services/network/sockets/tcp_bound_socket.h"
#include "services/network/sockets/tcp_connected_socket.h"
#include "services/network/sockets/tcp_server_socket.h"
#include "services/network/sockets/tls_socket_factory.h"
#include "services/network/sockets/udp_socket.h"

namespace network {

using TCPServerSocketOptions = lumom::TcpServerSocketOptions;

class NetworkSocketFactory : public TCPServerSocket::Delegate {
 public:
  // A net error and, on success, the socket's local address.
  using LocalAddressCallback = base::SingleUseCallback<void(
      int32_t, const std::optional<net::IPEndPoint>&)>;

  // Outgoing connections go through the socket factory of
  // `request_context`'s network session, else the process's default one;
  // connected sockets upgrade to TLS with the context's TLS services. A
  // null `request_context` gives sockets that cannot be upgraded. Both
  // pointers outlive the factory.
  NetworkSocketFactory(net::NetLog* net_log,
                       net::URLRequestContextImpl* request_context);
  NetworkSocketFactory(const NetworkSocketFactory&) = delete;
  NetworkSocketFactory& operator=(const NetworkSocketFactory&) = delete;
  virtual ~NetworkSocketFactory();

  // A fresh UDP socket that reports to `listener`.
  void MakeUdpSocket(lumo::PendingReceiverHandle receiver,
                     lumo::PendingRemoteHandle listener);

  // A UDP socket connected (mode 0) or bound (mode 1) to `addr` with
  // `options`, behind the restricted interface; `callback` gets the
  // connect or bind result. Host names are resolved with the request
  // context's resolver.
  void MakeRestrictedUdpSocket(const net::IPEndPoint& addr, int32_t mode,
                               uint32_t traffic_annotation,
                               const std::optional<UDPSocketOptions>& options,
                               lumo::PendingReceiverHandle receiver,
                               lumo::PendingRemoteHandle listener,
                               bool allow_multicast, bool ssm_enabled,
                               LocalAddressCallback callback);

  // Listens on `local_addr`; only a listening socket is kept and bound.
  void MakeTcpServerSocket(const net::IPEndPoint& local_addr,
                           const lumom::TcpServerSocketOptions& options,
                           uint32_t traffic_annotation,
                           lumo::PendingReceiverHandle receiver,
                           LocalAddressCallback callback);

  // Keeps and binds the socket, then connects it.
  void MakeTcpConnectedSocket(
      const std::optional<net::IPEndPoint>& local_addr,
      const net::EndpointList& remote_addr_list,
      const std::optional<lumom::TcpConnectOptions>& options,
      uint32_t traffic_annotation, lumo::PendingReceiverHandle receiver,
      lumo::PendingRemoteHandle observer,
      TCPConnectedSocket::ConnectCallback callback);

  // Opens and binds a socket to `local_addr`; only a bound socket is kept.
  void MakeTcpBoundSocket(const net::IPEndPoint& local_addr,
                          uint32_t traffic_annotation,
                          lumo::PendingReceiverHandle receiver,
                          LocalAddressCallback callback);

  // A bound socket that listens now: `server` takes its place under
  // `receiver` and the bound socket goes.
  void OnBoundSocketListening(lumo::ReceiverId bound_socket_id,
                              std::unique_ptr<TCPServerSocket> server,
                              lumo::PendingReceiverHandle receiver);
  // A bound socket that connected: `socket` takes its place under
  // `receiver` and the bound socket goes.
  void OnBoundSocketConnected(lumo::ReceiverId bound_socket_id,
                              std::unique_ptr<TCPConnectedSocket> socket,
                              lumo::PendingReceiverHandle receiver);
  // Lets the bound socket `id` go. It may be the socket whose message is
  // being handled, so it goes in a task of its own.
  void DestroyBoundSocket(lumo::ReceiverId id);
  void ReleaseBoundSocket(lumo::ReceiverId id) { DestroyBoundSocket(id); }

  // TCPServerSocket::Delegate:
  void OnAccept(std::unique_ptr<TCPConnectedSocket> socket,
                lumo::PendingReceiverHandle receiver) override;

  // Null without a request context.
  TLSSocketFactory* tls_socket_factory() { return tls_socket_factory_.get(); }

  size_t udp_socket_count() const { return udp_sockets_.size(); }
  size_t restricted_udp_socket_count() const {
    return restricted_udp_sockets_.size();
  }
  size_t tcp_server_socket_count() const { return tcp_server_sockets_.size(); }
  size_t tcp_bound_socket_count() const { return tcp_bound_sockets_.size(); }
  size_t tcp_connected_socket_count() const {
    return tcp_connected_sockets_.size();
  }

 private:
  net::NetLog* const net_log_;
  net::SocketFactory* const client_socket_factory_;
  net::URLRequestContextImpl* const request_context_;
  std::unique_ptr<TLSSocketFactory> tls_socket_factory_;
  ReceiverSet<UDPSocket, lumom::UDPSocketReceiver> udp_sockets_;
  ReceiverSet<RestrictedUDPSocket, lumom::RestrictedUDPSocketReceiver>
      restricted_udp_sockets_;
  ReceiverSet<TCPServerSocket, lumom::TCPServerSocketReceiver>
      tcp_server_sockets_;
  ReceiverSet<TCPConnectedSocket, lumom::TCPConnectedSocketReceiver>
      tcp_connected_sockets_;
  ReceiverSet<TCPBoundSocket, lumom::TCPBoundSocketReceiver> tcp_bound_sockets_;
  base::WeakHandleFactory<NetworkSocketFactory> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_NETWORK_SOCKET_FACTORY_H_
