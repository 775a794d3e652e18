#ifndef WEBDRIVER_COMMON_SERVER_LOG_RECORDER_FOR_TESTING_H_
#define WEBDRIVER_COMMON_SERVER_LOG_RECORDER_FOR_TESTING_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "base/check.h"
#include "base/logging.h"
#include "base/vlog.h"
#include "webdriver/common/logging.h"

namespace webdriver {

// While it lives, the runtime log runs as in a started server that was given
// no "vmodule": the minimum severity is WARNING, the verbose levels are the
// server's default ones, and every line that gets through goes on to
// WriteServerLogLine (so it still reaches the calling thread's session
// driver log). A line the server would never see, such as LOG(INFO), is not
// recorded either. Records each line as "LEVEL: message", without the line
// break. One recorder at a time; it replaces any verbose levels a test
// installed before it and leaves none behind.
class ScopedServerLogRecorder {
 public:
  ScopedServerLogRecorder() : saved_min_(base::GetMinimumSeverity()) {
    CHECK(!current_);
    current_ = this;
    base::SetMinimumSeverity(base::LOGGING_WARNING);
    base::ResetVerboseLevelsForTesting();
    base::InstallVerboseLevels(false, "", true, kServerVmodule);
    base::SetLogHook(&Record);
  }
  ~ScopedServerLogRecorder() {
    base::SetLogHook(nullptr);
    base::ResetVerboseLevelsForTesting();
    base::SetMinimumSeverity(saved_min_);
    current_ = nullptr;
  }
  ScopedServerLogRecorder(const ScopedServerLogRecorder&) = delete;
  ScopedServerLogRecorder& operator=(const ScopedServerLogRecorder&) = delete;

  // The lines recorded so far at `level`, messages only.
  std::vector<std::string> Messages(LogLevel level) const {
    const std::string prefix = std::string(LogLevelName(level)) + ": ";
    std::vector<std::string> found;
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& line : lines_) {
      if (line.compare(0, prefix.size(), prefix) == 0)
        found.push_back(line.substr(prefix.size()));
    }
    return found;
  }

 private:
  static bool Record(base::LogSeverity severity, const char* file, int line,
                     size_t message_start, const std::string& full_line) {
    std::string message = full_line.substr(
        message_start < full_line.size() ? message_start : full_line.size());
    while (!message.empty() && message.back() == '\n') message.pop_back();
    {
      std::lock_guard<std::mutex> hold(current_->lock_);
      current_->lines_.push_back(
          std::string(LogLevelName(LogLevelForSeverity(severity))) + ": " +
          message);
    }
    return WriteServerLogLine(severity, file, line, message_start, full_line);
  }

  static inline ScopedServerLogRecorder* current_ = nullptr;
  const base::LogSeverity saved_min_;
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_COMMON_SERVER_LOG_RECORDER_FOR_TESTING_H_
