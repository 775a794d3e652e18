// The tags of the owners whose callbacks a thread is running, innermost
// last, and the name the thread gave itself. A handle watcher pushes its
// owner's tag, and the IO pump the name of the place that made a
// descriptor's watch, around every callback they run while tracking is
// switched on for the process, so that code running inside (a crash key, a
// trace, a log line) can tell which thread does whose work.

#ifndef BASE_TASK_COMMON_TASK_TRACE_CONTEXT_H_
#define BASE_TASK_COMMON_TASK_TRACE_CONTEXT_H_

#include <span>

#include "base/source_location.h"

namespace base {

class TaskTraceContext {
 public:
  // Tracking is off until switched on; the switch holds for every thread.
  static void SetTrackingEnabled(bool enabled);
  static bool IsTrackingEnabled();

  // The calling thread's tags, outermost first; empty outside any scope.
  static std::span<const char* const> Current();

  // Records `name`, a text that is never freed, as the calling thread's
  // name when tracking is on; otherwise the record stays as it was.
  static void SetThreadName(const char* name);
  // The calling thread's recorded name; null when none was recorded.
  static const char* ThreadName();

  // Pushes `tag` for its lifetime when tracking is on as it begins; pops
  // only what it pushed, should the switch change meanwhile.
  class Scope {
   public:
    explicit Scope(const char* tag);
    // The tag is the location's function name ("" when it has none).
    explicit Scope(const SourceLocation& location);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    const bool pushed_;
  };
};

}  // namespace base

#endif  // BASE_TASK_COMMON_TASK_TRACE_CONTEXT_H_
