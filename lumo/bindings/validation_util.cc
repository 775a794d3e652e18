/*
 * Checks the raw bytes of a message before they are used as structs, unions, arrays, pointers and
 * handles. Sizes come from the data itself, so a header has to be in range before it is read, and
 * the whole object is then claimed through the shared ValidationContext. A check for a whole
 * record validates the struct first, which makes its fields readable, and then follows the
 * pointers in it. The first failure ends the chain.
 */
#include "lumo/bindings/validation_util.h"

#include <cstdint>
#include <cstring>

namespace lumo {

namespace {

const StructHeader* AsStruct(const void* data) {
  return static_cast<const StructHeader*>(data);
}

// Compares just the two response bits, so other flags pass unnoticed. A message with both bits set
// fails for every `want` used below, since each names at most one of them.
bool CheckFlags(const Message* message, uint32_t want,
                ValidationContext* context) {
  if ((message->flags() & (kMessageExpectsResponse | kMessageIsResponse)) ==
      want) {
    return true;
  }
  ReportValidationError(context, VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS);
  return false;
}

}  // namespace

bool IsAligned(const void* data) {
  // The low three bits must be zero: 0x1008 passes, while 0x100C leaves 4 and fails.
  return (reinterpret_cast<uintptr_t>(data) & 7) == 0;
}

bool ValidateStructHeaderAndClaimMemory(const void* data,
                                        ValidationContext* context) {
  if (!IsAligned(data)) {
    ReportValidationError(context, VALIDATION_ERROR_MISALIGNED_OBJECT);
    return false;
  }
  // Reading `num_bytes` needs the header in range, and the claim cannot come first because its
  // length is that very field.
  if (!context->IsValidRange(data, sizeof(StructHeader))) {
    ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE);
    return false;
  }
  const uint32_t num_bytes = AsStruct(data)->num_bytes;
  if (num_bytes < sizeof(StructHeader)) {
    ReportValidationError(context, VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
    return false;
  }
  if (!context->ClaimMemory(data, num_bytes)) {
    ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE);
    return false;
  }
  return true;
}

bool ValidateStructVersion(const void* data, uint32_t expected_num_bytes,
                           ValidationContext* context) {
  if (!ValidateStructHeaderAndClaimMemory(data, context)) return false;
  const StructHeader* header = AsStruct(data);
  // With 16 expected, version 0 with 24 bytes fails and version 1 with 24 passes, its extra 8
  // bytes claimed but not looked at. Version 1 with 8 bytes fails, as fields that callers read
  // next would lie outside the struct.
  if (header->version == 0 ? header->num_bytes != expected_num_bytes
                           : header->num_bytes < expected_num_bytes) {
    ReportValidationError(context, VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
    return false;
  }
  return true;
}

bool ValidateUnionHeaderAndClaimMemory(const void* data,
                                       ValidationContext* context) {
  if (!IsAligned(data)) {
    ReportValidationError(context, VALIDATION_ERROR_MISALIGNED_OBJECT);
    return false;
  }
  // The size is fixed, so unlike a struct this can be claimed before its size word is read, and
  // the claim is what puts that read in range.
  if (!context->ClaimMemory(data, 16)) {
    ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE);
    return false;
  }
  if (*static_cast<const uint32_t*>(data) != 16) {
    ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE);
    return false;
  }
  return true;
}

bool ValidateInlineUnionSize(const void* data, ValidationContext* context) {
  if (*static_cast<const uint32_t*>(data) == 16) return true;
  ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE);
  return false;
}

bool ValidatePointer(const WirePointer& pointer, ValidationContext* context) {
  if (context->ExceedsMaxDepth()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  // The offset counts from the address of the pointer field itself, and 0xFFFFFFFF is the largest
  // accepted. An offset of 0 passes, so null is the caller's concern. Whether the target lies
  // within the message is left to the claim made by the target's own check.
  const uintptr_t field = reinterpret_cast<uintptr_t>(&pointer);
  if (pointer.offset >= (uint64_t{1} << 32) || field + pointer.offset < field) {
    ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_POINTER);
    return false;
  }
  return true;
}

bool ValidateNonNullPointer(const WirePointer& pointer, int field_index,
                            ValidationContext* context) {
  if (!pointer.offset) {
    ReportNullOrInvalidField(context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                             field_index);
    return false;
  }
  return ValidatePointer(pointer, context);
}

bool ValidatePointerToEmptyStruct(const WirePointer& pointer,
                                  ValidationContext* context) {
  return ValidatePointerAndDescend(pointer, context, [&](const void* target) {
    return ValidateStructVersion(target, 8, context);
  });
}

bool ValidatePointerToStruct16(const WirePointer& pointer,
                               ValidationContext* context) {
  return ValidatePointerAndDescend(pointer, context, [&](const void* target) {
    return ValidateStructVersion(target, 16, context);
  });
}

namespace {

// The non-nullable string pointer at `offset` of a struct, as field
// `field_index`: present, within range, and a claimed byte array.
bool ValidateStringField(const uint8_t* data, size_t offset, int field_index,
                         ValidationContext* context) {
  const auto* pointer = reinterpret_cast<const WirePointer*>(data + offset);
  // Null must be stopped here, since the array check below takes null data as valid. The depth
  // limit is tested but no level is entered, as a byte array has no pointers to follow.
  if (!ValidateNonNullPointer(*pointer, field_index, context)) return false;
  return ValidateSignedByteArray(pointer->Get(), context);
}

}  // namespace

bool ValidateStringRecord(const void* data, ValidationContext* context) {
  if (!ValidateStructVersion(data, 16, context)) return false;
  return ValidateStringField(static_cast<const uint8_t*>(data), 8, 1, context);
}

bool ValidateStringPairRecord(const void* data, ValidationContext* context) {
  // The last field read below starts at 32 and takes 8 bytes, hence 40.
  if (!ValidateStructVersion(data, 40, context)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!ValidateStringField(bytes, 8, 1, context) ||
      !ValidateStringField(bytes, 16, 2, context)) {
    return false;
  }
  // The 8 bytes at 24 are plain values.
  return ValidatePointerAndDescend(
      *reinterpret_cast<const WirePointer*>(bytes + 32), context,
      [&](const void* target) {
        return ValidateStructVersion(target, 24, context);
      });
}

bool ValidateArrayHeaderAndClaimMemory(const void* data, ArrayElementKind kind,
                                       uint32_t expected_count,
                                       ValidationContext* context) {
  if (!IsAligned(data)) {
    ReportValidationError(context, VALIDATION_ERROR_MISALIGNED_OBJECT);
    return false;
  }
  if (!context->IsValidRange(data, sizeof(ArrayHeader))) {
    ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE);
    return false;
  }
  const auto* header = static_cast<const ArrayHeader*>(data);
  // The needed size is worked out in 64 bits, so it cannot wrap whatever the kind and count. Three
  // 4-byte elements need 12 bytes past the header: 11 fail, while 16 pass, so trailing padding is
  // allowed.
  if (header->num_elements > kind.max_count ||
      header->num_bytes <
          sizeof(ArrayHeader) + uint64_t{kind.size} * header->num_elements) {
    ReportValidationError(context, VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER);
    return false;
  }
  // This runs before the claim, so an array with the wrong fixed count leaves its memory
  // unclaimed.
  if (expected_count && header->num_elements != expected_count) {
    ReportArraySizeError(context, VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER,
                         {"fixed-size array has wrong number of elements",
                          header->num_elements, expected_count});
    return false;
  }
  if (!context->ClaimMemory(data, header->num_bytes)) {
    ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE);
    return false;
  }
  return true;
}

// A null array is valid here: whether the field may be null is its
// pointer's concern.
bool ValidateByteArray(const void* data, ValidationContext* context) {
  return !data ||
         ValidateArrayHeaderAndClaimMemory(data, kByteElements, 0, context);
}

bool ValidateSignedByteArray(const void* data, ValidationContext* context) {
  return !data ||
         ValidateArrayHeaderAndClaimMemory(data, kByteElements, 0, context);
}

bool ValidateHandleIndex(uint32_t index, ValidationContext* context) {
  if (context->ClaimHandle(index)) return true;
  ReportValidationError(context, VALIDATION_ERROR_ILLEGAL_HANDLE);
  return false;
}

bool ValidateHandleNonNullable(uint32_t index, int field_index,
                               ValidationContext* context) {
  // Compares the index and claims nothing, so a caller that wants the handle claimed must call
  // ValidateHandleIndex as well.
  if (index != kEncodedInvalidHandle) return true;
  ReportNullOrInvalidField(context, VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE,
                           field_index);
  return false;
}

bool ValidateParamsWithoutPointers16(const void* data,
                                     ValidationContext* context) {
  if (!data) return true;
  return ValidateStructVersion(data, 16, context);
}

bool ValidateParamsWithOneHandle16(const void* data,
                                   ValidationContext* context) {
  if (!data) return true;
  if (!ValidateStructVersion(data, 16, context)) return false;
  uint32_t index;
  // The struct check guarantees at least 16 bytes, so the 4 at offset 8 can be read; the 4 after
  // them are not looked at.
  std::memcpy(&index, static_cast<const uint8_t*>(data) + 8, sizeof(index));
  return ValidateHandleNonNullable(index, 1, context) &&
         ValidateHandleIndex(index, context);
}

bool ValidateRequestWithoutResponse(const Message* message,
                                    ValidationContext* context) {
  return CheckFlags(message, 0, context);
}

bool ValidateRequestExpectingResponse(const Message* message,
                                      ValidationContext* context) {
  return CheckFlags(message, kMessageExpectsResponse, context);
}

bool ValidateResponse(const Message* message, ValidationContext* context) {
  // Looks at the flags alone; matching the response with its request is not done here.
  return CheckFlags(message, kMessageIsResponse, context);
}

}  // namespace lumo
