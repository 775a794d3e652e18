#ifndef WEBDRIVER_WEBAUTHN_COMMANDS_H_
#define WEBDRIVER_WEBAUTHN_COMMANDS_H_

// The virtual-authenticator commands against the session's current page.

#include <memory>

#include "base/values.h"
#include "webdriver/common/command_status.h"
#include "webdriver/webauthn.h"

namespace webdriver {

struct Session;

// Finds and locks the current page, enables the authenticator domain there
// and sends `command` with the browser's names for the request's
// parameters; `value` gets the client's form of the reply.
CommandStatus RunWebAuthnCommand(WebAuthnCommand command, Session* session,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value);
// Another name for RunWebAuthnCommand, as the route table binds it.
inline CommandStatus ExecuteWebAuthnCommand(
    WebAuthnCommand command, Session* session, const base::DictValue& params,
    std::unique_ptr<base::Value>* value) {
  return RunWebAuthnCommand(command, session, params, value);
}

}  // namespace webdriver

#endif  // WEBDRIVER_WEBAUTHN_COMMANDS_H_
