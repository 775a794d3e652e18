#include "services/network/sockets/tcp_bound_socket.h"

#include <utility>

#include "base/functional/bind.h"
#include "net/base/net_errors.h"
#include "net/base/network_handle.h"
#include "net/log/net_log_source.h"
#include "net/socket/tcp_client_socket.h"
#include "net/socket/tcp_server_socket.h"
#include "services/network/sockets/network_socket_factory.h"

namespace network {

namespace {

std::optional<lumom::IPEndPointRecord> ToRecord(
    const std::optional<net::IPEndPoint>& endpoint) {
  if (!endpoint) return std::nullopt;
  lumom::IPEndPointRecord record;
  const auto bytes = endpoint->address().bytes();
  record.address.address_bytes.assign(bytes.begin(), bytes.end());
  record.port = endpoint->port();
  return record;
}

// Nothing when an address has neither IPv4 nor IPv6 length: the wire lets
// the empty address through, and no socket can connect to it.
std::optional<net::EndpointList> ToEndpointList(
    const lumom::AddressListRecord& record) {
  net::EndpointList list;
  for (const lumom::IPEndPointRecord& endpoint : record.endpoints) {
    const size_t length = endpoint.address.address_bytes.size();
    if (length != 4 && length != 16) return std::nullopt;
    list.push_back(net::IPEndPoint(net::IPAddress(std::span<const uint8_t>(
                                       endpoint.address.address_bytes.data(),
                                       endpoint.address.address_bytes.size())),
                                   endpoint.port));
  }
  list.SetAliases(record.dns_aliases);
  return list;
}

}  // namespace

TCPBoundSocket::TCPBoundSocket(NetworkSocketFactory* socket_factory,
                               net::NetLog* net_log,
                               uint32_t traffic_annotation)
    : socket_factory_(socket_factory),
      net_log_(net_log),
      socket_(
          std::make_unique<net::TcpSocketPosix>(net_log, net::NetLogSource())),
      traffic_annotation_(traffic_annotation) {}

TCPBoundSocket::~TCPBoundSocket() = default;

int TCPBoundSocket::Bind(const net::IPEndPoint& local_addr,
                         net::IPEndPoint* local_address_out) {
  bind_address_ = local_addr;
  int result = socket_->Open(local_addr.GetFamily());
  if (result != net::OK) return result;
  result = socket_->SetDefaultOptionsForServer();
  if (result != net::OK) return result;
  result = socket_->Bind(local_addr);
  if (result != net::OK) return result;
  return socket_->GetLocalAddress(local_address_out);
}

int TCPBoundSocket::ListenInternal(int backlog) {
  return socket_->Listen(backlog);
}

void TCPBoundSocket::Listen(int32_t backlog,
                            lumo::PendingReceiverHandle receiver,
                            ListenCallback callback) {
  if (!socket_) {
    // A connect took the socket.
    std::move(callback).Run(net::ERR_SOCKET_NOT_CONNECTED);
    return;
  }
  // A negative backlog would give the server socket an accept queue
  // without a bound; 0 is kept: that server socket refuses every Accept.
  const int result =
      backlog < 0 ? net::ERR_INVALID_ARGUMENT : ListenInternal(backlog);
  std::move(callback).Run(result);
  if (result != net::OK) {
    socket_factory_->DestroyBoundSocket(receiver_id_);
    return;
  }
  auto server = std::make_unique<TCPServerSocket>(
      socket_factory_,
      std::make_unique<net::TcpServerSocket>(std::move(socket_)), backlog,
      traffic_annotation_);
  // Destroys this bound socket.
  socket_factory_->OnBoundSocketListening(receiver_id_, std::move(server),
                                          std::move(receiver));
}

void TCPBoundSocket::Connect(
    const lumom::AddressListRecord& remote_addr_list,
    const std::optional<lumom::TcpConnectOptions>& options,
    lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle observer,
    ConnectCallback callback) {
  if (!socket_) {
    // A running connect took the socket.
    std::move(callback).Run(net::ERR_SOCKET_NOT_CONNECTED, std::nullopt,
                            std::nullopt, lumo::ScopedHandle(),
                            lumo::ScopedHandle());
    return;
  }
  if (remote_addr_list.endpoints.empty()) {
    // Nothing to connect to; the socket stays bound.
    std::move(callback).Run(net::ERR_INVALID_ARGUMENT, std::nullopt,
                            std::nullopt, lumo::ScopedHandle(),
                            lumo::ScopedHandle());
    return;
  }
  std::optional<net::EndpointList> remote = ToEndpointList(remote_addr_list);
  if (!remote) {
    // The socket stays bound: the client may connect it elsewhere.
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt,
                            std::nullopt, lumo::ScopedHandle(),
                            lumo::ScopedHandle());
    return;
  }
  connected_socket_receiver_ = std::move(receiver);
  connect_callback_ = std::move(callback);
  connecting_socket_ = std::make_unique<TCPConnectedSocket>(
      std::move(observer), net_log_, socket_factory_->tls_socket_factory(),
      nullptr, traffic_annotation_);
  std::unique_ptr<net::TransportStreamSocket> transport =
      net::TcpClientSocket::CreateFromBoundSocket(
          std::move(socket_), *std::move(remote), bind_address_,
          net::kInvalidNetworkHandle);
  connecting_socket_->ConnectWithSocket(
      std::move(transport), options,
      base::BindSingleUse(&TCPBoundSocket::OnConnectComplete,
                          weak_factory_.GetWeakHandle()));
}

void TCPBoundSocket::OnConnectComplete(
    int32_t result, const std::optional<net::IPEndPoint>& local_addr,
    const std::optional<net::IPEndPoint>& peer_addr,
    lumo::ScopedHandle receive_stream, lumo::ScopedHandle send_stream) {
  std::move(connect_callback_)
      .Run(result, ToRecord(local_addr), ToRecord(peer_addr),
           std::move(receive_stream), std::move(send_stream));
  if (result != net::OK) {
    socket_factory_->DestroyBoundSocket(receiver_id_);
    return;
  }
  // Destroys this bound socket.
  socket_factory_->OnBoundSocketConnected(
      receiver_id_, std::move(connecting_socket_),
      std::move(connected_socket_receiver_));
}

}  // namespace network
