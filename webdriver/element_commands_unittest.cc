#include "webdriver/element_commands.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "gtest/gtest.h"
#include "webdriver/browser/mouse_event.h"
#include "webdriver/browser/touch_event.h"
#include "webdriver/element_util.h"
#include "webdriver/fake_browser_for_testing.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/net/wait_clock.h"
#include "webdriver/scripted_page_for_testing.h"
#include "webdriver/session.h"
#include "webdriver/webauthn_commands.h"

namespace webdriver {
namespace {

base::Value Json(const char* text) { return ParseJsonForTesting(text); }

// Adds the screenshot and the accessibility tree to the scripted page.
class QueryPage : public ScriptedPage {
 public:
  std::vector<std::string> clips;
  const char* ax_reply = "{}";

  CommandStatus TakeScreenshot(const base::DictValue& params,
                               std::string* image) override {
    clips.push_back(base::JsonWriteToString(10, base::ValueFromDict(
                                                    base::DictClone(params)))
                        .value_or("<bad>"));
    *image = "aW1hZ2U=";
    return CommandStatus();
  }
  CommandStatus NodeIdForElement(const std::string&, const base::Value&,
                                 int32_t* node_id) override {
    *node_id = 7;
    return CommandStatus();
  }
  CommandStatus IssueCommandForResult(
      const std::string& method, const base::DictValue& params,
      std::unique_ptr<base::Value>* value) override {
    EXPECT_EQ("Accessibility.getPartialAXTree", method);
    EXPECT_EQ(7, base::DictFindInt(params, "backendNodeId"));
    *value = base::ValueNewOnHeap(ParseJsonForTesting(ax_reply));
    return CommandStatus();
  }
};

class ElementCommandsTest : public testing::Test {
 protected:
  ElementCommandsTest() : session_("s1") {
    session_.browser = std::make_unique<FakeBrowser>();
  }

  using Body = CommandStatus (*)(Session*, WebView*, const std::string&,
                                 const base::DictValue&,
                                 std::unique_ptr<base::Value>*);
  CommandStatus Run(Body body, const char* params = "{}") {
    value_.reset();
    base::Value dict = Json(params);
    return RunElementCommand(base::BindReusable(body), &session_, &page_,
                             base::ValueGetDict(dict), &value_);
  }
  std::string ValueJson() {
    if (!value_) return "<none>";
    return base::JsonWriteToString(10, *value_).value_or("<bad>");
  }
  // A visible element at a region of (left 0, top 0, 21.8 x 40.2) whose
  // viewport position is (10.9, 20.1) and that nothing covers.
  void ShowClickableElement(const char* tag) {
    page_.On(js::kGetTagName, Returns(tag));
    page_.On(js::kIsDisplayed, Returns("true"));
    page_.On(js::kGetElementRegion,
             Returns(R"({"left":0,"top":0,"width":21.8,"height":40.2})"));
    page_.On(js::kGetLocationInView, Returns(R"({"x":0,"y":0.2})"));
    page_.On(js::kIsElementClickable, Returns(R"({"clickable":true})"));
  }

  Session session_;
  QueryPage page_;
  std::unique_ptr<base::Value> value_;
};

TEST_F(ElementCommandsTest, ElementIdComesFromIdThenElement) {
  page_.On(js::kGetElementText, [](const base::ListValue& args,
                                   std::unique_ptr<base::Value>* value) {
    *value = base::ValueNewOnHeap(base::ValueClone(base::ListAt(args, 0)));
    return CommandStatus();
  });
  struct Case {
    const char* params;
    int32_t code;
    const char* value;
  } cases[] = {
      {R"({"id":5,"element":"abc"})", kOk,
       R"({"element-6066-11e4-a52e-4f735466cecf":"abc"})"},
      {R"({"id":"x","element":"y"})", kOk,
       R"({"element-6066-11e4-a52e-4f735466cecf":"x"})"},
      {R"({})", kInvalidArgument, "<none>"},
  };
  for (const Case& c : cases) {
    CommandStatus status = Run(&ExecuteGetElementText, c.params);
    EXPECT_EQ(c.code, status.code()) << c.params;
    EXPECT_EQ(c.value, ValueJson()) << c.params;
  }
  session_.w3c_compliant = false;
  ASSERT_TRUE(Run(&ExecuteGetElementText, R"({"id":"e1"})").IsOk());
  EXPECT_EQ(R"({"ELEMENT":"e1"})", ValueJson());
}

TEST(ElementValuesTest, PointValueTruncatesTowardZero) {
  base::Value value = base::ValueFromDict(MakePointValue(Point(-0.5, 99.99)));
  EXPECT_EQ(R"({"x":0,"y":99})", base::JsonWriteToString(3, value).value());
  EXPECT_EQ(3, ParseLeadingInt("3px"));
  EXPECT_EQ(1, ParseLeadingInt(" 1.5px"));
  EXPECT_EQ(0, ParseLeadingInt(""));
  EXPECT_EQ(INT32_MAX, ParseLeadingInt("99999999999px"));
}

TEST_F(ElementCommandsTest, FindChecksLocatorAndReportsMisses) {
  page_.On(js::kFindElement, Returns("null"));
  page_.On(js::kFindElements, Returns("[]"));
  struct Case {
    bool w3c;
    Body body;
    const char* params;
    int32_t code;
    const char* message_part;
  } cases[] = {
      {true, &ExecuteFindChildElement, R"({"id":"e","value":"a"})",
       kInvalidArgument, "'using' must be a string"},
      {true, &ExecuteFindChildElement, R"({"id":"e","using":"id","value":"a"})",
       kInvalidArgument, "invalid locator"},
      {true, &ExecuteFindChildElement,
       R"({"id":"e","using":"CSS selector","value":"a"})", kInvalidArgument,
       "invalid locator"},
      {false, &ExecuteFindChildElementFromShadowRoot,
       R"({"id":"e","using":"xpath","value":"//a"})", kInvalidArgument,
       "invalid locator"},
      {true, &ExecuteFindChildElement, R"({"id":"e","using":"xpath"})",
       kInvalidArgument, "'value' must be a string"},
      {true, &ExecuteFindChildElement,
       R"({"id":"e","using":"css selector","value":"#m\"x"})", kNoSuchElement,
       R"(Unable to locate element: {"method":"css selector","selector":"#m"x"})"},
      {false, &ExecuteFindChildElement, R"({"id":"e","using":"id","value":"a"})",
       kNoSuchElement, "Unable to locate element"},
  };
  for (const Case& c : cases) {
    session_.w3c_compliant = c.w3c;
    CommandStatus status = Run(c.body, c.params);
    EXPECT_EQ(c.code, status.code()) << c.params;
    EXPECT_NE(std::string::npos, status.message().find(c.message_part))
        << status.message();
  }
  session_.w3c_compliant = true;
  ASSERT_TRUE(Run(&ExecuteFindChildElements,
                  R"({"id":"e","using":"tag name","value":"p"})")
                  .IsOk());
  EXPECT_EQ("[]", ValueJson());
}

TEST_F(ElementCommandsTest, FindMapsPageErrors) {
  struct Case {
    int32_t page_code;
    int32_t code;
  } cases[] = {{kJavaScriptError, kInvalidSelector},
               {kTargetDetached, kAbortedByNavigation},
               {kStaleElementReference, kStaleElementReference},
               {kNoSuchExecutionContext, kNoSuchElement}};
  for (const Case& c : cases) {
    page_.On(js::kFindElement, Fails(c.page_code));
    CommandStatus status = Run(&ExecuteFindChildElement,
                               R"({"id":"e","using":"xpath","value":"//p"})");
    EXPECT_EQ(c.code, status.code()) << c.page_code;
  }
}

TEST_F(ElementCommandsTest, FindPollsUntilTheImplicitWaitEnds) {
  int calls = 0;
  page_.On(js::kFindElement, [&calls](const base::ListValue& args,
                                      std::unique_ptr<base::Value>* value) {
    // The locator, then the root element.
    EXPECT_EQ(2u, args.size());
    *value = base::ValueNewOnHeap(
        ++calls < 4 ? Json("null")
                    : Json(R"({"element-6066-11e4-a52e-4f735466cecf":"f"})"));
    return CommandStatus();
  });
  session_.implicit_wait = base::TimeDelta::FromSeconds(30);
  ASSERT_TRUE(Run(&ExecuteFindChildElement,
                  R"({"id":"e","using":"link text","value":"Next"})")
                  .IsOk());
  EXPECT_EQ(4, calls);
  EXPECT_EQ(R"({"element-6066-11e4-a52e-4f735466cecf":"f"})", ValueJson());
}

TEST_F(ElementCommandsTest, ShadowRoot) {
  struct Case {
    const char* answer;
    int32_t code;
    const char* value;
  } cases[] = {
      {R"({"element-6066-11e4-a52e-4f735466cecf":"e","shadowRoot":{"shadow-6066-11e4-a52e-4f735466cecf":"s"}})",
       kOk, R"({"shadow-6066-11e4-a52e-4f735466cecf":"s"})"},
      {R"({"element-6066-11e4-a52e-4f735466cecf":"e"})", kNoSuchShadowRoot,
       "<none>"},
      {"7", kNoSuchShadowRoot, "<none>"},
  };
  for (const Case& c : cases) {
    page_.On(js::kReturnElement, Returns(c.answer));
    EXPECT_EQ(c.code, Run(&ExecuteGetElementShadowRoot, R"({"id":"e"})").code());
    EXPECT_EQ(c.value, ValueJson());
  }
}

TEST_F(ElementCommandsTest, QueriesHandBackThePageAnswer) {
  page_.On(js::kGetElementText, Returns(R"("hello")"));
  page_.On(js::kIsSelected, Returns("true"));
  page_.On(js::kIsDisplayed, Returns("false"));
  page_.On(js::kIsEnabled, Returns("true"));
  page_.On(js::kDocumentContentType, Returns(R"("text/html")"));
  page_.On(js::kHasAttributeAsText, Returns(R"("true")"));
  page_.On(js::kGetAttribute, Returns("null"));
  page_.On(js::kGetProperty, Returns(R"("typed")"));
  page_.On(js::kGetElementLocation, Returns(R"({"x":1,"y":2.5})"));
  page_.On(js::kGetElementSize, Returns(R"({"width":30,"height":4})"));
  struct Case {
    Body body;
    const char* params;
    const char* value;
  } cases[] = {
      {&ExecuteGetElementText, R"({"id":"e"})", R"("hello")"},
      {&ExecuteIsElementSelected, R"({"id":"e"})", "true"},
      {&ExecuteIsElementDisplayed, R"({"id":"e"})", "false"},
      {&ExecuteIsElementEnabled, R"({"id":"e"})", "true"},
      {&ExecuteGetElementAttribute, R"({"id":"e","name":"CHECKED"})",
       R"("true")"},
      {&ExecuteGetElementAttribute, R"({"id":"e","name":"title"})", "null"},
      {&ExecuteGetElementProperty, R"({"id":"e","name":"value"})",
       R"("typed")"},
      {&ExecuteGetElementRect, R"({"id":"e"})",
       R"({"height":4.0,"width":30.0,"x":1.0,"y":2.5})"},
      {&ExecuteIsElementEqual, R"({"id":"e","other":"e"})", "true"},
      {&ExecuteIsElementEqual, R"({"id":"e","other":"f"})", "false"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Run(c.body, c.params).IsOk()) << c.params;
    EXPECT_EQ(c.value, ValueJson()) << c.params;
  }
  EXPECT_EQ(kInvalidArgument,
            Run(&ExecuteGetElementProperty, R"({"id":"e"})").code());

  // An XML document is never enabled, and the atom is not asked.
  page_.On(js::kDocumentContentType, Returns(R"("TEXT/XML")"));
  int atom_runs = page_.Runs(js::kIsEnabled);
  ASSERT_TRUE(Run(&ExecuteIsElementEnabled, R"({"id":"e"})").IsOk());
  EXPECT_EQ("false", ValueJson());
  EXPECT_EQ(atom_runs, page_.Runs(js::kIsEnabled));
}

TEST_F(ElementCommandsTest, ScreenshotIsClippedToTheViewport) {
  ShowClickableElement(R"("DIV")");
  // Taller than the viewport: the clip ends at the viewport's bottom edge.
  page_.On(js::kGetElementLocation, Returns(R"({"x":0,"y":900.2})"));
  page_.On(js::kGetElementSize, Returns(R"({"width":30,"height":5000})"));
  page_.On(js::kViewportRect,
           Returns(R"({"x":0,"y":900,"height":600,"width":800})"));
  ASSERT_TRUE(Run(&ExecuteElementScreenshot, R"({"id":"e"})").IsOk());
  EXPECT_EQ(R"("aW1hZ2U=")", ValueJson());
  ASSERT_EQ(1u, page_.clips.size());
  EXPECT_EQ(
      R"({"clip":{"height":599.8,"scale":1,"width":30.0,"x":0.0,"y":900.2}})",
      page_.clips[0]);
  EXPECT_EQ(std::vector<std::string>{"page"},
            static_cast<FakeBrowser*>(session_.browser.get())->brought_to_front);

  // A viewport record that lacks a number is an error, not a guess.
  page_.On(js::kViewportRect, Returns(R"({"x":0,"y":900,"height":600})"));
  EXPECT_EQ(kUnknownError,
            Run(&ExecuteElementScreenshot, R"({"id":"e"})").code());
  EXPECT_EQ(1u, page_.clips.size());
}

TEST_F(ElementCommandsTest, LabelAndRoleComeFromTheAccessibilityNode) {
  struct Case {
    Body body;
    const char* reply;
    int32_t code;
    const char* value;
    const char* message;
  } cases[] = {
      {&ExecuteGetComputedLabel, R"({"nodes":[{"name":{"value":"Send"}}]})",
       kOk, R"("Send")", ""},
      {&ExecuteGetComputedRole, R"({"nodes":[{"role":{"value":"button"}}]})",
       kOk, R"("button")", ""},
      // No entry at all reads as the empty text.
      {&ExecuteGetComputedLabel, R"({"nodes":[{}]})", kOk, R"("")", ""},
      {&ExecuteGetComputedLabel, R"({"nodes":[{"name":{}}]})", kUnknownError,
       "<none>", "No name value found in the node in VDP response"},
      {&ExecuteGetComputedRole, R"({"nodes":[{"role":{}}]})", kUnknownError,
       "<none>", "No role value found in the node in VDP response"},
      {&ExecuteGetComputedRole, R"({})", kUnknownError, "<none>",
       "No `nodes` found in VDP response"},
      {&ExecuteGetComputedRole, R"({"nodes":[]})", kUnknownError, "<none>",
       "Empty nodes list in VDP response"},
      {&ExecuteGetComputedRole, R"({"nodes":[{},{}]})", kUnknownError,
       "<none>", "Non-unique node in VDP response"},
  };
  for (const Case& c : cases) {
    page_.ax_reply = c.reply;
    CommandStatus status = Run(c.body, R"({"id":"e"})");
    EXPECT_EQ(c.code, status.code()) << c.reply;
    EXPECT_EQ(c.value, ValueJson()) << c.reply;
    EXPECT_NE(std::string::npos, status.message().find(c.message)) << c.reply;
  }
}

TEST_F(ElementCommandsTest, CssValueOfAnXmlDocumentIsEmpty) {
  page_.On(js::kDocumentContentType, Returns(R"("text/xml")"));
  ASSERT_TRUE(Run(&ExecuteGetElementCSSProperty, R"({"id":"e"})").IsOk());
  EXPECT_EQ(R"("")", ValueJson());
  page_.On(js::kDocumentContentType, Returns(R"("text/html")"));
  CommandStatus status = Run(&ExecuteGetElementCSSProperty, R"({"id":"e"})");
  EXPECT_EQ(kInvalidArgument, status.code());
  EXPECT_NE(std::string::npos, status.message().find("missing 'propertyName'"));
}

TEST_F(ElementCommandsTest, StaleElementReachesTheClient) {
  page_.On(js::kGetElementText, Fails(kStaleElementReference));
  EXPECT_EQ(kStaleElementReference,
            Run(&ExecuteGetElementText, R"({"id":"gone"})").code());
}

TEST_F(ElementCommandsTest, ClickSendsThreeEventsAtTruncatedCentre) {
  ShowClickableElement(R"("DIV")");
  session_.sticky_modifiers = 8;
  ASSERT_TRUE(Run(&ExecuteClickElement, R"({"id":"e"})").IsOk());
  ASSERT_EQ(3u, page_.mouse_events.size());
  const int32_t types[] = {kMovedMouseEventType, kPressedMouseEventType,
                           kReleasedMouseEventType};
  const int32_t buttons[] = {kNoneMouseButton, kLeftMouseButton,
                             kLeftMouseButton};
  const int32_t held[] = {0, 0, 1};
  const int32_t counts[] = {0, 1, 1};
  for (size_t i = 0; i < 3; ++i) {
    const MouseEvent& event = page_.mouse_events[i];
    EXPECT_EQ(types[i], event.type);
    EXPECT_EQ(buttons[i], event.button);
    EXPECT_EQ(held[i], event.buttons);
    EXPECT_EQ(counts[i], event.click_count);
    // (0, 0.2) + (21.8, 40.2) / 2 = (10.9, 20.3).
    EXPECT_EQ(10, event.x);
    EXPECT_EQ(20, event.y);
    EXPECT_EQ(8, event.modifiers);
  }
  EXPECT_DOUBLE_EQ(10.9, session_.mouse_position.x);
}

TEST_F(ElementCommandsTest, ClickRefusals) {
  struct Case {
    const char* tag;
    const char* type;
    const char* region;
    int32_t code;
  } cases[] = {
      {R"("INPUT")", R"("FILE")", R"({"left":0,"top":0,"width":5,"height":5})",
       kInvalidArgument},
      {R"("DIV")", "null", R"({"left":0,"top":0,"width":0,"height":5})",
       kElementNotInteractable},
  };
  for (const Case& c : cases) {
    ShowClickableElement(c.tag);
    page_.On(js::kReadAttribute, Returns(c.type));
    page_.On(js::kGetElementRegion, Returns(c.region));
    EXPECT_EQ(c.code, Run(&ExecuteClickElement, R"({"id":"e"})").code());
  }
  EXPECT_TRUE(page_.mouse_events.empty());
  // A dispatch that loses its frame still moves the mouse, and says so.
  ShowClickableElement(R"("DIV")");
  page_.mouse_result = CommandStatus::TargetDetached();
  EXPECT_EQ(kTargetDetached, Run(&ExecuteClickElement, R"({"id":"e"})").code());
  EXPECT_DOUBLE_EQ(10.9, session_.mouse_position.x);
}

TEST_F(ElementCommandsTest, HiddenElementIsNotClickedAfterTheWait) {
  ShowClickableElement(R"("DIV")");
  page_.On(js::kIsDisplayed, Returns("false"));
  EXPECT_EQ(kElementNotVisible,
            Run(&ExecuteClickElement, R"({"id":"e"})").code());
  EXPECT_EQ(1, page_.Runs(js::kIsDisplayed));
}

// The element id of the reference at the front of a script's arguments.
std::string FirstElementId(const base::ListValue& args) {
  const base::DictValue* ref = base::ValueGetIfDict(base::ListAt(args, 0));
  const std::string* id =
      ref ? base::DictFindString(*ref, "element-6066-11e4-a52e-4f735466cecf")
          : nullptr;
  return id ? *id : "<none>";
}

ScriptAnswer RecordsElement(std::vector<std::string>* ids, const char* json) {
  ScriptAnswer answer = Returns(json);
  return [ids, answer](const base::ListValue& args,
                       std::unique_ptr<base::Value>* value) {
    ids->push_back(FirstElementId(args));
    return answer(args, value);
  };
}

TEST_F(ElementCommandsTest, ClickOnAreaScrollsItsImageAndChecksTheArea) {
  ShowClickableElement(R"("AREA")");
  std::vector<std::string> displayed, measured, located, checked;
  page_.On(js::kAreaImage,
           Returns(R"({"element-6066-11e4-a52e-4f735466cecf":"img"})"));
  page_.On(js::kIsDisplayed, RecordsElement(&displayed, "true"));
  page_.On(js::kGetElementRegion,
           RecordsElement(&measured,
                          R"({"left":0,"top":0,"width":21.8,"height":40.2})"));
  page_.On(js::kGetLocationInView,
           RecordsElement(&located, R"({"x":0,"y":0.2})"));
  page_.On(js::kIsElementClickable,
           RecordsElement(&checked, R"({"clickable":true})"));
  ASSERT_TRUE(Run(&ExecuteClickElement, R"({"id":"e"})").IsOk());
  // The image is waited for and scrolled; the area's own box is measured and
  // the area must be what a click at its middle reaches.
  // Twice: the click point is computed for the page and for the frame.
  EXPECT_EQ(std::vector<std::string>(2, "img"), displayed);
  EXPECT_EQ(std::vector<std::string>(2, "e"), measured);
  EXPECT_EQ(std::vector<std::string>(2, "img"), located);
  EXPECT_EQ(std::vector<std::string>(2, "e"), checked);
  ASSERT_EQ(3u, page_.mouse_events.size());

  page_.On(js::kAreaImage, Returns("null"));
  CommandStatus status = Run(&ExecuteClickElement, R"({"id":"e"})");
  EXPECT_EQ(kUnknownError, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("no element reference returned by script"));
  EXPECT_EQ(3u, page_.mouse_events.size());
}

class TouchBrowser : public FakeBrowser {
 public:
  bool HasTouch() const override { return true; }
};

TEST_F(ElementCommandsTest, TouchCommandsFollowTheBrowsersTouchSupport) {
  ShowClickableElement(R"("DIV")");
  // Without touch input a tap is a touch start and end at the click point,
  // and the gestures are refused before the element is looked at.
  ASSERT_TRUE(Run(&ExecuteTap, R"({"element":"e"})").IsOk());
  ASSERT_EQ(2u, page_.touch_events.size());
  EXPECT_EQ(kTouchStart, page_.touch_events[0].type);
  EXPECT_EQ(kTouchEnd, page_.touch_events[1].type);
  EXPECT_EQ(10, page_.touch_events[1].x);
  EXPECT_EQ(20, page_.touch_events[1].y);
  EXPECT_TRUE(page_.taps.empty());
  int region_runs = page_.Runs(js::kGetElementRegion);
  CommandStatus status = Run(&ExecuteTouchDoubleTap, R"({"element":"e"})");
  EXPECT_EQ(kUnknownCommand, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("Double tap command requires Vellum 44+"));
  status = Run(&ExecuteTouchLongPress, R"({"element":"e"})");
  EXPECT_EQ(kUnknownCommand, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("Long press command requires Vellum 44+"));
  EXPECT_EQ(region_runs, page_.Runs(js::kGetElementRegion));

  // With touch input all three are tap gestures.
  session_.browser = std::make_unique<TouchBrowser>();
  page_.touch_events.clear();
  ASSERT_TRUE(Run(&ExecuteTap, R"({"element":"e"})").IsOk());
  ASSERT_TRUE(Run(&ExecuteTouchDoubleTap, R"({"element":"e"})").IsOk());
  ASSERT_TRUE(Run(&ExecuteTouchLongPress, R"({"element":"e"})").IsOk());
  EXPECT_TRUE(page_.touch_events.empty());
  ASSERT_EQ(3u, page_.taps.size());
  const int32_t counts[] = {1, 2, 1};
  const bool long_presses[] = {false, false, true};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(10, page_.taps[i].x);
    EXPECT_EQ(20, page_.taps[i].y);
    EXPECT_EQ(counts[i], page_.taps[i].tap_count);
    EXPECT_EQ(long_presses[i], page_.taps[i].long_press);
  }
}

TEST_F(ElementCommandsTest, ClickOnOptionSelectsWithoutMouseEvents) {
  ShowClickableElement(R"("OPTION")");
  struct Case {
    const char* togglable;
    const char* selected;
    bool expected_selection;
  } cases[] = {
      // A multiple select flips the option; a single select selects it.
      {"true", "true", false},
      {"true", "false", true},
      {"false", "true", true},
  };
  for (const Case& c : cases) {
    page_.On(js::kIsOptionElementToggleable, Returns(c.togglable));
    page_.On(js::kIsSelected, Returns(c.selected));
    std::optional<bool> selection;
    page_.On(js::kClick, [&selection](const base::ListValue& args,
                                      std::unique_ptr<base::Value>*) {
      selection = base::ValueGetIfBool(base::ListAt(args, 1));
      return CommandStatus();
    });
    ASSERT_TRUE(Run(&ExecuteClickElement, R"({"id":"e"})").IsOk());
    EXPECT_EQ(c.expected_selection, selection) << c.togglable << c.selected;
  }
  EXPECT_TRUE(page_.mouse_events.empty());
}

TEST_F(ElementCommandsTest, FlickStepsStayInRange) {
  ShowClickableElement(R"("DIV")");
  struct Case {
    const char* params;
    int32_t code;
    size_t events;
  } cases[] = {
      {R"({"element":"e","xoffset":300,"yoffset":400,"speed":1500})", kOk,
       12},
      {R"({"element":"e","xoffset":300,"yoffset":400,"speed":200000})", kOk,
       2},
      {R"({"element":"e","xoffset":10.5,"yoffset":4,"speed":1})",
       kInvalidArgument, 0},
      {R"({"element":"e","xoffset":1,"yoffset":4})", kInvalidArgument, 0},
      // Squares beyond 32 bits.
      {R"({"element":"e","xoffset":2147483647,"yoffset":-2147483648,"speed":2147483647})",
       kOk, 44},
      {R"({"element":"e","xoffset":-2147483648,"yoffset":-2147483648,"speed":2147483647})",
       kOk, 44},
  };
  SteppingWaitClock clock;
  ScopedWaitClockForTesting use_clock(&clock);
  for (const Case& c : cases) {
    page_.touch_events.clear();
    const int sleeps_before = clock.sleep_count();
    EXPECT_EQ(c.code, Run(&ExecuteTouchFlick, c.params).code()) << c.params;
    EXPECT_EQ(c.events, page_.touch_events.size()) << c.params;
    // One pause after each move: the start and end events have none.
    EXPECT_EQ(c.events < 2 ? 0 : static_cast<int>(c.events) - 2,
              clock.sleep_count() - sleeps_before)
        << c.params;
  }
  // The first case again: moves 30, 40 apart from the start point.
  page_.touch_events.clear();
  ASSERT_TRUE(Run(&ExecuteTouchFlick, cases[0].params).IsOk());
  EXPECT_EQ(kTouchMove, page_.touch_events[3].type);
  EXPECT_EQ(10 + 60, page_.touch_events[3].x);
  EXPECT_EQ(20 + 80, page_.touch_events[3].y);
  EXPECT_EQ(10 + 300, page_.touch_events.back().x);
  EXPECT_EQ(kTouchEnd, page_.touch_events.back().type);
}

TEST_F(ElementCommandsTest, ClearRefusesWhatCannotBeEdited) {
  page_.On(js::kIsDisplayed, Returns("true"));
  page_.On(js::kClearElement, Returns("null"));
  struct Case {
    const char* tag;
    const char* type;
    const char* read_only;
    const char* content_editable;
    int32_t code;
  } cases[] = {
      {R"("INPUT")", R"("text")", "false", "false", kOk},
      {R"("INPUT")", R"("text")", "true", "false", kInvalidElementState},
      {R"("INPUT")", R"("checkbox")", "false", "false", kInvalidElementState},
      {R"("DIV")", "null", "true", "true", kOk},
      {R"("TEXTAREA")", "null", "false", "false", kOk},
  };
  for (const Case& c : cases) {
    page_.On(js::kGetTagName, Returns(c.tag));
    page_.On(js::kReadAttribute, Returns(c.type));
    page_.On(js::kGetProperty, Returns(c.read_only));
    page_.On(js::kIsContentEditable, Returns(c.content_editable));
    int clears = page_.Runs(js::kClearElement);
    EXPECT_EQ(c.code, Run(&ExecuteClearElement, R"({"id":"e"})").code())
        << c.tag << c.type;
    EXPECT_EQ(clears + (c.code == kOk ? 1 : 0), page_.Runs(js::kClearElement));
  }
  page_.On(js::kGetTagName, Returns(R"("TEXTAREA")"));
  page_.On(js::kIsDisplayed, Returns("false"));
  EXPECT_EQ(kElementNotVisible,
            Run(&ExecuteClearElement, R"({"id":"e"})").code());
}

class TypeElementTest : public ElementCommandsTest {
 protected:
  // A visible, enabled element that is the focused active element.
  void ShowFocused(const char* tag, const char* type, bool content_editable) {
    std::string tag_text = std::string("\"") + tag + "\"";
    page_.On(js::kReadAttribute, [tag_text, type](const base::ListValue& args,
                                                  std::unique_ptr<base::Value>* value) {
      const std::string& name = base::ValueGetString(base::ListAt(args, 1));
      *value = base::ValueNewOnHeap(
          Json(name == "tagName" ? tag_text.c_str()
               : name == "type"  ? type
                                 : "null"));
      return CommandStatus();
    });
    page_.On(js::kIsContentEditable,
             Returns(content_editable ? "true" : "false"));
    page_.On(js::kDocumentHasFocus, Returns("true"));
    page_.On(js::kActiveElement,
             Returns(R"({"element-6066-11e4-a52e-4f735466cecf":"e"})"));
    page_.On(js::kIsDisplayed, Returns("true"));
    page_.On(js::kIsEnabled, Returns("true"));
    page_.On(js::kEditingHost,
             Returns(R"({"element-6066-11e4-a52e-4f735466cecf":"host"})"));
    page_.On(js::kCollapseSelectionToEnd, Returns("null"));
    page_.On(js::kFocus, Returns("null"));
    page_.On(js::kSetSelectionToEnd, Returns("null"));
    page_.On(js::kSetElementValue, Returns("null"));
  }
};

TEST_F(TypeElementTest, TypesIntoTextControlsAndEditableRegions) {
  struct Case {
    const char* tag;
    const char* type;
    bool content_editable;
    bool caret_moved_to_end;
    bool host_caret;
  } cases[] = {
      {"input", R"("text")", false, false, false},
      {"textarea", "null", false, false, false},
      {"div", "null", true, false, true},
  };
  for (const Case& c : cases) {
    page_.scripts_run.clear();
    page_.key_events_sent = 0;
    ShowFocused(c.tag, c.type, c.content_editable);
    ASSERT_TRUE(Run(&ExecuteTypeElement, R"({"id":"e","text":"ab"})").IsOk())
        << c.tag;
    EXPECT_GT(page_.key_events_sent, 0u) << c.tag;
    EXPECT_EQ(c.caret_moved_to_end ? 1 : 0, page_.Runs(js::kSetSelectionToEnd))
        << c.tag;
    // The div is active but its host is not: the caret goes to the end.
    EXPECT_EQ(c.host_caret ? 1 : 0, page_.Runs(js::kCollapseSelectionToEnd))
        << c.tag;
  }
}

TEST_F(TypeElementTest, ColourAndFileInputs) {
  ShowFocused("input", R"("color")", false);
  ASSERT_TRUE(
      Run(&ExecuteTypeElement, R"({"id":"e","text":"#ff0000"})").IsOk());
  EXPECT_EQ(1, page_.Runs(js::kSetElementValue));
  EXPECT_EQ(0u, page_.key_events_sent);

  ShowFocused("input", R"("file")", false);
  struct Case {
    const char* params;
    int32_t code;
    const char* message_part;
  } cases[] = {
      {R"({"id":"e","text":""})", kInvalidArgument, "'text' is empty"},
      {R"({"id":"e","text":"/a\n/b"})", kInvalidArgument,
       "the element can not hold multiple files"},
      {R"({"id":"e"})", kInvalidArgument, "'text' must be a string"},
  };
  for (const Case& c : cases) {
    CommandStatus status = Run(&ExecuteTypeElement, c.params);
    EXPECT_EQ(c.code, status.code()) << c.params;
    EXPECT_NE(std::string::npos, status.message().find(c.message_part))
        << status.message();
  }
  // Not a desktop browser: the paths are not checked, only attached (which
  // the fake page refuses, as it refuses anything it does not model).
  EXPECT_EQ(kUnknownError,
            Run(&ExecuteTypeElement, R"({"id":"e","text":"/a"})").code());
}

TEST_F(TypeElementTest, DisabledElementIsNotInteractable) {
  ShowFocused("input", R"("text")", false);
  page_.On(js::kDocumentHasFocus, Returns("false"));
  page_.On(js::kIsEnabled, Returns("false"));
  EXPECT_EQ(kElementNotInteractable,
            Run(&ExecuteTypeElement, R"({"id":"e","text":"a"})").code());
  EXPECT_EQ(0u, page_.key_events_sent);
}

TEST(WebAuthnCommandsTest, EnablesThenSendsTheBrowserParameters) {
  Session session("s1");
  auto browser = std::make_unique<FakeBrowser>();
  FakeWebView* page = browser->AddView("w1");
  session.browser = std::move(browser);
  session.window = "w1";
  base::Value params =
      Json(R"({"authenticatorId":"a1","credentialId":"-_8"})");
  std::unique_ptr<base::Value> value;
  ASSERT_TRUE(RunWebAuthnCommand(WebAuthnCommand::kRemoveCredential, &session,
                                 base::ValueGetDict(params), &value)
                  .IsOk());
  ASSERT_EQ(2u, page->sent.size());
  EXPECT_EQ("WebAuthn.enable", page->sent[0].method);
  EXPECT_EQ("WebAuthn.removeCredential", page->sent[1].method);
  EXPECT_EQ("+/8=", *base::DictFindString(page->sent[1].params, "credentialId"));

  // The browser did not answer with an authenticator id.
  params = Json(R"({"protocol":"ctap2"})");
  EXPECT_EQ(kUnknownError,
            RunWebAuthnCommand(WebAuthnCommand::kAddVirtualAuthenticator,
                               &session, base::ValueGetDict(params), &value)
                .code());
  EXPECT_EQ("ctap2_0", *base::DictFindStringByPath(page->sent.back().params,
                                                    "options.ctap2Version"));
  // No page: nothing is sent.
  session.window = "gone";
  size_t sent = page->sent.size();
  EXPECT_EQ(kNoSuchWindow,
            RunWebAuthnCommand(WebAuthnCommand::kGetCredentials, &session,
                               base::ValueGetDict(params), &value)
                .code());
  EXPECT_EQ(sent, page->sent.size());
}

}  // namespace
}  // namespace webdriver
