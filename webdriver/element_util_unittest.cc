#include "webdriver/element_util.h"

#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/net/wait_clock.h"
#include "webdriver/scripted_page_for_testing.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

// The element id of a script's first argument.
std::string ElementIdOf(const base::ListValue& args) {
  const base::DictValue* reference =
      base::ValueGetIfDict(base::ListAt(args, 0));
  const std::string* id =
      reference ? base::DictFindString(*reference,
                                       "element-6066-11e4-a52e-4f735466cecf")
                : nullptr;
  return id ? *id : std::string();
}

base::Value PointValue(double x, double y) {
  return base::ValueFromDict(
      base::DictValue().SetDouble("x", x).SetDouble("y", y));
}

// A page of three nested documents: element "e" in the innermost frame,
// whose owner element "owner-f2" sits in frame "f1", whose owner
// "owner-f1" sits in the top document. Each element's top-left corner has a
// fixed place in its own document; every frame element has a border of
// 3px + padding of 1px on the left and 4.5px + 2px on top (inset 4, 6).
class FrameGeometryTest : public testing::Test {
 protected:
  FrameGeometryTest() : session_("s1") {
    page_.On(js::kGetLocationInView, [this](
                                         const base::ListValue& args,
                                         std::unique_ptr<base::Value>* value) {
      // The region's top-left, which is relative to the element.
      const base::DictValue& region = base::ValueGetDict(base::ListAt(args, 2));
      centre_flags_.push_back(
          base::ValueGetIfBool(base::ListAt(args, 1)).value());
      Corner corner = CornerOf(ElementIdOf(args));
      *value = base::ValueNewOnHeap(
          PointValue(corner.x + *base::DictFindInt(region, "left"),
                     corner.y + *base::DictFindInt(region, "top")));
      return CommandStatus();
    });
    page_.On(js::kLocateInViewport, [this](
                                        const base::ListValue& args,
                                        std::unique_ptr<base::Value>* value) {
      bool centre = base::ValueGetIfBool(base::ListAt(args, 1)).value();
      centre_flags_.push_back(centre);
      Corner corner = CornerOf(ElementIdOf(args));
      // Every element is 10 x 20.
      *value =
          base::ValueNewOnHeap(centre ? PointValue(corner.x + 5, corner.y + 10)
                                      : PointValue(corner.x, corner.y));
      return CommandStatus();
    });
    page_.On(js::kGetEffectiveStyle, [](const base::ListValue& args,
                                        std::unique_ptr<base::Value>* value) {
      const std::string& property = base::ValueGetString(base::ListAt(args, 1));
      const char* text = property == "border-left-width"  ? "3px"
                         : property == "border-top-width" ? "4.5px"
                         : property == "padding-left"     ? "1px"
                                                          : "2px";
      *value = base::ValueNewOnHeap(base::ValueFromString(text));
      return CommandStatus();
    });
    page_.On(js::kIsElementClickable, Returns(R"({"clickable":true})"));
  }

  struct Corner {
    double x, y;
  };
  static Corner CornerOf(const std::string& element_id) {
    if (element_id == "e") return {5, 6};
    if (element_id == "owner-f2") return {100, 200};
    if (element_id == "owner-f1") return {1000, 2000};
    return {-1, -1};
  }

  void EnterFrames(
      const std::vector<std::pair<const char*, const char*>>& path) {
    session_.frames.clear();
    for (const auto& [parent, frame] : path)
      session_.frames.push_back(
          {parent, frame, std::string("driver-") + frame});
  }

  Session session_;
  ScriptedPage page_;
  std::vector<bool> centre_flags_;
};

TEST_F(FrameGeometryTest, RegionIsBroughtIntoViewThroughEveryFrameInside) {
  struct Case {
    const char* page_id;
    std::vector<std::pair<const char*, const char*>> path;
    double x, y;
    std::vector<std::string> frames;
  } cases[] = {
      // e (5, 6) + region (2, 3); + inset (4, 6) inside owner-f2 at
      // (100, 200); + inset (4, 6) inside owner-f1 at (1000, 2000).
      {"page", {{"", "f1"}, {"f1", "f2"}}, 1115, 2221, {"f2", "f1", ""}},
      // The page object shows frame f1 itself: its document is the top.
      {"f1", {{"", "f1"}, {"f1", "f2"}}, 111, 215, {"f2", "f1"}},
      {"page", {}, 7, 9, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_id + std::to_string(c.path.size()));
    ScriptedPage page(c.page_id);
    page.answers = page_.answers;
    EnterFrames(c.path);
    Point point;
    ASSERT_TRUE(BringRegionIntoView(&session_, &page, "e",
                                    Rect(Point(2, 3), Size(8, 8)), true, "e",
                                    &point)
                    .IsOk());
    EXPECT_DOUBLE_EQ(c.x, point.x);
    EXPECT_DOUBLE_EQ(c.y, point.y);
    std::vector<std::string> frames;
    for (size_t i = 0; i < page.scripts_run.size(); ++i) {
      if (page.scripts_run[i] == js::kGetLocationInView)
        frames.push_back(page.frames_run[i]);
    }
    EXPECT_EQ(c.frames, frames);
    // Each level checks the click on the element it located.
    EXPECT_EQ(c.frames.size(),
              static_cast<size_t>(page.Runs(js::kIsElementClickable)));
  }
}

TEST_F(FrameGeometryTest, InViewCenterAddsEveryFrameOfThePath) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> path;
    double x, y;
  } cases[] = {
      // Centre of e (10, 16); + inset (4, 6) + owner-f2 (100, 200);
      // + inset (4, 6) + owner-f1 (1000, 2000).
      {{{"", "f1"}, {"f1", "f2"}}, 1118, 2228},
      {{}, 10, 16},
  };
  for (const Case& c : cases) {
    EnterFrames(c.path);
    centre_flags_.clear();
    page_.scripts_run.clear();
    page_.frames_run.clear();
    Point point;
    ASSERT_TRUE(ComputeInViewCenter(&session_, &page_, "e", &point).IsOk());
    EXPECT_DOUBLE_EQ(c.x, point.x);
    EXPECT_DOUBLE_EQ(c.y, point.y);
    // The element's centre, then the frame elements' corners.
    std::vector<bool> flags(c.path.size() + 1, false);
    flags[0] = true;
    EXPECT_EQ(flags, centre_flags_);
  }
  // Unlike scrolling into view, no frame of the path is skipped, even the
  // one the page object shows.
  ScriptedPage frame_view("f1");
  frame_view.answers = page_.answers;
  EnterFrames({{"", "f1"}, {"f1", "f2"}});
  Point point;
  ASSERT_TRUE(ComputeInViewCenter(&session_, &frame_view, "e", &point).IsOk());
  EXPECT_DOUBLE_EQ(1118, point.x);
}

TEST_F(FrameGeometryTest, FrameInsetIsBorderPlusReadablePadding) {
  // Computed style answers in the order border-left, border-top,
  // padding-left, padding-top; "fail" is a script error.
  struct Case {
    std::vector<const char*> styles;
    int32_t code;
    int32_t left, top;
  } cases[] = {
      {{R"("3px")", R"("4.5px")", R"("1px")", R"("2px")"}, kOk, 4, 6},
      {{R"("")", R"(" +2px")", "fail", R"(null)"}, kOk, 0, 2},
      {{R"("-1px")", R"("0px")", R"("1px")", R"("1px")"}, kUnknownError, 0, 0},
      {{R"("1px")", "fail", R"("1px")", R"("1px")"}, kJavaScriptError, 0, 0},
      // Saturated widths stay at the limit with their padding.
      {{R"("99999999999px")", R"("99999999999px")", R"("2px")", R"("2px")"},
       kOk, INT32_MAX, INT32_MAX},
  };
  const char* const kProperties[] = {"border-left-width", "border-top-width",
                                     "padding-left", "padding-top"};
  for (const Case& c : cases) {
    page_.On(js::kGetEffectiveStyle, [&c, &kProperties](
                                         const base::ListValue& args,
                                         std::unique_ptr<base::Value>* value) {
      const std::string& property = base::ValueGetString(base::ListAt(args, 1));
      for (size_t i = 0; i < 4; ++i) {
        if (property != kProperties[i]) continue;
        if (std::string_view(c.styles[i]) == "fail")
          return CommandStatus::JavaScriptError("style");
        *value = base::ValueNewOnHeap(ParseJsonForTesting(c.styles[i]));
        return CommandStatus();
      }
      return CommandStatus::UnknownError("unexpected property " + property);
    });
    int32_t left = -7, top = -7;
    CommandStatus status =
        MeasureFrameInset(&session_, "f1", &page_, "owner-f2", &left, &top);
    EXPECT_EQ(c.code, status.code()) << c.styles[0] << c.styles[1];
    if (status.IsOk()) {
      EXPECT_EQ(c.left, left);
      EXPECT_EQ(c.top, top);
    }
  }
  EXPECT_EQ("f1", page_.frames_run.back());
}

TEST_F(FrameGeometryTest, CoveredTargetIsRetriedForAboutASecond) {
  struct Case {
    std::vector<const char*> answers;  // IS_ELEMENT_CLICKABLE, in turn
    int32_t code;
    const char* message_part;
    int checks;
  } cases[] = {
      {{R"({"clickable":false,"message":"covered by <div>"})",
        R"({"clickable":false})", R"({"clickable":true})"},
       kOk,
       "",
       3},
      // The last answer repeats until the second is over.
      {{R"({"clickable":false,"message":"covered by <div>"})"},
       kElementClickIntercepted,
       "covered by <div>",
       -1},
      {{R"({"clickable":false})", R"({"clickable":"yes"})"},
       kUnknownError,
       "failed to parse value of IS_ELEMENT_CLICKABLE",
       2},
  };
  for (const Case& c : cases) {
    size_t next = 0;
    page_.On(js::kIsElementClickable, [&c, &next](
                                          const base::ListValue& args,
                                          std::unique_ptr<base::Value>* value) {
      // The middle of the located region: (5, 6) + (8, 8) / 2.
      EXPECT_EQ(9, *base::DictFindInt(base::ValueGetDict(base::ListAt(args, 1)),
                                      "x"));
      const char* answer = c.answers[std::min(next, c.answers.size() - 1)];
      ++next;
      *value = base::ValueNewOnHeap(ParseJsonForTesting(answer));
      return CommandStatus();
    });
    page_.scripts_run.clear();
    Point point(-1, -1);
    SteppingWaitClock clock;
    ScopedWaitClockForTesting use_clock(&clock);
    CommandStatus status = BringRegionIntoViewInFrame(
        &session_, "", &page_, "e", Rect(Point(0, 0), Size(8, 8)), false, "e",
        &point);
    EXPECT_EQ(c.code, status.code()) << c.answers[0];
    EXPECT_NE(std::string::npos, status.message().find(c.message_part))
        << status.message();
    // Located once more after the first refusal.
    EXPECT_EQ(2, page_.Runs(js::kGetLocationInView));
    if (c.checks > 0) {
      EXPECT_EQ(c.checks, static_cast<int>(next));
    } else {
      // Checked again at each pause until the second is over, then given up.
      EXPECT_GE(clock.slept(), base::TimeDelta::FromSeconds(1));
      EXPECT_LT(clock.slept(), base::TimeDelta::FromMilliseconds(1200));
      EXPECT_EQ(clock.sleep_count() + 1, static_cast<int>(next));
    }
    // A refusal leaves the caller's point alone.
    EXPECT_DOUBLE_EQ(status.IsOk() ? 5 : -1, point.x);
  }
}

class ElementStateTest : public testing::Test {
 protected:
  ElementStateTest() : session_("s1") {}
  Session session_;
  ScriptedPage page_;
};

TEST_F(ElementStateTest, FocusAndActiveElement) {
  const char* kActiveE = R"({"element-6066-11e4-a52e-4f735466cecf":"e"})";
  struct Case {
    const char* has_focus;
    const char* active;
    int32_t code;
    bool focused;
    int active_runs;
  } cases[] = {
      {"true", kActiveE, kOk, true, 1},
      {"true", R"({"element-6066-11e4-a52e-4f735466cecf":"f"})", kOk, false,
       1},
      // A document without focus: the active element is not asked for.
      {"false", kActiveE, kOk, false, 0},
      {R"("yes")", kActiveE, kUnknownError, false, 0},
      // Neither an active element nor a body.
      {"true", "null", kNoSuchElement, false, 1},
  };
  for (const Case& c : cases) {
    page_.On(js::kDocumentHasFocus, Returns(c.has_focus));
    page_.On(js::kActiveElement, Returns(c.active));
    int runs = page_.Runs(js::kActiveElement);
    bool focused = !c.focused;
    CommandStatus status =
        CheckElementHasFocus(&session_, &page_, "e", &focused);
    EXPECT_EQ(c.code, status.code()) << c.has_focus << c.active;
    if (status.IsOk()) {
      EXPECT_EQ(c.focused, focused) << c.active;
    }
    EXPECT_EQ(c.active_runs, page_.Runs(js::kActiveElement) - runs);
  }
  // A legacy session compares against its own key.
  session_.w3c_compliant = false;
  page_.On(js::kActiveElement, Returns(kActiveE));
  bool active = true;
  ASSERT_TRUE(CheckElementIsActive(&session_, &page_, "e", &active).IsOk());
  EXPECT_FALSE(active);
  page_.On(js::kActiveElement, Returns(R"({"ELEMENT":"e"})"));
  ASSERT_TRUE(CheckElementIsActive(&session_, &page_, "e", &active).IsOk());
  EXPECT_TRUE(active);
}

TEST_F(ElementStateTest, DocumentKindAttributesAndTagName) {
  struct XmlCase {
    const char* type;
    bool xml;
  } xml_cases[] = {{R"("TEXT/XML")", true},
                   {R"("text/xml")", true},
                   {R"("application/xml")", false},
                   {R"("text/xml ")", false}};
  for (const XmlCase& c : xml_cases) {
    page_.On(js::kDocumentContentType, Returns(c.type));
    bool xml = !c.xml;
    ASSERT_TRUE(CheckDocumentIsXml(&session_, &page_, &xml).IsOk());
    EXPECT_EQ(c.xml, xml) << c.type;
  }

  struct AttributeCase {
    const char* value;
    bool matches;
  } attribute_cases[] = {{R"("TEXT")", true},
                         {R"("text")", true},
                         {R"("texts")", false},
                         {"null", false},
                         {"true", false}};
  for (const AttributeCase& c : attribute_cases) {
    page_.On(js::kReadAttribute, Returns(c.value));
    bool matches = !c.matches;
    ASSERT_TRUE(
        MatchElementAttribute(&session_, &page_, "e", "type", "text", &matches)
            .IsOk());
    EXPECT_EQ(c.matches, matches) << c.value;
  }

  std::string tag;
  page_.On(js::kGetTagName, Returns(R"("INPUT")"));
  ASSERT_TRUE(ReadElementTagName(&session_, &page_, "e", &tag).IsOk());
  EXPECT_EQ("input", tag);
  page_.On(js::kGetTagName, Returns("null"));
  CommandStatus status = ReadElementTagName(&session_, &page_, "e", &tag);
  EXPECT_EQ(kNoSuchElement, status.code());
  EXPECT_NE(std::string::npos,
            status.message().find("failed to get element tag name"));
}

TEST_F(ElementStateTest, AnswersOfTheWrongKindAreErrors) {
  page_.On(js::kIsDisplayed, Returns(R"("true")"));
  page_.On(js::kIsEnabled, Returns("1"));
  page_.On(js::kIsSelected, Returns("null"));
  page_.On(js::kIsOptionElementToggleable, Returns("{}"));
  page_.On(js::kGetEffectiveStyle, Returns("3"));
  bool answer = false;
  std::string text;
  struct Case {
    CommandStatus status;
    const char* message;
  } cases[] = {
      {CheckElementDisplayed(&session_, &page_, "e", true, &answer),
       "IS_DISPLAYED should return a boolean value"},
      {CheckElementEnabled(&session_, &page_, "e", &answer),
       "IS_ENABLED should return a boolean value"},
      {CheckElementSelected(&session_, &page_, "e", &answer),
       "IS_SELECTED should return a boolean value"},
      {CheckOptionTogglable(&session_, &page_, "e", &answer),
       "failed check if option togglable or not"},
      {ReadComputedStyle(&session_, &page_, "e", "color", &text),
       "failed to parse value of GET_EFFECTIVE_STYLE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kUnknownError, c.status.code()) << c.message;
    EXPECT_NE(std::string::npos, c.status.message().find(c.message))
        << c.status.message();
  }
}

}  // namespace
}  // namespace webdriver
