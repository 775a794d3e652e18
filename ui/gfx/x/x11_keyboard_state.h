#ifndef UI_GFX_X_X11_KEYBOARD_STATE_H_
#define UI_GFX_X_X11_KEYBOARD_STATE_H_

// X11KeyboardState: X key code plus an event's modifier state -> keysym,
// from the keyboard map the server publishes, read once when the state is
// created. XkbKeyboardState follows the XKEYBOARD group and level rules;
// CoreKeyboardState the core protocol's rules (Shift, Lock as Caps Lock or
// Shift Lock, Num Lock on keypad keys, Mode_switch). Lookups never read
// outside the stored tables, whatever the server sent.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ui/gfx/x/x11_extensions.h"
#include "ui/gfx/x/xproto.h"

namespace x11 {

class X11Connection;

inline constexpr KeySym kNoSymbol = 0;
inline constexpr KeySym kVoidSymbol = 0xFFFFFF;
inline constexpr KeySym kCapsLockKeysym = 0xFFE5;
inline constexpr KeySym kShiftLockKeysym = 0xFFE6;
inline constexpr KeySym kIsoLockKeysym = 0xFE01;
inline constexpr KeySym kModeSwitchKeysym = 0xFF7E;
inline constexpr KeySym kNumLockKeysym = 0xFF7F;

class X11KeyboardState {
 public:
  virtual ~X11KeyboardState() = default;
  // The first key code whose keysyms include `keysym`, 0 when none.
  virtual KeyCode KeysymToKeycode(KeySym keysym) const = 0;
  // 0 (NoSymbol) when the key gives none under `modifiers`.
  virtual KeySym KeycodeToKeysym(KeyCode keycode, uint32_t modifiers) const = 0;
  // Fetches the map from the server and stores it.
  virtual void UpdateMapping() = 0;
};

// An XkbKeyboardState when XKEYBOARD is present, else a CoreKeyboardState;
// its map is already read.
std::unique_ptr<X11KeyboardState> CreateKeyboardState(X11Connection* connection);

class XkbKeyboardState final : public X11KeyboardState {
 public:
  explicit XkbKeyboardState(X11Connection* connection);
  // A state over a given map, without a server.
  explicit XkbKeyboardState(Xkb::GetMapReply map) : map_(std::move(map)) {}
  KeyCode KeysymToKeycode(KeySym keysym) const override;
  KeySym KeycodeToKeysym(KeyCode keycode, uint32_t modifiers) const override;
  void UpdateMapping() override;

 private:
  X11Connection* connection_ = nullptr;
  Xkb::GetMapReply map_;
};

class CoreKeyboardState final : public X11KeyboardState {
 public:
  explicit CoreKeyboardState(X11Connection* connection);
  // A state over a given mapping, without a server.
  CoreKeyboardState(KeyCode min_keycode, KeyCode max_keycode,
                    uint8_t keysyms_per_keycode, std::vector<KeySym> keysyms,
                    uint8_t keycodes_per_modifier,
                    const std::vector<KeyCode>& modifier_map);
  KeyCode KeysymToKeycode(KeySym keysym) const override;
  KeySym KeycodeToKeysym(KeyCode keycode, uint32_t modifiers) const override;
  void UpdateMapping() override;

  KeySym KeycodeColumnToKeysym(KeyCode keycode, int column) const;
  KeySym lock_meaning() const { return lock_meaning_; }
  uint8_t mode_switch_mask() const { return mode_switch_; }
  uint8_t num_lock_mask() const { return num_lock_; }

 private:
  // The keysyms of a key code's row, or an empty span.
  const KeySym* Row(KeyCode keycode) const;
  void ReadModifiers(uint8_t keycodes_per_modifier,
                     const std::vector<KeyCode>& modifier_map);

  X11Connection* connection_ = nullptr;
  KeyCode min_keycode_ = 0;
  KeyCode max_keycode_ = 0;
  uint8_t keysyms_per_keycode_ = 0;
  std::vector<KeySym> keysyms_;
  KeySym lock_meaning_ = kNoSymbol;
  uint8_t mode_switch_ = 0;
  uint8_t num_lock_ = 0;
};

// The lower- and upper-case forms of a keysym.
std::pair<KeySym, KeySym> ConvertCase(KeySym keysym);

}  // namespace x11

#endif  // UI_GFX_X_X11_KEYBOARD_STATE_H_
