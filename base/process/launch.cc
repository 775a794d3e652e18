#include "base/process/launch.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/check.h"
#include "base/logging.h"
#include "base/process/descriptor_shuffle.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/trace_event/trace_event.h"

extern char** environ;

namespace base {

namespace {

constexpr char kSigmaskCheckFailed[] =
    "Check failed: pthread_sigmask(SIG_SETMASK, &new_sigmask, &old_sigmask) "
    "== 0\n";

// The raw fatal checks of the launch, spelled out because the child may not
// format text: it neither allocates nor takes locks.
constexpr char kCloneSharesStateCheckFailed[] =
    "Check failed: !(options.clone_flags & (CLONE_SIGHAND | CLONE_THREAD | "
    "CLONE_VM))\n";
constexpr char kCloneThreadIdSlotsCheckFailed[] =
    "Check failed: !(options.clone_flags & (CLONE_CHILD_CLEARTID | "
    "CLONE_CHILD_SETTID | CLONE_PARENT_SETTID))\n";
constexpr char kCloneExitSignalCheckFailed[] =
    "Check failed: (options.clone_flags & 0xff) == 0\n";
constexpr char kChdirCheckFailed[] =
    "Check failed: chdir(current_directory) == 0\n";

void SetSignalMask(const sigset_t& mask, sigset_t* previous) {
  if (pthread_sigmask(SIG_SETMASK, &mask, previous) != 0) {
    RawFatalCheck(kSigmaskCheckFailed);
  }
}

// The kernel's struct sigaction for rt_sigaction, with its 8-byte mask.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};

// Sets every catchable signal's handler to the default, through the system
// call itself: the C library's sigaction may not know every signal number.
void ResetSignalHandlersToDefault() {
  for (int signal_number = 1;; ++signal_number) {
    KernelSigaction action = {};
    if (syscall(SYS_rt_sigaction, signal_number, nullptr, &action,
                sizeof(action.mask)) != 0) {
      if (errno == EINVAL) return;  // Past the last signal.
      WriteRawLogLine(LOGGING_FATAL, "sigaction (get) failed.");
    }
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    action.handler = reinterpret_cast<void*>(SIG_DFL);
    action.restorer = nullptr;
    if (syscall(SYS_rt_sigaction, signal_number, &action, nullptr,
                sizeof(action.mask)) != 0) {
      WriteRawLogLine(LOGGING_FATAL, "sigaction (set) failed.");
    }
  }
}

[[noreturn]] void ExitChild() { _exit(127); }

// Everything the child needs, built by the parent before the fork.
struct ChildPlan {
  const LaunchOptions* options;
  char* const* argv;
  const char* program;
  const char* current_directory;
  char** environment;  // Null: keep the parent's.
  std::vector<DescriptorShuffleEntry>* remap_entries;
  std::vector<DescriptorShuffleEntry>* kept_entries;
  sigset_t old_sigmask;
};

void ClearCloseOnExec(const std::vector<int32_t>& descriptors) {
  for (int32_t descriptor : descriptors) {
    const int flags = fcntl(descriptor, F_GETFD);
    if (flags == -1 ||
        ((flags & FD_CLOEXEC) &&
         fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC) == -1)) {
      WriteRawLogLine(LOGGING_WARNING, "Failed to remove FD_CLOEXEC flag");
    }
  }
}

void RedirectStdinToDevNull() {
  int null_descriptor;
  do {
    null_descriptor = open("/dev/null", O_RDONLY);
  } while (null_descriptor == -1 && errno == EINTR);
  if (null_descriptor < 0) {
    WriteRawLogLine(LOGGING_ERROR, "Failed to open /dev/null");
    ExitChild();
  }
  // With descriptor 0 closed the open lands on it, and it stays.
  if (null_descriptor == STDIN_FILENO) return;
  int result;
  do {
    result = dup2(null_descriptor, STDIN_FILENO);
  } while (result == -1 && errno == EINTR);
  if (result != STDIN_FILENO) {
    WriteRawLogLine(LOGGING_ERROR, "Failed to dup /dev/null for stdin");
    ExitChild();
  }
  close(null_descriptor);
}

bool IsRemapTarget(const LaunchOptions& options, int descriptor) {
  for (const auto& [source, target] : options.descriptor_remaps) {
    if (target == descriptor) return true;
  }
  return false;
}

void RaiseLimits(const std::vector<int32_t>& resources) {
  for (int32_t resource : resources) {
    rlimit limit;
    if (getrlimit(resource, &limit) != 0) {
      WriteRawLogLine(LOGGING_WARNING, "getrlimit failed");
      continue;
    }
    if (limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      if (setrlimit(resource, &limit) != 0) {
        WriteRawLogLine(LOGGING_WARNING, "setrlimit failed");
      }
    }
  }
}

// The forked child: from here to exec nothing may allocate or lock.
[[noreturn]] void RunChild(ChildPlan& plan) {
  const LaunchOptions& options = *plan.options;
  ClearCloseOnExec(options.descriptors_to_inherit);
  // A closed descriptor 0 gets /dev/null now, so that nothing the remaps
  // open lands there.
  if (fcntl(STDIN_FILENO, F_GETFD) == -1) RedirectStdinToDevNull();
  if (options.own_process_group && setpgid(0, 0) < 0) {
    WriteRawLogLine(LOGGING_ERROR, "setpgid failed");
    ExitChild();
  }
  if (options.raise_limits != nullptr) RaiseLimits(*options.raise_limits);
  ResetSignalHandlersToDefault();
  SetSignalMask(plan.old_sigmask, nullptr);

  // The lists were reserved for exactly these entries: no allocation.
  for (const auto& [source, target] : options.descriptor_remaps) {
    plan.remap_entries->push_back({source, target, false});
    plan.kept_entries->push_back({source, target, false});
  }
  if (plan.environment != nullptr) environ = plan.environment;

  SystemDescriptorMover mover;
  if (!RemapDescriptors(*plan.remap_entries, mover)) ExitChild();
  CloseUnmappedDescriptors(*plan.kept_entries);
  // Standard input is /dev/null unless a remap put something there; it is
  // replaced only after the remaps, which may take the parent's descriptor
  // 0 as a source.
  if (!IsRemapTarget(options, STDIN_FILENO)) RedirectStdinToDevNull();

  if (!options.permit_privilege_gain &&
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 && errno != EPERM &&
      errno != EINVAL) {
    WriteRawLogLine(LOGGING_FATAL, "prctl(PR_SET_NO_NEW_PRIVS) failed");
  }
  if (options.die_with_parent && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
    WriteRawLogLine(LOGGING_ERROR, "prctl(PR_SET_PDEATHSIG) failed");
    ExitChild();
  }
  if (plan.current_directory != nullptr) {
    if (chdir(plan.current_directory) != 0) RawFatalCheck(kChdirCheckFailed);
  }

  if (plan.program != nullptr) execvp(plan.program, plan.argv);
  WriteRawLogLine(LOGGING_ERROR, "LaunchProcess: failed to execvp:");
  if (plan.argv[0] != nullptr) WriteRawLogLine(LOGGING_ERROR, plan.argv[0]);
  ExitChild();
}

pid_t ForkForLaunch(const LaunchOptions& options) {
  if (options.clone_flags == 0) return fork();
  // The child must not share the parent's memory, signal handlers or thread
  // group: it runs the parent's code on a copy of the stack until exec.
  if (options.clone_flags & (CLONE_SIGHAND | CLONE_THREAD | CLONE_VM))
    RawFatalCheck(kCloneSharesStateCheckFailed);
  // There are no thread-id slots to fill.
  if (options.clone_flags &
      (CLONE_CHILD_CLEARTID | CLONE_CHILD_SETTID | CLONE_PARENT_SETTID))
    RawFatalCheck(kCloneThreadIdSlotsCheckFailed);
  // The low byte is the exit signal, which is always SIGCHLD.
  if ((options.clone_flags & 0xff) != 0)
    RawFatalCheck(kCloneExitSignalCheckFailed);
  return ForkWithFlags(options.clone_flags | SIGCHLD, nullptr, nullptr);
}

}  // namespace

Process LaunchProcess(const std::vector<std::string>& argv,
                      const LaunchOptions& options) {
  TRACE_EVENT("base", "LaunchProcess");
  std::vector<DescriptorShuffleEntry> remap_entries;
  std::vector<DescriptorShuffleEntry> kept_entries;
  remap_entries.reserve(options.descriptor_remaps.size());
  kept_entries.reserve(options.descriptor_remaps.size());

  std::vector<char*> argv_pointers;
  argv_pointers.reserve(argv.size() + 1);
  for (const std::string& argument : argv) {
    argv_pointers.push_back(const_cast<char*>(argument.c_str()));
  }
  argv_pointers.push_back(nullptr);

  EnvironmentBlock environment;
  if (!options.environment_changes.empty() ||
      options.start_with_empty_environment) {
    environment = MergeEnvironment(
        options.start_with_empty_environment ? nullptr : environ,
        options.environment_changes);
  }

  ChildPlan plan;
  plan.options = &options;
  plan.argv = argv_pointers.data();
  plan.program = !options.executable_path.empty()
                     ? options.executable_path.value().c_str()
                     : argv_pointers[0];
  plan.current_directory = options.current_directory.empty()
                               ? nullptr
                               : options.current_directory.value().c_str();
  plan.environment = environment.get();
  plan.remap_entries = &remap_entries;
  plan.kept_entries = &kept_entries;

  // With every signal blocked no handler can run in the child before the
  // handlers are reset.
  sigset_t new_sigmask;
  sigfillset(&new_sigmask);
  SetSignalMask(new_sigmask, &plan.old_sigmask);
  const pid_t pid = ForkForLaunch(options);
  if (pid == 0) RunChild(plan);
  SetSignalMask(plan.old_sigmask, nullptr);

  if (pid < 0) return Process();
  if (options.wait_for_exit) {
    ScopedBlockingCall blocking(FROM_HERE, BlockingType::MAY_BLOCK);
    pid_t result;
    do {
      result = waitpid(pid, nullptr, 0);
    } while (result == -1 && errno == EINTR);
  }
  return Process(pid);
}

pid_t ForkWithFlags(uint64_t flags, pid_t* parent_tid, pid_t* child_tid) {
  const bool invalid =
      (flags & (CLONE_VM | CLONE_SETTLS)) != 0 ||
      ((flags & (CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID)) != 0 &&
       child_tid == nullptr) ||
      ((flags & CLONE_PARENT_SETTID) != 0 && parent_tid == nullptr);
  if (invalid) WriteRawLogLine(LOGGING_FATAL, "Invalid usage of ForkWithFlags");
  // Without CLONE_VM the child gets a copy of the address space, so with no
  // new stack it simply returns from the system call on its copy of ours.
#if defined(__x86_64__)
  const pid_t result = static_cast<pid_t>(
      syscall(SYS_clone, flags, nullptr, parent_tid, child_tid, nullptr));
#elif defined(__aarch64__)
  const pid_t result = static_cast<pid_t>(
      syscall(SYS_clone, flags, nullptr, parent_tid, nullptr, child_tid));
#else
#error "ForkWithFlags: clone argument order unknown for this architecture"
#endif
  // The raw clone runs no fork handlers: the child's thread would otherwise
  // keep answering with the parent's cached thread id.
  if (result == 0) internal::ForgetCachedThreadIdAfterFork();
  return result;
}

}  // namespace base
