#ifndef WEBDRIVER_COMMAND_TABLE_H_
#define WEBDRIVER_COMMAND_TABLE_H_

// The commands that make sessions. The commands of a session are named by
// the rows of the route table (webdriver/server/route_table.cc).

#include "webdriver/browser_launcher.h"
#include "webdriver/command.h"
#include "webdriver/session_thread_map.h"

namespace webdriver {

// The "InitSession" body bound to `binding`.
SessionCommand MakeInitSessionCommand(const InitSessionParams& binding);

// The new-session command: ExecuteCreateSession with "InitSession".
Command MakeCreateSessionCommand(SessionThreadMap* session_thread_map,
                                 const InitSessionParams& binding);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMAND_TABLE_H_
