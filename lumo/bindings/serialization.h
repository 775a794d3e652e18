#ifndef LUMO_BINDINGS_SERIALIZATION_H_
#define LUMO_BINDINGS_SERIALIZATION_H_

// The payload encoding the generated serialisers share: 8-aligned blocks
// reached through forward pointers relative to their own field, arrays with
// an 8-byte header, handles as indices into the message's handle list.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumo/bindings/message.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

inline constexpr uint32_t kEncodedInvalidHandle = 0xFFFFFFFF;

struct StructHeader {
  uint32_t num_bytes;
  uint32_t version;
};

struct ArrayHeader {
  uint32_t num_bytes;
  uint32_t num_elements;
};

// A pointer field: an offset from the field's own address; 0 is null.
struct WirePointer {
  uint64_t offset;
  const uint8_t* Get() const {
    return offset ? reinterpret_cast<const uint8_t*>(this) + offset : nullptr;
  }
};

template <typename T>
const T* ArrayElements(const ArrayHeader* array) {
  return reinterpret_cast<const T*>(array + 1);
}

// A pending remote on the wire.
struct WireInterface {
  uint32_t handle;
  uint32_t version;
};

// Writes the header of the common 32-byte version-0 struct at `out`.
void WriteStructHeader(void* out);

// Points the pointer field at `field_offset` of `buffer` at the block at
// `target_offset` (both from the buffer's start; the target follows).
void SetPointer(MessageBuffer* buffer, size_t field_offset,
                size_t target_offset);

// Moves a valid `handle` to the end of the message's handle list and writes
// its index; an invalid one writes 0xFFFFFFFF.
void SerializeHandle(ScopedHandle handle, Message* message,
                     uint32_t* out_index);
void SerializeInterface(ScopedHandle pipe, uint32_t version, Message* message,
                        WireInterface* out);

// Takes the handle at `encoded_index` out of the message (its slot becomes
// 0); 0xFFFFFFFF gives an empty handle. Validation has refused any index
// beyond the list, so such an index is fatal here.
ScopedHandle DeserializeHandleAtIndex(uint32_t encoded_index, Message* message);

// Writes `text` as an array of bytes and returns the block's offset, for the
// caller's pointer.
size_t SerializeString(std::string_view text, MessageBuffer* buffer);

// Readers of validated data.
[[nodiscard]] bool DeserializeStringArray(const ArrayHeader* array,
                                          std::vector<std::string>* out,
                                          Message* message);
// Always true: a null pointer makes `out` absent.
[[nodiscard]] bool ReadOptionalString(const WirePointer* pointer,
                                      std::optional<std::string>* out);
[[nodiscard]] bool ReadUint32Array(const ArrayHeader* array,
                                   std::vector<uint32_t>* out);
// Always true: moves the handle into `out`, closing what it held.
bool ReadHandleField(uint32_t encoded_index, Message* message,
                     ScopedHandle* out);
std::string_view ReadStringView(const ArrayHeader* array);

// The attachment type of a serialised handle; validation has refused 5 and
// above, so such a value is fatal.
uint32_t ValidateEnumRange(uint32_t value);

}  // namespace lumo

#endif  // LUMO_BINDINGS_SERIALIZATION_H_
