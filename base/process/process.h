// Process: the id of another process (or of the calling one), with the
// operations the launcher's callers need: waiting with a time-out,
// terminating, and the creation time. A Process owns nothing; copy freely.

#ifndef BASE_PROCESS_PROCESS_H_
#define BASE_PROCESS_PROCESS_H_

#include <cstdint>

#include "base/time/time.h"

namespace base {

using ProcessId = int32_t;

// How a child ended, as GetTerminationStatus sees it.
enum class [[nodiscard]] TerminationStatus : int32_t {
  kExitedNormally = 0,    // exit status 0
  kExitedAbnormally = 1,  // non-zero exit status, or a signal not listed
                          // below; also when no status can be had (see
                          // GetTerminationStatus)
  kWasKilled = 2,         // SIGINT, SIGKILL or SIGTERM
  kCrashed = 3,           // SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                          // SIGSEGV or SIGSYS
  kStillRunning = 4,
  // Never produced here; reported by other layers.
  kLaunchFailed = 7,
  kWasKilledOther = 8,
  kEvictedForMemory = 10,
};

class Process {
 public:
  // The invalid Process (id 0).
  Process() = default;
  explicit Process(ProcessId pid) : pid_(pid) {}

  // The calling process.
  static Process Current();

  ProcessId Pid() const { return pid_; }
  bool IsValid() const { return pid_ != 0; }
  bool IsCurrent() const;
  Process Duplicate() const;

  // Sends SIGTERM; when `wait`, waits up to 60 seconds for the process to
  // end and then sends SIGKILL and waits without limit. An `exit_code` of 3
  // without `wait` sends SIGKILL at once. Returns whether the process was
  // (with `wait`: is known to be) terminated. An invalid Process is a fatal
  // check.
  [[nodiscard]] bool Terminate(int exit_code, bool wait) const;
  // Terminate, each signal sent as SignalProcessAndItsGroup sends it: for a
  // child started with LaunchOptions::own_process_group, whatever it started
  // in turn ends with it.
  [[nodiscard]] bool TerminateWithItsGroup(int exit_code, bool wait) const;

  // Waits until the process ends or `timeout` passes (negative means 0,
  // TimeDelta::Max() without limit). True when it ended; then `*exit_code`
  // (may be null) receives its exit status, or -1 when a signal ended it.
  // A process that is not a child of the caller cannot be reaped: the result
  // is then whether it has already disappeared, and no exit code is stored.
  // Waiting for the calling process returns false at once.
  [[nodiscard]] bool WaitForExitWithTimeout(TimeDelta timeout, int* exit_code) const;

  // When the process started; the null time when that cannot be read.
  WallTime CreationTime() const;

 private:
  ProcessId pid_ = 0;
};

// _exit(exit_code): no clean-up of any kind.
[[noreturn]] void TerminateCurrentProcessImmediately(int exit_code);

// Reaps child `pid` if it has ended, without blocking. `*exit_code`
// receives the raw wait status, or 0 when there is none (still running, or
// no status to be had). When waitpid fails (the process is not a child of
// the caller, or was reaped before) nothing is known about how it ended,
// and the result is kExitedAbnormally rather than a normal exit.
[[nodiscard]] TerminationStatus GetTerminationStatus(ProcessId pid, int* exit_code);

// Waits until `pid` has ended or `timeout` has passed, and leaves a child
// of the caller unreaped (a zombie), so that its id stays its own and
// names its group for a signal sent afterwards. True when it has ended; a
// process that is not a child of the caller counts as ended once it is
// gone from /proc.
[[nodiscard]] bool AwaitExitWithoutReaping(ProcessId pid, TimeDelta timeout);

// Sends `signal` to `pid` and, when `pid` leads a process group of its own
// (a child started with LaunchOptions::own_process_group), to every process
// of that group, so that what the child started in turn (the real program
// behind a wrapper script, which holds the child's descriptors) gets it
// too. Ids that kill() takes for a group or for every process (0 and
// below), 1, the caller and the caller's own group are never signalled.
// Returns whether the signal went out. The group is found through its
// leader, so this must come before the leader is reaped: a zombie still
// holds the group's id, which the system gives no other process meanwhile.
[[nodiscard]] bool SignalProcessAndItsGroup(ProcessId pid, int signal);

// The parent of `pid` from its "/proc" entry; -1 when that cannot be read.
ProcessId GetParentProcessId(ProcessId pid);

namespace internal {

// Process::Terminate with the time it gives the process between SIGTERM
// and SIGKILL (60 seconds there), so that the SIGKILL path can be tested.
[[nodiscard]] bool TerminateWithGracePeriod(ProcessId pid, int exit_code, bool wait,
                              TimeDelta grace_period);
// The same with every signal sent by SignalProcessAndItsGroup.
[[nodiscard]] bool TerminateWithItsGroupAndGracePeriod(ProcessId pid,
                                                       int exit_code, bool wait,
                                                       TimeDelta grace_period);

}  // namespace internal

}  // namespace base

#endif  // BASE_PROCESS_PROCESS_H_
