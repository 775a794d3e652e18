#ifndef WEBDRIVER_SESSION_COMMAND_H_
#define WEBDRIVER_SESSION_COMMAND_H_

// Running a session command on its session's thread.

#include <string>

#include "base/values.h"
#include "webdriver/command.h"
#include "webdriver/session_thread_map.h"

namespace webdriver {

// The details of the refusal of a legacy command on a W3C session.
inline constexpr char kNonW3cCommandInW3cMode[] =
    "Cannot call non W3C standard command while in W3C mode";

// Runs `command` for the session `session_id` on the session's thread and
// replies on the calling (command) thread with the session's reply form.
// A session id without a thread replies at once: success with no value
// when `return_ok_without_session`, else "invalid session id"; both W3C.
// A W3C session refuses commands whose `w3c_standard_command` is false.
void ExecuteSessionCommand(
    SessionThreadMap* session_thread_map, const char* command_name,
    const SessionCommand& command, bool w3c_standard_command,
    bool return_ok_without_session, const base::DictValue& params,
    const std::string& session_id, const CommandReplyCallback& reply);

// The Command that runs `command` through ExecuteSessionCommand.
Command BindSessionCommand(SessionThreadMap* session_thread_map,
                           const char* command_name,
                           const SessionCommand& command,
                           bool w3c_standard_command,
                           bool return_ok_without_session);

}  // namespace webdriver

#endif  // WEBDRIVER_SESSION_COMMAND_H_
