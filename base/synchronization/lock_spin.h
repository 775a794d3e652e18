#ifndef BASE_SYNCHRONIZATION_LOCK_SPIN_H_
#define BASE_SYNCHRONIZATION_LOCK_SPIN_H_

// The spin phase of Lock's contended path, separate so that its pause
// schedule can be tested with fake try-lock and pause functions.

#include <algorithm>

namespace base::internal {

// Total pause instructions spent spinning before a contended Lock blocks.
inline constexpr int kLockSpinBudget = 1024;
// Largest burst of pauses between two try-locks.
inline constexpr int kLockMaxPauseBurst = 16;

inline void PauseInstruction() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield");
#else
  asm volatile("" ::: "memory");
#endif
}

// Alternates `try_lock()` with bursts of `pause()` calls of length 1, 2, 4, 8,
// 16, 16, ... until `try_lock()` succeeds (returns true) or the budget is
// spent (returns false; the caller then blocks without another try).
template <typename TryLock, typename Pause>
[[nodiscard]] bool SpinForLock(TryLock&& try_lock, Pause&& pause) {
  int burst = 1;
  int total = 0;
  do {
    if (try_lock())
      return true;
    for (int i = 0; i < burst; ++i)
      pause();
    total += burst;
    burst = std::min(burst * 2, kLockMaxPauseBurst);
  } while (total < kLockSpinBudget);
  return false;
}

}  // namespace base::internal

#endif  // BASE_SYNCHRONIZATION_LOCK_SPIN_H_
