#include "lumo/bindings/wire_fields.h"

#include <string>

#include "lumo/bindings/validation_errors.h"
#include "lumo/bindings/validation_util.h"

namespace lumo::wire {

size_t AllocateStruct(MessageBuffer* buffer, uint32_t size) {
  const size_t at = buffer->Allocate(size);
  Store(buffer, at, StructHeader{size, 0});
  return at;
}

size_t AllocateArray(MessageBuffer* buffer, uint32_t element_size,
                     size_t count) {
  // Pointer lists stop below 0x1FFFFFFF elements, scalars below the byte
  // limit of any array.
  // Lists of inline unions stop above 0x0FFFFFFF.
  const size_t limit = element_size == 8    ? 0x1FFFFFFF
                       : element_size == 16 ? 0x10000000
                                            : (0xFFFFFFF7 - 8) / element_size;
  CHECK(count < limit) << "list of " << count << " elements";
  const uint32_t num_bytes = static_cast<uint32_t>(8 + element_size * count);
  const size_t at = buffer->Allocate(num_bytes);
  Store(buffer, at, ArrayHeader{num_bytes, static_cast<uint32_t>(count)});
  return at;
}

size_t SerializeBytes(const std::vector<uint8_t>& bytes,
                      MessageBuffer* buffer) {
  CHECK(bytes.size() <= 0xFFFFFFF7) << "byte array of " << bytes.size();
  const size_t at = AllocateArray(buffer, 1, bytes.size());
  if (!bytes.empty()) {
    std::memcpy(buffer->data() + at + 8, bytes.data(), bytes.size());
  }
  return at;
}

size_t SerializeFixedBytes(const std::vector<uint8_t>& bytes, size_t count,
                           MessageBuffer* buffer) {
  CHECK(bytes.size() == count)
      << "fixed array of " << count << " given " << bytes.size();
  return SerializeBytes(bytes, buffer);
}

size_t SerializeEmpty(MessageBuffer* buffer) {
  return AllocateStruct(buffer, 8);
}

void StoreHandle(ScopedHandle handle, Message* message, size_t at) {
  uint32_t index = kEncodedInvalidHandle;
  SerializeHandle(std::move(handle), message, &index);
  Store(message->payload_buffer(), at, index);
}

void SerializePendingRemote(PendingRemoteHandle remote, Message* message,
                            size_t at) {
  WireInterface wire{kEncodedInvalidHandle, 0};
  const uint32_t version = remote.version();
  SerializeInterface(remote.PassPipe(), version, message, &wire);
  Store(message->payload_buffer(), at, wire);
}

std::vector<uint8_t> ReadBytes(const uint8_t* array) {
  const auto* header = reinterpret_cast<const ArrayHeader*>(array);
  const uint8_t* begin = ArrayElements<uint8_t>(header);
  return std::vector<uint8_t>(begin, begin + header->num_elements);
}

PendingRemoteHandle LoadRemote(const uint8_t* data, size_t offset,
                               Message* message) {
  const auto wire = Load<WireInterface>(data, offset);
  return PendingRemoteHandle(DeserializeHandleAtIndex(wire.handle, message),
                             wire.version);
}

std::optional<bool> ReadTriState(int32_t value) {
  if (value == 0) return std::nullopt;
  return value == 1;
}

bool CheckEnum(bool in_set, ValidationContext* context) {
  if (in_set) return true;
  ReportValidationError(context, VALIDATION_ERROR_UNKNOWN_ENUM_VALUE);
  return false;
}

namespace {

// A non-null pointer's range and target. A nested target is one level
// deeper, counted before the pointer is judged; a flat one is only
// checked against the limit.
bool FollowPointer(const WirePointer& pointer, PointerTarget target,
                   Validator validator, ValidationContext* context) {
  if (target == PointerTarget::kFlat) {
    return ValidatePointer(pointer, context) &&
           validator(pointer.Get(), context);
  }
  if (!context->EnterPointer()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  const bool valid =
      ValidatePointer(pointer, context) && validator(pointer.Get(), context);
  context->LeavePointer();
  return valid;
}

}  // namespace

bool ValidatePointerField(const uint8_t* data, size_t offset, int ordinal,
                          bool nullable, PointerTarget target,
                          Validator validator, ValidationContext* context) {
  const auto& pointer = *reinterpret_cast<const WirePointer*>(data + offset);
  if (!pointer.offset) {
    if (nullable) return true;
    ReportNullOrInvalidField(context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                             ordinal);
    return false;
  }
  return FollowPointer(pointer, target, validator, context);
}

bool ValidateHandleField(uint32_t index, int ordinal, bool nullable,
                         ValidationContext* context) {
  if (!nullable && !ValidateHandleNonNullable(index, ordinal, context)) {
    return false;
  }
  return ValidateHandleIndex(index, context);
}

bool ValidatePointerList(const void* list, bool elements_nullable,
                         PointerTarget target, Validator element,
                         ValidationContext* context) {
  if (!ValidateArrayHeaderAndClaimMemory(list, kPointerElements, 0, context)) {
    return false;
  }
  const auto* array = static_cast<const ArrayHeader*>(list);
  const WirePointer* items = ArrayElements<WirePointer>(array);
  for (uint32_t i = 0; i < array->num_elements; ++i) {
    if (!items[i].offset) {
      if (elements_nullable) continue;
      ReportArrayIndexError(
          context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
          {"null in array expecting valid pointers", array->num_elements, i});
      return false;
    }
    if (!FollowPointer(items[i], target, element, context)) return false;
  }
  return true;
}

bool ValidateUnionList(const void* list, bool elements_nullable,
                       Validator element, ValidationContext* context) {
  if (!ValidateArrayHeaderAndClaimMemory(list, kUnionElements, 0, context)) {
    return false;
  }
  const auto* array = static_cast<const ArrayHeader*>(list);
  const uint8_t* items = ArrayElements<uint8_t>(array);
  for (uint32_t i = 0; i < array->num_elements; ++i) {
    const uint8_t* item = items + 16 * size_t{i};
    if (Load<uint32_t>(item, 0) == 0) {
      if (elements_nullable) continue;
      ReportArrayIndexError(
          context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
          {"null in array expecting valid unions", array->num_elements, i});
      return false;
    }
    if (!ValidateInlineUnionSize(item, context)) return false;
    if (!element(item, context)) return false;
  }
  return true;
}

bool ValidateInlineUnionField(const uint8_t* data, size_t offset, int ordinal,
                              bool nullable, Validator validator,
                              ValidationContext* context) {
  if (Load<uint32_t>(data, offset) == 0) {
    if (nullable) return true;
    ReportNullOrInvalidField(context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                             ordinal);
    return false;
  }
  return ValidateInlineUnionSize(data + offset, context) &&
         validator(data + offset, context);
}

bool ReportUnknownUnionTag(const char* union_name, ValidationContext* context) {
  const std::string detail = std::string("unknown tag in ") + union_name;
  ReportValidationError(context, VALIDATION_ERROR_UNKNOWN_UNION_TAG,
                        detail.c_str());
  return false;
}

bool ValidateFixedByteArray(const void* data, uint32_t count,
                            ValidationContext* context) {
  return ValidateArrayHeaderAndClaimMemory(data, kByteElements, count, context);
}

bool ValidateEmpty(const void* data, ValidationContext* context) {
  return ValidateStructVersion(data, 8, context);
}

bool ValidateMap(const void* data, Validator keys, Validator values,
                 ValidationContext* context) {
  if (!ValidateStructHeaderAndClaimMemory(data, context)) return false;
  const auto* header = static_cast<const StructHeader*>(data);
  if (header->num_bytes != 24 || header->version != 0) {
    ReportValidationError(context, VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
    return false;
  }
  // A map's two lists are numbered from 0 in its null-field texts, unlike
  // a record's fields, which count from 1.
  const auto* map = static_cast<const uint8_t*>(data);
  if (!ValidatePointerField(map, 8, 0, false, PointerTarget::kFlat, keys,
                            context) ||
      !ValidatePointerField(map, 16, 1, false, PointerTarget::kFlat, values,
                            context)) {
    return false;
  }
  const auto* key_list = reinterpret_cast<const ArrayHeader*>(Target(map, 8));
  const auto* value_list =
      reinterpret_cast<const ArrayHeader*>(Target(map, 16));
  if (key_list->num_elements != value_list->num_elements) {
    ReportValidationError(context,
                          VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP);
    return false;
  }
  return true;
}

}  // namespace lumo::wire
