/*
 * Connects watch requests made on an IO thread to that thread's epoll pump, found through the
 * current sequence manager. The free function passes the caller's own controller straight to the
 * pump, while the factory wraps controller and delegate in one heap handle and then takes the same
 * path.
 */
#include "base/message_loop/fd_watch_factory.h"

#include "base/message_loop/message_pump_epoll.h"
#include "base/task/sequence_manager/sequence_manager.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"

namespace base {

namespace {

MessagePumpEpoll* CurrentEpollPump() {
  SequenceManagerImpl* manager = SequenceManagerImpl::GetCurrent();
  // Only IO threads watch descriptors.
  CHECK(manager && manager->settings().message_pump_type == MessagePumpType::IO);
  MessagePump* pump = manager->GetBoundPump();
  CHECK(pump);
  // The cast is unchecked; it relies on the IO type tested above, for which MakePump builds a
  // MessagePumpEpoll.
  return static_cast<MessagePumpEpoll*>(pump);
}

}  // namespace

bool WatchFileDescriptor(int fd, bool persistent, FdInterest mode,
                         FdWatchController* controller, FdWatcher* watcher) {
  return CurrentEpollPump()->WatchFileDescriptor(fd, persistent, mode,
                                                 controller, watcher);
}

FdInterest FdInterestFromWatchMode(int32_t mode) {
  switch (mode) {
    case FdWatchFactory::kRead:
      return FdInterest::READABLE;
    case FdWatchFactory::kWrite:
      return FdInterest::WRITABLE;
    case FdWatchFactory::kReadWrite:
      return FdInterest::READABLE_OR_WRITABLE;
    default:
      return FdInterest{0};
  }
}

std::unique_ptr<FdWatchHandle> IoFdWatchFactory::WatchFileDescriptor(
    int fd, int32_t persistence, int32_t mode, FdWatcher* delegate,
    const SourceLocation& location) {
  // The factory belongs to the IO thread it was made on.
  CHECK(CurrentSequenceManager() == current_io_thread_);
  auto handle =
      std::make_unique<internal::ForwardingFdWatchHandle<FdWatchController>>(
          delegate, location);
  // The handle is passed as the watcher too, so callbacks reach the delegate through it. Any
  // persistence other than 1 means one-shot.
  if (!base::WatchFileDescriptor(fd, persistence == kPersistent,
                                 FdInterestFromWatchMode(mode),
                                 handle->controller(), handle.get())) {
    // Destroys the handle, and its controller with it.
    return nullptr;
  }
  return handle;
}

FdWatchFactory* CurrentFdWatchProvider() {
  SequenceManager* manager = CurrentSequenceManager();
  if (!manager) return nullptr;
  MessagePump* pump = manager->GetBoundPump();
  return pump ? pump->GetFdWatcher() : nullptr;
}

}  // namespace base
