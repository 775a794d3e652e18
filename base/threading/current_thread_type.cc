#include "base/threading/current_thread_type.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "base/check.h"

namespace base {

namespace {

thread_local std::optional<ThreadType> g_effective_thread_type;
thread_local std::optional<ThreadType> g_task_thread_type_override;

// The fallback way a thread type reaches the kernel: its nice value. The
// process layer replaces it at start-up with the full one (control groups,
// the real-time scheduler, then the nice value; process/thread_scheduling.cc).
void ApplySchedulingWithNiceValue(PlatformThreadId thread_id,
                                  ThreadType type) {
  // The thread type is a hint: without the right to change the nice value
  // the thread keeps the one it has.
  (void)SetThreadNiceValue(thread_id, type);
}

std::atomic<internal::ThreadSchedulingFunction> g_scheduling_function{
    &ApplySchedulingWithNiceValue};

}  // namespace

namespace internal {

ThreadSchedulingFunction SetThreadSchedulingFunctionForTesting(
    ThreadSchedulingFunction function) {
  return g_scheduling_function.exchange(function);
}

void ApplySchedulingToCurrentThread(ThreadType type) {
  g_scheduling_function.load()(CurrentThreadId(), type);
}

}  // namespace internal

void ApplyThreadType(ThreadType type) {
  CHECK(static_cast<int32_t>(type) >= 0 &&
        static_cast<int32_t>(type) <= static_cast<int32_t>(ThreadType::kRealtime))
      << "thread type " << static_cast<int32_t>(type);
  if (g_effective_thread_type == type)
    return;
  g_effective_thread_type = type;
  internal::ApplySchedulingToCurrentThread(type);
}

ThreadType CurrentEffectiveThreadType() {
  return g_effective_thread_type.value_or(ThreadType::kDefault);
}

ThreadType TaskThreadType() {
  if (g_task_thread_type_override)
    return *g_task_thread_type_override;
  return CurrentEffectiveThreadType();
}

ScopedTaskThreadType::ScopedTaskThreadType(ThreadType type)
    : previous_override_(g_task_thread_type_override) {
  g_task_thread_type_override = std::min(CurrentEffectiveThreadType(), type);
}

ScopedTaskThreadType::~ScopedTaskThreadType() {
  g_task_thread_type_override = previous_override_;
}

}  // namespace base
