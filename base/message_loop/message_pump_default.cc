#include "base/message_loop/message_pump_default.h"

#include <utility>

#include "base/check.h"

namespace base {

MessagePumpDefault::MessagePumpDefault() {
  // Only the idle pump waits on it: keeps its signals out of traces.
  event_.SetIdleOnly();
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
      event_.Wait(FROM_HERE);
    } else {
      // Measured from the clock reading DoWork made, not from now.
      event_.TimedWait(plan.delayed_run_time - plan.recent_now, FROM_HERE);
    }
  }
  keep_running_ = outer_keep_running;
}

void MessagePumpDefault::Quit() { keep_running_ = false; }

void MessagePumpDefault::ScheduleWork() { event_.Signal(); }

void MessagePumpDefault::ScheduleDelayedWork(const WorkPlan&) {}

}  // namespace base
