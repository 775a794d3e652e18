#ifndef KEYCODES_DOM_CODE_H_
#define KEYCODES_DOM_CODE_H_

// DomCode: which physical key was pressed, as its USB HID usage (usage page
// in bits 16-31, usage id in bits 0-15). 0 means no code. A few keys without
// a USB usage sit in page 0 (Hyper, Super, FnLock, Suspend, Resume, Turbo).
// Codes that have no enumerator are still valid values.

#include <cstdint>
#include <string>

namespace keycodes {

enum class DomCode : uint32_t {
  kNone = 0,
#define DOM_CODE(value, name) k##name = value,
#include "keycodes/dom_code_data.inc"
#undef DOM_CODE
};

// The UI Events "code" name of `code` ("KeyA", "ShiftLeft"), or "" when the
// code has no name.
std::string DomCodeToString(DomCode code);

}  // namespace keycodes

#endif  // KEYCODES_DOM_CODE_H_
