#ifndef LUMO_BINDINGS_CONTROL_MESSAGE_PROXY_H_
#define LUMO_BINDINGS_CONTROL_MESSAGE_PROXY_H_

// Sends the interface-control messages of one endpoint client: flushes,
// message acknowledgements, idle notifications and the rest, and turns the
// reply of a run request into a callback.

#include <optional>

#include "base/functional/callback.h"
#include "lumo/bindings/interface_control_message.h"

namespace lumo {

class InterfaceEndpointClient;

class ControlMessageProxy {
 public:
  // Gets the reply's output, absent for a flush.
  using RunCallback =
      base::SingleUseCallback<void(const std::optional<RunOutput>&)>;

  explicit ControlMessageProxy(InterfaceEndpointClient* owner)
      : owner_(owner) {}
  ControlMessageProxy(const ControlMessageProxy&) = delete;
  ControlMessageProxy& operator=(const ControlMessageProxy&) = delete;
  // A flush still waiting completes now.
  ~ControlMessageProxy();

  void SendRun(const RunInput& input, RunCallback callback);
  void SendRunOrClosePipe(const RunOrClosePipeInput& input);
  void SendMessageAck();
  void SendIdleNotification();

  // Runs `callback` once the peer has dispatched everything sent before;
  // on a broken connection from a posted task.
  void FlushAsyncForTesting(base::SingleUseClosure callback);
  // The same, waiting in a nested run loop.
  void FlushForTesting();

  void OnConnectionError();

 private:
  void RunFlushCallback();

  InterfaceEndpointClient* owner_;
  bool encountered_error_ = false;
  base::SingleUseClosure pending_flush_callback_;
};

// The responder of a run request: validates the reply, then hands its
// output to the callback.
class RunResponseForwarder : public MessageResponder {
 public:
  explicit RunResponseForwarder(ControlMessageProxy::RunCallback callback)
      : callback_(std::move(callback)) {}
  [[nodiscard]] bool Accept(Message* message) override;
  bool IsConnected() override { return true; }

 private:
  ControlMessageProxy::RunCallback callback_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_CONTROL_MESSAGE_PROXY_H_
