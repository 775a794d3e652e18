/*
 * Keeps a per-thread stack of tags for the work in progress, plus a thread name. Scope objects
 * push a tag and pop it when destroyed, and Current returns a view of the calling thread's stack.
 * One process-wide flag decides whether new scopes and names are recorded.
 */
#include "base/task/common/task_trace_context.h"

#include <atomic>
#include <vector>

#include "base/check.h"

namespace base {

namespace {

std::atomic<bool> g_tracking_enabled{false};

std::vector<const char*>& ThreadTags() {
  thread_local std::vector<const char*> tags;
  return tags;
}

thread_local const char* g_thread_name = nullptr;

const char* LocationTag(const SourceLocation& location) {
  const char* name = location.function_name();
  return name ? name : "";
}

}  // namespace

void TaskTraceContext::SetTrackingEnabled(bool enabled) {
  g_tracking_enabled.store(enabled, std::memory_order_relaxed);
}

bool TaskTraceContext::IsTrackingEnabled() {
  return g_tracking_enabled.load(std::memory_order_relaxed);
}

std::span<const char* const> TaskTraceContext::Current() {
  // The view points into the live vector, so a later push or pop can invalidate it.
  return ThreadTags();
}

void TaskTraceContext::SetThreadName(const char* name) {
  if (IsTrackingEnabled()) g_thread_name = name;
}

const char* TaskTraceContext::ThreadName() { return g_thread_name; }

TaskTraceContext::Scope::Scope(const SourceLocation& location)
    : Scope(LocationTag(location)) {}

TaskTraceContext::Scope::Scope(const char* tag)
    : pushed_(IsTrackingEnabled()) {
  if (pushed_) ThreadTags().push_back(tag);
}

TaskTraceContext::Scope::~Scope() {
  // Goes by the choice made at construction, so switching tracking meanwhile cannot unbalance the
  // stack.
  if (!pushed_) return;
  std::vector<const char*>& tags = ThreadTags();
  CHECK(!tags.empty()) << "a task trace tag popped twice";
  tags.pop_back();
}

}  // namespace base
