#ifndef LUMO_BINDINGS_INTERFACE_ENDPOINT_CLIENT_H_
#define LUMO_BINDINGS_INTERFACE_ENDPOINT_CLIENT_H_

// The object behind every bound endpoint, sending and receiving alike: it
// gives each request that expects a reply an id and keeps its responder,
// runs incoming messages through its dispatcher to the stub, hands replies
// to their responders, waits for synchronous replies, answers the
// interface-control messages, keeps the idle-tracking state and turns a
// connection error into one call of the error handler.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "lumo/bindings/connection_group.h"
#include "lumo/bindings/control_message_handler.h"
#include "lumo/bindings/control_message_proxy.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/message_dispatcher.h"
#include "lumo/bindings/pipe_control_message.h"
#include "lumo/bindings/scoped_interface_endpoint_handle.h"

namespace lumo {

class EndpointController;
class MultiplexRouter;

// The hash of one method of an interface.
using MethodHashFunction = uint32_t (*)();
// An interface's map from a message to the hash function of its method;
// null for a name that is none of the interface's methods.
using MessageMethodInfoFunction = MethodHashFunction (*)(const Message& message);
// An interface's name for the trace event that spans a message's dispatch.
using MessageTraceNameFunction = const char* (*)(const Message& message);

class InterfaceEndpointClient : public MessageReceiverWithResponder {
 public:
  // The client of the endpoint `handle` names. `incoming_receiver` is the
  // stub, null on the calling side; `payload_validator` checks every
  // incoming message first; `sync_method_ordinals` are the methods the
  // peer may call synchronously. A handle that waits for association is
  // attached once it is associated.
  InterfaceEndpointClient(
      ScopedInterfaceEndpointHandle handle,
      MessageReceiverWithResponder* incoming_receiver,
      std::unique_ptr<MessageReceiver> payload_validator,
      std::span<const uint32_t> sync_method_ordinals,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      uint32_t interface_version, const char* interface_name,
      MessageMethodInfoFunction method_info_function = nullptr,
      MessageTraceNameFunction trace_name_function = nullptr);
  // The client of `router`'s primary endpoint.
  InterfaceEndpointClient(
      MultiplexRouter* router, MessageReceiverWithResponder* incoming_receiver,
      std::unique_ptr<MessageReceiver> payload_validator,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      const char* interface_name,
      MessageMethodInfoFunction method_info_function = nullptr,
      MessageTraceNameFunction trace_name_function = nullptr);
  // `interface_version` answers the peer's version queries and
  // requirements.
  InterfaceEndpointClient(
      MultiplexRouter* router, MessageReceiverWithResponder* incoming_receiver,
      std::unique_ptr<MessageReceiver> payload_validator,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      uint32_t interface_version, const char* interface_name,
      MessageMethodInfoFunction method_info_function = nullptr,
      MessageTraceNameFunction trace_name_function = nullptr);
  InterfaceEndpointClient(const InterfaceEndpointClient&) = delete;
  InterfaceEndpointClient& operator=(const InterfaceEndpointClient&) = delete;
  ~InterfaceEndpointClient() override;

  using ErrorWithReasonHandler =
      base::SingleUseCallback<void(uint32_t, const std::string&)>;

  // The plain handler wins when both are set.
  void set_connection_error_handler(base::SingleUseClosure handler) {
    error_handler_ = std::move(handler);
  }
  void set_connection_error_with_reason_handler(
      ErrorWithReasonHandler handler) {
    error_with_reason_handler_ = std::move(handler);
  }
  bool encountered_error() const { return encountered_error_; }
  const char* interface_name() const { return interface_name_; }
  const ScopedInterfaceEndpointHandle& handle() const { return handle_; }
  // Whether the peer may call `name` synchronously.
  bool IsSyncMethod(uint32_t name) const;
  bool WantsSerializedMessages() override;
  // The handle back, the client detached; invalid when there is none.
  ScopedInterfaceEndpointHandle PassHandle();
  MessageDispatcher* dispatcher() { return &dispatcher_; }

  // The generated proxies' entries.
  // Both mark the send on the message's trace flow and answer false when
  // the message was not sent; a proxy leaves that to the connection's
  // error handling and says so where it drops the answer.
  [[nodiscard]] bool SendMessage(Message* message);
  // The same send through another receiver: a reply goes this way through
  // the responder that carries it back.
  [[nodiscard]] static bool SendMessageThrough(MessageReceiver* receiver,
                                               Message* message);
  // A synchronous request (flags bit 2) returns once its reply ran the
  // responder: false when the wait ended without a reply.
  [[nodiscard]] bool SendMessageWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder);

  [[nodiscard]] bool Accept(Message* message) override;
  [[nodiscard]] bool AcceptWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder) override;
  // The same for interface-control messages, which the idle accounting
  // leaves out.
  [[nodiscard]] bool SendControlMessage(Message* message);
  [[nodiscard]] bool SendControlMessageWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder);

  ControlMessageProxy* control_proxy() { return &control_proxy_; }
  // Completes once the peer has dispatched everything sent before.
  void FlushAsyncForTesting(base::SingleUseClosure callback) {
    control_proxy_.FlushAsyncForTesting(std::move(callback));
  }
  void FlushForTesting() { control_proxy_.FlushForTesting(); }

  // Idle tracking. The sending side asks the peer to track idleness and
  // gets `idle_handler` run when the peer reports itself idle with every
  // message acknowledged.
  void EnableIdleTracking(base::TimeDelta timeout,
                          base::ReusableClosure idle_handler);
  // The receiving side: run with the group made when the peer asks for
  // idle tracking, so that the pipe's connector can hand it out.
  using IdleTrackingCallback =
      base::SingleUseCallback<void(ConnectionGroup::Ref)>;
  void SetIdleTrackingCallback(IdleTrackingCallback callback) {
    idle_tracking_callback_ = std::move(callback);
  }
  // From the control message handler.
  [[nodiscard]] bool StartIdleTracking(base::TimeDelta timeout);
  [[nodiscard]] bool OnMessageAck();
  [[nodiscard]] bool OnPeerIdle();
  void MaybeStartIdleTimer();
  void set_idle_tick_clock_for_testing(base::MonotonicClockSource* clock) {
    idle_tick_clock_ = clock;
  }
  uint32_t unacked_count_for_testing() const { return unacked_count_; }

  // From the router, on the client's sequence.
  [[nodiscard]] bool HandleIncomingMessage(Message* message);
  void NotifyError(
      const std::optional<DisconnectReason>& reason = std::nullopt);
  void RaiseError();
  // Drops the responder of one request unrun; any sequence.
  void ForgetAsyncRequest(uint64_t request_id);
  // Whether a request still waits for its reply, asynchronous or
  // synchronous; any sequence.
  bool HasPendingResponses();
  // Tells the peer why and closes the endpoint; no local handler runs.
  void CloseWithReason(uint32_t custom_reason, const std::string& description);
  // The handle's association events.
  void OnAssociationEvent(AssociationEvent event);

  uint64_t next_request_id_for_testing() const { return next_request_id_; }
  // The router endpoint this client sends through; null before the first
  // send.
  EndpointController* controller_for_testing() { return controller_; }
  void set_next_request_id_for_testing(uint64_t id) { next_request_id_ = id; }

 private:
  class ResponderThunk;
  // The dispatcher's sink.
  class IncomingMessageThunk : public MessageReceiver {
   public:
    explicit IncomingMessageThunk(InterfaceEndpointClient* client)
        : client_(client) {}
    [[nodiscard]] bool Accept(Message* message) override {
      return client_->HandleValidatedMessage(message);
    }

   private:
    InterfaceEndpointClient* client_;
  };

  struct SyncResponseSlot {
    uint32_t name;
    Message response;
    bool* response_received;
  };

  struct PendingResponder {
    uint32_t name;
    std::unique_ptr<MessageResponder> responder;
  };

  [[nodiscard]] bool HandleValidatedMessage(Message* message);
  // Attaches to the handle's router unless attached or still pending.
  void InitControllerIfNecessary();
  [[nodiscard]] bool SendWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder,
      bool is_control);
  uint64_t TakeRequestId();
  void OnIdleTimerFired();
  // The acknowledgement and idle timer of a dispatched ordinary message.
  [[nodiscard]] bool AfterDispatch(bool result, bool expects_response);

  std::vector<uint32_t> sync_method_ordinals_;
  ScopedInterfaceEndpointHandle handle_;
  EndpointController* controller_ = nullptr;
  MessageReceiverWithResponder* incoming_receiver_;
  IncomingMessageThunk thunk_{this};
  MessageDispatcher dispatcher_{&thunk_};
  base::Lock responders_lock_;
  std::map<uint64_t, PendingResponder> async_responders_;
  std::map<uint64_t, std::unique_ptr<SyncResponseSlot>> sync_responses_;
  uint64_t next_request_id_ = 1;
  base::SingleUseClosure error_handler_;
  ErrorWithReasonHandler error_with_reason_handler_;
  bool encountered_error_ = false;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  ControlMessageProxy control_proxy_{this};
  ControlMessageHandler control_handler_;
  base::ReusableClosure idle_handler_;
  IdleTrackingCallback idle_tracking_callback_;
  std::optional<base::TimeDelta> idle_timeout_;
  std::unique_ptr<base::OneShotTimer> idle_timer_;
  base::MonotonicClockSource* idle_tick_clock_ = nullptr;
  // Weak: its strong count is the requests in flight and the receivers
  // bound from this pipe's messages.
  ConnectionGroup::Ref idle_group_;
  uint32_t unacked_count_ = 0;
  const char* interface_name_;
  const MessageMethodInfoFunction method_info_function_;
  const MessageTraceNameFunction trace_name_function_;
  base::WeakHandleFactory<InterfaceEndpointClient> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_INTERFACE_ENDPOINT_CLIENT_H_
