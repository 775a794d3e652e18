#ifndef LUMO_BINDINGS_WIRE_FIELDS_H_
#define LUMO_BINDINGS_WIRE_FIELDS_H_

// Field access for the generated records: the generated code knows every
// field's offset, so it reads and writes through these instead of wire
// structs. Buffers can move while a message grows, so writers take offsets
// from the buffer's start, never pointers.

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <optional>
#include <vector>

#include "base/check.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_context.h"

namespace lumo::wire {

using Validator = bool (*)(const void* data, ValidationContext* context);

template <typename T>
T Load(const uint8_t* data, size_t offset) {
  T value;
  std::memcpy(&value, data + offset, sizeof(value));
  return value;
}

template <typename T>
void Store(MessageBuffer* buffer, size_t at, T value) {
  std::memcpy(buffer->data() + at, &value, sizeof(value));
}

inline bool LoadBit(const uint8_t* data, size_t offset, int bit) {
  return (data[offset] >> bit) & 1;
}

inline void StoreBit(MessageBuffer* buffer, size_t at, int bit, bool value) {
  if (value) buffer->data()[at] |= static_cast<uint8_t>(1u << bit);
}

// The target of the pointer field at `offset`, or null.
inline const uint8_t* Target(const uint8_t* data, size_t offset) {
  return reinterpret_cast<const WirePointer*>(data + offset)->Get();
}

// Points the field at `at` to the block at `target` (both buffer offsets).
inline void StorePointer(MessageBuffer* buffer, size_t at, size_t target) {
  SetPointer(buffer, at, target);
}

// Whether `value` lies in [low, high]; one signed comparison serves enums
// of either signedness.
constexpr bool InRange(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

// A value the sender cannot express is a programming error.
template <typename T>
T CheckedEnum(T value, bool in_set) {
  CHECK(in_set) << "enum value " << value << " outside its set";
  return value;
}

// Allocates a struct of `size` bytes with its version-0 header.
size_t AllocateStruct(MessageBuffer* buffer, uint32_t size);
// An array header for `count` elements of `element_size` bytes.
size_t AllocateArray(MessageBuffer* buffer, uint32_t element_size,
                     size_t count);
size_t SerializeBytes(const std::vector<uint8_t>& bytes, MessageBuffer* buffer);
// A byte array that must hold exactly `count` bytes.
size_t SerializeFixedBytes(const std::vector<uint8_t>& bytes, size_t count,
                           MessageBuffer* buffer);
// The 8-byte record that carries nothing.
size_t SerializeEmpty(MessageBuffer* buffer);
void StoreHandle(ScopedHandle handle, Message* message, size_t at);
void SerializePendingRemote(PendingRemoteHandle remote, Message* message,
                            size_t at);

std::vector<uint8_t> ReadBytes(const uint8_t* array);
PendingRemoteHandle LoadRemote(const uint8_t* data, size_t offset,
                               Message* message);
// 0 absent, 1 true, 2 false.
std::optional<bool> ReadTriState(int32_t value);

// Code 16 unless `in_set`.
[[nodiscard]] bool CheckEnum(bool in_set, ValidationContext* context);
// What following a pointer does to the nesting depth: a struct or an
// out-of-line union is one level deeper (code 18 when that passes the
// limit); an array, a string or a map is only checked against it.
enum class PointerTarget { kNested, kFlat };
// The null check (code 8, "null field N") unless `nullable`, the pointer's
// range and depth, and the target's validator.
[[nodiscard]] bool ValidatePointerField(const uint8_t* data, size_t offset,
                                        int ordinal, bool nullable,
                                        PointerTarget target,
                                        Validator validator,
                                        ValidationContext* context);
// "invalid field N" (code 6) for a missing handle unless `nullable`, then
// the handle's order and range (code 5).
[[nodiscard]] bool ValidateHandleField(uint32_t index, int ordinal,
                                       bool nullable,
                                       ValidationContext* context);
// A list of pointers, each to what `element` accepts.
[[nodiscard]] bool ValidatePointerList(const void* list, bool elements_nullable,
                                       PointerTarget target, Validator element,
                                       ValidationContext* context);
// An inline union field: a size word of 0 is null (code 8, "null field N"
// unless `nullable`); otherwise `validator` checks the union in place.
// A list of unions stored inline, 16 bytes each: a null one (size 0) is
// refused unless the list allows it; each is checked in place, at the
// list's own depth.
[[nodiscard]] bool ValidateUnionList(const void* list, bool elements_nullable,
                                     Validator element,
                                     ValidationContext* context);
[[nodiscard]] bool ValidateInlineUnionField(const uint8_t* data, size_t offset,
                                            int ordinal, bool nullable,
                                            Validator validator,
                                            ValidationContext* context);
// Code 15, "unknown tag in " and the union's name.
[[nodiscard]] bool ReportUnknownUnionTag(const char* union_name,
                                         ValidationContext* context);
[[nodiscard]] bool ValidateFixedByteArray(const void* data, uint32_t count,
                                          ValidationContext* context);
template <uint32_t kCount>
[[nodiscard]] bool ValidateFixedBytes(const void* data,
                                      ValidationContext* context) {
  return ValidateFixedByteArray(data, kCount, context);
}
[[nodiscard]] bool ValidateEmpty(const void* data, ValidationContext* context);
// A map: exactly a {24, 0} struct whose keys (field 1) and values (field 2)
// lists are both present and of one length.
[[nodiscard]] bool ValidateMap(const void* data, Validator keys,
                               Validator values, ValidationContext* context);

}  // namespace lumo::wire

#endif  // LUMO_BINDINGS_WIRE_FIELDS_H_
