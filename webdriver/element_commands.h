#ifndef WEBDRIVER_ELEMENT_COMMANDS_H_
#define WEBDRIVER_ELEMENT_COMMANDS_H_

// The commands that act on one element of the current page: finding below
// it, its shadow root, clicking and touching it, clearing and typing into
// it and the read-only queries. Each is an ElementCommand that
// RunElementCommand runs with the element id of the request.

#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;
class WebView;

using ElementCommand = base::ReusableCallback<CommandStatus(
    Session* session, WebView* web_view, const std::string& element_id,
    const base::DictValue& params, std::unique_ptr<base::Value>* value)>;

// Runs `command` with the string "id" of `params`, else its string
// "element"; code 61 when neither is a string.
CommandStatus RunElementCommand(const ElementCommand& command, Session* session,
                                WebView* web_view,
                                const base::DictValue& params,
                                std::unique_ptr<base::Value>* value);
// Another name for RunElementCommand, as the route table binds it.
inline CommandStatus ExecuteElementCommand(
    const ElementCommand& command, Session* session, WebView* web_view,
    const base::DictValue& params, std::unique_ptr<base::Value>* value) {
  return RunElementCommand(command, session, web_view, params, value);
}

// Searches the current frame by the "using" and "value" of `params`, below
// `root_id` when given (a shadow root when `root_is_shadow_root`), polling
// every `interval_ms` until the session's implicit wait ends. Find-one gives
// an element reference, find-all a list of them.
CommandStatus SearchElements(int interval_ms, bool only_one,
                             const std::optional<std::string>& root_id,
                             Session* session, WebView* web_view,
                             const base::DictValue& params,
                             std::unique_ptr<base::Value>* value,
                             bool root_is_shadow_root);

#define ZV_ELEMENT_COMMAND(name)                                    \
  CommandStatus name(Session* session, WebView* web_view,           \
                     const std::string& element_id,                 \
                     const base::DictValue& params,                 \
                     std::unique_ptr<base::Value>* value)

ZV_ELEMENT_COMMAND(ExecuteFindChildElement);
ZV_ELEMENT_COMMAND(ExecuteFindChildElements);
ZV_ELEMENT_COMMAND(ExecuteFindChildElementFromShadowRoot);
ZV_ELEMENT_COMMAND(ExecuteFindChildElementsFromShadowRoot);
ZV_ELEMENT_COMMAND(ExecuteGetElementShadowRoot);

ZV_ELEMENT_COMMAND(ExecuteClickElement);
ZV_ELEMENT_COMMAND(ExecuteTap);
ZV_ELEMENT_COMMAND(ExecuteTouchDoubleTap);
ZV_ELEMENT_COMMAND(ExecuteTouchLongPress);
ZV_ELEMENT_COMMAND(ExecuteTouchFlick);

ZV_ELEMENT_COMMAND(ExecuteClearElement);
ZV_ELEMENT_COMMAND(ExecuteTypeElement);

ZV_ELEMENT_COMMAND(ExecuteSubmitElement);
ZV_ELEMENT_COMMAND(ExecuteGetElementText);
ZV_ELEMENT_COMMAND(ExecuteGetElementValue);
ZV_ELEMENT_COMMAND(ExecuteGetElementTagName);
ZV_ELEMENT_COMMAND(ExecuteIsElementSelected);
ZV_ELEMENT_COMMAND(ExecuteIsElementEnabled);
ZV_ELEMENT_COMMAND(ExecuteIsElementDisplayed);
ZV_ELEMENT_COMMAND(ExecuteGetElementAttribute);
ZV_ELEMENT_COMMAND(ExecuteGetElementProperty);
ZV_ELEMENT_COMMAND(ExecuteGetElementCSSProperty);
ZV_ELEMENT_COMMAND(ExecuteGetComputedLabel);
ZV_ELEMENT_COMMAND(ExecuteGetComputedRole);
ZV_ELEMENT_COMMAND(ExecuteGetElementLocation);
ZV_ELEMENT_COMMAND(ExecuteGetElementSize);
ZV_ELEMENT_COMMAND(ExecuteGetElementRect);
ZV_ELEMENT_COMMAND(ExecuteGetElementLocationInView);
ZV_ELEMENT_COMMAND(ExecuteIsElementEqual);
ZV_ELEMENT_COMMAND(ExecuteElementScreenshot);

#undef ZV_ELEMENT_COMMAND

// Lower-cased input types.
bool IsClearableInputType(const std::string& type);
bool IsTextInputType(const std::string& type);
bool IsDirectValueInputType(const std::string& type);
// Lower-cased attribute names that read as "true" or null.
bool IsBooleanAttributeName(const std::string& name);

}  // namespace webdriver

#endif  // WEBDRIVER_ELEMENT_COMMANDS_H_
