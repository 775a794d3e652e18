/*
 * Connects one interface endpoint to its group controller: it sends messages, matches replies to
 * requests by id, and passes incoming messages to the receiver or the control handler. It attaches
 * to the controller once its handle is associated, and a send before that is a fatal check.
 * Responders of asynchronous requests wait in a map under a lock, while a synchronous sender waits
 * inside the send on a slot of its own. Receivers and handlers may destroy the client, so the
 * dispatch, waiting and error paths test a weak handle before touching members again.
 */
#include "lumo/bindings/interface_endpoint_client.h"

#include <cstring>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/common/task_annotator.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/multiplex_router.h"
#include "lumo/bindings/sync_handle_registry.h"

namespace lumo {

// One per incoming request that expects a reply. A request dropped without
// a reply closes the connection, so the caller is never left waiting.
class InterfaceEndpointClient::ResponderThunk : public MessageResponder {
 public:
  ResponderThunk(base::WeakHandle<InterfaceEndpointClient> client,
                 base::TaskRunnerRef<base::SequencedTaskRunner> task_runner)
      : client_(std::move(client)), task_runner_(std::move(task_runner)) {}

  // While it holds the copy, the idle group cannot go idle.
  void set_idle_group(ConnectionGroup::Ref group) {
    idle_group_ = std::move(group);
  }

  // Raises the error directly when on the client's sequence and posts it there otherwise, because
  // the client may only be looked at on that sequence. The weak handle covers a client that is
  // gone by then.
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

  bool WantsSerializedMessages() override {
    InterfaceEndpointClient* client = client_.get();
    return client && client->WantsSerializedMessages();
  }

  bool Accept(Message* message) override {
    // Set before the send and whatever its outcome, so a reply that fails to go out does not raise
    // the connection error from the destructor as well.
    accept_was_invoked_ = true;
    InterfaceEndpointClient* client = client_.get();
    return client && client->Accept(message);
  }

  bool IsConnected() override {
    InterfaceEndpointClient* client = client_.get();
    return client && !client->encountered_error();
  }

  // The client's state is read on its own sequence. A caller already there gets its answer before
  // this returns; any other gets it later, from a task on the client's sequence. A client that is
  // gone counts as not connected.
  void IsConnectedAsync(base::SingleUseCallback<void(bool)> callback) override {
    auto check = [](base::WeakHandle<InterfaceEndpointClient> client,
                    base::SingleUseCallback<void(bool)> callback) {
      InterfaceEndpointClient* self = client.get();
      std::move(callback).Run(self && !self->encountered_error());
    };
    if (task_runner_->IsOnCurrentSequence()) {
      check(client_, std::move(callback));
      return;
    }
    task_runner_->PostTask(
        base::SourceLocation("IsConnectedAsync", __FILE__, __LINE__),
        base::BindSingleUse(check, client_, std::move(callback)));
  }

 private:
  base::WeakHandle<InterfaceEndpointClient> client_;
  bool accept_was_invoked_ = false;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  // Empty unless idle tracking is on; released with the thunk, whether or not a reply was sent.
  ConnectionGroup::Ref idle_group_;
};

// For an interface of version 0.
InterfaceEndpointClient::InterfaceEndpointClient(
    MultiplexRouter* router, MessageReceiverWithResponder* incoming_receiver,
    std::unique_ptr<MessageReceiver> payload_validator,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    const char* interface_name, MessageMethodInfoFunction method_info_function,
    MessageTraceNameFunction trace_name_function)
    : InterfaceEndpointClient(router, incoming_receiver,
                              std::move(payload_validator),
                              std::move(task_runner), 0, interface_name,
                              method_info_function, trace_name_function) {}

// Takes the router's primary endpoint and passes no synchronous methods, so the controller is not
// asked to wake for them.
InterfaceEndpointClient::InterfaceEndpointClient(
    MultiplexRouter* router, MessageReceiverWithResponder* incoming_receiver,
    std::unique_ptr<MessageReceiver> payload_validator,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    uint32_t interface_version, const char* interface_name,
    MessageMethodInfoFunction method_info_function,
    MessageTraceNameFunction trace_name_function)
    : InterfaceEndpointClient(
          router->MakeLocalEndpointHandle(kPrimaryInterfaceId),
          incoming_receiver, std::move(payload_validator), {},
          std::move(task_runner), interface_version, interface_name,
          method_info_function, trace_name_function) {}

// The constructor the others end in. A handle that is already associated is attached at once; a
// pending one only gets an event handler, and OnAssociationEvent finishes the work.
InterfaceEndpointClient::InterfaceEndpointClient(
    ScopedInterfaceEndpointHandle handle,
    MessageReceiverWithResponder* incoming_receiver,
    std::unique_ptr<MessageReceiver> payload_validator,
    std::span<const uint32_t> sync_method_ordinals,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    uint32_t interface_version, const char* interface_name,
    MessageMethodInfoFunction method_info_function,
    MessageTraceNameFunction trace_name_function)
    : sync_method_ordinals_(sync_method_ordinals.begin(),
                            sync_method_ordinals.end()),
      handle_(std::move(handle)),
      incoming_receiver_(incoming_receiver),
      task_runner_(std::move(task_runner)),
      control_handler_(this, interface_version),
      interface_name_(interface_name),
      method_info_function_(method_info_function),
      trace_name_function_(trace_name_function) {
  if (payload_validator) dispatcher_.SetValidator(std::move(payload_validator));
  if (!handle_.IsPendingAssociation()) {
    InitControllerIfNecessary();
    return;
  }
  // Nothing happens until the handle is associated or its peer is gone.
  base::WeakHandle<InterfaceEndpointClient> self = weak_factory_.GetWeakHandle();
  // On the client's own sequence the event needs no extra hop and is handled as it arrives.
  if (task_runner_->IsOnCurrentSequence()) {
    handle_.SetAssociationEventHandler(base::BindSingleUse(
        [](base::WeakHandle<InterfaceEndpointClient> client,
           AssociationEvent event) {
          if (InterfaceEndpointClient* self = client.get()) {
            self->OnAssociationEvent(event);
          }
        },
        self));
    return;
  }
  // Installed from another sequence: the event hops onto the client's.
  handle_.SetAssociationEventHandler(base::BindSingleUse(
      [](base::WeakHandle<InterfaceEndpointClient> client,
         base::TaskRunnerRef<base::SequencedTaskRunner> runner,
         AssociationEvent event) {
        runner->PostTask(
            base::SourceLocation("InterfaceEndpointClient", __FILE__,
                                 __LINE__),
            base::BindSingleUse(
                [](base::WeakHandle<InterfaceEndpointClient> client,
                   AssociationEvent event) {
                  if (InterfaceEndpointClient* self = client.get()) {
                    self->OnAssociationEvent(event);
                  }
                },
                client, event));
      },
      self, task_runner_));
}

// The controller was given a plain pointer to this client, so it has to be detached before the
// members go away. Must run on the client's sequence.
InterfaceEndpointClient::~InterfaceEndpointClient() {
  CHECK(task_runner_->IsOnCurrentSequence());
  if (controller_) handle_.GroupController()->DetachClient(handle_);
  controller_ = nullptr;
  weak_factory_.InvalidateAndDetach();
}

// May be called again and again: it does nothing when already attached, still pending or without a
// valid handle. The constructor, the association event and the send paths all rely on that.
void InterfaceEndpointClient::InitControllerIfNecessary() {
  if (controller_ || handle_.IsPendingAssociation() || !handle_.IsValid()) {
    return;
  }
  controller_ =
      handle_.GroupController()->AttachClient(handle_, this, task_runner_);
  // Waking during a synchronous wait is asked for only when there are synchronous methods to
  // serve, and only from the client's own sequence.
  if (!sync_method_ordinals_.empty() && task_runner_->IsOnCurrentSequence()) {
    controller_->AllowWakeBySyncWatch();
  }
}

// Any event other than association means the peer is gone. That is posted rather than handled
// here, so the user's error handler, which may destroy the client, does not run inside the
// handle's own callback. The disconnect reason is read now and travels with the task.
void InterfaceEndpointClient::OnAssociationEvent(AssociationEvent event) {
  if (event == kAssociated) {
    InitControllerIfNecessary();
    return;
  }
  task_runner_->PostTask(
      base::SourceLocation("OnAssociationEvent", __FILE__, __LINE__),
      base::BindSingleUse(
          [](base::WeakHandle<InterfaceEndpointClient> client,
             std::optional<DisconnectReason> reason) {
            if (InterfaceEndpointClient* self = client.get()) {
              self->NotifyError(reason);
            }
          },
          weak_factory_.GetWeakHandle(), handle_.DisconnectReason()));
}

bool InterfaceEndpointClient::IsSyncMethod(uint32_t name) const {
  for (uint32_t ordinal : sync_method_ordinals_) {
    if (ordinal == name) return true;
  }
  return false;
}

bool InterfaceEndpointClient::WantsSerializedMessages() {
  EndpointGroupController* controller = handle_.GroupController();
  return controller && controller->WantsSerializedMessages();
}

// Gives up the endpoint and leaves the client detached. The event handler is cleared first, so
// later events on the handle no longer reach this client. A handle that is no longer valid yields
// an empty one.
ScopedInterfaceEndpointHandle InterfaceEndpointClient::PassHandle() {
  CHECK(task_runner_->IsOnCurrentSequence());
  if (!handle_.IsValid()) return ScopedInterfaceEndpointHandle();
  handle_.SetAssociationEventHandler({});
  if (controller_) {
    controller_ = nullptr;
    handle_.GroupController()->DetachClient(handle_);
  }
  return std::move(handle_);
}

// After the largest 64-bit id the counter wraps to 0; the next call then returns 1 and leaves 2
// behind.
uint64_t InterfaceEndpointClient::TakeRequestId() {
  uint64_t id = next_request_id_;
  // Request ids are never 0: the counter skips it when it wraps.
  if (id == 0) id = 1;
  next_request_id_ = id + 1;
  return id;
}

namespace {

constexpr char kFlowCategory[] = "toplevel.flow,lumom.flow";

// A synchronous request's sender waits for its reply inside the send.
bool IsSyncRequest(uint32_t flags) {
  // The reply to a synchronous request carries the sync flag too, so that flag alone does not
  // identify a waiting sender.
  return (flags & kMessageIsSync) && !(flags & kMessageIsResponse);
}

}  // namespace

bool InterfaceEndpointClient::SendMessage(Message* message) {
  return SendMessageThrough(this, message);
}

// Lets a message go through a receiver other than the client while keeping the same trace events
// around it.
bool InterfaceEndpointClient::SendMessageThrough(MessageReceiver* receiver,
                                                 Message* message) {
  // Read first: sending empties the message.
  const base::trace_event::Flow flow =
      base::trace_event::Flow::Global(message->GetTraceId());
  const bool sync = IsSyncRequest(message->flags());
  base::trace_event::TraceFlowEvent(kFlowCategory, "Send lumo message", flow);
  const bool result = receiver->Accept(message);
  // For a synchronous request the accept above returns only after the wait, so this marks its end.
  // It is emitted even when the call failed.
  if (sync) {
    base::trace_event::TraceFlowEvent(kFlowCategory, "Receive lumo sync reply",
                                      flow);
  }
  return result;
}

bool InterfaceEndpointClient::SendMessageWithResponder(
    Message* message, std::unique_ptr<MessageResponder> responder) {
  const base::trace_event::Flow flow =
      base::trace_event::Flow::Global(message->GetTraceId());
  const bool sync = IsSyncRequest(message->flags());
  base::trace_event::TraceFlowEvent(kFlowCategory, "Send lumo message", flow);
  const bool result = AcceptWithResponder(message, std::move(responder));
  if (sync) {
    base::trace_event::TraceFlowEvent(kFlowCategory, "Receive lumo sync reply",
                                      flow);
  }
  return result;
}

bool InterfaceEndpointClient::Accept(Message* message) {
  // Replies to control requests go through here too; the peer never
  // acknowledges them. Read first: sending empties the message.
  const bool counts = idle_handler_ && !message->IsControlMessage();
  if (!SendControlMessage(message)) return false;
  // Counted only after a successful send, since a message that never left will not be
  // acknowledged.
  if (counts) ++unacked_count_;
  return true;
}

// The send without the idle count, which Accept adds on top. Returns false when the endpoint has
// failed, has no controller or the controller refuses the message.
bool InterfaceEndpointClient::SendControlMessage(Message* message) {
  CHECK(task_runner_->IsOnCurrentSequence());
  CHECK(!handle_.IsPendingAssociation())
      << "a send before the endpoint was associated";
  EndpointGroupController* group = handle_.GroupController();
  // Done before the error check, so that the endpoints travelling in a message that cannot be sent
  // are attached by the time their peers are told of the closure.
  message->AttachHandlesForSend(group);
  if (encountered_error_) {
    message->NotifyPeerClosureOfAttachedEndpoints(group);
    return false;
  }
  InitControllerIfNecessary();
  if (!controller_) return false;
  message->set_interface_name(interface_name_);
  if (!controller_->SendMessage(message)) {
    message->NotifyPeerClosureOfAttachedEndpoints(group);
    return false;
  }
  return true;
}

bool InterfaceEndpointClient::AcceptWithResponder(
    Message* message, std::unique_ptr<MessageResponder> responder) {
  return SendWithResponder(message, std::move(responder), false);
}

bool InterfaceEndpointClient::SendControlMessageWithResponder(
    Message* message, std::unique_ptr<MessageResponder> responder) {
  return SendWithResponder(message, std::move(responder), true);
}

// The result means different things by kind: for an asynchronous request, true says it was sent;
// for a synchronous one, that its reply arrived. On failure the responder is destroyed unrun.
bool InterfaceEndpointClient::SendWithResponder(
    Message* message, std::unique_ptr<MessageResponder> responder,
    bool is_control) {
  CHECK(task_runner_->IsOnCurrentSequence());
  CHECK(!handle_.IsPendingAssociation())
      << "a send before the endpoint was associated";
  EndpointGroupController* group = handle_.GroupController();
  message->AttachHandlesForSend(group);
  if (encountered_error_) {
    message->NotifyPeerClosureOfAttachedEndpoints(group);
    return false;
  }
  InitControllerIfNecessary();
  if (!controller_) return false;
  const uint64_t request_id = TakeRequestId();
  message->set_request_id(request_id);
  message->set_interface_name(interface_name_);
  // The name and flags are read before the send, which empties the message; the name is later
  // compared with that of the reply.
  const uint32_t name = message->name();
  const bool is_sync = message->has_flag(kMessageIsSync);
  // The exclusive wait is keyed by this request's id; the other one watches the flag that the
  // arriving reply sets.
  const bool exclusive =
      message->has_flag(kMessageNoInterrupt) || !SyncCallInterruptsEnabled();
  if (!controller_->SendMessage(message)) {
    message->NotifyPeerClosureOfAttachedEndpoints(group);
    return false;
  }
  if (!is_control && idle_handler_) ++unacked_count_;
  if (!is_sync) {
    // Registering after the send loses no reply: incoming messages are dispatched on this same
    // sequence, so none can be handled before this returns.
    base::AutoLock lock(responders_lock_);
    async_responders_.try_emplace(request_id,
                                  PendingResponder{name, std::move(responder)});
    return true;
  }
  // The slot keeps a pointer to this local, so it must not outlive the call. It is erased below,
  // or goes with the client if that is destroyed during the wait.
  bool response_received = false;
  sync_responses_.try_emplace(
      request_id, std::make_unique<SyncResponseSlot>(
                      SyncResponseSlot{name, Message(), &response_received}));
  base::WeakHandle<InterfaceEndpointClient> self =
      weak_factory_.GetWeakHandle();
  // How the wait ended adds nothing: whether the reply came is read from its
  // slot below.
  if (exclusive) {
    static_cast<void>(controller_->SyncWaitExclusive(request_id));
  } else {
    static_cast<void>(controller_->SyncWatch(response_received));
  }
  // The responder goes unrun when the client went away during the wait.
  if (!self.IsValid()) return false;
  // Looked up afresh by id, because calls made during the wait may have added or removed slots.
  auto slot = sync_responses_.find(request_id);
  bool answered = false;
  if (slot != sync_responses_.end()) {
    if (response_received) {
      // The call is answered once its reply arrived; what the caller's
      // responder does with it is the caller's.
      static_cast<void>(responder->Accept(&slot->second->response));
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

// Records tracing and latency first, then dispatches by kind: requests that expect a reply,
// replies, control messages, and finally one-way messages. False means the message was rejected.
bool InterfaceEndpointClient::HandleValidatedMessage(Message* message) {
  // The dispatch is a slice of its own, named by the interface.
  static constexpr char kTraceCategory[] = "toplevel,lumom";
  std::optional<base::trace_event::ScopedTraceSlice> slice;
  if (trace_name_function_ && base::trace_event::IsCategoryEnabled(kTraceCategory)) {
    slice.emplace(kTraceCategory, trace_name_function_(*message));
  }
  // The sender stamped a sampled message with its creation time.
  if (const int64_t created = message->creation_time(); created > 0) {
    base::RecordHistogramCustomMicrosecondsTimes(
        "Lumo.EndToEndLatencyUs.Default",
        base::MonotonicNow() - base::MonotonicTime::FromMicroseconds(created),
        base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromMicroseconds(1000000), 100);
  }
  // A long task reports which interface and method it served.
  if (!message->has_flag(kMessageIsSync)) {
    base::LongTaskTracker::AttachIpcDetails(
        interface_name_,
        method_info_function_ ? method_info_function_(*message) : nullptr,
        message->has_flag(kMessageIsResponse));
  }
  // Messages still arriving after the error are turned away before they reach any receiver or
  // responder.
  if (encountered_error_) return false;
  const bool is_control = ControlMessageHandler::IsControlMessage(message);
  const bool expects_response = message->has_flag(kMessageExpectsResponse);
  // Taken before the dispatch, since afterwards it is the only way to tell whether `this` still
  // exists.
  base::WeakHandle<InterfaceEndpointClient> self =
      weak_factory_.GetWeakHandle();
  bool result = false;
  if (expects_response) {
    // From here on the request must be answered: any path that drops the thunk without a reply
    // raises the connection error.
    auto thunk = std::make_unique<ResponderThunk>(self, task_runner_);
    if (is_control) {
      return control_handler_.AcceptWithResponder(message, std::move(thunk));
    }
    if (!incoming_receiver_) return false;
    if (idle_group_) thunk->set_idle_group(idle_group_);
    result = incoming_receiver_->AcceptWithResponder(message, std::move(thunk));
    // The stub may have destroyed this client.
    if (!self.IsValid()) return result;
    return AfterDispatch(result, expects_response);
  }
  if (message->has_flag(kMessageIsResponse)) {
    const uint64_t request_id = message->request_id();
    // A synchronous reply is only stored here. Its sender is still inside SendWithResponder and
    // runs the responder itself once the wait ends. A reply without a slot, or under another
    // method's name, is rejected.
    if (message->has_flag(kMessageIsSync)) {
      auto slot = sync_responses_.find(request_id);
      if (slot == sync_responses_.end() ||
          slot->second->name != message->name()) {
        return false;
      }
      // The message is stored before the flag is raised, so a raised flag means that the response
      // is there to read.
      slot->second->response = std::move(*message);
      *slot->second->response_received = true;
      return true;
    }
    // The entry is moved out under the lock and run after it is released, because a responder may
    // send a new request, which takes the same lock.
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
  if (is_control) return control_handler_.Accept(message);
  if (!incoming_receiver_) return false;
  result = incoming_receiver_->Accept(message);
  if (!self.IsValid()) return result;
  return AfterDispatch(result, expects_response);
}

// Runs only for messages given to the incoming receiver; control messages and replies return
// earlier and are not acknowledged. Without an idle group, or for a rejected message, it just
// passes the result on.
bool InterfaceEndpointClient::AfterDispatch(bool result,
                                            bool expects_response) {
  if (!result || !idle_group_) return result;
  control_proxy_.SendMessageAck();
  // A request keeps the group busy until its responder is gone.
  if (!expects_response) MaybeStartIdleTimer();
  return result;
}

bool InterfaceEndpointClient::HasPendingResponses() {
  base::AutoLock lock(responders_lock_);
  return !async_responders_.empty() || !sync_responses_.empty();
}

// Reports the end of the connection at most once. Later calls return at the flag, and so does one
// that follows CloseWithReason.
void InterfaceEndpointClient::NotifyError(
    const std::optional<DisconnectReason>& reason) {
  TRACE_EVENT("toplevel", "Closed lumo endpoint");
  CHECK(task_runner_->IsOnCurrentSequence());
  if (encountered_error_) return;
  encountered_error_ = true;
  // The interface's name on this frame, for a dump of a crash in the
  // handlers below.
  char interface_name[256];
  // Copies at most 255 characters. strncpy adds no terminator when the name fills that space, so
  // the next line sets one.
  std::strncpy(interface_name, interface_name_ ? interface_name_ : "",
               sizeof(interface_name) - 1);
  interface_name[sizeof(interface_name) - 1] = '\0';
  // Empty, but it takes the buffer's address and claims to touch memory, which keeps the compiler
  // from dropping the copy.
  asm volatile("" : : "r"(interface_name) : "memory");
  std::map<uint64_t, PendingResponder> responders;
  {
    base::AutoLock lock(responders_lock_);
    // Emptied under the lock, so the handlers below find no asynchronous request pending, and the
    // responders are destroyed without the lock held.
    responders.swap(async_responders_);
  }
  // A pending flush completes first, and its callback may destroy this
  // client; the handlers then went with it.
  base::WeakHandle<InterfaceEndpointClient> self =
      weak_factory_.GetWeakHandle();
  control_proxy_.OnConnectionError();
  if (!self.IsValid()) return;
  // Only one of the two handlers runs, and the plain one wins if both are set. It is moved out
  // before it runs.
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

// Does nothing while the handle is pending or has no controller, since there is no connection to
// close.
void InterfaceEndpointClient::RaiseError() {
  if (handle_.IsPendingAssociation()) return;
  if (EndpointGroupController* group = handle_.GroupController()) {
    group->RaiseError();
  }
}

// An unknown id, such as that of a request already answered, is ignored. The responder is moved
// out so that its destructor may call back into this client without meeting the held lock.
void InterfaceEndpointClient::ForgetAsyncRequest(uint64_t request_id) {
  std::unique_ptr<MessageResponder> responder;
  {
    base::AutoLock lock(responders_lock_);
    auto it = async_responders_.find(request_id);
    if (it == async_responders_.end()) return;
    responder = std::move(it->second.responder);
    async_responders_.erase(it);
  }
  // Destroyed unrun, after the lock.
}

void InterfaceEndpointClient::CloseWithReason(uint32_t custom_reason,
                                              const std::string& description) {
  CHECK(task_runner_->IsOnCurrentSequence());
  // Set before the handle is given up, so that closing from this side does not run the client's
  // own error handler.
  encountered_error_ = true;
  PassHandle().ResetWithReason(custom_reason, description);
}

// The sending half of idle tracking: asks the peer to report when it has been idle for `timeout`.
// The handler is in place and the count back at 0 before the request leaves, so the count covers
// only messages sent from now on.
void InterfaceEndpointClient::EnableIdleTracking(
    base::TimeDelta timeout, base::ReusableClosure idle_handler) {
  CHECK(task_runner_->IsOnCurrentSequence());
  idle_handler_ = std::move(idle_handler);
  unacked_count_ = 0;
  control_proxy_.SendRunOrClosePipe(IdleTrackingRequest{timeout});
}

// The receiving half. The callback is used up by the first request, which creates the group; a
// later request only changes the timeout.
bool InterfaceEndpointClient::StartIdleTracking(base::TimeDelta timeout) {
  if (idle_tracking_callback_) {
    ConnectionGroup::Ref group = ConnectionGroup::Create(
        base::BindReusable(&InterfaceEndpointClient::MaybeStartIdleTimer,
                           weak_factory_.GetWeakHandle()),
        task_runner_);
    idle_group_ = group.WeakCopy();
    std::move(idle_tracking_callback_).Run(group.WeakCopy());
  }
  idle_timeout_ = timeout;
  return true;
}

// Called after a one-way message and when the group's references are gone. A busy group cancels a
// running timer; an idle one gets a new timer in place of the old, so the full timeout starts
// over.
void InterfaceEndpointClient::MaybeStartIdleTimer() {
  if (!idle_group_ || !idle_group_.HasZeroRefs()) {
    idle_timer_.reset();
    return;
  }
  CHECK(idle_timeout_.has_value()) << "idle tracking without a timeout";
  idle_timer_ = idle_tick_clock_
                    ? std::make_unique<base::OneShotTimer>(idle_tick_clock_)
                    : std::make_unique<base::OneShotTimer>();
  idle_timer_->Start(
      base::SourceLocation("MaybeStartIdleTimer", __FILE__, __LINE__),
      *idle_timeout_,
      base::BindSingleUse(&InterfaceEndpointClient::OnIdleTimerFired,
                          weak_factory_.GetWeakHandle()));
}

void InterfaceEndpointClient::OnIdleTimerFired() {
  // Checked again because a request that arrived after the timer started makes the group busy
  // without stopping the timer.
  if (idle_group_ && idle_group_.HasZeroRefs()) {
    control_proxy_.SendIdleNotification();
  }
}

// An acknowledgement must match a counted send: after two such sends, the third acknowledgement
// returns false, as does any while tracking is off.
bool InterfaceEndpointClient::OnMessageAck() {
  if (!idle_handler_ || unacked_count_ == 0) return false;
  --unacked_count_;
  return true;
}

bool InterfaceEndpointClient::OnPeerIdle() {
  if (!idle_handler_) return false;
  // Messages still unacknowledged were on their way when the peer sent its notice, so it is not
  // idle after all. The notice is then ignored but still accepted.
  if (unacked_count_ == 0) idle_handler_.Run();
  return true;
}

}  // namespace lumo
