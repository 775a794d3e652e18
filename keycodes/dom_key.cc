/*
 * Maps a key meaning to its UI Events value. Dead keys are answered by kind alone, then the name
 * table is searched, and only then is a character key encoded as UTF-8.
 */
#include "keycodes/dom_key.h"

#include <algorithm>
#include <iterator>

#include "base/strings/utf_string_conversion_utils.h"

namespace keycodes {
namespace {

struct NamedKey {
  uint32_t value;
  const char* name;
};

// Sorted by value (the data file is in ascending order).
constexpr NamedKey kNamedKeys[] = {
#define DOM_KEY(value, identifier, name) {value, name},
#include "keycodes/dom_key_data.inc"
#undef DOM_KEY
};

static_assert(std::ranges::is_sorted(kNamedKeys, {}, &NamedKey::value));

}  // namespace

std::string DomKeyToString(DomKey key) {
  if (DomKeyIsDead(key)) return "Dead";
  const uint32_t value = static_cast<uint32_t>(key);
  const auto* it = std::ranges::lower_bound(kNamedKeys, value, {},
                                            &NamedKey::value);
  // The table must come before the character branch: Enter is the character key 0x40000D and would
  // otherwise give a carriage return.
  if (it != std::end(kNamedKeys) && it->value == value) return it->name;
  std::string text;
  if (DomKeyIsCharacter(key))
    base::AppendUtf8CodePoint(static_cast<int32_t>(DomKeyToCodePoint(key)),
                              &text);
  return text;
}

}  // namespace keycodes
