#include "services/network/sockets/tcp_connected_socket.h"

#include <algorithm>
#include <utility>

#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_source.h"

namespace network {

namespace {

int32_t ClampBufferSize(int32_t size) {
  return std::clamp(size, 0, TCPConnectedSocket::kMaxBufferSize);
}

}  // namespace

bool TCPConnectedSocket::MakePipe(lumo::ScopedHandle* producer,
                                  lumo::ScopedHandle* consumer) {
  LumoHandle producer_handle = 0, consumer_handle = 0;
  if (lumo::SystemThunks::Entry136(nullptr, &producer_handle,
                                   &consumer_handle) != LUMO_RESULT_OK) {
    return false;
  }
  *producer = lumo::ScopedHandle(producer_handle);
  *consumer = lumo::ScopedHandle(consumer_handle);
  return true;
}

TCPConnectedSocket::TCPConnectedSocket(
    lumo::PendingRemoteHandle observer, net::NetLog* net_log,
    TLSSocketFactory* tls_socket_factory,
    net::SocketFactory* client_socket_factory, uint32_t traffic_annotation)
    : net_log_(net_log),
      tls_socket_factory_(tls_socket_factory),
      client_socket_factory_(client_socket_factory),
      traffic_annotation_(traffic_annotation) {
  if (observer.is_valid()) {
    observer_ = std::make_unique<lumom::SocketObserverRemote>(
        observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
}

TCPConnectedSocket::TCPConnectedSocket(
    lumo::PendingRemoteHandle observer,
    std::unique_ptr<net::TransportStreamSocket> socket,
    lumo::ScopedHandle receive_pipe_producer,
    lumo::ScopedHandle send_pipe_consumer, uint32_t traffic_annotation)
    : socket_(std::move(socket)), traffic_annotation_(traffic_annotation) {
  if (observer.is_valid()) {
    observer_ = std::make_unique<lumom::SocketObserverRemote>(
        observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
  socket_data_pump_ = std::make_unique<SocketDataPump>(
      socket_.get(), this, std::move(receive_pipe_producer),
      std::move(send_pipe_consumer), traffic_annotation_);
}

TCPConnectedSocket::~TCPConnectedSocket() {
  // The pump goes before the socket it reads from.
  socket_data_pump_.reset();
  if (connect_callback_) {
    std::move(connect_callback_)
        .Run(net::ERR_ABORTED, std::nullopt, std::nullopt, lumo::ScopedHandle(),
             lumo::ScopedHandle());
  }
}

void TCPConnectedSocket::Connect(
    const std::optional<net::IPEndPoint>& local_address,
    const net::EndpointList& remote_addresses,
    const std::optional<lumom::TcpConnectOptions>& options,
    ConnectCallback callback) {
  if (remote_addresses.empty()) {
    // A transport socket needs at least one address to try.
    std::move(callback).Run(net::ERR_INVALID_ARGUMENT, std::nullopt,
                            std::nullopt, lumo::ScopedHandle(),
                            lumo::ScopedHandle());
    return;
  }
  std::unique_ptr<net::TransportStreamSocket> socket =
      client_socket_factory_->CreateTransportStreamSocket(
          remote_addresses, nullptr, nullptr, net_log_, net::NetLogSource());
  if (local_address) {
    const int result = socket->Bind(*local_address);
    if (result != net::OK) {
      std::move(callback).Run(result, std::nullopt, std::nullopt,
                              lumo::ScopedHandle(), lumo::ScopedHandle());
      return;
    }
  }
  ConnectWithSocket(std::move(socket), options, std::move(callback));
}

void TCPConnectedSocket::ConnectWithSocket(
    std::unique_ptr<net::TransportStreamSocket> socket,
    const std::optional<lumom::TcpConnectOptions>& options,
    ConnectCallback callback) {
  socket_ = std::move(socket);
  connect_callback_ = std::move(callback);
  if (options) {
    socket_options_ = options;
    net::TransportStreamSocket* raw = socket_.get();
    socket_->SetPreConnectHook(base::BindReusable(
        [](net::TransportStreamSocket* target,
           const lumom::TcpConnectOptions& applied) {
          return ConfigureSocket(target, applied);
        },
        raw, *options));
  }
  const int result = socket_->Connect(base::BindSingleUse(
      &TCPConnectedSocket::OnConnectCompleted, weak_factory_.GetWeakHandle()));
  if (result != net::ERR_IO_PENDING) OnConnectCompleted(result);
}

int TCPConnectedSocket::ConfigureSocket(
    net::TransportStreamSocket* socket,
    const lumom::TcpConnectOptions& options) {
  if (options.send_buffer_size > 0) {
    const int result = socket->SetSendBufferSize(
        std::min(options.send_buffer_size, kMaxBufferSize));
    if (result != net::OK) return result;
  }
  if (options.receive_buffer_size > 0) {
    const int result = socket->SetReceiveBufferSize(
        std::min(options.receive_buffer_size, kMaxBufferSize));
    if (result != net::OK) return result;
  }
  if (!options.no_delay && !socket->SetNoDelay(false)) return net::ERR_FAILED;
  if (options.keep_alive_options &&
      !socket->SetKeepAlive(options.keep_alive_options->enable,
                            options.keep_alive_options->delay_seconds)) {
    return net::ERR_FAILED;
  }
  return net::OK;
}

void TCPConnectedSocket::OnConnectCompleted(int result) {
  net::IPEndPoint local_address;
  net::IPEndPoint peer_address;
  if (result == net::OK) result = socket_->GetLocalAddress(&local_address);
  if (result == net::OK) result = socket_->GetPeerAddress(&peer_address);
  lumo::ScopedHandle send_producer, send_consumer;
  lumo::ScopedHandle receive_producer, receive_consumer;
  if (result == net::OK && (!MakePipe(&send_producer, &send_consumer) ||
                            !MakePipe(&receive_producer, &receive_consumer))) {
    result = net::ERR_FAILED;
  }
  ConnectCallback callback = std::move(connect_callback_);
  if (result != net::OK) {
    std::move(callback).Run(result, std::nullopt, std::nullopt,
                            lumo::ScopedHandle(), lumo::ScopedHandle());
    return;
  }
  socket_data_pump_ = std::make_unique<SocketDataPump>(
      socket_.get(), this, std::move(receive_producer),
      std::move(send_consumer), traffic_annotation_);
  std::move(callback).Run(net::OK, local_address, peer_address,
                          std::move(receive_consumer),
                          std::move(send_producer));
}

void TCPConnectedSocket::UpgradeToTLS(
    const lumom::HostPortRecord& host_port,
    const std::optional<lumom::TlsUpgradeOptions>& options,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle observer,
    UpgradeToTLSCallback callback) {
  if (!tls_socket_factory_) {
    // An accepted connection has no TLS factory to hand the stream to.
    std::move(callback).Run(net::ERR_NOT_IMPLEMENTED, lumo::ScopedHandle(),
                            lumo::ScopedHandle(), std::nullopt);
    return;
  }
  if (socket_data_pump_) {
    // The client has to close both of its pipe ends first. A later call
    // replaces this one, which is answered then: a reply left unsent would
    // close the client's pipe and end the connection.
    if (pending_upgrade_to_tls_) {
      std::move(pending_upgrade_to_tls_->callback)
          .Run(net::ERR_ABORTED, lumo::ScopedHandle(), lumo::ScopedHandle(),
               std::nullopt);
    }
    pending_upgrade_to_tls_ = PendingUpgrade{host_port,
                                             options,
                                             traffic_annotation.hash_code,
                                             std::move(receiver),
                                             std::move(observer),
                                             std::move(callback)};
    return;
  }
  RunUpgradeToTLS(host_port, options, traffic_annotation.hash_code,
                  std::move(receiver), std::move(observer),
                  std::move(callback));
}

void TCPConnectedSocket::RunUpgradeToTLS(
    const lumom::HostPortRecord& host_port,
    const std::optional<lumom::TlsUpgradeOptions>& options,
    uint32_t traffic_annotation, lumo::PendingReceiverHandle receiver,
    lumo::PendingRemoteHandle observer, UpgradeToTLSCallback callback) {
  tls_socket_factory_->UpgradeToTLS(
      this, net::HostAndPort(host_port.host, host_port.port), options,
      traffic_annotation, std::move(receiver), std::move(observer),
      std::move(callback));
}

net::StreamSocket* TCPConnectedSocket::BorrowSocket() { return socket_.get(); }

std::unique_ptr<net::StreamSocket> TCPConnectedSocket::TakeSocket() {
  return std::move(socket_);
}

void TCPConnectedSocket::SetSendBufferSize(int32_t send_buffer_size,
                                           SetSendBufferSizeCallback callback) {
  if (!socket_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  std::move(callback).Run(
      socket_->SetSendBufferSize(ClampBufferSize(send_buffer_size)));
}

void TCPConnectedSocket::SetReceiveBufferSize(
    int32_t receive_buffer_size, SetReceiveBufferSizeCallback callback) {
  if (!socket_) {
    std::move(callback).Run(net::ERR_UNEXPECTED);
    return;
  }
  std::move(callback).Run(
      socket_->SetReceiveBufferSize(ClampBufferSize(receive_buffer_size)));
}

void TCPConnectedSocket::SetNoDelay(bool no_delay,
                                    SetNoDelayCallback callback) {
  std::move(callback).Run(socket_ && socket_->SetNoDelay(no_delay));
}

void TCPConnectedSocket::SetKeepAlive(bool enable, int32_t delay_seconds,
                                      SetKeepAliveCallback callback) {
  std::move(callback).Run(socket_ &&
                          socket_->SetKeepAlive(enable, delay_seconds));
}

void TCPConnectedSocket::OnNetworkReadError(int32_t net_error) {
  if (observer_) (*observer_)->OnReadError(net_error);
}

void TCPConnectedSocket::OnNetworkWriteError(int32_t net_error) {
  if (observer_) (*observer_)->OnWriteError(net_error);
}

void TCPConnectedSocket::OnShutdown() {
  socket_data_pump_.reset();
  if (!pending_upgrade_to_tls_) return;
  PendingUpgrade upgrade = std::move(*pending_upgrade_to_tls_);
  pending_upgrade_to_tls_.reset();
  RunUpgradeToTLS(upgrade.host_port, upgrade.options,
                  upgrade.traffic_annotation, std::move(upgrade.receiver),
                  std::move(upgrade.observer), std::move(upgrade.callback));
}

}  // namespace network
