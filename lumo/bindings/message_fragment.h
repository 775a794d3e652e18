#ifndef LUMO_BINDINGS_MESSAGE_FRAGMENT_H_
#define LUMO_BINDINGS_MESSAGE_FRAGMENT_H_

// One object of a message being built. A serializer is handed an empty
// fragment; it allocates its struct in the message, writes it and leaves the
// struct's offset in the fragment. The caller then points its field at the
// object, or writes 0 (null) when the fragment stayed empty: an absent value
// writes nothing. Offsets, never pointers, are kept, since the buffer may
// move while the message grows.

#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/check.h"
#include "lumo/bindings/message.h"

namespace lumo {

class MessageFragmentBase {
 public:
  explicit MessageFragmentBase(Message* message) : message_(message) {
    CHECK(message_);
  }
  MessageFragmentBase(const MessageFragmentBase&) = delete;
  MessageFragmentBase& operator=(const MessageFragmentBase&) = delete;

  Message* message() const { return message_; }
  MessageBuffer* buffer() const { return message_->payload_buffer(); }

  // Whether nothing was written yet.
  bool is_null() const { return !offset_; }
  // The object's offset from the buffer's start; the fragment must hold one.
  size_t offset() const;

  // Allocates the object: `size` zeroed bytes (at least a header's 8) whose
  // version-0 struct header says `size`. A fragment holds one object.
  void AllocateStruct(uint32_t size);
  // Takes the object at `offset` that another writer allocated (an array
  // or a string, say).
  void Claim(size_t offset);

  // Little-endian field access at `field` bytes into the object; the field
  // must lie inside what was allocated.
  template <typename T>
  void Store(size_t field, T value) const {
    std::memcpy(FieldAt(field, sizeof(T)), &value, sizeof(T));
  }
  template <typename T>
  T Load(size_t field) const {
    T value;
    std::memcpy(&value, FieldAt(field, sizeof(T)), sizeof(T));
    return value;
  }

  // Writes the pointer field at buffer offset `at`: the distance from the
  // field to the object, or 0 when the fragment is empty. The object must
  // follow the field.
  void StorePointerAt(size_t at) const;

 private:
  uint8_t* FieldAt(size_t field, size_t width) const;

  Message* message_;
  std::optional<size_t> offset_;
  uint32_t size_ = 0;
};

// A fragment of a record of type `T`: a record's serializer takes only a
// fragment of its own record.
template <typename T>
class MessageFragment : public MessageFragmentBase {
 public:
  using Record = T;
  using MessageFragmentBase::MessageFragmentBase;
};

// Writes `text` as an array of bytes into the empty `fragment`.
void SerializeString(std::string_view text,
                     MessageFragment<std::string>& fragment);

}  // namespace lumo

#endif  // LUMO_BINDINGS_MESSAGE_FRAGMENT_H_
