// Readers of the kernel's per-process "stat" files and of the boot time in
// "/proc/stat". Every failure to read or parse reads as 0.

#ifndef BASE_PROCESS_PROC_STATS_H_
#define BASE_PROCESS_PROC_STATS_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/time/time.h"

namespace base {

// Field numbers of a "stat" text (see ParseProcStats).
inline constexpr size_t kProcStatPid = 0;
inline constexpr size_t kProcStatCommand = 1;
inline constexpr size_t kProcStatState = 2;
inline constexpr size_t kProcStatParentPid = 3;
inline constexpr size_t kProcStatStartTime = 21;

// "/proc/<pid>".
FilePath ProcDirectory(pid_t pid);

// Splits a "stat" text into fields: the id, the command name without its
// parentheses (it ends at the last ")" followed by a space, so names holding
// ") " survive whole), then each space-separated field that follows, trimmed
// of ASCII white space. False, leaving `*fields` cleared, for a text that is
// empty or lacks the " (" ... ") " frame.
[[nodiscard]] bool ParseProcStats(std::string_view text, std::vector<std::string>* fields);

// Field `index` of the "stat" file at `path` as a decimal 64-bit number; 0
// when the file cannot be read or parsed or the field is not a number. An
// index beyond the fields is a fatal check.
int64_t ReadProcStatField(const FilePath& path, size_t index);
// Of "/proc/<pid>/stat".
int64_t ReadProcPidStatField(pid_t pid, size_t index);
// Of "/proc/self/stat".
int64_t ReadProcSelfStatField(size_t index);

// When the machine booted ("btime" of "/proc/stat"); the null time when it
// cannot be read or is 0.
WallTime GetBootTime();

// `ticks` of the kernel's clock (sysconf(_SC_CLK_TCK) per second).
TimeDelta ClockTicksToDuration(int64_t ticks);

namespace internal {
// GetBootTime over a "/proc/stat" text.
WallTime BootTimeFromProcStat(std::string_view text);
}  // namespace internal

}  // namespace base

#endif  // BASE_PROCESS_PROC_STATS_H_
