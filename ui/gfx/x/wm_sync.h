#ifndef UI_GFX_X_WM_SYNC_H_
#define UI_GFX_X_WM_SYNC_H_

// WmSync runs a callback once the window manager has caught up with every
// request sent before it: it creates a small window of its own far off
// screen, moves it, and waits for an event about that window, which the
// window manager can only cause after processing the earlier requests.

#include "base/functional/callback.h"
#include "ui/gfx/x/event_mask_registry.h"
#include "ui/gfx/x/x11_event_observer.h"
#include "ui/gfx/x/xproto.h"

namespace x11 {

class X11Connection;

class WmSync final : public X11EventObserver {
 public:
  WmSync(X11Connection* connection, base::SingleUseClosure on_synced);
  // Cleans up without running the callback.
  ~WmSync() override;
  WmSync(const WmSync&) = delete;
  WmSync& operator=(const WmSync&) = delete;

  void OnEvent(X11Event& event) override;

  // The window it waits on; 0 once synced.
  Window window() const { return window_; }

 private:
  void Cleanup();

  X11Connection* connection_;
  base::SingleUseClosure on_synced_;
  Window window_ = 0;
  ScopedEventSelector selector_;
  X11Connection* observing_ = nullptr;
};

}  // namespace x11

#endif  // UI_GFX_X_WM_SYNC_H_
