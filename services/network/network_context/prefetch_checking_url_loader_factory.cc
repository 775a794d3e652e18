#include "services/network/network_context/prefetch_checking_url_loader_factory.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "services/network/network_context/network_context.h"

namespace network {

class PrefetchCheckingURLLoaderFactory::BoundReceiver
    : public lumom::URLLoaderFactory {
 public:
  BoundReceiver(PrefetchCheckingURLLoaderFactory* owner, int id,
                lumo::ScopedHandle pipe)
      : owner_(owner),
        id_(id),
        receiver_(this, std::move(pipe), base::GetCurrentSequencedTaskRunner()) {}

  lumo::InterfaceEndpointClient* client() { return receiver_.client(); }

  using lumom::URLLoaderFactory::CreateLoaderAndStart;
  void CreateLoaderAndStart(
      lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
      lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
      const lumom::TrafficAnnotation& traffic_annotation) override {
    owner_->CreateLoaderAndStartFrom(id_, std::move(loader), request_id,
                                     options, request, std::move(client),
                                     traffic_annotation);
  }
  void Clone(lumo::PendingReceiverHandle receiver) override {
    owner_->AddReceiver(std::move(receiver));
  }

 private:
  PrefetchCheckingURLLoaderFactory* const owner_;
  const int id_;
  lumom::URLLoaderFactoryReceiver receiver_;
};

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
  CreateLoaderAndStartFrom(-1, std::move(loader), request_id, options,
                           request, std::move(client), traffic_annotation);
}

void PrefetchCheckingURLLoaderFactory::CreateLoaderAndStartFrom(
    int receiver_id, lumo::PendingReceiverHandle loader, int32_t request_id,
    uint32_t options, lumom::ResourceRequest& request,
    lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  // The call may end in this factory's destruction (its last loader gone
  // with no pipe left): nothing of it is touched afterwards.
  dispatching_receiver_id_ = receiver_id;
  base::WeakHandle<PrefetchCheckingURLLoaderFactory> self =
      weak_factory_.GetWeakHandle();
  cors_factory_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                      request, std::move(client),
                                      traffic_annotation);
  if (self) dispatching_receiver_id_ = -1;
}

void PrefetchCheckingURLLoaderFactory::CloseReceiverOfCurrentMessage() {
  if (dispatching_receiver_id_ < 0) return;
  // The receiver is inside its own dispatch: it goes in a task, and takes
  // the factory along if it was the last pipe and no loader is alive.
  const int id = dispatching_receiver_id_;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<PrefetchCheckingURLLoaderFactory> factory,
             int id) {
            if (factory) factory->OnReceiverClosed(id);
          },
          weak_factory_.GetWeakHandle(), id));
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
  auto bound = std::make_unique<BoundReceiver>(this, id, receiver.PassPipe());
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
  if (receivers_.erase(id) == 0) return;
  if (receivers_.empty()) {
    // May destroy this factory.
    cors_factory_->DeleteIfUnused();
  }
}

}  // namespace network
