#ifndef KEYCODES_FALLBACK_KEYBOARD_LAYOUT_ENGINE_H_
#define KEYCODES_FALLBACK_KEYBOARD_LAYOUT_ENGINE_H_

// A keyboard layout engine that needs no platform keyboard: a list of
// override entries, then the US layout. Nothing adds overrides today, so
// every lookup is the US layout's.

#include <string_view>
#include <vector>

#include "keycodes/keyboard_layout_engine.h"

namespace keycodes {

class FallbackKeyboardLayoutEngine : public KeyboardLayoutEngine {
 public:
  struct Override {
    DomCode code;
    DomKey key;
    DomKey shifted_key;
    KeyboardCode key_code;
  };

  FallbackKeyboardLayoutEngine() = default;
  explicit FallbackKeyboardLayoutEngine(std::vector<Override> overrides)
      : overrides_(std::move(overrides)) {}
  FallbackKeyboardLayoutEngine(const FallbackKeyboardLayoutEngine&) = delete;
  FallbackKeyboardLayoutEngine& operator=(const FallbackKeyboardLayoutEngine&) =
      delete;
  ~FallbackKeyboardLayoutEngine() override = default;

  std::string_view GetCurrentLayoutName() const override { return {}; }
  bool CanSetCurrentLayout() const override { return false; }
  void SetCurrentLayoutByName(
      std::string_view layout_name,
      base::SingleUseCallback<void(bool)> done) override;
  bool UsesIsoLevel5Shift() const override { return false; }
  bool UsesAltGr() const override { return false; }
  bool UsesUsLayout() const override { return true; }
  [[nodiscard]] bool Lookup(DomCode code, int flags, DomKey* key,
                            KeyboardCode* key_code) const override;
  void OnLayoutsReady(base::SingleUseClosure done) override;

 private:
  std::vector<Override> overrides_;
};

// The process-wide fallback engine, created on first use and destroyed at
// exit.
FallbackKeyboardLayoutEngine* GetFallbackKeyboardLayoutEngine();

}  // namespace keycodes

#endif  // KEYCODES_FALLBACK_KEYBOARD_LAYOUT_ENGINE_H_
