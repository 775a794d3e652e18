/*
 * Derives list membership from live weak handles alone; no list is consulted.
 */
#include "base/observer_list_types.h"

namespace base {

ListObserverBase::ListObserverBase() = default;

ListObserverBase::~ListObserverBase() = default;

bool ListObserverBase::IsInAnyList() const {
  return weak_factory_.HasWeakHandles();
}

}  // namespace base
