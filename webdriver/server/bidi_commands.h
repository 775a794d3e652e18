#ifndef WEBDRIVER_SERVER_BIDI_COMMANDS_H_
#define WEBDRIVER_SERVER_BIDI_COMMANDS_H_

// Reading BiDi commands and the ones the server answers itself.

#include <span>
#include <string>
#include <string_view>

#include "base/values.h"
#include "webdriver/command.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// Checks that `text` is a JSON object with a numeric "id", a string
// "method" and a dictionary "params". Whenever the text is an object it is
// moved into `command`, even when a later check fails; text that is not
// JSON leaves in `command` the "id" read before the fault, if any. Failures
// are "invalid argument" and quote at most a short prefix of the text.
CommandStatus ValidateBidiCommand(std::string_view text,
                                  base::DictValue* command);

// The BiDi methods the mapper serves.
std::span<const std::string_view> KnownBidiMethodNames();

// Whether `method` is one of the BiDi methods a session would serve; an
// unbound connection gets "invalid session id" for those and "unknown
// command" for the rest.
bool IsKnownBidiMethodName(std::string_view method);

// "session.status": ready for a new session unless the connection has one;
// the build and the operating system as the "status" route gives them.
void ReplyBidiStatus(const base::DictValue& command,
                     const std::string& session_id,
                     const CommandReplyCallback& reply);
// The same, under the name the BiDi command map binds.
inline void ReplyBidiSessionStatus(const base::DictValue& command,
                                   const std::string& session_id,
                                   const CommandReplyCallback& reply) {
  ReplyBidiStatus(command, session_id, reply);
}

// "session.new": makes a session with the command's "params.capabilities"
// and BiDi switched on, through `create_session`. A connection that has a
// session already gets "session not created".
void ExecuteBidiSessionNew(const Command& create_session,
                           const base::DictValue& command,
                           const std::string& session_id,
                           const CommandReplyCallback& reply);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_BIDI_COMMANDS_H_
