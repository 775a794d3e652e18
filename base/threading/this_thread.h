#ifndef BASE_THREADING_THIS_THREAD_H_
#define BASE_THREADING_THIS_THREAD_H_

// The calling thread's sequence manager, for code that is not handed one:
// whether there is one and which kind of pump it runs, its destruction
// observers, and descriptor watching on its pump. Call on the thread itself.

#include "base/message_loop/fd_watcher.h"
#include "base/message_loop/message_pump_glib.h"

namespace base {

class DestructionObserver;
class FdWatchFactory;
class SequenceManagerImpl;

class ThisThread {
 public:
  ThisThread() = delete;

  // The calling thread's bound sequence manager, or null.
  static SequenceManagerImpl* Manager();
  static bool HasManager();
  // Whether the thread has a manager running the UI (GLib) / IO pump.
  static bool IsUiThread();
  static bool IsIoThread();

  // The descriptor-watch factory of the manager's pump, or null. Requires a
  // manager (check HasManager first).
  static FdWatchFactory* GetFdWatcher();

  // The manager tells `observer` when it is destroyed. Adding an observer
  // twice writes an early-unreachable report and keeps one entry; removing
  // an absent one does nothing. Require a manager.
  static void AddDestructionObserver(DestructionObserver* observer);
  static void RemoveDestructionObserver(DestructionObserver* observer);

  // Watches `fd` on the calling UI thread's GLib pump through `controller`;
  // false when the watch cannot be set up (e.g. the controller already
  // watches another descriptor). Requires a UI thread.
  [[nodiscard]] static bool WatchFileDescriptorUi(int fd,
                                    bool persistent,
                                    FdInterest mode,
                                    MessagePumpGlib::FdWatchController* controller,
                                    FdWatcher* watcher);
};

class FdWatchController;

// Another name for DestructionObserver (sequence_manager.h), as the IO-side
// watchers see it: told when the calling thread's loop goes away.
using LoopDestructionObserver = DestructionObserver;

// Another name for the calling IO thread's loop as one handle: its
// destruction observers (ThisThread) and watches on its epoll pump
// (WatchFileDescriptor of fd_watch_factory.h).
struct CurrentIoLoop {
  CurrentIoLoop() = delete;
  static void AddDestructionObserver(DestructionObserver* observer) {
    ThisThread::AddDestructionObserver(observer);
  }
  static void RemoveDestructionObserver(DestructionObserver* observer) {
    ThisThread::RemoveDestructionObserver(observer);
  }
  [[nodiscard]] static bool WatchFileDescriptor(int fd, bool persistent, FdInterest mode,
                                  FdWatchController* controller,
                                  FdWatcher* watcher);
};

}  // namespace base

#endif  // BASE_THREADING_THIS_THREAD_H_
