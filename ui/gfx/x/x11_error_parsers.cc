/*
 * Maps error codes to parse functions for one connection. The overload taking the extension
 * manager copies each extension's presence and first error into an array; the other lays the
 * per-extension lists over the table from those bases, then puts core errors in the gaps. Position
 * i must mean the same extension in kExtensionErrors, bases and ordered. The table should arrive
 * empty, because an entry already set blocks a core error.
 */
#include "ui/gfx/x/x11_error_parsers.h"

#include <span>

#include "ui/gfx/x/x11_extensions.h"

namespace x11 {
namespace {

// Each extension's error classes in the order of its error numbers.
const X11ErrorParser kGlxErrors[] = {
    Glx::BadContextError::Parse,       Glx::BadContextStateError::Parse,
    Glx::BadDrawableError::Parse,      Glx::BadPixmapError::Parse,
    Glx::BadContextTagError::Parse,    Glx::BadCurrentWindowError::Parse,
    Glx::BadRenderRequestError::Parse, Glx::BadLargeRequestError::Parse,
    Glx::UnsupportedPrivateRequestError::Parse,
    Glx::BadFBConfigError::Parse,      Glx::BadPbufferError::Parse,
    Glx::BadCurrentDrawableError::Parse, Glx::BadWindowError::Parse,
    Glx::GLXBadProfileARBError::Parse};
const X11ErrorParser kRandRErrors[] = {
    RandR::BadOutputError::Parse, RandR::BadCrtcError::Parse,
    RandR::BadModeError::Parse, RandR::BadProviderError::Parse};
const X11ErrorParser kRenderErrors[] = {
    Render::PictFormatError::Parse, Render::PictureError::Parse,
    Render::PictOpError::Parse, Render::GlyphSetError::Parse,
    Render::GlyphError::Parse};
const X11ErrorParser kShmErrors[] = {Shm::BadSegError::Parse};
const X11ErrorParser kSyncErrors[] = {Sync::CounterError::Parse,
                                      Sync::AlarmError::Parse};
const X11ErrorParser kXFixesErrors[] = {XFixes::BadRegionError::Parse};
const X11ErrorParser kInputErrors[] = {
    Input::DeviceError::Parse, Input::EventError::Parse,
    Input::ModeError::Parse, Input::DeviceBusyError::Parse,
    Input::ClassError::Parse};
const X11ErrorParser kXkbErrors[] = {Xkb::KeyboardError::Parse};

// Spans keep each list's own length, from 1 for MIT-SHM to 14 for GLX, so the fill loop needs no
// separate counts.
const std::span<const X11ErrorParser> kExtensionErrors[kExtensionsWithErrors] =
    {kGlxErrors,    kRandRErrors,  kRenderErrors, kShmErrors,
     kSyncErrors,   kXFixesErrors, kInputErrors,  kXkbErrors};

// Codes 1 to 17.
const X11ErrorParser kCoreErrors[] = {
    RequestError::Parse,  ValueError::Parse,    WindowError::Parse,
    PixmapError::Parse,   AtomError::Parse,     CursorError::Parse,
    FontError::Parse,     MatchError::Parse,    DrawableError::Parse,
    AccessError::Parse,   AllocError::Parse,    ColormapError::Parse,
    GContextError::Parse, IDChoiceError::Parse, NameError::Parse,
    LengthError::Parse,   ImplementationError::Parse};

}  // namespace

void FillErrorParsers(const ErrorBase (&bases)[kExtensionsWithErrors],
                      X11ErrorParserTable& table) {
  // Where two extensions' ranges overlap, the greater first error wins.
  uint8_t claimed_by[256] = {};
  for (int i = 0; i < kExtensionsWithErrors; ++i) {
    if (!bases[i].present) continue;
    const uint8_t first = bases[i].first_error;
    for (size_t n = 0; n < kExtensionErrors[i].size(); ++n) {
      // The cast wraps modulo 256: a first error of 254 with n = 2 gives code 0.
      const uint8_t code = static_cast<uint8_t>(first + n);
      // The table test is needed because claimed_by starts at 0, which is also a possible first
      // error: an unclaimed code must stay open to it. On equal first errors the extension visited
      // earlier keeps the code.
      if (table[code] && first <= claimed_by[code]) continue;
      claimed_by[code] = first;
      table[code] = kExtensionErrors[i][n];
    }
  }
  // Runs last so that core errors take only codes left free; code 0 has no core error.
  for (int code = 1; code <= 17; ++code)
    if (!table[code]) table[code] = kCoreErrors[code - 1];
}

void FillErrorParsers(const X11ExtensionManager& extensions,
                      X11ErrorParserTable& table) {
  const X11Extension* ordered[kExtensionsWithErrors] = {
      &extensions.glx(),    &extensions.randr(),  &extensions.render(),
      &extensions.shm(),    &extensions.sync(),   &extensions.xfixes(),
      &extensions.xinput(), &extensions.xkb()};
  ErrorBase bases[kExtensionsWithErrors];
  for (int i = 0; i < kExtensionsWithErrors; ++i)
    bases[i] = {ordered[i]->present(), ordered[i]->first_error()};
  FillErrorParsers(bases, table);
}

}  // namespace x11
