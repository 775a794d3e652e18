#include "lumo/bindings/interface_endpoint_client.h"

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "lumo/bindings/multiplex_router.h"

namespace lumo {

// One per incoming request that expects a reply. A request dropped without
// a reply closes the connection, so the caller is never left waiting.
class InterfaceEndpointClient::ResponderThunk : public MessageResponder {
 public:
  ResponderThunk(base::WeakHandle<InterfaceEndpointClient> client,
                 base::TaskRunnerRef<base::SequencedTaskRunner> task_runner)
      : client_(std::move(client)), task_runner_(std::move(task_runner)) {}

  ~ResponderThunk() override {
    if (accept_was_invoked_) return;
    if (task_runner_->IsOnCurrentSequence()) {
      if (InterfaceEndpointClient* client = client_.get()) client->RaiseError();
      return;
    }
    task_runner_->PostTask(
        base::SourceLocation("~ResponderThunk", __FILE__, __LINE__),
        base::BindSingleUse(&InterfaceEndpointClient::RaiseError, client_));
  }

  bool Accept(Message* message) override {
    accept_was_invoked_ = true;
    InterfaceEndpointClient* client = client_.get();
    return client && client->Accept(message);
  }

  bool IsConnected() override {
    InterfaceEndpointClient* client = client_.get();
    return client && !client->encountered_error();
  }

 private:
  base::WeakHandle<InterfaceEndpointClient> client_;
  bool accept_was_invoked_ = false;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
};

InterfaceEndpointClient::InterfaceEndpointClient(
    MultiplexRouter* router, MessageReceiverWithResponder* incoming_receiver,
    std::unique_ptr<MessageReceiver> payload_validator,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const char* interface_name)
    : router_(router),
      controller_(router->AttachClient(this)),
      incoming_receiver_(incoming_receiver),
      task_runner_(std::move(task_runner)),
      interface_name_(interface_name) {
  if (payload_validator) dispatcher_.SetValidator(std::move(payload_validator));
}

InterfaceEndpointClient::~InterfaceEndpointClient() {
  router_->DetachClient();
  weak_factory_.InvalidateAll();
}

uint64_t InterfaceEndpointClient::TakeRequestId() {
  uint64_t id = next_request_id_;
  // Request ids are never 0: the counter skips it when it wraps.
  if (id == 0) id = 1;
  next_request_id_ = id + 1;
  return id;
}

bool InterfaceEndpointClient::Accept(Message* message) {
  CHECK(task_runner_->IsOnCurrentSequence());
  if (encountered_error_) return false;
  message->set_interface_name(interface_name_);
  return controller_->SendMessage(message);
}

bool InterfaceEndpointClient::AcceptWithResponder(
    Message* message, std::unique_ptr<MessageResponder> responder) {
  CHECK(task_runner_->IsOnCurrentSequence());
  if (encountered_error_) return false;
  const uint64_t request_id = TakeRequestId();
  message->set_request_id(request_id);
  message->set_interface_name(interface_name_);
  const uint32_t name = message->name();
  const bool is_sync = message->has_flag(kMessageIsSync);
  if (!controller_->SendMessage(message)) return false;
  if (!is_sync) {
    base::AutoLock lock(responders_lock_);
    async_responders_.try_emplace(request_id,
                                  PendingResponder{name, std::move(responder)});
    return true;
  }
  bool response_received = false;
  sync_responses_.try_emplace(
      request_id, std::make_unique<SyncResponseSlot>(
                      SyncResponseSlot{name, Message(), &response_received}));
  base::WeakHandle<InterfaceEndpointClient> self =
      weak_factory_.GetWeakHandle();
  controller_->SyncWatch(response_received);
  // The responder goes unrun when the client went away during the wait.
  if (!self.IsValid()) return false;
  auto slot = sync_responses_.find(request_id);
  bool answered = false;
  if (slot != sync_responses_.end()) {
    if (response_received) {
      responder->Accept(&slot->second->response);
      answered = true;
    }
    sync_responses_.erase(slot);
  }
  // A wait that ended without a reply is a failed call, not a success.
  return answered;
}

bool InterfaceEndpointClient::HandleIncomingMessage(Message* message) {
  CHECK(task_runner_->IsOnCurrentSequence());
  // Read first: a handler may take the message to report it later.
  const uint32_t name = message->name();
  const bool result = dispatcher_.Accept(message);
  if (!result) {
    LOG(ERROR) << "Message " << name << " rejected by interface "
               << (interface_name_ ? interface_name_ : "");
  }
  return result;
}

bool InterfaceEndpointClient::HandleValidatedMessage(Message* message) {
  if (encountered_error_) return false;
  // Interface-control messages have no handler on these pipes.
  if (message->IsControlMessage()) return false;
  if (message->has_flag(kMessageExpectsResponse)) {
    if (!incoming_receiver_) return false;
    return incoming_receiver_->AcceptWithResponder(
        message, std::make_unique<ResponderThunk>(weak_factory_.GetWeakHandle(),
                                                  task_runner_));
  }
  if (message->has_flag(kMessageIsResponse)) {
    const uint64_t request_id = message->request_id();
    if (message->has_flag(kMessageIsSync)) {
      auto slot = sync_responses_.find(request_id);
      if (slot == sync_responses_.end() ||
          slot->second->name != message->name()) {
        return false;
      }
      slot->second->response = std::move(*message);
      *slot->second->response_received = true;
      return true;
    }
    PendingResponder pending;
    {
      base::AutoLock lock(responders_lock_);
      auto it = async_responders_.find(request_id);
      if (it == async_responders_.end()) return false;
      pending = std::move(it->second);
      async_responders_.erase(it);
    }
    // A reply under another method's name is as bad as an unknown id.
    if (pending.name != message->name()) return false;
    return pending.responder->Accept(message);
  }
  if (!incoming_receiver_) return false;
  return incoming_receiver_->Accept(message);
}

void InterfaceEndpointClient::NotifyError(
    const std::optional<DisconnectReason>& reason) {
  CHECK(task_runner_->IsOnCurrentSequence());
  if (encountered_error_) return;
  encountered_error_ = true;
  std::map<uint64_t, PendingResponder> responders;
  {
    base::AutoLock lock(responders_lock_);
    responders.swap(async_responders_);
  }
  if (error_handler_) {
    std::move(error_handler_).Run();
  } else if (error_with_reason_handler_) {
    // Copies: the handler may destroy whoever holds `reason`.
    const uint32_t custom_reason = reason ? reason->custom_reason : 0;
    const std::string description = reason ? reason->description : "";
    std::move(error_with_reason_handler_).Run(custom_reason, description);
  }
  // The swapped-out responders are destroyed unrun here.
}

void InterfaceEndpointClient::RaiseError() { router_->RaiseError(); }

void InterfaceEndpointClient::CloseWithReason(uint32_t custom_reason,
                                              const std::string& description) {
  CHECK(task_runner_->IsOnCurrentSequence());
  encountered_error_ = true;
  router_->CloseWithReason(DisconnectReason{custom_reason, description});
}

}  // namespace lumo
