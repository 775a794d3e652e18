#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/sockets/proxy_resolving_socket.h"

#include <utility>
#include <variant>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/isolation_partition.h"
#include "net/base/net_errors.h"
#include "net/base/schemeful_site.h"
#include "net/log/sourced_net_log.h"
#include "services/network/loader/request_setup.h"
#include "services/network/sockets/tcp_connected_socket.h"

namespace network {

namespace {

}  // namespace

ProxyResolvingSocket::ProxyResolvingSocket(
    std::unique_ptr<ProxyResolvingStreamSocket> socket,
    uint32_t traffic_annotation, lumo::PendingRemoteHandle observer,
    TLSSocketFactory* tls_socket_factory)
    : tls_socket_factory_(tls_socket_factory),
      socket_(std::move(socket)),
      traffic_annotation_(traffic_annotation) {
  if (observer.is_valid()) {
    observer_ = std::make_unique<lumom::SocketObserverRemote>(
        observer.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
}

ProxyResolvingSocket::~ProxyResolvingSocket() {
  if (connect_callback_) {
    std::move(connect_callback_)
        .Run(net::ERR_ABORTED, std::nullopt, std::nullopt, lumo::ScopedHandle(),
             lumo::ScopedHandle());
  }
  // The pump goes before the socket it reads from.
  socket_data_pump_.reset();
  socket_.reset();
}

void ProxyResolvingSocket::Connect(ConnectCallback callback) {
  connect_callback_ = std::move(callback);
  // The stream socket is owned here and drops its callback with it.
  const int result = socket_->Connect(
      base::BindSingleUse(&ProxyResolvingSocket::OnConnectCompleted, this));
  if (result != net::ERR_IO_PENDING) OnConnectCompleted(result);
}

void ProxyResolvingSocket::OnConnectCompleted(int result) {
  net::IPEndPoint local_address;
  if (result == net::OK) result = socket_->GetLocalAddress(&local_address);
  std::optional<lumom::IPEndPointRecord> peer;
  lumo::ScopedHandle receive_producer, receive_consumer;
  lumo::ScopedHandle send_producer, send_consumer;
  if (result == net::OK) {
    net::IPEndPoint peer_address;
    // A peer that cannot be named only stays out of the reply.
    if (socket_->GetPeerAddress(&peer_address) == net::OK)
      peer = lumom::IPEndPointToRecord(peer_address);
    if (!TCPConnectedSocket::MakePipe(&receive_producer, &receive_consumer) ||
        !TCPConnectedSocket::MakePipe(&send_producer, &send_consumer)) {
      result = net::ERR_FAILED;
    }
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
  std::move(callback).Run(net::OK, lumom::IPEndPointToRecord(local_address), peer,
                          std::move(receive_consumer),
                          std::move(send_producer));
}

void ProxyResolvingSocket::UpgradeToTLS(
    const lumom::HostPortRecord& host_port,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle observer,
    UpgradeToTLSCallback callback) {
  PendingUpgrade upgrade{host_port, traffic_annotation.hash_code,
                         std::move(receiver), std::move(observer),
                         std::move(callback)};
  if (socket_data_pump_) {
    // It runs once the client has closed both pipes. A later call replaces
    // this one, which is answered then: a reply left unsent would close
    // the client's pipe and end the connection.
    if (pending_upgrade_to_tls_) {
      std::move(pending_upgrade_to_tls_->callback)
          .Run(net::ERR_ABORTED, lumo::ScopedHandle(), lumo::ScopedHandle());
    }
    pending_upgrade_to_tls_ = std::move(upgrade);
    return;
  }
  RunUpgradeToTLS(std::move(upgrade));
}

void ProxyResolvingSocket::RunUpgradeToTLS(PendingUpgrade upgrade) {
  tls_socket_factory_->UpgradeToTLS(
      this, net::HostAndPort(upgrade.host_port.host, upgrade.host_port.port),
      std::nullopt, upgrade.traffic_annotation, std::move(upgrade.receiver),
      std::move(upgrade.observer),
      base::BindSingleUse(
          [](UpgradeToTLSCallback reply, int32_t result,
             lumo::ScopedHandle receive, lumo::ScopedHandle send,
             const std::optional<lumom::SSLInfoRecord>&) {
            std::move(reply).Run(result, std::move(receive), std::move(send));
          },
          std::move(upgrade.callback)));
}

net::StreamSocket* ProxyResolvingSocket::BorrowSocket() {
  return socket_.get();
}

std::unique_ptr<net::StreamSocket> ProxyResolvingSocket::TakeSocket() {
  return std::move(socket_);
}

void ProxyResolvingSocket::OnNetworkReadError(int32_t net_error) {
  if (observer_) (*observer_)->OnReadError(net_error);
}

void ProxyResolvingSocket::OnNetworkWriteError(int32_t net_error) {
  if (observer_) (*observer_)->OnWriteError(net_error);
}

void ProxyResolvingSocket::OnShutdown() {
  socket_data_pump_.reset();
  if (!pending_upgrade_to_tls_) return;
  PendingUpgrade upgrade = std::move(*pending_upgrade_to_tls_);
  pending_upgrade_to_tls_.reset();
  RunUpgradeToTLS(std::move(upgrade));
}

ProxyResolvingSocketFactory::ProxyResolvingSocketFactory(
    net::URLRequestContextImpl* request_context)
    : socket_factory_(request_context), tls_socket_factory_(request_context) {}

ProxyResolvingSocketFactory::~ProxyResolvingSocketFactory() = default;

void ProxyResolvingSocketFactory::CreateProxyResolvingSocket(
    const url::CanonicalURL& url, const net::NetworkAnonymizationKey& key,
    const std::optional<ProxyResolvingSocketOptions>& options,
    uint32_t traffic_annotation, lumo::PendingReceiverHandle receiver,
    lumo::PendingRemoteHandle observer,
    CreateProxyResolvingSocketCallback callback) {
  auto socket = std::make_unique<ProxyResolvingSocket>(
      socket_factory_.CreateSocket(url, key, options && options->use_tls),
      traffic_annotation, std::move(observer), &tls_socket_factory_);
  ProxyResolvingSocket* raw = socket.get();
  CHECK(receiver.is_valid());
  sockets_.Add(std::move(socket), std::move(receiver));
  raw->Connect(std::move(callback));
}

void ProxyResolvingSocketFactory::CreateProxyResolvingSocket(
    const lumom::URLRecord& url,
    const lumom::NetworkAnonymizationKey& network_anonymization_key,
    const std::optional<ProxyResolvingSocketOptions>& options,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle observer,
    CreateProxyResolvingSocketCallback callback) {
  CreateProxyResolvingSocket(
      url::CanonicalURL(url.url),
      AnonymizationKeyFromRecord(network_anonymization_key), options,
      traffic_annotation.hash_code, std::move(receiver), std::move(observer),
      std::move(callback));
}

}  // namespace network
