#ifndef WEBDRIVER_SCRIPT_COMMANDS_H_
#define WEBDRIVER_SCRIPT_COMMANDS_H_

// The script commands of the current page: the client's script run as a
// function body, synchronously or awaited, in the current frame under the
// session's script time-out. Each runs inside RunWindowCommand.

#include "webdriver/window_commands.h"

namespace webdriver {

ZV_WINDOW_COMMAND(ExecuteExecuteScript);
ZV_WINDOW_COMMAND(ExecuteExecuteAsyncScript);

}  // namespace webdriver

#endif  // WEBDRIVER_SCRIPT_COMMANDS_H_
