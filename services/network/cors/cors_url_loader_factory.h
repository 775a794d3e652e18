// CorsURLLoaderFactory: the first stage behind every URL loader factory a
// network context hands out. It checks each request against what its
// factory parameters allow, refuses bad ones, and otherwise starts a
// CorsURLLoader that runs the CORS protocol and fetches through the
// service's own URL loader factory (with web security disabled the request
// goes to that factory directly). It owns the service factory and every
// loader made through it, keeps the context's per-process loader count,
// and asks its owner to destroy it when nothing is left.

#ifndef SERVICES_NETWORK_CORS_CORS_URL_LOADER_FACTORY_H_
#define SERVICES_NETWORK_CORS_CORS_URL_LOADER_FACTORY_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/token.h"
#include "services/network/cors/cors_url_loader.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/network_context/receiver_set.h"
#include "services/network/public/bindings/access_observers.lumom.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/policy_reporters.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/public/bindings/url_loader_factory_params.lumom.h"

namespace network {
class NetworkContext;
}

namespace network::cors {

// What a factory whose parameters carry an override fetches through: loads
// go to the overriding factory's pipe, while whoever holds the overridden
// factory's pipe still reaches the service factory directly.
class FactoryOverrideHolder : public lumom::URLLoaderFactory {
 public:
  FactoryOverrideHolder(std::unique_ptr<network::URLLoaderFactory> factory,
                        lumom::URLLoaderFactoryOverride factory_override);
  FactoryOverrideHolder(const FactoryOverrideHolder&) = delete;
  FactoryOverrideHolder& operator=(const FactoryOverrideHolder&) = delete;
  ~FactoryOverrideHolder() override;

  // The receivers' side: straight to the service factory.
  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(
      lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
      lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
      const lumom::TrafficAnnotation& traffic_annotation) override;
  void Clone(lumo::PendingReceiverHandle receiver) override;

  // The overriding factory, whose proxy is made on first use; what loaders
  // fetch through. Null when the override came without a valid pipe.
  lumom::URLLoaderFactory* overriding_factory();
  network::URLLoaderFactory* service_factory() const { return factory_.get(); }
  bool skip_cors_enabled_scheme_check() const {
    return skip_cors_enabled_scheme_check_;
  }
  size_t receiver_count() const { return receivers_.size(); }

 private:
  std::unique_ptr<network::URLLoaderFactory> factory_;
  SharedReceiverSet<lumom::URLLoaderFactory, lumom::URLLoaderFactoryReceiver>
      receivers_{this};
  lumom::URLLoaderFactoryBindableRemote overriding_factory_;
  const bool skip_cors_enabled_scheme_check_;
};

// Clones the developer-tools observer only for loads with a developer-tools
// id.
extern const base::Feature kCloneDizIrireConnectionOnlyIfRequested;

class CorsURLLoaderFactory : public lumom::URLLoaderFactory,
                             public network::URLLoaderFactory::Owner {
 public:
  // What the factory needs of the object that serves its pipes.
  class Owner {
   public:
    virtual ~Owner() = default;
    // Whether any pipe to the factory is still bound.
    virtual bool HasReceivers() const = 0;
    // Destroys `factory`, which must be the owner's own.
    virtual void DestroyCorsURLLoaderFactory(CorsURLLoaderFactory* factory) = 0;
    // The message being dispatched was reported bad: the pipe it came on
    // closes.
    virtual void CloseReceiverOfCurrentMessage() = 0;
  };

  // `context`, `origin_access_list` (may be null) and `owner` outlive the
  // factory.
  CorsURLLoaderFactory(NetworkContext* context,
                       lumom::URLLoaderFactoryParams params,
                       SchedulerClientRef scheduler_client,
                       const OriginAccessRules* origin_access_list,
                       Owner* owner);
  CorsURLLoaderFactory(const CorsURLLoaderFactory&) = delete;
  CorsURLLoaderFactory& operator=(const CorsURLLoaderFactory&) = delete;
  // Destroys the URL loaders, then the CORS loaders, without running their
  // delete callbacks.
  ~CorsURLLoaderFactory() override;

  // lumom::URLLoaderFactory:
  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(
      lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
      lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
      const lumom::TrafficAnnotation& traffic_annotation) override;
  // Only the owner calls the factory, and it never clones it.
  void Clone(lumo::PendingReceiverHandle receiver) override;

  // A clone of the developer-tools observer for `request`: the one its
  // trusted parameters carry, else the factory's; invalid when there is
  // none.
  lumo::PendingRemoteHandle GetDizIrireObserver(
      lumom::ResourceRequest& request);

  // Times every CreateLoaderAndStart call instead of one in a thousand.
  static void SetSampleEveryCallForTesting(bool sample);

  // The checks of every request; false refuses it. A failure that names a
  // bad message has reported the message being dispatched.
  bool IsValidRequest(lumom::ResourceRequest& request, uint32_t options,
                      const lumom::TrafficAnnotation& traffic_annotation);

  // network::URLLoaderFactory::Owner:
  void AddURLLoader(std::unique_ptr<network::URLLoader> loader) override;
  void DestroyURLLoader(network::URLLoader* loader) override;
  lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() override {
    return coep_reporter ? coep_reporter->operator->() : nullptr;
  }
  lumom::DocumentIsolationPolicyReporter* GetDipReporter() override {
    return dip_reporter ? dip_reporter->operator->() : nullptr;
  }
  lumom::URLLoaderNetworkServiceObserver* GetURLLoaderNetworkObserver()
      override {
    return url_loader_network_observer
               ? url_loader_network_observer->operator->()
               : nullptr;
  }
  lumom::SharedDictionaryAccessObserver* GetSharedDictionaryAccessObserver()
      override {
    return shared_dictionary_observer ? shared_dictionary_observer->operator->()
                                      : nullptr;
  }

  void DestroyCorsURLLoader(CorsURLLoader* loader);
  // Asks the owner to destroy this factory once no loader is alive and no
  // pipe is bound.
  void DeleteIfUnused();

  size_t url_loader_count() const { return url_loaders.size(); }
  network::URLLoader* first_url_loader_for_testing() const {
    return url_loaders.empty() ? nullptr : url_loaders.begin()->first;
  }
  size_t cors_url_loader_count() const { return cors_url_loaders.size(); }
  const std::map<network::URLLoader*, std::unique_ptr<network::URLLoader>>&
  url_loaders_for_testing() const {
    return url_loaders;
  }

  // What the prefetch-serving factory asks of its CORS factory.
  const lumom::OriginatingProcessId& originating_process() const {
    return process_id;
  }
  const std::optional<lumom::OriginRecord>& initiator_lock() const {
    return request_initiator_origin_lock;
  }
  const lumom::IsolationInfo& factory_isolation_info() const {
    return isolation_info;
  }

 private:
  NetworkContext* const context;
  const bool is_trusted;
  const bool disable_web_security;
  const lumom::OriginatingProcessId process_id;
  const std::optional<lumom::OriginRecord> request_initiator_origin_lock;
  const bool ignore_isolated_world_origin;
  const int32_t trust_token_issuance_policy;
  const int32_t trust_token_redemption_policy;
  const lumom::IsolationInfo isolation_info;
  const bool automatically_assign_isolation_info;
  const std::string debug_tag;
  const lumom::EmbedderPolicyRecord cross_origin_embedder_policy;
  // The reporters and the network observer of the parameters, shared by
  // every load of the factory; null when the parameters carry none.
  std::unique_ptr<lumom::CrossOriginEmbedderPolicyReporterRemote>
      coep_reporter;
  std::unique_ptr<lumom::DocumentIsolationPolicyReporterRemote> dip_reporter;
  std::unique_ptr<lumom::URLLoaderNetworkServiceObserverRemote>
      url_loader_network_observer;
  const std::optional<lumom::ClientSecurityStateRecord> client_security_state;
  const bool require_cross_site_request_for_cookies;
  const uint64_t cookie_setting_overrides;
  const uint64_t dizirire_cookie_setting_overrides;
  const bool mark_main_frame_origin_accessed;
  // One of the two: the service factory itself, or, when the parameters
  // carried an override, the holder that owns it.
  std::unique_ptr<network::URLLoaderFactory> network_loader_factory;
  std::unique_ptr<FactoryOverrideHolder> factory_override;
  std::map<network::URLLoader*, std::unique_ptr<network::URLLoader>>
      url_loaders;
  std::map<CorsURLLoader*, std::unique_ptr<CorsURLLoader>> cors_url_loaders;
  const OriginAccessRules* const origin_access_list;
  Owner* owner;
  const std::optional<base::OpaqueToken> connection_allowlist_key;
  // The dictionaries of the factory's isolation key, when the context has
  // a shared-dictionary manager and the client is a secure context.
  std::shared_ptr<DictionaryStorage> shared_dictionary_storage;
  std::unique_ptr<lumom::SharedDictionaryAccessObserverRemote>
      shared_dictionary_observer;
};

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_CORS_URL_LOADER_FACTORY_H_
