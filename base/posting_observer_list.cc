/*
 * Keeps one notification pointer per thread, null until that thread's slot is set.
 */
#include "base/posting_observer_list.h"

namespace base {

const void** CurrentThreadLocalSlot() {
  thread_local const void* notification = nullptr;
  return &notification;
}

}  // namespace base
