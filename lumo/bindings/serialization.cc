/*
 * Encodes strings, pointers and handles into a message and reads them back. A writer allocates a
 * block, fills it and links it to its parent with SetPointer, while handles travel in the
 * message's own list and leave an index in the payload. Readers follow those offsets and indices
 * and copy values out, except that ReadStringView hands back a view into the block. They expect
 * data that validation has already accepted.
 */
#include "lumo/bindings/serialization.h"

#include <cstring>

#include "base/check.h"
#include "base/check_op.h"

namespace lumo {

void WriteStructHeader(void* out) {
  // Stored as one 64-bit value: on a little-endian machine the low half gives num_bytes = 32 and
  // the high half version = 0.
  const uint64_t header = 32;
  std::memcpy(out, &header, sizeof(header));
}

void SetPointer(MessageBuffer* buffer, size_t field_offset,
                size_t target_offset) {
  // Strictly forward, since an offset of 0 would read back as null. A field at 8 with its target
  // at 32 stores 24.
  CHECK_GT(target_offset, field_offset);
  const uint64_t offset = target_offset - field_offset;
  std::memcpy(buffer->data() + field_offset, &offset, sizeof(offset));
}

void SerializeHandle(ScopedHandle handle, Message* message,
                     uint32_t* out_index) {
  if (!handle.is_valid()) {
    *out_index = kEncodedInvalidHandle;
    return;
  }
  std::vector<LumoHandle>* handles = message->mutable_handles();
  // Keeps a real index from ever equalling the invalid marker.
  CHECK_LT(handles->size(), size_t{kEncodedInvalidHandle});
  *out_index = static_cast<uint32_t>(handles->size());
  handles->push_back(handle.release());
}

void SerializeInterface(ScopedHandle pipe, uint32_t version, Message* message,
                        WireInterface* out) {
  SerializeHandle(std::move(pipe), message, &out->handle);
  out->version = version;
}

ScopedHandle DeserializeHandleAtIndex(uint32_t encoded_index,
                                      Message* message) {
  if (encoded_index == kEncodedInvalidHandle) return ScopedHandle();
  std::vector<LumoHandle>* handles = message->mutable_handles();
  CHECK_LT(encoded_index, handles->size());
  // Zeroing the slot instead of erasing it keeps the other indices valid; a second read of the
  // same index yields 0.
  return ScopedHandle(std::exchange((*handles)[encoded_index], 0));
}

size_t SerializeString(std::string_view text, MessageBuffer* buffer) {
  // The largest length whose total with the 8-byte header, 0xFFFFFFFF, still fits num_bytes. "ab"
  // gives the header {10, 2}.
  CHECK_LE(text.size(), size_t{0xFFFFFFF7}) << "string too long to encode";
  const uint32_t length = static_cast<uint32_t>(text.size());
  const size_t offset = buffer->Allocate(sizeof(ArrayHeader) + length);
  ArrayHeader header{length + 8, length};
  std::memcpy(buffer->data() + offset, &header, sizeof(header));
  if (length) {
    std::memcpy(buffer->data() + offset + sizeof(header), text.data(), length);
  }
  return offset;
}

std::string_view ReadStringView(const ArrayHeader* array) {
  if (!array) return {};
  return std::string_view(ArrayElements<char>(array), array->num_elements);
}

bool DeserializeStringArray(const ArrayHeader* array,
                            std::vector<std::string>* out, Message*) {
  out->clear();
  if (!array) return true;
  const WirePointer* elements = ArrayElements<WirePointer>(array);
  out->reserve(array->num_elements);
  for (uint32_t i = 0; i < array->num_elements; ++i) {
    // Get adds the offset to the element's own address, so the element is read in place, not from
    // a copy. A null element becomes an empty string.
    out->emplace_back(ReadStringView(
        reinterpret_cast<const ArrayHeader*>(elements[i].Get())));
  }
  return true;
}

bool ReadOptionalString(const WirePointer* pointer,
                        std::optional<std::string>* out) {
  const uint8_t* target = pointer->Get();
  if (!target) {
    out->reset();
    return true;
  }
  // A present but empty string gives an engaged optional holding "", distinct from null.
  out->emplace(ReadStringView(reinterpret_cast<const ArrayHeader*>(target)));
  return true;
}

bool ReadUint32Array(const ArrayHeader* array, std::vector<uint32_t>* out) {
  // Unlike DeserializeStringArray, this needs a non-null `array`.
  out->resize(array->num_elements);
  if (array->num_elements) {
    std::memcpy(out->data(), ArrayElements<uint32_t>(array),
                sizeof(uint32_t) * array->num_elements);
  }
  return true;
}

bool ReadHandleField(uint32_t encoded_index, Message* message,
                     ScopedHandle* out) {
  *out = DeserializeHandleAtIndex(encoded_index, message);
  return true;
}

uint32_t ValidateEnumRange(uint32_t value) {
  CHECK_LT(value, 5u) << "attachment type out of range";
  return value;
}

}  // namespace lumo
