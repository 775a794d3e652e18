// Linked into every test and fuzz program (cmake's zv_name_plain_checks):
// a plain failed check writes nothing in the program, but here it names
// itself on stderr ("Check failed: <condition>. <text>" or "NOTREACHED hit.
// <text>", after the place as "[FATAL:<file>:<line>] ") and aborts, so that
// a death test can tell which check stopped the process and a fuzzer, which
// catches SIGABRT but not a bare trap, keeps the input that did it.

#include <stdio.h>
#include <stdlib.h>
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
  // One write, no buffering: the process ends at once.
  (void)!write(STDERR_FILENO, line.data(), line.size());
  abort();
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
