// ListObserverBase: the base of observers that observer lists hold.
//
// An observer list keeps a WeakHandle to each observer it holds, so it
// notices observers destroyed while registered.

#ifndef BASE_OBSERVER_LIST_TYPES_H_
#define BASE_OBSERVER_LIST_TYPES_H_

#include "base/memory/weak_handle.h"

namespace base {

class ListObserverBase {
 public:
  ListObserverBase(const ListObserverBase&) = delete;
  ListObserverBase& operator=(const ListObserverBase&) = delete;
  // Destroying the factory invalidates every handle to the observer.
  virtual ~ListObserverBase();

  // Whether some WeakHandle to the observer is still alive, i.e. whether an
  // observer list still holds it. A snapshot when other threads make or drop
  // handles meanwhile.
  bool IsInAnyList() const;

  WeakHandle<ListObserverBase> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 protected:
  ListObserverBase();

 private:
  WeakHandleFactory<ListObserverBase> weak_factory_{this};
};

}  // namespace base

#endif  // BASE_OBSERVER_LIST_TYPES_H_
