// A synthetic mouse event, sent to a page as "Input.dispatchMouseEvent".

#ifndef WEBDRIVER_BROWSER_MOUSE_EVENT_H_
#define WEBDRIVER_BROWSER_MOUSE_EVENT_H_

#include <stdint.h>

namespace webdriver {

enum MouseEventType : int32_t {
  kPressedMouseEventType = 0,
  kReleasedMouseEventType = 1,
  kMovedMouseEventType = 2,
  kWheelMouseEventType = 3,
};

enum MouseButton : int32_t {
  kLeftMouseButton = 0,
  kMiddleMouseButton = 1,
  kRightMouseButton = 2,
  kBackMouseButton = 3,
  kForwardMouseButton = 4,
  kNoneMouseButton = 5,
};

enum PointerType : int32_t {
  kMousePointer = 0,
  kPenPointer = 1,
};

struct MouseEvent {
  MouseEvent(int32_t type, int32_t button, int32_t x, int32_t y,
             int32_t modifiers, int32_t buttons, int32_t click_count);

  int32_t type;
  int32_t button;
  int32_t x;
  int32_t y;
  int32_t modifiers;
  int32_t buttons;
  int32_t click_count;
  // Sent for wheel events only.
  int32_t delta_x = 0;
  int32_t delta_y = 0;
  double force = 0;
  double tangential_pressure = 0;
  int32_t tilt_x = 0;
  int32_t tilt_y = 0;
  int32_t twist = 0;
  int32_t pointer_type = kMousePointer;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_MOUSE_EVENT_H_
