// PrefetchServingURLLoaderFactory: the object behind every URL loader
// factory pipe a network context hands out. It owns the CORS factory made
// for the pipe's parameters and passes each load on to it, after offering
// a renderer's request to the context's prefetch cache: a request that
// matches a prefetched load may take that load over instead of starting
// its own. Without a cache (prefetching off) every load goes through.

#ifndef SERVICES_NETWORK_PREFETCH_PREFETCH_SERVING_URL_LOADER_FACTORY_H_
#define SERVICES_NETWORK_PREFETCH_PREFETCH_SERVING_URL_LOADER_FACTORY_H_

#include <stdint.h>

#include <memory>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "services/network/cors/cors_url_loader_factory.h"
#include "services/network/cors/request_validity.h"
#include "services/network/network_context/receiver_set.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace network {

class NetworkContext;
class PrefetchCache;

// How a factory's initiator lock and a request's initiator compare.
inline cors::InitiatorLockVerdict CheckInitiatorLock(
    const std::optional<url::SecurityOrigin>& lock,
    const std::optional<url::SecurityOrigin>& initiator) {
  return cors::CompareInitiatorWithLock(lock, initiator);
}

class PrefetchServingURLLoaderFactory
    : public lumom::URLLoaderFactory,
      public cors::CorsURLLoaderFactory::Owner {
 public:
  // Serves `receiver`. `context`, `origin_access_list` (may be null) and
  // `cache` (null while prefetching is off) outlive the factory.
  PrefetchServingURLLoaderFactory(NetworkContext* context,
                                  lumom::URLLoaderFactoryParams params,
                                  SchedulerClientRef scheduler_client,
                                  lumo::PendingReceiverHandle receiver,
                                  const cors::OriginAccessRules* origin_access_list,
                                  PrefetchCache* cache);
  PrefetchServingURLLoaderFactory(const PrefetchServingURLLoaderFactory&) =
      delete;
  PrefetchServingURLLoaderFactory& operator=(
      const PrefetchServingURLLoaderFactory&) = delete;
  // Destroys the CORS factory and with it every loader.
  ~PrefetchServingURLLoaderFactory() override;

  // lumom::URLLoaderFactory:
  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(
      lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
      lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
      const lumom::TrafficAnnotation& traffic_annotation) override;
  // Serves one more pipe.
  void Clone(lumo::PendingReceiverHandle receiver) override;

  // Closes every pipe; the factory goes once its loaders have ended.
  void ClearBindings();

  // cors::CorsURLLoaderFactory::Owner:
  bool HasReceivers() const override { return !receivers_.empty(); }
  void DestroyCorsURLLoaderFactory(cors::CorsURLLoaderFactory* factory) override;
  void CloseReceiverOfCurrentMessage() override;

  bool keep_bindings_on_reset() const { return keep_bindings_on_reset_; }
  cors::CorsURLLoaderFactory* cors_factory() const {
    return cors_factory_.get();
  }

 private:
  void AddReceiver(lumo::PendingReceiverHandle receiver);
  // After a pipe closed: with none left the factory may go.
  void OnReceiverGone();
  // Whether a request may take a prefetched load over. A renderer request
  // without an initiator, or with one its lock forbids, is reported as a
  // bad message (`*reported` set) and is not.
  bool IsEligible(const lumom::ResourceRequest& request, bool* reported);
  // Offers the request to the cache; true when an entry took it over.
  [[nodiscard]] bool ServeFromCache(lumo::PendingReceiverHandle& loader,
                                    const lumom::ResourceRequest& request,
                                    lumo::PendingRemoteHandle& client);

  NetworkContext* const context_;
  PrefetchCache* const cache_;
  const bool keep_bindings_on_reset_;
  const bool use_matches_;
  SharedReceiverSet<lumom::URLLoaderFactory, lumom::URLLoaderFactoryReceiver>
      receivers_{this};
  std::unique_ptr<cors::CorsURLLoaderFactory> cors_factory_;
  base::WeakHandleFactory<PrefetchServingURLLoaderFactory> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_PREFETCH_PREFETCH_SERVING_URL_LOADER_FACTORY_H_
