#include "base/process/process.h"

#include <errno.h>
#include <signal.h>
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
