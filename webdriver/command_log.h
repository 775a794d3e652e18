#ifndef WEBDRIVER_COMMAND_LOG_H_
#define WEBDRIVER_COMMAND_LOG_H_

// The texts of a session command's parameters and result in the server
// log, which is attached to bug reports and so must not carry what a test
// keeps secret. Whatever the mode, these are replaced by
// "[redacted, N bytes]" (names, lengths and the shape of the value stay):
// typed text and uploaded files; values under names that say they are
// credentials ("password", "accessKey", "authToken", ...); in capabilities
// the values of environment variables, the values of browser arguments
// with such names, and proxy user names and passwords. Cookie values and
// the typed text of raw protocol commands show as "<redacted>", URL
// credentials are masked, and proxy credentials in proxy lists show as
// "<redacted>@host". Unless the log is replayable, the texts of script
// arguments are replaced by their lengths too and long values shortened.
// A BiDi command forwarded to the mapper ("ForwardBidiCommand") goes by
// the BiDi rules of RedactBidiCommand.

#include <string>
#include <string_view>

#include "base/values.h"
#include "webdriver/browser/log_redaction.h"  // IsCredentialName

namespace webdriver {

// With the server's own "replayable" switch.
std::string CommandParamsForLog(const std::string& command_name,
                                const base::DictValue& params);
std::string CommandParamsForLog(const std::string& command_name,
                                const base::DictValue& params, bool replayable);
std::string CommandResultForLog(const std::string& command_name,
                                const base::Value& result);

// One argument of a browser command line as the log shows it: the value of
// a switch with a credential name is replaced by its length, the user
// information of a proxy list ("--proxy-server=user:pw@host:1") and of
// URLs by "<redacted>"; other arguments are unchanged.
std::string BrowserArgumentForLog(std::string_view argument);

}  // namespace webdriver

#endif  // WEBDRIVER_COMMAND_LOG_H_
