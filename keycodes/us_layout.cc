/*
 * Answers US-layout queries by linear search in constant tables. A lookup tries the printable
 * keys, then the named ones, and takes the key code from a different table in each case. The
 * reverse direction goes from a key code to a physical key and tries a second table when the main
 * one has no row.
 */
#include "keycodes/us_layout.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace keycodes {
namespace {

struct PrintableKey {
  DomCode code;
  char32_t unshifted;
  char32_t shifted;
};

struct NamedKey {
  DomCode code;
  DomKey key;
};

struct KeyCodeOfKey {
  DomKey key;
  uint16_t key_code;
};

struct KeyCodeOfCode {
  DomCode code;
  uint16_t key_code;
};

#include "keycodes/us_layout_data.inc"

template <typename Table, typename Key, typename Projection>
const auto* Find(const Table& table, const Key& key, Projection projection) {
  auto it = std::ranges::find(table, key, projection);
  return it == std::end(table) ? nullptr : &*it;
}

// The located modifier and numpad-digit codes of kKeyCodesOfCodes reported
// as the generic code a key event carries.
uint16_t MakeGeneric(uint16_t key_code) {
  switch (key_code) {
    case 92:
      return 91;
    case 160:
    case 161:
      return 16;
    case 162:
    case 163:
      return 17;
    case 164:
    case 165:
      return 18;
  }
  // Numpad 2 is 98 in the table and is reported as 98 - 96 + 48 = 50, the code of the digit row's
  // 2.
  if (key_code >= 96 && key_code <= 105) return key_code - 96 + 48;
  return key_code;
}

}  // namespace

bool UsLayoutLookup(DomCode code, int flags, DomKey* key,
                    KeyboardCode* key_code) {
  if (const auto* printable = Find(kPrintableKeys, code, &PrintableKey::code)) {
    *key = DomKeyFromCharacter((flags & kLayoutFlagShift) ? printable->shifted
                                                          : printable->unshifted);
    // Searched by physical key, because one character can come from several: "+" is 187 on Equal
    // with Shift but 107 on NumpadAdd. Without a row the key code is 0.
    const auto* row = Find(kKeyCodesOfCodes, code, &KeyCodeOfCode::code);
    *key_code = static_cast<KeyboardCode>(MakeGeneric(row ? row->key_code : 0));
    return true;
  }
  if (const auto* named = Find(kNamedKeys, code, &NamedKey::code)) {
    *key = named->key;
    // Searched by meaning, so both Control keys give the generic 17 without MakeGeneric.
    const auto* row = Find(kKeyCodesOfKeys, named->key, &KeyCodeOfKey::key);
    *key_code = static_cast<KeyboardCode>(row ? row->key_code : 0);
    return true;
  }
  return false;
}

DomCode KeyboardCodeToDomCode(KeyboardCode key_code) {
  uint16_t value = static_cast<uint16_t>(key_code);
  // Generic modifiers stand for the left key.
  if (value >= 16 && value <= 18) value = value == 16 ? 160 : value == 17 ? 162 : 164;
  // Lowest code first: the table is in ascending code order.
  if (const auto* row = Find(kKeyCodesOfCodes, value, &KeyCodeOfCode::key_code))
    return row->code;
  // Reached only when the main table has no row, so these entries cannot override it.
  if (const auto* row = Find(kExtraKeyCodes, value, &KeyCodeOfCode::key_code))
    return row->code;
  return DomCode::kNone;
}

}  // namespace keycodes
