#include "webdriver/element_util.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "base/strings/string_util.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/net/deadline.h"
#include "webdriver/net/wait_clock.h"
#include "webdriver/session.h"

namespace webdriver {

namespace {

constexpr base::TimeDelta kDisplayedPollInterval =
    base::TimeDelta::FromMilliseconds(50);
constexpr base::TimeDelta kClickCheckRetryTime = base::TimeDelta::FromSeconds(1);

// Truncation toward zero into the 32-bit range (NaN gives 0).
int32_t TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

base::ListValue ElementArgs(Session* session, const std::string& element_id) {
  base::ListValue args;
  args.AppendDict(MakeElementReference(element_id, session->w3c_compliant));
  return args;
}

CommandStatus CallInFrame(WebView* web_view, const std::string& frame,
                          std::string_view script, const base::ListValue& args,
                          std::unique_ptr<base::Value>* result) {
  return web_view->RunFunction(frame, std::string(script), args, result);
}

CommandStatus CallOnElement(Session* session, WebView* web_view,
                            const std::string& element_id,
                            std::string_view script,
                            std::unique_ptr<base::Value>* result) {
  return CallInFrame(web_view, session->GetCurrentFrameId(), script,
                     ElementArgs(session, element_id), result);
}

// A script answer that must be a bool.
CommandStatus ReadBool(const std::unique_ptr<base::Value>& result,
                       const char* error, bool* out) {
  std::optional<bool> flag =
      result ? base::ValueGetIfBool(*result) : std::optional<bool>();
  if (!flag) return CommandStatus::UnknownError(error);
  *out = *flag;
  return CommandStatus();
}

// {"x", "y"} numbers of a script answer.
bool ReadPoint(const std::unique_ptr<base::Value>& result, Point* point) {
  const base::DictValue* dict = result ? base::ValueGetIfDict(*result) : nullptr;
  if (!dict) return false;
  std::optional<double> x = base::DictFindDouble(*dict, "x");
  std::optional<double> y = base::DictFindDouble(*dict, "y");
  if (!x || !y) return false;
  *point = Point(*x, *y);
  return true;
}

base::DictValue MakeRegionValue(const Rect& region) {
  return base::DictValue()
      .SetInt("left", TruncateToInt(region.x()))
      .SetInt("top", TruncateToInt(region.y()))
      .SetInt("width", TruncateToInt(region.width()))
      .SetInt("height", TruncateToInt(region.height()));
}

CommandStatus LocateRegion(Session* session, const std::string& frame,
                           WebView* web_view, const std::string& element_id,
                           const Rect& region, bool center, Point* point) {
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendBool(center);
  args.AppendDict(MakeRegionValue(region));
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallInFrame(web_view, frame, js::kGetLocationInView, args, &result);
  if (status.IsError()) return status;
  if (!ReadPoint(result, point))
    return CommandStatus::UnknownError(
        "failed to parse value of GET_LOCATION_IN_VIEW");
  return CommandStatus();
}

bool IsElementReferenceTo(const base::Value& value, const std::string& key,
                          const std::string& element_id) {
  const base::DictValue* dict = base::ValueGetIfDict(value);
  if (!dict || base::DictSize(*dict) != 1) return false;
  const std::string* id = base::DictFindString(*dict, key);
  return id && *id == element_id;
}

// The owner element of a frame of the session's frame path.
CommandStatus FrameOwner(WebView* web_view, const FramePathEntry& entry,
                         std::string* owner_id) {
  return web_view->ElementIdForFrame(entry.frame_id, entry.parent_frame_id,
                                     owner_id);
}

}  // namespace

const char* ElementKey(bool w3c) {
  return w3c ? "element-6066-11e4-a52e-4f735466cecf" : "ELEMENT";
}

base::DictValue MakeElementReference(const std::string& element_id, bool w3c) {
  return base::DictValue().SetString(ElementKey(w3c), element_id);
}

base::DictValue MakeShadowRootReference(const std::string& shadow_root_id) {
  return base::DictValue().SetString("shadow-6066-11e4-a52e-4f735466cecf",
                                     shadow_root_id);
}

base::DictValue MakePointValue(const Point& point) {
  return base::DictValue()
      .SetInt("x", TruncateToInt(point.x))
      .SetInt("y", TruncateToInt(point.y));
}

CommandStatus LookUpActiveElement(Session* session, WebView* web_view,
                                  std::unique_ptr<base::Value>* element) {
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallInFrame(web_view, session->GetCurrentFrameId(), js::kActiveElement,
                  base::ListValue(), &result);
  if (status.IsError()) return status;
  if (!result || result->kind() == base::ValueKind::kNone)
    return CommandStatus::NoSuchElement();
  *element = std::move(result);
  return CommandStatus();
}

CommandStatus CheckDocumentHasFocus(Session* session, WebView* web_view,
                                    bool* has_focus) {
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      web_view->EvalScript(session->GetCurrentFrameId(),
                           std::string(js::kDocumentHasFocus), false, &result);
  if (status.IsError()) return status;
  return ReadBool(result, "document.hasFocus() returns non-boolean", has_focus);
}

CommandStatus CheckElementIsActive(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* is_active) {
  *is_active = false;
  std::unique_ptr<base::Value> active;
  CommandStatus status = LookUpActiveElement(session, web_view, &active);
  if (status.IsError()) return status;
  *is_active = IsElementReferenceTo(*active, ElementKey(session->w3c_compliant),
                                    element_id);
  return CommandStatus();
}

CommandStatus CheckElementHasFocus(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* has_focus) {
  bool document_focused = false;
  CommandStatus status =
      CheckDocumentHasFocus(session, web_view, &document_focused);
  if (status.IsError()) return status;
  if (!document_focused) {
    *has_focus = false;
    return CommandStatus();
  }
  return CheckElementIsActive(session, web_view, element_id, has_focus);
}

CommandStatus CheckDocumentIsXml(Session* session, WebView* web_view,
                                 bool* is_xml) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = web_view->EvalScript(
      session->GetCurrentFrameId(), std::string(js::kDocumentContentType),
      false, &result);
  if (status.IsError()) return status;
  // A page always reports a string; anything else is no XML document.
  const std::string* type = result ? base::ValueGetIfString(*result) : nullptr;
  *is_xml = type && base::LowercaseAscii(*type) == "text/xml";
  return CommandStatus();
}

CommandStatus ReadElementAttribute(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   const std::string& name,
                                   std::unique_ptr<base::Value>* value) {
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendString(name);
  return CallInFrame(web_view, session->GetCurrentFrameId(),
                     js::kReadAttribute, args, value);
}

CommandStatus MatchElementAttribute(Session* session, WebView* web_view,
                                    const std::string& element_id,
                                    const std::string& name,
                                    const std::string& expected,
                                    bool* matches) {
  std::unique_ptr<base::Value> value;
  CommandStatus status =
      ReadElementAttribute(session, web_view, element_id, name, &value);
  if (status.IsError()) return status;
  const std::string* text = value ? base::ValueGetIfString(*value) : nullptr;
  *matches = text && text->size() == expected.size() &&
             base::LowercaseAscii(*text) == base::LowercaseAscii(expected);
  return CommandStatus();
}

CommandStatus ReadElementTagName(Session* session, WebView* web_view,
                                 const std::string& element_id,
                                 std::string* tag_name) {
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallOnElement(session, web_view, element_id, js::kGetTagName, &result);
  if (status.IsError()) return status;
  const std::string* name = result ? base::ValueGetIfString(*result) : nullptr;
  if (!name)
    return CommandStatus::NoSuchElement("failed to get element tag name");
  *tag_name = base::LowercaseAscii(*name);
  return CommandStatus();
}

CommandStatus ReadComputedStyleInFrame(Session* session,
                                       const std::string& frame,
                                       WebView* web_view,
                                       const std::string& element_id,
                                       const std::string& property,
                                       std::string* value) {
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendString(property);
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallInFrame(web_view, frame, js::kGetEffectiveStyle, args, &result);
  if (status.IsError()) return status;
  const std::string* text = result ? base::ValueGetIfString(*result) : nullptr;
  if (!text)
    return CommandStatus::UnknownError(
        "failed to parse value of GET_EFFECTIVE_STYLE");
  *value = *text;
  return CommandStatus();
}

CommandStatus ReadComputedStyle(Session* session, WebView* web_view,
                                const std::string& element_id,
                                const std::string& property,
                                std::string* value) {
  return ReadComputedStyleInFrame(session, session->GetCurrentFrameId(),
                                  web_view, element_id, property, value);
}

CommandStatus CheckElementDisplayed(Session* session, WebView* web_view,
                                    const std::string& element_id,
                                    bool ignore_opacity, bool* displayed) {
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendBool(ignore_opacity);
  std::unique_ptr<base::Value> result;
  CommandStatus status = CallInFrame(web_view, session->GetCurrentFrameId(),
                                     js::kIsDisplayed, args, &result);
  if (status.IsError()) return status;
  return ReadBool(result, "IS_DISPLAYED should return a boolean value",
                  displayed);
}

CommandStatus CheckElementEnabled(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  bool* enabled) {
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallOnElement(session, web_view, element_id, js::kIsEnabled, &result);
  if (status.IsError()) return status;
  return ReadBool(result, "IS_ENABLED should return a boolean value", enabled);
}

CommandStatus CheckElementSelected(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* selected) {
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallOnElement(session, web_view, element_id, js::kIsSelected, &result);
  if (status.IsError()) return status;
  return ReadBool(result, "IS_SELECTED should return a boolean value",
                  selected);
}

CommandStatus CheckOptionTogglable(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* togglable) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = CallOnElement(
      session, web_view, element_id, js::kIsOptionElementToggleable, &result);
  if (status.IsError()) return status;
  return ReadBool(result, "failed check if option togglable or not",
                  togglable);
}

CommandStatus SelectOptionElement(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  bool selected) {
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendBool(selected);
  std::unique_ptr<base::Value> ignored;
  return CallInFrame(web_view, session->GetCurrentFrameId(), js::kClick, args,
                     &ignored);
}

CommandStatus FlipOptionElement(Session* session, WebView* web_view,
                                const std::string& element_id) {
  bool selected = false;
  CommandStatus status =
      CheckElementSelected(session, web_view, element_id, &selected);
  if (status.IsError()) return status;
  return SelectOptionElement(session, web_view, element_id, !selected);
}

CommandStatus FetchAccessibilityNode(Session* session, WebView* web_view,
                                     const std::string& element_id,
                                     base::DictValue* node) {
  int32_t backend_node_id = 0;
  base::Value element = base::ValueFromDict(
      MakeElementReference(element_id, session->w3c_compliant));
  CommandStatus status = web_view->NodeIdForElement(
      session->GetCurrentFrameId(), element, &backend_node_id);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> reply;
  status = web_view->IssueCommandForResult(
      "Accessibility.getPartialAXTree",
      base::DictValue()
          .SetInt("backendNodeId", backend_node_id)
          .SetBool("fetchRelatives", false),
      &reply);
  if (status.IsError()) return status;
  const base::DictValue* dict = reply ? base::ValueGetIfDict(*reply) : nullptr;
  const base::Value* nodes_value = dict ? base::DictFind(*dict, "nodes") : nullptr;
  if (!nodes_value)
    return CommandStatus::UnknownError("No `nodes` found in VDP response");
  // "nodes" that is no list is as unusable as no "nodes".
  const base::ListValue* nodes = base::ValueGetIfList(*nodes_value);
  if (!nodes)
    return CommandStatus::UnknownError("No `nodes` found in VDP response");
  if (nodes->empty())
    return CommandStatus::UnknownError("Empty nodes list in VDP response");
  if (nodes->size() > 1)
    return CommandStatus::UnknownError("Non-unique node in VDP response");
  const base::DictValue* entry = base::ValueGetIfDict(base::ListAt(*nodes, 0));
  if (!entry)
    return CommandStatus::UnknownError("Empty nodes list in VDP response");
  *node = base::DictClone(*entry);
  return CommandStatus();
}

CommandStatus ComputeClickPoint(Session* session, WebView* web_view,
                                const std::string& element_id, Point* point) {
  std::string tag_name;
  CommandStatus status =
      ReadElementTagName(session, web_view, element_id, &tag_name);
  if (status.IsError()) return status;

  std::string target_id = element_id;
  if (tag_name == "area") {
    std::unique_ptr<base::Value> result;
    status =
        CallOnElement(session, web_view, element_id, js::kAreaImage, &result);
    if (status.IsError()) return status;
    const base::DictValue* dict =
        result ? base::ValueGetIfDict(*result) : nullptr;
    const std::string* id =
        dict ? base::DictFindString(*dict, ElementKey(session->w3c_compliant))
             : nullptr;
    if (!id)
      return CommandStatus::UnknownError(
          "no element reference returned by script");
    target_id = *id;
  }

  base::MonotonicTime start = base::MonotonicNow();
  while (true) {
    bool displayed = false;
    status =
        CheckElementDisplayed(session, web_view, target_id, true, &displayed);
    if (status.IsError()) return status;
    if (displayed) break;
    if (base::MonotonicNow() - start >= session->implicit_wait)
      return CommandStatus::ElementNotVisible();
    WaitClock::Sleep(kDisplayedPollInterval);
  }

  Rect region;
  status = MeasureElementRegion(session, web_view, element_id, &region);
  if (status.IsError()) return status;
  if (region.width() == 0 || region.height() == 0)
    return CommandStatus::ElementNotInteractable("element has zero size");

  status = BringRegionIntoView(session, web_view, target_id, region, true,
                               element_id, point);
  if (status.IsError()) return status;
  point->Offset(region.width() / 2, region.height() / 2);
  return CommandStatus();
}

CommandStatus BringElementIntoView(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   const Point* offset, Point* point) {
  Rect region;
  CommandStatus status =
      MeasureElementRegion(session, web_view, element_id, &region);
  if (status.IsError()) return status;
  status = BringRegionIntoView(session, web_view, element_id, region, false,
                               std::string(), point);
  if (status.IsError()) return status;
  if (offset)
    point->Offset(offset->x, offset->y);
  else
    point->Offset(region.width() / 2, region.height() / 2);
  return CommandStatus();
}

CommandStatus BringRegionIntoView(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  const Rect& region, bool center,
                                  const std::string& click_check_element_id,
                                  Point* point) {
  CommandStatus status = BringRegionIntoViewInFrame(
      session, session->GetCurrentFrameId(), web_view, element_id, region,
      center, click_check_element_id, point);
  if (status.IsError()) return status;

  // Frames at or above the one this page object shows are its own document
  // already; walk only those inside it.
  auto stop = session->frames.rend();
  for (auto it = session->frames.rbegin(); it != session->frames.rend(); ++it) {
    if (it->frame_id == web_view->IdText()) {
      stop = it;
      break;
    }
  }
  for (auto it = session->frames.rbegin(); it != stop; ++it) {
    std::string owner_id;
    status = FrameOwner(web_view, *it, &owner_id);
    if (status.IsError()) return status;
    int32_t inset_left = 0;
    int32_t inset_top = 0;
    status = MeasureFrameInset(session, it->parent_frame_id, web_view,
                               owner_id, &inset_left, &inset_top);
    if (status.IsError()) return status;
    point->Offset(inset_left, inset_top);
    status = BringRegionIntoViewInFrame(
        session, it->parent_frame_id, web_view, owner_id,
        Rect(*point, region.size), center, owner_id, point);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus BringRegionIntoViewInFrame(
    Session* session, const std::string& frame, WebView* web_view,
    const std::string& element_id, const Rect& region, bool center,
    const std::string& click_check_element_id, Point* point) {
  Point location;
  CommandStatus status = LocateRegion(session, frame, web_view, element_id,
                                      region, center, &location);
  if (status.IsError()) return status;

  if (!click_check_element_id.empty()) {
    auto middle_of = [&region](const Point& corner) {
      Point middle = corner;
      middle.Offset(region.width() / 2, region.height() / 2);
      return middle;
    };
    status = CheckClickTarget(session, frame, web_view, click_check_element_id,
                              middle_of(location));
    if (status.code() == kElementClickIntercepted) {
      // The page may still be settling (an animation, a scroll that has not
      // ended): locate once more and give the target a second to show up.
      status = LocateRegion(session, frame, web_view, element_id, region,
                            center, &location);
      if (status.IsError()) return status;
      Deadline deadline(kClickCheckRetryTime);
      while (true) {
        status = CheckClickTarget(session, frame, web_view,
                                  click_check_element_id, middle_of(location));
        if (status.code() != kElementClickIntercepted) break;
        WaitClock::Sleep(kDisplayedPollInterval);
        if (deadline.IsExpired()) break;
      }
    }
    if (status.IsError()) return status;
  }
  *point = location;
  return CommandStatus();
}

CommandStatus CheckClickTarget(Session* session, const std::string& frame,
                               WebView* web_view,
                               const std::string& element_id,
                               const Point& point) {
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendDict(MakePointValue(point));
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallInFrame(web_view, frame, js::kIsElementClickable, args, &result);
  if (status.IsError()) return status;
  const base::DictValue* dict = result ? base::ValueGetIfDict(*result) : nullptr;
  std::optional<bool> clickable =
      dict ? base::DictFindBool(*dict, "clickable") : std::optional<bool>();
  if (!clickable)
    return CommandStatus::UnknownError(
        "failed to parse value of IS_ELEMENT_CLICKABLE");
  if (*clickable) return CommandStatus();
  const std::string* message = base::DictFindString(*dict, "message");
  return CommandStatus::ElementClickIntercepted(
      message ? *message : "element click intercepted");
}

CommandStatus MeasureElementRegion(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   Rect* region) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = CallOnElement(session, web_view, element_id,
                                       js::kGetElementRegion, &result);
  if (status.IsError()) return status;
  const base::DictValue* dict = result ? base::ValueGetIfDict(*result) : nullptr;
  std::optional<double> left, top, width, height;
  if (dict) {
    left = base::DictFindDouble(*dict, "left");
    top = base::DictFindDouble(*dict, "top");
    width = base::DictFindDouble(*dict, "width");
    height = base::DictFindDouble(*dict, "height");
  }
  if (!left || !top || !width || !height)
    return CommandStatus::UnknownError(
        "failed to parse value of getElementRegion");
  *region = Rect(Point(*left, *top), Size(*width, *height));
  return CommandStatus();
}

int32_t ParseLeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) !=
                                 std::string_view::npos)
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{1} << 32) break;  // saturates below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max())
    return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min())
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

CommandStatus MeasureFrameInset(Session* session, const std::string& frame,
                                WebView* web_view,
                                const std::string& element_id,
                                int32_t* inset_left, int32_t* inset_top) {
  std::string border_left_text, border_top_text;
  CommandStatus status =
      ReadComputedStyleInFrame(session, frame, web_view, element_id,
                               "border-left-width", &border_left_text);
  if (status.IsError()) return status;
  status = ReadComputedStyleInFrame(session, frame, web_view, element_id,
                                    "border-top-width", &border_top_text);
  if (status.IsError()) return status;
  int32_t border_left = ParseLeadingInt(border_left_text);
  int32_t border_top = ParseLeadingInt(border_top_text);
  if (border_left == -1 || border_top == -1)
    return CommandStatus::UnknownError("failed to get border width of element");

  // A padding that cannot be read counts as none.
  auto padding = [&](const char* property) {
    std::string text;
    CommandStatus read = ReadComputedStyleInFrame(session, frame, web_view,
                                                  element_id, property, &text);
    return read.IsError() ? 0 : ParseLeadingInt(text);
  };
  // Each part saturates at the 32-bit limits, and so does their sum.
  auto sum = [](int32_t border, int32_t pad) {
    return static_cast<int32_t>(std::clamp<int64_t>(
        int64_t{border} + pad, std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max()));
  };
  *inset_left = sum(border_left, padding("padding-left"));
  *inset_top = sum(border_top, padding("padding-top"));
  return CommandStatus();
}

CommandStatus ComputeInViewCenter(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  Point* point) {
  CommandStatus status =
      LocateInFrameViewport(session, session->GetCurrentFrameId(), web_view,
                            element_id, true, point);
  if (status.IsError()) return status;
  for (auto it = session->frames.rbegin(); it != session->frames.rend(); ++it) {
    std::string owner_id;
    status = FrameOwner(web_view, *it, &owner_id);
    if (status.IsError()) return status;
    int32_t inset_left = 0;
    int32_t inset_top = 0;
    status = MeasureFrameInset(session, it->parent_frame_id, web_view,
                               owner_id, &inset_left, &inset_top);
    if (status.IsError()) return status;
    point->Offset(inset_left, inset_top);
    Point owner_location;
    status = LocateInFrameViewport(session, it->parent_frame_id, web_view,
                                   owner_id, false, &owner_location);
    if (status.IsError()) return status;
    point->Offset(owner_location.x, owner_location.y);
  }
  return CommandStatus();
}

CommandStatus LocateInFrameViewport(Session* session, const std::string& frame,
                                    WebView* web_view,
                                    const std::string& element_id, bool center,
                                    Point* point) {
  base::ListValue args = ElementArgs(session, element_id);
  args.AppendBool(center);
  std::unique_ptr<base::Value> result;
  CommandStatus status =
      CallInFrame(web_view, frame, js::kLocateInViewport, args, &result);
  if (status.IsError()) return status;
  if (!ReadPoint(result, point))
    return CommandStatus::UnknownError(
        "failed to parse value of "
        "getElementLocationInViewCenter");
  return CommandStatus();
}

}  // namespace webdriver
