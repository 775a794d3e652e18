#include "base/lazy_instance.h"

#include <sched.h>

#include <chrono>
#include <thread>

#include "base/at_exit.h"
#include "base/time/time.h"

namespace base {

namespace {

constexpr uintptr_t kNotCreated = 0;
constexpr uintptr_t kBeingCreated = 1;

// Waiters spin with sched_yield for this long, then poll once per
// millisecond.
constexpr TimeDelta kYieldPhase = TimeDelta::FromMicroseconds(1000);

}  // namespace

bool LazyInstanceBegin(LazyInstanceState* state) {
  while (true) {
    uintptr_t expected = kNotCreated;
    if (state->compare_exchange_strong(expected, kBeingCreated,
                                       std::memory_order_acquire,
                                       std::memory_order_acquire)) {
      return true;
    }
    if (expected != kBeingCreated) return false;

    const MonotonicTime start = MonotonicNow();
    uintptr_t current;
    while ((current = state->load(std::memory_order_acquire)) ==
           kBeingCreated) {
      if (MonotonicNow() - start < kYieldPhase) {
        sched_yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // The creator gave up (published null): compete for creation again
    // rather than report an instance that does not exist.
    if (current != kNotCreated) return false;
  }
}

void LazyInstanceComplete(LazyInstanceState* state, void* instance,
                          void (*destructor)(void*), void* argument) {
  state->store(reinterpret_cast<uintptr_t>(instance),
               std::memory_order_release);
  if (instance != nullptr && destructor != nullptr)
    AtExitRegister(destructor, argument);
}

}  // namespace base
