#include "webdriver/browser/input_dispatch.h"

#include <optional>
#include <string>

#include "base/json/json_writer.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"

namespace webdriver {
namespace {

std::string ToJson(const base::Value& value) {
  return base::JsonWriteToString(200, value).value_or("<unwritable>");
}

TEST(InputDispatchTest, MouseEventsBecomeTouchEventsWhenTouchIsEmulated) {
  struct Case {
    int32_t type;
    int32_t button;
    const char* json;  // "" when nothing is sent
  } cases[] = {
      {kPressedMouseEventType, kLeftMouseButton,
       R"({"modifiers":2,"touchPoints":[{"x":4,"y":5}],"type":"touchStart"})"},
      {kReleasedMouseEventType, kLeftMouseButton,
       R"({"modifiers":2,"touchPoints":[],"type":"touchEnd"})"},
      {kMovedMouseEventType, kLeftMouseButton,
       R"({"modifiers":2,"touchPoints":[{"x":4,"y":5}],"type":"touchMove"})"},
      // A hover sends nothing.
      {kMovedMouseEventType, kNoneMouseButton, ""},
      // A wheel event has no touch type of its own.
      {kWheelMouseEventType, kNoneMouseButton,
       R"({"modifiers":2,"touchPoints":[{"x":4,"y":5}]})"},
  };
  for (const Case& c : cases) {
    std::optional<base::DictValue> params = MouseEventAsTouchParams(
        MouseEvent(c.type, c.button, 4, 5, 2, 0, 1));
    if (*c.json == '\0') {
      EXPECT_FALSE(params.has_value()) << c.type;
      continue;
    }
    ASSERT_TRUE(params.has_value()) << c.type;
    EXPECT_EQ(c.json, ToJson(base::ValueFromDict(std::move(*params))));
  }

  // Only a start or a move carries its point, with every field.
  EXPECT_EQ(R"({"touchPoints":[{"force":1.0,"id":0,"radiusX":1.0,)"
            R"("radiusY":1.0,"rotationAngle":0.0,"tangentialPressure":0.0,)"
            R"("tiltX":0,"tiltY":0,"twist":0,"x":1,"y":2}],"type":"touchMove"})",
            ToJson(base::ValueFromDict(
                TouchEventParams(TouchEvent(kTouchMove, 1, 2)))));
  EXPECT_EQ(R"({"touchPoints":[],"type":"touchCancel"})",
            ToJson(base::ValueFromDict(
                TouchEventParams(TouchEvent(kTouchCancel, 1, 2)))));
}

}  // namespace
}  // namespace webdriver
