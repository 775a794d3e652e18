// Starting a child program: LaunchProcess forks (or clones), prepares the
// child's standard input, descriptors, signals, limits, process group,
// environment and directory, and execs the program.
//
//   LaunchOptions options;
//   options.descriptor_remaps = {{pipe_write_end, STDOUT_FILENO}};
//   options.environment_changes["LANG"] = "C";
//   Process child = LaunchProcess({"/bin/ls", "-l"}, options);
//
// Between fork and exec the child neither allocates nor locks (everything
// it needs is built beforehand) and reports problems only with raw writes
// to standard error. A child that cannot reach the program ends with exit
// status 127.

#ifndef BASE_PROCESS_LAUNCH_H_
#define BASE_PROCESS_LAUNCH_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/process/environment_block.h"
#include "base/process/process.h"

namespace base {

struct LaunchOptions {
  // LaunchProcess returns only after the child has ended (and was reaped).
  bool wait_for_exit = false;
  // The child's working directory; empty keeps the parent's.
  FilePath current_directory;
  // (source, target): descriptor `source` of the parent becomes `target` in
  // the child. Every other descriptor from 3 up is closed; 0 is /dev/null
  // unless remapped, 1 and 2 are the parent's unless remapped.
  std::vector<std::pair<int32_t, int32_t>> descriptor_remaps;
  // Applied over the parent's environment (or over an empty one).
  EnvironmentChanges environment_changes;
  bool start_with_empty_environment = false;
  // Extra clone(2) flags; 0 forks plainly. Flags that share memory, signal
  // handlers or thread ids, and a signal number in the low byte, are fatal.
  uint32_t clone_flags = 0;
  // When false the child sets PR_SET_NO_NEW_PRIVS.
  bool permit_privilege_gain = false;
  // The child gets SIGKILL when the parent dies.
  bool die_with_parent = false;
  // Descriptors whose close-on-exec flag the child clears (for identity
  // remaps, which are not moved).
  std::vector<int32_t> descriptors_to_inherit;
  // The program to exec; empty means the first argument.
  FilePath executable_path;
  // Resource ids (RLIMIT_*) whose soft limit the child raises to the hard
  // one. Not owned; null for none.
  const std::vector<int32_t>* raise_limits = nullptr;
  // The child leads a new process group.
  bool own_process_group = false;
};

// Starts `argv` (program first). Returns the child, or an invalid Process
// when fork or clone failed.
Process LaunchProcess(const std::vector<std::string>& argv,
                      const LaunchOptions& options);

// clone(2) used like fork(2) with extra `flags`: the child continues on a
// copy of the caller's stack and memory. Returns the child's id in the
// parent, 0 in the child, -1 on failure. CLONE_VM and CLONE_SETTLS, and
// thread-id flags without their slot, are fatal.
pid_t ForkWithFlags(uint64_t flags, pid_t* parent_tid, pid_t* child_tid);

}  // namespace base

#endif  // BASE_PROCESS_LAUNCH_H_
