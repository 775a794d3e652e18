#include "webdriver/browser/input_dispatch.h"

#include <string>
#include <utility>

#include "keycodes/dom_code.h"
#include "keycodes/us_layout.h"

namespace webdriver {

namespace {

const char* MouseTypeName(int32_t type) {
  switch (type) {
    case kPressedMouseEventType:
      return "mousePressed";
    case kReleasedMouseEventType:
      return "mouseReleased";
    case kMovedMouseEventType:
      return "mouseMoved";
    default:
      return "mouseWheel";
  }
}

const char* MouseButtonName(int32_t button) {
  static const char* const kNames[] = {"left", "middle",  "right",
                                       "back", "forward", "none"};
  return button >= 0 && button <= 5 ? kNames[button] : "none";
}

const char* KeyTypeName(int32_t type) {
  switch (type) {
    case KeyEvent::kKeyDown:
      return "keyDown";
    case KeyEvent::kKeyUp:
      return "keyUp";
    case KeyEvent::kRawKeyDown:
      return "rawKeyDown";
    default:
      return "char";
  }
}

const char* EditingCommand(const std::string& code, int32_t modifiers) {
  const bool shift = modifiers & 8;
  if (code == "KeyA") return "SelectAll";
  if (code == "KeyC") return "Copy";
  if (code == "KeyX") return "Cut";
  if (code == "KeyY") return "Redo";
  if (code == "KeyV") return shift ? "PasteAndMatchStyle" : "Paste";
  if (code == "KeyZ") return shift ? "Redo" : "Undo";
  return "";
}

const char* TouchTypeName(int32_t type) {
  switch (type) {
    case kTouchStart:
      return "touchStart";
    case kTouchEnd:
      return "touchEnd";
    case kTouchMove:
      return "touchMove";
    default:
      return "touchCancel";
  }
}

base::DictValue TouchPoint(const TouchEvent& event) {
  return base::DictValue()
      .SetInt("x", event.x)
      .SetInt("y", event.y)
      .SetDouble("radiusX", event.radius_x)
      .SetDouble("radiusY", event.radius_y)
      .SetDouble("rotationAngle", event.rotation_angle)
      .SetDouble("force", event.force)
      .SetDouble("tangentialPressure", event.tangential_pressure)
      .SetInt("tiltX", event.tilt_x)
      .SetInt("tiltY", event.tilt_y)
      .SetInt("twist", event.twist)
      .SetInt("id", event.id);
}

}  // namespace

base::DictValue MouseEventParams(const MouseEvent& event) {
  base::DictValue params;
  params.SetCString("type", MouseTypeName(event.type))
      .SetInt("x", event.x)
      .SetInt("y", event.y)
      .SetInt("modifiers", event.modifiers)
      .SetCString("button", MouseButtonName(event.button))
      .SetInt("buttons", event.buttons)
      .SetInt("clickCount", event.click_count)
      .SetDouble("force", event.force)
      .SetDouble("tangentialPressure", event.tangential_pressure)
      .SetInt("tiltX", event.tilt_x)
      .SetInt("tiltY", event.tilt_y)
      .SetInt("twist", event.twist)
      .SetCString("pointerType",
                  event.pointer_type == kPenPointer ? "pen" : "mouse");
  if (event.type == kWheelMouseEventType)
    params.SetInt("deltaX", event.delta_x).SetInt("deltaY", event.delta_y);
  return params;
}

std::optional<base::DictValue> MouseEventAsTouchParams(
    const MouseEvent& event) {
  base::DictValue params;
  if (event.type == kPressedMouseEventType) {
    params.SetCString("type", "touchStart");
  } else if (event.type == kReleasedMouseEventType) {
    params.SetCString("type", "touchEnd");
  } else if (event.type == kMovedMouseEventType) {
    if (event.button == kNoneMouseButton) return std::nullopt;
    params.SetCString("type", "touchMove");
  }
  base::ListValue points;
  if (event.type != kReleasedMouseEventType)
    points.AppendDict(
        base::DictValue().SetInt("x", event.x).SetInt("y", event.y));
  params.SetList("touchPoints", std::move(points));
  params.SetInt("modifiers", event.modifiers);
  return params;
}

base::DictValue TouchEventParams(const TouchEvent& event) {
  base::ListValue points;
  if (event.type == kTouchStart || event.type == kTouchMove)
    points.AppendDict(TouchPoint(event));
  base::DictValue params;
  params.SetCString("type", TouchTypeName(event.type))
      .SetList("touchPoints", std::move(points));
  return params;
}

base::DictValue MultiTouchEventParams(const TouchEvent& event,
                                      double timestamp) {
  base::ListValue points;
  points.AppendDict(TouchPoint(event));
  base::DictValue params;
  params.SetDouble("timestamp", timestamp)
      .SetCString("type", TouchTypeName(event.type))
      .SetList("touchPoints", std::move(points));
  return params;
}

base::DictValue KeyEventParams(const KeyEvent& event) {
  base::DictValue params;
  params.SetCString("type", KeyTypeName(event.type));
  int32_t modifiers = event.modifiers;
  if (modifiers & 16) {
    params.SetBool("isKeypad", true);
    modifiers &= ~16;
  }
  params.SetInt("modifiers", modifiers)
      .SetString("text", event.modified_text)
      .SetString("unmodifiedText", event.unmodified_text)
      .SetInt("windowsVirtualKeyCode", event.key_code & 0xffff);
  std::string code = event.code;
  if (!event.is_code_set) {
    code = keycodes::DomCodeToString(keycodes::KeyboardCodeToDomCode(
        static_cast<keycodes::KeyboardCode>(event.key_code & 0xffff)));
  }
  if (!code.empty()) params.SetString("code", code);
  params.SetString("key", event.key.empty() ? event.modified_text : event.key);
  if (modifiers & 2) {
    base::ListValue commands;
    commands.AppendCString(EditingCommand(code, modifiers));
    params.SetList("commands", std::move(commands));
  }
  if (event.location == 3)
    params.SetBool("isKeypad", true);
  else if (event.location != 0)
    params.SetInt("location", event.location);
  return params;
}

}  // namespace webdriver
