#ifndef WEBDRIVER_WINDOW_RECT_H_
#define WEBDRIVER_WINDOW_RECT_H_

// Set Window Rect's numbers: each of "x", "y", "width" and "height" is
// optional (absent or null), must be a number within its range (code 61),
// and a position or size is requested only when both of its halves are
// given.

#include <cstdint>

#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// The browser's window bounds request: integer "x" and "y", and "width"
// and "height", each pair only when both were given (fractions dropped).
CommandStatus ParseWindowRectRequest(const base::DictValue& params,
                                     base::DictValue* bounds);

// {"x", "y", "width", "height"} as integers.
base::DictValue MakeWindowRectValue(int32_t x, int32_t y, int32_t width,
                                    int32_t height);

}  // namespace webdriver

#endif  // WEBDRIVER_WINDOW_RECT_H_
