#ifndef WEBDRIVER_COMMAND_LOG_H_
#define WEBDRIVER_COMMAND_LOG_H_

// The texts of a session command's parameters and result in the server
// log. Typed text and uploaded files are replaced by their lengths, cookie
// values are redacted, URL credentials masked and long values shortened,
// so that passwords, session cookies and file contents a test sends or
// reads do not end up in log files.

#include <string>

#include "base/values.h"

namespace webdriver {

std::string CommandParamsForLog(const std::string& command_name,
                                const base::DictValue& params);
std::string CommandResultForLog(const std::string& command_name,
                                const base::Value& result);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMAND_LOG_H_
