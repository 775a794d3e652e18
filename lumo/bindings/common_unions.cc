/*
 * Converts two tagged 16-byte unions between a message payload and C++ objects, and checks
 * received ones before they are read. The checkers claim the memory behind each pointer and
 * recurse from a value through its map or array back to the value check, with the nesting depth
 * kept in the shared ValidationContext. The readers follow the same pointers without checking them
 * again, so they depend on that pass having succeeded. A large byte buffer owns a shared region's
 * handle together with its mapping; moving it transfers both, and serialising it unmaps the region
 * and passes the handle to the message.
 */
#include "lumo/bindings/common_unions.h"

#include <cmath>
#include <cstring>

#include "base/check.h"
#include "base/check_op.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_util.h"
#include "lumo/bindings/wire_fields.h"

namespace lumo {

namespace {

// The record a dictionary or list pointer leads to: {header, pointer}.
struct ValueContainerData {
  StructHeader header;
  WirePointer contents;
};
static_assert(sizeof(ValueContainerData) == 16);

// The record behind a dictionary: two parallel arrays paired by index alone, where a key is a
// pointer to a string and a value is a union stored in the array itself.
struct MapData {
  StructHeader header;
  WirePointer keys;
  WirePointer values;
};
static_assert(sizeof(MapData) == 24);

// The record behind the shared-memory tag. `buffer` is an index into the message's handles, not a
// handle, and `size` is the number of bytes to map.
struct SharedMemoryData {
  StructHeader header;
  uint32_t buffer;
  uint32_t size;
};
static_assert(sizeof(SharedMemoryData) == 16);

// Views the data word where it lies and returns a reference, never a copy: the offset is relative
// to the field's own address, so a copied word would lead somewhere else.
const WirePointer& AsPointer(const uint64_t& field) {
  return reinterpret_cast<const WirePointer&>(field);
}

bool Fail(ValidationContext* context, ValidationError error,
          const char* detail = nullptr) {
  ReportValidationError(context, error, detail);
  return false;
}

// The union's own 16 bytes, unless it sits inline; a null inline union is
// reported through `is_null`, any other must still say 16.
bool ValidateUnionHeader(const void* data, ValidationContext* context,
                         bool inlined, bool* is_null) {
  *is_null = false;
  if (!inlined) return ValidateUnionHeaderAndClaimMemory(data, context);
  // Size 0 has to be settled before the size check below, which accepts nothing but 16. The tag
  // and data of a null union are not looked at.
  if (static_cast<const UnionData*>(data)->size == 0) {
    *is_null = true;
    return true;
  }
  return ValidateInlineUnionSize(data, context);
}

// Tags 6 and 7: a pointer to {header, pointer to contents}, followed one
// level deeper; the depth is counted before the pointer is judged.
bool ValidateContainer(const UnionData* u, int field,
                       bool (*validate_contents)(const void*,
                                                 ValidationContext*),
                       ValidationContext* context) {
  // The null test precedes the depth count, so a zero pointer is reported as null at whatever
  // depth it is found.
  if (!u->data) {
    ReportNullOrInvalidField(context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
                             field);
    return false;
  }
  // A refused level returns without LeavePointer. Once the level is entered, success and failure
  // alike pass through LeavePointer, so that the next sibling container starts from the same
  // depth.
  if (!context->EnterPointer()) {
    return Fail(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
  }
  bool ok =
      ValidatePointer(AsPointer(u->data), context) &&
      ValidateStructVersion(u->Target(), sizeof(ValueContainerData), context);
  if (ok) {
    // The contents pointer can be read only now: until the version check has passed, the record is
    // not known to lie within the message.
    const auto* container =
        reinterpret_cast<const ValueContainerData*>(u->Target());
    ok = ValidateNonNullPointer(container->contents, 1, context) &&
         validate_contents(container->contents.Get(), context);
  }
  context->LeavePointer();
  return ok;
}

// Tests the 11 exponent bits, which are all ones for infinities and NaNs alone. For 1.0 they are
// 0x3FF, so it passes; +infinity is 0x7FF0000000000000, which shifts down to 0x7FF and fails. The
// mask drops the sign bit, so -infinity fails as well.
bool IsFiniteDouble(uint64_t bits) { return ((bits >> 52) & 0x7FF) != 0x7FF; }

}  // namespace

BigBuffer::BigBuffer() = default;

// Tries shared memory above the limit and falls through to the heap copy if either creating or
// mapping the region fails. Callers must therefore look at storage_type() and not infer the kind
// from the size.
BigBuffer::BigBuffer(const void* bytes, size_t size) {
  if (size > kMaxInlineBigBufferBytes) {
    const uint32_t options[2] = {8, 0};
    LumoHandle buffer = 0;
    if (SystemThunks::CreateSharedBuffer(size, options, &buffer) ==
        LUMO_RESULT_OK) {
      // The handle gets an owner before the mapping is tried, so that a failed MapBuffer does not
      // leave it behind on the way to the heap path.
      ScopedHandle owned(buffer);
      void* address = nullptr;
      if (SystemThunks::MapBuffer(buffer, 0, size, nullptr, &address) ==
          LUMO_RESULT_OK) {
        std::memcpy(address, bytes, size);
        *this = FromSharedMemory(std::move(owned), address, size);
        return;
      }
    }
    // Without shared memory the bytes stay on the heap.
  }
  const auto* begin = static_cast<const uint8_t*>(bytes);
  bytes_.assign(begin, begin + size);
}

BigBuffer BigBuffer::Invalid() {
  BigBuffer result;
  result.storage_type_ = StorageType::kInvalid;
  return result;
}

const std::vector<uint8_t>& BigBuffer::bytes() const {
  CHECK(storage_type_ == StorageType::kBytes);
  return bytes_;
}

// Unmaps the region, then gives up the handle. The size is cleared too, so a caller that needs it
// must read size() first, as SerializeBigBuffer does.
ScopedHandle BigBuffer::TakeSharedBuffer() {
  CHECK(storage_type_ == StorageType::kSharedMemory);
  CHECK(shared_buffer_.is_valid());
  // The mapping is this buffer's own; a refusal leaves nothing to undo.
  if (shared_address_) (void)SystemThunks::UnmapBuffer(shared_address_);
  // Clearing the address keeps Release() from unmapping the same region again when this buffer is
  // destroyed.
  shared_address_ = nullptr;
  shared_size_ = 0;
  storage_type_ = StorageType::kInvalid;
  return std::move(shared_buffer_);
}

// Takes over both the handle and the mapping. `address` must come from MapBuffer, since Release()
// later hands it to UnmapBuffer.
BigBuffer BigBuffer::FromSharedMemory(ScopedHandle buffer, void* address,
                                      uint64_t size) {
  BigBuffer result;
  result.storage_type_ = StorageType::kSharedMemory;
  result.shared_buffer_ = std::move(buffer);
  result.shared_address_ = address;
  result.shared_size_ = size;
  return result;
}

// The member initialisers run first, so the Release() inside the assignment finds no mapping and
// no handle.
BigBuffer::BigBuffer(BigBuffer&& other) noexcept { *this = std::move(other); }

// Releases this buffer's region before taking the other's. The source ends as the bytes kind with
// a null address, so its destructor has nothing to unmap. Without the self test, Release() would
// destroy the very contents being moved.
BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
  if (this == &other) return *this;
  Release();
  storage_type_ = std::exchange(other.storage_type_, StorageType::kBytes);
  bytes_ = std::move(other.bytes_);
  shared_buffer_ = std::move(other.shared_buffer_);
  shared_address_ = std::exchange(other.shared_address_, nullptr);
  shared_size_ = std::exchange(other.shared_size_, 0);
  return *this;
}

BigBuffer::~BigBuffer() { Release(); }

// Drops the mapping and the handle but leaves the kind, the heap bytes and the size as they were.
// It suits only callers that overwrite those next or are being destroyed.
void BigBuffer::Release() {
  // The mapping is this buffer's own; a refusal leaves nothing to undo.
  if (shared_address_) (void)SystemThunks::UnmapBuffer(shared_address_);
  shared_address_ = nullptr;
  shared_buffer_.reset();
}

const uint8_t* BigBuffer::data() const {
  switch (storage_type_) {
    case StorageType::kBytes:
      return bytes_.data();
    case StorageType::kSharedMemory:
      return static_cast<const uint8_t*>(shared_address_);
    default:
      return nullptr;
  }
}

size_t BigBuffer::size() const {
  switch (storage_type_) {
    case StorageType::kBytes:
      return bytes_.size();
    case StorageType::kSharedMemory:
      return shared_size_;
    default:
      return 0;
  }
}

bool ValidateBigBuffer(const void* data, ValidationContext* context,
                       bool inlined) {
  bool is_null;
  if (!ValidateUnionHeader(data, context, inlined, &is_null)) return false;
  if (is_null) return true;
  const auto* u = static_cast<const UnionData*>(data);
  switch (u->tag) {
    case kBigBufferBytes:
      // Reported field numbers are the tag plus one: bytes is tag 0 and field 1, shared memory is
      // tag 1 and field 2. ValidateValue does the same, so a null string, tag 4, is reported as
      // field 5.
      return ValidateNonNullPointer(AsPointer(u->data), 1, context) &&
             ValidateByteArray(u->Target(), context);
    case kBigBufferSharedMemory: {
      if (!u->data) {
        ReportNullOrInvalidField(context,
                                 VALIDATION_ERROR_UNEXPECTED_NULL_POINTER, 2);
        return false;
      }
      if (!context->EnterPointer()) {
        return Fail(context, VALIDATION_ERROR_MAX_RECURSION_DEPTH);
      }
      bool ok =
          ValidatePointer(AsPointer(u->data), context) &&
          ValidateStructVersion(u->Target(), sizeof(SharedMemoryData), context);
      if (ok) {
        const uint32_t handle =
            reinterpret_cast<const SharedMemoryData*>(u->Target())->buffer;
        // The invalid-handle value is ruled out before the index is judged, so 0xFFFFFFFF is
        // reported as an invalid handle and not as an index out of range.
        ok = ValidateHandleNonNullable(handle, 1, context) &&
             ValidateHandleIndex(handle, context);
      }
      context->LeavePointer();
      return ok;
    }
    // Accepted on the tag alone, with the data word ignored. It is ReadBigBuffer that returns
    // false for it.
    case kBigBufferInvalid:
      return true;
    default:
      return Fail(context, VALIDATION_ERROR_UNKNOWN_UNION_TAG,
                  "unknown tag in BigBuffer");
  }
}

bool ValidateValue(const void* data, ValidationContext* context, bool inlined) {
  bool is_null;
  if (!ValidateUnionHeader(data, context, inlined, &is_null)) return false;
  if (is_null) return true;
  const auto* u = static_cast<const UnionData*>(data);
  switch (u->tag) {
    // These four keep their value in the data word, so there is no pointer to follow. The bits are
    // not judged either: an infinite double passes here and is refused by ReadValue.
    case kValueNull:
    case kValueBool:
    case kValueInt:
    case kValueDouble:
      return true;
    case kValueString:
      return ValidateNonNullPointer(AsPointer(u->data), 5, context) &&
             ValidateSignedByteArray(u->Target(), context);
    case kValueBlob:
      return ValidateNonNullPointer(AsPointer(u->data), 6, context) &&
             ValidateByteArray(u->Target(), context);
    case kValueDictionary:
      return ValidateContainer(u, 7, &ValidateStringToValueMap, context);
    case kValueList:
      return ValidateContainer(u, 8, &ValidateValueArray, context);
    default:
      return Fail(context, VALIDATION_ERROR_UNKNOWN_UNION_TAG,
                  "unknown tag in Value");
  }
}

// Checks the dictionary record itself, with no union around it. Unlike ValidateContainer it does
// not enter a level of depth for the record.
bool ValidateDictionaryValue(const void* data, ValidationContext* context) {
  if (!ValidateStructVersion(data, sizeof(ValueContainerData), context)) {
    return false;
  }
  const auto* container = static_cast<const ValueContainerData*>(data);
  return ValidateNonNullPointer(container->contents, 1, context) &&
         ValidateStringToValueMap(container->contents.Get(), context);
}

bool ValidateListValue(const void* data, ValidationContext* context) {
  if (!ValidateStructVersion(data, sizeof(ValueContainerData), context)) {
    return false;
  }
  const auto* container = static_cast<const ValueContainerData*>(data);
  return ValidateNonNullPointer(container->contents, 1, context) &&
         ValidateValueArray(container->contents.Get(), context);
}

bool ValidateStringArray(const void* data, ValidationContext* context) {
  if (!ValidateArrayHeaderAndClaimMemory(data, kPointerElements, 0, context)) {
    return false;
  }
  const auto* array = static_cast<const ArrayHeader*>(data);
  const WirePointer* elements = ArrayElements<WirePointer>(array);
  for (uint32_t i = 0; i < array->num_elements; ++i) {
    if (!elements[i].offset) {
      ReportArrayIndexError(
          context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
          {"null in array expecting valid pointers", array->num_elements, i});
      return false;
    }
    // The pointer is checked before Get() follows it, and the string then claims its own memory.
    if (!ValidatePointer(elements[i], context) ||
        !ValidateSignedByteArray(elements[i].Get(), context)) {
      return false;
    }
  }
  return true;
}

bool ValidateValueArray(const void* data, ValidationContext* context) {
  if (!ValidateArrayHeaderAndClaimMemory(data, kUnionElements, 0, context)) {
    return false;
  }
  const auto* array = static_cast<const ArrayHeader*>(data);
  const UnionData* elements = ArrayElements<UnionData>(array);
  for (uint32_t i = 0; i < array->num_elements; ++i) {
    // A null element must be caught here, because ValidateValue accepts an inline union of size 0
    // as a valid null. The loop would otherwise let it through.
    if (elements[i].size == 0) {
      ReportArrayIndexError(
          context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
          {"null in array expecting valid unions", array->num_elements, i});
      return false;
    }
    if (!ValidateValue(&elements[i], context, true)) return false;
  }
  return true;
}

bool ValidateStringToValueMap(const void* data, ValidationContext* context) {
  if (!ValidateStructHeaderAndClaimMemory(data, context)) return false;
  const auto* map = static_cast<const MapData*>(data);
  // The match is exact: a map record must be 24 bytes at version 0, and a larger or later one is
  // refused.
  if (map->header.num_bytes != sizeof(MapData) || map->header.version != 0) {
    return Fail(context, VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER);
  }
  // The order of this chain matters: each Get() runs only after its pointer has passed, and the
  // keys are claimed before the values.
  if (!ValidateNonNullPointer(map->keys, 0, context) ||
      !ValidateStringArray(map->keys.Get(), context) ||
      !ValidateNonNullPointer(map->values, 1, context) ||
      !ValidateValueArray(map->values.Get(), context)) {
    return false;
  }
  const auto* keys = reinterpret_cast<const ArrayHeader*>(map->keys.Get());
  const auto* values = reinterpret_cast<const ArrayHeader*>(map->values.Get());
  // ReadDictionaryValue loops over the key count and indexes the values with it, so with 3 keys
  // and 2 values it would read past the second array.
  if (keys->num_elements != values->num_elements) {
    return Fail(context, VALIDATION_ERROR_DIFFERENT_SIZED_ARRAYS_IN_MAP);
  }
  return true;
}

std::span<const uint8_t> BigBufferView::data() const {
  if (storage_type_ == BigBuffer::StorageType::kBytes) return bytes_;
  return std::span<const uint8_t>(shared_.data(), shared_.size());
}

void SerializeBigBuffer(BigBuffer buffer, Message* message, size_t at) {
  const BigBuffer::StorageType kind = buffer.storage_type();
  // The storage kinds 0, 1 and 2 have the same numbers as the wire tags, which is why the kind can
  // be stored as the tag below.
  CHECK_LT(static_cast<uint32_t>(kind), 3u);
  MessageBuffer* payload = message->payload_buffer();
  wire::Store<uint32_t>(payload, at, 16);
  wire::Store<uint32_t>(payload, at + 4, static_cast<uint32_t>(kind));
  switch (kind) {
    case BigBuffer::StorageType::kBytes:
      SerializeInlineBigBuffer(buffer.bytes(), message, at);
      return;
    case BigBuffer::StorageType::kSharedMemory: {
      CHECK_LE(buffer.size(), uint64_t{UINT32_MAX});
      // The size must be read before TakeSharedBuffer(), which resets it to 0.
      const uint32_t size = static_cast<uint32_t>(buffer.size());
      const size_t record = wire::AllocateStruct(payload, 16);
      // Offsets 8 and 12 are the `buffer` and `size` fields of SharedMemoryData, after its 8-byte
      // header.
      wire::StoreHandle(buffer.TakeSharedBuffer(), message, record + 8);
      wire::Store<uint32_t>(message->payload_buffer(), record + 12, size);
      wire::StorePointer(message->payload_buffer(), at + 8, record);
      return;
    }
    case BigBuffer::StorageType::kInvalid:
      wire::Store<uint64_t>(payload, at + 8, 0);
      return;
  }
}

// Writes the whole union, header included, so it can be called on its own. After
// SerializeBigBuffer it stores the same size and tag again.
void SerializeInlineBigBuffer(const std::vector<uint8_t>& bytes,
                              Message* message, size_t at) {
  MessageBuffer* payload = message->payload_buffer();
  wire::Store<uint32_t>(payload, at, 16);
  wire::Store<uint32_t>(payload, at + 4,
                        static_cast<uint32_t>(BigBuffer::StorageType::kBytes));
  const size_t array = wire::SerializeBytes(bytes, payload);
  wire::StorePointer(message->payload_buffer(), at + 8, array);
}

bool ReadBigBufferView(const UnionData* data, Message* message,
                       BigBufferView* out) {
  // With the bytes tag excluded, ReadBigBuffer can succeed only for shared memory, which is why
  // the kind is set without a further test. On failure `out` is left as it was.
  if (data->tag != kBigBufferBytes) {
    if (!ReadBigBuffer(data, message, &out->shared_)) return false;
    out->storage_type_ = BigBuffer::StorageType::kSharedMemory;
    out->bytes_ = {};
    return true;
  }
  const auto* array = reinterpret_cast<const ArrayHeader*>(data->Target());
  out->storage_type_ = BigBuffer::StorageType::kBytes;
  out->bytes_ = std::span<const uint8_t>(ArrayElements<uint8_t>(array),
                                         array->num_elements);
  // Drops a region that `out` may still hold from an earlier read.
  out->shared_ = BigBuffer();
  return true;
}

// Expects a validated union that is not null, since the size field is not consulted here. The
// bytes case goes through the copying constructor, so an inline array of more than 65,536 bytes
// may end up in shared memory: the kind of the result can differ from the tag.
bool ReadBigBuffer(const UnionData* data, Message* message, BigBuffer* out) {
  switch (data->tag) {
    case kBigBufferBytes: {
      const auto* array = reinterpret_cast<const ArrayHeader*>(data->Target());
      *out = BigBuffer(ArrayElements<uint8_t>(array), array->num_elements);
      return true;
    }
    case kBigBufferSharedMemory: {
      const auto* shared =
          reinterpret_cast<const SharedMemoryData*>(data->Target());
      ScopedHandle buffer = DeserializeHandleAtIndex(shared->buffer, message);
      void* address = nullptr;
      // If the mapping is refused, `buffer` still owns the handle and `out` has not been touched.
      if (SystemThunks::MapBuffer(buffer.get(), 0, shared->size, nullptr,
                                  &address) != LUMO_RESULT_OK) {
        return false;
      }
      *out =
          BigBuffer::FromSharedMemory(std::move(buffer), address, shared->size);
      return true;
    }
    default:
      // An invalid buffer passes validation but has no contents to read.
      return false;
  }
}

bool ReadValue(const UnionData* data, Message* message, base::Value* out) {
  switch (data->tag) {
    case kValueNull:
      *out = base::ValueFromKind(base::ValueKind::kNone);
      return true;
    // Only the lowest bit counts: a data word of 3 reads as true and 2 as false.
    case kValueBool:
      *out = base::ValueFromBool(data->data & 1);
      return true;
    // Takes the low 32 bits and ignores the rest, so 0xFFFFFFFD reads as -3.
    case kValueInt:
      *out = base::ValueFromInt(static_cast<int32_t>(data->data));
      return true;
    case kValueDouble: {
      if (!IsFiniteDouble(data->data)) return false;
      double value;
      std::memcpy(&value, &data->data, sizeof(value));
      *out = base::ValueFromDouble(value);
      return true;
    }
    case kValueString:
      *out = base::ValueFromStringView(
          ReadStringView(reinterpret_cast<const ArrayHeader*>(data->Target())));
      return true;
    case kValueBlob: {
      const auto* array = reinterpret_cast<const ArrayHeader*>(data->Target());
      const uint8_t* bytes = ArrayElements<uint8_t>(array);
      *out = base::ValueFromBlob(
          std::vector<uint8_t>(bytes, bytes + array->num_elements));
      return true;
    }
    case kValueDictionary: {
      // Built in a local so that `out` keeps its old value when an entry deep inside cannot be
      // read. The recursion goes no deeper than the nesting that validation allowed.
      base::DictValue dict;
      if (!ReadDictionaryValue(data->Target(), message, &dict)) return false;
      *out = base::ValueFromDict(std::move(dict));
      return true;
    }
    case kValueList: {
      base::ListValue list;
      if (!ReadListValue(data->Target(), message, &list)) return false;
      *out = base::ValueFromList(std::move(list));
      return true;
    }
    default:
      return false;
  }
}

// Follows the pointers directly, relying on ValidateDictionaryValue or the dictionary case of
// ValidateValue. When a value cannot be read it returns false with the earlier entries already in
// `out`, so callers must discard the result.
bool ReadDictionaryValue(const void* data, Message* message,
                         base::DictValue* out) {
  const auto* container = static_cast<const ValueContainerData*>(data);
  const auto* map = reinterpret_cast<const MapData*>(container->contents.Get());
  const auto* keys = reinterpret_cast<const ArrayHeader*>(map->keys.Get());
  const auto* values = reinterpret_cast<const ArrayHeader*>(map->values.Get());
  base::DictReserve(*out, keys->num_elements);
  for (uint32_t i = 0; i < keys->num_elements; ++i) {
    base::Value value = base::ValueFromKind(base::ValueKind::kNone);
    if (!ReadValue(&ArrayElements<UnionData>(values)[i], message, &value)) {
      return false;
    }
    // The value is read before its key is set, so a failed value adds no entry. A repeated key
    // replaces the earlier one, and the result can then be smaller than the key count.
    out->Set(ReadStringView(reinterpret_cast<const ArrayHeader*>(
                 ArrayElements<WirePointer>(keys)[i].Get())),
             std::move(value));
  }
  return true;
}

// Appends in wire order. As with dictionaries, a failure leaves the elements read so far in `out`.
bool ReadListValue(const void* data, Message* message, base::ListValue* out) {
  const auto* container = static_cast<const ValueContainerData*>(data);
  const auto* array =
      reinterpret_cast<const ArrayHeader*>(container->contents.Get());
  out->Reserve(array->num_elements);
  for (uint32_t i = 0; i < array->num_elements; ++i) {
    base::Value value = base::ValueFromKind(base::ValueKind::kNone);
    if (!ReadValue(&ArrayElements<UnionData>(array)[i], message, &value)) {
      return false;
    }
    base::ListAppend(*out, std::move(value));
  }
  return true;
}

}  // namespace lumo
