/*
 * Turns typed characters into key events along two paths that share the tables and lookups below.
 * KeysToKeyEvents walks a string, tracks the held modifiers and hands each typed key to
 * AppendKeyStrokes, which wraps the output of KeyEventBuilder::Generate in extra modifier presses.
 * KeyActionToKeyEvent handles one code point and builds a single event, on which needed modifiers
 * are only marked. Both resolve ordinary characters through TypedKeyForUnit and special keys
 * through SpecialKeyFor. Both work on locals and write the caller's state only after the last step
 * that can fail.
 */
#include "webdriver/key_converter.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/string_number_conversions.h"
#include "base/strings/utf_string_conversion_utils.h"
#include "base/strings/utf_string_conversions.h"
#include "keycodes/dom_code.h"
#include "keycodes/dom_key.h"
#include "keycodes/keyboard_code.h"
#include "keycodes/us_layout.h"
#include "webdriver/keycode_text_conversion.h"

namespace webdriver {
namespace {

constexpr char16_t kFirstWebDriverKey = 0xE000;
constexpr char16_t kLastWebDriverKey = 0xE05D;
// Same value as kFirstWebDriverKey, but KeysToKeyEvents gives it a meaning of its own: release
// everything held.
constexpr char16_t kNullKey = 0xE000;

// The modifier keys, in the order they are pressed and released.
struct ModifierKey {
  int32_t mask;
  int32_t key_code;
  const char* name;
};
// AppendKeyStrokes presses missing modifiers in this order, and the null key releases held ones in
// it, so reordering rows changes the event sequence.
constexpr std::array<ModifierKey, 4> kModifierKeys = {{
    {kShiftKeyModifierMask, 16, "Shift"},
    {kControlKeyModifierMask, 17, "Control"},
    {kAltKeyModifierMask, 18, "Alt"},
    {kMetaKeyModifierMask, 91, "Meta"},
}};

// One WebDriver special key: the W3C key value, the virtual key code and
// the DOM code that key actions send. Unlisted code points are all empty.
struct SpecialKey {
  // Must never be a null pointer: KeyActionToKeyEvent reads the first character to tell whether
  // the code point has a name.
  const char* key = "";
  // KeysToKeyEvents rejects a special key whose code is 0, while KeyActionToKeyEvent sends the
  // event with code 0.
  uint16_t key_code = 0;
  const char* code = "";
};

struct SpecialKeyRow {
  char16_t code_point;
  SpecialKey key;
};

// Row order is free, since MakeSpecialKeys places each row by its code point. A second row for the
// same code point would silently replace the first.
constexpr SpecialKeyRow kSpecialKeyRows[] = {
    {0xE000, {"Unidentified", 0, ""}},
    {0xE001, {"Cancel", 3, ""}},
    {0xE002, {"Help", 47, "Help"}},
    {0xE003, {"Backspace", 8, "Backspace"}},
    {0xE004, {"Tab", 9, "Tab"}},
    {0xE005, {"Clear", 12, ""}},
    {0xE006, {"Return", 13, "Enter"}},
    {0xE007, {"Enter", 13, "NumpadEnter"}},
    {0xE008, {"Shift", 16, "ShiftLeft"}},
    {0xE009, {"Control", 17, "ControlLeft"}},
    {0xE00A, {"Alt", 18, "AltLeft"}},
    {0xE00B, {"Pause", 19, ""}},
    {0xE00C, {"Escape", 27, "Escape"}},
    {0xE00D, {" ", 32, "Space"}},
    {0xE00E, {"PageUp", 33, "PageUp"}},
    {0xE00F, {"PageDown", 34, "PageDown"}},
    {0xE010, {"End", 35, "End"}},
    {0xE011, {"Home", 36, "Home"}},
    {0xE012, {"ArrowLeft", 37, "ArrowLeft"}},
    {0xE013, {"ArrowUp", 38, "ArrowUp"}},
    {0xE014, {"ArrowRight", 39, "ArrowRight"}},
    {0xE015, {"ArrowDown", 40, "ArrowDown"}},
    {0xE016, {"Insert", 45, "Insert"}},
    {0xE017, {"Delete", 46, "Delete"}},
    {0xE018, {";", 186, ""}},
    {0xE019, {"=", 187, ""}},
    {0xE01A, {"0", 96, "Numpad0"}},
    {0xE01B, {"1", 97, "Numpad1"}},
    {0xE01C, {"2", 98, "Numpad2"}},
    {0xE01D, {"3", 99, "Numpad3"}},
    {0xE01E, {"4", 100, "Numpad4"}},
    {0xE01F, {"5", 101, "Numpad5"}},
    {0xE020, {"6", 102, "Numpad6"}},
    {0xE021, {"7", 103, "Numpad7"}},
    {0xE022, {"8", 104, "Numpad8"}},
    {0xE023, {"9", 105, "Numpad9"}},
    {0xE024, {"*", 106, "NumpadMultiply"}},
    {0xE025, {"+", 107, "NumpadAdd"}},
    {0xE026, {",", 188, "NumpadComma"}},
    {0xE027, {"-", 109, "NumpadSubtract"}},
    {0xE028, {".", 110, "NumpadDecimal"}},
    {0xE029, {"/", 111, "NumpadDivide"}},
    {0xE031, {"F1", 112, "F1"}},
    {0xE032, {"F2", 113, "F2"}},
    {0xE033, {"F3", 114, "F3"}},
    {0xE034, {"F4", 115, "F4"}},
    {0xE035, {"F5", 116, "F5"}},
    {0xE036, {"F6", 117, "F6"}},
    {0xE037, {"F7", 118, "F7"}},
    {0xE038, {"F8", 119, "F8"}},
    {0xE039, {"F9", 120, "F9"}},
    {0xE03A, {"F10", 121, "F10"}},
    {0xE03B, {"F11", 122, "F11"}},
    {0xE03C, {"F12", 123, "F12"}},
    {0xE03D, {"Meta", 91, "MetaLeft"}},
    {0xE040, {"ZenkakuHankaku", 244, ""}},
    {0xE050, {"Shift", 161, "ShiftRight"}},
    {0xE051, {"Control", 163, "ControlRight"}},
    {0xE052, {"Alt", 165, "AltRight"}},
    {0xE053, {"Meta", 92, "MetaRight"}},
    {0xE054, {"PageUp", 33, "Numpad9"}},
    {0xE055, {"PageDown", 34, "Numpad3"}},
    {0xE056, {"End", 35, "Numpad1"}},
    {0xE057, {"Home", 36, "Numpad7"}},
    {0xE058, {"ArrowLeft", 37, "Numpad4"}},
    {0xE059, {"ArrowUp", 38, "Numpad8"}},
    {0xE05A, {"ArrowRight", 39, "Numpad6"}},
    {0xE05B, {"ArrowDown", 40, "Numpad2"}},
    {0xE05C, {"Insert", 45, "Numpad0"}},
    {0xE05D, {"Delete", 46, "NumpadDecimal"}},
};

// 0xE05D - 0xE000 + 1 = 94 slots, more than there are rows, because the range has gaps such as
// U+E02A to U+E030.
constexpr size_t kSpecialKeyCount = kLastWebDriverKey - kFirstWebDriverKey + 1;

// Spreads the sparse rows over a dense array, so that a lookup is one index: U+E003 lands in slot
// 3. Slots without a row keep the SpecialKey defaults. This runs at compile time, so a row outside
// the range fails the build instead of writing past the array.
constexpr std::array<SpecialKey, kSpecialKeyCount> MakeSpecialKeys() {
  std::array<SpecialKey, kSpecialKeyCount> keys{};
  for (const SpecialKeyRow& row : kSpecialKeyRows)
    keys[row.code_point - kFirstWebDriverKey] = row.key;
  return keys;
}
constexpr std::array<SpecialKey, kSpecialKeyCount> kSpecialKeys =
    MakeSpecialKeys();

bool IsWebDriverKey(char32_t c) {
  return c >= kFirstWebDriverKey && c <= kLastWebDriverKey;
}

// Call only when IsWebDriverKey(c) holds. The index is unsigned and unchecked: a smaller `c` wraps
// to a huge index and a larger one runs past the array.
const SpecialKey& SpecialKeyFor(char32_t c) {
  return kSpecialKeys[c - kFirstWebDriverKey];
}

// Which key of the code point (ordinary characters included) key actions
// report.
int32_t KeyLocationFor(char32_t c) {
  // The results are the DOM location values: 1 left, 2 right, 3 numpad and 0 standard. The code
  // point decides, not the key code, so the digit "1" gives 0 while U+E01B gives 3.
  if ((c >= 0xE007 && c <= 0xE00A) || c == 0xE03D) return 1;
  if (c >= 0xE01A && c <= 0xE029) return 3;
  if (c >= 0xE050 && c <= 0xE053) return 2;
  if (c >= 0xE054 && c <= 0xE05D) return 3;
  return 0;
}

// Code point -> DOM code for key actions; first match wins.
struct CodeRow {
  char32_t first;
  // Either the shifted character of the same key or a second special key, as U+E05C beside U+E01A
  // for "Numpad0".
  char32_t second;  // 0: none
  const char* code;
};
// Order matters where a character stands in two rows: "<" is found under "Comma" before
// "IntlBackslash", and ">" under "IntlBackslash" before "Period".
constexpr CodeRow kCodeRows[] = {
    {'`', '~', "Backquote"},
    {'\\', '|', "Backslash"},
    {0xE003, 0, "Backspace"},
    {'[', '{', "BracketLeft"},
    {']', '}', "BracketRight"},
    {',', '<', "Comma"},
    {'0', ')', "Digit0"},
    {'1', '!', "Digit1"},
    {'2', '@', "Digit2"},
    {'3', '#', "Digit3"},
    {'4', '$', "Digit4"},
    {'5', '%', "Digit5"},
    {'6', '^', "Digit6"},
    {'7', '&', "Digit7"},
    {'8', '*', "Digit8"},
    {'9', '(', "Digit9"},
    {'=', '+', "Equal"},
    {'<', '>', "IntlBackslash"},
    {'a', 'A', "KeyA"}, {'b', 'B', "KeyB"}, {'c', 'C', "KeyC"},
    {'d', 'D', "KeyD"}, {'e', 'E', "KeyE"}, {'f', 'F', "KeyF"},
    {'g', 'G', "KeyG"}, {'h', 'H', "KeyH"}, {'i', 'I', "KeyI"},
    {'j', 'J', "KeyJ"}, {'k', 'K', "KeyK"}, {'l', 'L', "KeyL"},
    {'m', 'M', "KeyM"}, {'n', 'N', "KeyN"}, {'o', 'O', "KeyO"},
    {'p', 'P', "KeyP"}, {'q', 'Q', "KeyQ"}, {'r', 'R', "KeyR"},
    {'s', 'S', "KeyS"}, {'t', 'T', "KeyT"}, {'u', 'U', "KeyU"},
    {'v', 'V', "KeyV"}, {'w', 'W', "KeyW"}, {'x', 'X', "KeyX"},
    {'y', 'Y', "KeyY"}, {'z', 'Z', "KeyZ"},
    {'-', '_', "Minus"},
    {'.', '>', "Period"},
    {'\'', '"', "Quote"},
    {';', ':', "Semicolon"},
    {'/', '?', "Slash"},
    {0xE00A, 0, "AltLeft"},
    {0xE052, 0, "AltRight"},
    {0xE009, 0, "ControlLeft"},
    {0xE051, 0, "ControlRight"},
    {0xE006, 0, "Enter"},
    {0xE03D, 0, "MetaLeft"},
    {0xE053, 0, "MetaRight"},
    {0xE008, 0, "ShiftLeft"},
    {0xE050, 0, "ShiftRight"},
    {' ', 0xE00D, "Space"},
    {0xE004, 0, "Tab"},
    {0xE017, 0, "Delete"},
    {0xE010, 0, "End"},
    {0xE002, 0, "Help"},
    {0xE011, 0, "Home"},
    {0xE016, 0, "Insert"},
    {0xE00F, 0, "PageDown"},
    {0xE00E, 0, "PageUp"},
    {0xE015, 0, "ArrowDown"},
    {0xE012, 0, "ArrowLeft"},
    {0xE014, 0, "ArrowRight"},
    {0xE013, 0, "ArrowUp"},
    {0xE00C, 0, "Escape"},
    {0xE031, 0, "F1"}, {0xE032, 0, "F2"}, {0xE033, 0, "F3"},
    {0xE034, 0, "F4"}, {0xE035, 0, "F5"}, {0xE036, 0, "F6"},
    {0xE037, 0, "F7"}, {0xE038, 0, "F8"}, {0xE039, 0, "F9"},
    {0xE03A, 0, "F10"}, {0xE03B, 0, "F11"}, {0xE03C, 0, "F12"},
    {0xE01A, 0xE05C, "Numpad0"},
    {0xE01B, 0xE056, "Numpad1"},
    {0xE01C, 0xE05B, "Numpad2"},
    {0xE01D, 0xE055, "Numpad3"},
    {0xE01E, 0xE058, "Numpad4"},
    {0xE01F, 0, "Numpad5"},
    {0xE020, 0xE05A, "Numpad6"},
    {0xE021, 0xE057, "Numpad7"},
    {0xE022, 0xE059, "Numpad8"},
    {0xE023, 0xE054, "Numpad9"},
    {0xE025, 0, "NumpadAdd"},
    {0xE026, 0, "NumpadComma"},
    {0xE028, 0xE05D, "NumpadDecimal"},
    {0xE029, 0, "NumpadDivide"},
    {0xE007, 0, "NumpadEnter"},
    {0xE024, 0, "NumpadMultiply"},
    {0xE027, 0, "NumpadSubtract"},
};
// Stops the build when a row is added or lost without this count being changed too.
static_assert(std::size(kCodeRows) == 101);

std::string CodeForCodePoint(char32_t c) {
  // 0 is what FirstCodePoint returns for undecodable text and also marks an empty second column,
  // so it must not match a row.
  if (c == 0) return std::string();
  for (const CodeRow& row : kCodeRows)
    if (row.first == c || (row.second != 0 && row.second == c))
      return row.code;
  // An ordinary outcome, not an error: U+E001, for one, has no row, and its event goes out with an
  // empty code.
  return std::string();
}

// The modifier bit of a modifier key's code point, 0 for other keys.
int32_t ModifierMaskForKey(char32_t c) {
  // Left and right keys share one bit, so the state can't tell which side is down: U+E008 and
  // U+E050 both give the Shift mask.
  switch (c) {
    case 0xE008:
    case 0xE050:
      return kShiftKeyModifierMask;
    case 0xE009:
    case 0xE051:
      return kControlKeyModifierMask;
    case 0xE00A:
    case 0xE052:
      return kAltKeyModifierMask;
    case 0xE03D:
    case 0xE053:
      return kMetaKeyModifierMask;
    default:
      return 0;
  }
}

// Maps a single bit back to the key code without a side. In KeysToKeyEvents a right Shift (U+E050)
// is thus sent as 16, not as the 161 of its special key row.
int32_t ModifierKeyCode(int32_t mask) {
  for (const ModifierKey& modifier : kModifierKeys)
    if (modifier.mask == mask) return modifier.key_code;
  return 0;
}

// Only these special keys type anything: Enter, Tab, Space, the keypad and
// ";", "=", ",".
bool IsTextProducingSpecialKey(int32_t key_code) {
  // Takes a key code, not a code point. Both callers handle 13 first and give it the text "\r", so
  // what reaches the layout lookup from here is Tab, Space, the keypad and the punctuation.
  return key_code == 13 || key_code == 9 || key_code == 32 ||
         (key_code >= 96 && key_code <= 111) ||
         (key_code >= 186 && key_code <= 188);
}

CommandStatus LookupError(const std::string& error_msg) {
  return error_msg.empty() ? CommandStatus::UnknownError()
                           : CommandStatus::UnknownError(error_msg);
}

// The texts a key code types with and without `modifiers`; the keypad
// digits are looked up with Num Lock on.
CommandStatus TextsForKeyCode(int32_t key_code, int32_t modifiers,
                              std::string* unmodified_text,
                              std::string* modified_text) {
  // Only the digits get the Num Lock bit: 97 is looked up with it, 107 (keypad "+") without it.
  const int32_t keypad =
      (key_code >= 96 && key_code <= 105) ? kNumLockKeyModifierMask : 0;
  const auto code = static_cast<keycodes::KeyboardCode>(key_code);
  std::string error_msg;
  // The unmodified text leaves out `modifiers` but keeps the keypad bit, or a keypad digit would
  // be looked up as if Num Lock were off.
  if (!KeyCodeToText(code, keypad, unmodified_text, &error_msg))
    return LookupError(error_msg);
  // If this lookup fails, `unmodified_text` may already be filled in, so callers must drop both
  // texts on error.
  if (!KeyCodeToText(code, keypad | modifiers, modified_text, &error_msg))
    return LookupError(error_msg);
  return CommandStatus();
}

bool IsSurrogatePairAt(const std::u16string& keys, size_t i) {
  // The length test comes first, so that a high surrogate at the end of the string doesn't cause a
  // read past it. Such a lone unit is not a pair and goes on to TypedKeyForUnit.
  return i + 1 < keys.size() && keys[i] >= 0xD800 && keys[i] <= 0xDBFF &&
         keys[i + 1] >= 0xDC00 && keys[i + 1] <= 0xDFFF;
}

std::string Utf16UnitToUtf8(char16_t unit) {
  return base::ConvertUtf16ToUtf8(std::u16string_view(&unit, 1));
}

// What one ordinary unit types: its key code (0 when no key types it), the
// modifiers it needs beyond `modifiers`, and its texts. `skip` for "\r".
struct TypedKey {
  int32_t key_code = 0;
  int32_t necessary_modifiers = 0;
  std::string unmodified_text;
  std::string modified_text;
  bool skip = false;
};

// Tries the control characters first, then the layout, and last falls back to plain text. `typed`
// must come in freshly constructed, since the control character path leaves necessary_modifiers as
// it finds it. `text_without_key` is used only in the fallback.
CommandStatus TypedKeyForUnit(char16_t unit, int32_t modifiers,
                              const std::string& text_without_key,
                              TypedKey* typed) {
  if (ControlCharToKeyCode(unit, &typed->key_code, &typed->skip)) {
    // Has to be tested before the key code, which is 0 for "\r".
    if (typed->skip) return CommandStatus();
    // Enter gets its text here and not from the layout, so held modifiers don't change it.
    if (typed->key_code == 13) {
      typed->unmodified_text = typed->modified_text = "\r";
      return CommandStatus();
    }
    return TextsForKeyCode(typed->key_code, modifiers,
                           &typed->unmodified_text, &typed->modified_text);
  }
  keycodes::KeyboardCode key_code = keycodes::KeyboardCode::kUnknown;
  std::string error_msg;
  if (!CharToKeyCode(unit, &key_code, &typed->necessary_modifiers,
                     &error_msg)) {
    // CharToKeyCode returns false in two cases, told apart by the message: with one it is a real
    // failure, without one the character just isn't on the layout.
    if (!error_msg.empty()) return CommandStatus::UnknownError(error_msg);
    // No key types it: send the character itself as text.
    typed->key_code = 0;
    // Cleared along with the key code so that AppendKeyStrokes presses no modifiers for a
    // character sent as text alone.
    typed->necessary_modifiers = 0;
    typed->unmodified_text = typed->modified_text = text_without_key;
    return CommandStatus();
  }
  typed->key_code = static_cast<int32_t>(key_code);
  // The needed modifiers are added for the lookup, so the modified text is what the key types once
  // they are down.
  CommandStatus status =
      TextsForKeyCode(typed->key_code, modifiers | typed->necessary_modifiers,
                      &typed->unmodified_text, &typed->modified_text);
  if (status.IsError()) return status;
  // Generate sends a char event when either text is set. Clearing both keeps a combination that
  // types nothing on one side from producing one.
  if (typed->unmodified_text.empty() || typed->modified_text.empty()) {
    typed->unmodified_text.clear();
    typed->modified_text.clear();
  }
  return CommandStatus();
}

KeyEvent ModifierKeyEvent(int32_t type, int32_t key_code, int32_t modifiers) {
  return KeyEventBuilder()
      .SetType(type)
      .SetKeyCode(key_code)
      .SetModifiers(modifiers)
      .Build();
}

// Presses the modifiers `needed` adds to `held`, types the key and
// releases them again in reverse order.
void AppendKeyStrokes(int32_t held, const TypedKey& typed,
                      std::vector<KeyEvent>* events) {
  // With nothing held and Shift needed, the result is Shift down, key down, char, key up, Shift
  // up. With Shift already held, the two Shift events drop out.
  const int32_t all = held | typed.necessary_modifiers;
  std::vector<int32_t> pressed;
  for (const ModifierKey& modifier : kModifierKeys) {
    // Only modifiers missing from `held` are pressed and remembered. One the caller already holds
    // must stay down after this key.
    if ((all & modifier.mask) && !(held & modifier.mask)) {
      events->push_back(
          ModifierKeyEvent(KeyEvent::kRawKeyDown, modifier.key_code, held));
      pressed.push_back(modifier.key_code);
    }
  }
  // The key's own events carry the full set, while the modifier events around them carry `held`.
  KeyEventBuilder()
      .SetKeyCode(typed.key_code)
      .SetModifiers(all)
      .SetText(typed.unmodified_text, typed.modified_text)
      .Generate(events);
  // The last one pressed goes up first, so the presses nest around the key.
  for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
    events->push_back(ModifierKeyEvent(KeyEvent::kKeyUp, *it, held));
}

// The first code point of UTF-8 `text`; 0 when it does not start with one.
char32_t FirstCodePoint(const std::string& text) {
  size_t index = 0;
  int32_t code_point = 0;
  // Covers undecodable text and a negative result alike. Anything after the first code point is
  // ignored here.
  if (!base::DecodeUtf8CodePoint(text, &index, &code_point) || code_point < 0)
    return 0;
  return static_cast<char32_t>(code_point);
}

}  // namespace

KeyEventBuilder& KeyEventBuilder::SetType(int32_t type) {
  event_.type = type;
  return *this;
}

// Discards the current key, a default one included, so SetDefaultKey has to come after this and
// after SetKeyCode.
KeyEventBuilder& KeyEventBuilder::SetModifiers(int32_t modifiers) {
  event_.modifiers = modifiers;
  UpdateKeyString();
  return *this;
}

KeyEventBuilder& KeyEventBuilder::SetKeyCode(int32_t key_code) {
  event_.key_code = key_code;
  UpdateKeyString();
  return *this;
}

KeyEventBuilder& KeyEventBuilder::SetLocation(int32_t location) {
  event_.location = location;
  return *this;
}

KeyEventBuilder& KeyEventBuilder::SetDefaultKey(const std::string& key) {
  // The layout's key wins: the default counts only when UpdateKeyString found none.
  if (event_.key.empty()) event_.key = key;
  return *this;
}

KeyEventBuilder& KeyEventBuilder::SetCode(const std::string& code) {
  event_.code = code;
  return *this;
}

KeyEventBuilder& KeyEventBuilder::SetFromAction() {
  event_.is_code_set = true;
  return *this;
}

KeyEventBuilder& KeyEventBuilder::SetText(const std::string& unmodified_text,
                                          const std::string& modified_text) {
  event_.unmodified_text = unmodified_text;
  event_.modified_text = modified_text;
  return *this;
}

// Works on a copy whose type is overwritten for each event, so a type set earlier has no effect
// and the builder can be used again.
void KeyEventBuilder::Generate(std::vector<KeyEvent>* events) const {
  KeyEvent event = event_;
  event.type = KeyEvent::kRawKeyDown;
  events->push_back(event);
  // Tests both texts, so one non-empty text is enough for a char event.
  if (!event_.modified_text.empty() || !event_.unmodified_text.empty()) {
    event.type = KeyEvent::kChar;
    events->push_back(event);
  }
  event.type = KeyEvent::kKeyUp;
  events->push_back(event);
}

// Runs on each change of key code or modifiers, because the key depends on both: the same code
// gives another key once Shift is set.
void KeyEventBuilder::UpdateKeyString() {
  const keycodes::DomCode code = keycodes::KeyboardCodeToDomCode(
      static_cast<keycodes::KeyboardCode>(event_.key_code & 0xFFFF));
  // Only Shift, Control and Alt are passed on. Meta and Num Lock don't influence the key chosen
  // here.
  int flags = 0;
  if (event_.modifiers & kShiftKeyModifierMask)
    flags |= keycodes::kLayoutFlagShift;
  if (event_.modifiers & kControlKeyModifierMask)
    flags |= keycodes::kLayoutFlagControl;
  if (event_.modifiers & kAltKeyModifierMask)
    flags |= keycodes::kLayoutFlagAlt;
  keycodes::DomKey key = keycodes::DomKey::kNone;
  keycodes::KeyboardCode layout_key_code = keycodes::KeyboardCode::kUnknown;
  // Cleared before the lookup, so a failed one leaves an empty key for SetDefaultKey to fill, not
  // the key of the previous settings.
  event_.key.clear();
  if (code != keycodes::DomCode::kNone &&
      keycodes::UsLayoutLookup(code, flags, &key, &layout_key_code))
    event_.key = keycodes::DomKeyToString(key);
}

bool ControlCharToKeyCode(char16_t ch, int32_t* key_code, bool* skip) {
  *skip = false;
  switch (ch) {
    case u'\b':
      *key_code = 8;
      return true;
    case u'\t':
      *key_code = 9;
      return true;
    case u'\n':
      *key_code = 13;
      return true;
    case u' ':
      *key_code = 32;
      return true;
    // Returns true although no key is typed, so callers must look at `skip` before they use the
    // code.
    case u'\r':
      *key_code = 0;
      *skip = true;
      return true;
    default:
      // `key_code` is left untouched here.
      return false;
  }
}

// The order of the tests in the loop matters: null key, modifier keys, other special keys,
// surrogate pairs, then single units. The first two emit their own events and continue; the rest
// fill a TypedKey for AppendKeyStrokes.
CommandStatus KeysToKeyEvents(const std::u16string& client_keys,
                              bool release_modifiers, int32_t* modifiers,
                              std::vector<KeyEvent>* client_events) {
  std::u16string keys = client_keys;
  // Releasing at the end is the same as a null key typed last, so the loop needs no second release
  // path. With nothing held it adds no events.
  if (release_modifiers) keys.push_back(kNullKey);
  int32_t held = *modifiers;
  std::vector<KeyEvent> events;

  for (size_t i = 0; i < keys.size(); ++i) {
    const char16_t unit = keys[i];
    // Must come before the special key branch: U+E000 has key code 0 and would be reported there
    // as unknown.
    if (unit == kNullKey) {
      // Each release event carries modifiers 0, even while others are still to be released.
      for (const ModifierKey& modifier : kModifierKeys)
        if (held & modifier.mask)
          events.push_back(
              ModifierKeyEvent(KeyEvent::kKeyUp, modifier.key_code, 0));
      held = 0;
      continue;
    }
    if (const int32_t mask = ModifierMaskForKey(unit)) {
      const bool was_held = held & mask;
      // A modifier key toggles: the first U+E008 presses Shift and the next releases it. The bit
      // flips before the event is built, so the press reports Shift as held and the release
      // doesn't.
      held ^= mask;
      events.push_back(ModifierKeyEvent(
          was_held ? KeyEvent::kKeyUp : KeyEvent::kRawKeyDown,
          ModifierKeyCode(mask), held));
      continue;
    }
    TypedKey typed;
    if (IsWebDriverKey(unit)) {
      typed.key_code = SpecialKeyFor(unit).key_code;
      // Reached for gaps in the table: U+E02A as the first unit gives "unknown WebDriver
      // key(57386) at string index (0)". The index counts UTF-16 units.
      if (typed.key_code == 0) {
        return CommandStatus(
            kUnknownError,
            "unknown WebDriver key(" + base::FormatDecimal(int32_t{unit}) +
                ") at string index (" + base::FormatDecimal(uint64_t{i}) +
                ")");
      }
      if (typed.key_code == 13) {
        typed.unmodified_text = typed.modified_text = "\r";
      } else if (IsTextProducingSpecialKey(typed.key_code)) {
        CommandStatus status =
            TextsForKeyCode(typed.key_code, held, &typed.unmodified_text,
                            &typed.modified_text);
        if (status.IsError()) return status;
      }
    } else if (IsSurrogatePairAt(keys, i)) {
      // A character beyond the basic plane is on no key: it is typed as its
      // text alone, both units together.
      typed.unmodified_text = typed.modified_text =
          base::ConvertUtf16ToUtf8(std::u16string_view(&keys[i], 2));
      // Steps over the low surrogate, which the loop would otherwise type as a character of its
      // own.
      ++i;
    } else {
      CommandStatus status =
          TypedKeyForUnit(unit, held, Utf16UnitToUtf8(unit), &typed);
      if (status.IsError()) return status;
      // No events for "\r", so "\r\n" types a single Enter, from the "\n".
      if (typed.skip) continue;
    }
    AppendKeyStrokes(held, typed, &events);
  }

  // Replaces what the caller's vector held; it doesn't append. Every error return lies above, so a
  // failed call gives back no partial events.
  client_events->swap(events);
  *modifiers = held;
  return CommandStatus();
}

// The checks and lookups come first, on local values, and the input state is written only when
// nothing can fail any more. Unlike KeysToKeyEvents, it appends to `events`.
CommandStatus KeyActionToKeyEvent(const base::DictValue& action,
                                  base::DictValue* input_state,
                                  bool is_key_down,
                                  std::vector<KeyEvent>* events) {
  const std::string* value = base::DictFindString(action, "value");
  if (!value) return CommandStatus::UnknownError("missing 'value'");
  const char32_t c = FirstCodePoint(*value);
  std::string key = *value;
  // Special keys are recorded by name, so U+E008 and U+E050 share the entry "Shift". A code point
  // without a name keeps its raw value.
  if (IsWebDriverKey(c) && *SpecialKeyFor(c).key) key = SpecialKeyFor(c).key;

  const base::DictValue* pressed = base::DictFindDict(*input_state, "pressed");
  if (!pressed) return CommandStatus::UnknownError("missing 'pressed'");
  // Returns before the state is touched. A key down of a key already pressed is not stopped and
  // produces another event.
  if (!is_key_down && !base::DictContains(*pressed, key)) return CommandStatus();

  const std::string code = CodeForCodePoint(c);

  std::optional<int32_t> state_modifiers =
      base::DictFindInt(*input_state, "modifiers");
  if (!state_modifiers)
    return CommandStatus::UnknownError("missing 'modifiers'");
  int32_t modifiers = *state_modifiers;

  int32_t key_code = 0;
  int32_t event_modifiers = modifiers;
  std::string unmodified_text;
  std::string modified_text;
  const int32_t modifier_mask = ModifierMaskForKey(c);
  if (modifier_mask) {
    // Set or cleared outright, not toggled as in KeysToKeyEvents, because the action says which
    // way the key moves.
    if (is_key_down)
      modifiers |= modifier_mask;
    else
      modifiers &= ~modifier_mask;
    // The event reports the state after the change: Shift down carries the Shift bit, Shift up
    // doesn't.
    event_modifiers = modifiers;
    // Taken from the special key row, so left and right differ here: 16 for U+E008, 161 for
    // U+E050.
    key_code = SpecialKeyFor(c).key_code;
  } else if (IsWebDriverKey(c)) {
    key_code = SpecialKeyFor(c).key_code;
    if (key_code == 13) {
      unmodified_text = modified_text = "\r";
    } else if (IsTextProducingSpecialKey(key_code)) {
      CommandStatus status = TextsForKeyCode(key_code, modifiers,
                                             &unmodified_text, &modified_text);
      if (status.IsError()) return status;
    }
  } else if (c <= 0xFFFF) {
    TypedKey typed;
    CommandStatus status =
        TypedKeyForUnit(static_cast<char16_t>(c), modifiers, *value, &typed);
    if (status.IsError()) return status;
    // Leaves before the commit, so "\r" is never entered among the pressed keys.
    if (typed.skip) return CommandStatus();
    key_code = typed.key_code;
    // The needed modifiers go on the event only. If a character needs Shift, its event shows
    // Shift, but the stored modifiers stay as they were and no Shift press is sent.
    event_modifiers = modifiers | typed.necessary_modifiers;
    unmodified_text = std::move(typed.unmodified_text);
    modified_text = std::move(typed.modified_text);
  } else {
    // Beyond the basic plane no key types it: send it as text.
    unmodified_text = modified_text = *value;
  }

  // Success from here on: commit the source's state.
  base::DictSetInt(*input_state, "modifiers", modifiers);
  // The earlier pointer to this dictionary is const; adding or removing the key needs a mutable
  // reference. Modifier keys are entered here too, or their key up would be taken for one of a key
  // not pressed.
  base::DictValue& pressed_keys = base::DictEnsureDict(*input_state, "pressed");
  if (is_key_down)
    base::DictSetBool(pressed_keys, key, true);
  else
    base::DictRemove(pressed_keys, key);

  // SetDefaultKey has to follow SetKeyCode and SetModifiers, which both reset the key. The text
  // travels on this one event, with no separate char event as from Generate.
  events->push_back(KeyEventBuilder()
                        .SetKeyCode(key_code)
                        .SetModifiers(event_modifiers)
                        .SetLocation(KeyLocationFor(c))
                        .SetDefaultKey(key)
                        .SetCode(code)
                        .SetFromAction()
                        .SetText(unmodified_text, modified_text)
                        .SetType(is_key_down ? KeyEvent::kKeyDown
                                             : KeyEvent::kKeyUp)
                        .Build());
  return CommandStatus();
}

}  // namespace webdriver
