// TLSClientSocket: one TLS connection made by an upgrade of a connected
// stream socket. The client's "network.lumom.TLSClientSocket" pipe keeps it
// alive; its bytes travel through two data pipes served by a SocketDataPump,
// and an optional "network.lumom.SocketObserver" hears of stream errors.

#ifndef SERVICES_NETWORK_SOCKETS_TLS_CLIENT_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_TLS_CLIENT_SOCKET_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "lumo/bindings/pending_handles.h"
#include "net/base/host_port_pair.h"
#include "net/socket/socket_factory.h"
#include "net/socket/stream_socket.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_socket.h"
#include "net/ssl/ssl_config.h"
#include "services/network/public/bindings/socket_observer.lumom.h"
#include "services/network/public/bindings/tcp_connected_socket.lumom.h"
#include "services/network/public/bindings/tls_client_socket.lumom.h"
#include "services/network/sockets/socket_data_pump.h"

namespace network {

// The reply's form of the connection's TLS information.
lumom::SSLInfoRecord SSLInfoToRecord(const net::SSLInfo& info);

// The wire form of signed certificate timestamps with their verification
// statuses, in order; an entry without a timestamp is left out.
std::vector<lumom::SCTAndStatusRecord> SctListToRecords(
    const net::SignedCertificateTimestampAndStatusList& list);

class TLSClientSocket : public lumom::TLSClientSocket,
                        public SocketDataPump::Delegate {
 public:
  using UpgradeToTLSCallback = lumom::TCPConnectedSocket::UpgradeToTLSCallback;

  TLSClientSocket(lumo::PendingRemoteHandle observer,
                  uint32_t traffic_annotation);
  TLSClientSocket(const TLSClientSocket&) = delete;
  TLSClientSocket& operator=(const TLSClientSocket&) = delete;
  ~TLSClientSocket() override;

  // Runs the handshake over `socket`; `callback` runs once, possibly
  // before Connect returns. `context` must outlive this socket.
  void Connect(const net::HostAndPort& host_port,
               const net::SSLConfig& ssl_config,
               std::unique_ptr<net::StreamSocket> socket,
               net::SSLClientContext* context,
               net::SocketFactory* socket_factory,
               UpgradeToTLSCallback callback, bool send_ssl_info);

 private:
  // SocketDataPump::Delegate:
  void OnNetworkReadError(int32_t net_error) override;
  void OnNetworkWriteError(int32_t net_error) override;
  void OnShutdown() override;

  void OnTLSConnectCompleted(int result);

  std::unique_ptr<lumom::SocketObserverRemote> observer_;
  std::unique_ptr<net::SSLClientSocket> socket_;
  std::unique_ptr<SocketDataPump> socket_data_pump_;
  UpgradeToTLSCallback connect_callback_;
  bool send_ssl_info_ = false;
  const uint32_t traffic_annotation_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_TLS_CLIENT_SOCKET_H_
