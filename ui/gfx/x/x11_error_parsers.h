#ifndef UI_GFX_X_X11_ERROR_PARSERS_H_
#define UI_GFX_X_X11_ERROR_PARSERS_H_

// The connection's error-parser table: 256 entries indexed by error code,
// filled once from the present extensions' first error codes, then the core
// codes 1-17 where still free.

#include <array>
#include <cstdint>

#include "ui/gfx/x/x11_error.h"

namespace x11 {

class X11ExtensionManager;

using X11ErrorParserTable = std::array<X11ErrorParser, 256>;

// Whether each extension that defines errors is present, and its first error
// code, in the order GLX, RANDR, RENDER, MIT-SHM, SYNC, XFIXES,
// XInputExtension, XKEYBOARD.
struct ErrorBase {
  bool present = false;
  uint8_t first_error = 0;
};
inline constexpr int kExtensionsWithErrors = 8;

void FillErrorParsers(const ErrorBase (&bases)[kExtensionsWithErrors],
                      X11ErrorParserTable& table);
void FillErrorParsers(const X11ExtensionManager& extensions,
                      X11ErrorParserTable& table);

}  // namespace x11

#endif  // UI_GFX_X_X11_ERROR_PARSERS_H_
