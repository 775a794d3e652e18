// The user agent of an emulated device, built from its client hints.

#ifndef WEBDRIVER_BROWSER_USER_AGENT_BUILDER_H_
#define WEBDRIVER_BROWSER_USER_AGENT_BUILDER_H_

#include <string>

#include "webdriver/browser/mobile_device.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// `*user_agent` is changed only on success.
CommandStatus BuildUserAgent(const MobileDevice& device,
                             const std::string& major_version,
                             std::string* user_agent);

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_USER_AGENT_BUILDER_H_
