#ifndef WEBDRIVER_COMMAND_LOG_H_
#define WEBDRIVER_COMMAND_LOG_H_

// The text of a session command's parameters in the server log. Typed text
// and uploaded files are replaced by their lengths and long values are
// shortened, so that passwords and file contents a test sends do not end up
// in log files.

#include <string>

#include "base/values.h"

namespace webdriver {

std::string CommandParamsForLog(const std::string& command_name,
                                const base::DictValue& params);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMAND_LOG_H_
