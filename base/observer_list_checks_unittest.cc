/*
 * Drives the walk check through its reporting and its fatal form, and the duplicate-observer
 * failure through a death test.
 */
#include "base/observer_list_checks.h"

#include <string>

#include "gtest/gtest.h"

namespace base::internal {
namespace {

// Must repeat the condition text in observer_list_checks.cc exactly, because the test looks for it
// as a substring of the output.
constexpr char kReport[] =
    "Check failed: !check_reentrancy || reentrancy != "
    "ObserverListReentrancyPolicy::kDisallowReentrancy || "
    "list_.IsOnlyRemainingNode()";

// Only a second walk of a list that checks and forbids reentrancy is
// reported; the report goes on when it is not fatal.
TEST(ObserverListChecksTest, OnlyAForbiddenSecondWalkIsReported) {
  // In the second row checking is on, reentrancy is forbidden and one other walk runs, so nothing
  // lets the check return early. The last row has two other walks but stays silent because
  // checking is off.
  const struct {
    bool check;
    ObserverListReentrancyPolicy policy;
    int other_walks;
    bool reported;
  } kCases[] = {
      {true, ObserverListReentrancyPolicy::kDisallowReentrancy, 0, false},
      {true, ObserverListReentrancyPolicy::kDisallowReentrancy, 1, true},
      {true, ObserverListReentrancyPolicy::kAllowReentrancy, 1, false},
      {false, ObserverListReentrancyPolicy::kDisallowReentrancy, 2, false},
  };
  for (const auto& c : kCases) {
    // Captured anew for each row, so that one row's report cannot be taken for another's.
    testing::internal::CaptureStderr();
    CheckObserverListWalk(c.check, c.policy, c.other_walks, /*fatal=*/false);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.find(kReport) != std::string::npos, c.reported)
        << c.check << " " << c.other_walks << ": " << output;
  }
}

TEST(ObserverListChecksDeathTest, FatalListsStopAtASecondWalkOrAnObserverAddedTwice) {
  EXPECT_DEATH(CheckObserverListWalk(
                   true, ObserverListReentrancyPolicy::kDisallowReentrancy, 1,
                   /*fatal=*/true),
               "kDisallowReentrancy");
  EXPECT_DEATH(FailDuplicateObserver(), "Observers can only be added once!");
}

}  // namespace
}  // namespace base::internal
