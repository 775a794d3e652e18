#include "webdriver/legacy_input_commands.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/element_util.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/session.h"

namespace webdriver {

namespace {

// Toward zero into the 32-bit range (NaN gives 0).
int32_t Truncate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The DOM "buttons" bit of a legacy button (0 left, 1 middle, 2 right).
int32_t ButtonBit(int32_t button) {
  switch (button) {
    case kLeftMouseButton:
      return 1;
    case kMiddleMouseButton:
      return 4;
    case kRightMouseButton:
      return 2;
  }
  return 0;
}

MouseEvent EventAtMouse(const Session& session, int32_t type, int32_t button,
                        int32_t buttons, int32_t click_count) {
  return MouseEvent(type, button, Truncate(session.mouse_position.x),
                    Truncate(session.mouse_position.y),
                    session.sticky_modifiers, buttons, click_count);
}

CommandStatus Dispatch(Session* session, WebView* web_view,
                       const std::vector<MouseEvent>& events) {
  return web_view->SendMouseEvents(events, session->GetCurrentFrameId(), false);
}

// Clicks `clicks` times (1 or 2) with the button of `params`.
CommandStatus ClickAtMouse(Session* session, WebView* web_view,
                           const base::DictValue& params, int clicks) {
  int32_t button = kLeftMouseButton;
  CommandStatus status = ReadLegacyButton(params, &button);
  if (status.IsError()) return status;
  session->pressed_mouse_button = kNoneMouseButton;
  std::vector<MouseEvent> events;
  for (int count = 1; count <= clicks; ++count) {
    events.push_back(
        EventAtMouse(*session, kPressedMouseEventType, button, 0, count));
    events.push_back(EventAtMouse(*session, kReleasedMouseEventType, button,
                                  ButtonBit(button), count));
  }
  return Dispatch(session, web_view, events);
}

CommandStatus ReadIntParam(const base::DictValue& params, const char* key,
                           const char* message, int32_t* out) {
  std::optional<int32_t> number = base::DictFindInt(params, key);
  if (!number) return CommandStatus::InvalidArgument(message);
  *out = *number;
  return CommandStatus();
}

}  // namespace

CommandStatus ReadLegacyButton(const base::DictValue& params, int32_t* button) {
  const base::Value* value = base::DictFind(params, "button");
  if (!value) {
    *button = kLeftMouseButton;
    return CommandStatus();
  }
  std::optional<int32_t> number = base::ValueGetIfInt(*value);
  // A button of another kind has no number to report; it is no button.
  if (!number)
    return CommandStatus::InvalidArgument("'button' must be an integer");
  if (*number < kLeftMouseButton || *number > kRightMouseButton)
    return CommandStatus::InvalidArgument("invalid button: " +
                                          std::to_string(*number));
  *button = *number;
  return CommandStatus();
}

CommandStatus SendLegacyTouch(int32_t type, WebView* web_view,
                              const base::DictValue& params) {
  int32_t x = 0;
  int32_t y = 0;
  CommandStatus status =
      ReadIntParam(params, "x", "'x' must be an integer", &x);
  if (status.IsError()) return status;
  status = ReadIntParam(params, "y", "'y' must be an integer", &y);
  if (status.IsError()) return status;

  base::ListValue args;
  args.AppendInt(x);
  args.AppendInt(y);
  std::unique_ptr<base::Value> result;
  status = web_view->RunFunction(
      std::string(), std::string(js::kScrollPointIntoView), args, &result);
  if (status.IsError()) return status;
  const base::DictValue* view =
      result ? base::ValueGetIfDict(*result) : nullptr;
  auto read = [view](const char* key) -> int64_t {
    return view ? base::DictFindInt(*view, key).value_or(0) : 0;
  };
  // In 64 bits: a point near the 32-bit limits must not wrap into view.
  const int64_t view_x = x - read("view_x");
  const int64_t view_y = y - read("view_y");
  if (view_x < 0 || view_x >= read("view_width") || view_y < 0 ||
      view_y >= read("view_height"))
    return CommandStatus::UnknownError("Failed to scroll coordinate into view");
  return web_view->SendTouchEvents(
      {TouchEvent(type, static_cast<int32_t>(view_x),
                  static_cast<int32_t>(view_y))},
      false);
}

CommandStatus ExecuteMouseMove(Session* session, WebView* web_view,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>*) {
  const std::string* element_id = base::DictFindString(params, "element");
  std::optional<int32_t> xoffset = base::DictFindInt(params, "xoffset");
  std::optional<int32_t> yoffset = base::DictFindInt(params, "yoffset");
  const bool has_offset = xoffset && yoffset;
  if (!element_id && !has_offset)
    return CommandStatus::InvalidArgument(
        "at least an element or offset should be set");

  Point target;
  if (element_id) {
    Point offset = has_offset ? Point(*xoffset, *yoffset) : Point();
    CommandStatus status =
        BringElementIntoView(session, web_view, *element_id,
                             has_offset ? &offset : nullptr, &target);
    if (status.IsError()) return status;
  } else {
    target = session->mouse_position;
    target.Offset(*xoffset, *yoffset);
  }
  CommandStatus status =
      Dispatch(session, web_view,
               {MouseEvent(kMovedMouseEventType, session->pressed_mouse_button,
                           Truncate(target.x), Truncate(target.y),
                           session->sticky_modifiers, 0, 0)});
  if (status.IsOk()) session->mouse_position = target;
  return status;
}

CommandStatus ExecuteClick(Session* session, WebView* web_view,
                           const base::DictValue& params,
                           std::unique_ptr<base::Value>*) {
  return ClickAtMouse(session, web_view, params, 1);
}

CommandStatus ExecuteDoubleClick(Session* session, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*) {
  return ClickAtMouse(session, web_view, params, 2);
}

CommandStatus ExecuteMouseDown(Session* session, WebView* web_view,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>*) {
  int32_t button = kLeftMouseButton;
  CommandStatus status = ReadLegacyButton(params, &button);
  if (status.IsError()) return status;
  session->pressed_mouse_button = button;
  return Dispatch(
      session, web_view,
      {EventAtMouse(*session, kPressedMouseEventType, button, 0, 1)});
}

CommandStatus ExecuteMouseUp(Session* session, WebView* web_view,
                             const base::DictValue& params,
                             std::unique_ptr<base::Value>*) {
  int32_t button = kLeftMouseButton;
  CommandStatus status = ReadLegacyButton(params, &button);
  if (status.IsError()) return status;
  session->pressed_mouse_button = kNoneMouseButton;
  return Dispatch(session, web_view,
                  {EventAtMouse(*session, kReleasedMouseEventType, button,
                                ButtonBit(button), 1)});
}

CommandStatus ExecuteTouchDown(Session*, WebView* web_view,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>*) {
  return SendLegacyTouch(kTouchStart, web_view, params);
}

CommandStatus ExecuteTouchUp(Session*, WebView* web_view,
                             const base::DictValue& params,
                             std::unique_ptr<base::Value>*) {
  return SendLegacyTouch(kTouchEnd, web_view, params);
}

CommandStatus ExecuteTouchMove(Session*, WebView* web_view,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>*) {
  return SendLegacyTouch(kTouchMove, web_view, params);
}

CommandStatus ExecuteTouchScroll(Session* session, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*) {
  Point start = session->mouse_position;
  if (const std::string* element_id = base::DictFindString(params, "element")) {
    CommandStatus status =
        ComputeClickPoint(session, web_view, *element_id, &start);
    if (status.IsError()) return status;
  }
  int32_t xoffset = 0;
  int32_t yoffset = 0;
  CommandStatus status =
      ReadIntParam(params, "xoffset", "'xoffset' must be an integer", &xoffset);
  if (status.IsError()) return status;
  status =
      ReadIntParam(params, "yoffset", "'yoffset' must be an integer", &yoffset);
  if (status.IsError()) return status;
  return web_view->EmulateScroll(Truncate(start.x), Truncate(start.y), xoffset,
                                 yoffset);
}

}  // namespace webdriver
