#ifndef KEYCODES_KEYBOARD_CODE_H_
#define KEYCODES_KEYBOARD_CODE_H_

// KeyboardCode: the Windows virtual-key code of a key (0-255 in use): 65-90
// for the letter keys, 48-57 for the digit row, 96-105 for the numpad digits,
// 16/17/18 for generic Shift, Control and Alt with the located forms
// 160/161, 162/163 and 164/165, and 91/92 for the left and right Meta keys.
// Values without an enumerator are valid.

#include <cstdint>

namespace keycodes {

enum class KeyboardCode : uint16_t {
  kUnknown = 0,
  kShift = 16,
  kControl = 17,
  kMenu = 18,
  kLeftWin = 91,
  kRightWin = 92,
  kNumpad0 = 96,
  kNumpad9 = 105,
  kLeftShift = 160,
  kRightShift = 161,
  kLeftControl = 162,
  kRightControl = 163,
  kLeftMenu = 164,
  kRightMenu = 165,
};

}  // namespace keycodes

#endif  // KEYCODES_KEYBOARD_CODE_H_
