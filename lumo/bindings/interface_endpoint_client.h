#ifndef LUMO_BINDINGS_INTERFACE_ENDPOINT_CLIENT_H_
#define LUMO_BINDINGS_INTERFACE_ENDPOINT_CLIENT_H_

// The object behind every bound endpoint, sending and receiving alike: it
// gives each request that expects a reply an id and keeps its responder,
// runs incoming messages through its dispatcher to the stub, hands replies
// to their responders, waits for synchronous replies and turns a
// connection error into one call of the error handler.

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/lock.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/message_dispatcher.h"
#include "lumo/bindings/pipe_control_message.h"

namespace lumo {

class EndpointController;
class MultiplexRouter;

// What a request's responder implements: its Accept sends the reply.
class MessageResponder : public MessageReceiver {
 public:
  virtual bool IsConnected() = 0;
};

class MessageReceiverWithResponder : public MessageReceiver {
 public:
  virtual bool AcceptWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder) = 0;
};

class InterfaceEndpointClient : public MessageReceiverWithResponder {
 public:
  // `incoming_receiver` is the stub, null on the calling side;
  // `payload_validator` checks every incoming message first.
  InterfaceEndpointClient(
      MultiplexRouter* router, MessageReceiverWithResponder* incoming_receiver,
      std::unique_ptr<MessageReceiver> payload_validator,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      const char* interface_name);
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
  MessageDispatcher* dispatcher() { return &dispatcher_; }

  // The generated proxies' entries.
  bool SendMessage(Message* message) { return Accept(message); }
  // A synchronous request (flags bit 2) returns once its reply ran the
  // responder: false when the wait ended without a reply.
  bool SendMessageWithResponder(Message* message,
                                std::unique_ptr<MessageResponder> responder) {
    return AcceptWithResponder(message, std::move(responder));
  }

  bool Accept(Message* message) override;
  bool AcceptWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder) override;

  // From the router, on the client's sequence.
  bool HandleIncomingMessage(Message* message);
  void NotifyError(
      const std::optional<DisconnectReason>& reason = std::nullopt);
  void RaiseError();
  // Tells the peer why and closes the pipe; no local handler runs.
  void CloseWithReason(uint32_t custom_reason, const std::string& description);

  uint64_t next_request_id_for_testing() const { return next_request_id_; }
  void set_next_request_id_for_testing(uint64_t id) { next_request_id_ = id; }

 private:
  class ResponderThunk;
  // The dispatcher's sink.
  class IncomingMessageThunk : public MessageReceiver {
   public:
    explicit IncomingMessageThunk(InterfaceEndpointClient* client)
        : client_(client) {}
    bool Accept(Message* message) override {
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

  bool HandleValidatedMessage(Message* message);
  uint64_t TakeRequestId();

  MultiplexRouter* router_;
  EndpointController* controller_;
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
  const char* interface_name_;
  base::WeakHandleFactory<InterfaceEndpointClient> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_INTERFACE_ENDPOINT_CLIENT_H_
