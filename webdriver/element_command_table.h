#ifndef WEBDRIVER_ELEMENT_COMMAND_TABLE_H_
#define WEBDRIVER_ELEMENT_COMMAND_TABLE_H_

// The element, legacy mouse and touch, WebAuthn and FedCM commands, bound by
// the command names of the route table.

#include <map>
#include <string>

#include "webdriver/server/command.h"

namespace webdriver {

// Adds (or replaces) the bodies of those commands in `table`.
void AddElementCommands(std::map<std::string, SessionCommand>* table);

}  // namespace webdriver

#endif  // WEBDRIVER_ELEMENT_COMMAND_TABLE_H_
