/*
 * Turns a raw error packet into the four common fields and formats them as one line; the
 * macro-made classes use both helpers, while UnknownError prints its bytes without parsing.
 */
#include "ui/gfx/x/x11_error.h"

#include <string>

#include "base/check_op.h"
#include "ui/gfx/x/x11_read_buffer.h"

namespace x11 {

X11ErrorFields ReadErrorFields(SharedBytesRef packet) {
  X11ReadBuffer buffer(std::move(packet));
  X11ErrorFields fields;
  // The reads run in wire order: 2 skipped + 2 + 4 + 2 + 1 ends at offset 11.
  buffer.Skip(2);  // response type and error code
  buffer.Read(&fields.sequence);
  buffer.Read(&fields.value);
  buffer.Read(&fields.minor_opcode);
  buffer.Read(&fields.major_opcode);
  CHECK_LE(buffer.offset(), 32u);
  return fields;
}

std::string FormatError(const char* name, const char* const labels[4],
                        const X11ErrorFields& fields) {
  std::string text = name;
  text += "{";
  text += labels[0] + std::to_string(fields.sequence) + ", ";
  text += labels[1] + std::to_string(fields.value) + ", ";
  text += labels[2] + std::to_string(fields.minor_opcode) + ", ";
  text += labels[3] + std::to_string(unsigned{fields.major_opcode}) + "}";
  return text;
}

std::string UnknownError::ToString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "UnknownError{";
  // The loop takes 32 bytes as given, so packet_ must be non-null and at least that long.
  const uint8_t* bytes = packet_->data();
  for (int i = 0; i < 32; ++i) {
    if (i) text += ", ";
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text + "}";
}

}  // namespace x11
