#ifndef WEBDRIVER_WINDOW_COMMANDS_H_
#define WEBDRIVER_WINDOW_COMMANDS_H_

// The frame that every command of the session's current page runs in, and
// the raw protocol passthrough commands. The commands themselves live in one
// file pair per route group (navigation_commands.h, script_commands.h,
// action_commands.h, storage_commands.h, screenshot_commands.h,
// cookie_commands.h, window_rect_commands.h, page_emulation_commands.h).
// Each runs inside RunWindowCommand, which finds the page, deals with an
// open dialog, waits for pending navigations before and after, and runs the
// command again (up to three times) when the page navigated or lost its
// script context underneath it.

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/deadline.h"

namespace webdriver {

struct Session;
class WebView;

// A command of the current page. `deadline` is the frame's outer deadline
// (no end unless the command gives it one).
using WindowCommand = base::ReusableCallback<CommandStatus(
    Session* session, WebView* web_view, const base::DictValue& params,
    std::unique_ptr<base::Value>* value, Deadline* deadline)>;

CommandStatus RunWindowCommand(const WindowCommand& command, Session* session,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>* value);
// Another name for RunWindowCommand, as the route table binds it.
inline CommandStatus ExecuteWindowCommand(const WindowCommand& command,
                                          Session* session,
                                          const base::DictValue& params,
                                          std::unique_ptr<base::Value>* value) {
  return RunWindowCommand(command, session, params, value);
}

// The URL of the document of `frame` ("" for the top-level document).
CommandStatus ReadDocumentUrl(WebView* web_view, const std::string& frame,
                              std::string* url);

// The XPath string literal of `text`: quoted with " or ', or built with
// concat() when it holds both.
std::string XPathStringLiteral(const std::string& text);

// Declares a command of the current page. Left defined: the headers of the
// command groups (navigation_commands.h and its peers) declare theirs with it.
#define ZV_WINDOW_COMMAND(name)                                       \
  CommandStatus name(Session* session, WebView* web_view,             \
                     const base::DictValue& params,                   \
                     std::unique_ptr<base::Value>* value, Deadline* deadline)

// Passthrough and forwarding. SendCommandAndGetResult also serves the
// vendor protocol route.
ZV_WINDOW_COMMAND(ExecuteSendCommand);
ZV_WINDOW_COMMAND(ExecuteSendCommandAndGetResult);
ZV_WINDOW_COMMAND(ExecuteSendCommandFromWebSocket);
ZV_WINDOW_COMMAND(ExecuteGetActiveElement);
ZV_WINDOW_COMMAND(ExecuteType);
ZV_WINDOW_COMMAND(ExecuteHeapSnapshot);

}  // namespace webdriver

#endif  // WEBDRIVER_WINDOW_COMMANDS_H_
