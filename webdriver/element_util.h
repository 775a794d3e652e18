#ifndef WEBDRIVER_ELEMENT_UTIL_H_
#define WEBDRIVER_ELEMENT_UTIL_H_

// How elements, shadow roots and points are written for page scripts and
// clients, and the small page queries and geometry routines of the element
// commands: focus, attributes, styles, states, option toggling, the
// accessibility node, click points, scrolling into view (also through the
// session's frames) and the click-target check. All run on the session
// thread, in the session's current frame unless a frame is given ("" is the
// page's top document).

#include <cstdint>
#include <memory>
#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"
#include "webdriver/common/session_utils.h"

namespace webdriver {

struct Session;
class WebView;

// "element-6066-11e4-a52e-4f735466cecf" in W3C sessions, else "ELEMENT".
const char* ElementKey(bool w3c);
base::DictValue MakeElementReference(const std::string& element_id, bool w3c);
base::DictValue MakeShadowRootReference(const std::string& shadow_root_id);
// {"x", "y"} with each coordinate truncated toward zero.
base::DictValue MakePointValue(const Point& point);

// Focus and document.
CommandStatus LookUpActiveElement(Session* session, WebView* web_view,
                                  std::unique_ptr<base::Value>* element);
CommandStatus CheckDocumentHasFocus(Session* session, WebView* web_view,
                                    bool* has_focus);
CommandStatus CheckElementHasFocus(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* has_focus);
CommandStatus CheckElementIsActive(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* is_active);
CommandStatus CheckDocumentIsXml(Session* session, WebView* web_view,
                                 bool* is_xml);

// Attributes, tag name and style.
CommandStatus ReadElementAttribute(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   const std::string& name,
                                   std::unique_ptr<base::Value>* value);
// True when the attribute is a string equal to `expected` ignoring ASCII
// case.
CommandStatus MatchElementAttribute(Session* session, WebView* web_view,
                                    const std::string& element_id,
                                    const std::string& name,
                                    const std::string& expected,
                                    bool* matches);
CommandStatus ReadElementTagName(Session* session, WebView* web_view,
                                 const std::string& element_id,
                                 std::string* tag_name);
CommandStatus ReadComputedStyle(Session* session, WebView* web_view,
                                const std::string& element_id,
                                const std::string& property,
                                std::string* value);
CommandStatus ReadComputedStyleInFrame(Session* session,
                                       const std::string& frame,
                                       WebView* web_view,
                                       const std::string& element_id,
                                       const std::string& property,
                                       std::string* value);

// States and options.
CommandStatus CheckElementDisplayed(Session* session, WebView* web_view,
                                    const std::string& element_id,
                                    bool ignore_opacity, bool* displayed);
CommandStatus CheckElementEnabled(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  bool* enabled);
CommandStatus CheckElementSelected(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* selected);
CommandStatus CheckOptionTogglable(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   bool* togglable);
CommandStatus SelectOptionElement(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  bool selected);
CommandStatus FlipOptionElement(Session* session, WebView* web_view,
                                const std::string& element_id);
CommandStatus FetchAccessibilityNode(Session* session, WebView* web_view,
                                     const std::string& element_id,
                                     base::DictValue* node);

// Geometry. Points are in the top-level viewport of `web_view` unless the
// routine names a frame.
CommandStatus ComputeClickPoint(Session* session, WebView* web_view,
                                const std::string& element_id, Point* point);
// The element's visible region's top-left plus `offset`, or its centre when
// `offset` is null.
CommandStatus BringElementIntoView(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   const Point* offset, Point* point);
CommandStatus BringRegionIntoView(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  const Rect& region, bool center,
                                  const std::string& click_check_element_id,
                                  Point* point);
CommandStatus BringRegionIntoViewInFrame(
    Session* session, const std::string& frame, WebView* web_view,
    const std::string& element_id, const Rect& region, bool center,
    const std::string& click_check_element_id, Point* point);
CommandStatus CheckClickTarget(Session* session, const std::string& frame,
                               WebView* web_view,
                               const std::string& element_id,
                               const Point& point);
// The visible part of the element, relative to its bounding box.
CommandStatus MeasureElementRegion(Session* session, WebView* web_view,
                                   const std::string& element_id,
                                   Rect* region);
// Border plus padding of a frame element.
CommandStatus MeasureFrameInset(Session* session, const std::string& frame,
                                WebView* web_view,
                                const std::string& element_id,
                                int32_t* inset_left, int32_t* inset_top);
CommandStatus ComputeInViewCenter(Session* session, WebView* web_view,
                                  const std::string& element_id,
                                  Point* point);
CommandStatus LocateInFrameViewport(Session* session, const std::string& frame,
                                    WebView* web_view,
                                    const std::string& element_id, bool center,
                                    Point* point);

// The leading decimal integer of a CSS length ("3px" 3, "1.5px" 1, "" 0),
// leading white space and a sign allowed, saturating at the 32-bit limits;
// 0 when there are no digits.
int32_t ParseLeadingInt(const std::string& text);

}  // namespace webdriver

#endif  // WEBDRIVER_ELEMENT_UTIL_H_
