#ifndef WEBDRIVER_SESSION_COMMANDS_H_
#define WEBDRIVER_SESSION_COMMANDS_H_

// The commands that act on a session as a whole: ending it, its
// capabilities, window handles, timeouts, the legacy window geometry, logs,
// the loading probe and the forwarding of BiDi commands to the mapper. Each
// runs on the session's thread with the shape of a SessionCommand.

#include <memory>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;
class WebView;

// "Quit" (`allow_detach` false) and "QuitAll" (true: a detached browser
// stays open).
CommandStatus ExecuteQuit(bool allow_detach, Session* session,
                          const base::DictValue& params,
                          std::unique_ptr<base::Value>* value);
// BiDi "session.end".
CommandStatus ExecuteBidiSessionEnd(Session* session,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value);

#define ZV_SESSION_COMMAND(name)                                  \
  CommandStatus name(Session* session, const base::DictValue& params, \
                     std::unique_ptr<base::Value>* value)

ZV_SESSION_COMMAND(ExecuteGetSessionCapabilities);
ZV_SESSION_COMMAND(ExecuteGetWindow);
ZV_SESSION_COMMAND(ExecuteGetWindows);
ZV_SESSION_COMMAND(ExecuteSwitchToWindow);
ZV_SESSION_COMMAND(ExecuteCloseWindow);
ZV_SESSION_COMMAND(ExecuteGetWindowPosition);
ZV_SESSION_COMMAND(ExecuteSetWindowPosition);
ZV_SESSION_COMMAND(ExecuteGetWindowSize);
ZV_SESSION_COMMAND(ExecuteSetWindowSize);
ZV_SESSION_COMMAND(ExecuteGetTimeouts);
ZV_SESSION_COMMAND(ExecuteSetTimeouts);
ZV_SESSION_COMMAND(ExecuteSetScriptTimeout);
ZV_SESSION_COMMAND(ExecuteSetImplicitWait);
ZV_SESSION_COMMAND(ExecuteGetLogTypes);
ZV_SESSION_COMMAND(ExecuteGetLog);
ZV_SESSION_COMMAND(ExecuteIsLoading);
ZV_SESSION_COMMAND(ExecuteForwardBidiCommand);

#undef ZV_SESSION_COMMAND

// A user prompt open on `page` is handled by the session's prompt policy:
// accepted or dismissed as it says, and "unexpected alert open" with the
// prompt's text when it asks to notify.
CommandStatus HandleOpenDialogByPolicy(Session* session, WebView* page);

}  // namespace webdriver

#endif  // WEBDRIVER_SESSION_COMMANDS_H_
