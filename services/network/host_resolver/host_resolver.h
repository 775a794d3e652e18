// HostResolver: the "network.lumom.HostResolver" that a network context
// hands a client. Each ResolveHost becomes one ResolveHostRequest over the
// stack's resolver, each MdnsListen one MdnsListener; both live until they
// are done or their client leaves.
//
// The network context creates one for a pending receiver and destroys it
// from the shutdown callback:
//
//   resolvers_.insert(std::make_unique<network::HostResolver>(
//       std::move(receiver),
//       base::BindSingleUse(&NetworkContext::OnHostResolverShutdown, this),
//       url_request_context_->host_resolver(), nullptr, net_log_));

#ifndef SERVICES_NETWORK_HOST_RESOLVER_HOST_RESOLVER_H_
#define SERVICES_NETWORK_HOST_RESOLVER_HOST_RESOLVER_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <set>

#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/dns/host_resolver.h"
#include "net/log/net_log.h"
#include "services/network/host_resolver/mdns_listener.h"
#include "services/network/host_resolver/resolve_host_request.h"
#include "services/network/public/bindings/host_resolver.lumom.h"

namespace network {

class HostResolver : public lumom::HostResolver {
 public:
  using ConnectionShutdownCallback =
      base::SingleUseCallback<void(HostResolver*)>;
  // Called with every host name a client asks to resolve; tests only.
  using ResolveHostObserverHook =
      base::ReusableCallback<void(const std::string&)>;

  // Binds `receiver` from a task posted now; once the client leaves,
  // every request ends and `shutdown` runs with this resolver.
  // `owned_resolver`, when given, is the `resolver` and dies with this.
  HostResolver(lumo::PendingReceiverHandle receiver,
               ConnectionShutdownCallback shutdown,
               net::HostResolver* resolver,
               std::unique_ptr<net::HostResolver> owned_resolver,
               net::NetLog* net_log);
  // Without a pipe: driven through the lumom::HostResolver calls.
  HostResolver(net::HostResolver* resolver, net::NetLog* net_log);
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;
  ~HostResolver() override;

  static void SetResolveHostObserverHookForTesting(
      ResolveHostObserverHook* hook);

  // lumom::HostResolver:
  void ResolveHost(const lumom::HostResolverHost& host,
                   const lumom::NetworkAnonymizationKey& anonymization_key,
                   std::optional<lumom::ResolveHostParameters> options,
                   lumo::PendingRemoteHandle client) override;
  void MdnsListen(const lumom::HostPortRecord& host, int32_t query_type,
                  lumo::PendingRemoteHandle client,
                  MdnsListenCallback callback) override;

  size_t GetNumOutstandingRequestsForTesting() const {
    return requests_.size();
  }

 private:
  void AsyncBind();
  void OnConnectionError();
  void OnResolveHostComplete(ResolveHostRequest* request, int error);
  void OnMdnsListenerCancelled(MdnsListener* listener);

  std::unique_ptr<lumom::HostResolverReceiver> receiver_;
  lumo::PendingReceiverHandle pending_receiver_;
  ConnectionShutdownCallback connection_shutdown_callback_;
  std::set<std::unique_ptr<ResolveHostRequest>> requests_;
  std::set<std::unique_ptr<MdnsListener>> listeners_;
  std::unique_ptr<net::HostResolver> owned_internal_resolver_;
  net::HostResolver* const internal_resolver_;
  net::NetLog* const net_log_;
  base::WeakHandleFactory<HostResolver> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_HOST_RESOLVER_HOST_RESOLVER_H_
