// ShutdownSignalWatcher: SIGTERM, SIGINT and SIGHUP end the server the way
// "shutdown" does instead of at once. Their default action would leave
// behind every browser a session started (those reached over a port do not
// notice their server is gone) and every temporary profile.
//
// A signal handler may do next to nothing safely, so on the first signal
// it only records it and writes a byte to a pipe. The pipe is watched from
// the thread that made the watcher, where the callback then runs as an
// ordinary task. A second signal (for when the orderly end takes too long)
// ends the process at once, by that signal: the handler first runs the
// watcher's end-at-once function, which must be async-signal-safe.

#ifndef WEBDRIVER_SERVER_SHUTDOWN_SIGNALS_H_
#define WEBDRIVER_SERVER_SHUTDOWN_SIGNALS_H_

#include <signal.h>

#include <memory>

#include "base/files/file_descriptor_watcher.h"
#include "base/functional/callback.h"

namespace webdriver {

class ShutdownSignalWatcher {
 public:
  // Gets the signal's number.
  using Callback = base::ReusableCallback<void(int)>;
  // Run by the handler of a second signal before the process ends by it;
  // async-signal-safe, and bounded in time.
  using EndAtOnceFunction = void (*)();

  // Catches the three signals until the watcher goes; `on_signal` runs once,
  // on the calling thread, after the first of them. The calling thread
  // must be able to watch descriptors (a FileDescriptorWatcher
  // registration). At most one watcher may exist at a time. Null, with the
  // reason logged, when the signals cannot be caught; they then keep their
  // default action. `end_at_once` (may be null) is run by the handler of
  // any signal of the three after the first, in whichever thread it comes.
  static std::unique_ptr<ShutdownSignalWatcher> Start(
      Callback on_signal, EndAtOnceFunction end_at_once = nullptr);

  ShutdownSignalWatcher(const ShutdownSignalWatcher &) = delete;
  ShutdownSignalWatcher &operator=(const ShutdownSignalWatcher &) = delete;
  // Puts back the actions the three signals had before Start.
  ~ShutdownSignalWatcher();

  // The first of the signals received since Start, or 0; a signal whose
  // callback has not run yet counts too.
  int received_signal() const;

 private:
  explicit ShutdownSignalWatcher(Callback on_signal);

  [[nodiscard]] bool Install();
  void OnPipeReadable();

  Callback on_signal_;
  bool notified_ = false;
  // Of SIGTERM, SIGINT and SIGHUP, in that order.
  struct sigaction previous_actions_[3] = {};
  std::unique_ptr<base::FileDescriptorWatcher::Controller> pipe_watch_;
};

// Ends the process by `signal` with its default action, so that whoever
// sent it sees the process ended by it (a shell, for one, stops a script on
// Ctrl-C only then). Returns only if the signal did not end the process.
void RaiseWithDefaultAction(int signal);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_SHUTDOWN_SIGNALS_H_
