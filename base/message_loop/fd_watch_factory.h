// Descriptor watching on the calling thread, for code that does not hold
// the thread's pump.
//
// WatchFileDescriptor hands a watch to the calling IO thread's epoll pump.
// FdWatchFactory (made by a pump's GetFdWatcher) returns owned watch
// handles instead, which stop watching when destroyed:
//
//   FdWatchFactory* factory = CurrentFdWatchProvider();
//   std::unique_ptr<FdWatchHandle> watch = factory->WatchFileDescriptor(
//       fd, FdWatchFactory::kPersistent, FdWatchFactory::kRead, &watcher,
//       FROM_HERE);
//
// Everything here belongs to the pump's thread.

#ifndef BASE_MESSAGE_LOOP_FD_WATCH_FACTORY_H_
#define BASE_MESSAGE_LOOP_FD_WATCH_FACTORY_H_

#include <cstdint>
#include <memory>

#include "base/check.h"
#include "base/message_loop/fd_watcher.h"
#include "base/source_location.h"

namespace base {

class FdWatchController;
class SequenceManager;

// Hands the watch of `fd` to the calling IO thread's pump
// (MessagePumpEpoll::WatchFileDescriptor); true when the descriptor is now
// watched. The calling thread must run an IO pump.
bool WatchFileDescriptor(int fd, bool persistent, FdInterest mode,
                         FdWatchController* controller, FdWatcher* watcher);

// A watch made by an FdWatchFactory; destroying it stops the watch.
class FdWatchHandle {
 public:
  FdWatchHandle() = default;
  FdWatchHandle(const FdWatchHandle&) = delete;
  FdWatchHandle& operator=(const FdWatchHandle&) = delete;
  virtual ~FdWatchHandle() = default;
};

class FdWatchFactory {
 public:
  // `persistence` values.
  static constexpr int32_t kOneShot = 0;
  static constexpr int32_t kPersistent = 1;
  // `mode` values.
  static constexpr int32_t kRead = 0;
  static constexpr int32_t kWrite = 1;
  static constexpr int32_t kReadWrite = 2;

  FdWatchFactory() = default;
  FdWatchFactory(const FdWatchFactory&) = delete;
  FdWatchFactory& operator=(const FdWatchFactory&) = delete;
  virtual ~FdWatchFactory() = default;

  // Watches `fd` and forwards readiness to `delegate` until the returned
  // handle is destroyed; null when the watch cannot start (the delegate is
  // then never called).
  virtual std::unique_ptr<FdWatchHandle> WatchFileDescriptor(
      int fd, int32_t persistence, int32_t mode, FdWatcher* delegate,
      const SourceLocation& location) = 0;
};
// Another name for FdWatchFactory.
using FdWatchProvider = FdWatchFactory;

// The factory of IO threads: its watches go to the thread's epoll pump.
class IoFdWatchFactory : public FdWatchFactory {
 public:
  // `current_io_thread` is the IO thread's sequence manager (not owned).
  explicit IoFdWatchFactory(SequenceManager* current_io_thread)
      : current_io_thread_(current_io_thread) {}

  std::unique_ptr<FdWatchHandle> WatchFileDescriptor(
      int fd, int32_t persistence, int32_t mode, FdWatcher* delegate,
      const SourceLocation& location) override;

 private:
  SequenceManager* const current_io_thread_;
};

// The calling thread's pump's factory (made on first use), or null when
// the thread has no sequence manager or its pump makes none.
FdWatchFactory* CurrentFdWatchProvider();

// A factory `mode` as an interest; other values give 0 (nothing).
FdInterest FdInterestFromWatchMode(int32_t mode);

namespace internal {

// An FdWatchHandle over a pump's `Controller`: the pump calls the handle,
// which forwards to the delegate.
template <typename Controller>
class ForwardingFdWatchHandle final : public FdWatchHandle, public FdWatcher {
 public:
  ForwardingFdWatchHandle(FdWatcher* delegate, const SourceLocation& location)
      : delegate_(delegate), controller_(location) {
    CHECK(delegate_);
  }
  ~ForwardingFdWatchHandle() override {
    controller_.StopWatching();
    delegate_ = nullptr;
  }

  void OnFileCanReadWithoutBlocking(int fd) override {
    delegate_->OnFileCanReadWithoutBlocking(fd);
  }
  void OnFileCanWriteWithoutBlocking(int fd) override {
    delegate_->OnFileCanWriteWithoutBlocking(fd);
  }

  Controller* controller() { return &controller_; }

 private:
  FdWatcher* delegate_;
  Controller controller_;
};

}  // namespace internal

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_FD_WATCH_FACTORY_H_
