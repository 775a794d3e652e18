#ifndef WEBDRIVER_COMMAND_TABLE_H_
#define WEBDRIVER_COMMAND_TABLE_H_

// The session commands this server carries out, by the command names of the
// route table, and the server-side commands that make and end sessions.

#include <map>
#include <string>

#include "webdriver/browser_launcher.h"
#include "webdriver/server/command.h"
#include "webdriver/server/session_thread_map.h"

namespace webdriver {

// Command name to its body. Routes whose name is not here are not built yet.
std::map<std::string, SessionCommand> SessionCommandsByName();

// The "InitSession" body bound to `binding`.
SessionCommand MakeInitSessionCommand(const InitSessionBinding& binding);

// The new-session command: ExecuteCreateSession with "InitSession".
Command MakeCreateSessionCommand(SessionThreadMap* session_thread_map,
                                 const InitSessionBinding& binding);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMAND_TABLE_H_
