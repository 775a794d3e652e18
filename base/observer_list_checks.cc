#include "base/observer_list_checks.h"

#include "base/check.h"
#include "base/notreached.h"
#include "base/source_location.h"

namespace base::internal {

namespace {

// The place every observer list reports its mistakes at, so that a report
// reads the same whichever list made it.
SourceLocation DuplicateObserverLocation() {
  return SourceLocation("AddObserver", "base/observer_list.h", 371);
}

SourceLocation ReentrantWalkLocation() {
  return SourceLocation("Iter", "base/observer_list.h", 192);
}

// The condition a walk is checked against, in the words of the lists'
// reports: a list that has no other walk running is its only remaining
// walk.
constexpr char kReentrantWalkCondition[] =
    "!check_reentrancy || reentrancy != "
    "ObserverListReentrancyPolicy::kDisallowReentrancy || "
    "list_.IsOnlyRemainingNode()";

}  // namespace

void FailDuplicateObserver() {
  NotReachedFailed(DuplicateObserverLocation()).stream()
      << "Observers can only be added once!";
  __builtin_unreachable();
}

void ReportDuplicateObserver() {
  DumpWillBeNotReachedFailed(DuplicateObserverLocation()).stream()
      << "Observers can only be added once!";
}

void CheckObserverListWalk(bool check_reentrancy,
                           ObserverListReentrancyPolicy reentrancy,
                           int other_walks, bool fatal) {
  const bool only_remaining_walk = other_walks == 0;
  if (!check_reentrancy ||
      reentrancy != ObserverListReentrancyPolicy::kDisallowReentrancy ||
      only_remaining_walk) {
    return;
  }
  if (fatal) {
    CheckFailed(kReentrantWalkCondition, ReentrantWalkLocation());
    __builtin_unreachable();
  }
  DumpWillBeCheckFailed(kReentrantWalkCondition, ReentrantWalkLocation());
}

}  // namespace base::internal
