#include "base/task/thread_pool/pooled_task_runner_delegate.h"

#include <atomic>

#include "base/debug/stack_trace.h"
#include "base/logging.h"

namespace base {

namespace {

// 0 while no delegate is current.
std::atomic<uint64_t> g_current_generation{0};
std::atomic<uint64_t> g_last_generation{0};

}  // namespace

PooledTaskRunnerDelegate::PooledTaskRunnerDelegate()
    : generation_(g_last_generation.fetch_add(1, std::memory_order_relaxed) +
                  1) {
  g_current_generation.store(generation_, std::memory_order_release);
}

PooledTaskRunnerDelegate::~PooledTaskRunnerDelegate() {
  // A newer delegate may already be current; it stays so.
  uint64_t expected = generation_;
  g_current_generation.compare_exchange_strong(expected, 0,
                                               std::memory_order_acq_rel);
}

bool PooledTaskRunnerDelegate::MatchesCurrentDelegate(uint64_t generation) {
  const uint64_t current =
      g_current_generation.load(std::memory_order_acquire);
  if (current != 0 && current != generation) {
    // A fixed place, not this line: it does not shift as this file changes.
    LOG_AT(ERROR, "../../base/task/thread_pool/pooled_task_runner_delegate.cc",
           44)
        << "Stale pooled_task_runner_delegate_ - task not posted. This is\n"
           "almost certainly caused by a previous test leaving a stale task\n"
           "runner in a global object, and a subsequent test triggering the\n"
           " global object to post a task to the stale task runner.\n"
        << StackTrace().ToString();
  }
  return current != 0 && current == generation;
}

}  // namespace base
