// Tests only: what parsing a case of capabilities should come to.

#ifndef WEBDRIVER_CAPABILITIES_CASES_FOR_TESTING_H_
#define WEBDRIVER_CAPABILITIES_CASES_FOR_TESTING_H_

#include <functional>
#include <string>

#include "gtest/gtest.h"
#include "webdriver/capabilities.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// Success when `error` is empty, and then `check` passes on `caps`; else an
// invalid-argument error whose message holds `error`.
inline void ExpectParseOutcome(
    const CommandStatus& status, const char* error,
    const std::function<void(const Capabilities&)>& check,
    const Capabilities& caps) {
  if (*error == '\0') {
    ASSERT_TRUE(status.IsOk()) << status.message();
    if (check) check(caps);
  } else {
    EXPECT_EQ(kInvalidArgument, status.code());
    EXPECT_NE(std::string::npos, status.message().find(error))
        << status.message();
  }
}

}  // namespace webdriver

#endif  // WEBDRIVER_CAPABILITIES_CASES_FOR_TESTING_H_
