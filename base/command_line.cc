/*
 * Parses program arguments into a CommandLine, answers queries about its switches and turns it
 * back into text. The argument vector holds the program at index 0, then the switches, then from
 * `begin_args_` on the remaining arguments; a map beside it holds switch values by name without
 * prefix. Parsing feeds each text through the same append functions that callers use, which keep
 * vector and map in step. One global pointer names the process's line, and a test scope can
 * replace it for its lifetime.
 */
#include "base/command_line.h"

#include "base/check.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_validation.h"

namespace base {

namespace {

constexpr std::string_view kSwitchTerminator = "--";
constexpr std::string_view kSwitchValueSeparator = "=";

// The one process-wide instance; created once and never destroyed.
CommandLine* g_current_process_line = nullptr;

std::string TrimmedCopy(std::string_view text) {
  std::string trimmed;
  TrimAsciiWhitespaceCopy(text, kTrimAll, &trimmed);
  return trimmed;
}

// Length of the "--" or "-" prefix of `text`; 0 when it has none.
size_t SwitchPrefixLength(std::string_view text) {
  // The longer prefix is tried first, since "--x" also begins with "-".
  if (HasPrefix(text, "--")) return 2;
  if (HasPrefix(text, "-")) return 1;
  return 0;
}

// Stops the process on a query such as "Foo". Names are stored without their prefix, so a query is
// written "foo", not "--foo".
void CheckQueryName(std::string_view name) {
  CHECK(name == LowercaseAscii(name))
      << "switch names must be lower-case ASCII: " << name;
}

// Null means the switch is absent; a switch given without a value yields a pointer to an empty
// string. The pointer refers into the line's map, so use it before the switches are changed.
const std::string* FindSwitch(const CommandLine& line, std::string_view name) {
  CheckQueryName(name);
  const auto it = line.switches().find(name);
  return it == line.switches().end() ? nullptr : &it->second;
}

}  // namespace

// Starts with one empty string, so index 0, the program, can be read even on an empty line.
CommandLine::CommandLine() : argv_(1) {}

CommandLine::CommandLine(const FilePath& program)
    : argv_{TrimmedCopy(program.value())} {}

// A "--" terminator met while parsing is stored as an argument, so it is part of the result.
std::vector<std::string> CommandLine::GetArgs() const {
  return std::vector<std::string>(
      argv_.begin() + static_cast<std::ptrdiff_t>(begin_args_), argv_.end());
}

CommandLine* CurrentProcessCommandLine() { return g_current_process_line; }

bool CommandLineInitialized() { return g_current_process_line != nullptr; }

// Returns false and leaves the existing line untouched when there is one. With `argc` at 0 or
// below, `argv` is not read and the program stays empty.
bool CommandLineInit(int argc, const char* const* argv) {
  if (g_current_process_line != nullptr) return false;
  g_current_process_line = new CommandLine();
  std::vector<std::string> texts;
  texts.reserve(argc > 0 ? static_cast<size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) texts.emplace_back(argv[i]);
  CommandLineInitFromArgv(*g_current_process_line, texts);
  return true;
}

// Discards the previous contents. `argv` must not be the line's own vector, because that is
// overwritten before the input is read.
void CommandLineInitFromArgv(CommandLine& line,
                             const std::vector<std::string>& argv) {
  line.argv_.assign(1, std::string());
  line.switches_.clear();
  line.begin_args_ = 1;
  if (argv.empty()) return;

  line.argv_[0] = TrimmedCopy(argv[0]);
  bool parse_switches = true;
  std::string name;
  std::string value;
  for (size_t i = 1; i < argv.size(); ++i) {
    std::string text = TrimmedCopy(argv[i]);
    // After the terminator, texts are kept as arguments even if they look like switches. {"app",
    // "x", "--a=1", "--", "--b"} is stored as app, --a=1, x, --, --b, with `begin_args_` 2 and
    // only "a" in the map.
    if (parse_switches && text == kSwitchTerminator) {
      parse_switches = false;
      CommandLineAppendArg(line, text);
    } else if (parse_switches && CommandLineParseSwitch(text, &name, &value)) {
      CommandLineAppendSwitchValue(line, name, value);
    } else {
      CommandLineAppendArg(line, text);
    }
  }
}

FilePath CommandLineGetProgram(const CommandLine& line) {
  return FilePath(line.argv()[0]);
}

bool CommandLineHasSwitch(const CommandLine& line, std::string_view name) {
  return FindSwitch(line, name) != nullptr;
}

// An empty result can mean no such switch, no value, or a value with non-ASCII bytes; the native
// form returns such bytes unchanged.
std::string CommandLineGetSwitchValue(const CommandLine& line,
                                      std::string_view name) {
  const std::string* value = FindSwitch(line, name);
  if (value == nullptr || !IsAllAscii(*value)) return std::string();
  return *value;
}

std::string CommandLineGetSwitchValueNative(const CommandLine& line,
                                            std::string_view name) {
  const std::string* value = FindSwitch(line, name);
  return value == nullptr ? std::string() : *value;
}

FilePath CommandLineGetSwitchValuePath(const CommandLine& line,
                                       std::string_view name) {
  return FilePath(CommandLineGetSwitchValueNative(line, name));
}

void CommandLineAppendSwitch(CommandLine& line, std::string_view name) {
  CommandLineAppendSwitchValue(line, name, std::string_view());
}

void CommandLineAppendSwitchValue(CommandLine& line, std::string_view name,
                                  std::string_view value) {
  const size_t prefix_length = SwitchPrefixLength(name);
  // A repeated switch replaces its value in the map, whereas the vector keeps both spellings in
  // order.
  line.switches_.insert_or_assign(std::string(name.substr(prefix_length)),
                                  std::string(value));

  std::string text;
  // A name without a prefix gets "--", and one that brings "-" or "--" keeps it: "foo" with "1"
  // becomes "--foo=1", "-v" stays "-v".
  if (prefix_length == 0) text.append(kSwitchTerminator);
  text.append(name);
  if (!value.empty()) {
    text.append(kSwitchValueSeparator);
    text.append(value);
  }
  // Switches stay in front of the arguments even when appended after them.
  line.argv_.insert(
      line.argv_.begin() + static_cast<std::ptrdiff_t>(line.begin_args_),
      std::move(text));
  // Moves past the new switch so that the next one lands behind it and the arguments still start
  // here.
  ++line.begin_args_;
}

void CommandLineAppendArg(CommandLine& line, std::string_view arg) {
  line.argv_.emplace_back(arg);
}

// Splits at the first "=", so "--a=b=c" gives "--a" and "b=c". The name keeps its prefix, which
// the append function strips for the map. A bare "-" or "--" is not a switch; on false both
// outputs are empty.
bool CommandLineParseSwitch(std::string_view text, std::string* name,
                            std::string* value) {
  name->clear();
  value->clear();
  const size_t prefix_length = SwitchPrefixLength(text);
  if (prefix_length == 0 || prefix_length == text.size()) return false;

  const size_t separator = text.find(kSwitchValueSeparator);
  *name = std::string(text.substr(0, separator));
  if (separator != std::string_view::npos) {
    *value = std::string(text.substr(separator + 1));
  }
  return true;
}

// Takes switches apart and joins them again, so "--foo=" comes out as "--foo"; from the terminator
// on, texts are copied as they are.
std::string CommandLineArgumentsString(const CommandLine& line) {
  std::string result;
  bool parse_switches = true;
  std::string name;
  std::string value;
  for (size_t i = 1; i < line.argv().size(); ++i) {
    const std::string& text = line.argv()[i];
    if (i > 1) result.push_back(' ');
    if (parse_switches && text == kSwitchTerminator) parse_switches = false;
    if (parse_switches && CommandLineParseSwitch(text, &name, &value)) {
      result.append(name);
      if (!value.empty()) {
        result.append(kSwitchValueSeparator);
        result.append(value);
      }
    } else {
      result.append(text);
    }
  }
  return result;
}

std::string CommandLineString(const CommandLine& line) {
  std::string result = line.argv()[0];
  const std::string arguments = CommandLineArgumentsString(line);
  if (!arguments.empty()) {
    result.push_back(' ');
    result.append(arguments);
  }
  return result;
}

// Works on a copy, so a test's changes do not reach the previous line. `current_` is built from
// `previous_`, which therefore has to be initialized first.
ScopedCommandLineForTesting::ScopedCommandLineForTesting()
    : previous_(g_current_process_line),
      current_(previous_ != nullptr ? new CommandLine(*previous_)
                                    : new CommandLine()) {
  g_current_process_line = current_;
}

// Scopes must end in reverse order of creation, which the check enforces. Pointers to the
// temporary line are invalid afterwards.
ScopedCommandLineForTesting::~ScopedCommandLineForTesting() {
  CHECK(g_current_process_line == current_);
  g_current_process_line = previous_;
  delete current_;
}

}  // namespace base
