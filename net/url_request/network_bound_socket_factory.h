// NetworkBoundSocketFactory: the client sockets of a request context that
// is bound to one network of the machine. Its UDP and TCP sockets connect
// on that network; on a platform that cannot bind sockets to a network
// their connects fail instead of silently using another one.

#ifndef NET_URL_REQUEST_NETWORK_BOUND_SOCKET_FACTORY_H_
#define NET_URL_REQUEST_NETWORK_BOUND_SOCKET_FACTORY_H_

#include <memory>

#include "net/base/network_handle.h"
#include "net/socket/socket_factory.h"

namespace net {

class NetworkBoundSocketFactory : public SocketFactory {
 public:
  explicit NetworkBoundSocketFactory(NetworkHandle network);
  ~NetworkBoundSocketFactory() override;

  std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind bind_kind, NetLog* net_log,
      const NetLogSource& source) override;
  std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList& addresses,
      SocketPerformanceWatcher* performance_watcher,
      NetworkQualityEstimator* network_quality_estimator, NetLog* net_log,
      const NetLogSource& source) override;

  NetworkHandle network() const { return network_; }

 private:
  const NetworkHandle network_;
};

}  // namespace net

#endif  // NET_URL_REQUEST_NETWORK_BOUND_SOCKET_FACTORY_H_
