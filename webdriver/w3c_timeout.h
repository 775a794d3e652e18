// One entry of a W3C timeouts object, as new sessions and "set timeouts"
// both read it.

#ifndef WEBDRIVER_W3C_TIMEOUT_H_
#define WEBDRIVER_W3C_TIMEOUT_H_

#include <string_view>

#include "base/time/time.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// The duration `value` stands for under `key`: a non-negative safe integer
// of milliseconds, or null, which only "script" may be (no limit). An
// invalid-argument error otherwise. Unknown keys are the caller's to judge.
CommandStatus ParseW3cTimeout(std::string_view key, const base::Value& value,
                              base::TimeDelta* duration);

}  // namespace webdriver

#endif  // WEBDRIVER_W3C_TIMEOUT_H_
