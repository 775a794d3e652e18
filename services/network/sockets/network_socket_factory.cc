#include "services/network/sockets/network_socket_factory.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_network_session.h"
#include "services/network/host_resolver/dns_config_overlay.h"
#include "services/network/sockets/context_socket_factory.h"

namespace network {

namespace {

}  // namespace

NetworkSocketFactory::NetworkSocketFactory(
    net::NetLog* net_log, net::URLRequestContextImpl* request_context)
    : net_log_(net_log),
      client_socket_factory_(SocketFactoryOfContext(request_context)),
      request_context_(request_context),
      tls_socket_factory_(
          request_context ? std::make_unique<TLSSocketFactory>(request_context)
                          : nullptr) {}

NetworkSocketFactory::~NetworkSocketFactory() = default;

void NetworkSocketFactory::MakeUdpSocket(lumo::PendingReceiverHandle receiver,
                                         lumo::PendingRemoteHandle listener) {
  CHECK(receiver.is_valid());
  udp_sockets_.Add(std::make_unique<UDPSocket>(std::move(listener), net_log_),
                   std::move(receiver));
}

void NetworkSocketFactory::MakeRestrictedUdpSocket(
    const net::IPEndPoint& addr, int32_t mode, uint32_t traffic_annotation,
    const std::optional<UDPSocketOptions>& options,
    lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle listener,
    bool allow_multicast, bool ssm_enabled, LocalAddressCallback callback) {
  auto socket = std::make_unique<UDPSocket>(std::move(listener), net_log_);
  auto reply = [](LocalAddressCallback done, int32_t result,
                  const std::optional<lumom::IPEndPointRecord>& local) {
    std::optional<net::IPEndPoint> address;
    net::IPEndPoint read;
    if (local && ReadIPEndPoint(*local, &read)) address = read;
    std::move(done).Run(result, address);
  };
  if (mode == 0) {
    socket->ConnectEndpoint(addr, options,
                            base::BindSingleUse(reply, std::move(callback)));
  } else if (mode == 1) {
    socket->BindEndpoint(addr, options,
                         base::BindSingleUse(reply, std::move(callback)));
  } else {
    // The interface admits no other mode; the socket stays fresh.
    std::move(callback).Run(net::ERR_INVALID_ARGUMENT, std::nullopt);
  }
  CHECK(receiver.is_valid());
  restricted_udp_sockets_.Add(
      std::make_unique<RestrictedUDPSocket>(
          std::move(socket), traffic_annotation,
          std::make_unique<CallbackHostResolver>(
              request_context_ ? request_context_->host_resolver() : nullptr),
          allow_multicast, ssm_enabled),
      std::move(receiver));
}

void NetworkSocketFactory::MakeTcpServerSocket(
    const net::IPEndPoint& local_addr,
    const lumom::TcpServerSocketOptions& options, uint32_t traffic_annotation,
    lumo::PendingReceiverHandle receiver, LocalAddressCallback callback) {
  if (!local_addr.address().IsValid()) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt);
    return;
  }
  auto socket =
      std::make_unique<TCPServerSocket>(this, net_log_, traffic_annotation);
  net::IPEndPoint bound;
  const int result = socket->Listen(
      local_addr, options.backlog, options.ipv6_only, &bound);
  if (result != net::OK) {
    std::move(callback).Run(result, std::nullopt);
    return;
  }
  CHECK(receiver.is_valid());
  tcp_server_sockets_.Add(std::move(socket), std::move(receiver));
  std::move(callback).Run(net::OK, bound);
}

void NetworkSocketFactory::MakeTcpConnectedSocket(
    const std::optional<net::IPEndPoint>& local_addr,
    const net::EndpointList& remote_addr_list,
    const std::optional<lumom::TcpConnectOptions>& options,
    uint32_t traffic_annotation, lumo::PendingReceiverHandle receiver,
    lumo::PendingRemoteHandle observer,
    TCPConnectedSocket::ConnectCallback callback) {
  CHECK(receiver.is_valid());
  auto socket = std::make_unique<TCPConnectedSocket>(
      std::move(observer), net_log_, tls_socket_factory_.get(),
      client_socket_factory_, traffic_annotation);
  TCPConnectedSocket* raw = socket.get();
  tcp_connected_sockets_.Add(std::move(socket), std::move(receiver));
  raw->Connect(local_addr, remote_addr_list, options, std::move(callback));
}

void NetworkSocketFactory::MakeTcpBoundSocket(
    const net::IPEndPoint& local_addr, uint32_t traffic_annotation,
    lumo::PendingReceiverHandle receiver, LocalAddressCallback callback) {
  if (!local_addr.address().IsValid()) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt);
    return;
  }
  auto socket =
      std::make_unique<TCPBoundSocket>(this, net_log_, traffic_annotation);
  net::IPEndPoint bound;
  const int result = socket->Bind(local_addr, &bound);
  if (result != net::OK) {
    std::move(callback).Run(result, std::nullopt);
    return;
  }
  CHECK(receiver.is_valid());
  TCPBoundSocket* raw = socket.get();
  raw->set_id(tcp_bound_sockets_.Add(std::move(socket), std::move(receiver)));
  std::move(callback).Run(net::OK, bound);
}

void NetworkSocketFactory::OnBoundSocketListening(
    lumo::ReceiverId bound_socket_id, std::unique_ptr<TCPServerSocket> server,
    lumo::PendingReceiverHandle receiver) {
  CHECK(receiver.is_valid());
  tcp_server_sockets_.Add(std::move(server), std::move(receiver));
  DestroyBoundSocket(bound_socket_id);
}

void NetworkSocketFactory::OnBoundSocketConnected(
    lumo::ReceiverId bound_socket_id,
    std::unique_ptr<TCPConnectedSocket> socket,
    lumo::PendingReceiverHandle receiver) {
  CHECK(receiver.is_valid());
  tcp_connected_sockets_.Add(std::move(socket), std::move(receiver));
  DestroyBoundSocket(bound_socket_id);
}

void NetworkSocketFactory::DestroyBoundSocket(lumo::ReceiverId id) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("DestroyBoundSocket", __FILE__, __LINE__),
      base::BindSingleUse(
          [](const base::WeakHandle<NetworkSocketFactory>& factory,
             lumo::ReceiverId bound_id) {
            if (NetworkSocketFactory* self = factory.get())
              self->tcp_bound_sockets_.Remove(bound_id);
          },
          weak_factory_.GetWeakHandle(), id));
}

void NetworkSocketFactory::OnAccept(std::unique_ptr<TCPConnectedSocket> socket,
                                    lumo::PendingReceiverHandle receiver) {
  CHECK(receiver.is_valid());
  tcp_connected_sockets_.Add(std::move(socket), std::move(receiver));
}

}  // namespace network
