/*
 * Tracks how far one pass over a message has got, as three ranges for bytes, handles and
 * associated endpoints, each with a start that moves and an end fixed at construction. A
 * successful claim moves the start past what was claimed, so later claims must lie further on and
 * anything skipped is given up; the encoded invalid handle index moves nothing. The constructors
 * all end in the first one, which sets up the ranges. A refused claim just returns false, which
 * leaves the report to the caller.
 */
#include "lumo/bindings/validation_context.h"

#include "base/logging.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/serialization.h"

namespace lumo {

ValidationContext::ValidationContext(const void* data, size_t data_num_bytes,
                                     size_t num_handles,
                                     size_t num_associated_endpoints,
                                     Message* message,
                                     const char* description, int stack_depth,
                                     Kind kind)
    : message_(message),
      description_(description ? description : ""),
      kind_(kind),
      data_begin_(reinterpret_cast<uintptr_t>(data)),
      data_end_(data_begin_ + data_num_bytes),
      handle_end_(static_cast<uint32_t>(num_handles)),
      associated_endpoint_end_(static_cast<uint32_t>(num_associated_endpoints)),
      stack_depth_(stack_depth) {
  // Inconsistent ranges are a caller's fault; empty ranges make every later
  // claim fail instead of reading out of bounds.
  if (data_end_ < data_begin_) {
    LOG(ERROR) << "NOTREACHED hit. Validation data range wraps.";
    data_end_ = data_begin_;
  }
  // The initializer has already cut the count to 32 bits, so 2^32 + 1 would pass for 1. The test
  // reads the uncut argument and leaves no handle to claim.
  if (num_handles > UINT32_MAX) {
    LOG(ERROR) << "NOTREACHED hit. Too many handles to validate.";
    handle_end_ = 0;
  }
  if (num_associated_endpoints > UINT32_MAX) {
    LOG(ERROR) << "NOTREACHED hit. Too many endpoints to validate.";
    associated_endpoint_end_ = 0;
  }
}

ValidationContext::ValidationContext(const void* data, size_t data_num_bytes,
                                     size_t num_handles,
                                     size_t num_associated_endpoints,
                                     Message* message, std::string description,
                                     int stack_depth, Kind kind)
    : ValidationContext(data, data_num_bytes, num_handles,
                        num_associated_endpoints, message, "", stack_depth,
                        kind) {
  // The view must be taken from the member after the move, since a view of the parameter would
  // dangle once the constructor returns. Copying is deleted, so the view cannot end up pointing
  // into another object's string.
  owned_description_ = std::move(description);
  description_ = owned_description_;
}

ValidationContext::ValidationContext(Message* message, const char* description,
                                     Kind kind)
    : ValidationContext(message->payload(), message->payload_num_bytes(),
                        message->handles().size(),
                        message->payload_num_interface_ids(), message,
                        description, 0, kind) {}

ValidationContext::ValidationContext(Message* message, std::string description,
                                     Kind kind)
    : ValidationContext(message->payload(), message->payload_num_bytes(),
                        message->handles().size(),
                        message->payload_num_interface_ids(), message,
                        std::move(description), 0, kind) {}

bool ValidationContext::IsValidRange(const void* position,
                                     uint64_t num_bytes) const {
  const uintptr_t begin = reinterpret_cast<uintptr_t>(position);
  const uintptr_t end = begin + num_bytes;
  // A sum that wraps round comes out below begin and is refused. The end is exclusive, so zero
  // bytes exactly at data_end_ still count as in range.
  return begin >= data_begin_ && end >= begin && end <= data_end_;
}

bool ValidationContext::ClaimMemory(const void* position, uint64_t num_bytes) {
  if (!IsValidRange(position, num_bytes)) return false;
  // Bytes before position are given up too: claiming 8 bytes at offset 16 leaves offset 24 as the
  // earliest next claim.
  data_begin_ = reinterpret_cast<uintptr_t>(position) + num_bytes;
  return true;
}

bool ValidationContext::ClaimHandle(uint32_t index) {
  if (index == kEncodedInvalidHandle) return true;
  if (index < handle_begin_ || index >= handle_end_) return false;
  // With 2 handles, claiming index 1 moves the start to 2, so a later 0 or 1 is refused.
  handle_begin_ = index + 1;
  return true;
}

bool ValidationContext::ClaimAssociatedEndpoint(uint32_t index) {
  if (index == kEncodedInvalidHandle) return true;
  if (index < associated_endpoint_begin_ || index >= associated_endpoint_end_) {
    return false;
  }
  associated_endpoint_begin_ = index + 1;
  return true;
}

bool ValidationContext::EnterPointer() {
  // Compares before counting, so a refusal needs no matching LeavePointer. From depth 0, 200 calls
  // succeed and the next fails.
  if (stack_depth_ + 1 > kMaxRecursionDepth) return false;
  ++stack_depth_;
  return true;
}

}  // namespace lumo
