// Linked into every test program (cmake's zv_tests): a plain failed check
// writes nothing in the program, but in a test it names itself on stderr
// before it traps, so that a death test can tell which check stopped the
// process ("Check failed: <condition>. <text>" or "NOTREACHED hit. <text>",
// after the place as "[FATAL:<file>:<line>] ").

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "base/check.h"

namespace base {
namespace {

void WritePlainCheckText(const char* condition, const SourceLocation& location,
                         const std::string& streamed) {
  std::string line = "[FATAL:";
  line += location.file_name();
  line += ":" + std::to_string(location.line_number()) + "] ";
  if (condition) {
    line += "Check failed: ";
    line += condition;
    line += ". ";
  } else {
    line += "NOTREACHED hit. ";
  }
  line += streamed;
  line += "\n";
  // One write, no buffering: the trap follows at once.
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

struct InstallPlainCheckTexts {
  InstallPlainCheckTexts() { SetPlainCheckHookForTesting(&WritePlainCheckText); }
};
const InstallPlainCheckTexts g_install;

}  // namespace
}  // namespace base

// Referred to by the test programs' link line, so that this file's object
// is taken from the library.
extern "C" const int zv_plain_check_texts_installed = 1;
