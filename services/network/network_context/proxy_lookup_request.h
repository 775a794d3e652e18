// ProxyLookupJob: one proxy lookup a network context makes for a client.
// It resolves the proxy list of a URL through the request context's proxy
// resolution service, tells the client once, and then asks its owner to
// forget it; a client that goes away first ends it at once, and a lookup
// destroyed while it runs tells its client ERR_ABORTED.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_PROXY_LOOKUP_REQUEST_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_PROXY_LOOKUP_REQUEST_H_

#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/network_anonymization_key.h"
#include "net/proxy_resolution/proxy_decision.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "services/network/public/bindings/proxy_lookup_client.lumom.h"
#include "url/canonical_url.h"

namespace network {

class ProxyLookupJob {
 public:
  // Runs once, after the client was told or lost; it destroys the lookup.
  using ForgetCallback = base::SingleUseCallback<void(ProxyLookupJob*)>;

  // `service` (may be null: the lookup then fails) outlives the lookup.
  ProxyLookupJob(lumo::PendingRemoteHandle client,
                 net::ProxyResolutionService* service,
                 net::NetworkAnonymizationKey key, ForgetCallback forget);
  ProxyLookupJob(const ProxyLookupJob&) = delete;
  ProxyLookupJob& operator=(const ProxyLookupJob&) = delete;
  ~ProxyLookupJob();

  void Start(const url::CanonicalURL& url);

 private:
  void OnResolved(int net_error);
  void Forget();

  std::unique_ptr<lumom::ProxyLookupClientRemote> client_;
  net::ProxyResolutionService* const service_;
  const net::NetworkAnonymizationKey key_;
  ForgetCallback forget_;
  net::ProxyDecision decision_;
  std::unique_ptr<net::ProxyResolveRequest> request_;
  base::WeakHandleFactory<ProxyLookupJob> weak_factory_{this};
};

// The network context's name for its lookups.
using ProxyLookupRequest = ProxyLookupJob;

// The wire form of one chain: its hops, first to last; an invalid chain
// has no hop list.
lumom::ProxyChainRecord ProxyChainToRecord(const net::ProxyChain& chain);

// The wire form of a resolved list: each chain's hops, first to last.
lumom::ProxyListRecord ProxyListToRecord(const net::ProxyChainList& list);

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_PROXY_LOOKUP_REQUEST_H_
