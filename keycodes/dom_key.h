#ifndef KEYCODES_DOM_KEY_H_
#define KEYCODES_DOM_KEY_H_

// DomKey: what a key press means. Bits 21-22 hold the kind:
//   0  the value 0, no key;
//   1  0x200000 + group * 0x100 + index: a named key that types nothing;
//   2  0x400000 + code point: a key that types that character;
//   3  0x600000 + code point: a dead key with that combining character.
// Five character keys carry a name instead of their character: Backspace,
// Tab, Enter, Escape and Delete.

#include <cstdint>
#include <string>

namespace keycodes {

enum class DomKey : uint32_t {
  kNone = 0,
#define DOM_KEY(value, identifier, name) k##identifier = value,
#include "keycodes/dom_key_data.inc"
#undef DOM_KEY
};

inline constexpr uint32_t kDomKeyKindMask = 0x600000;
inline constexpr uint32_t kDomKeyNamedKind = 0x200000;
inline constexpr uint32_t kDomKeyCharacterKind = 0x400000;
inline constexpr uint32_t kDomKeyDeadKind = 0x600000;
inline constexpr uint32_t kDomKeyCodePointMask = 0x1FFFFF;

constexpr DomKey DomKeyFromCharacter(char32_t code_point) {
  return static_cast<DomKey>(kDomKeyCharacterKind |
                             (code_point & kDomKeyCodePointMask));
}
constexpr DomKey DomKeyFromDeadCharacter(char32_t combining) {
  return static_cast<DomKey>(kDomKeyDeadKind |
                             (combining & kDomKeyCodePointMask));
}
constexpr uint32_t DomKeyKind(DomKey key) {
  return static_cast<uint32_t>(key) & kDomKeyKindMask;
}
constexpr bool DomKeyIsCharacter(DomKey key) {
  return DomKeyKind(key) == kDomKeyCharacterKind;
}
constexpr bool DomKeyIsDead(DomKey key) {
  return DomKeyKind(key) == kDomKeyDeadKind;
}
// The character of a character key or the combining character of a dead key.
constexpr char32_t DomKeyToCodePoint(DomKey key) {
  return static_cast<uint32_t>(key) & kDomKeyCodePointMask;
}

// The UI Events "key" value of `key`: "Dead" for every dead key, the name of
// a named key (also of the five named character keys), the UTF-8 text of
// another character key, "" otherwise.
std::string DomKeyToString(DomKey key);

}  // namespace keycodes

#endif  // KEYCODES_DOM_KEY_H_
