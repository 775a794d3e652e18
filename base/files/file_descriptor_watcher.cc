#include "base/files/file_descriptor_watcher.h"

#include <sys/epoll.h>

#include <utility>

#include "base/check.h"
#include "base/files/scoped_file.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump_epoll.h"
#include "base/source_location.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequenced_task_runner.h"
#include "base/threading/this_thread.h"
#include "base/threading/thread_restrictions.h"

namespace base {

namespace {

thread_local FileDescriptorWatcher* t_current_registration = nullptr;

#define NAMED_LOCATION(name) SourceLocation(name, __FILE__, __LINE__)

// Whether epoll accepts `fd` at all, asked of a scratch epoll instance: the
// kernel's verdict (pollable type, open descriptor) is the same for the IO
// pump's instance.
bool KernelAcceptsWatch(int fd) {
  ScopedFile scratch(epoll_create1(EPOLL_CLOEXEC));
  if (!scratch.IsValid()) return false;
  epoll_event event = {};
  event.events = EPOLLIN;
  return epoll_ctl(scratch.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

// The IO side: watches the descriptor on the IO thread's pump and posts each
// readiness event to the controller's sequence.
class FileDescriptorWatcher::Controller::Watcher : public FdWatcher,
                                                   public LoopDestructionObserver {
 public:
  Watcher(WeakHandle<Controller> controller, WaitableEvent* on_destroyed,
          FdInterest mode, int fd)
      : fd_watch_controller_(NAMED_LOCATION("Watcher")),
        callback_task_runner_(GetCurrentSequencedTaskRunner()),
        controller_(std::move(controller)),
        on_destroyed_(on_destroyed),
        mode_(mode),
        fd_(fd) {}
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  ~Watcher() override {
    if (registered_) CurrentIoLoop::RemoveDestructionObserver(this);
    CHECK(fd_watch_controller_.StopWatching());
    CHECK(on_destroyed_);
    on_destroyed_->Signal();
    on_destroyed_ = nullptr;
  }

  // On the IO thread: one notification, then the watch is disarmed until
  // the next start. False when the pump refuses the descriptor.
  bool StartWatching() {
    const bool watching =
        CurrentIoLoop::WatchFileDescriptor(fd_, false, mode_,
                                           &fd_watch_controller_, this);
    if (!registered_) {
      CurrentIoLoop::AddDestructionObserver(this);
      registered_ = true;
    }
    return watching;
  }

  // For posted starts, whose result has no one to go to but the log.
  void StartWatchingOrLog() {
    if (!StartWatching()) {
      LOG(ERROR) << "cannot watch descriptor " << fd_ << " for reading";
    }
  }

 private:
  // FdWatcher:
  void OnFileCanReadWithoutBlocking(int /*fd*/) override {
    callback_task_runner_->PostTask(
        NAMED_LOCATION("OnFileCanReadWithoutBlocking"),
        BindSingleUse(&Controller::RunCallback, controller_));
  }
  void OnFileCanWriteWithoutBlocking(int /*fd*/) override {
    callback_task_runner_->PostTask(
        NAMED_LOCATION("OnFileCanWriteWithoutBlocking"),
        BindSingleUse(&Controller::RunCallback, controller_));
  }

  // LoopDestructionObserver: the IO thread's loop is going away.
  void WillDestroyCurrentLoop() override {
    if (callback_task_runner_->RunsTasksInCurrentSequence()) {
      // The controller lives on this thread: it would have deleted this
      // watcher already if it were gone.
      CHECK(controller_);
      controller_->watcher_ = nullptr;
    }
    // Otherwise the controller's deletion request can no longer run; the
    // signalled event lets its destructor return.
    delete this;
  }

  FdWatchController fd_watch_controller_;
  const TaskRunnerRef<SequencedTaskRunner> callback_task_runner_;
  WeakHandle<Controller> controller_;
  WaitableEvent* on_destroyed_;
  const FdInterest mode_;
  const int fd_;
  bool registered_ = false;
};

FileDescriptorWatcher::Controller::Controller(int fd, ReusableClosure callback)
    : callback_(std::move(callback)),
      io_task_runner_(t_current_registration->io_task_runner_) {
  watcher_ = new Watcher(weak_factory_.GetWeakHandle(), &watcher_destroyed_,
                         FdInterest::READABLE, fd);
}

FileDescriptorWatcher::Controller::~Controller() {
  if (io_task_runner_->RunsTasksInCurrentSequence()) {
    delete watcher_;
  } else {
    // Dropped unrun (and the watcher left alone) when the IO loop is gone;
    // the watcher then deleted itself and signalled already.
    io_task_runner_->DeleteSoon(NAMED_LOCATION("~Controller"), watcher_);
    ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(
        NAMED_LOCATION("~Controller"));
    watcher_destroyed_.Wait(NAMED_LOCATION("~Controller"));
  }
  watcher_ = nullptr;
  weak_factory_.InvalidateAll();
}

bool FileDescriptorWatcher::Controller::StartWatching() {
  if (io_task_runner_->RunsTasksInCurrentSequence()) {
    // Null once the IO loop has ended.
    return watcher_ != nullptr && watcher_->StartWatching();
  }
  io_task_runner_->PostTask(
      NAMED_LOCATION("StartWatching"),
      BindSingleUse([](Watcher* watcher) { watcher->StartWatchingOrLog(); },
                    watcher_));
  return true;
}

void FileDescriptorWatcher::Controller::RunCallback() {
  WeakHandle<Controller> weak_this = weak_factory_.GetWeakHandle();
  // A copy: the callback may destroy this controller.
  ReusableClosure callback = callback_;
  callback.Run();
  if (weak_this && !StartWatching()) {
    LOG(ERROR) << "cannot re-arm the descriptor watch";
  }
}

FileDescriptorWatcher::FileDescriptorWatcher(
    TaskRunnerRef<SingleThreadTaskRunner> io_task_runner)
    : previous_(t_current_registration),
      io_task_runner_(std::move(io_task_runner)) {
  CHECK(io_task_runner_);
  t_current_registration = this;
}

FileDescriptorWatcher::~FileDescriptorWatcher() {
  CHECK_EQ(t_current_registration, this);
  t_current_registration = previous_;
}

std::unique_ptr<FileDescriptorWatcher::Controller>
FileDescriptorWatcher::WatchReadable(int fd, ReusableClosure callback) {
  CHECK(t_current_registration) << "no FileDescriptorWatcher on this thread";
  CHECK(HasCurrentSequencedTaskRunner());
  CHECK(callback);
  const bool on_io_thread =
      t_current_registration->io_task_runner_->RunsTasksInCurrentSequence();
  // Off the IO thread the watch starts later; ask the kernel now so that a
  // refused descriptor is reported here rather than never heard of again.
  if (!on_io_thread && !KernelAcceptsWatch(fd)) return nullptr;
  std::unique_ptr<Controller> controller(
      new Controller(fd, std::move(callback)));
  if (!controller->StartWatching()) return nullptr;
  return controller;
}

}  // namespace base
