#include "ui/gfx/x/keysym_to_unicode.h"

#include <iterator>
#include <unordered_map>

#include "ui/gfx/x/x11_connection.h"
#include "ui/gfx/x/x11_event.h"

namespace x11 {
namespace {

struct KeysymUnit {
  KeySym keysym;
  char16_t unit;
};

constexpr KeysymUnit kKeysymUnits[] = {
#include "ui/gfx/x/keysym_table.inc"
    // Control and keypad keys.
    {0xFF08, 0x0008},  // BackSpace
    {0xFF09, 0x0009},  // Tab
    {0xFF0A, 0x000A},  // Linefeed
    {0xFF0B, 0x000B},  // Clear
    {0xFF0D, 0x000D},  // Return
    {0xFF1B, 0x001B},  // Escape
    {0xFFFF, 0x007F},  // Delete
    {0xFF80, 0x0020},  // KP_Space
    {0xFF89, 0x0009},  // KP_Tab
    {0xFF8D, 0x000D},  // KP_Enter
    {0xFFBD, u'='},    // KP_Equal
    {0xFFAA, u'*'},    // KP_Multiply
    {0xFFAB, u'+'},    // KP_Add
    {0xFFAC, u','},    // KP_Separator
    {0xFFAD, u'-'},    // KP_Subtract
    {0xFFAE, u'.'},    // KP_Decimal
    {0xFFAF, u'/'},    // KP_Divide
    {0xFFB0, u'0'}, {0xFFB1, u'1'}, {0xFFB2, u'2'}, {0xFFB3, u'3'},
    {0xFFB4, u'4'}, {0xFFB5, u'5'}, {0xFFB6, u'6'}, {0xFFB7, u'7'},
    {0xFFB8, u'8'}, {0xFFB9, u'9'},
    // Dead keys, to their combining characters.
    {0xFE50, 0x0300}, {0xFE51, 0x0301}, {0xFE52, 0x0302}, {0xFE53, 0x0303},
    {0xFE54, 0x0304}, {0xFE55, 0x0306}, {0xFE56, 0x0307}, {0xFE57, 0x0308},
    {0xFE58, 0x030A}, {0xFE59, 0x030B}, {0xFE5A, 0x030C}, {0xFE5B, 0x0327},
    {0xFE5C, 0x0328}, {0xFE5D, 0x0345}, {0xFE5E, 0x3099}, {0xFE5F, 0x309A},
    {0xFE60, 0x0323}, {0xFE61, 0x0309}, {0xFE62, 0x031B}, {0xFE63, 0x0338},
    {0xFE64, 0x0313}, {0xFE65, 0x0314}, {0xFE66, 0x030F}, {0xFE67, 0x0325},
    {0xFE68, 0x0331}, {0xFE69, 0x032D}, {0xFE6A, 0x0330}, {0xFE6B, 0x032E},
    {0xFE6C, 0x0324}, {0xFE6D, 0x0311}, {0xFE6E, 0x0326}, {0xFE6F, 0x00A4},
    {0xFE8C, 0x037E},
};

// The generated rows are a fixed set; a header that annotates more keysyms
// must not change what keys type.
static_assert(std::size(kKeysymUnits) == 733);

const std::unordered_map<KeySym, char16_t>& KeysymMap() {
  static const auto* map = [] {
    auto* map = new std::unordered_map<KeySym, char16_t>;
    map->max_load_factor(1.0);
    map->reserve(std::size(kKeysymUnits));
    // A keysym listed twice keeps the later row's unit.
    for (const KeysymUnit& row : kKeysymUnits) (*map)[row.keysym] = row.unit;
    return map;
  }();
  return *map;
}

}  // namespace

char16_t KeysymToUnicode(KeySym keysym) {
  // Latin-1 keysyms equal their code points.
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF))
    return static_cast<char16_t>(keysym);
  // Unicode keysyms: 0x01000000 + code point.
  if ((keysym & 0xFFE00000) == 0x01000000) {
    const uint32_t code_point = keysym & 0x1FFFFF;
    return code_point <= 0xFFFF ? static_cast<char16_t>(code_point) : 0;
  }
  const auto& map = KeysymMap();
  auto it = map.find(keysym);
  return it == map.end() ? 0 : it->second;
}

char16_t KeyEventToUnicode(X11Event& event) {
  uint32_t keycode = 0;
  uint32_t state = 0;
  if (const KeyEvent* key = event.AsKeyEvent()) {
    keycode = key->detail;
    state = key->state;
  } else if (const Input::DeviceEvent* device = event.AsInputDeviceEvent()) {
    keycode = device->detail;
    state = device->mods_effective | (uint32_t{device->group_effective} << 13);
  }
  const KeySym keysym = X11Connection::Get()->KeycodeToKeysym(
      static_cast<KeyCode>(keycode & 0xFF), state);
  return KeysymToUnicode(keysym);
}

}  // namespace x11
