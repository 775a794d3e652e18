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
  char path[] = "/tmp/zv_time_oracle_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  const bool written = write(fd, script.data(), script.size()) ==
                       static_cast<ssize_t>(script.size());
  close(fd);
  std::optional<std::vector<std::string>> lines;
  if (written) {
    const std::string command =
        "TZ=" + tz + " " + interpreter + " " + path + " 2>/dev/null";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      std::string output;
      char chunk[4096];
      size_t n = 0;
      while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        output.append(chunk, n);
      if (pclose(pipe) == 0) {
        lines.emplace();
        size_t start = 0;
        for (size_t end; (end = output.find('\n', start)) != std::string::npos;
             start = end + 1) {
          lines->push_back(output.substr(start, end - start));
        }
      }
    }
  }
  unlink(path);
  return lines;
}

}  // namespace base::time_test

#endif  // BASE_TIME_TIME_TEST_SUPPORT_H_
