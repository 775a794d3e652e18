#include "lumo/bindings/control_message_proxy.h"

#include <memory>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/validation_errors.h"
#include "lumo/bindings/validation_util.h"

namespace lumo {

ControlMessageProxy::~ControlMessageProxy() { RunFlushCallback(); }

void ControlMessageProxy::SendRun(const RunInput& input, RunCallback callback) {
  Message message = BuildRunRequestMessage(input);
  // A send fails only on a connection that has failed or is gone, which
  // its own error handling reports.
  (void)owner_->SendControlMessageWithResponder(
      &message, std::make_unique<RunResponseForwarder>(std::move(callback)));
}

void ControlMessageProxy::SendRunOrClosePipe(const RunOrClosePipeInput& input) {
  Message message = BuildRunOrClosePipeMessage(input);
  // A send fails only on a connection that has failed or is gone, which
  // its own error handling reports.
  (void)owner_->SendControlMessage(&message);
}

void ControlMessageProxy::SendMessageAck() {
  SendRunOrClosePipe(MessageAcknowledgement());
}

void ControlMessageProxy::SendIdleNotification() {
  SendRunOrClosePipe(IdleNotification());
}

void ControlMessageProxy::FlushAsyncForTesting(
    base::SingleUseClosure callback) {
  if (encountered_error_) {
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("FlushAsyncForTesting", __FILE__, __LINE__),
        std::move(callback));
    return;
  }
  pending_flush_callback_ = std::move(callback);
  // The forwarder lives no longer than the owner's responders, which die
  // with the owner and so before this proxy.
  SendRun(FlushRequest(),
          base::BindSingleUse(
              [](ControlMessageProxy* proxy, const std::optional<RunOutput>&) {
                proxy->RunFlushCallback();
              },
              this));
}

void ControlMessageProxy::FlushForTesting() {
  base::RunLoop run_loop(base::RunLoop::Type::RUNS_NESTED_TASKS);
  FlushAsyncForTesting(run_loop.QuitClosure());
  run_loop.Run();
}

void ControlMessageProxy::OnConnectionError() {
  encountered_error_ = true;
  RunFlushCallback();
}

void ControlMessageProxy::RunFlushCallback() {
  if (pending_flush_callback_) std::move(pending_flush_callback_).Run();
}

bool RunResponseForwarder::Accept(Message* message) {
  ValidationContext context(message->payload(), message->payload_num_bytes(),
                            0, 0, message, "ControlResponseValidator");
  if (!ValidateResponse(message, &context)) return false;
  if (message->name() != kRunMessageId) {
    ReportValidationError(&context,
                          VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD);
    return false;
  }
  if (!ValidateRunResponse(message->payload(), &context)) return false;
  std::move(callback_).Run(ReadRunResponse(*message));
  return true;
}

}  // namespace lumo
