#include "lumo/bindings/binding_state.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace lumo {

base::TaskRunnerRef<base::SequencedTaskRunner> ResolveTaskRunner(
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner) {
  if (task_runner) return task_runner;
  return base::GetCurrentSequencedTaskRunner();
}

void BindingStateBase::BindInternal(
    PendingReceiverHandle receiver,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const char* interface_name,
    std::unique_ptr<MessageReceiver> request_validator,
    std::span<const uint32_t> sync_method_ordinals,
    MessageReceiverWithResponder* stub, uint32_t interface_version,
    bool has_associated_interfaces,
    MessageMethodInfoFunction method_info_function,
    MessageTraceNameFunction trace_name_function) {
  base::TaskRunnerRef<base::SequencedTaskRunner> runner =
      ResolveTaskRunner(std::move(task_runner));
  // The old client detaches from the old router before that one goes.
  endpoint_client_.reset();
  const MultiplexRouter::RouterMode mode =
      has_associated_interfaces ? MultiplexRouter::kMultiInterface
      : sync_method_ordinals.empty()
          ? MultiplexRouter::kSingleInterface
          : MultiplexRouter::kSingleInterfaceWithSyncMethods;
  // The receiving side allocates ids without the side bit. Messages that
  // come before the client exists wait in the router for it.
  router_ = MultiplexRouter::CreateAndStart(receiver.PassPipe(), mode, false,
                                            runner, interface_name);
  router_->SetConnectionGroup(receiver.TakeConnectionGroup());
  endpoint_client_ = std::make_unique<InterfaceEndpointClient>(
      router_->MakeLocalEndpointHandle(kPrimaryInterfaceId), stub,
      std::move(request_validator), sync_method_ordinals, runner,
      interface_version, interface_name, method_info_function,
      trace_name_function);
  // When the peer asks for idle tracking, the group the client makes is
  // handed out with every message read from this pipe.
  endpoint_client_->SetIdleTrackingCallback(base::BindSingleUse(
      [](std::shared_ptr<MultiplexRouter> router, ConnectionGroup::Ref group) {
        router->SetConnectionGroup(std::move(group));
      },
      router_));
}

void BindingStateBase::Close() {
  if (!router_) return;
  weak_factory_.InvalidateAll();
  endpoint_client_.reset();
  router_->CloseMessagePipe();
  router_.reset();
}

void BindingStateBase::CloseWithReason(uint32_t custom_reason,
                                       const std::string& description) {
  if (endpoint_client_) {
    endpoint_client_->CloseWithReason(custom_reason, description);
  }
  Close();
}

void BindingStateBase::SetFilter(std::unique_ptr<MessageFilter> filter) {
  CHECK(endpoint_client_) << "a filter needs a bound receiver";
  endpoint_client_->dispatcher()->SetFilter(std::move(filter));
}

ReportBadMessageCallback BindingStateBase::GetBadMessageCallback() {
  return base::BindSingleUse(
      [](ReportBadMessageCallback report,
         base::WeakHandle<BindingStateBase> state, std::string_view error) {
        std::move(report).Run(error);
        if (BindingStateBase* self = state.get()) self->Close();
      },
      ::lumo::GetBadMessageCallback(), weak_factory_.GetWeakHandle());
}

RemoteStateBase::~RemoteStateBase() {
  endpoint_client_.reset();
  if (router_) router_->CloseMessagePipe();
}

void RemoteStateBase::Bind(
    PendingRemoteHandle remote,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner) {
  // A state already in use drops its client and closes its router's pipe,
  // so that nothing more goes out on the pipe it was bound to before.
  endpoint_client_.reset();
  if (router_) {
    router_->CloseMessagePipe();
    router_.reset();
  }
  version_ = remote.version();
  pipe_ = remote.PassPipe();
  task_runner_ = ResolveTaskRunner(std::move(task_runner));
}

bool RemoteStateBase::InitializeEndpointClient(
    bool has_associated_interfaces, bool has_sync_methods,
    bool has_associated_sync_methods,
    std::unique_ptr<MessageReceiver> payload_validator,
    const char* interface_name,
    MessageMethodInfoFunction method_info_function,
    MessageTraceNameFunction trace_name_function) {
  if (!pipe_.is_valid()) return false;
  const MultiplexRouter::RouterMode mode =
      has_associated_interfaces || has_associated_sync_methods
          ? MultiplexRouter::kMultiInterface
      : has_sync_methods ? MultiplexRouter::kSingleInterfaceWithSyncMethods
                         : MultiplexRouter::kSingleInterface;
  // The remote side allocates ids with the side bit.
  router_ = MultiplexRouter::Create(std::move(pipe_), mode, true, task_runner_,
                                    interface_name);
  endpoint_client_ = std::make_unique<InterfaceEndpointClient>(
      router_->MakeLocalEndpointHandle(kPrimaryInterfaceId), nullptr,
      std::move(payload_validator), std::span<const uint32_t>(),
      std::move(task_runner_), 0, interface_name, method_info_function,
      trace_name_function);
  // Reading starts only once the client exists.
  router_->StartReceiving();
  return true;
}

PendingRemoteHandle RemoteStateBase::Unbind() {
  // The pipe leaves with its messages even while replies are owed: their
  // callbacks go with the client, unrun, and a reply that comes later
  // reaches whoever binds the pipe next, which refuses a reply it did not
  // ask for.
  endpoint_client_.reset();
  ScopedHandle pipe;
  if (router_) {
    pipe = router_->connector()->TakeMessagePipe();
    router_.reset();
  } else {
    pipe = std::move(pipe_);
  }
  task_runner_ = nullptr;
  return PendingRemoteHandle(std::move(pipe), std::exchange(version_, 0));
}

void RemoteStateBase::Swap(RemoteStateBase& other) {
  std::swap(router_, other.router_);
  std::swap(endpoint_client_, other.endpoint_client_);
  std::swap(pipe_, other.pipe_);
  std::swap(task_runner_, other.task_runner_);
  std::swap(version_, other.version_);
}

}  // namespace lumo
