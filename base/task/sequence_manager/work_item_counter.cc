/*
 * Gives each thread its own counter through a function-local thread_local object.
 */
#include "base/task/sequence_manager/work_item_counter.h"

namespace base {

// static
WorkItemCounter* WorkItemCounter::ForThread() {
  static thread_local WorkItemCounter counter;
  return &counter;
}

}  // namespace base
