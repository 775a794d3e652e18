#ifndef WEBDRIVER_WINDOW_RECT_COMMANDS_H_
#define WEBDRIVER_WINDOW_RECT_COMMANDS_H_

// The window rect and state commands: reading and setting the bounds of the
// session's window, and maximising, minimising and making it fullscreen;
// each change answers the window's new rect. Each runs inside
// RunWindowCommand.

#include "webdriver/window_commands.h"

namespace webdriver {

ZV_WINDOW_COMMAND(ExecuteGetWindowRect);
ZV_WINDOW_COMMAND(ExecuteSetWindowRect);
ZV_WINDOW_COMMAND(ExecuteMaximizeWindow);
ZV_WINDOW_COMMAND(ExecuteMinimizeWindow);
ZV_WINDOW_COMMAND(ExecuteFullscreenWindow);

}  // namespace webdriver

#endif  // WEBDRIVER_WINDOW_RECT_COMMANDS_H_
