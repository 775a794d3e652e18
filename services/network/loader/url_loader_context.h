// What a URL loader reaches through the factory that made it: the request
// context, the factory's parameters and helpers, and the context-wide
// objects the factory hands on.

#ifndef SERVICES_NETWORK_LOADER_URL_LOADER_CONTEXT_H_
#define SERVICES_NETWORK_LOADER_URL_LOADER_CONTEXT_H_

#include <memory>
#include <set>

#include "services/network/cors/cors_checks.h"
#include "services/network/loader/device_bound_session_observer_holder.h"
#include "services/network/loader/orb_response_analyzer.h"
#include "services/network/loader/resource_scheduler.h"
#include "services/network/loader/resource_scheduler_client.h"
#include "services/network/public/bindings/access_observers.lumom.h"
#include "services/network/public/bindings/cookie_observers.lumom.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/network_context_client.lumom.h"
#include "services/network/public/bindings/policy_reporters.lumom.h"
#include "services/network/public/bindings/small_services.lumom.h"
#include "services/network/public/bindings/url_loader_factory_params.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/trust_tokens/trust_token_request_helper_factory.h"
#include "url/canonical_url.h"

namespace net {
class URLRequestContext;
}

namespace network {

class CookieSettings;
class DurableMessageCollectorManager;
class PervasiveResourceChecker;
class SharedDictionaryManager;

// The scheduler a factory's loads go through and the factory's client id
// there; no scheduler means loads start at once.
// The factory's scheduler client, shared with its loaders; null for a
// factory whose loads start without the scheduler.
using SchedulerClientRef = std::shared_ptr<SchedulerClientHandle>;

// The URLs whose responses the factory let through as media, shared by its
// loaders' response-blocking decisions.
struct ResponseBlockingState {
  OrbMediaUrlSet media_urls;
};

class URLLoaderContext {
 public:
  virtual ~URLLoaderContext() = default;

  virtual bool IsolationRequired() const = 0;
  virtual const cors::OriginAccessRules* GetOriginAccessList() const = 0;
  virtual const lumom::URLLoaderFactoryParams& GetFactoryParams() const = 0;
  // Null when unbound.
  virtual lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() = 0;
  virtual lumom::DocumentIsolationPolicyReporter* GetDipReporter() = 0;
  virtual lumom::NetworkContextClient* GetNetworkContextClient() = 0;
  virtual lumom::TrustedURLLoaderHeaderClient* GetUrlLoaderHeaderClient() = 0;
  virtual net::URLRequestContext* GetUrlRequestContext() const = 0;
  virtual SchedulerClientRef GetSchedulerClient() const = 0;
  virtual ResponseBlockingState* GetResourceBlockingState() = 0;
  virtual bool DataUseUpdatesEnabled() const = 0;
  // The factory's URL loader network service observer; null without one.
  virtual lumom::URLLoaderNetworkServiceObserver*
  GetURLLoaderNetworkServiceObserver() {
    return nullptr;
  }
  // The helper factory of a load's private-state-token operation; null
  // where no token store exists, as in this program's contexts.
  virtual std::unique_ptr<TrustTokenRequestHelperFactory>
  CreateTrustTokenHelperFactory() {
    return nullptr;
  }
  // The factory's cookie-access observer; null without one.
  virtual lumom::CookieAccessObserver* GetCookieAccessObserver() {
    return nullptr;
  }
  // The factory's private-state-token access observer; null without one.
  virtual lumom::TrustTokenAccessObserver* GetTrustTokenAccessObserver() {
    return nullptr;
  }
  // The factory's developer-tools observer; null without one.
  virtual lumom::DizIrireObserver* GetDizIrireObserver() { return nullptr; }
  // Null when the factory has no such observer.
  virtual std::shared_ptr<DeviceBoundSessionObserverHolder>
  GetDeviceBoundSessionObserverHolder() = 0;
  // The network context's pervasive-resource checker; null without one.
  virtual PervasiveResourceChecker* GetPervasiveResourceChecker() {
    return nullptr;
  }
  // The network context's shared-dictionary manager and the cookie
  // settings that decide dictionary reads; null without them.
  virtual SharedDictionaryManager* GetSharedDictionaryManager() {
    return nullptr;
  }
  virtual const CookieSettings* GetCookieSettings() { return nullptr; }
  // The network context's collectors of response bodies for debugging
  // clients; null without them.
  virtual DurableMessageCollectorManager* GetDurableMessageCollectorManager() {
    return nullptr;
  }
  // The factory's shared-dictionary access observer; null without one.
  virtual lumom::SharedDictionaryAccessObserver*
  GetSharedDictionaryAccessObserver() {
    return nullptr;
  }
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_URL_LOADER_CONTEXT_H_
