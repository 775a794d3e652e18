#include "base/process/launched_groups.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace base {

namespace {

// A slot goes free -> writing -> ready; the ender takes ready slots to
// ending, so that a slot it reads is not rewritten meanwhile.
enum SlotState : int { kFree = 0, kWriting = 1, kReady = 2, kEnding = 3 };

struct Slot {
  std::atomic<int> state{kFree};
  ProcessId leader = 0;
  char dirs[2][kMaxLaunchedGroupPath] = {};
};

static_assert(std::atomic<int>::is_always_lock_free);
Slot g_slots[kMaxLaunchedGroups];
std::atomic<bool> g_ending{false};

// Whether `pid` is still a child of this process, not reaped yet.
bool IsUnreapedChild(ProcessId pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Whether child `pid` has ended: it is a zombie now, or its owner has
// reaped it meanwhile (and is removing its directories too).
bool HasEnded(ProcessId pid) {
  siginfo_t info = {};
  if (waitid(P_PID, static_cast<id_t>(pid), &info,
             WEXITED | WNOHANG | WNOWAIT) != 0)
    return true;
  return info.si_pid == pid;
}

long long NowNs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

void PauseBriefly() {
  const timespec pause = {0, 2 * 1000 * 1000};
  nanosleep(&pause, nullptr);
}

bool CopyPath(const FilePath& path, char* to) {
  const std::string& text = path.value();
  if (text.empty() || text.size() >= kMaxLaunchedGroupPath) return false;
  memcpy(to, text.c_str(), text.size() + 1);
  return true;
}

// One buffer for every directory being read: the ender runs once.
char g_entries[4096];
constexpr int kMaxDepth = 32;

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

bool IsDotOrDotDot(const char* name) {
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Empties directory `fd`. Entries removed while the directory is read may
// make the read skip others, so it is read again from the start until a
// read finds nothing; a subdirectory is emptied when it is met, which
// reuses the buffer, so its parent is then read again too. A pass that
// removes nothing ends the work.
bool EmptyDirectory(int fd, int depth, long long deadline_ns) {
  while (NowNs() < deadline_ns) {
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    bool seen = false;
    bool removed = false;
    bool reread = false;
    while (!reread) {
      const long bytes = syscall(SYS_getdents64, fd, g_entries,
                                 sizeof(g_entries));
      if (bytes < 0) return false;
      if (bytes == 0) break;
      for (long at = 0; at < bytes && !reread;) {
        auto* entry = reinterpret_cast<LinuxDirent64*>(g_entries + at);
        at += entry->d_reclen;
        if (IsDotOrDotDot(entry->d_name)) continue;
        seen = true;
        if (unlinkat(fd, entry->d_name, 0) == 0) {
          removed = true;
          continue;
        }
        if (errno != EISDIR || depth >= kMaxDepth) continue;
        // The subdirectory's own reads overwrite the buffer.
        char name[256];
        const size_t length = strnlen(entry->d_name, sizeof(name));
        if (length == sizeof(name)) continue;
        memcpy(name, entry->d_name, length + 1);
        const int child = openat(fd, name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                     O_CLOEXEC);
        if (child < 0) continue;
        EmptyDirectory(child, depth + 1, deadline_ns);
        close(child);
        if (unlinkat(fd, name, AT_REMOVEDIR) == 0) removed = true;
        reread = true;
      }
    }
    if (!seen) return true;
    if (!removed) return false;
  }
  return false;
}

}  // namespace

bool RecordLaunchedGroup(ProcessId leader, const FilePath& dir1,
                         const FilePath& dir2) {
  if (leader <= 1) return false;
  for (Slot& slot : g_slots) {
    int expected = kReady;
    // A slot of the same id is an earlier child's, long reaped; one whose
    // leader was reaped has done its work.
    if (slot.state.load() == kReady &&
        (slot.leader == leader || !IsUnreapedChild(slot.leader)) &&
        slot.state.compare_exchange_strong(expected, kWriting)) {
      slot.state.store(kFree);
    }
  }
  for (Slot& slot : g_slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kWriting)) continue;
    slot.leader = leader;
    if (!CopyPath(dir1, slot.dirs[0])) slot.dirs[0][0] = '\0';
    if (!CopyPath(dir2, slot.dirs[1])) slot.dirs[1][0] = '\0';
    slot.state.store(kReady);
    return true;
  }
  return false;
}

int EndLaunchedGroupsNow(int wait_ms) {
  if (g_ending.exchange(true)) return 0;
  const long long deadline = NowNs() + wait_ms * 1000000LL;
  const pid_t own_group = getpgrp();
  int signalled = 0;
  for (Slot& slot : g_slots) {
    int expected = kReady;
    if (!slot.state.compare_exchange_strong(expected, kEnding)) continue;
    if (!IsUnreapedChild(slot.leader) || slot.leader == own_group) {
      slot.leader = 0;
      continue;
    }
    kill(-slot.leader, SIGKILL);
    kill(slot.leader, SIGKILL);
    ++signalled;
  }
  for (Slot& slot : g_slots) {
    if (slot.state.load() != kEnding || slot.leader <= 0) continue;
    while (!HasEnded(slot.leader) && NowNs() < deadline) PauseBriefly();
    // A browser still running may still write its profile.
    if (!HasEnded(slot.leader)) continue;
    for (const char* dir : slot.dirs) {
      if (dir[0] != '\0') internal::RemoveTreeNow(dir, deadline);
    }
  }
  return signalled;
}

namespace internal {

bool RemoveTreeNow(const char* path, long long deadline_ns) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    // A file or a symbolic link in the place of the directory.
    return unlink(path) == 0 || errno == ENOENT;
  }
  EmptyDirectory(fd, 0, deadline_ns);
  close(fd);
  return rmdir(path) == 0 || errno == ENOENT;
}

void ForgetLaunchedGroupsForTesting() {
  for (Slot& slot : g_slots) slot.state.store(kFree);
  g_ending.store(false);
}

}  // namespace internal

}  // namespace base
