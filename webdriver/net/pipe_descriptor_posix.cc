/*
 * Wraps the system calls that the pipe reader and writer share, and keeps one record per thread
 * and one per process of how SIGPIPE is handled. Each record is set only after its system call
 * succeeded, so a repeated call returns early and a failed one can be tried again.
 */
#include "webdriver/net/pipe_descriptor_posix.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "base/check.h"
#include "base/files/file_util.h"
#include "net/base/net_errors.h"

namespace webdriver {

namespace {

// The mask is the thread's own: only the thread itself changes it.
thread_local bool t_pipe_signal_blocked = false;
std::atomic<bool> g_pipe_signal_ignored{false};

sigset_t PipeSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

int TakeNonBlocking(base::ScopedFile descriptor, base::ScopedFile* held) {
  // Compared before the release, while both numbers are still known; one number under two owners
  // would be closed twice.
  CHECK(descriptor.Get() == -1 || descriptor.Get() != held->Get())
      << "the descriptor is held already";
  held->Reset(descriptor.Release());
  if (base::SetNonBlocking(held->Get())) return net::OK;
  // Saved first, because closing the descriptor may change errno.
  const int error = errno;
  held->Reset();
  return net::ErrnoToNetError(error);
}

ssize_t ReadUninterrupted(int descriptor, void* buffer, size_t length) {
  ssize_t count;
  do {
    count = read(descriptor, buffer, length);
  } while (count < 0 && errno == EINTR);
  return count;
}

// EPIPE comes back only where SIGPIPE does not end the process first, as its default action does.
ssize_t WriteUninterrupted(int descriptor, const void* buffer, size_t length) {
  ssize_t count;
  do {
    count = write(descriptor, buffer, length);
  } while (count < 0 && errno == EINTR);
  return count;
}

bool BlockPipeSignalOnThisThread() {
  if (t_pipe_signal_blocked) return true;
  const sigset_t set = PipeSignalSet();
  t_pipe_signal_blocked = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
  return t_pipe_signal_blocked;
}

bool PipeSignalBlockedOnThisThread() { return t_pipe_signal_blocked; }

bool IgnorePipeSignalInProcess() {
  if (g_pipe_signal_ignored.load(std::memory_order_acquire)) return true;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) != 0) return false;
  // Pairs with the acquire loads: a thread that reads true also sees the action in place.
  g_pipe_signal_ignored.store(true, std::memory_order_release);
  return true;
}

bool PipeSignalIgnoredInProcess() {
  return g_pipe_signal_ignored.load(std::memory_order_acquire);
}

void TakePendingPipeSignal() {
  const sigset_t set = PipeSignalSet();
  const timespec no_wait = {};
  // With a zero timeout, nothing pending gives EAGAIN at once and ends the loop; only EINTR
  // repeats it.
  while (sigtimedwait(&set, nullptr, &no_wait) < 0 && errno == EINTR) {
  }
}

}  // namespace webdriver
