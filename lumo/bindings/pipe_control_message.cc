/*
 * Builds, validates and reads the messages two routers exchange about their shared pipe: a closed
 * endpoint, or a flush that carries a pipe handle. To send, a request record is laid out in the
 * payload as a union struct followed by its member, joined by relative pointers, while a flush
 * pipe goes into the handle list. To receive, the handler validates the payload, reads it back
 * into a record and calls its delegate. The reader follows pointers without checking them, so
 * validation must come first. PeerClosedIdOf runs the same validation but only peeks at the id,
 * leaving the message as it was.
 */
#include "lumo/bindings/pipe_control_message.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/check.h"
#include "lumo/bindings/multiplex_router.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_util.h"

namespace lumo {

namespace {

// On the wire the union is a size, a tag and a pointer to the member. Size 0 marks a null union; a
// present one is written as 16, its own 4 + 4 + 8 bytes.
struct PipeControlRequestData {
  StructHeader header;
  uint32_t union_size;
  uint32_t tag;
  WirePointer member;
};
// An 8-byte header plus 4 + 4 + 8 makes 24. The builder allocates by this size and the validator
// compares against it, so a new field would change the wire format.
static_assert(sizeof(PipeControlRequestData) == 24);

struct PeerEndpointClosedData {
  StructHeader header;
  uint32_t id;
  // Puts the pointer that follows at offset 16, a multiple of 8.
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

// Gives a typed address for immediate use. The builder keeps offsets rather than pointers across
// Allocate calls, so it does not rely on the storage staying where it was.
template <typename T>
T* At(MessageBuffer* buffer, size_t offset) {
  return reinterpret_cast<T*>(buffer->data() + offset);
}

bool ValidateHandleStruct(const void* data, ValidationContext* context) {
  if (!ValidateStructVersion(data, sizeof(FlushData), context)) return false;
  const uint32_t handle = static_cast<const FlushData*>(data)->flush_pipe;
  // The pipe is mandatory: an encoded invalid handle is refused as field 1 before the index itself
  // is checked.
  return ValidateHandleNonNullable(handle, 1, context) &&
         ValidateHandleIndex(handle, context);
}

bool ValidateDisconnectReason(const WirePointer& pointer,
                              ValidationContext* context) {
  // The reason is optional, so offset 0 is a valid way to say there is none.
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
    // The description is mandatory once a reason exists, because the reader passes its address on
    // without a null check.
    ok = ValidateNonNullPointer(reason->description, 2, context) &&
         ValidateSignedByteArray(reason->description.Get(), context);
  }
  // Balances EnterPointer whether or not the checks passed. The early return above skips it
  // because that level was never entered.
  context->LeavePointer();
  return ok;
}

// Stays one level down while the reason is validated, so the reason counts as a level deeper
// still. The caller has already refused offset 0, since this member is not optional.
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

Message ConstructPipeControlMessage(PipeControlRequest request) {
  Message message(kPipeControlMessageName, 0, 0);
  MessageBuffer* buffer = message.payload_buffer();
  // The variant index becomes the tag, so the alternatives of PipeControlRequest must keep the
  // order of PipeControlTag: PauseUntilFlush is alternative 1 and kPauseUntilFlushTag is 1.
  const uint32_t tag = static_cast<uint32_t>(request.input.index());
  const size_t at = buffer->Allocate(sizeof(PipeControlRequestData));
  *At<PipeControlRequestData>(buffer, at) = {
      {sizeof(PipeControlRequestData), 0}, 16, tag, {0}};
  size_t member = 0;
  if (auto* closed = std::get_if<PeerEndpointClosed>(&request.input)) {
    member = buffer->Allocate(sizeof(PeerEndpointClosedData));
    *At<PeerEndpointClosedData>(buffer, member) = {
        {sizeof(PeerEndpointClosedData), 0}, closed->id, 0, {0}};
    if (const std::optional<DisconnectReason>& reason = closed->reason) {
      const size_t data = buffer->Allocate(sizeof(DisconnectReasonData));
      *At<DisconnectReasonData>(buffer, data) = {
          {sizeof(DisconnectReasonData), 0}, reason->custom_reason, 0, {0}};
      SetPointer(buffer,
                 member + offsetof(PeerEndpointClosedData, disconnect_reason),
                 data);
      const size_t text = SerializeString(reason->description, buffer);
      SetPointer(buffer, data + offsetof(DisconnectReasonData, description),
                 text);
    }
  } else {
    // Both flush alternatives have the same field, so one visitor moves the pipe out of either.
    // The closure branch is there because a visitor must compile for every alternative; the `if`
    // above has already dealt with closures.
    ScopedHandle pipe =
        std::visit(
            [](auto& input) -> ScopedHandle {
              if constexpr (std::is_same_v<std::decay_t<decltype(input)>,
                                           PeerEndpointClosed>) {
                return ScopedHandle();
              } else {
                return std::move(input.flush_pipe);
              }
            },
            request.input);
    member = buffer->Allocate(sizeof(FlushData));
    *At<FlushData>(buffer, member) = {{sizeof(FlushData), 0}, 0, 0};
    uint32_t index = kEncodedInvalidHandle;
    SerializeHandle(std::move(pipe), &message, &index);
    // The index is known only after SerializeHandle has run, so the member is found again by its
    // offset and filled in last.
    At<FlushData>(buffer, member)->flush_pipe = index;
  }
  // The stored value counts from the pointer field itself: with the request at 0 and the member at
  // 24, the field at 16 holds 8.
  SetPointer(buffer, at + offsetof(PipeControlRequestData, member), member);
  message.set_interface_id(kInvalidInterfaceId);
  message.set_interface_name("PipeControlMessageProxy");
  // Must follow SerializeHandle, which is what gives the message its flush pipe.
  message.AttachHandlesForSend();
  return message;
}

Message ConstructPeerEndpointClosedMessage(
    uint32_t interface_id, const std::optional<DisconnectReason>& reason) {
  return ConstructPipeControlMessage({PeerEndpointClosed{interface_id, reason}});
}

std::optional<PipeControlRequest> ReadPipeControlRequest(Message* message) {
  const auto* request =
      reinterpret_cast<const PipeControlRequestData*>(message->payload());
  if (!request) return std::nullopt;
  const uint8_t* member = request->member.Get();
  switch (request->tag) {
    case kPeerEndpointClosedTag: {
      const auto* closed =
          reinterpret_cast<const PeerEndpointClosedData*>(member);
      PeerEndpointClosed result{closed->id, std::nullopt};
      // Without a reason on the wire the result keeps nullopt, which the delegate can tell apart
      // from a reason with an empty description.
      if (const uint8_t* data = closed->disconnect_reason.Get()) {
        const auto* wire = reinterpret_cast<const DisconnectReasonData*>(data);
        result.reason = DisconnectReason{
            wire->custom_reason,
            std::string(ReadStringView(reinterpret_cast<const ArrayHeader*>(
                wire->description.Get())))};
      }
      return PipeControlRequest{std::move(result)};
    }
    case kPauseUntilFlushTag:
    case kAsyncFlushTag: {
      ScopedHandle pipe;
      // Always true: an index without a handle gives an invalid one.
      (void)ReadHandleField(
          reinterpret_cast<const FlushData*>(member)->flush_pipe, message,
          &pipe);
      if (request->tag == kPauseUntilFlushTag) {
        return PipeControlRequest{PauseUntilFlush{std::move(pipe)}};
      }
      return PipeControlRequest{AsyncFlush{std::move(pipe)}};
    }
  }
  // Validation has refused every other tag.
  CHECK(false) << "unknown pipe control tag " << request->tag;
  return std::nullopt;
}

void PipeControlMessageProxy::NotifyPeerEndpointClosed(
    uint32_t interface_id, const std::optional<DisconnectReason>& reason) {
  Message message = ConstructPeerEndpointClosedMessage(interface_id, reason);
  message.set_interface_name("PipeControlMessageProxy");
  // A notice that cannot be sent means the pipe is gone, and with it the
  // peer that would have read it.
  static_cast<void>(receiver_->Accept(&message));
}

bool ValidatePipeControlRequest(const void* data, ValidationContext* context) {
  // A null struct passes here, so callers deal with it themselves: Accept refuses when the reader
  // returns nothing, and PeerClosedIdOf tests the payload first.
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
  // The tag decides which struct the member is checked as, so an unknown one is refused without
  // following the pointer.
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
        // The reported field number is the tag plus one: 2 for a pause, 3 for an async flush, just
        // as a closure reports 1.
        ReportNullOrInvalidField(context,
                                 VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                                 static_cast<int>(request->tag) + 1);
        return false;
      }
      return ValidatePointerAndDescend(
          request->member, context, [context](const void* member) {
            return ValidateHandleStruct(member, context);
          });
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
    // Rounds up to whole 8-byte words, so 48 bytes take 6 and 49 take 7. Pointers on the wire are
    // relative, so they still hold in the copy, which must live until the id has been read.
    aligned.resize((size + 7) / 8);
    std::memcpy(aligned.data(), payload, size);
    payload = reinterpret_cast<const uint8_t*>(aligned.data());
  }
  // With the message's own handles: a flush request carries one, which a
  // check against none would report as an illegal handle.
  ValidationContext context(payload, size, message.handles().size(), 0,
                            nullptr, "");
  if (!payload || !ValidatePipeControlRequest(payload, &context)) {
    return std::nullopt;
  }
  const auto* request =
      reinterpret_cast<const PipeControlRequestData*>(payload);
  // A well-formed flush request also passes validation, but it names no endpoint.
  if (request->tag != kPeerEndpointClosedTag) return std::nullopt;
  return reinterpret_cast<const PeerEndpointClosedData*>(request->member.Get())
      ->id;
}

bool PipeControlMessageHandler::IsPipeControlMessage(const Message* message) {
  // Looks at the interface id alone. A message with this id and another name still counts as pipe
  // control, and Accept then refuses it.
  return message->interface_id() == kInvalidInterfaceId;
}

std::string PipeControlMessageHandler::Description() const {
  // An explicit description wins. Otherwise a primary name such as "test.lumom.Echo" gives
  // "test.lumom.Echo [primary] PipeControlMessageHandler", and with neither the result is empty.
  if (!description_.empty() || !primary_interface_name_) return description_;
  return std::string(primary_interface_name_) +
         " [primary] PipeControlMessageHandler";
}

bool PipeControlMessageHandler::Accept(Message* message) {
  ValidationContext context(message->payload(), message->payload_num_bytes(),
                            message->handles().size(), 0, message,
                            Description());
  // A foreign name is refused without a validation report, unlike a malformed payload.
  if (message->name() != kPipeControlMessageName) return false;
  if (!ValidateRequestWithoutResponse(message, &context)) return false;
  if (!ValidatePipeControlRequest(message->payload(), &context)) return false;
  std::optional<PipeControlRequest> request = ReadPipeControlRequest(message);
  // A message without a request asks for nothing this handler knows.
  if (!request) return false;
  if (auto* closed = std::get_if<PeerEndpointClosed>(&request->input)) {
    // The delegate's answer becomes the result of Accept, so a delegate can refuse a message that
    // is perfectly well formed.
    return delegate_->OnPeerEndpointClosed(closed->id, closed->reason);
  }
  if (auto* pause = std::get_if<PauseUntilFlush>(&request->input)) {
    return delegate_->WaitForFlushToComplete(std::move(pause->flush_pipe));
  }
  // An async flush asks for nothing; its pipe closes with the request.
  return true;
}

}  // namespace lumo
