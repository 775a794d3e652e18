#include "webdriver/window_command_util.h"

#include <utility>

namespace webdriver::window_command_util {

void SetResult(std::unique_ptr<base::Value>* value, base::Value result) {
  *value = base::ValueNewOnHeap(std::move(result));
}

bool IsRetryCode(int32_t code) {
  return code == kNoSuchExecutionContext || code == kAbortedByNavigation;
}

}  // namespace webdriver::window_command_util
