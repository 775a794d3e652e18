#ifndef WEBDRIVER_CLIENT_LOGS_H_
#define WEBDRIVER_CLIENT_LOGS_H_

// The client-visible logs a new session asked for in its logging
// preferences, with the listeners that fill them.

#include <memory>
#include <vector>

#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Capabilities;
class CommandObserver;
struct Session;

// Fills `session->logs`; the collectors go to `listeners` (for the browser's
// pages) and the observers of commands to `observers`.
CommandStatus MakeClientLogs(
    const Capabilities& capabilities, Session* session,
    std::vector<std::unique_ptr<DizIrireEventListener>>* listeners,
    std::vector<std::unique_ptr<CommandObserver>>* observers);

}  // namespace webdriver

#endif  // WEBDRIVER_CLIENT_LOGS_H_
