/*
 * Supplies the defaults that pumps inherit, the choice of pump for a type, and the leeway for
 * delayed wake-ups. The base class creates its descriptor-watch factory lazily and owns it from
 * then on.
 */
#include "base/message_loop/message_pump.h"

#include "base/check.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump_default.h"
#include "base/message_loop/message_pump_epoll.h"
#include "base/message_loop/message_pump_glib.h"
#include "base/notreached.h"
#include "base/task/sequence_manager/sequence_manager_impl.h"

namespace base {

namespace {

// Bit 0: align delayed wake-ups to a tick (off); the other bits: the default
// leeway in milliseconds (8).
constexpr uintptr_t kLeewaySetting = 16;

}  // namespace

MessagePump::MessagePump() = default;

MessagePump::~MessagePump() = default;

MonotonicTime MessagePump::AdjustDelayedRunTime(MonotonicTime /*earliest*/,
                                                MonotonicTime run_time,
                                                MonotonicTime /*latest*/) {
  return run_time;
}

bool MessagePump::TakesOverNativeLoop(bool /*allowed*/) { return false; }

// Looks at the calling thread's manager, not at one stored in the pump. A null result is not
// remembered, so a later call tries again; once made, the same factory is returned without a
// further check.
FdWatchFactory* MessagePump::GetFdWatcher() {
  if (!fd_watch_factory_) {
    SequenceManagerImpl* manager = SequenceManagerImpl::GetCurrent();
    if (manager &&
        manager->settings().message_pump_type == MessagePumpType::IO) {
      fd_watch_factory_ = std::make_unique<IoFdWatchFactory>(manager);
    }
  }
  return fd_watch_factory_.get();
}

bool MessagePump::RunsNativeEventLoop() { return false; }

std::unique_ptr<MessagePump> MakePump(MessagePumpType type) {
  switch (type) {
    case MessagePumpType::DEFAULT:
      return std::make_unique<MessagePumpDefault>();
    case MessagePumpType::UI:
      return std::make_unique<MessagePumpGlib>();
    case MessagePumpType::IO:
      return std::make_unique<MessagePumpEpoll>();
    case MessagePumpType::CUSTOM:
      // Leaves the switch for the fatal check below, where values outside the enum also end up.
      break;
  }
  NOTREACHED() << "no pump for type " << static_cast<int>(type);
}

TimeDelta DefaultLeeway() {
  // The shift drops the alignment bit: 16 >> 1 = 8.
  const int64_t ms = static_cast<int64_t>(kLeewaySetting >> 1);
  return TimeDelta::FromMilliseconds(ms);
}

TimeDelta ThreadLeeway() { return DefaultLeeway(); }

}  // namespace base
