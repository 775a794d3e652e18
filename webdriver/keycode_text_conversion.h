#ifndef WEBDRIVER_KEYCODE_TEXT_CONVERSION_H_
#define WEBDRIVER_KEYCODE_TEXT_CONVERSION_H_

// The two keyboard questions key conversion asks: which text a key code
// types under given modifiers, and which key code (with or without Shift)
// types a character. The answers come from the X display's keyboard map
// when the calling thread's X connection is up, else from the process-wide
// keyboard layout engine (the US fallback layout installed at start-up).
//
// Key codes are Windows virtual key codes; modifiers are the server's bits
// (kAltKeyModifierMask and friends below). Nothing is cached: every call
// asks the display again, so a display that goes away makes the next call
// use the layout engine.

#include <cstdint>
#include <string>

#include "keycodes/keyboard_code.h"

namespace x11 {
class X11Connection;
}

namespace webdriver {

// Modifier bits of key and pointer input, as the session keeps them.
inline constexpr int32_t kAltKeyModifierMask = 1;
inline constexpr int32_t kControlKeyModifierMask = 2;
inline constexpr int32_t kMetaKeyModifierMask = 4;
inline constexpr int32_t kShiftKeyModifierMask = 8;
inline constexpr int32_t kNumLockKeyModifierMask = 16;

// The text (UTF-8, possibly empty) `key_code` types under `modifiers`.
// False only when there is neither a display nor a layout engine.
// `error_msg` is cleared; no error text of its own is ever set.
[[nodiscard]] bool KeyCodeToText(keycodes::KeyboardCode key_code,
                                 int32_t modifiers, std::string* text,
                                 std::string* error_msg);

// The key code that types the UTF-16 unit `key` and the modifiers it needs
// (0 or Shift; the caller zeroes `necessary_modifiers` first). False with an
// empty `error_msg` when no key types it.
[[nodiscard]] bool CharToKeyCode(char16_t key, keycodes::KeyboardCode* key_code,
                                 int32_t* necessary_modifiers,
                                 std::string* error_msg);

// The X modifier mask (1 << row of the modifier map) that holds the keys of
// `modifier` (kAltKeyModifierMask, kMetaKeyModifierMask or
// kNumLockKeyModifierMask). False when no row holds them or the display did
// not answer.
[[nodiscard]] bool FindXModifierMask(x11::X11Connection* connection,
                                     int32_t modifier, uint16_t* mask);

// The same two questions answered by the installed layout engine only.
[[nodiscard]] bool KeyCodeToTextByLayout(keycodes::KeyboardCode key_code,
                                         int32_t modifiers, std::string* text,
                                         std::string* error_msg);
[[nodiscard]] bool CharToKeyCodeByLayout(char16_t key,
                                         keycodes::KeyboardCode* key_code,
                                         int32_t* necessary_modifiers,
                                         std::string* error_msg);

// Installs the process-wide fallback layout engine (US layout), created on
// the first call and destroyed at exit. Called by the server entry before
// any session thread exists.
void InstallFallbackKeyboardLayout();

}  // namespace webdriver

#endif  // WEBDRIVER_KEYCODE_TEXT_CONVERSION_H_
