#include "lumo/bindings/message_header_validator.h"

#include "lumo/bindings/validation_util.h"

namespace lumo {

namespace {

constexpr uint32_t kBothDirections =
    kMessageExpectsResponse | kMessageIsResponse;

bool RefuseHeader(ValidationContext* context, ValidationError error) {
  ReportValidationError(context, error);
  return false;
}

bool ValidateInterfaceIds(const MessageHeader* header,
                          ValidationContext* context) {
  const WirePointer& pointer =
      reinterpret_cast<const WirePointer&>(header->payload_interface_ids);
  if (!ValidatePointer(pointer, context)) return false;
  if (!pointer.offset) return true;
  const void* array = pointer.Get();
  if (!ValidateArrayHeaderAndClaimMemory(array, kUint32Elements, 0, context)) {
    return false;
  }
  const auto* ids = static_cast<const ArrayHeader*>(array);
  for (uint32_t i = 0; i < ids->num_elements; ++i) {
    const uint32_t id = ArrayElements<uint32_t>(ids)[i];
    if (id == 0 || id == 0xFFFFFFFF) {
      return RefuseHeader(context, VALIDATION_ERROR_ILLEGAL_INTERFACE_ID);
    }
  }
  return true;
}

}  // namespace

MessageHeaderValidator::MessageHeaderValidator(std::string description)
    : description_(std::move(description)) {}

MessageHeaderValidator MessageHeaderValidator::ForInterface(
    const char* interface_name) {
  MessageHeaderValidator validator;
  validator.interface_name_ = interface_name;
  validator.description_pending_ = true;
  return validator;
}

const std::string& MessageHeaderValidator::description() {
  if (description_pending_) {
    description_pending_ = false;
    description_ = std::string(interface_name_ ? interface_name_ : "Generic") +
                   "MessageHeaderValidator";
  }
  return description_;
}

bool MessageHeaderValidator::Accept(Message* message) {
  if (!message->serialized()) return true;
  ValidationContext context(message->data(), message->data_num_bytes(), 0, 0,
                            message, description().c_str());
  if (!ValidateStructHeaderAndClaimMemory(message->data(), &context)) {
    return false;
  }
  const MessageHeader* header = message->header();
  // The flags lie past the first 8 bytes: read only once the version's
  // size check has shown the header holds them.
  const auto both = [header] { return header->flags & kBothDirections; };
  switch (header->version) {
    case 0:
      if (header->num_bytes != 24) {
        return RefuseHeader(&context,
                            VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
      }
      if (both()) {
        return RefuseHeader(&context,
                            VALIDATION_ERROR_MESSAGE_HEADER_MISSING_REQUEST_ID);
      }
      return true;
    case 1:
      if (header->num_bytes != 32) {
        return RefuseHeader(&context,
                            VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
      }
      if (both() == kBothDirections) {
        return RefuseHeader(&context,
                            VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS);
      }
      return true;
    case 2:
      if (header->num_bytes != 48) {
        return RefuseHeader(&context,
                            VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
      }
      break;
    case 3:
      if (header->num_bytes != 56) {
        return RefuseHeader(&context,
                            VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
      }
      break;
    default:
      if (header->num_bytes < 56) {
        return RefuseHeader(&context,
                            VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
      }
      break;
  }
  if (both() == kBothDirections) {
    return RefuseHeader(&context,
                        VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS);
  }
  const WirePointer& payload =
      reinterpret_cast<const WirePointer&>(header->payload);
  // The payload pointer is field 5 of the header.
  if (!ValidateNonNullPointer(payload, 5, &context)) return false;
  // A payload that starts outside the unclaimed data is refused silently.
  if (!context.ClaimMemory(payload.Get(), 1)) return false;
  return ValidateInterfaceIds(header, &context);
}

}  // namespace lumo
