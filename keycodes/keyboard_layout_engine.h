#ifndef KEYCODES_KEYBOARD_LAYOUT_ENGINE_H_
#define KEYCODES_KEYBOARD_LAYOUT_ENGINE_H_

// The process-wide keyboard layout engine: which key and key code a physical
// key gives under modifier flags (kLayoutFlag* of us_layout.h). The server
// installs one at start-up, before any session thread exists, and it stays
// installed until the process ends; hence no lock.

#include <string_view>

#include "base/functional/callback.h"
#include "keycodes/dom_code.h"
#include "keycodes/dom_key.h"
#include "keycodes/keyboard_code.h"

namespace keycodes {

class KeyboardLayoutEngine {
 public:
  virtual ~KeyboardLayoutEngine() = default;

  virtual std::string_view GetCurrentLayoutName() const = 0;
  virtual bool CanSetCurrentLayout() const = 0;
  // Runs `done` with whether the layout was changed.
  virtual void SetCurrentLayoutByName(
      std::string_view layout_name,
      base::SingleUseCallback<void(bool)> done) = 0;
  virtual bool UsesIsoLevel5Shift() const = 0;
  virtual bool UsesAltGr() const = 0;
  virtual bool UsesUsLayout() const = 0;
  // Fills `key` and `key_code` and returns true when the engine knows `code`.
  [[nodiscard]] virtual bool Lookup(DomCode code, int flags, DomKey* key,
                                    KeyboardCode* key_code) const = 0;
  // Runs `done` once the layouts are loaded.
  virtual void OnLayoutsReady(base::SingleUseClosure done) = 0;
};

// The installed engine, or null. The setter does not take ownership.
KeyboardLayoutEngine* GetKeyboardLayoutEngine();
void SetKeyboardLayoutEngine(KeyboardLayoutEngine* engine);

}  // namespace keycodes

#endif  // KEYCODES_KEYBOARD_LAYOUT_ENGINE_H_
