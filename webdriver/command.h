#ifndef WEBDRIVER_COMMAND_H_
#define WEBDRIVER_COMMAND_H_

// The callback shapes every WebDriver command is built from.

#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Session;

// The end of one command: its status, its result (none when it gave none),
// the session id it ran for and the reply form (true: W3C, false: legacy).
// Run exactly once per command, on the command thread unless the caller
// asks otherwise (see ExecuteSessionCommandReplyingOnAnyThread).
using CommandReplyCallback = base::ReusableCallback<void(
    const CommandStatus& status, std::unique_ptr<base::Value> value,
    const std::string& session_id, bool w3c)>;
// The same callback under the name the route handler's callers use.
using ReplyCallback = CommandReplyCallback;

// A command as the command thread runs it: the merged parameters, the
// session id (or, for the new-session command, the "host" header), and
// the reply, which it runs once, before it returns or later.
using Command = base::ReusableCallback<void(const base::DictValue& params,
                                            const std::string& session_id,
                                            const CommandReplyCallback& reply)>;

// A command run on a session's own thread against that session. It fills
// `value` with its result, if it has one.
using SessionCommand = base::ReusableCallback<CommandStatus(
    Session* session, const base::DictValue& params,
    std::unique_ptr<base::Value>* value)>;

}  // namespace webdriver

#endif  // WEBDRIVER_COMMAND_H_
