#include "webdriver/legacy_input_commands.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/scripted_page_for_testing.h"
#include "webdriver/server/route_table.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

// "type button x,y buttons clicks modifiers".
std::string Describe(const MouseEvent& event) {
  return std::to_string(event.type) + " " + std::to_string(event.button) + " " +
         std::to_string(event.x) + "," + std::to_string(event.y) + " " +
         std::to_string(event.buttons) + " " +
         std::to_string(event.click_count) + " " +
         std::to_string(event.modifiers);
}

std::string Describe(const TouchEvent& event) {
  return std::to_string(event.type) + " " + std::to_string(event.x) + "," +
         std::to_string(event.y);
}

// The commands as the routes run them: through the window command frame.
class LegacyInputTest : public testing::Test {
 protected:
  LegacyInputTest() : session_("s1") {
    auto browser = std::make_unique<FakeBrowser>();
    page_ = browser->AddView(std::make_unique<ScriptedPage>());
    session_.browser = std::move(browser);
    session_.window = "page";
    session_.w3c_compliant = false;
  }

  CommandStatus Run(const char* command, const char* params) {
    base::Value dict = ParseJsonForTesting(params);
    std::unique_ptr<base::Value> value;
    CommandStatus status = RouteSessionCommandForTesting(command).Run(
        &session_, base::ValueGetDict(dict), &value);
    EXPECT_FALSE(value) << command;
    return status;
  }
  std::vector<std::string> TakeMouseEvents() {
    std::vector<std::string> events;
    for (const MouseEvent& event : page_->mouse_events)
      events.push_back(Describe(event));
    page_->mouse_events.clear();
    return events;
  }
  std::vector<std::string> TakeTouchEvents() {
    std::vector<std::string> events;
    for (const TouchEvent& event : page_->touch_events)
      events.push_back(Describe(event));
    page_->touch_events.clear();
    return events;
  }

  Session session_;
  ScriptedPage* page_ = nullptr;
};

TEST_F(LegacyInputTest, MouseKeepsItsPositionAndButtonBetweenCommands) {
  // Types: 0 pressed, 1 released, 2 moved; buttons: 0 left, 1 middle,
  // 2 right, 5 none; held bits: left 1, right 2, middle 4; Shift held.
  struct Step {
    const char* command;
    const char* params;
    int32_t code;
    const char* message_part;
    std::vector<std::string> events;
    int32_t pressed_after;
  } steps[] = {
      {"MouseMove",
       R"({"xoffset":10})",
       kInvalidArgument,
       "at least an element or offset should be set",
       {},
       5},
      {"MouseMove",
       R"({"xoffset":10,"yoffset":5})",
       kOk,
       "",
       {"2 5 110,25 0 0 8"},
       5},
      {"MouseDown", R"({"button":2})", kOk, "", {"0 2 110,25 0 1 8"}, 2},
      {"MouseMove",
       R"({"xoffset":1,"yoffset":1})",
       kOk,
       "",
       {"2 2 111,26 0 0 8"},
       2},
      {"MouseUp", R"({"button":2})", kOk, "", {"1 2 111,26 2 1 8"}, 5},
      {"MouseMove",
       R"({"xoffset":-1,"yoffset":-1})",
       kOk,
       "",
       {"2 5 110,25 0 0 8"},
       5},
      {"MouseDown", R"({})", kOk, "", {"0 0 110,25 0 1 8"}, 0},
      {"Click", R"({})", kOk, "", {"0 0 110,25 0 1 8", "1 0 110,25 1 1 8"}, 5},
      {"DoubleClick",
       R"({"button":1})",
       kOk,
       "",
       {"0 1 110,25 0 1 8", "1 1 110,25 4 1 8", "0 1 110,25 0 2 8",
        "1 1 110,25 4 2 8"},
       5},
      {"Click",
       R"({"button":3})",
       kInvalidArgument,
       "invalid button: 3",
       {},
       5},
      {"MouseDown",
       R"({"button":-1})",
       kInvalidArgument,
       "invalid button: -1",
       {},
       5},
      {"MouseUp", R"({"button":"right"})", kInvalidArgument, "'button'", {}, 5},
  };
  session_.mouse_position = Point(100.5, 20);
  session_.sticky_modifiers = 8;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.params);
    CommandStatus status = Run(step.command, step.params);
    EXPECT_EQ(step.code, status.code());
    EXPECT_NE(std::string::npos, status.message().find(step.message_part))
        << status.message();
    EXPECT_EQ(step.events, TakeMouseEvents());
    EXPECT_EQ(step.pressed_after, session_.pressed_mouse_button);
  }
  // Moves keep the fraction; the events are truncated.
  EXPECT_DOUBLE_EQ(110.5, session_.mouse_position.x);
  EXPECT_DOUBLE_EQ(25, session_.mouse_position.y);
}

TEST_F(LegacyInputTest, MoveToAnElementScrollsItIntoView) {
  page_->On(js::kGetElementRegion,
            Returns(R"({"left":2,"top":3,"width":20,"height":10})"));
  page_->On(js::kGetLocationInView, Returns(R"({"x":50.5,"y":60})"));
  struct Case {
    const char* params;
    CommandStatus dispatch;
    std::vector<std::string> events;
    double x_after;
  } cases[] = {
      // The element's centre.
      {R"({"element":"e"})", CommandStatus(), {"2 5 60,65 0 0 0"}, 60.5},
      // An offset from the visible region's top-left.
      {R"({"element":"e","xoffset":1,"yoffset":2})",
       CommandStatus(),
       {"2 5 51,62 0 0 0"},
       51.5},
      // Half an offset is none.
      {R"({"element":"e","xoffset":1})",
       CommandStatus(),
       {"2 5 60,65 0 0 0"},
       60.5},
      // A refused move leaves the position where it was.
      {R"({"element":"e"})",
       CommandStatus::UnknownError("refused"),
       {"2 5 60,65 0 0 0"},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    session_.mouse_position = Point(7, 7);
    page_->mouse_result = c.dispatch;
    EXPECT_EQ(c.dispatch.code(), Run("MouseMove", c.params).code());
    EXPECT_EQ(c.events, TakeMouseEvents());
    EXPECT_DOUBLE_EQ(c.x_after, session_.mouse_position.x);
  }
  // No click check for a plain move.
  EXPECT_EQ(0, page_->Runs(js::kIsElementClickable));
}

TEST_F(LegacyInputTest, TouchPointsAreScrolledIntoTheViewport) {
  // A page of 1000 x 3000 in a window of 200 x 100 that scrolls as the page
  // script asks and clamps at the page's end.
  struct View {
    int64_t x = 0, y = 0;
  } view;
  page_->On(js::kScrollPointIntoView, [&view](
                                          const base::ListValue& args,
                                          std::unique_ptr<base::Value>* value) {
    int64_t x = *base::ValueGetIfInt(base::ListAt(args, 0));
    int64_t y = *base::ValueGetIfInt(base::ListAt(args, 1));
    if (x < view.x || x >= view.x + 200 || y < view.y || y >= view.y + 100) {
      view.x = std::clamp<int64_t>(x - 100, 0, 800);
      view.y = std::clamp<int64_t>(y - 50, 0, 2900);
    }
    *value = base::ValueNewOnHeap(
        base::ValueFromDict(base::DictValue()
                                .SetInt("view_x", static_cast<int32_t>(view.x))
                                .SetInt("view_y", static_cast<int32_t>(view.y))
                                .SetInt("view_width", 200)
                                .SetInt("view_height", 100)));
    return CommandStatus();
  });
  struct Step {
    const char* command;
    const char* params;
    int32_t code;
    const char* message_part;
    std::vector<std::string> events;  // "type x,y": 0 start, 1 end, 2 move
  } steps[] = {
      {"TouchDown", R"({"x":50,"y":40})", kOk, "", {"0 50,40"}},
      {"TouchMove", R"({"x":50,"y":2500})", kOk, "", {"2 50,50"}},
      {"TouchMove", R"({"x":60,"y":2510})", kOk, "", {"2 60,60"}},
      {"TouchUp",
       R"({"x":50,"y":5000})",
       kUnknownError,
       "Failed to scroll coordinate into view",
       {}},
      {"TouchUp",
       R"({"x":-2147483648,"y":0})",
       kUnknownError,
       "Failed to scroll coordinate into view",
       {}},
      {"TouchDown",
       R"({"x":1.5,"y":1})",
       kInvalidArgument,
       "'x' must be an integer",
       {}},
      {"TouchDown",
       R"({"x":1})",
       kInvalidArgument,
       "'y' must be an integer",
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.params);
    CommandStatus status = Run(step.command, step.params);
    EXPECT_EQ(step.code, status.code());
    EXPECT_NE(std::string::npos, status.message().find(step.message_part))
        << status.message();
    EXPECT_EQ(step.events, TakeTouchEvents());
  }
  // The scroll script runs in the top-level document, also from a frame.
  session_.frames.push_back({"", "f1", "driver-f1"});
  page_->frames_run.clear();
  ASSERT_TRUE(Run("TouchUp", R"({"x":60,"y":2510})").IsOk());
  ASSERT_FALSE(page_->frames_run.empty());
  EXPECT_EQ("", page_->frames_run.front());
  EXPECT_EQ(std::vector<std::string>{"1 60,50"}, TakeTouchEvents());
}

TEST_F(LegacyInputTest, TouchScrollStartsAtTheElementOrTheMouse) {
  // A visible, unobstructed element whose click point is (10.9, 20.3).
  page_->On(js::kGetTagName, Returns(R"("DIV")"));
  page_->On(js::kIsDisplayed, Returns("true"));
  page_->On(js::kGetElementRegion,
            Returns(R"({"left":0,"top":0,"width":21.8,"height":40.2})"));
  page_->On(js::kGetLocationInView, Returns(R"({"x":0,"y":0.2})"));
  page_->On(js::kIsElementClickable, Returns(R"({"clickable":true})"));
  session_.mouse_position = Point(3.7, 4.2);
  struct Case {
    const char* params;
    int32_t code;
    const char* message_part;
    std::vector<int32_t> scroll;  // x, y, xoffset, yoffset
    bool element_looked_at;
  } cases[] = {
      {R"({"element":"e","xoffset":5,"yoffset":-7})",
       kOk,
       "",
       {10, 20, 5, -7},
       true},
      {R"({"xoffset":5,"yoffset":-7})", kOk, "", {3, 4, 5, -7}, false},
      {R"({"element":"e","yoffset":3})",
       kInvalidArgument,
       "'xoffset' must be an integer",
       {},
       true},
      {R"({"xoffset":1})",
       kInvalidArgument,
       "'yoffset' must be an integer",
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    page_->scrolls.clear();
    page_->scripts_run.clear();
    CommandStatus status = Run("TouchScroll", c.params);
    EXPECT_EQ(c.code, status.code());
    EXPECT_NE(std::string::npos, status.message().find(c.message_part))
        << status.message();
    std::vector<int32_t> scroll;
    for (const ScriptedPage::Scroll& s : page_->scrolls)
      scroll.insert(scroll.end(), {s.x, s.y, s.xoffset, s.yoffset});
    EXPECT_EQ(c.scroll, scroll);
    EXPECT_EQ(c.element_looked_at, page_->Runs(js::kGetElementRegion) > 0);
  }
  // The mouse stays where it was.
  EXPECT_DOUBLE_EQ(3.7, session_.mouse_position.x);
}

}  // namespace
}  // namespace webdriver
