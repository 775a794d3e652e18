// Test-only: collects the messages of the ERROR lines written while a
// ScopedErrorLogCapture lives (one at a time). Header-only so that nothing of
// it enters the library.

#ifndef COMPONENTS_URL_MATCHER_ERROR_LOG_CAPTURE_FOR_TESTING_H_
#define COMPONENTS_URL_MATCHER_ERROR_LOG_CAPTURE_FOR_TESTING_H_

#include <string>
#include <vector>

#include "base/logging.h"

namespace url_matcher {

class ScopedErrorLogCapture {
 public:
  ScopedErrorLogCapture() {
    lines().clear();
    base::SetLogHook(&Hook);
  }
  ScopedErrorLogCapture(const ScopedErrorLogCapture&) = delete;
  ScopedErrorLogCapture& operator=(const ScopedErrorLogCapture&) = delete;
  ~ScopedErrorLogCapture() { base::SetLogHook(nullptr); }

  // The messages, without prefix and line end.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }

 private:
  static bool Hook(base::LogSeverity severity,
                   const char*,
                   int,
                   size_t message_start,
                   const std::string& full_line) {
    if (severity != base::LOGGING_ERROR)
      return false;
    std::string message = full_line.substr(message_start);
    if (!message.empty() && message.back() == '\n')
      message.pop_back();
    lines().push_back(std::move(message));
    return true;
  }
};

}  // namespace url_matcher

#endif  // COMPONENTS_URL_MATCHER_ERROR_LOG_CAPTURE_FOR_TESTING_H_
