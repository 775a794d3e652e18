#ifndef BASE_THREADING_CURRENT_THREAD_TYPE_H_
#define BASE_THREADING_CURRENT_THREAD_TYPE_H_

// The scheduling class of the calling thread: the type last applied to it,
// and the per-task override that the code running tasks installs, which
// threads and pool posts inherit.

#include <optional>

#include "base/threading/platform_thread.h"

namespace base {

// Applies `type` to the calling thread unless it is already the applied
// type. A type above kRealtime is a fatal check.
void ApplyThreadType(ThreadType type);

// The type last applied with ApplyThreadType, kDefault when none was.
ThreadType CurrentEffectiveThreadType();

// The type tasks on this thread run at: the override of the innermost
// ScopedTaskThreadType, else the effective type, else kDefault.
ThreadType TaskThreadType();

// While it lives the task thread type is min(effective type, `type`).
class ScopedTaskThreadType {
 public:
  explicit ScopedTaskThreadType(ThreadType type);
  ScopedTaskThreadType(const ScopedTaskThreadType&) = delete;
  ScopedTaskThreadType& operator=(const ScopedTaskThreadType&) = delete;
  ~ScopedTaskThreadType();

 private:
  const std::optional<ThreadType> previous_override_;
};

namespace internal {

// How a type reaches the kernel for a thread. Replaceable for tests; returns
// the previous function.
using ThreadSchedulingFunction = void (*)(PlatformThreadId thread_id,
                                          ThreadType type);
ThreadSchedulingFunction SetThreadSchedulingFunctionForTesting(
    ThreadSchedulingFunction function);

// Gives the kernel `type` for the calling thread without recording it as the
// effective type (a temporary boost ending).
void ApplySchedulingToCurrentThread(ThreadType type);

}  // namespace internal

}  // namespace base

#endif  // BASE_THREADING_CURRENT_THREAD_TYPE_H_
