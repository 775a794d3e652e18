#ifndef WEBDRIVER_COOKIE_COMMANDS_H_
#define WEBDRIVER_COOKIE_COMMANDS_H_

// The cookie commands of the current page: the cookies visible to the
// current document read, added and deleted through the browser, in the
// shape cookie.h defines. Each runs inside RunWindowCommand.

#include "webdriver/window_commands.h"

namespace webdriver {

ZV_WINDOW_COMMAND(ExecuteGetCookies);
ZV_WINDOW_COMMAND(ExecuteGetNamedCookie);
ZV_WINDOW_COMMAND(ExecuteAddCookie);
ZV_WINDOW_COMMAND(ExecuteDeleteCookie);
ZV_WINDOW_COMMAND(ExecuteDeleteAllCookies);

}  // namespace webdriver

#endif  // WEBDRIVER_COOKIE_COMMANDS_H_
