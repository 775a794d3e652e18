#ifndef LUMO_BINDINGS_VALIDATION_CONTEXT_H_
#define LUMO_BINDINGS_VALIDATION_CONTEXT_H_

// What one validation has claimed so far: no byte range, handle or
// associated endpoint can be referred to twice, and nothing outside the
// message can be reached.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

namespace lumo {

class Message;

inline constexpr int kMaxRecursionDepth = 200;

class ValidationContext {
 public:
  enum Kind : int { kNone = 0, kRequest = 1, kResponse = 2 };

  // `description` names the validator in error reports. A C string is not
  // copied: it must outlive the context; a std::string is kept by the
  // context.
  ValidationContext(const void* data, size_t data_num_bytes, size_t num_handles,
                    size_t num_associated_endpoints, Message* message,
                    const char* description, int stack_depth = 0,
                    Kind kind = kNone);
  ValidationContext(const void* data, size_t data_num_bytes, size_t num_handles,
                    size_t num_associated_endpoints, Message* message,
                    std::string description, int stack_depth = 0,
                    Kind kind = kNone);
  // Over the payload and attachments of `message`.
  ValidationContext(Message* message, const char* description, Kind kind);
  ValidationContext(Message* message, std::string description, Kind kind);
  ValidationContext(const ValidationContext&) = delete;
  ValidationContext& operator=(const ValidationContext&) = delete;

  // Claims [position, position + num_bytes) when it lies in the unclaimed
  // rest of the data. Reports nothing.
  [[nodiscard]] bool ClaimMemory(const void* position, uint64_t num_bytes);
  // Whether `position` could be claimed; claims nothing.
  bool IsValidRange(const void* position, uint64_t num_bytes) const;
  // Claims handle `index` (0xFFFFFFFF, no handle, always succeeds).
  [[nodiscard]] bool ClaimHandle(uint32_t index);
  [[nodiscard]] bool ClaimAssociatedEndpoint(uint32_t index);

  Message* message() const { return message_; }
  std::string_view description() const { return description_; }
  Kind kind() const { return kind_; }
  uintptr_t data_begin() const { return data_begin_; }
  uintptr_t data_end() const { return data_end_; }
  int stack_depth() const { return stack_depth_; }
  // False, with the depth unchanged, when the new depth would pass the
  // limit.
  [[nodiscard]] bool EnterPointer();
  void LeavePointer() { --stack_depth_; }
  bool ExceedsMaxDepth() const { return stack_depth_ > kMaxRecursionDepth; }

 private:
  Message* message_;
  std::string owned_description_;
  std::string_view description_;
  Kind kind_;
  uintptr_t data_begin_;
  uintptr_t data_end_;
  uint32_t handle_begin_ = 0;
  uint32_t handle_end_;
  uint32_t associated_endpoint_begin_ = 0;
  uint32_t associated_endpoint_end_;
  int stack_depth_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_VALIDATION_CONTEXT_H_
