#ifndef WEBDRIVER_VENDOR_OPTIONS_H_
#define WEBDRIVER_VENDOR_OPTIONS_H_

// The vendor-options capability ("talv:vellumOptions"): how the browser is
// started or reached. Its accepted options depend on the launch mode the
// dictionary itself names: a mobile device ("pelorinPackage"), attaching to
// a running browser ("debuggerAddress") or a desktop launch.

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

struct Capabilities;

CommandStatus ParseVendorOptions(const base::Value& value,
                                 Capabilities* capabilities);

// The "mobileEmulation" option, exposed for its own tests.
CommandStatus ParseMobileEmulation(const base::Value& value,
                                   Capabilities* capabilities);

}  // namespace webdriver

#endif  // WEBDRIVER_VENDOR_OPTIONS_H_
