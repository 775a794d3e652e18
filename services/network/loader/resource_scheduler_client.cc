/*
 * Ties a client's registration in the scheduler to the lifetime of a shared handle, and forwards
 * the loaders' calls under the id that the handle stores.
 */
#include "services/network/loader/resource_scheduler_client.h"

#include "base/check.h"

namespace network {

std::shared_ptr<ResourceSchedulerClient> ResourceSchedulerClient::Create(
    SchedulerClientId id, bool is_browser, ResourceScheduler* scheduler,
    net::NetworkQualityEstimator* estimator) {
  // The destructor uses this pointer without a test, so null is refused before anything is
  // registered.
  CHECK(scheduler);
  scheduler->AddClient(id, is_browser, estimator);
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<ResourceSchedulerClient>(
      new ResourceSchedulerClient(id, scheduler));
}

ResourceSchedulerClient::ResourceSchedulerClient(SchedulerClientId id,
                                                 ResourceScheduler* scheduler)
    : id_(id), scheduler_(scheduler) {}

ResourceSchedulerClient::~ResourceSchedulerClient() {
  scheduler_->RemoveClient(id_);
}

std::unique_ptr<ScheduledResourceRequest>
ResourceSchedulerClient::ScheduleRequest(bool is_sync,
                                         SchedulableRequest* request) {
  // The scheduler takes the opposite flag: is_sync true becomes is_async false.
  return scheduler_->SubmitRequest(id_, !is_sync, request);
}

void ResourceSchedulerClient::ReprioritizeRequest(
    SchedulableRequest* request, net::NetRequestPriority priority,
    int32_t intra_priority) {
  scheduler_->ChangeRequestPriority(request, priority, intra_priority);
}

}  // namespace network
