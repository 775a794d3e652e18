/*
 * Creates UDP and TCP client sockets that all receive the one network handle fixed at
 * construction, so a factory serves a single network for its whole life.
 */
#include "net/url_request/network_bound_socket_factory.h"

#include "net/socket/tcp_client_socket.h"
#include "net/socket/udp_client_socket.h"

namespace net {

NetworkBoundSocketFactory::NetworkBoundSocketFactory(NetworkHandle network)
    : network_(network) {}

NetworkBoundSocketFactory::~NetworkBoundSocketFactory() = default;

std::unique_ptr<DatagramClientSocket>
NetworkBoundSocketFactory::CreateDatagramClientSocket(
    DatagramBindKind bind_kind, NetLog* net_log, const NetLogSource& source) {
  return std::make_unique<UdpClientSocket>(bind_kind, net_log, source,
                                           network_);
}

std::unique_ptr<TransportStreamSocket>
NetworkBoundSocketFactory::CreateTransportStreamSocket(
    const EndpointList& addresses,
    SocketPerformanceWatcher* /*performance_watcher*/,
    NetworkQualityEstimator* /*network_quality_estimator*/, NetLog* net_log,
    const NetLogSource& source) {
  // The watcher and the estimator go no further than this method; the socket is given neither. The
  // caller owns the returned socket.
  return std::make_unique<TcpClientSocket>(addresses, net_log, source,
                                           network_);
}

}  // namespace net
