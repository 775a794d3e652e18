#include "base/process/process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/process/launch.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

constexpr TimeDelta kChildTimeout = TimeDelta::FromSeconds(30);

Process Spawn(const std::string& shell_command) {
  return LaunchProcess({"/bin/sh", "-c", shell_command}, LaunchOptions());
}

// Polls GetTerminationStatus until the child is no longer running.
TerminationStatus StatusAfterExit(const Process& child, int* exit_code) {
  const MonotonicTime deadline = MonotonicNow() + kChildTimeout;
  TerminationStatus status;
  while ((status = GetTerminationStatus(child.Pid(), exit_code)) ==
             TerminationStatus::kStillRunning &&
         MonotonicNow() < deadline) {
    SleepFor(TimeDelta::FromMilliseconds(5));
  }
  return status;
}

// A child started through /bin/sh with `options` whose script prints the
// id of a process it started in the background ("$!") and then waits. The
// pid of that process lands in `*grandchild`.
Process SpawnWithGrandchild(const std::string& before_background,
                            const std::string& background,
                            const std::string& after_background,
                            LaunchOptions options, ProcessId* grandchild) {
  ScopedFile read_end, write_end;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, false));
  options.descriptor_remaps = {{write_end.Get(), 1}};
  const Process child = LaunchProcess(
      {"/bin/sh", "-c",
       before_background + background + " & " + after_background +
           " echo $!; wait"},
      options);
  write_end.Reset();
  std::string line;
  char byte;
  while (read(read_end.Get(), &byte, 1) == 1 && byte != '\n') line += byte;
  *grandchild = static_cast<ProcessId>(atoi(line.c_str()));
  EXPECT_GT(*grandchild, 1) << "no pid in " << line;
  return child;
}

// Waits up to kChildTimeout for `pid`, which need not be a child, to end
// (a zombie has ended); kills it and answers false when it still runs.
bool EndsInTime(ProcessId pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended = {fd, POLLIN, 0};
  const bool result =
      poll(&ended, 1, static_cast<int>(kChildTimeout.InMilliseconds())) == 1;
  close(fd);
  if (!result) kill(pid, SIGKILL);
  return result;
}

TEST(ProcessTest, IdentityOfTheCallingProcess) {
  const Process self = Process::Current();
  EXPECT_EQ(self.Pid(), getpid());
  EXPECT_TRUE(self.IsValid());
  EXPECT_TRUE(self.IsCurrent());
  EXPECT_TRUE(self.Duplicate().IsCurrent());
  EXPECT_FALSE(Process().IsValid());
  EXPECT_FALSE(Process(1).IsCurrent());
  EXPECT_EQ(Process(1234).Duplicate().Pid(), 1234);
  // A process cannot wait for itself.
  EXPECT_FALSE(self.WaitForExitWithTimeout(TimeDelta::FromSeconds(1), nullptr));
}

TEST(ProcessTest, WaitStoresTheExitCodeOrMinusOneForASignal) {
  int exit_code = -100;
  EXPECT_TRUE(Spawn("exit 3").WaitForExitWithTimeout(kChildTimeout, &exit_code));
  EXPECT_EQ(exit_code, 3);

  exit_code = -100;
  EXPECT_TRUE(
      Spawn("kill -TERM $$").WaitForExitWithTimeout(kChildTimeout, &exit_code));
  EXPECT_EQ(exit_code, -1);

  // Without limit.
  exit_code = -100;
  EXPECT_TRUE(Spawn("exit 0").WaitForExitWithTimeout(TimeDelta::Max(),
                                                     &exit_code));
  EXPECT_EQ(exit_code, 0);
}

TEST(ProcessTest, TimedOutWaitStoresNothingAndLeavesTheChild) {
  const Process child = Spawn("exec sleep 30");
  int exit_code = -100;
  const MonotonicTime start = MonotonicNow();
  EXPECT_FALSE(child.WaitForExitWithTimeout(TimeDelta::FromMilliseconds(300),
                                            &exit_code));
  const TimeDelta waited = MonotonicNow() - start;
  EXPECT_GE(waited, TimeDelta::FromMilliseconds(290));
  EXPECT_LT(waited, TimeDelta::FromSeconds(10));
  EXPECT_EQ(exit_code, -100);
  // Negative time-outs mean "do not wait".
  EXPECT_FALSE(child.WaitForExitWithTimeout(TimeDelta::FromSeconds(-5), nullptr));
  // Not reaped: still there to be terminated.
  EXPECT_EQ(GetTerminationStatus(child.Pid(), &exit_code),
            TerminationStatus::kStillRunning);
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(child.Terminate(0, true));
}

TEST(ProcessTest, WaitingForAProcessThatIsNotAChild) {
  // Our parent is not our child, and is not gone. (A process whose parent is
  // 0 reads as gone, so this needs a parent that has a parent.)
  if (GetParentProcessId(getppid()) > 0) {
    EXPECT_FALSE(Process(getppid()).WaitForExitWithTimeout(
        TimeDelta::FromMilliseconds(50), nullptr));
  }
  // A process that does not exist counts as ended, without an exit code.
  int exit_code = -100;
  EXPECT_TRUE(Process(0x7ffffff0).WaitForExitWithTimeout(
      TimeDelta::FromMilliseconds(50), &exit_code));
  EXPECT_EQ(exit_code, -100);
}

// Waiting on no process, or asking how it ended, leaves every child alone.
TEST(ProcessTest, NoProcessReapsNoChild) {
  const Process child = Spawn("exit 7");
  // Let it end first (waited for without reaping), so that a stray wait
  // could reap it.
  siginfo_t info = {};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.Pid()), &info,
                   WEXITED | WNOWAIT),
            0);
  int exit_code = -100;
  EXPECT_TRUE(Process().WaitForExitWithTimeout(
      TimeDelta::FromMilliseconds(50), &exit_code));
  EXPECT_EQ(exit_code, -100);
  int raw = -1;
  EXPECT_EQ(GetTerminationStatus(0, &raw), TerminationStatus::kExitedAbnormally);
  EXPECT_EQ(GetTerminationStatus(-1, &raw),
            TerminationStatus::kExitedAbnormally);
  EXPECT_EQ(raw, 0);
  // The child is still there to be reaped, with its own code.
  EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, &exit_code));
  EXPECT_EQ(exit_code, 7);
}

TEST(ProcessTest, TerminationStatuses) {
  struct Case {
    const char* command;
    TerminationStatus status;
    int raw_status;
  } cases[] = {
      {"exit 0", TerminationStatus::kExitedNormally, 0},
      {"exit 1", TerminationStatus::kExitedAbnormally, 256},
      {"kill -TERM $$", TerminationStatus::kWasKilled, SIGTERM},
      {"kill -INT $$", TerminationStatus::kWasKilled, SIGINT},
      {"kill -KILL $$", TerminationStatus::kWasKilled, SIGKILL},
      {"kill -ABRT $$", TerminationStatus::kCrashed, SIGABRT},
      {"kill -USR1 $$", TerminationStatus::kExitedAbnormally, SIGUSR1},
  };
  for (const Case& c : cases) {
    const Process child = Spawn(std::string("ulimit -c 0; ") + c.command);
    int raw = -1;
    EXPECT_EQ(StatusAfterExit(child, &raw), c.status) << c.command;
    EXPECT_EQ(raw & 0x7f7f, c.raw_status) << c.command;  // Without core bit.

    // Reaped already: there is no status to be had, which must not read as
    // a normal exit.
    EXPECT_EQ(GetTerminationStatus(child.Pid(), &raw),
              TerminationStatus::kExitedAbnormally);
    EXPECT_EQ(raw, 0);
  }
}

TEST(ProcessTest, ChildKilledBySegvIsACrash) {
  const Process child =
      LaunchProcess({"python3", "-c",
                     "import os, resource, signal\n"
                     "resource.setrlimit(resource.RLIMIT_CORE, (0, 0))\n"
                     "os.kill(os.getpid(), signal.SIGSEGV)\n"},
                    LaunchOptions());
  int raw = 0;
  EXPECT_EQ(StatusAfterExit(child, &raw), TerminationStatus::kCrashed);
  EXPECT_TRUE(WIFSIGNALED(raw));
  EXPECT_EQ(WTERMSIG(raw), SIGSEGV);
}

TEST(ProcessTest, TerminateEndsTheChild) {
  const Process polite = Spawn("exec sleep 30");
  EXPECT_TRUE(polite.Terminate(0, true));
  EXPECT_LT(waitpid(polite.Pid(), nullptr, WNOHANG), 0);  // Reaped.

  // Exit code 3 without waiting: SIGKILL, and the child stays to be reaped.
  const Process forced = Spawn("trap '' TERM; exec sleep 30");
  EXPECT_TRUE(forced.Terminate(3, false));
  int raw = 0;
  EXPECT_EQ(StatusAfterExit(forced, &raw), TerminationStatus::kWasKilled);
  EXPECT_EQ(WTERMSIG(raw), SIGKILL);

  // Nothing to signal.
  EXPECT_FALSE(Process(0x7ffffff0).Terminate(0, false));
}

TEST(ProcessTest, TerminateKillsAChildThatIgnoresSigterm) {
  ScopedFile ready_read, ready_write;
  ASSERT_TRUE(CreatePipe(&ready_read, &ready_write, false));
  LaunchOptions options;
  options.descriptor_remaps = {{ready_write.Get(), 1}};
  // SIGTERM stays ignored across exec; "ready" says the trap is in place.
  const Process stubborn = LaunchProcess(
      {"/bin/sh", "-c", "trap '' TERM; echo ready; exec sleep 30"}, options);
  ready_write.Reset();
  ASSERT_TRUE(stubborn.IsValid());
  char ready[6];
  ASSERT_TRUE(ReadFromFD(ready_read.Get(), ready, sizeof(ready)));

  // Only SIGKILL, after the grace period, can end it; Terminate then waits
  // until it is reaped.
  EXPECT_TRUE(internal::TerminateWithGracePeriod(
      stubborn.Pid(), 0, true, TimeDelta::FromMilliseconds(20)));
  EXPECT_LT(waitpid(stubborn.Pid(), nullptr, WNOHANG), 0);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessTest, WaitingWithoutReapingLeavesTheStatusToTheReaper) {
  const Process ended = Spawn("exit 3");
  EXPECT_TRUE(AwaitExitWithoutReaping(ended.Pid(), kChildTimeout));
  // Still a zombie of this process, and its group id still its own.
  EXPECT_EQ(getpgid(ended.Pid()), getpgrp());
  int raw = 0;
  EXPECT_EQ(waitpid(ended.Pid(), &raw, WNOHANG), ended.Pid());
  EXPECT_EQ(WEXITSTATUS(raw), 3);

  const Process running = Spawn("exec sleep 30");
  EXPECT_FALSE(AwaitExitWithoutReaping(running.Pid(), TimeDelta()));
  EXPECT_TRUE(running.Terminate(0, true));
  // Reaped by now: only its going from /proc counts.
  EXPECT_TRUE(AwaitExitWithoutReaping(running.Pid(), TimeDelta()));
}

TEST(ProcessTest, SignallingAGroupNeverReachesEveryProcessOrTheCaller) {
  // Signal 0 only asks whether a signal could go: kill() with 0, -1 or a
  // negative id answers yes for whole groups, which must never be asked.
  for (ProcessId pid : {0, -1, -getpgrp(), 1, getpid()})
    EXPECT_FALSE(SignalProcessAndItsGroup(pid, 0)) << pid;
}

TEST(ProcessTest, ALeaderTakesWhatItStartedAlong) {
  LaunchOptions options;
  options.own_process_group = true;
  ProcessId grandchild = 0;
  const Process leader =
      SpawnWithGrandchild("", "sleep 600", "", options, &grandchild);
  ASSERT_TRUE(SignalProcessAndItsGroup(leader.Pid(), SIGKILL));
  int raw = 0;
  ASSERT_EQ(waitpid(leader.Pid(), &raw, 0), leader.Pid());
  EXPECT_EQ(WTERMSIG(raw), SIGKILL);
  EXPECT_TRUE(EndsInTime(grandchild));
}

TEST(ProcessDeathTest, AChildOfTheCallersGroupIsSignalledAlone) {
  // Run in a child that leads a group of its own, so that a signal to the
  // group ends only it.
  EXPECT_EXIT(
      {
        setpgid(0, 0);
        ProcessId grandchild = 0;
        const Process child =
            SpawnWithGrandchild("", "sleep 600", "", {}, &grandchild);
        const bool sent = SignalProcessAndItsGroup(child.Pid(), SIGKILL);
        int raw = 0;
        const bool killed = waitpid(child.Pid(), &raw, 0) == child.Pid() &&
                            WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
        const bool grandchild_runs = kill(grandchild, 0) == 0;
        kill(grandchild, SIGKILL);
        _exit(sent && killed && grandchild_runs ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcessTest, TerminatingAGroupEndsWhatOutlivesItsLeader) {
  // The leader ends on SIGTERM; what it started ignores SIGTERM (ignored
  // when it was forked, and across its exec).
  LaunchOptions options;
  options.own_process_group = true;
  ProcessId grandchild = 0;
  const Process leader = SpawnWithGrandchild(
      "trap '' TERM; ", "sleep 600", "trap - TERM;", options, &grandchild);
  EXPECT_TRUE(internal::TerminateWithItsGroupAndGracePeriod(
      leader.Pid(), 0, true, kChildTimeout));
  EXPECT_LT(waitpid(leader.Pid(), nullptr, WNOHANG), 0);  // Reaped.
  EXPECT_TRUE(EndsInTime(grandchild));

  // Without waiting, exit code 3: SIGKILL to the whole group at once.
  const Process forced = SpawnWithGrandchild("", "sleep 600", "", options,
                                             &grandchild);
  EXPECT_TRUE(forced.TerminateWithItsGroup(3, false));
  int raw = 0;
  EXPECT_EQ(StatusAfterExit(forced, &raw), TerminationStatus::kWasKilled);
  EXPECT_TRUE(EndsInTime(grandchild));
}

TEST(ProcessDeathTest, TerminatingAnInvalidProcessIsFatal) {
  EXPECT_DEATH((void)Process().Terminate(0, false), "");
}

TEST(ProcessTest, ParentAndCreationTime) {
  const WallTime before = WallClockNow();
  const Process child = Spawn("exec sleep 30");
  EXPECT_EQ(GetParentProcessId(child.Pid()), getpid());
  EXPECT_EQ(GetParentProcessId(0x7ffffff0), -1);
  // Start times have clock-tick resolution and the boot time whole seconds.
  const WallTime created = child.CreationTime();
  EXPECT_GE(created, before - TimeDelta::FromSeconds(2));
  EXPECT_LE(created, WallClockNow() + TimeDelta::FromSeconds(2));
  EXPECT_TRUE(child.Terminate(0, true));

  EXPECT_LE(Process::Current().CreationTime(), WallClockNow() + TimeDelta::FromSeconds(2));
  EXPECT_FALSE(Process::Current().CreationTime().IsNull());
  EXPECT_TRUE(Process(0x7ffffff0).CreationTime().IsNull());
}

}  // namespace
}  // namespace base
