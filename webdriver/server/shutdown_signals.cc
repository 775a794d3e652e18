#include "webdriver/server/shutdown_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "base/files/retry_on_eintr.h"
#include "base/functional/bind.h"
#include "base/logging.h"

namespace webdriver {

namespace {

constexpr int kShutdownSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr size_t kSignalCount = std::size(kShutdownSignals);

// What the handler reads and writes: lock-free atomics only.
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<int> g_received_signal{0};
// Which of kShutdownSignals the handler is installed for.
std::atomic<bool> g_caught[kSignalCount];
// The wake-up pipe lives as long as the process: a handler still running on
// another thread while a watcher goes could otherwise write into a
// descriptor number reused meanwhile.
std::atomic<int> g_wake_write_fd{-1};
int g_wake_read_fd = -1;
static_assert(std::atomic<ShutdownSignalWatcher::EndAtOnceFunction>::
                  is_always_lock_free);
std::atomic<ShutdownSignalWatcher::EndAtOnceFunction> g_end_at_once{nullptr};
// Set by the first handler run that ends the process.
std::atomic<bool> g_ending{false};

// A signal after the first: ends the process by it. Another thread that
// gets a signal meanwhile leaves the end to the first.
void EndAtOnce(int signal) {
  if (g_ending.exchange(true)) return;
  if (ShutdownSignalWatcher::EndAtOnceFunction end = g_end_at_once.load())
    end();
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal, &default_action, nullptr);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signal);
  pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Async-signal-safe calls only.
void OnShutdownSignal(int signal) {
  const int saved_errno = errno;
  int none = 0;
  if (!g_received_signal.compare_exchange_strong(none, signal)) {
    EndAtOnce(signal);
    errno = saved_errno;
    return;
  }
  const char byte = 1;
  // A full pipe holds a wake-up already.
  const ssize_t written = write(g_wake_write_fd.load(), &byte, 1);
  static_cast<void>(written);
  errno = saved_errno;
}

bool MakeWakePipe() {
  if (g_wake_read_fd >= 0) return true;
  int fds[2];
  // Close-on-exec: browsers started later must not hold it.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    PLOG(ERROR) << "Unable to make the shutdown signal pipe";
    return false;
  }
  g_wake_read_fd = fds[0];
  g_wake_write_fd.store(fds[1]);
  return true;
}

void DrainWakePipe() {
  char buffer[64];
  while (base::RetryOnEintr([&] {
           return read(g_wake_read_fd, buffer, sizeof(buffer));
         }) > 0) {
  }
}

// Puts back the actions of the signals caught, the handler's or the
// default one its first run left.
void RestoreActions(const struct sigaction (&previous)[kSignalCount]) {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (!g_caught[i].exchange(false)) continue;
    if (sigaction(kShutdownSignals[i], &previous[i], nullptr) != 0)
      PLOG(ERROR) << "Unable to restore the action of signal "
                  << kShutdownSignals[i];
  }
}

}  // namespace

// static
std::unique_ptr<ShutdownSignalWatcher> ShutdownSignalWatcher::Start(
    Callback on_signal, EndAtOnceFunction end_at_once) {
  std::unique_ptr<ShutdownSignalWatcher> watcher(
      new ShutdownSignalWatcher(std::move(on_signal)));
  g_end_at_once.store(end_at_once);
  if (!watcher->Install()) return nullptr;
  return watcher;
}

ShutdownSignalWatcher::ShutdownSignalWatcher(Callback on_signal)
    : on_signal_(std::move(on_signal)) {}

ShutdownSignalWatcher::~ShutdownSignalWatcher() {
  RestoreActions(previous_actions_);
}

int ShutdownSignalWatcher::received_signal() const {
  return g_received_signal.load();
}

bool ShutdownSignalWatcher::Install() {
  if (!MakeWakePipe()) return false;
  // What an earlier watcher left unread.
  DrainWakePipe();
  g_received_signal.store(0);
  pipe_watch_ = base::FileDescriptorWatcher::WatchReadable(
      g_wake_read_fd,
      base::BindReusable(&ShutdownSignalWatcher::OnPipeReadable, this));
  if (!pipe_watch_) {
    LOG(ERROR) << "Unable to watch the shutdown signal pipe";
    return false;
  }
  struct sigaction action = {};
  action.sa_handler = &OnShutdownSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kShutdownSignals) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction& previous = previous_actions_[i];
    if (sigaction(kShutdownSignals[i], nullptr, &previous) != 0) {
      PLOG(ERROR) << "Unable to read the action of signal "
                  << kShutdownSignals[i];
      RestoreActions(previous_actions_);
      return false;
    }
    // An ignored signal stays ignored: a server started under "nohup", or
    // in the background by a script, is meant to outlive SIGHUP or SIGINT.
    if (previous.sa_handler == SIG_IGN) continue;
    g_caught[i].store(true);
    if (sigaction(kShutdownSignals[i], &action, nullptr) != 0) {
      g_caught[i].store(false);
      PLOG(ERROR) << "Unable to catch signal " << kShutdownSignals[i];
      RestoreActions(previous_actions_);
      return false;
    }
  }
  return true;
}

void ShutdownSignalWatcher::OnPipeReadable() {
  DrainWakePipe();
  const int signal = received_signal();
  if (notified_ || signal == 0) return;
  notified_ = true;
  on_signal_.Run(signal);
}

void RaiseWithDefaultAction(int signal) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigaction(signal, &default_action, nullptr);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, signal);
  pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
  raise(signal);
}

}  // namespace webdriver
