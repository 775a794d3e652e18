// PrefetchCheckingURLLoaderFactory: the object behind the URL loader factory
// pipes a network context hands out. It serves the pipes and passes every
// load to the CORS factory it owns. A prefetch cache, which would answer
// some loads itself, exists only with the prefetch feature on; this program
// never turns it on, so every load goes through.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_PREFETCH_CHECKING_URL_LOADER_FACTORY_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_PREFETCH_CHECKING_URL_LOADER_FACTORY_H_

#include <stdint.h>

#include <memory>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "services/network/cors/cors_url_loader_factory.h"
#include "services/network/network_context/shared_receiver_set.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace network {

class NetworkContext;
class PrefetchCache;

class PrefetchCheckingURLLoaderFactory
    : public lumom::URLLoaderFactory,
      public cors::CorsURLLoaderFactory::Owner {
 public:
  // Serves `receiver`. `context` and `origin_access_list` (may be null)
  // outlive the factory; `cache` is null while prefetching is off.
  PrefetchCheckingURLLoaderFactory(NetworkContext* context,
                                   lumom::URLLoaderFactoryParams params,
                                   SchedulerClientRef scheduler_client,
                                   lumo::PendingReceiverHandle receiver,
                                   const cors::OriginAccessRules* origin_access_list,
                                   PrefetchCache* cache);
  PrefetchCheckingURLLoaderFactory(const PrefetchCheckingURLLoaderFactory&) =
      delete;
  PrefetchCheckingURLLoaderFactory& operator=(
      const PrefetchCheckingURLLoaderFactory&) = delete;
  // Destroys the CORS factory and with it every loader.
  ~PrefetchCheckingURLLoaderFactory() override;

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

  NetworkContext* const context_;
  const bool keep_bindings_on_reset_;
  SharedReceiverSet<lumom::URLLoaderFactory, lumom::URLLoaderFactoryReceiver>
      receivers_{this};
  std::unique_ptr<cors::CorsURLLoaderFactory> cors_factory_;
  base::WeakHandleFactory<PrefetchCheckingURLLoaderFactory> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_PREFETCH_CHECKING_URL_LOADER_FACTORY_H_
