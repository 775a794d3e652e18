// One touch point event for the page object to dispatch.

#ifndef WEBDRIVER_BROWSER_TOUCH_EVENT_H_
#define WEBDRIVER_BROWSER_TOUCH_EVENT_H_

#include <stdint.h>

namespace webdriver {

enum TouchEventType : int32_t {
  kTouchStart = 0,
  kTouchEnd = 1,
  kTouchMove = 2,
  kTouchCancel = 3,
};

struct TouchEvent {
  TouchEvent(int32_t type, int32_t x, int32_t y) : type(type), x(x), y(y) {}

  int32_t type;
  int32_t x;
  int32_t y;
  double radius_x = 1.0;
  double radius_y = 1.0;
  double rotation_angle = 0;
  double force = 1.0;
  double tangential_pressure = 0;
  int32_t tilt_x = 0;
  int32_t tilt_y = 0;
  int32_t twist = 0;
  int32_t id = 0;
  bool flag = true;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_TOUCH_EVENT_H_
