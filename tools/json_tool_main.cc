// json_tool: reads one JSON document with the runtime's reader and prints it
// with the runtime's writer.
//
//   json_tool [reader switches] [writer switches] [FILE]
//
// FILE absent or "-" reads standard input. On success the writer's text goes
// to standard output (compact text is followed by a LF) and the exit status
// is 0. A read error prints the reader's message, with its line and column,
// to standard error and exits with 1; bad usage exits with 2.

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "base/strings/string_number_conversions.h"

namespace {

// Also used when the value cannot be written out, not just for read errors.
constexpr int kExitReadError = 1;
constexpr int kExitUsage = 2;

struct OptionSwitch {
  const char* name;
  int bit;
};

// The switch tables feed both IsKnownSwitch and OptionBits, so a new entry is accepted and takes
// effect at once; only kUsage has to be extended by hand.
constexpr OptionSwitch kReaderSwitches[] = {
    {"trailing-commas", base::JSON_READ_TRAILING_COMMAS},
    {"replace-invalid-utf8", base::JSON_READ_REPLACE_INVALID_UTF8},
    {"comments", base::JSON_READ_COMMENTS},
    {"vt-escape", base::JSON_READ_VT_ESCAPE},
    {"hex-escape", base::JSON_READ_HEX_ESCAPE},
    {"raw-newlines", base::JSON_READ_RAW_NEWLINES},
};

constexpr OptionSwitch kWriterSwitches[] = {
    {"pretty", base::JSON_WRITE_PRETTY},
    {"integral-doubles-as-ints", base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS},
};

constexpr char kMaxDepthSwitch[] = "max-depth";
constexpr char kHelpSwitch[] = "help";

constexpr char kUsage[] =
    "usage: json_tool [switches] [FILE]\n"
    "Reads JSON from FILE (or standard input when FILE is absent or \"-\")\n"
    "and writes it back. Without reader switches the input must be strict\n"
    "JSON.\n"
    "reader switches:\n"
    "  --trailing-commas       accept one comma before \"]\" or \"}\"\n"
    "  --replace-invalid-utf8  turn invalid UTF-8 and lone surrogates into "
    "U+FFFD\n"
    "  --comments              accept // and /* */ comments\n"
    "  --vt-escape             accept the escape \\v\n"
    "  --hex-escape            accept the escape \\xHH\n"
    "  --raw-newlines          accept raw LF and CR inside strings\n"
    "  --max-depth=N           nesting limit (default 200, at least 1)\n"
    "writer switches:\n"
    "  --pretty                indented output\n"
    "  --integral-doubles-as-ints  write 3.0 as 3\n";

// Returns the exit status so that main can report and leave in one statement.
int UsageError(const std::string& problem) {
  fprintf(stderr, "json_tool: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

// Appends up to 64 KiB at a time until fread returns 0. That happens at the end of the file and on
// an error alike, so ferror tells the two apart; an empty file gives true and adds nothing.
bool ReadAll(FILE* file, std::string* contents) {
  char buffer[1 << 16];
  size_t read;
  while ((read = fread(buffer, 1, sizeof(buffer), file)) > 0)
    contents->append(buffer, read);
  return !ferror(file);
}

bool IsKnownSwitch(std::string_view name) {
  if (name == kMaxDepthSwitch || name == kHelpSwitch) return true;
  for (const OptionSwitch& option : kReaderSwitches)
    if (name == option.name) return true;
  for (const OptionSwitch& option : kWriterSwitches)
    if (name == option.name) return true;
  return false;
}

// Combines the bits of the switches present on the line: --comments --vt-escape gives
// JSON_READ_COMMENTS | JSON_READ_VT_ESCAPE. Only presence counts, not a value given with the
// switch. The auto parameter lets tables of different length share the function.
int OptionBits(const base::CommandLine& line, const auto& switches) {
  int bits = 0;
  for (const OptionSwitch& option : switches)
    if (base::CommandLineHasSwitch(line, option.name)) bits |= option.bit;
  return bits;
}

}  // namespace

int main(int argc, char** argv) {
  base::CommandLineInit(argc, argv);
  const base::CommandLine& line = *base::CurrentProcessCommandLine();
  // Comes before the check for unknown switches, so --help works next to a misspelt one.
  if (base::CommandLineHasSwitch(line, kHelpSwitch)) {
    fputs(kUsage, stdout);
    return 0;
  }
  for (const auto& [name, value] : line.switches()) {
    if (!IsKnownSwitch(name)) return UsageError("unknown switch --" + name);
  }

  uint64_t max_depth = base::JSON_MAX_DEPTH;
  if (base::CommandLineHasSwitch(line, kMaxDepthSwitch)) {
    std::string text = base::CommandLineGetSwitchValue(line, kMaxDepthSwitch);
    // 0 is a valid number to the parser, so it is refused separately.
    if (!base::ParseDecimalUInt64(text, &max_depth) || max_depth == 0)
      return UsageError("--max-depth needs a number of at least 1");
  }

  std::vector<std::string> args = line.GetArgs();
  if (args.size() > 1) return UsageError("at most one FILE");
  std::string path = args.empty() ? "-" : args[0];
  std::string input;
  // Binary mode keeps the bytes as they are, so the reader sees the file's real line ends.
  FILE* file = path == "-" ? stdin : fopen(path.c_str(), "rb");
  // A file that cannot be opened or read ends with the usage text and status 2, not with the 1 of
  // a JSON read error.
  if (!file) return UsageError("cannot open " + path);
  bool read_ok = ReadAll(file, &input);
  if (file != stdin) fclose(file);
  if (!read_ok) return UsageError("cannot read " + path);

  base::JsonReadResult result = base::JsonReadWithError(
      input, OptionBits(line, kReaderSwitches), max_depth);
  if (!result) {
    fprintf(stderr, "%s\n", result.error().message.c_str());
    return kExitReadError;
  }

  int write_options = OptionBits(line, kWriterSwitches);
  std::string output;
  // The writer's limit stays at JSON_MAX_DEPTH whatever --max-depth says. With --max-depth=300 and
  // the default of 200, a document 250 levels deep is read but fails here.
  if (!base::JsonWriteWithOptions(write_options, &output, base::JSON_MAX_DEPTH,
                                  result.value())) {
    // Only nesting can fail here: the reader produces no blobs.
    fprintf(stderr, "json_tool: the value is nested too deeply to write\n");
    return kExitReadError;
  }
  if (!(write_options & base::JSON_WRITE_PRETTY)) output.push_back('\n');
  fwrite(output.data(), 1, output.size(), stdout);
  // stdout is buffered, so a write error may show only at the flush; it then gives status 1.
  return fflush(stdout) == 0 ? 0 : kExitReadError;
}
