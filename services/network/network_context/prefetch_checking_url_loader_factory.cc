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
  receivers_.set_disconnect_handler(base::BindReusable(
      &PrefetchCheckingURLLoaderFactory::OnReceiverGone,
      weak_factory_.GetWeakHandle()));
  AddReceiver(std::move(receiver));
}

PrefetchCheckingURLLoaderFactory::~PrefetchCheckingURLLoaderFactory() {
  receivers_.Clear();
  cors_factory_.reset();
}

void PrefetchCheckingURLLoaderFactory::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  // The call may end in this factory's destruction (its last loader gone
  // with no pipe left): nothing of it is touched afterwards.
  cors_factory_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                      request, std::move(client),
                                      traffic_annotation);
}

void PrefetchCheckingURLLoaderFactory::CloseReceiverOfCurrentMessage() {
  const lumo::ReceiverId id = receivers_.current_receiver();
  if (id == 0) return;
  // The receiver is inside its own dispatch: it goes in a task, and takes
  // the factory along if it was the last pipe and no loader is alive.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<PrefetchCheckingURLLoaderFactory> factory,
             lumo::ReceiverId id) {
            if (factory && factory->receivers_.Remove(id))
              factory->OnReceiverGone();
          },
          weak_factory_.GetWeakHandle(), id));
}

void PrefetchCheckingURLLoaderFactory::Clone(
    lumo::PendingReceiverHandle receiver) {
  AddReceiver(std::move(receiver));
}

void PrefetchCheckingURLLoaderFactory::ClearBindings() {
  receivers_.Clear();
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
  receivers_.Add(std::move(receiver));
}

void PrefetchCheckingURLLoaderFactory::OnReceiverGone() {
  // May destroy this factory.
  if (receivers_.empty()) cors_factory_->DeleteIfUnused();
}

}  // namespace network
