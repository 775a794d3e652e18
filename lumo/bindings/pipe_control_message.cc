#include "lumo/bindings/pipe_control_message.h"

#include <cstring>
#include <vector>

#include "lumo/bindings/multiplex_router.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_util.h"

namespace lumo {

namespace {

struct PipeControlRequestData {
  StructHeader header;
  uint32_t union_size;
  uint32_t tag;
  WirePointer member;
};
static_assert(sizeof(PipeControlRequestData) == 24);

struct PeerEndpointClosedData {
  StructHeader header;
  uint32_t id;
  uint32_t padding;
  WirePointer disconnect_reason;
};
static_assert(sizeof(PeerEndpointClosedData) == 24);

struct DisconnectReasonData {
  StructHeader header;
  uint32_t custom_reason;
  uint32_t padding;
  WirePointer description;
};
static_assert(sizeof(DisconnectReasonData) == 24);

struct FlushData {
  StructHeader header;
  uint32_t flush_pipe;
  uint32_t padding;
};
static_assert(sizeof(FlushData) == 16);

template <typename T>
T* At(MessageBuffer* buffer, size_t offset) {
  return reinterpret_cast<T*>(buffer->data() + offset);
}

bool ValidateHandleStruct(const void* data, ValidationContext* context) {
  if (!ValidateStructVersion(data, sizeof(FlushData), context)) return false;
  const uint32_t handle = static_cast<const FlushData*>(data)->flush_pipe;
  return ValidateHandleNonNullable(handle, 1, context) &&
         ValidateHandleIndex(handle, context);
}

bool ValidateDisconnectReason(const WirePointer& pointer,
                              ValidationContext* context) {
  if (!pointer.offset) return true;
  if (!context->EnterPointer()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  bool ok = ValidatePointer(pointer, context) &&
            ValidateStructVersion(pointer.Get(), sizeof(DisconnectReasonData),
                                  context);
  if (ok) {
    const auto* reason =
        reinterpret_cast<const DisconnectReasonData*>(pointer.Get());
    ok = ValidateNonNullPointer(reason->description, 2, context) &&
         ValidateSignedByteArray(reason->description.Get(), context);
  }
  context->LeavePointer();
  return ok;
}

bool ValidatePeerEndpointClosed(const WirePointer& pointer,
                                ValidationContext* context) {
  if (!context->EnterPointer()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  bool ok = ValidatePointer(pointer, context) &&
            ValidateStructVersion(pointer.Get(), sizeof(PeerEndpointClosedData),
                                  context);
  if (ok) {
    ok = ValidateDisconnectReason(
        reinterpret_cast<const PeerEndpointClosedData*>(pointer.Get())
            ->disconnect_reason,
        context);
  }
  context->LeavePointer();
  return ok;
}

}  // namespace

Message ConstructPeerEndpointClosedMessage(
    uint32_t interface_id, const std::optional<DisconnectReason>& reason) {
  Message message(kPipeControlMessageName, 0, 0);
  MessageBuffer* buffer = message.payload_buffer();
  const size_t request = buffer->Allocate(sizeof(PipeControlRequestData));
  *At<PipeControlRequestData>(buffer, request) = {
      {sizeof(PipeControlRequestData), 0}, 16, kPeerEndpointClosedTag, {0}};
  const size_t closed = buffer->Allocate(sizeof(PeerEndpointClosedData));
  *At<PeerEndpointClosedData>(buffer, closed) = {
      {sizeof(PeerEndpointClosedData), 0}, interface_id, 0, {0}};
  SetPointer(buffer, request + offsetof(PipeControlRequestData, member),
             closed);
  if (reason) {
    const size_t data = buffer->Allocate(sizeof(DisconnectReasonData));
    *At<DisconnectReasonData>(buffer, data) = {
        {sizeof(DisconnectReasonData), 0}, reason->custom_reason, 0, {0}};
    SetPointer(buffer,
               closed + offsetof(PeerEndpointClosedData, disconnect_reason),
               data);
    const size_t text = SerializeString(reason->description, buffer);
    SetPointer(buffer, data + offsetof(DisconnectReasonData, description),
               text);
  }
  message.set_interface_id(kInvalidInterfaceId);
  message.set_interface_name("PipeControlMessageProxy");
  message.AttachHandlesForSend();
  return message;
}

void PipeControlMessageProxy::NotifyPeerEndpointClosed(
    uint32_t interface_id, const std::optional<DisconnectReason>& reason) {
  Message message = ConstructPeerEndpointClosedMessage(interface_id, reason);
  message.set_interface_name("PipeControlMessageProxy");
  receiver_->Accept(&message);
}

bool ValidatePipeControlRequest(const void* data, ValidationContext* context) {
  if (!data) return true;
  if (!ValidateStructVersion(data, sizeof(PipeControlRequestData), context)) {
    return false;
  }
  const auto* request = static_cast<const PipeControlRequestData*>(data);
  if (request->union_size == 0) {
    ReportNullOrInvalidField(context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                             1);
    return false;
  }
  if (context->ExceedsMaxDepth()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  switch (request->tag) {
    case kPeerEndpointClosedTag:
      if (!request->member.offset) {
        ReportNullOrInvalidField(context,
                                 VALIDATION_ERROR_UNEXPECTED_NULL_POINTER, 1);
        return false;
      }
      return ValidatePeerEndpointClosed(request->member, context);
    case kPauseUntilFlushTag:
    case kAsyncFlushTag:
      if (!request->member.offset) {
        ReportNullOrInvalidField(context,
                                 VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                                 static_cast<int>(request->tag) + 1);
        return false;
      }
      return ValidatePointer(request->member, context) &&
             ValidateHandleStruct(request->member.Get(), context);
    default:
      ReportValidationError(context, VALIDATION_ERROR_UNKNOWN_UNION_TAG,
                            "unknown tag in RunOrClosePipeInput");
      return false;
  }
}

std::optional<uint32_t> PeerClosedIdOf(const Message& message) {
  if (message.interface_id() != kInvalidInterfaceId ||
      message.name() != kPipeControlMessageName) {
    return std::nullopt;
  }
  // The payload is checked in a copy when it is not aligned.
  std::vector<uint64_t> aligned;
  const uint8_t* payload = message.payload();
  const size_t size = message.payload_num_bytes();
  if (reinterpret_cast<uintptr_t>(payload) % 8) {
    aligned.resize((size + 7) / 8);
    std::memcpy(aligned.data(), payload, size);
    payload = reinterpret_cast<const uint8_t*>(aligned.data());
  }
  ValidationContext context(payload, size, 0, 0, nullptr, "");
  if (!ValidatePipeControlRequest(payload, &context)) return std::nullopt;
  const auto* request =
      reinterpret_cast<const PipeControlRequestData*>(payload);
  if (request->tag != kPeerEndpointClosedTag) return std::nullopt;
  return reinterpret_cast<const PeerEndpointClosedData*>(request->member.Get())
      ->id;
}

bool PipeControlMessageHandler::IsPipeControlMessage(const Message* message) {
  return message->interface_id() == kInvalidInterfaceId;
}

bool PipeControlMessageHandler::Accept(Message* message) {
  ValidationContext context(message->payload(), message->payload_num_bytes(),
                            message->handles().size(), 0, message,
                            description_);
  if (message->name() != kPipeControlMessageName) return false;
  if (!ValidateRequestWithoutResponse(message, &context)) return false;
  if (!ValidatePipeControlRequest(message->payload(), &context)) return false;
  const auto* request =
      reinterpret_cast<const PipeControlRequestData*>(message->payload());
  const uint8_t* member = request->member.Get();
  switch (request->tag) {
    case kPeerEndpointClosedTag: {
      const auto* closed =
          reinterpret_cast<const PeerEndpointClosedData*>(member);
      std::optional<DisconnectReason> reason;
      if (const uint8_t* data = closed->disconnect_reason.Get()) {
        const auto* wire = reinterpret_cast<const DisconnectReasonData*>(data);
        reason = DisconnectReason{
            wire->custom_reason,
            std::string(ReadStringView(reinterpret_cast<const ArrayHeader*>(
                wire->description.Get())))};
      }
      return delegate_->OnPeerEndpointClosed(closed->id, reason);
    }
    case kPauseUntilFlushTag: {
      ScopedHandle pipe;
      ReadHandleField(reinterpret_cast<const FlushData*>(member)->flush_pipe,
                      message, &pipe);
      return delegate_->WaitForFlushToComplete(std::move(pipe));
    }
    case kAsyncFlushTag: {
      // Nothing to do; the flush pipe closes with the message.
      ScopedHandle pipe;
      ReadHandleField(reinterpret_cast<const FlushData*>(member)->flush_pipe,
                      message, &pipe);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace lumo
