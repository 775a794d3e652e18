/*
 * Turns a validation failure into text and sends it along one path. The helpers for fields and
 * arrays format a short detail into a stack buffer and hand it to ReportValidationError, which
 * sets a crash annotation, logs one line and, given a message, calls its ReportBadMessage.
 * ReportValidationErrorForMessage joins the same path by building a context that carries little
 * more than the message and a description.
 */
#include "lumo/bindings/validation_errors.h"

#include <cinttypes>
#include <cstdio>

#include "base/debug/crash_logging.h"
#include "base/logging.h"
#include "base/strings/string_number_conversions.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {

namespace {

// Indexed by error number, so the order must follow the enum exactly. A new error needs its text
// at the matching position and a higher bound in ValidationErrorToString.
constexpr const char* kErrorTexts[] = {
    "VALIDATION_ERROR_NONE",
    "VALIDATION_ERROR_MISALIGNED_OBJECT",
    "VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE",
    "VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER",
    "VALIDATION_ERROR_UNEXPECTED_ARRAY_HEADER",
    "VALIDATION_ERROR_ILLEGAL_HANDLE",
    "VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE",
    "VALIDATION_ERROR_ILLEGAL_POINTER",
    "VALIDATION_ERROR_UNEXPECTED_NULL_POINTER",
    "VALIDATION_ERROR_ILLEGAL_INTERFACE_ID",
    "VALIDATION_ERROR_UNEXPECTED_INVALID_INTERFACE_ID",
    "VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS",
    "VALIDATION_ERROR_MESSAGE_HEADER_MISSING_REQUEST_ID",
    "VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD",
    "VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP",
    "VALIDATION_ERROR_UNKNOWN_UNION_TAG",
    "VALIDATION_ERROR_UNKNOWN_ENUM_VALUE",
    "VALIDATION_ERROR_DESERIALIZATION_FAILED",
    "VALIDATION_ERROR_MAX_RECURSION_DEPTH",
};

// The local static creates the key on first use and just once, even when several threads report at
// the same time.
base::CrashKeyHandle* HeaderBytesKey() {
  static base::CrashKeyHandle* const key = base::CrashKey::Create(
      "lumo-message-header-bytes", base::CrashKey::kSmall);
  return key;
}

}  // namespace

const char* ValidationErrorToString(int32_t error) {
  // The parameter is a plain integer, so values outside the enum can arrive; -1 and 19 get the
  // fallback instead of indexing outside the table.
  if (error < 0 || error > VALIDATION_ERROR_MAX_RECURSION_DEPTH) {
    return "Unknown error";
  }
  return kErrorTexts[error];
}

std::string MessageHeaderBytesAnnotation(const Message* message) {
  if (!message) return "<null>";
  const uint64_t size = message->data_num_bytes();
  // 24 bytes become 48 digits. A shorter message is dumped up to its real size, so the read stops
  // at its end.
  if (size >= 24) return base::BytesToHexUpper({message->data(), 24});
  return "<incomplete>" +
         base::BytesToHexUpper({message->data(), static_cast<size_t>(size)});
}

void ReportValidationError(ValidationContext* context, ValidationError error,
                           const char* detail) {
  Message* message = context->message();
  // Lives until the function returns, so it spans both the log line and the call to
  // ReportBadMessage.
  base::CrashKey::ScopedSet annotation(HeaderBytesKey(),
                                       MessageHeaderBytesAnnotation(message));
  const char* text = ValidationErrorToString(error);
  if (detail) {
    LOG(ERROR) << "Invalid message: " << text << " (" << detail << ")";
  } else {
    LOG(ERROR) << "Invalid message: " << text;
  }
  // A context over bare data may have no message; the log line is then the whole report.
  if (!message) return;
  std::string prefix(context->description());
  if (context->kind() == ValidationContext::kResponse) prefix += " response";
  std::string reason = "Validation failed for " + prefix + " [" + text;
  if (detail) reason += std::string(" (") + detail + ")";
  reason += "]";
  message->ReportBadMessage(reason);
}

void ReportNullOrInvalidField(ValidationContext* context, ValidationError error,
                              int field_index) {
  char detail[64];
  // The longest result, "invalid field -2147483648", has 25 characters and fits the buffer.
  std::snprintf(
      detail, sizeof(detail), "%s field %d",
      error == VALIDATION_ERROR_UNEXPECTED_NULL_POINTER ? "null" : "invalid",
      field_index);
  ReportValidationError(context, error, detail);
}

void ReportArrayIndexError(ValidationContext* context, ValidationError error,
                           const ArrayErrorDetail& record) {
  char detail[160];
  // A long text is cut to fit the buffer, terminator included, so the numbers at the end are lost
  // first.
  std::snprintf(detail, sizeof(detail),
                "%s: array size - %" PRIu64 "; index - %" PRIu64, record.text,
                record.size, record.index_or_expected);
  ReportValidationError(context, error, detail);
}

void ReportArraySizeError(ValidationContext* context, ValidationError error,
                          const ArrayErrorDetail& record) {
  // Here index_or_expected is the required element count, where ReportArrayIndexError prints it as
  // an index.
  char detail[160];
  std::snprintf(detail, sizeof(detail),
                "%s: array size - %" PRIu64 "; expected size - %" PRIu64,
                record.text, record.size, record.index_or_expected);
  ReportValidationError(context, error, detail);
}

void ReportValidationErrorForMessage(Message* message, ValidationError error,
                                     const char* interface_name,
                                     uint32_t method_index, bool is_response) {
  std::string description = std::string(interface_name) + "." +
                            std::to_string(method_index) + " " +
                            (is_response ? " response" : "");
  // Reporting reads just the message, description and kind, so an empty data range is enough. The
  // string overload keeps the description alive inside the context.
  ValidationContext context(nullptr, 0, 0, 0, message, std::move(description));
  ReportValidationError(&context, error);
}

}  // namespace lumo
