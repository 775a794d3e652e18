// WakeUpCoalescer: turns any number of work requests from any thread into
// at most one pump wake-up per idle-to-busy transition of the thread.
//
// One atomic word: bit 1 "inside DoWork", bit 2 "work requested", bit 4
// "bound". States: 0 unbound, 4 idle, 5 inside DoWork, 6 work requested
// while bound (a DoWork is due). Only a request that finds the thread idle
// (exactly 4) wakes the pump; the others cost one atomic operation.

#ifndef BASE_MESSAGE_LOOP_WAKE_UP_COALESCER_H_
#define BASE_MESSAGE_LOOP_WAKE_UP_COALESCER_H_

#include <atomic>
#include <cstdint>

namespace base {

class WakeUpCoalescer {
 public:
  static constexpr uint32_t kInDoWork = 1;
  static constexpr uint32_t kWorkRequested = 2;
  static constexpr uint32_t kBound = 4;

  WakeUpCoalescer() = default;
  WakeUpCoalescer(const WakeUpCoalescer&) = delete;
  WakeUpCoalescer& operator=(const WakeUpCoalescer&) = delete;

  // The thread is attached; true when work was requested before (the pump
  // must be woken).
  bool MarkBound() {
    return (state_.fetch_or(kBound) & kWorkRequested) != 0;
  }

  // Any thread; true when the pump must be woken.
  bool RequestWork() { return state_.fetch_or(kWorkRequested) == kBound; }

  // Whether a delayed wake-up may go to the pump now: bound, idle, nothing
  // requested. Inside DoWork the wake-up travels with DoWork's answer.
  bool MayHandOffDelayedWakeUp() const { return state_.load() == kBound; }

  // DoWork begins; a pending request is consumed.
  void EnterWork() { state_.store(kBound | kInDoWork); }

  // DoWork ends. True when DoWork must run again at once: the next task is
  // immediate, or a request raced in while DoWork ran.
  bool LeaveWork(bool next_task_is_immediate) {
    if (next_task_is_immediate) {
      state_.store(kBound | kWorkRequested);
      return true;
    }
    return (state_.fetch_and(~kInDoWork) & kWorkRequested) != 0;
  }

  uint32_t state_for_testing() const { return state_.load(); }

 private:
  std::atomic<uint32_t> state_{0};
};

}  // namespace base

#endif  // BASE_MESSAGE_LOOP_WAKE_UP_COALESCER_H_
