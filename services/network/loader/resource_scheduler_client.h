// ResourceSchedulerClient: the handle through which a URL loader factory
// registers itself with the resource scheduler, and through which its
// loaders schedule and reprioritise their requests. The network context
// makes one per factory with a fresh client id; the factory and its loaders
// share it, and the scheduler forgets the client when the last of them lets
// it go. The scheduler must outlive every handle (the network context
// destroys its factories first).

#ifndef SERVICES_NETWORK_LOADER_RESOURCE_SCHEDULER_CLIENT_H_
#define SERVICES_NETWORK_LOADER_RESOURCE_SCHEDULER_CLIENT_H_

#include <stdint.h>

#include <memory>

#include "net/base/request_priority.h"
#include "net/nqe/network_quality_estimator.h"
#include "services/network/loader/resource_scheduler.h"

namespace network {

class ResourceSchedulerClient {
 public:
  // Registers the client `id` (replacing a client already registered under
  // it) with `scheduler`; `estimator` may be null.
  static std::shared_ptr<ResourceSchedulerClient> Create(
      SchedulerClientId id, bool is_browser, ResourceScheduler* scheduler,
      net::NetworkQualityEstimator* estimator);

  ResourceSchedulerClient(const ResourceSchedulerClient&) = delete;
  ResourceSchedulerClient& operator=(const ResourceSchedulerClient&) = delete;
  // Removes the client from the scheduler.
  ~ResourceSchedulerClient();

  // Submits `request`; the owner keeps the result for the whole load.
  std::unique_ptr<ScheduledResourceRequest> ScheduleRequest(
      bool is_sync, SchedulableRequest* request);
  void ReprioritizeRequest(SchedulableRequest* request,
                           net::NetRequestPriority priority,
                           int32_t intra_priority);

  SchedulerClientId id() const { return id_; }

 private:
  ResourceSchedulerClient(SchedulerClientId id, ResourceScheduler* scheduler);

  const SchedulerClientId id_;
  ResourceScheduler* const scheduler_;
};

// The name the URL loader factories know the handle by.
using SchedulerClientHandle = ResourceSchedulerClient;

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_RESOURCE_SCHEDULER_CLIENT_H_
