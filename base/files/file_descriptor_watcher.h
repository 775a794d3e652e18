// FileDescriptorWatcher: tells code on any sequence, on that same sequence,
// when a descriptor becomes readable. Only an IO thread's pump can watch
// descriptors, so the watch itself lives on an IO thread and each readiness
// event hops back to the caller's sequence as a task.
//
// A thread becomes able to watch by holding a registration naming the IO
// thread to use (IO threads register themselves; pool workers register the
// pool's service thread):
//
//   FileDescriptorWatcher registration(io_thread_runner);
//   ...
//   std::unique_ptr<FileDescriptorWatcher::Controller> controller =
//       FileDescriptorWatcher::WatchReadable(fd, BindReusable(&OnReadable));
//   if (!controller) ...;  // The descriptor cannot be watched.
//
// The callback runs each time the descriptor is readable until the
// controller is destroyed; destroying it returns only once the IO side is
// gone, so the descriptor may be closed right after.

#ifndef BASE_FILES_FILE_DESCRIPTOR_WATCHER_H_
#define BASE_FILES_FILE_DESCRIPTOR_WATCHER_H_

#include <memory>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"

namespace base {

class FileDescriptorWatcher {
 public:
  class Controller {
   public:
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    // Stops the watch; waits, when called off the IO thread, until the IO
    // side has been deleted (at once when the IO thread's loop is gone).
    ~Controller();

   private:
    friend class FileDescriptorWatcher;
    class Watcher;

    Controller(int fd, ReusableClosure callback);

    // Arms the one-shot watch: directly on the IO thread, else through a
    // posted task. On the IO thread, the result says whether the pump took
    // the descriptor.
    [[nodiscard]] bool StartWatching();
    // A readiness event, on the controller's sequence.
    void RunCallback();

    ReusableClosure callback_;
    const TaskRunnerRef<SingleThreadTaskRunner> io_task_runner_;
    // Created here, used and deleted on the IO thread (or deleted by itself
    // when the IO thread's loop ends first).
    Watcher* watcher_ = nullptr;
    WaitableEvent watcher_destroyed_{WaitableEvent::ResetMode::MANUAL,
                                     WaitableEvent::StartState::UNSIGNALED};
    WeakHandleFactory<Controller> weak_factory_{this};
  };

  // Makes this the calling thread's registration, naming the IO thread
  // whose pump watches for it; the previous one comes back when this goes.
  explicit FileDescriptorWatcher(
      TaskRunnerRef<SingleThreadTaskRunner> io_task_runner);
  FileDescriptorWatcher(const FileDescriptorWatcher&) = delete;
  FileDescriptorWatcher& operator=(const FileDescriptorWatcher&) = delete;
  ~FileDescriptorWatcher();

  // Watches `fd` for reading; `callback` runs on the calling sequence. The
  // calling thread must have a registration and the sequence a default
  // sequenced runner. Null when the kernel refuses to watch the descriptor
  // (a regular file, a closed descriptor): no callback would ever come.
  static std::unique_ptr<Controller> WatchReadable(int fd,
                                                   ReusableClosure callback);

 private:
  FileDescriptorWatcher* const previous_;
  TaskRunnerRef<SingleThreadTaskRunner> io_task_runner_;
};

}  // namespace base

#endif  // BASE_FILES_FILE_DESCRIPTOR_WATCHER_H_
