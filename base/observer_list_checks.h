// The two mistakes every observer list of the runtime reports, in the same
// words and at the same place whichever list saw them: adding an observer
// that the list already holds, and starting a walk of a list from inside a
// walk of the same list when the list forbids that.

#ifndef BASE_OBSERVER_LIST_CHECKS_H_
#define BASE_OBSERVER_LIST_CHECKS_H_

#include <cstdint>

namespace base {

enum class ObserverListReentrancyPolicy : int32_t {
  kAllowReentrancy,
  kDisallowReentrancy,
};

namespace internal {

// "Observers can only be added once!" as a fatal failure.
[[noreturn]] void FailDuplicateObserver();
// The same words as an ERROR line, after which the caller leaves its list
// unchanged.
void ReportDuplicateObserver();

// Called when a walk of a list starts while `other_walks` walks of it are
// still running. Nothing happens unless `check_reentrancy` is set, the
// policy forbids reentrancy and another walk runs; then the failed check is
// fatal, or with `fatal` false an ERROR line and the walk goes on.
void CheckObserverListWalk(bool check_reentrancy,
                           ObserverListReentrancyPolicy reentrancy,
                           int other_walks, bool fatal);

}  // namespace internal
}  // namespace base

#endif  // BASE_OBSERVER_LIST_CHECKS_H_
