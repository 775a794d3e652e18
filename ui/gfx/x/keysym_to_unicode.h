#ifndef UI_GFX_X_KEYSYM_TO_UNICODE_H_
#define UI_GFX_X_KEYSYM_TO_UNICODE_H_

// Which character a keysym, or an X key event, types: one UTF-16 code unit,
// 0 for none.

#include <cstdint>

#include "ui/gfx/x/xproto.h"

namespace x11 {

class X11Event;

// Safe on any thread.
char16_t KeysymToUnicode(KeySym keysym);

// Asks the calling thread's connection for the keysym of the event's key
// code under its modifier state. An event that is no key event types nothing.
char16_t KeyEventToUnicode(X11Event& event);

}  // namespace x11

#endif  // UI_GFX_X_KEYSYM_TO_UNICODE_H_
