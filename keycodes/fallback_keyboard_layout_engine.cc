/*
 * Resolves a key from the override list first and from the US layout when no entry matches. The
 * layout is fixed and needs no loading, so both callbacks run before their call returns.
 */
#include "keycodes/fallback_keyboard_layout_engine.h"

#include "keycodes/us_layout.h"

namespace keycodes {

void FallbackKeyboardLayoutEngine::SetCurrentLayoutByName(
    std::string_view, base::SingleUseCallback<void(bool)> done) {
  std::move(done).Run(false);
}

bool FallbackKeyboardLayoutEngine::Lookup(DomCode code, int flags, DomKey* key,
                                          KeyboardCode* key_code) const {
  // The first matching entry wins, so a later duplicate for the same code has no effect.
  for (const Override& entry : overrides_) {
    if (entry.code != code) continue;
    *key = (flags & kLayoutFlagShift) ? entry.shifted_key : entry.key;
    *key_code = entry.key_code;
    return true;
  }
  return UsLayoutLookup(code, flags, key, key_code);
}

void FallbackKeyboardLayoutEngine::OnLayoutsReady(base::SingleUseClosure done) {
  std::move(done).Run();
}

FallbackKeyboardLayoutEngine* GetFallbackKeyboardLayoutEngine() {
  static FallbackKeyboardLayoutEngine engine;
  return &engine;
}

}  // namespace keycodes
