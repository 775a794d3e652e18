#ifndef UI_GFX_X_X11_EVENT_OBSERVER_H_
#define UI_GFX_X_X11_EVENT_OBSERVER_H_

namespace x11 {

class X11Event;

// Receives the events the connection delivers to its observers.
class X11EventObserver {
 public:
  virtual void OnEvent(X11Event& event) = 0;

 protected:
  virtual ~X11EventObserver() = default;
};

}  // namespace x11

#endif  // UI_GFX_X_X11_EVENT_OBSERVER_H_
