#ifndef WEBDRIVER_WINDOW_COMMAND_UTIL_H_
#define WEBDRIVER_WINDOW_COMMAND_UTIL_H_

// Small helpers the window command files share: the invalid-argument status,
// storing a command's result, and the codes after which the window command
// frame runs a command again. Internal to the window command files; other
// code has its own.

#include <cstdint>
#include <memory>
#include <string>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver::window_command_util {

void SetResult(std::unique_ptr<base::Value>* value, base::Value result);

// The page navigated or lost its script context while the command ran.
bool IsRetryCode(int32_t code);

}  // namespace webdriver::window_command_util

#endif  // WEBDRIVER_WINDOW_COMMAND_UTIL_H_
