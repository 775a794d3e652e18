// The network context's TCP socket rows: each is handed to the context's
// socket factory, which makes, binds and keeps the socket; the reply is the
// factory's, unchanged.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_errors.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/sockets/network_socket_factory.h"

namespace network {

// The wire allows the empty address, which no socket can use: none then.
std::optional<net::IPEndPoint> UsableEndpointFromRecord(
    const lumom::IPEndPointRecord& record) {
  const std::vector<uint8_t>& bytes = record.address.address_bytes;
  if (bytes.size() != 4 && bytes.size() != 16) return std::nullopt;
  return net::IPEndPoint(
      net::IPAddress(std::span<const uint8_t>(bytes.data(), bytes.size())),
      record.port);
}

std::optional<lumom::IPEndPointRecord> OptionalEndpointToRecord(
    const std::optional<net::IPEndPoint>& endpoint) {
  if (!endpoint) return std::nullopt;
  return lumom::IPEndPointToRecord(*endpoint);
}

namespace {

// Passes the factory's net error and local address on as wire records.
NetworkSocketFactory::LocalAddressCallback LocalAddressReply(
    base::SingleUseCallback<void(int32_t,
                                 const std::optional<lumom::IPEndPointRecord>&)>
        callback) {
  return base::BindSingleUse(
      [](base::SingleUseCallback<void(
             int32_t, const std::optional<lumom::IPEndPointRecord>&)>
             callback,
         int32_t net_error, const std::optional<net::IPEndPoint>& local) {
        std::move(callback).Run(net_error, OptionalEndpointToRecord(local));
      },
      std::move(callback));
}

}  // namespace

NetworkSocketFactory* NetworkContext::socket_factory() {
  if (!socket_factory_) {
    net::URLRequestContextImpl* context = request_context_impl();
    socket_factory_ = std::make_unique<NetworkSocketFactory>(
        context ? context->net_log() : nullptr, context);
  }
  return socket_factory_.get();
}

void NetworkContext::CreateTCPServerSocket(
    const lumom::IPEndPointRecord& local_addr,
    const lumom::TcpServerSocketOptions& options,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumo::PendingReceiverHandle socket, CreateTCPServerSocketCallback callback) {
  std::optional<net::IPEndPoint> local = UsableEndpointFromRecord(local_addr);
  if (!local) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt);
    return;
  }
  socket_factory()->MakeTcpServerSocket(
      *local, options, traffic_annotation.hash_code, std::move(socket),
      LocalAddressReply(std::move(callback)));
}

void NetworkContext::CreateTCPConnectedSocket(
    const std::optional<lumom::IPEndPointRecord>& local_addr,
    const lumom::AddressListRecord& remote_addr_list,
    const std::optional<lumom::TcpConnectOptions>& tcp_connected_socket_options,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumo::PendingReceiverHandle socket, lumo::PendingRemoteHandle observer,
    CreateTCPConnectedSocketCallback callback) {
  std::optional<net::IPEndPoint> local;
  bool usable = true;
  if (local_addr) {
    local = UsableEndpointFromRecord(*local_addr);
    usable = local.has_value();
  }
  net::EndpointList remote;
  for (const lumom::IPEndPointRecord& endpoint : remote_addr_list.endpoints) {
    std::optional<net::IPEndPoint> converted = UsableEndpointFromRecord(endpoint);
    if (!converted) {
      usable = false;
      break;
    }
    remote.push_back(*converted);
  }
  if (!usable) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, lumo::ScopedHandle(),
                            std::nullopt, std::nullopt, lumo::ScopedHandle());
    return;
  }
  remote.SetAliases(remote_addr_list.dns_aliases);
  socket_factory()->MakeTcpConnectedSocket(
      local, remote, tcp_connected_socket_options, traffic_annotation.hash_code,
      std::move(socket), std::move(observer),
      base::BindSingleUse(
          [](CreateTCPConnectedSocketCallback callback, int32_t net_error,
             const std::optional<net::IPEndPoint>& local_address,
             const std::optional<net::IPEndPoint>& peer_address,
             lumo::ScopedHandle receive_stream, lumo::ScopedHandle send_stream) {
            std::move(callback).Run(net_error, std::move(receive_stream),
                                    OptionalEndpointToRecord(local_address),
                                    OptionalEndpointToRecord(peer_address),
                                    std::move(send_stream));
          },
          std::move(callback)));
}

void NetworkContext::CreateTCPBoundSocket(
    const lumom::IPEndPointRecord& local_addr,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumo::PendingReceiverHandle socket, CreateTCPBoundSocketCallback callback) {
  std::optional<net::IPEndPoint> local = UsableEndpointFromRecord(local_addr);
  if (!local) {
    std::move(callback).Run(net::ERR_ADDRESS_INVALID, std::nullopt);
    return;
  }
  socket_factory()->MakeTcpBoundSocket(*local, traffic_annotation.hash_code,
                                       std::move(socket),
                                       LocalAddressReply(std::move(callback)));
}

}  // namespace network
