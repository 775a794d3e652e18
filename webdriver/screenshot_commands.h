#ifndef WEBDRIVER_SCREENSHOT_COMMANDS_H_
#define WEBDRIVER_SCREENSHOT_COMMANDS_H_

// The capture commands of the current page: a screenshot of the viewport,
// one of the whole page (the viewport grown to the content and put back
// afterwards) and printing the page to PDF. Each runs inside
// RunWindowCommand.

#include "webdriver/window_commands.h"

namespace webdriver {

ZV_WINDOW_COMMAND(ExecuteScreenshot);
ZV_WINDOW_COMMAND(ExecuteFullPageScreenshot);
ZV_WINDOW_COMMAND(ExecutePrint);

}  // namespace webdriver

#endif  // WEBDRIVER_SCREENSHOT_COMMANDS_H_
