#include "base/message_loop/message_pump_default.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <utility>

#include "base/check.h"

namespace base {

namespace {

constexpr uint32_t kNoWork = 0;
constexpr uint32_t kWorkScheduled = 1;
constexpr uint32_t kSleeping = 2;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

// Sleeps while `*word` holds `expected`, for at most `timeout` (null: no
// limit). Returns early on a wake-up or a signal, and at once when the word
// no longer holds `expected`; the caller looks at the word again.
void FutexWait(std::atomic<uint32_t>* word, uint32_t expected,
               const timespec* timeout) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE,
          expected, timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1,
          nullptr, nullptr, 0);
}

timespec ToTimespec(TimeDelta delta) {
  const int64_t us = delta.InMicroseconds();
  timespec result;
  result.tv_sec = static_cast<time_t>(us / 1'000'000);
  result.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
  return result;
}

}  // namespace

// An idle pump is not a blocked task: its waits are no blocking calls.
MessagePumpDefault::MessagePumpDefault() = default;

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
  // A pump that is busy, or already has a wake-up on its way, finds the
  // request at its next wait; only a sleeping one needs the kernel.
  if (wake_state_.exchange(kWorkScheduled) == kSleeping)
    FutexWakeOne(&wake_state_);
}

void MessagePumpDefault::WaitForWork(TimeDelta max_time) {
  const bool limited = !max_time.IsMax();
  const MonotonicTime end = limited ? MonotonicNow() + max_time
                                    : MonotonicTime::Max();
  // Announces the sleep; a request already there ends the wait instead.
  while (wake_state_.exchange(kSleeping) != kWorkScheduled) {
    if (!limited) {
      FutexWait(&wake_state_, kSleeping, nullptr);
      continue;
    }
    const TimeDelta remaining = end - MonotonicNow();
    if (remaining <= TimeDelta()) break;
    const timespec timeout = ToTimespec(remaining);
    FutexWait(&wake_state_, kSleeping, &timeout);
  }
  // Consumes the request, also one that came as the time ran out: read
  // here, it makes the DoWork that follows see the work it announced.
  wake_state_.exchange(kNoWork);
}

void MessagePumpDefault::ScheduleDelayedWork(const WorkPlan&) {}

}  // namespace base
