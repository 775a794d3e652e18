#include "base/message_loop/message_pump_default.h"

#include <utility>

#include "base/check.h"

namespace base {

MessagePumpDefault::MessagePumpDefault() {
  // An idle pump is not a blocked task.
  wake_.MarkIdleOnly();
}

MessagePumpDefault::~MessagePumpDefault() = default;

void MessagePumpDefault::Run(PumpClient* client) {
  CHECK(client);
  const bool outer_keep_running = std::exchange(keep_running_, true);
  for (;;) {
    const WorkPlan plan = client->DoWork();
    if (!keep_running_) break;
    if (plan.is_immediate()) continue;

    client->DoIdleWork();
    if (!keep_running_) break;

    if (plan.delayed_run_time.IsMax()) {
      WaitForWork(TimeDelta::Max());
    } else {
      // Measured from the clock reading DoWork made, not from now.
      WaitForWork(plan.delayed_run_time - plan.recent_now);
    }
  }
  keep_running_ = outer_keep_running;
}

void MessagePumpDefault::Quit() { keep_running_ = false; }

void MessagePumpDefault::ScheduleWork() {
  {
    AutoLock hold(lock_);
    if (work_scheduled_) return;  // A wake-up is already on its way.
    work_scheduled_ = true;
  }
  // Signalled after unlocking, so the woken thread does not at once block
  // again on the lock it must take to return.
  wake_.Signal();
}

void MessagePumpDefault::WaitForWork(TimeDelta max_time) {
  // Both waits name one fixed place, the pump's run loop, whatever line
  // they are on.
  const SourceLocation location(
      "Run", "../../base/message_loop/message_pump_default.cc", 95);
  AutoLock hold(lock_);
  if (max_time.IsMax()) {
    while (!work_scheduled_) wake_.Wait(location);
  } else {
    const MonotonicTime end = MonotonicNow() + max_time;
    while (!work_scheduled_) {
      const TimeDelta remaining = end - MonotonicNow();
      if (remaining <= TimeDelta()) break;
      wake_.TimedWait(remaining, location);
    }
  }
  work_scheduled_ = false;
}

void MessagePumpDefault::ScheduleDelayedWork(const WorkPlan&) {}

}  // namespace base
