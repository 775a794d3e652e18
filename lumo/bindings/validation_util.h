#ifndef LUMO_BINDINGS_VALIDATION_UTIL_H_
#define LUMO_BINDINGS_VALIDATION_UTIL_H_

// The checks the generated validators are built from. Each reports its
// failure once through ReportValidationError and answers false.

#include <stddef.h>
#include <stdint.h>

#include "lumo/bindings/message.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_context.h"
#include "lumo/bindings/validation_errors.h"

namespace lumo {

bool IsAligned(const void* data);

[[nodiscard]] bool ValidateStructHeaderAndClaimMemory(
    const void* data, ValidationContext* context);
// Version 0 must be exactly `expected_num_bytes`, later ones at least that.
[[nodiscard]] bool ValidateStructVersion(const void* data,
                                         uint32_t expected_num_bytes,
                                         ValidationContext* context);
[[nodiscard]] bool ValidateUnionHeaderAndClaimMemory(
    const void* data, ValidationContext* context);
// A union kept inline in a struct or an array lies in bytes its holder has
// already claimed; once it is known not to be null (size 0), its size word
// must still be 16 (error 2 otherwise), as every writer puts there.
[[nodiscard]] bool ValidateInlineUnionSize(const void* data,
                                           ValidationContext* context);
// The depth limit and the pointer's range (below 2^32, no wrap).
[[nodiscard]] bool ValidatePointer(const WirePointer& pointer,
                                   ValidationContext* context);
[[nodiscard]] bool ValidateNonNullPointer(const WirePointer& pointer,
                                          int field_index,
                                          ValidationContext* context);
// One level deeper (past 200: error 18), the pointer's range, then
// `validate_target` on its target unless it is null; the depth is restored.
template <typename ValidateTarget>
[[nodiscard]] bool ValidatePointerAndDescend(const WirePointer& pointer,
                                             ValidationContext* context,
                                             ValidateTarget validate_target) {
  if (!context->EnterPointer()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  const bool ok = ValidatePointer(pointer, context) &&
                  (!pointer.offset || validate_target(pointer.Get()));
  context->LeavePointer();
  return ok;
}
// A pointer to an optional empty struct (8 bytes) or 16-byte struct.
[[nodiscard]] bool ValidatePointerToEmptyStruct(const WirePointer& pointer,
                                                ValidationContext* context);
[[nodiscard]] bool ValidatePointerToStruct16(const WirePointer& pointer,
                                             ValidationContext* context);
// A 16-byte struct whose field 1 is a string; and a 40-byte one with two
// strings (fields 1 and 2) and a pointer at 32 to an optional 24-byte
// struct.
[[nodiscard]] bool ValidateStringRecord(const void* data,
                                        ValidationContext* context);
[[nodiscard]] bool ValidateStringPairRecord(const void* data,
                                            ValidationContext* context);

// The element kinds of arrays and their count limits.
struct ArrayElementKind {
  uint32_t size;
  uint32_t max_count;
};
inline constexpr ArrayElementKind kByteElements{1, 0xFFFFFFF7};
inline constexpr ArrayElementKind kUint16Elements{2, 0x7FFFFFFB};
inline constexpr ArrayElementKind kUint32Elements{4, 0x3FFFFFFD};
inline constexpr ArrayElementKind kPointerElements{8, 0x1FFFFFFE};
inline constexpr ArrayElementKind kUnionElements{16, 0x0FFFFFFF};

// Alignment, range, count and size of an array header, the fixed count
// when `expected_count` is not 0, then the claim of the whole array.
[[nodiscard]] bool ValidateArrayHeaderAndClaimMemory(
    const void* data, ArrayElementKind kind, uint32_t expected_count,
    ValidationContext* context);
[[nodiscard]] bool ValidateByteArray(const void* data,
                                     ValidationContext* context);
// For strings.
[[nodiscard]] bool ValidateSignedByteArray(const void* data,
                                           ValidationContext* context);

[[nodiscard]] bool ValidateHandleIndex(uint32_t index,
                                       ValidationContext* context);
[[nodiscard]] bool ValidateHandleNonNullable(uint32_t index, int field_index,
                                             ValidationContext* context);

// Params validators that many validation tables share. The first takes a
// 16-byte struct whose fields need no checks (a bool, a number, a value of 8
// bytes at most); the second a 16-byte struct whose only field is a handle
// or receiver at offset 8 that may not be invalid ("invalid field 1") and
// must be the next handle of the message. Both accept null data, which the
// caller has judged.
[[nodiscard]] bool ValidateParamsWithoutPointers16(const void* data,
                                                   ValidationContext* context);
[[nodiscard]] bool ValidateParamsWithOneHandle16(const void* data,
                                                 ValidationContext* context);

// Flag checks of requests and responses (error 11).
[[nodiscard]] bool ValidateRequestWithoutResponse(const Message* message,
                                                  ValidationContext* context);
[[nodiscard]] bool ValidateRequestExpectingResponse(const Message* message,
                                                    ValidationContext* context);
[[nodiscard]] bool ValidateResponse(const Message* message,
                                    ValidationContext* context);

}  // namespace lumo

#endif  // LUMO_BINDINGS_VALIDATION_UTIL_H_
