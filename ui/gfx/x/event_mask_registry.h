#ifndef UI_GFX_X_EVENT_MASK_REGISTRY_H_
#define UI_GFX_X_EVENT_MASK_REGISTRY_H_

// EventMaskRegistry lets independent parts of the client select events on
// the same window without undoing each other: every selection is counted per
// event-mask bit, and the window's mask on the server is the union of the
// bits somebody still wants. The server hears of a window's mask only when
// that union changes. Used on the connection's thread only.

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "ui/gfx/x/xproto.h"

namespace x11 {

class X11Connection;

class EventMaskRegistry {
 public:
  // The core protocol's event-mask bits: KeyPress (0) to OwnerGrabButton (24).
  static constexpr int kEventMaskBits = 25;

  explicit EventMaskRegistry(X11Connection* connection);
  // Clears the mask of every window still selected.
  ~EventMaskRegistry();
  EventMaskRegistry(const EventMaskRegistry&) = delete;
  EventMaskRegistry& operator=(const EventMaskRegistry&) = delete;

  // Bits 25-31 of `mask` are ignored.
  void AddMask(Window window, uint32_t mask);
  // Removes exactly what an AddMask added: a window or bit that is not held
  // is a fatal check.
  void RemoveMask(Window window, uint32_t mask);

  // The union for `window`, 0 when it has no entry.
  uint32_t MaskOf(Window window) const;
  bool HasEntry(Window window) const { return counts_.contains(window); }

 private:
  using Counts = std::array<uint32_t, kEventMaskBits>;
  static uint32_t Union(const Counts& counts);
  void Update(Window window, uint32_t old_mask);
  void SendMask(Window window, uint32_t mask);

  X11Connection* connection_;
  std::map<Window, std::unique_ptr<Counts>> counts_;
};

// One counted selection of events on a window; released on destruction,
// reset or move-assignment.
class ScopedEventSelector {
 public:
  ScopedEventSelector() = default;
  ScopedEventSelector(EventMaskRegistry* registry, Window window,
                      uint32_t mask);
  ScopedEventSelector(ScopedEventSelector&& other) noexcept;
  ScopedEventSelector& operator=(ScopedEventSelector&& other) noexcept;
  ~ScopedEventSelector() { Reset(); }

  void Reset();
  Window window() const { return window_; }
  uint32_t mask() const { return mask_; }

 private:
  Window window_ = 0;
  uint32_t mask_ = 0;
  EventMaskRegistry* registry_ = nullptr;
};

}  // namespace x11

#endif  // UI_GFX_X_EVENT_MASK_REGISTRY_H_
