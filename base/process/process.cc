#include "base/process/process.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "base/check.h"
#include "base/check_op.h"
#include "base/process/proc_stats.h"
#include "base/trace_event/trace_event.h"

namespace base {

namespace {

constexpr TimeDelta kTerminateGracePeriod = TimeDelta::FromSeconds(60);
constexpr TimeDelta kFirstPollSleep = TimeDelta::FromMicroseconds(1024);
constexpr TimeDelta kLongestPollSleep = TimeDelta::FromMicroseconds(262144);

pid_t WaitpidNoEintr(pid_t pid, int* status, int flags) {
  pid_t result;
  do {
    result = waitpid(pid, status, flags);
  } while (result == -1 && errno == EINTR);
  return result;
}

// Polls with WNOHANG, sleeping 1 ms at first and doubling the sleep on
// every fourth poll up to 262 ms, until the child is reaped, waitpid fails
// or `timeout` has passed. Returns waitpid's last result.
pid_t PollForExit(pid_t pid, int* status, TimeDelta timeout) {
  pid_t result = WaitpidNoEintr(pid, status, WNOHANG);
  const MonotonicTime deadline = MonotonicNow() + timeout;
  TimeDelta max_sleep = kFirstPollSleep;
  int polls = 0;
  while (result == 0) {
    const MonotonicTime now = MonotonicNow();
    if (now > deadline) break;
    const TimeDelta sleep = std::min(deadline - now, max_sleep);
    usleep(static_cast<useconds_t>(sleep.InMicroseconds()));
    result = WaitpidNoEintr(pid, status, WNOHANG);
    if (max_sleep < kLongestPollSleep && (polls++ % 4) == 0) {
      max_sleep = max_sleep * 2;
    }
  }
  return result;
}

// True when the process ended: reaped (then `*exit_code` is set), or gone
// from /proc (then nothing is known about how it ended).
bool WaitForExitCore(ProcessId pid, std::optional<int>* exit_code,
                     TimeDelta timeout) {
  if (pid == getpid()) return false;
  // No process: waitpid would take 0 or a negative id for a process group
  // and reap some other child. Like one that does not exist, it has ended.
  if (pid <= 0) return true;
  TRACE_EVENT("base", "Process::WaitForExitWithTimeout");
  // Read before the wait: afterwards a reaped child has no entry either.
  const bool gone = GetParentProcessId(pid) < 0;

  int status = 0;
  pid_t result;
  if (timeout.IsMax()) {
    result = WaitpidNoEintr(pid, &status, 0);
  } else {
    result = PollForExit(pid, &status, timeout);
  }
  if (result <= 0) return gone;
  *exit_code = WIFSIGNALED(status) ? -1 : WEXITSTATUS(status);
  return true;
}

}  // namespace

Process Process::Current() { return Process(getpid()); }

bool Process::IsCurrent() const { return pid_ == getpid(); }

Process Process::Duplicate() const {
  if (IsCurrent()) return Current();
  return Process(pid_);
}

bool Process::Terminate(int exit_code, bool wait) const {
  CHECK_GT(pid_, 0) << "terminating an invalid process";
  return internal::TerminateWithGracePeriod(pid_, exit_code, wait,
                                            kTerminateGracePeriod);
}

bool Process::TerminateWithItsGroup(int exit_code, bool wait) const {
  CHECK_GT(pid_, 0) << "terminating an invalid process";
  return internal::TerminateWithItsGroupAndGracePeriod(pid_, exit_code, wait,
                                                       kTerminateGracePeriod);
}

bool Process::WaitForExitWithTimeout(TimeDelta timeout, int* exit_code) const {
  timeout = std::max(timeout, TimeDelta());
  std::optional<int> local_exit_code;
  const bool exited = WaitForExitCore(pid_, &local_exit_code, timeout);
  if (exited && exit_code != nullptr && local_exit_code) {
    *exit_code = *local_exit_code;
  }
  return exited;
}

WallTime Process::CreationTime() const {
  const int64_t ticks = IsCurrent()
                            ? ReadProcSelfStatField(kProcStatStartTime)
                            : ReadProcPidStatField(pid_, kProcStatStartTime);
  if (ticks == 0) return WallTime();
  const TimeDelta since_boot = ClockTicksToDuration(ticks);
  const WallTime boot = GetBootTime();
  if (boot.IsNull()) return WallTime();
  return boot + since_boot;
}

void TerminateCurrentProcessImmediately(int exit_code) { _exit(exit_code); }

namespace internal {

bool TerminateWithGracePeriod(ProcessId pid, int exit_code, bool wait,
                              TimeDelta grace_period) {
  if (exit_code == 3 && !wait) return kill(pid, SIGKILL) == 0;

  const bool sent = kill(pid, SIGTERM) == 0;
  if (!wait || !sent) return sent;
  std::optional<int> ignored;
  if (WaitForExitCore(pid, &ignored, grace_period)) return true;
  if (kill(pid, SIGKILL) != 0) return false;
  return WaitForExitCore(pid, &ignored, TimeDelta::Max());
}

bool TerminateWithItsGroupAndGracePeriod(ProcessId pid, int exit_code,
                                         bool wait, TimeDelta grace_period) {
  if (exit_code == 3 && !wait) return SignalProcessAndItsGroup(pid, SIGKILL);

  const bool sent = SignalProcessAndItsGroup(pid, SIGTERM);
  if (!wait || !sent) return sent;
  // The leader stays unreaped until the group has had its SIGKILL: its id
  // names the group only while it is there.
  (void)AwaitExitWithoutReaping(pid, grace_period);
  // What is left of the group after the grace, or after its leader, goes:
  // a wrapper that ends on SIGTERM does not take a child that ignores it
  // along.
  (void)SignalProcessAndItsGroup(pid, SIGKILL);
  std::optional<int> ignored;
  return WaitForExitCore(pid, &ignored, TimeDelta::Max());
}

}  // namespace internal

TerminationStatus GetTerminationStatus(ProcessId pid, int* exit_code) {
  if (pid <= 0) {
    // Not a process (waitpid would read it as a group and reap another
    // child): how it ended is unknown.
    *exit_code = 0;
    return TerminationStatus::kExitedAbnormally;
  }
  int status = 0;
  const pid_t result = WaitpidNoEintr(pid, &status, WNOHANG);
  if (result == 0) {
    *exit_code = 0;
    return TerminationStatus::kStillRunning;
  }
  if (result < 0) {
    // Not our child, or reaped already: how it ended is unknown, which must
    // not read as a clean exit.
    *exit_code = 0;
    return TerminationStatus::kExitedAbnormally;
  }
  *exit_code = status;
  if (WIFSIGNALED(status)) {
    switch (WTERMSIG(status)) {
      case SIGILL:
      case SIGTRAP:
      case SIGABRT:
      case SIGBUS:
      case SIGFPE:
      case SIGSEGV:
      case SIGSYS:
        return TerminationStatus::kCrashed;
      case SIGINT:
      case SIGKILL:
      case SIGTERM:
        return TerminationStatus::kWasKilled;
      default:
        // Ended by a signal all the same: not a normal exit.
        return TerminationStatus::kExitedAbnormally;
    }
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return TerminationStatus::kExitedAbnormally;
  }
  return TerminationStatus::kExitedNormally;
}

bool AwaitExitWithoutReaping(ProcessId pid, TimeDelta timeout) {
  if (pid <= 0 || pid == getpid()) return false;
  const MonotonicTime deadline = MonotonicNow() + std::max(timeout, TimeDelta());
  TimeDelta max_sleep = kFirstPollSleep;
  int polls = 0;
  while (true) {
    siginfo_t info = {};
    int result;
    do {
      result = waitid(P_PID, static_cast<id_t>(pid), &info,
                      WEXITED | WNOHANG | WNOWAIT);
    } while (result == -1 && errno == EINTR);
    if (result == 0 && info.si_pid == pid) return true;
    // Not a child of the caller (or reaped already): only its going from
    // /proc can be seen.
    if (result == -1 && GetParentProcessId(pid) < 0) return true;
    const MonotonicTime now = MonotonicNow();
    if (now >= deadline) return false;
    const TimeDelta sleep = std::min(deadline - now, max_sleep);
    usleep(static_cast<useconds_t>(sleep.InMicroseconds()));
    if (max_sleep < kLongestPollSleep && (polls++ % 4) == 0)
      max_sleep = max_sleep * 2;
  }
}

bool SignalProcessAndItsGroup(ProcessId pid, int signal) {
  // 0 and -1 reach groups or every process; 1 is init.
  if (pid <= 1 || pid == getpid()) return false;
  const pid_t group = getpgid(pid);
  if (group == pid && group != getpgrp()) return kill(-group, signal) == 0;
  return kill(pid, signal) == 0;
}

ProcessId GetParentProcessId(ProcessId pid) {
  const int64_t parent = ReadProcPidStatField(pid, kProcStatParentPid);
  if (parent == 0) return -1;
  CHECK(parent >= std::numeric_limits<ProcessId>::min() &&
        parent <= std::numeric_limits<ProcessId>::max())
      << "parent id " << parent;
  return static_cast<ProcessId>(parent);
}

}  // namespace base
