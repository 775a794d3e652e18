/*
 * Turns one JSON timeout value into a duration, writing the output only when the value is
 * accepted.
 */
#include "webdriver/w3c_timeout.h"

#include <cstdint>

#include "webdriver/common/session_utils.h"

namespace webdriver {

CommandStatus ParseW3cTimeout(std::string_view key, const base::Value& value,
                              base::TimeDelta* duration) {
  if (value.kind() == base::ValueKind::kNone) {
    if (key != "script") {
      return CommandStatus::InvalidArgument("timeout can not be null");
    }
    *duration = base::TimeDelta::Max();
    return CommandStatus();
  }
  int64_t ms;
  // The order matters, as `ms` holds nothing until GetSafeInt succeeds. 0 passes and -1 is
  // refused.
  if (!GetSafeInt(value, &ms) || ms < 0) {
    return CommandStatus::InvalidArgument(
        "value must be a non-negative integer");
  }
  *duration = base::TimeDelta::FromMilliseconds(ms);
  return CommandStatus();
}

}  // namespace webdriver
