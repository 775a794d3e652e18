/*
 * Maps a physical key code to its UI Events name. Contiguous usage runs are computed by
 * arithmetic, and the rest is binary-searched in a table expanded from the data file. A code found
 * by neither way yields an empty string.
 */
#include "keycodes/dom_code.h"

#include <algorithm>
#include <iterator>


namespace keycodes {
namespace {

struct NamedCode {
  uint32_t value;
  const char* name;
};

// Sorted by value (the data file is in ascending order).
constexpr NamedCode kNamedCodes[] = {
#define DOM_CODE(value, name) {value, #name},
#include "keycodes/dom_code_data.inc"
#undef DOM_CODE
};

static_assert(std::ranges::is_sorted(kNamedCodes, {}, &NamedCode::value));

}  // namespace

std::string DomCodeToString(DomCode code) {
  const uint32_t value = static_cast<uint32_t>(code);
  // The letter, digit, numpad-digit and function-key runs are formed by rule.
  if (value >= 0x70004 && value <= 0x7001D)
    return "Key" + std::string(1, static_cast<char>('A' + (value - 0x70004)));
  // The usage order puts 0 after 9: 0x7001E gives 1, and 0x70027 would give 10 without the special
  // case.
  if (value >= 0x7001E && value <= 0x70027)
    return "Digit" + std::to_string(value == 0x70027 ? 0 : value - 0x7001D);
  if (value >= 0x70059 && value <= 0x70062)
    return "Numpad" + std::to_string(value == 0x70062 ? 0 : value - 0x70058);
  if (value >= 0x7003A && value <= 0x70045)
    return "F" + std::to_string(value - 0x70039);
  if (value >= 0x70068 && value <= 0x70073)
    return "F" + std::to_string(value - 0x7005B);
  const auto* it = std::ranges::lower_bound(kNamedCodes, value, {},
                                            &NamedCode::value);
  // lower_bound stops at the first value not below the wanted one, so a code in a gap lands on its
  // neighbour and needs this equality check.
  if (it != std::end(kNamedCodes) && it->value == value) return it->name;
  return std::string();
}

}  // namespace keycodes
