#include "base/source_location.h"

#include <stdio.h>
#include <string.h>

#include "base/trace_event/trace_event.h"

namespace base {

namespace {

// Paths of builds run from a subdirectory of the tree begin with "../../";
// locations keep the repository-relative rest.
const char* StripBuildDirPrefix(const char* file_name) {
  static constexpr char kPrefix[] = "../../";
  if (file_name && strncmp(file_name, kPrefix, sizeof(kPrefix) - 1) == 0)
    return file_name + sizeof(kPrefix) - 1;
  return file_name;
}

}  // namespace

// Not inlined, so that the return address is the code that built the location.
__attribute__((noinline)) SourceLocation::SourceLocation(
    const char* function_name, const char* file_name, int line)
    : function_name_(function_name),
      file_name_(StripBuildDirPrefix(file_name)),
      line_(line),
      program_counter_(__builtin_return_address(0)) {}

__attribute__((noinline)) SourceLocation::SourceLocation(const char* file_name,
                                                         int line)
    : file_name_(StripBuildDirPrefix(file_name)),
      line_(line),
      program_counter_(__builtin_return_address(0)) {}

std::string SourceLocation::ToString() const {
  if (function_name_ && file_name_) {
    return std::string(function_name_) + "@" + file_name_ + ":" +
           std::to_string(line_);
  }
  char buffer[32];
  snprintf(buffer, sizeof(buffer), "pc:%p", program_counter_);
  return buffer;
}

void SourceLocation::WriteIntoTrace(trace_event::TracedValue& value) const {
  value.SetString("function_name", function_name_ ? function_name_ : "");
  value.SetString("file_name", file_name_ ? file_name_ : "");
  value.SetInteger("line_number", line_);
}

}  // namespace base
