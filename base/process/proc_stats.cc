/*
 * Turns the kernel's stat text into numbers, durations and a boot time. The numeric readers all
 * end in ReadProcStatField, which reads the file, splits it with ParseProcStats and converts one
 * field; the boot time is searched for by key instead. Only the clock rate is kept between calls,
 * so two field reads open the file twice and may see different moments.
 */
#include "base/process/proc_stats.h"

#include <unistd.h>

#include "base/check.h"
#include "base/check_op.h"
#include "base/files/file_util.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/threading/thread_restrictions.h"

namespace base {

namespace {

// The whole file, or "" when it cannot be read. /proc files report a size of
// 0, so this reads to the end whatever the size says.
std::string ReadProcFile(const FilePath& path) {
  ScopedAllowBlocking allow_blocking(FROM_HERE);
  std::string contents;
  if (!ReadFileToString(path, &contents)) return std::string();
  return contents;
}

// Asked of the system once, on first use; the check keeps the divisor in ClockTicksToDuration
// above zero.
int64_t ClockTicksPerSecond() {
  static const int64_t ticks = [] {
    const long value = sysconf(_SC_CLK_TCK);
    CHECK_GT(value, 0) << "sysconf(_SC_CLK_TCK)";
    return static_cast<int64_t>(value);
  }();
  return ticks;
}

}  // namespace

FilePath ProcDirectory(pid_t pid) {
  return FilePath("/proc").Append(FormatDecimal(static_cast<int32_t>(pid)));
}

bool ParseProcStats(std::string_view text, std::vector<std::string>* fields) {
  fields->clear();
  if (text.empty()) return false;
  const size_t open = text.find(" (");
  // The command name may itself hold ") ": it ends at the last one.
  const size_t close = text.rfind(") ");
  // In "12 cat) R (1" the opening is found at 9 and the closing at 6; without the last test the
  // name's length would wrap around as a size_t. An empty name, "()", gives close == open + 2 and
  // passes.
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close < open + 2) {
    return false;
  }
  fields->emplace_back(text.substr(0, open));
  fields->emplace_back(text.substr(open + 2, close - (open + 2)));
  // Empty pieces are kept so that later fields hold their index; trimming takes the newline off
  // the last one.
  for (std::string_view piece :
       SplitTextViews(text.substr(close + 2), " ",
                      WhitespaceHandling::kTrimWhitespace,
                      SplitResultMode::kKeepEmpty)) {
    fields->emplace_back(piece);
  }
  return true;
}

int64_t ReadProcStatField(const FilePath& path, size_t index) {
  const std::string text = ReadProcFile(path);
  if (text.empty()) return 0;
  std::vector<std::string> fields;
  if (!ParseProcStats(text, &fields)) return 0;
  // Reached only once the text has parsed, so a process that is gone gives 0 even for an index
  // that is too large.
  CHECK_LT(index, fields.size());
  int64_t value;
  if (!ParseDecimalInt64(fields[index], &value)) return 0;
  return value;
}

int64_t ReadProcPidStatField(pid_t pid, size_t index) {
  return ReadProcStatField(ProcDirectory(pid).Append("stat"), index);
}

int64_t ReadProcSelfStatField(size_t index) {
  return ReadProcStatField(FilePath("/proc/self/stat"), index);
}

WallTime GetBootTime() {
  return internal::BootTimeFromProcStat(ReadProcFile(FilePath("/proc/stat")));
}

TimeDelta ClockTicksToDuration(int64_t ticks) {
  const int64_t rate = ClockTicksPerSecond();
  // Split so that ticks * 1e6 cannot overflow.
  const int64_t whole_seconds = ticks / rate;
  // At 100 ticks per second, 350 ticks give 3 whole seconds and a rest of 50, which adds 500000
  // microseconds.
  const int64_t rest = ticks % rate;
  return TimeDelta::FromSeconds(whole_seconds) +
         TimeDelta::FromMicroseconds(rest * 1000000 / rate);
}

namespace internal {

WallTime BootTimeFromProcStat(std::string_view text) {
  if (text.empty()) return WallTime();
  StringViewPairs pairs;
  // Partial results count: a malformed line elsewhere does not hide btime.
  (void)SplitKeyValueViewPairs(text, ' ', '\n', &pairs);
  for (const auto& [key, value] : pairs) {
    if (key != "btime") continue;
    int32_t seconds;
    // The first btime line decides: a bad value there ends the search with the null time.
    if (!ParseDecimalInt32(value, &seconds) || seconds == 0) return WallTime();
    return WallTime::UnixEpoch() + TimeDelta::FromSeconds(seconds);
  }
  return WallTime();
}

}  // namespace internal

}  // namespace base
