#include "webdriver/log_replay/replay_browser.h"

namespace webdriver {

ReplayBrowser::~ReplayBrowser() = default;

// The recorded process is long gone: a "Browser.close" would only consume a
// recorded reply, and ending the recorded process id could hit an unrelated
// process (or, for an empty id, this server's own process group).
CommandStatus ReplayBrowser::CloseImpl() { return CommandStatus(); }

}  // namespace webdriver
