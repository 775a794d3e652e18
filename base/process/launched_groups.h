// The process groups this process started (children that lead a group of
// their own) that must not outlive it, each with the temporary directories
// it uses. When the process has to end at once, from a signal handler,
// EndLaunchedGroupsNow ends every such group whose leader has not been
// reaped and removes its directories, using system calls only.

#ifndef BASE_PROCESS_LAUNCHED_GROUPS_H_
#define BASE_PROCESS_LAUNCHED_GROUPS_H_

#include <cstddef>

#include "base/files/file_path.h"
#include "base/process/process.h"

namespace base {

// How many groups are kept at once; a record past that is refused.
inline constexpr size_t kMaxLaunchedGroups = 256;
// Longest directory path kept (with its terminating NUL); a longer one is
// not recorded, and so never removed from a signal handler.
inline constexpr size_t kMaxLaunchedGroupPath = 512;

// Any thread. Records child `leader`, which leads a group of its own, with
// up to two directories (empty paths are skipped) that go once it has
// ended. A slot whose leader is no longer a child of this process (it was
// reaped) is taken for the new record. False when nothing could be kept.
[[nodiscard]] bool RecordLaunchedGroup(ProcessId leader, const FilePath& dir1,
                                       const FilePath& dir2);

// Async-signal-safe. Sends SIGKILL to every recorded group whose leader is
// still a child of this process (alive or a zombie: a reaped leader's id
// may name another process, and its directories are left as its owner
// left them), waits up to `wait_ms` for those leaders to end, and removes
// the recorded directories of each one that did, or that its owner reaped
// meanwhile (not following symbolic links), within the same bound. Returns the number of groups signalled.
// Only one call does anything; a call made while another runs returns 0.
int EndLaunchedGroupsNow(int wait_ms);

namespace internal {

// Async-signal-safe: removes `path` and everything under it, not following
// symbolic links, giving up at CLOCK_MONOTONIC `deadline_ns`. True when it
// is gone.
bool RemoveTreeNow(const char* path, long long deadline_ns);

// Forgets every record, for tests.
void ForgetLaunchedGroupsForTesting();

}  // namespace internal

}  // namespace base

#endif  // BASE_PROCESS_LAUNCHED_GROUPS_H_
