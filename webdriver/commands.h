#ifndef WEBDRIVER_COMMANDS_H_
#define WEBDRIVER_COMMANDS_H_

// Making a session, on the command thread: a new id, a Session on a thread
// of its own, then the "InitSession" command on that thread.

#include <string>

#include "base/values.h"
#include "webdriver/command.h"
#include "webdriver/session_thread_map.h"

namespace webdriver {

// `host` is the request's "host" header, kept for the session's BiDi URL.
// `init_session` is the bound "InitSession" session command.
void ExecuteCreateSession(SessionThreadMap* session_thread_map,
                          const Command& init_session,
                          const base::DictValue& params,
                          const std::string& host,
                          const CommandReplyCallback& reply);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMANDS_H_
