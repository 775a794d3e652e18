// CommandLine: a program path, its switches (name -> value) and its plain
// arguments, parsed from argv and rendered back as text.
//
// Parsing: after the program, a text starting with "--" or "-" (tried in that
// order) is a switch; its value follows the first "="; a bare "--" ends the
// switches for good (it stays as an argument, and so does everything after
// it). Switch names keep the case they were given, but every query takes a
// lower-case ASCII name, so a switch given as "--Foo" is stored yet never
// found.
//
// One process-wide instance is made from the process's argv at start-up
// (CommandLineInit) and only read afterwards, from any thread, without a lock.
//
//   CommandLineInit(argc, argv);
//   const CommandLine& line = *CurrentProcessCommandLine();
//   if (CommandLineHasSwitch(line, "v")) ...

#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"

namespace base {

class CommandLine {
 public:
  // Switch name without prefix -> value (empty when none), byte-wise order.
  using SwitchMap = std::map<std::string, std::string, std::less<>>;

  // No program: argv holds one empty text.
  CommandLine();
  // argv[0] is `program` with ASCII whitespace trimmed at both ends.
  explicit CommandLine(const FilePath& program);
  // Copyable only: a moved-from line would lose its program element.
  CommandLine(const CommandLine&) = default;
  CommandLine& operator=(const CommandLine&) = default;

  // Element 0 is the program, then every switch in its text form, then the
  // arguments.
  const std::vector<std::string>& argv() const { return argv_; }
  const SwitchMap& switches() const { return switches_; }
  // The plain arguments (argv from the first argument on).
  std::vector<std::string> GetArgs() const;

  // Another name for CommandLineAppendSwitchValue (below) on this line.
  void AppendSwitch(std::string_view name, std::string_view value = {});

 private:
  friend void CommandLineInitFromArgv(CommandLine& line,
                                      const std::vector<std::string>& argv);
  friend void CommandLineAppendSwitchValue(CommandLine& line,
                                           std::string_view name,
                                           std::string_view value);
  friend void CommandLineAppendArg(CommandLine& line, std::string_view arg);

  std::vector<std::string> argv_;
  SwitchMap switches_;
  // Index in argv_ of the first argument.
  size_t begin_args_ = 1;
};

// The process-wide instance: null until CommandLineInit has run.
CommandLine* CurrentProcessCommandLine();
bool CommandLineInitialized();

// Creates the process-wide instance from argc/argv and returns true; when it
// already exists, returns false and changes nothing. Call once from the
// program's entry before any other thread starts.
bool CommandLineInit(int argc, const char* const* argv);

// Replaces the whole content of `line` by `argv` (element 0 the program).
void CommandLineInitFromArgv(CommandLine& line,
                             const std::vector<std::string>& argv);

FilePath CommandLineGetProgram(const CommandLine& line);

// Queries. `name` is without prefix and must be lower-case ASCII; anything
// else is a fatal error.
bool CommandLineHasSwitch(const CommandLine& line, std::string_view name);
// The value, or empty when the switch is absent or its value is not ASCII.
std::string CommandLineGetSwitchValue(const CommandLine& line,
                                      std::string_view name);
// The value as stored (empty when absent).
std::string CommandLineGetSwitchValueNative(const CommandLine& line,
                                            std::string_view name);
FilePath CommandLineGetSwitchValuePath(const CommandLine& line,
                                       std::string_view name);

// Adds a switch, with or without its "--"/"-" prefix, before the first
// argument. A switch given twice keeps the later value; both texts stay in
// argv.
void CommandLineAppendSwitch(CommandLine& line, std::string_view name);
void CommandLineAppendSwitchValue(CommandLine& line, std::string_view name,
                                  std::string_view value);
inline void CommandLine::AppendSwitch(std::string_view name,
                                      std::string_view value) {
  CommandLineAppendSwitchValue(*this, name, value);
}
// Appends `arg` at the end of argv as a plain argument.
void CommandLineAppendArg(CommandLine& line, std::string_view arg);

// Splits one argv text. Returns whether it is a switch; when it is, `*name`
// holds the name with its prefix and `*value` the text after the first "="
// (both cleared first in any case).
[[nodiscard]] bool CommandLineParseSwitch(std::string_view text, std::string* name,
                            std::string* value);

// argv from element 1 on, joined with single spaces; switches are written as
// name[=value]. No quoting.
std::string CommandLineArgumentsString(const CommandLine& line);
// The program, then a space and the arguments string when that is not empty.
std::string CommandLineString(const CommandLine& line);

// For tests: installs a private copy of the process-wide instance (an empty
// one when none exists) for the life of the scope, so switches added to it do
// not leak into other tests. Restores the previous instance (or its absence)
// on destruction. Not thread-safe; use where no other thread reads the line.
class ScopedCommandLineForTesting {
 public:
  ScopedCommandLineForTesting();
  ~ScopedCommandLineForTesting();
  ScopedCommandLineForTesting(const ScopedCommandLineForTesting&) = delete;
  ScopedCommandLineForTesting& operator=(const ScopedCommandLineForTesting&) =
      delete;

  CommandLine& line() { return *current_; }

 private:
  CommandLine* const previous_;
  CommandLine* const current_;
};

}  // namespace base

#endif  // BASE_COMMAND_LINE_H_
