/*
 * Converts between a pickled message and a NativeStruct inside a typed message, and checks such a
 * struct before it is read. Writing appends the struct, the payload array and then, with
 * attachments, a pointer array and one SerializedHandle per attachment, linking them by offsets
 * within the buffer. The handles themselves go into the typed message, and an entry holds only
 * what SerializeHandle stored plus a type. Reading follows the pointers and num_elements as they
 * stand, so ValidateNativeStruct has to accept received bytes first.
 */
#include "lumo/bindings/native_struct.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/check.h"
#include "lumo/bindings/validation_util.h"
#include "lumo/bindings/wire_fields.h"

namespace lumo {

size_t SerializeNativeMessage(IpcMessage& ipc_message, Message* message) {
  MessageBuffer* buffer = message->payload_buffer();
  const size_t native = buffer->Allocate(sizeof(NativeStruct));
  const StructHeader header{sizeof(NativeStruct), 0};
  // Positions are kept as offsets and data() is fetched again for each copy, so no address is
  // carried across an Allocate.
  std::memcpy(buffer->data() + native, &header, sizeof(header));
  // Without a pickle n is 0, yet an empty array is still written, because validation demands a
  // non-null data pointer.
  const size_t n = ipc_message.data() ? ipc_message.payload_size() : 0;
  const size_t data = buffer->Allocate(sizeof(ArrayHeader) + n);
  const ArrayHeader data_header{static_cast<uint32_t>(8 + n),
                                static_cast<uint32_t>(n)};
  std::memcpy(buffer->data() + data, &data_header, sizeof(data_header));
  if (n) std::memcpy(buffer->data() + data + 8, ipc_message.payload(), n);
  SetPointer(buffer, native + offsetof(NativeStruct, data), data);
  MessageAttachmentSet* set = ipc_message.attachment_set();
  // The handles pointer is not written on this path, so the allocated bytes must already be zero
  // there to mean no attachments.
  if (set->size() == 0) return native;
  const uint32_t k = static_cast<uint32_t>(set->size());
  // Two attachments take 8 + 8 * 2 = 24 bytes, the header and one pointer slot each.
  const size_t handles = buffer->Allocate(sizeof(ArrayHeader) + 8 * size_t{k});
  const ArrayHeader handles_header{8 + 8 * k, k};
  std::memcpy(buffer->data() + handles, &handles_header,
              sizeof(handles_header));
  for (uint32_t i = 0; i < k; ++i) {
    // Reading consumes an attachment and must go in index order, which is why this loop counts
    // upwards from 0.
    std::shared_ptr<MessageAttachment> attachment = set->GetAttachmentAt(i);
    CHECK(attachment) << "attachments were read before serialisation";
    const size_t entry = buffer->Allocate(sizeof(SerializedHandle));
    SerializedHandle wire{
        {sizeof(SerializedHandle), 0}, 0, attachment->GetType()};
    SerializeHandle(AttachmentToHandle(attachment.get()), message,
                    &wire.handle);
    // The local copy is stored only now because SerializeHandle has just filled in its handle
    // field.
    std::memcpy(buffer->data() + entry, &wire, sizeof(wire));
    SetPointer(buffer, handles + 8 + 8 * size_t{i}, entry);
  }
  SetPointer(buffer, native + offsetof(NativeStruct, handles), handles);
  return native;
}

// Entries are handled in order, and a failure undoes nothing: earlier attachments stay in
// ipc_message and their handles are gone from message.
bool DeserializeNativeAttachments(const NativeStruct& native,
                                  Message* message, IpcMessage& ipc_message) {
  const auto* handles =
      reinterpret_cast<const ArrayHeader*>(native.handles.Get());
  if (!handles) return true;
  const WirePointer* entries = ArrayElements<WirePointer>(handles);
  for (uint32_t i = 0; i < handles->num_elements; ++i) {
    const auto* entry =
        reinterpret_cast<const SerializedHandle*>(entries[i].Get());
    if (!entry) return false;
    // The handle is taken before the type is checked, so an entry with an unknown type still uses
    // up its handle.
    ScopedHandle handle = DeserializeHandleAtIndex(entry->handle, message);
    const uint32_t type = ValidateEnumRange(entry->type);
    if (type != MessageAttachment::kLumoHandle &&
        type != MessageAttachment::kPlatformFile) {
      return false;
    }
    std::shared_ptr<MessageAttachment> attachment =
        HandleToAttachment(std::move(handle), type);
    if (!attachment) return false;
    // An attachment the set refuses (an eighth descriptor) would leave the
    // payload's indices pointing at the wrong attachments.
    if (!ipc_message.attachment_set()->AddAttachment(std::move(attachment))) {
      return false;
    }
  }
  return true;
}

bool ReadAttachmentlessNativePayload(const uint8_t* data,
                                     base::SerialBuffer* out) {
  if (wire::Target(data, offsetof(NativeStruct, handles))) return false;
  const std::vector<uint8_t> bytes =
      wire::ReadBytes(wire::Target(data, offsetof(NativeStruct, data)));
  // 12 bytes pass and 13 are refused; out is untouched on either failure.
  if (bytes.size() % 4 != 0) return false;
  out->WriteBytes(bytes.data(), bytes.size());
  return true;
}

bool ValidateSerializedHandle(const void* data, ValidationContext* context) {
  // The size check comes first because the fields below may be read only once the struct is known
  // to be whole.
  if (!ValidateStructVersion(data, sizeof(SerializedHandle), context)) {
    return false;
  }
  const auto* entry = static_cast<const SerializedHandle*>(data);
  if (!ValidateHandleNonNullable(entry->handle, 1, context) ||
      !ValidateHandleIndex(entry->handle, context)) {
    return false;
  }
  // This bound is wider than what reading accepts: 2 to 4 pass here, but
  // DeserializeNativeAttachments refuses them.
  if (entry->type >= 5) {
    ReportValidationError(context, VALIDATION_ERROR_UNKNOWN_ENUM_VALUE);
    return false;
  }
  return true;
}

bool ValidateNativeStruct(const void* data, ValidationContext* context) {
  // A null struct counts as valid, so a caller that requires one must check for that itself.
  if (!data) return true;
  if (!ValidateStructVersion(data, sizeof(NativeStruct), context)) {
    return false;
  }
  const auto* native = static_cast<const NativeStruct*>(data);
  if (!ValidateNonNullPointer(native->data, 1, context) ||
      !ValidateByteArray(native->data.Get(), context)) {
    return false;
  }
  if (!ValidatePointer(native->handles, context)) return false;
  if (!native->handles.offset) return true;
  const void* array = native->handles.Get();
  // num_elements bounds the loop below, so the array header has to be verified before it is used.
  if (!ValidateArrayHeaderAndClaimMemory(array, kPointerElements, 0, context)) {
    return false;
  }
  const auto* handles = static_cast<const ArrayHeader*>(array);
  const WirePointer* entries = ArrayElements<WirePointer>(handles);
  for (uint32_t i = 0; i < handles->num_elements; ++i) {
    // A null entry is reported with its index and the array's length, then ends validation.
    if (!entries[i].offset) {
      ReportArrayIndexError(
          context, VALIDATION_ERROR_UNEXPECTED_NULL_POINTER,
          {"null in array expecting valid pointers", handles->num_elements, i});
      return false;
    }
    // Each entry is a struct one level further down.
    if (!ValidatePointerAndDescend(entries[i], context,
                                   [context](const void* entry) {
                                     return ValidateSerializedHandle(entry,
                                                                     context);
                                   })) {
      return false;
    }
  }
  return true;
}

}  // namespace lumo
