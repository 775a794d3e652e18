/*
 * Translates between key codes and the text they type, in both directions. KeyCodeToText and
 * CharToKeyCode use the X display when the calling thread's connection is ready and otherwise hand
 * over to their ByLayout twins, which ask the process-wide layout engine. There is no reverse
 * table for characters: the search runs the key-code-to-text direction for one key code after
 * another, without and with Shift, until the text matches.
 */
#include "webdriver/keycode_text_conversion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/strings/utf_string_conversion_utils.h"
#include "base/strings/utf_string_conversions.h"
#include "keycodes/dom_code.h"
#include "keycodes/dom_key.h"
#include "keycodes/fallback_keyboard_layout_engine.h"
#include "keycodes/keyboard_layout_engine.h"
#include "keycodes/us_layout.h"
#include "ui/gfx/x/keysym_to_unicode.h"
#include "ui/gfx/x/x11_connection.h"
#include "ui/gfx/x/x11_event.h"
#include "ui/gfx/x/xproto.h"

namespace webdriver {
namespace {

struct KeyCodeAndXKeyCode {
  // XKeyCodeFor does a binary search on this, so rows must stay in ascending order. The array size
  // has to match the row count: a larger size would append zero rows and break the order.
  uint16_t key_code;
  int x_key_code;  // -1: no key
};

// Windows key code -> X key code of a standard evdev keyboard; sorted.
constexpr std::array<KeyCodeAndXKeyCode, 98> kKeyCodeToXKeyCode = {{
    {8, 22},    {9, 23},    {13, 36},   {16, 50},   {17, 37},   {18, 64},
    {20, 66},   {21, 130},  {25, 131},  {27, 9},    {32, 65},   {33, 112},
    {34, 117},  {35, 115},  {36, 110},  {37, 113},  {38, 111},  {39, 114},
    {40, 116},  {45, 118},  {46, 119},  {48, 19},   {49, 10},   {50, 11},
    {51, 12},   {52, 13},   {53, 14},   {54, 15},   {55, 16},   {56, 17},
    {57, 18},   {65, 38},   {66, 56},   {67, 54},   {68, 40},   {69, 26},
    {70, 41},   {71, 42},   {72, 43},   {73, 31},   {74, 44},   {75, 45},
    {76, 46},   {77, 58},   {78, 57},   {79, 32},   {80, 33},   {81, 24},
    {82, 27},   {83, 39},   {84, 28},   {85, 30},   {86, 55},   {87, 25},
    {88, 53},   {89, 29},   {90, 52},   {91, 133},  {96, 90},   {97, 87},
    {98, 88},   {99, 89},   {100, 83},  {101, 84},  {102, 85},  {103, 79},
    {104, 80},  {105, 81},  {106, 63},  {107, 86},  {109, 82},  {110, 129},
    {111, 106}, {112, 67},  {113, 68},  {114, 69},  {115, 70},  {116, 71},
    {117, 72},  {118, 73},  {119, 74},  {120, 75},  {121, 76},  {122, 95},
    {123, 96},  {144, 77},  {145, 78},  {186, 47},  {187, 21},  {188, 59},
    {189, 20},  {190, 60},  {191, 61},  {192, 49},  {219, 34},  {220, 51},
    {221, 35},  {222, 48},
}};

constexpr x11::KeySym kAltLeftKeysym = 0xFFE9;
constexpr x11::KeySym kAltRightKeysym = 0xFFEA;
constexpr x11::KeySym kMetaLeftKeysym = 0xFFE7;
constexpr x11::KeySym kMetaRightKeysym = 0xFFE8;
constexpr x11::KeySym kNumLockKeysym = 0xFF7F;

// Shift and Control have fixed bits in the X protocol. Alt, Meta and Num Lock do not, so their
// masks are looked up in the display's modifier map.
constexpr uint16_t kXShiftMask = 1;
constexpr uint16_t kXControlMask = 4;

// -1 when the key code has no X key.
int XKeyCodeFor(uint16_t key_code) {
  auto it = std::lower_bound(
      kKeyCodeToXKeyCode.begin(), kKeyCodeToXKeyCode.end(), key_code,
      [](const KeyCodeAndXKeyCode& row, uint16_t code) {
        return row.key_code < code;
      });
  // lower_bound gives the first row that is not smaller. For 12 that is the row of 13, so the
  // codes must be compared, and only after the end check.
  if (it == kKeyCodeToXKeyCode.end() || it->key_code != key_code) return -1;
  return it->x_key_code;
}

bool IsNumpadKeyCode(uint16_t key_code) {
  return key_code >= 96 && key_code <= 111;
}

bool DisplayReachable() { return x11::X11Connection::Get()->Ready(); }

bool KeysymMatches(int32_t modifier, x11::KeySym keysym) {
  switch (modifier) {
    case kAltKeyModifierMask:
      return keysym == kAltLeftKeysym || keysym == kAltRightKeysym;
    case kMetaKeyModifierMask:
      return keysym == kMetaLeftKeysym || keysym == kMetaRightKeysym;
    case kNumLockKeyModifierMask:
      return keysym == kNumLockKeysym;
    default:
      return false;
  }
}

// Turns the server's bits into X state bits: Shift plus Control is 8+2=10 on the way in and 1+4=5
// on the way out. A modifier without a row in the display's map is left out with no error.
uint16_t XStateFor(x11::X11Connection* connection, int32_t modifiers) {
  uint16_t state = 0;
  if (modifiers & kShiftKeyModifierMask) state |= kXShiftMask;
  if (modifiers & kControlKeyModifierMask) state |= kXControlMask;
  for (int32_t modifier : {kAltKeyModifierMask, kMetaKeyModifierMask,
                           kNumLockKeyModifierMask}) {
    uint16_t mask = 0;
    // The bit test comes first, so the display is asked only about modifiers that are set.
    if ((modifiers & modifier) && FindXModifierMask(connection, modifier, &mask))
      state |= mask;
  }
  return state;
}

// Meta and Num Lock are dropped, so they make no difference on the layout path.
int LayoutFlagsFor(int32_t modifiers) {
  int flags = 0;
  if (modifiers & kShiftKeyModifierMask) flags |= keycodes::kLayoutFlagShift;
  if (modifiers & kControlKeyModifierMask)
    flags |= keycodes::kLayoutFlagControl;
  if (modifiers & kAltKeyModifierMask) flags |= keycodes::kLayoutFlagAlt;
  return flags;
}

// Which of the two modifier states (none, Shift) of `key_code` types
// `target`: 0 or Shift in `*necessary_modifiers`, true in `*found`.
template <typename TextOf>
bool MatchKeyCode(uint16_t key_code, const std::string& target,
                  TextOf text_of, bool* found, int32_t* necessary_modifiers,
                  std::string* error_msg) {
  const auto code = static_cast<keycodes::KeyboardCode>(key_code);
  std::string text;
  // A false result means that text_of could not answer, and it ends the caller's search. A key
  // that types something else gives true with *found untouched.
  if (!text_of(code, 0, &text, error_msg)) return false;
  // The unshifted state is tried first, so a character typed in both states needs no Shift.
  // *necessary_modifiers is not written here, which is why the caller has to pass it in as 0.
  if (text == target) {
    *found = true;
    return true;
  }
  if (!text_of(code, kShiftKeyModifierMask, &text, error_msg)) return false;
  if (text == target) {
    *necessary_modifiers = kShiftKeyModifierMask;
    *found = true;
  }
  return true;
}

}  // namespace

bool FindXModifierMask(x11::X11Connection* connection, int32_t modifier,
                       uint16_t* mask) {
  x11::X11Response<x11::GetModifierMappingReply> response =
      connection->GetModifierMapping().Sync();
  if (!response.reply) return false;
  const x11::GetModifierMappingReply& mapping = *response.reply;
  if (mapping.keycodes_per_modifier == 0) return false;
  // The map is a flat list of rows with keycodes_per_modifier entries each. With 4 per row, index
  // 17 is in row 17/4=4 and gives the mask 1<<4=16. The first matching key decides.
  for (size_t i = 0; i < mapping.keycodes.size(); ++i) {
    const x11::KeySym keysym =
        connection->KeycodeToKeysym(mapping.keycodes[i], 0);
    if (!KeysymMatches(modifier, keysym)) continue;
    *mask = static_cast<uint16_t>(1u << (i / mapping.keycodes_per_modifier));
    return true;
  }
  return false;
}

bool KeyCodeToText(keycodes::KeyboardCode key_code, int32_t modifiers,
                   std::string* text, std::string* error_msg) {
  x11::X11Connection* connection = x11::X11Connection::Get();
  if (!connection->Ready())
    return KeyCodeToTextByLayout(key_code, modifiers, text, error_msg);
  error_msg->clear();
  text->clear();
  const int x_key_code = XKeyCodeFor(static_cast<uint16_t>(key_code));
  // A key code without an X key types nothing; that is an answer, not a failure.
  if (x_key_code < 0) return true;

  // This code does not send the event; it only gives the translation a key and a modifier state to
  // work on.
  x11::KeyEvent key_press;
  key_press.opcode = x11::kKeyPressOpcode;
  key_press.detail = static_cast<uint8_t>(x_key_code);
  key_press.state = XStateFor(connection, modifiers);
  key_press.same_screen = 1;
  x11::X11Event event(key_press, /*send_event=*/false);
  const char16_t character = x11::KeyEventToUnicode(event);
  if (character != 0)
    *text = base::ConvertUtf16ToUtf8(std::u16string_view(&character, 1));
  return true;
}

bool CharToKeyCode(char16_t key, keycodes::KeyboardCode* key_code,
                   int32_t* necessary_modifiers, std::string* error_msg) {
  if (!DisplayReachable())
    return CharToKeyCodeByLayout(key, key_code, necessary_modifiers,
                                 error_msg);
  error_msg->clear();
  const std::string target =
      base::ConvertUtf16ToUtf8(std::u16string_view(&key, 1));
  // KeyCodeToText checks the connection again for each key, so if the display is lost during the
  // search the layout engine answers the rest.
  for (const KeyCodeAndXKeyCode& row : kKeyCodeToXKeyCode) {
    // Keypad keys type the same characters as main keys. '/' is on 111 and 191, and without this
    // test the lower code would win.
    if (IsNumpadKeyCode(row.key_code)) continue;
    bool found = false;
    if (!MatchKeyCode(row.key_code, target, KeyCodeToText, &found,
                      necessary_modifiers, error_msg))
      return false;
    if (found) {
      *key_code = static_cast<keycodes::KeyboardCode>(row.key_code);
      return true;
    }
  }
  return false;
}

bool KeyCodeToTextByLayout(keycodes::KeyboardCode key_code, int32_t modifiers,
                           std::string* text, std::string* error_msg) {
  error_msg->clear();
  const keycodes::KeyboardLayoutEngine* engine =
      keycodes::GetKeyboardLayoutEngine();
  // Returns before *text is cleared, so the old text remains when there is no engine.
  if (!engine) return false;
  text->clear();
  const keycodes::DomCode code = keycodes::KeyboardCodeToDomCode(key_code);
  keycodes::DomKey key = keycodes::DomKey::kNone;
  keycodes::KeyboardCode layout_key_code = keycodes::KeyboardCode::kUnknown;
  // Keys that give no character, such as Shift or F1, leave the text empty.
  if (engine->Lookup(code, LayoutFlagsFor(modifiers), &key,
                     &layout_key_code) &&
      keycodes::DomKeyIsCharacter(key)) {
    base::AppendUtf8CodePoint(
        static_cast<int32_t>(keycodes::DomKeyToCodePoint(key)), text);
  }
  return true;
}

bool CharToKeyCodeByLayout(char16_t key, keycodes::KeyboardCode* key_code,
                           int32_t* necessary_modifiers,
                           std::string* error_msg) {
  error_msg->clear();
  const std::string target =
      base::ConvertUtf16ToUtf8(std::u16string_view(&key, 1));
  // The counter is wider than a byte, as an 8-bit one would wrap and never pass 255. The lowest
  // matching code wins.
  for (uint16_t code = 0; code <= 255; ++code) {
    if (IsNumpadKeyCode(code)) continue;
    bool found = false;
    if (!MatchKeyCode(code, target, KeyCodeToTextByLayout, &found,
                      necessary_modifiers, error_msg))
      return false;
    if (found) {
      *key_code = static_cast<keycodes::KeyboardCode>(code);
      return true;
    }
  }
  return false;
}

// Sets the engine on each call, so it also brings the fallback back after null was set.
void InstallFallbackKeyboardLayout() {
  keycodes::SetKeyboardLayoutEngine(keycodes::GetFallbackKeyboardLayoutEngine());
}

}  // namespace webdriver
