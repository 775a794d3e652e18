/*
 * Builds, validates and reads the payloads of control messages. A payload is a 24-byte struct with
 * an inline 16-byte union, whose pointer leads to a variant struct of 8 or 16 bytes. Builders and
 * validators draw the variant sizes from the same rule tables, so the two sides agree on them. The
 * readers check the tag alone and follow the variant pointer as it stands, so a message from a
 * peer has to pass its validator before it is read.
 */
#include "lumo/bindings/interface_control_message.h"

#include <stddef.h>

#include <iterator>

#include "base/check.h"
#include "base/check_op.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_errors.h"
#include "lumo/bindings/validation_util.h"

namespace lumo {

namespace {

// `size` is 16 for a union that is present and 0 for a null one. Inside the payload the union
// starts at byte 8, which puts the tag at byte 12 and the pointer at byte 16.
struct ControlUnionData {
  uint32_t size;
  uint32_t tag;
  WirePointer variant;
};
static_assert(sizeof(ControlUnionData) == 16);

// RunRequest, RunResponse and RunOrClosePipeRequest share this layout.
struct ControlStructData {
  StructHeader header;
  ControlUnionData input;
};
static_assert(sizeof(ControlStructData) == 24);

struct EmptyVariantData {
  StructHeader header;
};
static_assert(sizeof(EmptyVariantData) == 8);

struct Uint32VariantData {
  StructHeader header;
  uint32_t version;
  uint32_t padding;
};
static_assert(sizeof(Uint32VariantData) == 16);

struct Int64VariantData {
  StructHeader header;
  int64_t timeout;
};
static_assert(sizeof(Int64VariantData) == 16);

// One row per tag, in tag order.
struct VariantRule {
  // The exact length of the variant struct, its 8-byte header included.
  uint32_t size;
  // The field number named in the error for a null variant pointer.
  int field_index;
};

constexpr VariantRule kRunInputRules[] = {{8, 1}, {8, 2}};
constexpr VariantRule kRunOutputRules[] = {{16, 1}};
constexpr VariantRule kRunOrClosePipeInputRules[] = {
    {16, 1}, {16, 2}, {8, 3}, {8, 4}};

struct UnionRules {
  const VariantRule* rules;
  size_t count;
  // Whether a union of size 0 is accepted; a flush is answered with a null output, so only the
  // output allows it.
  bool nullable;
  const char* unknown_tag_text;
};

constexpr UnionRules kRunInput{kRunInputRules, std::size(kRunInputRules),
                               false, "unknown tag in RunInput"};
constexpr UnionRules kRunOutput{kRunOutputRules, std::size(kRunOutputRules),
                                true, "unknown tag in RunOutput"};
constexpr UnionRules kRunOrClosePipeInput{
    kRunOrClosePipeInputRules, std::size(kRunOrClosePipeInputRules), false,
    "unknown tag in RunOrClosePipeInput"};

// Works from the outside in: the struct header, the union's size, depth and tag, then the
// variant's pointer and header. The first failure is reported and ends the walk.
bool ValidateControlStruct(const void* data, const UnionRules& rules,
                           ValidationContext* context) {
  if (!ValidateStructVersion(data, sizeof(ControlStructData), context)) {
    return false;
  }
  const ControlUnionData& input =
      static_cast<const ControlStructData*>(data)->input;
  // The tag and pointer of a null union are not looked at, whatever they hold.
  if (input.size == 0) {
    if (rules.nullable) return true;
    ReportNullOrInvalidField(context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                             1);
    return false;
  }
  if (context->ExceedsMaxDepth()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  // Must come before the table lookup below, since the tag is the index into `rules.rules`.
  if (input.tag >= rules.count) {
    ReportValidationError(context, VALIDATION_ERROR_UNKNOWN_UNION_TAG,
                          rules.unknown_tag_text);
    return false;
  }
  const VariantRule& rule = rules.rules[input.tag];
  if (!ValidateNonNullPointer(input.variant, rule.field_index, context)) {
    return false;
  }
  if (!context->EnterPointer()) {
    ReportValidationError(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
    return false;
  }
  // The order matters: the pointer has to be validated before Get() follows it to the variant's
  // header.
  const bool ok =
      ValidatePointer(input.variant, context) &&
      ValidateStructVersion(input.variant.Get(), rule.size, context);
  // Runs whether or not the variant passed, so the context's depth stays balanced.
  context->LeavePointer();
  return ok;
}

// Callers keep offsets and turn them into addresses anew at each use, so they do not rely on the
// buffer staying in place while it grows.
template <typename T>
T* At(MessageBuffer* buffer, size_t offset) {
  return reinterpret_cast<T*>(buffer->data() + offset);
}

// The payload struct first, the variant right after it.
Message BuildControlMessage(uint32_t name, uint32_t flags, bool present,
                            uint32_t tag, uint32_t variant_size,
                            uint64_t variant_value) {
  Message message(name, flags, 0);
  MessageBuffer* buffer = message.payload_buffer();
  const size_t request = buffer->Allocate(sizeof(ControlStructData));
  *At<ControlStructData>(buffer, request) = {
      {sizeof(ControlStructData), 0}, {present ? 16u : 0u, tag, {0}}};
  if (present) {
    const size_t variant = buffer->Allocate(variant_size);
    *At<StructHeader>(buffer, variant) = {variant_size, 0};
    if (variant_size == 16) {
      // `version` and `timeout` both start at offset 8; a uint32 in the
      // low half of the little-endian word.
      *At<uint64_t>(buffer, variant + 8) = variant_value;
    }
    // The variant follows the 24-byte struct and the pointer field sits at byte 16 of it, so the
    // distance between them is 8.
    SetPointer(buffer,
               request + offsetof(ControlStructData, input) +
                   offsetof(ControlUnionData, variant),
               variant);
  }
  message.set_interface_name("ControlMessageProxy");
  return message;
}

// Does no checking of its own; the payload must hold at least the 24-byte struct.
const ControlUnionData& UnionOf(const Message& message) {
  return reinterpret_cast<const ControlStructData*>(message.payload())->input;
}

}  // namespace

// The tag indexes the rule table directly, so it must be one of the named values. Both variants
// are bare 8-byte headers, so the value 0 passed on is never written.
Message BuildRunRequestMessage(const RunInput& input) {
  return BuildControlMessage(kRunMessageId, kMessageExpectsResponse, true,
                             input.tag, kRunInputRules[input.tag].size, 0);
}

// An empty `output` becomes a null union, with size, tag and pointer all 0 and no variant behind
// it.
Message BuildRunResponseMessage(uint64_t request_id,
                                const std::optional<RunOutput>& output) {
  Message message = BuildControlMessage(
      kRunMessageId, kMessageIsResponse, output.has_value(),
      output ? uint32_t{output->tag} : 0u, kRunOutputRules[0].size,
      output ? output->version : 0);
  message.set_request_id(request_id);
  return message;
}

Message BuildRunOrClosePipeMessage(const RunOrClosePipeInput& input) {
  uint64_t value = 0;
  if (input.tag == RunOrClosePipeInput::kVersionRequirement) {
    value = input.version;
  } else if (input.tag == RunOrClosePipeInput::kIdleTrackingRequest) {
    // A negative timeout survives the cast: -3 becomes 2^64 - 3, the same bits that
    // ReadRunOrClosePipeRequest reads back as a signed -3.
    value = static_cast<uint64_t>(input.timeout.InMicroseconds());
  }
  return BuildControlMessage(kRunOrClosePipeMessageId, 0, true, input.tag,
                             kRunOrClosePipeInputRules[input.tag].size, value);
}

bool ValidateRunRequest(const void* data, ValidationContext* context) {
  return ValidateControlStruct(data, kRunInput, context);
}

bool ValidateRunResponse(const void* data, ValidationContext* context) {
  return ValidateControlStruct(data, kRunOutput, context);
}

bool ValidateRunOrClosePipeRequest(const void* data,
                                   ValidationContext* context) {
  return ValidateControlStruct(data, kRunOrClosePipeInput, context);
}

RunInput ReadRunRequest(const Message& message) {
  const ControlUnionData& input = UnionOf(message);
  CHECK(input.tag < std::size(kRunInputRules));
  return RunInput{static_cast<RunInput::Tag>(input.tag)};
}

std::optional<RunOutput> ReadRunResponse(const Message& message) {
  const ControlUnionData& output = UnionOf(message);
  // Must come first: a null union has no variant to read.
  if (output.size == 0) return std::nullopt;
  CHECK(output.tag < std::size(kRunOutputRules));
  const auto* variant =
      reinterpret_cast<const Uint32VariantData*>(output.variant.Get());
  return RunOutput{RunOutput::kVersionQueryResult, variant->version};
}

// Only the field belonging to the tag is filled in; the others keep their defaults, and for the
// two variants without fields the pointer is not followed.
RunOrClosePipeInput ReadRunOrClosePipeRequest(const Message& message) {
  const ControlUnionData& input = UnionOf(message);
  CHECK(input.tag < std::size(kRunOrClosePipeInputRules));
  RunOrClosePipeInput result;
  result.tag = static_cast<RunOrClosePipeInput::Tag>(input.tag);
  const uint8_t* variant = input.variant.Get();
  if (result.tag == RunOrClosePipeInput::kVersionRequirement) {
    result.version =
        reinterpret_cast<const Uint32VariantData*>(variant)->version;
  } else if (result.tag == RunOrClosePipeInput::kIdleTrackingRequest) {
    result.timeout = base::TimeDelta::FromMicroseconds(
        reinterpret_cast<const Int64VariantData*>(variant)->timeout);
  }
  return result;
}

VersionQueryResult RunOutput::get_version_query_result() const {
  CHECK_EQ(tag, kVersionQueryResult);
  return {version};
}

VersionRequirement RunOrClosePipeInput::get_version_requirement() const {
  CHECK_EQ(tag, kVersionRequirement);
  return {version};
}

IdleTrackingRequest RunOrClosePipeInput::get_idle_tracking_request() const {
  CHECK_EQ(tag, kIdleTrackingRequest);
  return {timeout};
}

}  // namespace lumo
