// ScopedBlockingScopeTrace: records, while it lives, the places that the
// blocking scopes opened on any thread name in the trace (the slices
// "ScopedBlockingCall" and "ScopedBlockingCallWithBaseSyncPrimitives" of
// the category "base"), as "function@file:line". Header-only, for tests;
// one at a time, since the category is process-wide.

#ifndef BASE_TEST_BLOCKING_SCOPE_TRACE_FOR_TESTING_H_
#define BASE_TEST_BLOCKING_SCOPE_TRACE_FOR_TESTING_H_

#include <string>
#include <vector>

#include "base/trace_event/trace_event.h"

namespace base::test {

class ScopedBlockingScopeTrace {
 public:
  ScopedBlockingScopeTrace() {
    trace_event::SetCategoryEnabledForTesting("base", true);
    trace_event::ClearTraceEventsForTesting();
  }
  ScopedBlockingScopeTrace(const ScopedBlockingScopeTrace&) = delete;
  ScopedBlockingScopeTrace& operator=(const ScopedBlockingScopeTrace&) =
      delete;
  ~ScopedBlockingScopeTrace() {
    trace_event::SetCategoryEnabledForTesting("base", false);
  }

  // In the order the scopes were opened.
  std::vector<std::string> Locations() const {
    std::vector<std::string> locations;
    for (const trace_event::TraceEvent& event :
         trace_event::GetTraceEventsForTesting()) {
      if (event.phase != trace_event::TracePhase::kBegin ||
          (event.name != "ScopedBlockingCall" &&
           event.name != "ScopedBlockingCallWithBaseSyncPrimitives")) {
        continue;
      }
      const std::string* function = event.args.Find("location.function_name");
      const std::string* file = event.args.Find("location.file_name");
      const std::string* line = event.args.Find("location.line_number");
      if (function && file && line)
        locations.push_back(*function + "@" + *file + ":" + *line);
    }
    return locations;
  }
};

}  // namespace base::test

#endif  // BASE_TEST_BLOCKING_SCOPE_TRACE_FOR_TESTING_H_
