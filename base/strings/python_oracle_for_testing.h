// Test-only: runs a python3 script as an independent oracle. Header-only so
// that nothing of it enters the library.

#ifndef BASE_STRINGS_PYTHON_ORACLE_FOR_TESTING_H_
#define BASE_STRINGS_PYTHON_ORACLE_FOR_TESTING_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace base::testing_oracle {

[[nodiscard]] inline bool WriteTempFile(std::string_view contents, std::string* path) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") +
                        "/zv_oracle_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  *path = name.data();
  return done == contents.size();
}

// Runs `script` with `interpreter` (found on PATH), feeding `input` on
// stdin, with `environment` ("NAME=value ...", may be empty) set for it.
// Returns its stdout, or nullopt when it cannot be run or exits non-zero.
// The script's stderr is left to the test's output.
[[nodiscard]] inline std::optional<std::string> RunScript(std::string_view interpreter,
                                            std::string_view script,
                                            std::string_view input,
                                            std::string_view environment = {}) {
  std::string script_path;
  std::string input_path;
  if (!WriteTempFile(script, &script_path) ||
      !WriteTempFile(input, &input_path)) {
    return std::nullopt;
  }
  std::string command(environment);
  if (!command.empty()) command += ' ';
  command.append(interpreter);
  command += " '" + script_path + "' < '" + input_path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  int status = -1;
  if (pipe) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
      output.append(buffer, n);
    }
    status = pclose(pipe);
  }
  unlink(script_path.c_str());
  unlink(input_path.c_str());
  if (status != 0) return std::nullopt;
  return output;
}

// Runs `script` with python3, feeding `input` on stdin; returns its stdout,
// or nullopt (with a test failure) when python3 is missing or fails.
[[nodiscard]] inline std::optional<std::string> RunPython(std::string_view script,
                                            std::string_view input) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "python3 is required as a test oracle but was not found";
    return std::nullopt;
  }
  std::optional<std::string> output = RunScript("python3", script, input);
  if (!output) ADD_FAILURE() << "python3 oracle failed";
  return output;
}

// Splits oracle output into lines (without the newlines).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace base::testing_oracle

#endif  // BASE_STRINGS_PYTHON_ORACLE_FOR_TESTING_H_
