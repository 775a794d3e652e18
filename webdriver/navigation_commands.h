#ifndef WEBDRIVER_NAVIGATION_COMMANDS_H_
#define WEBDRIVER_NAVIGATION_COMMANDS_H_

// The navigation and frame commands of the current page: loading a URL,
// stepping through history, reloading, freezing and resuming the page,
// reading its URL, title and source, opening a new window, choosing the
// frame that later commands target, and the document-wide element searches.
// Each runs inside RunWindowCommand.

#include "webdriver/window_commands.h"

namespace webdriver {

ZV_WINDOW_COMMAND(ExecuteNavigate);
ZV_WINDOW_COMMAND(ExecuteGetUrl);
ZV_WINDOW_COMMAND(ExecuteGoBack);
ZV_WINDOW_COMMAND(ExecuteGoForward);
ZV_WINDOW_COMMAND(ExecuteRefresh);
ZV_WINDOW_COMMAND(ExecuteFreeze);
ZV_WINDOW_COMMAND(ExecuteResume);
ZV_WINDOW_COMMAND(ExecuteGetTitle);
ZV_WINDOW_COMMAND(ExecuteGetSource);
ZV_WINDOW_COMMAND(ExecuteNewWindow);
ZV_WINDOW_COMMAND(ExecuteSwitchToFrame);
ZV_WINDOW_COMMAND(ExecuteSwitchToParentFrame);
ZV_WINDOW_COMMAND(ExecuteFindElement);
ZV_WINDOW_COMMAND(ExecuteFindElements);

}  // namespace webdriver

#endif  // WEBDRIVER_NAVIGATION_COMMANDS_H_
