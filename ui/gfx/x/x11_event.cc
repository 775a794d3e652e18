/*
 * Builds an event either around raw bytes left undecoded or around a heap copy of a key record,
 * which needs no decoding.
 */
#include "ui/gfx/x/x11_event.h"

namespace x11 {

X11Event::X11Event(X11EventType type, uint8_t opcode, SharedBytesRef raw)
    : type_(type), opcode_(opcode), raw_(std::move(raw)) {}

X11Event::X11Event(const KeyEvent& key_event, bool send_event)
    : send_event_(send_event),
      type_(X11EventType::kKey),
      opcode_(key_event.opcode),
      record_(new KeyEvent(key_event), &Delete<KeyEvent>) {}

}  // namespace x11
