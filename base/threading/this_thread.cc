/*
 * Looks up the sequence manager bound to the calling thread and answers or forwards requests
 * through it. The type queries treat a missing manager as a plain false, while GetFdWatcher and
 * the observer calls go through RequireManager and stop the process without one. Nothing is cached
 * here, so each call sees the manager of that moment.
 */
#include "base/threading/this_thread.h"

#include "base/check.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"

namespace base {

namespace {

// Compares the type in the manager's settings; the pump itself is not asked.
bool HasPumpType(MessagePumpType type) {
  SequenceManagerImpl* manager = ThisThread::Manager();
  return manager && manager->settings().message_pump_type == type;
}

SequenceManagerImpl& RequireManager() {
  SequenceManagerImpl* manager = ThisThread::Manager();
  CHECK(manager) << "the calling thread has no sequence manager";
  return *manager;
}

}  // namespace

SequenceManagerImpl* ThisThread::Manager() {
  return SequenceManagerImpl::GetCurrent();
}

bool ThisThread::HasManager() { return Manager() != nullptr; }

bool ThisThread::IsUiThread() { return HasPumpType(MessagePumpType::UI); }

bool ThisThread::IsIoThread() { return HasPumpType(MessagePumpType::IO); }

FdWatchFactory* ThisThread::GetFdWatcher() {
  MessagePump* pump = RequireManager().GetBoundPump();
  return pump ? pump->GetFdWatcher() : nullptr;
}

void ThisThread::AddDestructionObserver(DestructionObserver* observer) {
  RequireManager().AddDestructionObserver(observer);
}

void ThisThread::RemoveDestructionObserver(DestructionObserver* observer) {
  RequireManager().RemoveDestructionObserver(observer);
}

bool ThisThread::WatchFileDescriptorUi(
    int fd,
    bool persistent,
    FdInterest mode,
    MessagePumpGlib::FdWatchController* controller,
    FdWatcher* watcher) {
  // Must precede the cast, which does not verify the pump's class. It also covers a missing
  // manager, since IsUiThread is then false.
  CHECK(IsUiThread()) << "descriptor watching here needs the UI pump";
  auto* pump = static_cast<MessagePumpGlib*>(Manager()->GetBoundPump());
  if (!pump->WatchFileDescriptor(fd, persistent, mode, controller, watcher))
    return false;
  return controller->is_watching();
}

bool CurrentIoLoop::WatchFileDescriptor(int fd, bool persistent,
                                        FdInterest mode,
                                        FdWatchController* controller,
                                        FdWatcher* watcher) {
  // The qualifier matters: unqualified, the name would find this member and recurse without end.
  return base::WatchFileDescriptor(fd, persistent, mode, controller, watcher);
}

}  // namespace base
