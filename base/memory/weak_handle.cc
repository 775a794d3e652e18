/*
 * Counts the references to a WeakFlag, which deletes itself with the last one.
 */
#include "base/memory/weak_handle.h"

#include <limits>

#include "base/check.h"

namespace base::internal {

WeakFlag* WeakFlag::Create() { return new WeakFlag(); }

void WeakFlag::AddRef() {
  int32_t previous = ref_count_.fetch_add(1, std::memory_order_seq_cst);
  CHECK_NE(previous, std::numeric_limits<int32_t>::max());
}

void WeakFlag::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means none is left.
  if (ref_count_.fetch_sub(1, std::memory_order_seq_cst) == 1) delete this;
}

}  // namespace base::internal
