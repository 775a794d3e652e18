#include "webdriver/browser/mouse_event.h"

namespace webdriver {

MouseEvent::MouseEvent(int32_t type, int32_t button, int32_t x, int32_t y,
                       int32_t modifiers, int32_t buttons, int32_t click_count)
    : type(type),
      button(button),
      x(x),
      y(y),
      modifiers(modifiers),
      buttons(buttons),
      click_count(click_count) {}

}  // namespace webdriver
