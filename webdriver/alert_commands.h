#ifndef WEBDRIVER_ALERT_COMMANDS_H_
#define WEBDRIVER_ALERT_COMMANDS_H_

// The commands through which a client answers a user prompt itself.

#include <memory>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;
class WebView;

using AlertCommand = base::ReusableCallback<CommandStatus(
    Session* session, WebView* web_view, const base::DictValue& params,
    std::unique_ptr<base::Value>* value)>;

// Finds the current page, lets it report prompts opened meanwhile, waits
// for its navigations (a prompt blocking them is no failure here) and runs
// `command` on it.
CommandStatus ExecuteAlertCommand(const AlertCommand& command, Session* session,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>* value);

#define ZV_ALERT_COMMAND(name)                                        \
  CommandStatus name(Session* session, WebView* web_view,      \
                     const base::DictValue& params,                   \
                     std::unique_ptr<base::Value>* value)

ZV_ALERT_COMMAND(ExecuteIsAlertOpen);
ZV_ALERT_COMMAND(ExecuteGetAlertMessage);
ZV_ALERT_COMMAND(ExecuteSetAlertPrompt);
ZV_ALERT_COMMAND(ExecuteAcceptAlert);
ZV_ALERT_COMMAND(ExecuteDismissAlert);

#undef ZV_ALERT_COMMAND

}  // namespace webdriver

#endif  // WEBDRIVER_ALERT_COMMANDS_H_
