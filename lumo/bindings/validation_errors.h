#ifndef LUMO_BINDINGS_VALIDATION_ERRORS_H_
#define LUMO_BINDINGS_VALIDATION_ERRORS_H_

// The numbered errors of message validation and their single reporting
// path: one ERROR line and one bad-message notification to the sender.

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace lumo {

class Message;
class ValidationContext;

enum ValidationError : int32_t {
  VALIDATION_ERROR_NONE = 0,
  VALIDATION_ERROR_MISALIGNED_OBJECT = 1,
  VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE = 2,
  VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER = 3,
  VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER = 4,
  VALIDATION_ERROR_ILLEGAL_HANDLE = 5,
  VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE = 6,
  VALIDATION_ERROR_ILLEGAL_POINTER = 7,
  VALIDATION_ERROR_UNEXPECTED_NULL_POINTER = 8,
  VALIDATION_ERROR_ILLEGAL_INTERFACE_ID = 9,
  VALIDATION_ERROR_UNEXPECTED_INVALID_INTERFACE_ID = 10,
  VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS = 11,
  VALIDATION_ERROR_MESSAGE_HEADER_MISSING_REQUEST_ID = 12,
  VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD = 13,
  VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP = 14,
  VALIDATION_ERROR_UNKNOWN_UNION_TAG = 15,
  VALIDATION_ERROR_UNKNOWN_ENUM_VALUE = 16,
  VALIDATION_ERROR_DESERIALIZATION_FAILED = 17,
  VALIDATION_ERROR_MAX_RECURSION_DEPTH = 18,
};

const char* ValidationErrorToString(int32_t error);

// The detail of an array error.
struct ArrayErrorDetail {
  const char* text;
  uint64_t size;
  uint64_t index_or_expected;
};

// Logs the error and, when the context has a message, reports it to the
// sender. `detail` may be null.
void ReportValidationError(ValidationContext* context, ValidationError error,
                           const char* detail = nullptr);
// Detail "null field N" for error 8, "invalid field N" otherwise.
void ReportNullOrInvalidField(ValidationContext* context, ValidationError error,
                              int field_index);
void ReportArrayIndexError(ValidationContext* context, ValidationError error,
                           const ArrayErrorDetail& detail);
void ReportArraySizeError(ValidationContext* context, ValidationError error,
                          const ArrayErrorDetail& detail);
// For a message whose parameters could not be read after validation.
void ReportValidationErrorForMessage(Message* message, ValidationError error,
                                     const char* interface_name,
                                     uint32_t method_index, bool is_response);

// The crash annotation a report sets: the first 24 bytes of the message in
// hexadecimal, "<incomplete>" and all of them when there are fewer, or
// "<null>" without a message.
std::string MessageHeaderBytesAnnotation(const Message* message);

}  // namespace lumo

#endif  // LUMO_BINDINGS_VALIDATION_ERRORS_H_
