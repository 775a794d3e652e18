#include "services/network/network_context/prefetch_checking_url_loader_factory.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "services/network/network_context/network_context.h"

namespace network {

PrefetchCheckingURLLoaderFactory::PrefetchCheckingURLLoaderFactory(
    NetworkContext* context, lumom::URLLoaderFactoryParams params,
    SchedulerClientRef scheduler_client, lumo::PendingReceiverHandle receiver,
    const cors::OriginAccessRules* origin_access_list, PrefetchCache* cache)
    : context_(context),
      keep_bindings_on_reset_(params.keep_bindings_on_reset) {
  CHECK(!cache);  // prefetching is never on in this program
  cors_factory_ = std::make_unique<cors::CorsURLLoaderFactory>(
      context, std::move(params), std::move(scheduler_client),
      origin_access_list, this);
  AddReceiver(std::move(receiver));
}

PrefetchCheckingURLLoaderFactory::~PrefetchCheckingURLLoaderFactory() {
  receivers_.clear();
  cors_factory_.reset();
}

void PrefetchCheckingURLLoaderFactory::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  cors_factory_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                      request, std::move(client),
                                      traffic_annotation);
}

void PrefetchCheckingURLLoaderFactory::Clone(
    lumo::PendingReceiverHandle receiver) {
  AddReceiver(std::move(receiver));
}

void PrefetchCheckingURLLoaderFactory::ClearBindings() {
  receivers_.clear();
  // May destroy this factory.
  cors_factory_->DeleteIfUnused();
}

void PrefetchCheckingURLLoaderFactory::DestroyCorsURLLoaderFactory(
    cors::CorsURLLoaderFactory* factory) {
  CHECK_EQ(factory, cors_factory_.get());
  // Destroys this factory.
  context_->DestroyURLLoaderFactory(this);
}

void PrefetchCheckingURLLoaderFactory::AddReceiver(
    lumo::PendingReceiverHandle receiver) {
  if (!receiver.is_valid()) return;
  const int id = next_receiver_id_++;
  auto bound = std::make_unique<lumom::URLLoaderFactoryReceiver>(
      this, receiver.PassPipe(), base::GetCurrentSequencedTaskRunner());
  // Runs from the receiver's own dispatch: the receiver goes in a task.
  bound->client()->set_connection_error_handler(base::BindSingleUse(
      [](base::WeakHandle<PrefetchCheckingURLLoaderFactory> factory, int id) {
        base::GetCurrentSequencedTaskRunner()->PostTask(
            FROM_HERE,
            base::BindSingleUse(
                [](base::WeakHandle<PrefetchCheckingURLLoaderFactory> factory,
                   int id) {
                  if (factory) factory->OnReceiverClosed(id);
                },
                factory, id));
      },
      weak_factory_.GetWeakHandle(), id));
  receivers_.emplace(id, std::move(bound));
}

void PrefetchCheckingURLLoaderFactory::OnReceiverClosed(int id) {
  receivers_.erase(id);
  if (receivers_.empty()) {
    // May destroy this factory.
    cors_factory_->DeleteIfUnused();
  }
}

}  // namespace network
