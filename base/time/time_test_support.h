// Test-only helpers for the time tests: a scoped TZ override and a runner
// for the python3 / node scripts used as independent oracles.

#ifndef BASE_TIME_TIME_TEST_SUPPORT_H_
#define BASE_TIME_TIME_TEST_SUPPORT_H_

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "base/time/libc_time_lock.h"

namespace base::time_test {

// Sets TZ for the life of the object, then restores it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    Set(tz);
  }
  ~ScopedTimeZone() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void Set(const char* tz) {
    std::lock_guard<std::mutex> hold(LibcTimeLock());
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  std::optional<std::string> old_;
};

// `text` as a double-quoted literal that python3 and node both read back
// unchanged (a JSON string).
inline std::string QuoteForScript(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Runs `script` with `interpreter` ("python3" or "node", found on PATH) in
// the time zone `tz` and returns its standard output split into lines, or
// nothing when the interpreter is missing or the script fails.
inline std::optional<std::vector<std::string>> RunOracle(
    const std::string& interpreter, const std::string& script,
    const std::string& tz = "UTC") {
  std::optional<std::string> output = testing_oracle::RunScript(
      interpreter + " 2>/dev/null", script, "", "TZ=" + tz);
  if (!output) return std::nullopt;
  return testing_oracle::Lines(*output);
}

}  // namespace base::time_test

#endif  // BASE_TIME_TIME_TEST_SUPPORT_H_
