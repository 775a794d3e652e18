#ifndef WEBDRIVER_BROWSER_INPUT_DISPATCH_H_
#define WEBDRIVER_BROWSER_INPUT_DISPATCH_H_

// The parameters of the debugging protocol's Input.dispatch* commands for
// synthetic mouse, touch and key events. The page object sends them; what
// goes into each command is decided here alone.

#include <optional>

#include "base/values.h"
#include "webdriver/browser/key_event.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"

namespace webdriver {

// Input.dispatchMouseEvent.
base::DictValue MouseEventParams(const MouseEvent& event);

// Input.dispatchTouchEvent for a mouse event played as touch, where touch is
// emulated: a press starts, a release ends and a move with a button held
// moves the touch. A move without a button gives nothing.
std::optional<base::DictValue> MouseEventAsTouchParams(const MouseEvent& event);

// Input.dispatchTouchEvent of one touch point; only a start and a move carry
// the point.
base::DictValue TouchEventParams(const TouchEvent& event);

// Input.dispatchTouchEvent of one point of a multi-touch sequence, which
// always carries the point, stamped `timestamp` (seconds since 1970).
base::DictValue MultiTouchEventParams(const TouchEvent& event,
                                      double timestamp);

// Input.dispatchKeyEvent. The code comes from the key code unless the event
// sets it; with Control held an editing command goes along.
base::DictValue KeyEventParams(const KeyEvent& event);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_INPUT_DISPATCH_H_
