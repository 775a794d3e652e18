#ifndef BASE_SOURCE_LOCATION_H_
#define BASE_SOURCE_LOCATION_H_

#include <string>

namespace base {

namespace trace_event {
class TracedValue;
}  // namespace trace_event

// A place in the code: carried by posted tasks, log lines and fatal checks.
// Plain copyable value. Build one with FROM_HERE.
class SourceLocation {
 public:
  // The default location: no names, line -1, no program counter.
  SourceLocation() = default;
  // Both forms record the caller's return address as the program counter.
  // `file_name` is stored without a leading "../../" when it has one.
  SourceLocation(const char* function_name, const char* file_name, int line);
  SourceLocation(const char* file_name, int line);

  const char* function_name() const { return function_name_; }
  const char* file_name() const { return file_name_; }
  int line_number() const { return line_; }
  const void* program_counter() const { return program_counter_; }

  // "function@file:line" when both names are known, else "pc:<address>".
  std::string ToString() const;

  // Writes "function_name", "file_name" and "line_number" into `value`.
  void WriteIntoTrace(trace_event::TracedValue& value) const;

 private:
  const char* function_name_ = nullptr;
  const char* file_name_ = nullptr;
  int line_ = -1;
  const void* program_counter_ = nullptr;
};

}  // namespace base

#define FROM_HERE ::base::SourceLocation(__func__, __FILE__, __LINE__)

#endif  // BASE_SOURCE_LOCATION_H_
