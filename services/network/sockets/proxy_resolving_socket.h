// The message faces of proxy-resolving sockets and proxy lookups.
//
// ProxyResolvingSocketFactory ("network.lumom.ProxyResolvingSocketFactory")
// hands out stream sockets for a URL that reach it as the request context's
// proxy configuration says; each ProxyResolvingSocket
// ("network.lumom.ProxyResolvingSocket") gives the client the connected
// stream as two data pipes and may later be upgraded to TLS. One-shot
// proxy lookups are ProxyLookupRequest's (network_context).

#ifndef SERVICES_NETWORK_SOCKETS_PROXY_RESOLVING_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_PROXY_RESOLVING_SOCKET_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/network_anonymization_key.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/network_context/receiver_set.h"
#include "services/network/public/bindings/proxy_resolving_socket.lumom.h"
#include "services/network/public/bindings/proxy_resolving_socket_factory.lumom.h"
#include "services/network/public/bindings/socket_observer.lumom.h"
#include "services/network/sockets/proxy_resolving_stream_socket.h"
#include "services/network/sockets/socket_data_pump.h"
#include "services/network/sockets/tls_socket_factory.h"
#include "url/canonical_url.h"

namespace network {

using ProxyResolvingSocketOptions = lumom::ProxyResolvingSocketOptions;

class ProxyResolvingSocket : public lumom::ProxyResolvingSocket,
                             public SocketDataPump::Delegate,
                             public TLSSocketProvider {
 public:
  using ConnectCallback =
      lumom::ProxyResolvingSocketFactory::CreateProxyResolvingSocketCallback;

  // `tls_socket_factory` belongs to the factory and outlives the socket.
  ProxyResolvingSocket(std::unique_ptr<ProxyResolvingStreamSocket> socket,
                       uint32_t traffic_annotation,
                       lumo::PendingRemoteHandle observer,
                       TLSSocketFactory* tls_socket_factory);
  ProxyResolvingSocket(const ProxyResolvingSocket&) = delete;
  ProxyResolvingSocket& operator=(const ProxyResolvingSocket&) = delete;
  ~ProxyResolvingSocket() override;

  // `callback` runs once, possibly before Connect returns.
  void Connect(ConnectCallback callback);

  // lumom::ProxyResolvingSocket:
  void UpgradeToTLS(const lumom::HostPortRecord& host_port,
                    const lumom::TrafficAnnotation& traffic_annotation,
                    lumo::PendingReceiverHandle receiver,
                    lumo::PendingRemoteHandle observer,
                    UpgradeToTLSCallback callback) override;

  // TLSSocketProvider:
  net::StreamSocket* BorrowSocket() override;
  std::unique_ptr<net::StreamSocket> TakeSocket() override;

 private:
  struct PendingUpgrade {
    lumom::HostPortRecord host_port;
    uint32_t traffic_annotation = 0;
    lumo::PendingReceiverHandle receiver;
    lumo::PendingRemoteHandle observer;
    UpgradeToTLSCallback callback;
  };

  // SocketDataPump::Delegate:
  void OnNetworkReadError(int32_t net_error) override;
  void OnNetworkWriteError(int32_t net_error) override;
  void OnShutdown() override;

  void OnConnectCompleted(int result);
  void RunUpgradeToTLS(PendingUpgrade upgrade);

  std::unique_ptr<lumom::SocketObserverRemote> observer_;
  TLSSocketFactory* const tls_socket_factory_;
  std::unique_ptr<ProxyResolvingStreamSocket> socket_;
  const uint32_t traffic_annotation_;
  ConnectCallback connect_callback_;
  std::optional<PendingUpgrade> pending_upgrade_to_tls_;
  std::unique_ptr<SocketDataPump> socket_data_pump_;
};

class ProxyResolvingSocketFactory : public lumom::ProxyResolvingSocketFactory {
 public:
  // `request_context` outlives the factory.
  explicit ProxyResolvingSocketFactory(
      net::URLRequestContextImpl* request_context);
  ProxyResolvingSocketFactory(const ProxyResolvingSocketFactory&) = delete;
  ProxyResolvingSocketFactory& operator=(const ProxyResolvingSocketFactory&) =
      delete;
  ~ProxyResolvingSocketFactory() override;

  void CreateProxyResolvingSocket(
      const url::CanonicalURL& url, const net::NetworkAnonymizationKey& key,
      const std::optional<ProxyResolvingSocketOptions>& options,
      uint32_t traffic_annotation, lumo::PendingReceiverHandle receiver,
      lumo::PendingRemoteHandle observer,
      CreateProxyResolvingSocketCallback callback);

  // lumom::ProxyResolvingSocketFactory:
  void CreateProxyResolvingSocket(
      const lumom::URLRecord& url,
      const lumom::NetworkAnonymizationKey& network_anonymization_key,
      const std::optional<ProxyResolvingSocketOptions>& options,
      const lumom::TrafficAnnotation& traffic_annotation,
      lumo::PendingReceiverHandle receiver, lumo::PendingRemoteHandle observer,
      CreateProxyResolvingSocketCallback callback) override;

  size_t socket_count() const { return sockets_.size(); }
  TLSSocketFactory* tls_socket_factory() { return &tls_socket_factory_; }

 private:
  ProxyResolvingStreamSocketFactory socket_factory_;
  TLSSocketFactory tls_socket_factory_;
  ReceiverSet<ProxyResolvingSocket, lumom::ProxyResolvingSocketReceiver>
      sockets_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_PROXY_RESOLVING_SOCKET_H_
