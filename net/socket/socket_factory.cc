/*
 * Makes a new UDP or TCP client socket on each call and gives the caller ownership. The factory
 * itself holds no state, so one shared instance can serve all callers.
 */
#include "net/socket/socket_factory.h"

#include "net/base/network_handle.h"
#include "net/socket/tcp_client_socket.h"
#include "net/socket/udp_client_socket.h"

namespace net {

namespace {

class DefaultSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind bind_kind, NetLog* net_log,
      const NetLogSource& source) override {
    return std::make_unique<UdpClientSocket>(bind_kind, net_log, source,
                                             kInvalidNetworkHandle);
  }

  // The watcher and the estimator are ignored, so null is fine for both.
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList& addresses,
      SocketPerformanceWatcher* /*performance_watcher*/,
      NetworkQualityEstimator* /*network_quality_estimator*/, NetLog* net_log,
      const NetLogSource& source) override {
    return std::make_unique<TcpClientSocket>(addresses, net_log, source,
                                             kInvalidNetworkHandle);
  }
};

}  // namespace

SocketFactory* SocketFactory::GetDefault() {
  // The static is a plain pointer, so no destructor runs at exit and late callers still find a
  // live factory.
  static SocketFactory* const factory = new DefaultSocketFactory();
  return factory;
}

}  // namespace net
