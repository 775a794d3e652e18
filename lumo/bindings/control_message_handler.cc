/*
 * Validates interface-control messages and acts on them. Both entry points go through
 * ValidateControlRequest, each with its own message name and checks, and only then does a Handle
 * method read the payload. A run request is answered through its responder, while a run-or-close
 * notice is answered by the returned bool alone. The version comes from the handler itself; idle
 * tracking and acknowledgements are passed to owner_.
 */
#include "lumo/bindings/control_message_handler.h"

#include <optional>

#include "lumo/bindings/interface_control_message.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/validation_errors.h"
#include "lumo/bindings/validation_util.h"

namespace lumo {

namespace {

constexpr char kRequestValidator[] = "ControlRequestValidator";

// Flags, then name, then payload.
template <typename FlagCheck, typename PayloadCheck>
bool ValidateControlRequest(Message* message, uint32_t name,
                            FlagCheck check_flags,
                            PayloadCheck check_payload) {
  ValidationContext context(message->payload(), message->payload_num_bytes(),
                            0, 0, message, kRequestValidator);
  // Flags come first, so a message with both bad flags and a wrong name is reported for its flags.
  if (!check_flags(message, &context)) return false;
  if (message->name() != name) {
    ReportValidationError(&context,
                          VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD);
    return false;
  }
  // Runs last because the payload's layout is known only once the name has matched.
  return check_payload(message->payload(), &context);
}

}  // namespace

bool ControlMessageHandler::IsControlMessage(const Message* message) {
  return message->name() == kRunMessageId ||
         message->name() == kRunOrClosePipeMessageId;
}

// A run request that lands here without a responder passes the flag check but fails on its name.
bool ControlMessageHandler::Accept(Message* message) {
  if (!ValidateControlRequest(message, kRunOrClosePipeMessageId,
                              ValidateRequestWithoutResponse,
                              ValidateRunOrClosePipeRequest)) {
    return false;
  }
  return HandleRunOrClosePipe(message);
}

// The payload must already be validated, since it is read here without further checks.
bool ControlMessageHandler::HandleRunOrClosePipe(Message* message) {
  const RunOrClosePipeInput input = ReadRunOrClosePipeRequest(*message);
  switch (input.tag) {
    case RunOrClosePipeInput::kVersionRequirement:
      // A receiver at version 4 meets requirements 0 to 4; 5 returns false.
      return interface_version_ >= input.get_version_requirement().version;
    case RunOrClosePipeInput::kIdleTrackingRequest:
      return owner_->StartIdleTracking(
          input.get_idle_tracking_request().timeout);
    case RunOrClosePipeInput::kMessageAcknowledgement:
      return owner_->OnMessageAck();
    case RunOrClosePipeInput::kIdleNotification:
      return owner_->OnPeerIdle();
  }
  // Reached only by a tag with no case above; validation refuses tag 4, for example, before this.
  return false;
}

bool ControlMessageHandler::AcceptWithResponder(
    Message* message, std::unique_ptr<MessageResponder> responder) {
  if (!ValidateControlRequest(message, kRunMessageId,
                              ValidateRequestExpectingResponse,
                              ValidateRunRequest)) {
    return false;
  }
  return HandleRun(message, std::move(responder));
}

bool ControlMessageHandler::HandleRun(
    Message* message, std::unique_ptr<MessageResponder> responder) {
  std::optional<RunOutput> output;
  // A flush is answered with no output: the reply alone says that every
  // message sent before it has been dispatched.
  if (ReadRunRequest(*message).is_version_query()) {
    output = VersionQueryResult{interface_version_};
  }
  // Carries the request's id so that the sender can match the reply to its request.
  Message reply = BuildRunResponseMessage(message->request_id(), output);
  // The request itself was handled; a reply that cannot be sent means the
  // pipe is gone, which its own error path reports.
  static_cast<void>(responder->Accept(&reply));
  return true;
}

}  // namespace lumo
