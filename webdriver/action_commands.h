#ifndef WEBDRIVER_ACTION_COMMANDS_H_
#define WEBDRIVER_ACTION_COMMANDS_H_

// The actions commands: a Perform Actions request is normalised into one
// sequence per input source and run tick by tick as mouse, touch, key and
// wheel events on the current page; Release Actions undoes every press the
// session still holds and resets its input state. Each runs inside
// RunWindowCommand.

#include "webdriver/window_commands.h"

namespace webdriver {

ZV_WINDOW_COMMAND(ExecutePerformActions);
ZV_WINDOW_COMMAND(ExecuteReleaseActions);

}  // namespace webdriver

#endif  // WEBDRIVER_ACTION_COMMANDS_H_
