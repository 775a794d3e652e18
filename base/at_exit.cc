#include "base/at_exit.h"

#include <atomic>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace base {

namespace {

std::atomic<AtExitStack*> g_current_stack{nullptr};

AtExitStack* CurrentStack() {
  AtExitStack* stack = g_current_stack.load(std::memory_order_acquire);
  CHECK(stack) << "no AtExitStack";
  return stack;
}

}  // namespace

AtExitStack::AtExitStack()
    : previous_(g_current_stack.load(std::memory_order_acquire)) {
  g_current_stack.store(this, std::memory_order_release);
}

AtExitStack::~AtExitStack() {
  // Stacks nest: only the innermost one may go, else another stack's
  // callbacks would run here and this one's would be lost.
  CHECK_EQ(CurrentStack(), this);
  AtExitRunCallbacks();
  g_current_stack.store(previous_, std::memory_order_release);
}

void AtExitRegister(void (*function)(void*), void* argument) {
  SingleUseClosure callback = BindSingleUse(function, argument);
  AtExitStack* stack = CurrentStack();
  AutoLock hold(stack->lock_);
  stack->callbacks_.push_back(std::move(callback));
}

bool AtExitStackIsCurrent() {
  return g_current_stack.load(std::memory_order_acquire) != nullptr;
}

void AtExitRunCallbacks() {
  AtExitStack* stack = CurrentStack();
  std::deque<SingleUseClosure> pending;
  {
    // Run without the lock, so callbacks may register new ones.
    AutoLock hold(stack->lock_);
    pending.swap(stack->callbacks_);
  }
  while (!pending.empty()) {
    SingleUseClosure callback = std::move(pending.back());
    pending.pop_back();
    std::move(callback).Run();
  }
}

}  // namespace base
