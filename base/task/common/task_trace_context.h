// The tags of the owners whose callbacks a thread is running, innermost
// last. A handle watcher pushes its owner's tag around every callback it
// runs while tracking is switched on for the process, so that code running
// inside (a crash key, a trace, a log line) can tell whose work it does.

#ifndef BASE_TASK_COMMON_TASK_TRACE_CONTEXT_H_
#define BASE_TASK_COMMON_TASK_TRACE_CONTEXT_H_

#include <span>

namespace base {

class TaskTraceContext {
 public:
  // Tracking is off until switched on; the switch holds for every thread.
  static void SetTrackingEnabled(bool enabled);
  static bool IsTrackingEnabled();

  // The calling thread's tags, outermost first; empty outside any scope.
  static std::span<const char* const> Current();

  // Pushes `tag` for its lifetime when tracking is on as it begins; pops
  // only what it pushed, should the switch change meanwhile.
  class Scope {
   public:
    explicit Scope(const char* tag);
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();

   private:
    const bool pushed_;
  };
};

}  // namespace base

#endif  // BASE_TASK_COMMON_TASK_TRACE_CONTEXT_H_
