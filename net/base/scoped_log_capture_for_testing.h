// Test-only: collects the log lines written while an instance lives, instead
// of writing them out. Header-only so that nothing of it enters the library.
// One instance at a time.

#ifndef NET_BASE_SCOPED_LOG_CAPTURE_FOR_TESTING_H_
#define NET_BASE_SCOPED_LOG_CAPTURE_FOR_TESTING_H_

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"

namespace net {

class ScopedLogCapture {
 public:
  struct Line {
    base::LogSeverity severity;
    std::string file;
    int line = 0;
    std::string prefix;   // "[" ... "] ", as written before the message.
    std::string message;  // Without the prefix.
  };

  ScopedLogCapture() {
    Lines().clear();
    base::SetLogHook(&Hook);
  }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  ~ScopedLogCapture() { base::SetLogHook(nullptr); }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> hold(Mutex());
    return Lines();
  }

  // The messages, one per line, in order; for quick comparisons.
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const Line& line : lines()) result.push_back(line.message);
    return result;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
  [[nodiscard]] static bool Hook(base::LogSeverity severity, const char* file,
                                 int line, size_t message_start,
                                 const std::string& full_line) {
    std::string message = full_line.substr(message_start);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().push_back({severity, file ? file : "", line,
                       full_line.substr(0, message_start), std::move(message)});
    return true;
  }
};

}  // namespace net

#endif  // NET_BASE_SCOPED_LOG_CAPTURE_FOR_TESTING_H_
