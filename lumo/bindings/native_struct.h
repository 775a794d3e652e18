#ifndef LUMO_BINDINGS_NATIVE_STRUCT_H_
#define LUMO_BINDINGS_NATIVE_STRUCT_H_

// A pickled message carried inside a typed one: its payload bytes as a byte
// array, and its attachments as ordinary handles of the typed message.

#include <stdint.h>

#include "base/serial_buffer.h"
#include "lumo/bindings/ipc_message.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {

struct NativeStruct {
  StructHeader header;
  WirePointer data;
  // Array of pointers to SerializedHandle; 0 without attachments.
  WirePointer handles;
};
static_assert(sizeof(NativeStruct) == 24);
// The wrapper name under which pickled records travel in typed messages.
using NativeStructWrapper = NativeStruct;

struct SerializedHandle {
  StructHeader header;
  uint32_t handle;
  uint32_t type;
};
static_assert(sizeof(SerializedHandle) == 16);

// Appends the struct to `message` and moves the attachments' handles into
// it; returns the struct's offset. None of the attachments may have been
// read yet.
size_t SerializeNativeMessage(IpcMessage& ipc_message, Message* message);
// Takes the named handles out of `message` into `ipc_message` as
// attachments; false for a null entry, an unknown type, a handle that does
// not convert, or an attachment the set refuses.
[[nodiscard]] bool DeserializeNativeAttachments(const NativeStruct& native,
                                                Message* message,
                                                IpcMessage& ipc_message);

// The serial buffer a native struct without attachments carries, rebuilt
// into `out` from its payload bytes; false when the struct names
// attachments or the bytes are not whole 4-byte words (a buffer's writes
// pad to them: anything else was cut or forged, and padding it back would
// read a changed record).
[[nodiscard]] bool ReadAttachmentlessNativePayload(const uint8_t* data,
                                                   base::SerialBuffer* out);

[[nodiscard]] bool ValidateSerializedHandle(const void* data,
                                            ValidationContext* context);
[[nodiscard]] bool ValidateNativeStruct(const void* data,
                                        ValidationContext* context);

}  // namespace lumo

#endif  // LUMO_BINDINGS_NATIVE_STRUCT_H_
