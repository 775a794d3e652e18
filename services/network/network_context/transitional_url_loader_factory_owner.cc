#include "services/network/network_context/transitional_url_loader_factory_owner.h"

#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "net/url_request/url_request_context_getter.h"
#include "services/network/network_context/network_context.h"

namespace network {

namespace {

// A new message pipe; both ends valid.
void NewPipe(lumo::ScopedHandle& a, lumo::ScopedHandle& b) {
  CHECK_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
}

}  // namespace

std::shared_ptr<SharedURLLoaderFactory>
PendingSharedURLLoaderFactory::CreateFactory() {
  return std::make_shared<RemoteSharedURLLoaderFactory>(std::move(pipe_));
}

RemoteSharedURLLoaderFactory::RemoteSharedURLLoaderFactory(
    lumo::ScopedHandle pipe)
    : remote_(lumo::PendingRemoteHandle(std::move(pipe), 0)) {}

void RemoteSharedURLLoaderFactory::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::URLRequestRecord& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& annotation) {
  if (!remote_.is_bound()) return;
  remote_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                request, std::move(client), annotation);
}

void RemoteSharedURLLoaderFactory::Clone(lumo::PendingReceiverHandle receiver) {
  if (remote_.is_bound()) remote_->Clone(std::move(receiver));
}

std::unique_ptr<PendingSharedURLLoaderFactory>
RemoteSharedURLLoaderFactory::CloneToPending() {
  lumo::ScopedHandle ours, theirs;
  NewPipe(ours, theirs);
  if (remote_.is_bound()) {
    remote_->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
  }
  return std::make_unique<PendingSharedURLLoaderFactory>(std::move(ours));
}

void DetachableSharedURLLoaderFactory::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::URLRequestRecord& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& annotation) {
  // Detached: the loader receiver and the client go out of scope here, which
  // closes both of the caller's pipes.
  if (!factory_) return;
  factory_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                 request, std::move(client), annotation);
}

void DetachableSharedURLLoaderFactory::Clone(
    lumo::PendingReceiverHandle receiver) {
  if (factory_) factory_->Clone(std::move(receiver));
}

std::unique_ptr<PendingSharedURLLoaderFactory>
DetachableSharedURLLoaderFactory::CloneToPending() {
  lumo::ScopedHandle ours, theirs;
  NewPipe(ours, theirs);
  if (factory_) factory_->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
  return std::make_unique<PendingSharedURLLoaderFactory>(std::move(ours));
}

// Made on the owner's sequence; used and destroyed on the network thread.
class TransitionalURLLoaderFactoryOwner::Core {
 public:
  explicit Core(net::URLRequestContextGetter* getter)
      : getter_(getter), network_task_runner_(getter->NetworkTaskRunner()) {}

  base::SequencedTaskRunner* network_task_runner() const {
    return network_task_runner_.get();
  }
  NetworkContext* network_context() const { return network_context_.get(); }

  void CreateNetworkContext(lumo::ScopedHandle receiver) {
    if (network_task_runner_->IsOnCurrentSequence()) {
      BuildNetworkContext(std::move(receiver));
      return;
    }
    // The core outlives the task: its deletion is posted to the same
    // sequence later.
    network_task_runner_->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](Core* core, LumoHandle receiver) {
                         core->BuildNetworkContext(
                             lumo::ScopedHandle(receiver));
                       },
                       this, receiver.release()));
  }

 private:
  // Holds one reference on the getter for the core's lifetime.
  class GetterReference {
   public:
    explicit GetterReference(net::URLRequestContextGetter* getter)
        : getter_(getter) {
      getter_->AddReference();
    }
    ~GetterReference() { getter_->ReleaseReference(); }
    net::URLRequestContextGetter* get() const { return getter_; }

   private:
    net::URLRequestContextGetter* getter_;
  };

  void BuildNetworkContext(lumo::ScopedHandle receiver) {
    network_context_ = std::make_unique<NetworkContext>(
        std::move(receiver), getter_.get()->ProvideContext(),
        std::vector<std::string>());
  }

  // Destroyed in reverse: the network context, the runner, the getter.
  GetterReference getter_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> network_task_runner_;
  std::unique_ptr<NetworkContext> network_context_;
};

TransitionalURLLoaderFactoryOwner::TransitionalURLLoaderFactoryOwner(
    net::URLRequestContextGetter* getter, bool is_trusted)
    : core_(std::make_unique<Core>(getter)), is_trusted_(is_trusted) {}

TransitionalURLLoaderFactoryOwner::~TransitionalURLLoaderFactoryOwner() {
  if (shared_factory_) shared_factory_->Detach();
  DeleteOnRightThread(std::move(core_));
  shared_factory_.reset();
  factory_remote_.reset();
  network_context_remote_.reset();
}

void TransitionalURLLoaderFactoryOwner::DeleteOnRightThread(
    std::unique_ptr<Core> core) {
  // A counted reference of our own: the core may go on the network thread
  // before DeleteSoon returns here, and with it the last other references
  // to the runner.
  const base::TaskRunnerRef<base::SequencedTaskRunner> runner =
      core->network_task_runner();
  if (runner->IsOnCurrentSequence()) {
    core.reset();
    return;
  }
  runner->DeleteSoon(FROM_HERE, std::move(core));
}

std::shared_ptr<SharedURLLoaderFactory>
TransitionalURLLoaderFactoryOwner::SharedFactory() {
  if (shared_factory_) return shared_factory_;

  core_->CreateNetworkContext(
      network_context_remote_.BindNewPipeAndPassReceiver().PassPipe());

  // The front end's loads come from the browser process and skip opaque
  // response blocking.
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  params.orb_enabled = false;
  params.is_trusted = is_trusted_;

  network_context_remote_->OpenURLLoaderFactory(
      factory_remote_.BindNewPipeAndPassReceiver(), std::move(params));

  shared_factory_ = std::make_shared<DetachableSharedURLLoaderFactory>(
      factory_remote_.get());
  return shared_factory_;
}

NetworkContext* TransitionalURLLoaderFactoryOwner::network_context_for_testing()
    const {
  return core_ ? core_->network_context() : nullptr;
}

}  // namespace network
