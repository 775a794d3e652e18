#include "ui/gfx/x/x11_keyboard_state.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>

#include "ui/gfx/x/x11_connection.h"

namespace x11 {
namespace {

bool IsKeypadKey(KeySym keysym) { return keysym >= 0xFF80 && keysym <= 0xFFBD; }
bool IsPrivateKeypadKey(KeySym keysym) {
  return keysym >= 0x11000000 && keysym <= 0x1100FFFF;
}

// The first code point of ICU's full case mapping of one code point.
UChar32 MapCase(UChar32 code_point, bool upper) {
  UChar source[2];
  int32_t length = 0;
  UBool error = false;
  U16_APPEND(source, length, 2, code_point, error);
  if (error) return code_point;
  UChar result[8];
  UErrorCode status = U_ZERO_ERROR;
  // The process's default locale (null), as the keyboard's user has it:
  // Turkish, for one, gives a dotless small i for I.
  const int32_t size =
      upper ? u_strToUpper(result, 8, source, length, nullptr, &status)
            : u_strToLower(result, 8, source, length, nullptr, &status);
  if (U_FAILURE(status) || size <= 0) return code_point;
  UChar32 first;
  int32_t index = 0;
  U16_NEXT(result, index, size, first);
  return first;
}

}  // namespace

std::unique_ptr<X11KeyboardState> CreateKeyboardState(
    X11Connection* connection) {
  if (connection->xkb().present())
    return std::make_unique<XkbKeyboardState>(connection);
  return std::make_unique<CoreKeyboardState>(connection);
}

// XKEYBOARD

XkbKeyboardState::XkbKeyboardState(X11Connection* connection)
    : connection_(connection) {
  UpdateMapping();
}

void XkbKeyboardState::UpdateMapping() {
  Xkb::GetMapRequest request;
  request.device_spec = Xkb::kUseCoreKeyboard;
  request.full = Xkb::kMapPartKeyTypes | Xkb::kMapPartKeySyms;
  auto reply = connection_->xkb().GetMap(request).Sync().reply;
  if (reply) map_ = std::move(*reply);
}

KeySym XkbKeyboardState::KeycodeToKeysym(KeyCode keycode,
                                         uint32_t modifiers) const {
  if (!map_.syms_rtrn || !map_.types_rtrn) return kNoSymbol;
  const auto& maps = *map_.syms_rtrn;
  const size_t count = std::min<size_t>(map_.n_key_syms, maps.size());
  if (keycode < map_.first_key_sym || keycode >= map_.first_key_sym + count)
    return kNoSymbol;
  const Xkb::KeySymMap& key = maps[keycode - map_.first_key_sym];
  const uint8_t groups = key.group_info & 0x0F;
  if (groups == 0) return kNoSymbol;

  unsigned group = (modifiers >> 13) & 3;
  if (group >= groups) {
    switch (key.group_info >> 6) {
      case 0:  // wrap
        group %= groups;
        break;
      case 1:  // clamp
        group = groups - 1;
        break;
      default: {  // redirect (3 is undefined; treated alike)
        const unsigned target = (key.group_info >> 4) & 3;
        group = target < groups ? target : 0;
        break;
      }
    }
  }
  // kt_index has four entries; groups beyond four cannot be named.
  if (group >= 4) return kNoSymbol;
  const uint8_t type_index = key.kt_index[group];
  if (type_index >= map_.types_rtrn->size()) return kNoSymbol;
  const Xkb::KeyType& type = (*map_.types_rtrn)[type_index];

  size_t index = size_t{key.width} * group;
  for (const Xkb::KTMapEntry& entry : type.map) {
    if (entry.active && entry.mods_mask == (modifiers & type.mods_mask)) {
      index += entry.level;
      // With preserve entries the first match decides.
      if (type.has_preserve) break;
    }
  }
  return index < key.syms.size() ? key.syms[index] : kNoSymbol;
}

KeyCode XkbKeyboardState::KeysymToKeycode(KeySym keysym) const {
  if (!map_.syms_rtrn) return 0;
  const auto& maps = *map_.syms_rtrn;
  for (size_t i = 0; i < maps.size() && i < map_.n_key_syms; ++i)
    if (std::ranges::find(maps[i].syms, keysym) != maps[i].syms.end())
      return static_cast<KeyCode>(map_.first_key_sym + i);
  return 0;
}

// Core protocol

CoreKeyboardState::CoreKeyboardState(X11Connection* connection)
    : connection_(connection),
      min_keycode_(connection->setup().min_keycode),
      max_keycode_(connection->setup().max_keycode) {
  UpdateMapping();
}

CoreKeyboardState::CoreKeyboardState(KeyCode min_keycode, KeyCode max_keycode,
                                     uint8_t keysyms_per_keycode,
                                     std::vector<KeySym> keysyms,
                                     uint8_t keycodes_per_modifier,
                                     const std::vector<KeyCode>& modifier_map)
    : min_keycode_(min_keycode),
      max_keycode_(max_keycode),
      keysyms_per_keycode_(keysyms_per_keycode),
      keysyms_(std::move(keysyms)) {
  ReadModifiers(keycodes_per_modifier, modifier_map);
}

void CoreKeyboardState::UpdateMapping() {
  auto keyboard = connection_->GetKeyboardMapping(
      {min_keycode_, static_cast<uint8_t>(max_keycode_ - min_keycode_ + 1)});
  auto modifiers = connection_->GetModifierMapping();
  connection_->Flush();
  if (auto reply = keyboard.Sync().reply) {
    keysyms_per_keycode_ = reply->keysyms_per_keycode;
    keysyms_ = std::move(reply->keysyms);
  }
  auto reply = modifiers.Sync().reply;
  if (reply)
    ReadModifiers(reply->keycodes_per_modifier, reply->keycodes);
  else
    ReadModifiers(0, {});
}

void CoreKeyboardState::ReadModifiers(uint8_t keycodes_per_modifier,
                                      const std::vector<KeyCode>& map) {
  const size_t kpm = keycodes_per_modifier;
  auto keycode_at = [&](size_t i) -> KeyCode { return i < map.size() ? map[i] : 0; };
  lock_meaning_ = kNoSymbol;
  mode_switch_ = 0;
  num_lock_ = 0;
  for (size_t i = kpm; i < 2 * kpm; ++i) {
    for (int column = 0; column < keysyms_per_keycode_; ++column) {
      const KeySym keysym = KeycodeColumnToKeysym(keycode_at(i), column);
      if (keysym == kCapsLockKeysym || keysym == kIsoLockKeysym) {
        lock_meaning_ = kCapsLockKeysym;
        break;
      }
      if (keysym == kShiftLockKeysym) lock_meaning_ = kShiftLockKeysym;
    }
  }
  for (size_t row = 3; row < 8 && kpm; ++row) {
    for (size_t i = row * kpm; i < (row + 1) * kpm; ++i) {
      for (int column = 0; column < keysyms_per_keycode_; ++column) {
        const KeySym keysym = KeycodeColumnToKeysym(keycode_at(i), column);
        if (keysym == kModeSwitchKeysym) mode_switch_ |= 1 << row;
        if (keysym == kNumLockKeysym) num_lock_ |= 1 << row;
      }
    }
  }
}

const KeySym* CoreKeyboardState::Row(KeyCode keycode) const {
  if (keycode < min_keycode_ || keycode > max_keycode_ ||
      keysyms_per_keycode_ == 0)
    return nullptr;
  const size_t start =
      static_cast<size_t>(keycode - min_keycode_) * keysyms_per_keycode_;
  if (start + keysyms_per_keycode_ > keysyms_.size()) return nullptr;
  return keysyms_.data() + start;
}

KeySym CoreKeyboardState::KeycodeColumnToKeysym(KeyCode keycode,
                                                int column) const {
  int per = keysyms_per_keycode_;
  if ((column >= per && column > 3) || keycode < min_keycode_ ||
      keycode > max_keycode_)
    return kNoSymbol;
  const KeySym* row = Row(keycode);
  if (!row) return kNoSymbol;
  // Columns 0-3 may lie beyond a short row; such entries are NoSymbol.
  auto at = [&](int c) { return c < keysyms_per_keycode_ ? row[c] : kNoSymbol; };
  if (column > 3) return at(column);
  if (column >= 2) {
    while (per > 2 && at(per - 1) == kNoSymbol) --per;
    if (per < 3) column -= 2;
  }
  if ((column | 1) < per && at(column | 1) != kNoSymbol) return at(column);
  const auto [lower, upper] = ConvertCase(at(column & ~1));
  if (!(column & 1)) return lower;
  return upper == lower ? kNoSymbol : upper;
}

KeySym CoreKeyboardState::KeycodeToKeysym(KeyCode keycode,
                                          uint32_t modifiers) const {
  const KeySym* row = Row(keycode);
  if (!row) return kNoSymbol;
  int n = keysyms_per_keycode_;
  if (n > 2) {
    while (n > 2 && row[n - 1] == kNoSymbol) --n;
    if (n > 2 && (modifiers & mode_switch_)) {
      row += 2;
      n -= 2;
    }
  }
  const bool shift = modifiers & kShiftMask;
  const bool lock = modifiers & kLockMask;
  const bool second_missing = n == 1 || row[1] == kNoSymbol;
  KeySym result;
  if ((modifiers & num_lock_) && n > 1 &&
      (IsKeypadKey(row[1]) || IsPrivateKeypadKey(row[1]))) {
    result = (shift || (lock && lock_meaning_ == kShiftLockKeysym)) ? row[0]
                                                                    : row[1];
  } else if (!shift && (!lock || lock_meaning_ == kNoSymbol)) {
    result = second_missing ? ConvertCase(row[0]).first : row[0];
  } else if (!lock || lock_meaning_ != kCapsLockKeysym) {
    result = second_missing ? ConvertCase(row[0]).second : row[1];
  } else {
    KeySym y = second_missing ? row[0] : row[1];
    auto [lower, upper] = ConvertCase(y);
    if (!shift && y != row[0] && (y != upper || lower == upper))
      std::tie(lower, upper) = ConvertCase(row[0]);
    result = upper;
  }
  return result == kVoidSymbol ? kNoSymbol : result;
}

KeyCode CoreKeyboardState::KeysymToKeycode(KeySym keysym) const {
  if (keysyms_per_keycode_ == 0) return 0;
  const size_t keys = static_cast<size_t>(max_keycode_ - min_keycode_ + 1);
  const size_t limit = std::min(keysyms_.size(), keys * keysyms_per_keycode_);
  for (size_t i = 0; i < limit; ++i)
    if (keysyms_[i] == keysym)
      return static_cast<KeyCode>(min_keycode_ + i / keysyms_per_keycode_);
  return 0;
}

std::pair<KeySym, KeySym> ConvertCase(KeySym x) {
  if ((x >> 24) == 0x01) {
    const UChar32 code_point = static_cast<UChar32>(x - 0x01000000);
    return {0x01000000 + static_cast<KeySym>(MapCase(code_point, false)),
            0x01000000 + static_cast<KeySym>(MapCase(code_point, true))};
  }
  auto in = [x](KeySym a, KeySym b) { return x >= a && x <= b; };
  // Ranges whose capital letters sit `distance` below their small letters.
  auto pair = [&](KeySym distance, bool is_upper) -> std::pair<KeySym, KeySym> {
    return is_upper ? std::pair{x + distance, x} : std::pair{x, x - distance};
  };
  if (in(0x41, 0x5A) || in(0xC0, 0xD6) || in(0xD8, 0xDE)) return pair(0x20, true);
  if (in(0x61, 0x7A) || in(0xE0, 0xF6) || in(0xF8, 0xFE)) return pair(0x20, false);
  if (x == 0x1A1 || x == 0x1B1) return {0x1B1, 0x1A1};
  if (in(0x1A3, 0x1A6) || in(0x1A9, 0x1AC) || in(0x1AE, 0x1AF)) return pair(0x10, true);
  if (in(0x1B3, 0x1B6) || in(0x1B9, 0x1BC) || in(0x1BE, 0x1BF)) return pair(0x10, false);
  if (in(0x1C0, 0x1DE)) return pair(0x20, true);
  if (in(0x1E0, 0x1FE)) return pair(0x20, false);
  if (in(0x2A1, 0x2A6) || in(0x2AB, 0x2AC)) return pair(0x10, true);
  if (in(0x2B1, 0x2B6) || in(0x2BB, 0x2BC)) return pair(0x10, false);
  if (in(0x2C5, 0x2DE)) return pair(0x20, true);
  if (in(0x2E5, 0x2FE)) return pair(0x20, false);
  if (in(0x3A3, 0x3AC)) return pair(0x10, true);
  if (in(0x3B3, 0x3BC)) return pair(0x10, false);
  if (x == 0x3BD || x == 0x3BF) return {0x3BF, 0x3BD};
  if (in(0x3C0, 0x3DE)) return pair(0x20, true);
  if (in(0x3E0, 0x3FE)) return pair(0x20, false);
  // Cyrillic: the capitals sit above the small letters.
  if (in(0x6A1, 0x6AF)) return {x, x + 0x10};
  if (in(0x6B1, 0x6BF)) return {x - 0x10, x};
  if (in(0x6C0, 0x6DF)) return {x, x + 0x20};
  if (in(0x6E0, 0x6FF)) return {x - 0x20, x};
  if (in(0x7A1, 0x7AB)) return pair(0x10, true);
  if (in(0x7B1, 0x7BB) && x != 0x7B6 && x != 0x7BA) return pair(0x10, false);
  if (in(0x7C1, 0x7D9)) return pair(0x20, true);
  if (in(0x7E1, 0x7F9) && x != 0x7F3) return pair(0x20, false);
  if (x == 0x13BC || x == 0x13BD) return {0x13BD, 0x13BC};
  if (x == 0x13BE) return {0xFF, 0x13BE};
  return {x, x};
}

}  // namespace x11
