// Test-only: the binutils addr2line program as an independent oracle for
// source locations of code addresses. Header-only so that nothing of it
// enters the library.

#ifndef BASE_DEBUG_ADDR2LINE_ORACLE_FOR_TESTING_H_
#define BASE_DEBUG_ADDR2LINE_ORACLE_FOR_TESTING_H_

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace base::testing_oracle {

inline bool HaveProgram(const char* name) {
  const std::string command =
      std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Runs a shell command and returns its standard output, or nullopt when it
// does not exit with 0.
[[nodiscard]] inline std::optional<std::string> RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    output.append(buffer, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return output;
}

// addr2line's "file:line" for each address of `object` (addresses of the
// file's own headers, not run-time addresses), with any "(discriminator
// N)" removed. An empty string where it knows no line. `program` may name
// another implementation with the same interface (llvm-addr2line).
inline std::vector<std::string> Addr2Line(
    const std::string& object, const std::vector<uint64_t>& addresses,
    const char* program = "addr2line") {
  std::string list_path = TempDirectory() + "/zv_addr2line_XXXXXX";
  std::vector<char> name(list_path.begin(), list_path.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    ADD_FAILURE() << "cannot create the address list";
    return {};
  }
  std::string list;
  char line[32];
  for (uint64_t address : addresses) {
    snprintf(line, sizeof(line), "0x%llx\n",
             static_cast<unsigned long long>(address));
    list += line;
  }
  const bool written =
      write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
  close(fd);
  std::optional<std::string> output;
  if (written) {
    output = RunCommand(std::string(program) + " -e '" + object + "' < '" +
                        name.data() + "'");
  }
  unlink(name.data());
  if (!output) {
    ADD_FAILURE() << program << " failed on " << object;
    return {};
  }
  std::vector<std::string> result;
  size_t start = 0;
  while (start < output->size()) {
    size_t end = output->find('\n', start);
    if (end == std::string::npos) end = output->size();
    std::string text = output->substr(start, end - start);
    start = end + 1;
    const size_t discriminator = text.find(" (discriminator");
    if (discriminator != std::string::npos) text.resize(discriminator);
    const size_t colon = text.rfind(':');
    const bool known = colon != std::string::npos && text.rfind("??", 0) != 0 &&
                       colon + 1 < text.size() && text[colon + 1] != '?' &&
                       text.substr(colon + 1) != "0";
    result.push_back(known ? text : std::string());
  }
  if (result.size() != addresses.size()) {
    ADD_FAILURE() << "addr2line answered " << result.size() << " lines for "
                  << addresses.size() << " addresses";
    return {};
  }
  return result;
}

// Whether our "file:line" names the same place as addr2line's. addr2line
// puts the compilation directory in front of relative file names, which
// the build makes relative to the source root; our text leaves it out.
inline bool SameFileAndLine(std::string_view ours, std::string_view theirs) {
  if (ours == theirs) return true;
  return !ours.empty() && ours[0] != '/' && theirs.size() > ours.size() &&
         theirs.substr(theirs.size() - ours.size()) == ours &&
         theirs[theirs.size() - ours.size() - 1] == '/';
}

// Checks our "file:line" texts against addr2line's for the same addresses
// of `object`. binutils 2.40 addr2line misnames the file of DWARF 5 line
// rows in units whose file 1 is not the unit's own file (it shows the
// unit's file with the right line), and it answers from line rows that no
// unit's address ranges cover (under ThreadSanitizer, GCC's non-virtual
// thunks of some classes), where a reader that looks up the unit first has
// no answer. Where it disagrees, llvm-addr2line (an independent reader)
// decides, when it is installed: its answer, or its lack of one.
struct LocationCheck {
  int agreed = 0;
  int decided_by_llvm = 0;
  std::vector<std::string> problems;
};

inline LocationCheck CheckLocations(const std::string& object,
                                    const std::vector<uint64_t>& addresses,
                                    const std::vector<std::string>& ours) {
  LocationCheck check;
  const std::vector<std::string> theirs = Addr2Line(object, addresses);
  if (theirs.size() != addresses.size()) {
    check.problems.push_back("addr2line gave no answer");
    return check;
  }
  std::vector<size_t> disputed;
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (ours[i].empty() && theirs[i].empty()) continue;
    if (SameFileAndLine(ours[i], theirs[i])) {
      ++check.agreed;
    } else {
      disputed.push_back(i);
    }
  }
  std::vector<std::string> llvm;
  if (!disputed.empty() && HaveProgram("llvm-addr2line")) {
    std::vector<uint64_t> disputed_addresses;
    for (size_t i : disputed) disputed_addresses.push_back(addresses[i]);
    llvm = Addr2Line(object, disputed_addresses, "llvm-addr2line");
  }
  for (size_t k = 0; k < disputed.size(); ++k) {
    const size_t i = disputed[k];
    if (k < llvm.size() && (ours[i].empty() ? llvm[k].empty()
                                             : SameFileAndLine(ours[i], llvm[k]))) {
      ++check.decided_by_llvm;
      continue;
    }
    char address[32];
    snprintf(address, sizeof(address), "0x%llx",
             static_cast<unsigned long long>(addresses[i]));
    check.problems.push_back(std::string(address) + ": ours \"" + ours[i] +
                             "\", addr2line \"" + theirs[i] + "\"");
  }
  return check;
}

inline std::string Summary(const LocationCheck& check) {
  std::string text;
  for (size_t i = 0; i < check.problems.size() && i < 20; ++i)
    text += check.problems[i] + "\n";
  return text;
}

// "file:line" of our "file:line:column".
inline std::string WithoutColumn(const std::string& location) {
  const size_t colon = location.rfind(':');
  return colon == std::string::npos ? location : location.substr(0, colon);
}

}  // namespace base::testing_oracle

#endif  // BASE_DEBUG_ADDR2LINE_ORACLE_FOR_TESTING_H_
