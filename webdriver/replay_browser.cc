#include "webdriver/replay_browser.h"

namespace webdriver {

ReplayBrowser::~ReplayBrowser() = default;

CommandStatus ReplayBrowser::CloseImpl() { return CommandStatus(); }

}  // namespace webdriver
