#ifndef WEBDRIVER_LEGACY_INPUT_COMMANDS_H_
#define WEBDRIVER_LEGACY_INPUT_COMMANDS_H_

// The older wire-protocol input commands: one mouse and one touch point
// driven directly, outside the actions machinery. The mouse keeps its
// position and held button in the session between commands (shared with
// the actions); the touch commands keep nothing. Each runs inside the
// window command frame.

#include <cstdint>
#include <memory>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;
class WebView;

// The "button" of a legacy mouse command (0 when absent): 0 left, 1 middle
// or 2 right; anything else is code 61.
CommandStatus ReadLegacyButton(const base::DictValue& params, int32_t* button);

// One touch event of `type` at the page point "x", "y" of `params`, after
// scrolling the top-level document so that the point is in view.
CommandStatus SendLegacyTouch(int32_t type, WebView* web_view,
                              const base::DictValue& params);

#define ZV_LEGACY_INPUT_COMMAND(name)                     \
  CommandStatus name(Session* session, WebView* web_view, \
                     const base::DictValue& params,       \
                     std::unique_ptr<base::Value>* value)

ZV_LEGACY_INPUT_COMMAND(ExecuteMouseMove);
ZV_LEGACY_INPUT_COMMAND(ExecuteClick);
ZV_LEGACY_INPUT_COMMAND(ExecuteMouseDown);
ZV_LEGACY_INPUT_COMMAND(ExecuteMouseUp);
ZV_LEGACY_INPUT_COMMAND(ExecuteDoubleClick);
ZV_LEGACY_INPUT_COMMAND(ExecuteTouchDown);
ZV_LEGACY_INPUT_COMMAND(ExecuteTouchUp);
ZV_LEGACY_INPUT_COMMAND(ExecuteTouchMove);
ZV_LEGACY_INPUT_COMMAND(ExecuteTouchScroll);

#undef ZV_LEGACY_INPUT_COMMAND

}  // namespace webdriver

#endif  // WEBDRIVER_LEGACY_INPUT_COMMANDS_H_
