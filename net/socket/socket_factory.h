// SocketFactory: how the network stack makes its client sockets without
// naming a concrete class. GetDefault is the process-wide factory of plain
// UDP and TCP sockets.

#ifndef NET_SOCKET_SOCKET_FACTORY_H_
#define NET_SOCKET_SOCKET_FACTORY_H_

#include <memory>

#include "net/base/endpoint_list.h"
#include "net/log/net_log.h"
#include "net/log/net_log_source.h"
#include "net/socket/datagram_client_socket.h"
#include "net/socket/datagram_socket.h"
#include "net/socket/transport_stream_socket.h"

namespace net {

// Neither exists in this program; callers pass null.
class SocketPerformanceWatcher;
class NetworkQualityEstimator;

class SocketFactory {
 public:
  SocketFactory() = default;
  SocketFactory(const SocketFactory&) = delete;
  SocketFactory& operator=(const SocketFactory&) = delete;
  virtual ~SocketFactory() = default;

  // The process-wide default factory, made on first use (thread-safe) and
  // never destroyed.
  static SocketFactory* GetDefault();

  virtual std::unique_ptr<DatagramClientSocket> CreateDatagramClientSocket(
      DatagramBindKind bind_kind, NetLog* net_log,
      const NetLogSource& source) = 0;

  virtual std::unique_ptr<TransportStreamSocket> CreateTransportStreamSocket(
      const EndpointList& addresses,
      SocketPerformanceWatcher* performance_watcher,
      NetworkQualityEstimator* network_quality_estimator, NetLog* net_log,
      const NetLogSource& source) = 0;
};

}  // namespace net

#endif  // NET_SOCKET_SOCKET_FACTORY_H_
