/*
 * Runs the window rect and state commands on the window named by session->window. A command that
 * changes the window asks the browser first, returns its error if there is one, and otherwise ends
 * in ExecuteGetWindowRect. The client therefore gets the bounds the browser reports afterwards,
 * which need not be those it asked for.
 */
#include "webdriver/window_rect_commands.h"

#include <string>

#include "webdriver/browser/vellum.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"
#include "webdriver/window_rect.h"

namespace webdriver {

using window_command_util::SetResult;

CommandStatus ExecuteGetWindowRect(Session* session, WebView*,
                                   const base::DictValue&,
                                   std::unique_ptr<base::Value>* value,
                                   Deadline*) {
  WindowRect rect;
  // The result is stored only after this call succeeds; on an error the caller's value is not
  // touched.
  CommandStatus status = session->browser->WindowBounds(session->window, &rect);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromDict(MakeWindowRectValue(
                       rect.x, rect.y, rect.width, rect.height)));
  return CommandStatus();
}

CommandStatus ExecuteSetWindowRect(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>* value,
                                   Deadline* deadline) {
  base::DictValue bounds;
  // Parsing comes first so that one bad number, such as an x of 2147483648, leaves the window
  // unchanged.
  CommandStatus status = ParseWindowRectRequest(params, &bounds);
  if (status.IsError()) return status;
  // The request can be empty, for example when only a width was given. It is still passed on, and
  // the answer is then simply the rect read back.
  status = session->browser->SetWindowBounds(session->window, bounds);
  if (status.IsError()) return status;
  return ExecuteGetWindowRect(session, web_view, params, value, deadline);
}

namespace {

// Shared body of the three state commands, which differ only in the Browser method passed as
// `change`. A further state command needs a Browser method that takes just the window's name and
// returns a CommandStatus.
CommandStatus ChangeWindowState(CommandStatus (Browser::*change)(
                                    const std::string&),
                                Session* session, WebView* web_view,
                                const base::DictValue& params,
                                std::unique_ptr<base::Value>* value,
                                Deadline* deadline) {
  // The standard smart pointers have no ->* operator, so the member pointer is applied to the raw
  // pointer.
  CommandStatus status = (session->browser.get()->*change)(session->window);
  if (status.IsError()) return status;
  return ExecuteGetWindowRect(session, web_view, params, value, deadline);
}

}  // namespace

CommandStatus ExecuteMaximizeWindow(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline* deadline) {
  return ChangeWindowState(&Browser::Maximize, session, web_view, params,
                           value, deadline);
}

CommandStatus ExecuteMinimizeWindow(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline* deadline) {
  return ChangeWindowState(&Browser::Minimize, session, web_view, params,
                           value, deadline);
}

CommandStatus ExecuteFullscreenWindow(Session* session, WebView* web_view,
                                      const base::DictValue& params,
                                      std::unique_ptr<base::Value>* value,
                                      Deadline* deadline) {
  return ChangeWindowState(&Browser::MakeFullscreen, session, web_view, params,
                           value, deadline);
}

}  // namespace webdriver
