/*
 * Checks deadlines that are unlimited, already passed, very long or nested, and that a limit once
 * set cannot be changed.
 */
#include "webdriver/net/deadline.h"

#include "gtest/gtest.h"

namespace webdriver {
namespace {

using base::TimeDelta;

TEST(DeadlineTest, LimitsAndNesting) {
  Deadline unlimited;
  EXPECT_FALSE(unlimited.IsExpired());
  EXPECT_EQ(TimeDelta::Max(), unlimited.RemainingTime());
  EXPECT_EQ(TimeDelta::Max(), unlimited.Duration());

  // With a zero duration the end equals the start. The comparison is >=, so it has expired even if
  // the clock has not moved.
  Deadline passed{TimeDelta()};
  EXPECT_TRUE(passed.IsExpired());
  EXPECT_LE(passed.RemainingTime(), TimeDelta());

  Deadline forever{TimeDelta::Max()};
  EXPECT_TRUE(forever.HasLimit());
  EXPECT_FALSE(forever.IsExpired());
  EXPECT_GT(forever.Duration(), TimeDelta::FromDays(365 * 1000));

  // A nested deadline never outlives a limited outer one.
  Deadline outer{TimeDelta::FromSeconds(2)};
  Deadline nested{TimeDelta::FromSeconds(10), &outer};
  EXPECT_LE(nested.RemainingTime(), outer.RemainingTime());
  EXPECT_LE(nested.Duration(), TimeDelta::FromSeconds(2));
  Deadline inside_unlimited{TimeDelta::FromSeconds(10), &unlimited};
  // Half of the 10 s is allowed for time that passes during the test.
  EXPECT_GT(inside_unlimited.RemainingTime(), TimeDelta::FromSeconds(5));
  Deadline no_outer{TimeDelta::FromSeconds(10), nullptr};
  // Exact equality holds here because Duration() is end minus start and does not read the clock.
  EXPECT_EQ(TimeDelta::FromSeconds(10), no_outer.Duration());
}

TEST(DeadlineTest, ApplyDurationSetsAnUnlimitedDeadlineOnce) {
  Deadline deadline;
  deadline.ApplyDuration(TimeDelta::FromSeconds(3));
  EXPECT_EQ(TimeDelta::FromSeconds(3), deadline.Duration());
  deadline.ApplyDuration(TimeDelta::FromSeconds(3));
  EXPECT_EQ(TimeDelta::FromSeconds(3), deadline.Duration());
  // Repeating 3 s is accepted, but 4 s fails the CHECK and ends the process.
  EXPECT_DEATH(deadline.ApplyDuration(TimeDelta::FromSeconds(4)), "");
}

}  // namespace
}  // namespace webdriver
