#ifndef KEYCODES_US_LAYOUT_H_
#define KEYCODES_US_LAYOUT_H_

// The US keyboard layout as constant tables: which key and key code a
// physical key gives, and which physical key a key code stands for. Pure
// functions; safe on any thread.

#include "keycodes/dom_code.h"
#include "keycodes/dom_key.h"
#include "keycodes/keyboard_code.h"

namespace keycodes {

// Modifier flags of a layout lookup. Only Shift changes a US-layout result;
// the others (and the WebDriver server's own bit 0x100) are accepted and
// ignored.
inline constexpr int kLayoutFlagShift = 0x02;
inline constexpr int kLayoutFlagControl = 0x04;
inline constexpr int kLayoutFlagAlt = 0x08;
inline constexpr int kLayoutFlagCommand = 0x10;

// The key and the (generic, unlocated) key code that `code` gives under
// `flags`. Returns false, leaving both outputs untouched, when the US layout
// has no key for the code.
[[nodiscard]] bool UsLayoutLookup(DomCode code, int flags, DomKey* key,
                                  KeyboardCode* key_code);

// The physical key of a key code; generic modifiers give the left key.
// DomCode::kNone when none fits.
DomCode KeyboardCodeToDomCode(KeyboardCode key_code);

}  // namespace keycodes

#endif  // KEYCODES_US_LAYOUT_H_
