#ifndef LUMO_CORE_WAIT_FOR_SIGNALS_FOR_TESTING_H_
#define LUMO_CORE_WAIT_FOR_SIGNALS_FOR_TESTING_H_

// Waiting in tests without sleeping or spinning: a trap on one handle wakes
// the waiting thread whenever a watched signal is raised, and the caller's
// own condition decides whether the wait is over.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "lumo/core/system_thunks.h"

namespace lumo::core {

// Waits until `done` holds, checking it again each time `handle` raises
// one of `signals`; false when it still does not hold after `timeout`, or
// when no trap can watch the handle.
[[nodiscard]] inline bool WaitForSignals(const SystemThunks& t,
                                         LumoHandle handle,
                                         LumoHandleSignals signals,
                                         const std::function<bool()>& done,
                                         std::chrono::milliseconds timeout) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    bool fired = false;
  } waiter;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  LumoHandle trap = 0;
  if (t.CreateTrap(
          [](const LumoTrapEvent* event) {
            auto* w = reinterpret_cast<Waiter*>(event->trigger_context);
            std::lock_guard<std::mutex> hold(w->mutex);
            w->fired = true;
            w->changed.notify_all();
          },
          nullptr, &trap) != LUMO_RESULT_OK) {
    return false;
  }
  constexpr uint32_t kWhenSatisfied = 1;
  bool met = false;
  if (t.AddTrigger(trap, handle, signals, kWhenSatisfied,
                   reinterpret_cast<uintptr_t>(&waiter),
                   nullptr) == LUMO_RESULT_OK) {
    while (!(met = done()) && std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> hold(waiter.mutex);
        waiter.fired = false;
      }
      const LumoResult armed = t.ArmTrap(trap, nullptr, nullptr, nullptr);
      if (armed == LUMO_RESULT_OK) {
        std::unique_lock<std::mutex> hold(waiter.mutex);
        waiter.changed.wait_until(hold, deadline, [&] { return waiter.fired; });
      } else if (armed == LUMO_RESULT_FAILED_PRECONDITION) {
        // A signal is up already, or can never come; the condition may
        // still be on its way (a message read by another thread, a peer
        // closure still travelling), so look again after other threads ran.
        std::this_thread::yield();
      } else {
        break;
      }
    }
  }
  // Returns once no handler of this trap runs any more: `waiter` may go.
  t.Close(trap);
  return met;
}

}  // namespace lumo::core

#endif  // LUMO_CORE_WAIT_FOR_SIGNALS_FOR_TESTING_H_
