// The network context's peer-to-peer row: one socket manager per request,
// kept until the manager asks to be forgotten (either of its pipes
// closed). The context gives each manager its request context's resolver
// and net log, a maker of the proxy-resolving stream sockets that the
// TCP kinds connect through, and the registration token with which UDP
// sockets made with a throttling profile join that profile.

#include <memory>
#include <string>
#include <utility>

#include "base/functional/bind.h"
#include "net/http/network/http_network_session.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "services/network/p2p/p2p_socket_manager.h"
#include "services/network/sockets/context_socket_factory.h"
#include "services/network/sockets/proxy_resolving_stream_socket.h"
#include "url/canonical_url.h"

namespace network {

namespace {

// The TCP kinds' connections: proxy-resolving stream sockets over a
// private session configured from the request context.
class ProxyResolvingP2PStreamSocketFactory : public P2PStreamSocketFactory {
 public:
  explicit ProxyResolvingP2PStreamSocketFactory(
      net::URLRequestContextImpl* context)
      : factory_(context) {}

  std::unique_ptr<net::StreamSocket> CreateSocket(
      const std::string& url, const net::NetworkAnonymizationKey& key,
      bool use_tls) override {
    return factory_.CreateSocket(url::CanonicalURL(url), key, use_tls);
  }

 private:
  ProxyResolvingStreamSocketFactory factory_;
};

}  // namespace

void NetworkContext::CreateP2PSocketManager(
    const lumom::NetworkAnonymizationKey& key,
    lumo::PendingRemoteHandle client,
    lumo::PendingReceiverHandle trusted_socket_manager,
    lumo::PendingReceiverHandle socket_manager) {
  P2PSocketManager::ContextParts parts;
  net::URLRequestContextImpl* impl = request_context_impl();
  if (impl) {
    parts.host_resolver = impl->host_resolver();
    parts.net_log = impl->net_log();
    // The default-address probe opens its socket through the same factory
    // as the session's connections.
    parts.socket_factory = SocketFactoryOfContext(impl);
    parts.make_stream_socket_factory =
        [impl]() -> std::unique_ptr<P2PStreamSocketFactory> {
      return std::make_unique<ProxyResolvingP2PStreamSocketFactory>(impl);
    };
  }
  auto manager = std::make_unique<P2PSocketManager>(
      AnonymizationKeyFromRecord(key), std::move(client),
      std::move(trusted_socket_manager), std::move(socket_manager),
      base::BindSingleUse(
          [](const base::WeakHandle<NetworkContext>& context,
             P2PSocketManager* manager) {
            if (NetworkContext* self = context.get())
              self->ForgetP2PSocketManager(manager);
          },
          weak_factory_.GetWeakHandle()),
      std::move(parts));
  P2PSocketManager* raw = manager.get();
  p2p_socket_managers_.emplace(raw, std::move(manager));
}

void NetworkContext::ForgetP2PSocketManager(P2PSocketManager* manager) {
  auto it = p2p_socket_managers_.find(manager);
  if (it == p2p_socket_managers_.end()) return;
  // Out of the map first: the manager's destruction must not find itself.
  std::unique_ptr<P2PSocketManager> doomed = std::move(it->second);
  p2p_socket_managers_.erase(it);
}

}  // namespace network
