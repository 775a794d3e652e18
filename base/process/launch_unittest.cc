/*
 * Launches real programs and checks what they saw through pipes and exit statuses. The usual path
 * is to remap a pipe's write end to a descriptor of the child, launch, close the parent's write
 * end, read to end of file and then wait for the exit. The close must come before the read, which
 * would otherwise wait for the parent's own copy. Tests that alter the process's environment,
 * signals, limits or standard input put them back after the launch. The last tests call
 * ForkWithFlags directly.
 */
#include "base/process/launch.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/strings/string_number_conversions.h"
#include "base/threading/platform_thread.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Bounds only the wait for the exit; a read before it lasts until the pipe's write ends are
// closed.
constexpr TimeDelta kChildTimeout = TimeDelta::FromSeconds(30);

// A pipe whose ends are close-on-exec, so only remaps hand them on.
struct Pipe {
  Pipe() {
    int ends[2];
    // EXPECT, because googletest's ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_end = ends[0];
    write_end = ends[1];
  }
  ~Pipe() {
    CloseWriteEnd();
    if (read_end >= 0) close(read_end);
  }
  void CloseWriteEnd() {
    if (write_end >= 0) close(write_end);
    // Marks the end as closed, so that a second call or the destructor does not close a number
    // that has since been given to another file.
    write_end = -1;
  }
  // Everything until end of file (close the write end first).
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    // End of file (0) and an error (-1) both end the loop.
    while ((n = read(read_end, buffer, sizeof(buffer))) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  int read_end = -1;
  int write_end = -1;
};

// Moves `descriptor` to a number at or above 100 (close-on-exec).
int MoveHigh(int descriptor) {
  const int high = fcntl(descriptor, F_DUPFD_CLOEXEC, 100);
  // Frees the low number. The original is closed even if the duplication failed, in which case the
  // caller gets -1.
  close(descriptor);
  return high;
}

// Takes descriptors 3 and 4 for the test and gives back whatever the test
// process had there.
class DescriptorsThreeAndFour {
 public:
  // Only saves what is there; 3 and 4 stay as they are until Place replaces them. The copies go to
  // 100 or above, clear of both slots.
  DescriptorsThreeAndFour() {
    for (int i = 0; i < 2; ++i) {
      saved_[i] = fcntl(3 + i, F_DUPFD_CLOEXEC, 100);  // -1 when not open.
    }
  }
  ~DescriptorsThreeAndFour() {
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] >= 0) {
        // Replaces and thereby closes what the test placed here, which also drops the parent's
        // hold on a pipe end.
        dup3(saved_[i], 3 + i, O_CLOEXEC);
        close(saved_[i]);
      } else {
        // The slot was free before, so closing it restores that state.
        close(3 + i);
      }
    }
  }
  // Puts `descriptor` (kept open) on `target` (3 or 4).
  void Place(int descriptor, int target) {
    // dup3 fails when both numbers are equal, so `descriptor` must not already be `target`. On
    // failure ASSERT leaves only this function, not the test.
    ASSERT_EQ(dup3(descriptor, target, O_CLOEXEC), target);
  }

 private:
  int saved_[2];
};

// Has no slash, so execvp looks it up in PATH.
std::string Python() { return "python3"; }

// The child reports, on its standard output, what it found.
constexpr char kReportScript[] = R"(
import os, sys
os.write(3, b'three')
os.write(4, b'four')
null, stdin = os.stat('/dev/null'), os.fstat(0)
try:
    os.fstat(int(sys.argv[1]))
    marker = 'open'
except OSError:
    marker = 'closed'
print(os.getpgrp() == os.getpid(),
      (null.st_rdev, null.st_ino) == (stdin.st_rdev, stdin.st_ino),
      os.environ.get('ZV_LAUNCH_KEEP'), os.environ.get('ZV_LAUNCH_DROP'),
      os.environ.get('ZV_LAUNCH_NEW'), marker)
sys.exit(3)
)";

// Covers in one launch the swap of two descriptors, the closing of an unmapped one, the null
// standard input, the environment changes and the new process group.
TEST(LaunchProcessTest, SwapsDescriptorsAndSetsUpTheChild) {
  Pipe first, second, output;
  // New pipes may well land on 3 or 4, where Place would overwrite them; at 100 and above they are
  // out of the way.
  first.write_end = MoveHigh(first.write_end);
  first.read_end = MoveHigh(first.read_end);
  second.write_end = MoveHigh(second.write_end);
  second.read_end = MoveHigh(second.read_end);
  output.write_end = MoveHigh(output.write_end);
  // Inheritable, not remapped: the child must not see it.
  const int marker = fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(marker, 0);

  // One variable should pass through unchanged and the other be removed by the empty value below.
  setenv("ZV_LAUNCH_KEEP", "kept", 1);
  setenv("ZV_LAUNCH_DROP", "dropped", 1);
  LaunchOptions options;
  options.environment_changes["ZV_LAUNCH_DROP"] = "";
  options.environment_changes["ZV_LAUNCH_NEW"] = "new";
  options.own_process_group = true;
  // The first entry's target is the second one's source, so the swap needs a temporary. The third
  // sends the script's print output to the pipe.
  options.descriptor_remaps = {{3, 4}, {4, 3}, {output.write_end, 1}};

  Process child;
  {
    // Holds 3 and 4 only around the launch, so the test's other work does not run with them
    // replaced.
    DescriptorsThreeAndFour slots;
    slots.Place(first.write_end, 3);
    slots.Place(second.write_end, 4);
    // From here 3 and 4 are the parent's only write ends of these pipes. If the high ones stayed
    // open, ReadAll would not reach end of file.
    first.CloseWriteEnd();
    second.CloseWriteEnd();
    // With -c the first argument after the script is sys.argv[1], here the number the script
    // probes with fstat.
    child = LaunchProcess({Python(), "-c", kReportScript,
                           FormatDecimal(marker)},
                          options);
  }  // Closes the parent's 3 and 4, so the pipes end with the child.
  unsetenv("ZV_LAUNCH_KEEP");
  unsetenv("ZV_LAUNCH_DROP");
  close(marker);
  output.CloseWriteEnd();
  ASSERT_TRUE(child.IsValid());

  // Descriptor 3 of the parent became 4 in the child and the other way.
  EXPECT_EQ(first.ReadAll(), "four");
  EXPECT_EQ(second.ReadAll(), "three");
  // In order: leads its own process group, standard input is /dev/null, the kept variable, None
  // for the removed one, the new one, and the marker found closed.
  EXPECT_EQ(output.ReadAll(), "True True kept None new closed\n");
  // A start value the script does not exit with, so a result that was not filled in cannot pass.
  int exit_code = -100;
  EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, &exit_code));
  EXPECT_EQ(exit_code, 3);
}

// Standard input is /dev/null in the child unless a remap puts something
// there, and the parent's descriptor 0 may itself be a remap's source: the
// child's 3 then gets what the parent had on 0, not /dev/null. A parent
// whose 0 is closed still gives its child /dev/null there.
constexpr char kStdinScript[] = R"(
import os
null, stdin = os.stat('/dev/null'), os.fstat(0)
three = os.read(3, 100) if os.path.exists('/proc/self/fd/3') else b'-'
print((null.st_rdev, null.st_ino) == (stdin.st_rdev, stdin.st_ino),
      three.decode())
)";

TEST(LaunchProcessTest, StandardInputIsNullAfterTheRemaps) {
  // Both rounds replace or close descriptor 0; this copy brings it back after each launch.
  const int saved_stdin = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 100);
  ASSERT_GE(saved_stdin, 0);
  for (bool stdin_closed : {false, true}) {
    SCOPED_TRACE(stdin_closed);
    Pipe input, output;
    input.read_end = MoveHigh(input.read_end);
    output.write_end = MoveHigh(output.write_end);
    // Five bytes fit in the pipe's buffer, so the write does not wait for a reader, and they stay
    // readable after the write end is closed.
    ASSERT_EQ(write(input.write_end, "hello", 5), 5);
    input.CloseWriteEnd();
    LaunchOptions options;
    options.descriptor_remaps = {{output.write_end, 1}};
    if (stdin_closed) {
      // The pipes are already open, so none of their ends can take the freed number 0.
      close(STDIN_FILENO);
    } else {
      ASSERT_EQ(dup2(input.read_end, STDIN_FILENO), STDIN_FILENO);
      // Number 0 is a source here but not a target, so the child must move it to 3 before
      // /dev/null replaces it.
      options.descriptor_remaps.push_back({STDIN_FILENO, 3});
    }
    Process child = LaunchProcess({Python(), "-c", kStdinScript}, options);
    // Restored before the checks on the child, which could leave the test early.
    ASSERT_EQ(dup3(saved_stdin, STDIN_FILENO, O_CLOEXEC), STDIN_FILENO);
    output.CloseWriteEnd();
    ASSERT_TRUE(child.IsValid());
    // With 0 closed nothing is remapped to 3, so the script finds no descriptor there and prints
    // "-".
    EXPECT_EQ(output.ReadAll(), stdin_closed ? "True -\n" : "True hello\n");
    int exit_code = -100;
    EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, &exit_code));
    EXPECT_EQ(exit_code, 0);
  }
  close(saved_stdin);
}

constexpr char kStateScript[] = R"(
import os, resource, sys
os.write(int(sys.argv[1]), b'inherited')
status = dict(line.split(':', 1) for line in open('/proc/self/status'))
print(os.getcwd())
print(status['NoNewPrivs'].strip())
soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
print(soft == hard)
)";

TEST(LaunchProcessTest, DirectoryPrivilegesLimitsAndIdentityRemaps) {
  ScopedTempDir directory;
  ASSERT_TRUE(directory.CreateUniqueTempDir("launch"));
  // The script prints os.getcwd(), which has symbolic links resolved, so the expected text is not
  // taken from GetPath() directly.
  const FilePath real_directory = MakeAbsoluteFilePath(directory.GetPath());
  Pipe identity, output;

  // Lower our soft core limit for the child to raise again.
  rlimit saved_core;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &saved_core), 0);
  rlimit lowered = saved_core;
  // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
  // again.
  lowered.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &lowered), 0);

  const std::vector<int32_t> limits = {RLIMIT_CORE};
  LaunchOptions options;
  options.current_directory = directory.GetPath();
  options.raise_limits = &limits;
  // An identity remap is not moved: it crosses exec only without
  // close-on-exec.
  options.descriptor_remaps = {{identity.write_end, identity.write_end},
                               {output.write_end, 1}};
  // The pipe was created close-on-exec. The flag belongs to each process's own descriptor table,
  // so clearing it in the child leaves the parent's set.
  options.descriptors_to_inherit = {identity.write_end};
  // The child ends before anything is read, so its output has to fit in the pipe's buffer; a few
  // short lines do.
  options.wait_for_exit = true;
  const Process child =
      LaunchProcess({Python(), "-c", kStateScript,
                     FormatDecimal(identity.write_end)},
                    options);
  // Put back before the checks, so a failing one does not leave the limit lowered for later tests.
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &saved_core), 0);
  identity.CloseWriteEnd();
  output.CloseWriteEnd();
  ASSERT_TRUE(child.IsValid());

  EXPECT_EQ(identity.ReadAll(), "inherited");
  // (With a hard core limit of 0 the raise cannot be seen.)
  EXPECT_EQ(output.ReadAll(), real_directory.value() + "\n1\nTrue\n");
  // wait_for_exit reaped it already.
  EXPECT_FALSE(PathExists(FilePath("/proc/" + FormatDecimal(child.Pid()))));
}

TEST(LaunchProcessTest, WaitForExitReturnsAfterTheChildEnded) {
  LaunchOptions options;
  options.wait_for_exit = true;
  const MonotonicTime start = MonotonicNow();
  const Process child = LaunchProcess({"sleep", "0.3"}, options);
  ASSERT_TRUE(child.IsValid());
  // Leaves 10 ms of slack below the 300 ms sleep.
  EXPECT_GE(MonotonicNow() - start, TimeDelta::FromMilliseconds(290));
  // waitpid fails for a child already reaped. It would return 0 for a running one and the id for
  // one waiting to be reaped.
  EXPECT_LT(waitpid(child.Pid(), nullptr, WNOHANG), 0);  // Reaped.
}

TEST(LaunchProcessTest, Environment) {
  struct Case {
    bool empty_base;
    EnvironmentChanges changes;
    std::string expected;  // Lines of env(1), in its order.
  } cases[] = {
      {true, {}, ""},
      {true, {{"B", ""}, {"A", "1"}}, "A=1\n"},
      {false, {{"ZV_LAUNCH_A", "x"}}, "ZV_LAUNCH_A=x\nZV_LAUNCH_B=base\n"},
      {false, {{"ZV_LAUNCH_B", ""}}, ""},
  };
  // Present in the parent for all cases: it must be missing over an empty base, stay beside an
  // added variable, and vanish when removed.
  setenv("ZV_LAUNCH_B", "base", 1);
  for (const Case& c : cases) {
    Pipe output;
    LaunchOptions options;
    // The programs below are given by absolute path, so starting them does not depend on a PATH in
    // the child's environment.
    options.start_with_empty_environment = c.empty_base;
    options.environment_changes = c.changes;
    options.descriptor_remaps = {{output.write_end, 1}};
    // env prints the whole environment; a shell filter keeps ours only.
    const std::vector<std::string> argv =
        c.empty_base ? std::vector<std::string>{"/usr/bin/env"}
                     : std::vector<std::string>{
                           "/bin/sh", "-c",
                           "/usr/bin/env | grep '^ZV_LAUNCH_' | sort; exit 0"};
    const Process child = LaunchProcess(argv, options);
    output.CloseWriteEnd();
    EXPECT_EQ(output.ReadAll(), c.expected);
    int exit_code = -1;
    EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, &exit_code));
    // The shell line ends in "exit 0", so its status does not depend on whether the filter matched
    // anything.
    EXPECT_EQ(exit_code, 0);
  }
  unsetenv("ZV_LAUNCH_B");
}

TEST(LaunchProcessTest, MissingProgramWritesTheErrorAndExits127) {
  Pipe errors;
  LaunchOptions options;
  // The remap is done before exec is tried, so the child's raw error lines go to the pipe.
  options.descriptor_remaps = {{errors.write_end, 2}};
  // The slash keeps execvp from searching PATH.
  const std::string program = "/nonexistent/zv-no-such-program";
  const Process child = LaunchProcess({program, "--flag"}, options);
  errors.CloseWriteEnd();
  ASSERT_TRUE(child.IsValid());
  // Only the first argument is reported; "--flag" does not appear.
  EXPECT_EQ(errors.ReadAll(),
            "LaunchProcess: failed to execvp:\n" + program + "\n");
  int exit_code = -1;
  EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, &exit_code));
  EXPECT_EQ(exit_code, 127);
}

TEST(LaunchProcessTest, ExecutablePathOverridesTheFirstArgument) {
  Pipe output;
  LaunchOptions options;
  // Decides which file is executed, while the argument list is passed on unchanged. The shell
  // therefore sees "zv-not-a-program" as its own name and prints it for $0.
  options.executable_path = FilePath("/bin/sh");
  options.descriptor_remaps = {{output.write_end, 1}};
  const Process child =
      LaunchProcess({"zv-not-a-program", "-c", "echo $0"}, options);
  output.CloseWriteEnd();
  EXPECT_EQ(output.ReadAll(), "zv-not-a-program\n");
  EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, nullptr));
}

TEST(LaunchProcessTest, SignalHandlersAndMaskAreReset) {
  // The parent ignores SIGTERM and blocks SIGUSR1; the child gets neither.
  struct sigaction ignore = {};
  // Exec resets caught signals by itself but keeps ignored ones ignored, so SIG_IGN shows whether
  // the child did its own reset.
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action;
  ASSERT_EQ(sigaction(SIGTERM, &ignore, &saved_action), 0);
  sigset_t block, saved_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  // LaunchProcess blocks all signals around the fork, so the child has to return to this mask,
  // SIGUSR1 included.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &saved_mask), 0);

  Pipe output;
  LaunchOptions options;
  options.descriptor_remaps = {{output.write_end, 1}};
  // Blocking an empty list changes nothing and returns the current mask. The second value printed
  // therefore tells whether SIGUSR1 is still blocked.
  const Process child = LaunchProcess(
      {Python(), "-c",
       "import signal\n"
       "print(signal.getsignal(signal.SIGTERM) == signal.SIG_DFL,\n"
       "      signal.SIGUSR1 in signal.pthread_sigmask(signal.SIG_BLOCK, []))\n"},
      options);
  // Mask and action are put back before the first check on the child.
  pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
  sigaction(SIGTERM, &saved_action, nullptr);
  output.CloseWriteEnd();
  // The mask is the parent's (restored), handlers are the defaults.
  EXPECT_EQ(output.ReadAll(), "True True\n");
  EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, nullptr));
}

TEST(LaunchProcessTest, CloneFlagsLaunchThroughClone) {
  Pipe output;
  LaunchOptions options;
  // A non-zero value takes the ForkWithFlags branch. Its low byte is empty, as required, since the
  // launch adds SIGCHLD itself.
  options.clone_flags = CLONE_SYSVSEM;  // Harmless to share.
  options.descriptor_remaps = {{output.write_end, 1}};
  const Process child = LaunchProcess({"/bin/echo", "cloned"}, options);
  output.CloseWriteEnd();
  EXPECT_EQ(output.ReadAll(), "cloned\n");
  int exit_code = -1;
  EXPECT_TRUE(child.WaitForExitWithTimeout(kChildTimeout, &exit_code));
  EXPECT_EQ(exit_code, 0);
}

// Pairs of a permitted and a forbidden bit show that one forbidden bit is enough. The low-byte
// cases reject even SIGCHLD, the signal the launch would add. The messages are regular
// expressions, hence the escaped parentheses and bars.
TEST(LaunchProcessDeathTest, ForbiddenCloneFlagsAreFatal) {
  const struct {
    uint32_t flags;
    const char* message;
  } kCases[] = {
      {CLONE_VM,
       "Check failed: !\\(options.clone_flags & \\(CLONE_SIGHAND \\| "
       "CLONE_THREAD \\| CLONE_VM\\)\\)\n"},
      {CLONE_SIGHAND | CLONE_SYSVSEM,
       "Check failed: !\\(options.clone_flags & \\(CLONE_SIGHAND \\| "
       "CLONE_THREAD \\| CLONE_VM\\)\\)\n"},
      {CLONE_THREAD,
       "Check failed: !\\(options.clone_flags & \\(CLONE_SIGHAND \\| "
       "CLONE_THREAD \\| CLONE_VM\\)\\)\n"},
      {CLONE_CHILD_SETTID,
       "Check failed: !\\(options.clone_flags & \\(CLONE_CHILD_CLEARTID \\| "
       "CLONE_CHILD_SETTID \\| CLONE_PARENT_SETTID\\)\\)\n"},
      {CLONE_PARENT_SETTID | CLONE_SYSVSEM,
       "Check failed: !\\(options.clone_flags & \\(CLONE_CHILD_CLEARTID \\| "
       "CLONE_CHILD_SETTID \\| CLONE_PARENT_SETTID\\)\\)\n"},
      {SIGCHLD, "Check failed: \\(options.clone_flags & 0xff\\) == 0\n"},
      {CLONE_SYSVSEM | SIGUSR1,
       "Check failed: \\(options.clone_flags & 0xff\\) == 0\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    LaunchOptions options;
    options.clone_flags = c.flags;
    // The checks precede the clone, so the process that dies is the one calling LaunchProcess and
    // /bin/true is not started.
    EXPECT_DEATH(LaunchProcess({"/bin/true"}, options), c.message);
  }
}

// The child cannot go on in a directory it was not meant to run in: it
// stops before exec with the check's text on its standard error.
TEST(LaunchProcessTest, MissingCurrentDirectoryStopsTheChild) {
  ScopedTempDir directory;
  ASSERT_TRUE(directory.CreateUniqueTempDir("launch"));
  Pipe errors, output;
  LaunchOptions options;
  // The parent directory exists and only the last component is absent, so chdir fails.
  options.current_directory = directory.GetPath().Append("missing");
  // The remaps come before chdir in the child, so the check's text reaches the first pipe.
  options.descriptor_remaps = {{errors.write_end, 2}, {output.write_end, 1}};
  const Process child = LaunchProcess({"/bin/echo", "ran"}, options);
  errors.CloseWriteEnd();
  output.CloseWriteEnd();
  ASSERT_TRUE(child.IsValid());
  EXPECT_EQ(errors.ReadAll(), "Check failed: chdir(current_directory) == 0\n");
  // Empty output shows that echo did not run.
  EXPECT_EQ(output.ReadAll(), "");
  int status = 0;
  // Uses waitpid for the raw status, which tells death by a signal from an ordinary exit.
  ASSERT_EQ(waitpid(child.Pid(), &status, 0), child.Pid());
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
}

TEST(ForkWithFlagsTest, ForksAndFillsTheParentSlot) {
  pid_t parent_slot = 0;
  // ForkWithFlags adds no exit signal of its own. Without SIGCHLD in the low byte a plain waitpid
  // would not wait for this child.
  const pid_t pid = ForkWithFlags(SIGCHLD | CLONE_PARENT_SETTID, &parent_slot,
                                  nullptr);
  // The child returns here on its copy of the stack and must leave at once, or it would run the
  // rest of the tests too.
  if (pid == 0) _exit(5);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(parent_slot, pid);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST(ForkWithFlagsTest, ChildAnswersWithItsOwnThreadId) {
  const PlatformThreadId parent_id = CurrentThreadId();  // Now cached.
  const pid_t pid = ForkWithFlags(SIGCHLD, nullptr, nullptr);
  // The child's only thread is its main thread, whose id equals the process id. A cached id from
  // the parent would differ and give status 1.
  if (pid == 0) _exit(CurrentThreadId() == getpid() ? 0 : 1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(parent_id, getpid());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child kept its parent's id";
}

TEST(ForkWithFlagsDeathTest, InvalidUsageIsFatal) {
  // CLONE_VM is refused whatever the slots are; the two calls after it fail because their flag's
  // slot is null.
  EXPECT_DEATH(ForkWithFlags(SIGCHLD | CLONE_VM, nullptr, nullptr),
               "Invalid usage of ForkWithFlags");
  EXPECT_DEATH(ForkWithFlags(SIGCHLD | CLONE_CHILD_SETTID, nullptr, nullptr),
               "Invalid usage of ForkWithFlags");
  EXPECT_DEATH(ForkWithFlags(SIGCHLD | CLONE_PARENT_SETTID, nullptr, nullptr),
               "Invalid usage of ForkWithFlags");
}

}  // namespace
}  // namespace base
