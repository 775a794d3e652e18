// URLLoaderFactory: the network service's own factory of URL loaders, the
// stage between the CORS layer and the network. It holds the factory
// parameters of its family, refuses loads past the per-process loader
// limit, and serves every loader it makes as its URL loader context. The
// loaders themselves belong to the factory's owner (the CORS factory),
// which keeps them until their delete callback runs.

#ifndef SERVICES_NETWORK_LOADER_URL_LOADER_FACTORY_H_
#define SERVICES_NETWORK_LOADER_URL_LOADER_FACTORY_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/memory/weak_handle.h"
#include "services/network/loader/url_loader.h"
#include "services/network/loader/url_loader_context.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace network {

class NetworkContext;

namespace lumom {
class URLLoaderNetworkServiceObserver;
}  // namespace lumom

// Sends a refused load's only message, a completion with `error` at the
// current time, and closes the client.
void CompleteRefusedLoad(lumo::PendingRemoteHandle client, int32_t error);

class URLLoaderFactory : public lumom::URLLoaderFactory,
                         public URLLoaderContext {
 public:
  // What the factory needs of the object that owns it and its loaders.
  class Owner {
   public:
    virtual ~Owner() = default;
    // Takes a new loader; the owner counts it for its process.
    virtual void AddURLLoader(std::unique_ptr<URLLoader> loader) = 0;
    // Destroys a loader it took.
    virtual void DestroyURLLoader(URLLoader* loader) = 0;
    // The owner's proxies; null when unbound.
    virtual lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() = 0;
    virtual lumom::DocumentIsolationPolicyReporter* GetDipReporter() = 0;
    virtual lumom::URLLoaderNetworkServiceObserver*
    GetURLLoaderNetworkObserver() = 0;
    virtual lumom::SharedDictionaryAccessObserver*
    GetSharedDictionaryAccessObserver() {
      return nullptr;
    }
  };

  // `context` and `owner` outlive the factory. The scheduler client is the
  // one the context registered for this factory.
  URLLoaderFactory(NetworkContext* context,
                   lumom::URLLoaderFactoryParams params,
                   SchedulerClientRef scheduler_client, Owner* owner);
  URLLoaderFactory(const URLLoaderFactory&) = delete;
  URLLoaderFactory& operator=(const URLLoaderFactory&) = delete;
  ~URLLoaderFactory() override;

  // lumom::URLLoaderFactory:
  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(
      lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
      lumom::URLRequestRecord& request, lumo::PendingRemoteHandle client,
      const lumom::TrafficAnnotation& traffic_annotation) override;
  // Not supported: nothing clones this factory.
  void Clone(lumo::PendingReceiverHandle receiver) override;

  // As CreateLoaderAndStart, with an in-process client that the loader
  // calls instead of `client` while it is alive.
  void CreateLoaderAndStartWithSyncClient(
      lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
      lumom::URLRequestRecord& request, lumo::PendingRemoteHandle client,
      base::WeakHandle<lumom::URLLoaderClient> sync_client,
      const lumom::TrafficAnnotation& traffic_annotation);

  // The recorder the factory's loaders give a copy of their bodies to;
  // null (the default) records nothing. Not owned: it must outlive every
  // loader started while it is set.
  void set_body_recorder(BodyRecorder* recorder) { body_recorder_ = recorder; }

  // The developer-tools observer the parameters brought, which the loads
  // report to unless a request brings its own; null without one.
  lumom::DizIrireObserver* GetDizIrireObserver() override {
    return dizirire_observer_ ? dizirire_observer_->operator->() : nullptr;
  }

  // URLLoaderContext, in the order loaders reach it:
  bool IsolationRequired() const override;
  const cors::OriginAccessRules* GetOriginAccessList() const override;
  const lumom::URLLoaderFactoryParams& GetFactoryParams() const override {
    return *params;
  }
  lumom::CrossOriginEmbedderPolicyReporter* GetCoepReporter() override;
  lumom::DocumentIsolationPolicyReporter* GetDipReporter() override;
  lumom::NetworkContextClient* GetNetworkContextClient() override;
  lumom::TrustedURLLoaderHeaderClient* GetUrlLoaderHeaderClient() override;
  net::URLRequestContext* GetUrlRequestContext() const override;
  SchedulerClientRef GetSchedulerClient() const override {
    return scheduler_client_;
  }
  ResponseBlockingState* GetResourceBlockingState() override {
    return &response_blocking_state_;
  }
  bool DataUseUpdatesEnabled() const override { return false; }
  std::shared_ptr<DeviceBoundSessionObserverHolder>
  GetDeviceBoundSessionObserverHolder() override {
    return device_bound_session_observer_holder_;
  }
  PervasiveResourceChecker* GetPervasiveResourceChecker() override;
  SharedDictionaryManager* GetSharedDictionaryManager() override;
  DurableMessageCollectorManager* GetDurableMessageCollectorManager() override;
  const CookieSettings* GetCookieSettings() override;
  // The CORS factory keeps the network observer of the parameters.
  lumom::URLLoaderNetworkServiceObserver* GetURLLoaderNetworkServiceObserver()
      override {
    return cors_factory->GetURLLoaderNetworkObserver();
  }
  lumom::CookieAccessObserver* GetCookieAccessObserver() override {
    return cookie_observer_ ? cookie_observer_->operator->() : nullptr;
  }
  lumom::TrustTokenAccessObserver* GetTrustTokenAccessObserver() override {
    return trust_token_observer_ ? trust_token_observer_->operator->()
                                 : nullptr;
  }
  lumom::SharedDictionaryAccessObserver* GetSharedDictionaryAccessObserver()
      override {
    return cors_factory->GetSharedDictionaryAccessObserver();
  }

 private:
  // Hands a web-bundle subresource request to the context's bundle manager.
  void StartWebBundleSubresourceLoad(lumo::PendingReceiverHandle loader,
                                     int32_t request_id, uint32_t options,
                                     const lumom::URLRequestRecord& request,
                                     lumo::PendingRemoteHandle client);

  NetworkContext* const context;
  const std::unique_ptr<lumom::URLLoaderFactoryParams> params;
  const SchedulerClientRef scheduler_client_;
  // Its proxy is made when a load first asks for it.
  lumom::TrustedURLLoaderHeaderClientBindableRemote header_client_;
  Owner* const cors_factory;
  ResponseBlockingState response_blocking_state_;
  // The loads' cookie-access observer unless a request brings its own.
  std::unique_ptr<lumom::CookieAccessObserverRemote> cookie_observer_;
  // The loads' private-state-token access observer unless a request
  // brings its own.
  std::unique_ptr<lumom::TrustTokenAccessObserverRemote> trust_token_observer_;
  std::unique_ptr<lumom::DizIrireObserverRemote> dizirire_observer_;
  std::shared_ptr<DeviceBoundSessionObserverHolder>
      device_bound_session_observer_holder_;
  BodyRecorder* body_recorder_ = nullptr;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_URL_LOADER_FACTORY_H_
