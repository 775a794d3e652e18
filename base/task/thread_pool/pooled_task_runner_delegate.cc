#include "base/task/thread_pool/pooled_task_runner_delegate.h"

#include <atomic>

#include "base/debug/stack_trace.h"
#include "base/logging.h"

namespace base {

namespace {

std::atomic<const PooledTaskRunnerDelegate*> g_current_delegate{nullptr};

}  // namespace

PooledTaskRunnerDelegate::PooledTaskRunnerDelegate() {
  g_current_delegate.store(this, std::memory_order_release);
}

PooledTaskRunnerDelegate::~PooledTaskRunnerDelegate() {
  // A newer delegate may already be current; it stays so.
  const PooledTaskRunnerDelegate* expected = this;
  g_current_delegate.compare_exchange_strong(expected, nullptr,
                                             std::memory_order_acq_rel);
}

bool PooledTaskRunnerDelegate::MatchesCurrentDelegate(
    const PooledTaskRunnerDelegate* delegate) {
  const PooledTaskRunnerDelegate* current =
      g_current_delegate.load(std::memory_order_acquire);
  if (current && current != delegate) {
    // A fixed place, not this line: it does not shift as this file changes.
    LOG_AT(ERROR, "../../base/task/thread_pool/pooled_task_runner_delegate.cc",
           44)
        << "Stale pooled_task_runner_delegate_ - task not posted. This is\n"
           "almost certainly caused by a previous test leaving a stale task\n"
           "runner in a global object, and a subsequent test triggering the\n"
           " global object to post a task to the stale task runner.\n"
        << StackTrace().ToString();
  }
  return current != nullptr && current == delegate;
}

}  // namespace base
