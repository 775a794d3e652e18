// TLSSocketFactory: turns a connected stream socket of the network service
// into a TLS connection. It takes the stream from its owner (a
// TLSSocketProvider), runs the TLS handshake over it and hands the client a
// "network.lumom.TLSClientSocket" with two new data pipes. The factory owns
// the TLS client sockets it made through their receiver set.

#ifndef SERVICES_NETWORK_SOCKETS_TLS_SOCKET_FACTORY_H_
#define SERVICES_NETWORK_SOCKETS_TLS_SOCKET_FACTORY_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>

#include "lumo/bindings/pending_handles.h"
#include "net/base/host_port_pair.h"
#include "net/cert/cert_verifier.h"
#include "net/http/transport_security/transport_security_host_policy.h"
#include "net/http/transport_security/transport_security_state.h"
#include "net/socket/socket_factory.h"
#include "net/socket/stream_socket.h"
#include "net/ssl/ssl_client_context.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/network_context/receiver_set.h"
#include "services/network/public/bindings/tcp_connected_socket.lumom.h"
#include "services/network/public/bindings/tls_client_socket.lumom.h"
#include "services/network/sockets/tls_client_socket.h"

namespace network {

using TLSClientSocketOptions = lumom::TlsUpgradeOptions;

// The owner of a stream socket that may be upgraded.
class TLSSocketProvider {
 public:
  // The socket, still owned by the provider; null when there is none.
  virtual net::StreamSocket* BorrowSocket() = 0;
  // Gives the socket up for good.
  virtual std::unique_ptr<net::StreamSocket> TakeSocket() = 0;

 protected:
  ~TLSSocketProvider() = default;
};

class TLSSocketFactory {
 public:
  using UpgradeToTLSCallback = lumom::TCPConnectedSocket::UpgradeToTLSCallback;

  // The TLS services (configuration, verifier, host security policy) and
  // the session's socket factory come from `request_context`, which must
  // outlive the factory.
  explicit TLSSocketFactory(net::URLRequestContextImpl* request_context);
  TLSSocketFactory(const TLSSocketFactory&) = delete;
  TLSSocketFactory& operator=(const TLSSocketFactory&) = delete;
  ~TLSSocketFactory();

  // Takes `provider`'s connected socket and runs the TLS handshake to
  // `host_port`; `callback` gets the outcome once.
  void UpgradeToTLS(TLSSocketProvider* provider,
                    const net::HostAndPort& host_port,
                    const std::optional<TLSClientSocketOptions>& options,
                    uint32_t traffic_annotation,
                    lumo::PendingReceiverHandle receiver,
                    lumo::PendingRemoteHandle observer,
                    UpgradeToTLSCallback callback);

  size_t tls_client_socket_count() const { return tls_sockets_.size(); }

 private:
  void CreateTLSClientSocket(
      const net::HostAndPort& host_port,
      const std::optional<TLSClientSocketOptions>& options,
      lumo::PendingReceiverHandle receiver,
      std::unique_ptr<net::StreamSocket> socket,
      lumo::PendingRemoteHandle observer, uint32_t traffic_annotation,
      UpgradeToTLSCallback callback);

  net::SSLClientContext ssl_client_context_;
  net::SocketFactory* const client_socket_factory_;
  ReceiverSet<TLSClientSocket, lumom::TLSClientSocketReceiver> tls_sockets_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_TLS_SOCKET_FACTORY_H_
