/*
 * Drives RetryBackoff with a hand-moved clock and checks the resulting release times: growth,
 * decay, ignored failures, the delayed first attempt, the maximum, overflow and jitter. The
 * backoff objects hold pointers to a local policy and clock, so several tests edit the policy
 * between attempts and rely on the next RecordAttempt seeing the change. The last test alone reads
 * the real monotonic clock.
 */
#include "net/base/retry_backoff.h"

#include "gtest/gtest.h"

namespace net {
namespace {

class FakeClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now_; }
  void Advance(base::TimeDelta delta) { now_ += delta; }

 private:
  base::MonotonicTime now_ = base::MonotonicTime::FromMicroseconds(1'000'000);
};

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

// Zero jitter makes delays exact, so tests can compare them for equality: 1000, 2000, then 4000
// ms, with no maximum.
RetryBackoffPolicy Policy() {
  return {/*ignored_failure_count=*/0,
          /*initial_delay_ms=*/1000,
          /*growth_factor=*/2.0,
          /*jitter_fraction=*/0.0,
          /*maximum_delay_ms=*/-1,
          /*entry_lifetime_ms=*/-1,
          /*delay_first_attempt=*/false};
}

TEST(RetryBackoffTest, DelaysGrowAndSuccessDecaysTheCount) {
  FakeClock clock;
  const RetryBackoffPolicy policy = Policy();
  RetryBackoff backoff(&policy, &clock);
  EXPECT_FALSE(backoff.ShouldReject());
  const base::MonotonicTime start = clock.Now();

  backoff.RecordAttempt(false);
  EXPECT_EQ(backoff.release_time(), start + Ms(1000));
  // The clock has not moved, and each delay counts from now rather than from the previous release,
  // hence 2000 and not 3000.
  backoff.RecordAttempt(false);
  EXPECT_EQ(backoff.release_time(), start + Ms(2000));
  backoff.RecordAttempt(false);
  EXPECT_EQ(backoff.release_time(), start + Ms(4000));
  EXPECT_TRUE(backoff.ShouldReject());
  EXPECT_EQ(backoff.TimeUntilRelease(), Ms(4000));

  backoff.RecordAttempt(true);
  EXPECT_EQ(backoff.failure_count(), 2);
  EXPECT_EQ(backoff.release_time(), start + Ms(4000));  // Not brought forward.

  clock.Advance(Ms(4000));
  EXPECT_FALSE(backoff.ShouldReject());
  EXPECT_EQ(backoff.TimeUntilRelease(), base::TimeDelta());
  // The success lowered the count from 3 to 2, so this failure waits 1000 * 2^2 ms from the
  // advanced clock.
  backoff.RecordAttempt(false);  // Count 3 again.
  EXPECT_EQ(backoff.release_time(), clock.Now() + Ms(4000));

  backoff.Reset();
  EXPECT_EQ(backoff.failure_count(), 0);
  EXPECT_FALSE(backoff.ShouldReject());
}

TEST(RetryBackoffTest, IgnoredFailuresAndDelayedFirstAttempt) {
  FakeClock clock;
  RetryBackoffPolicy policy = Policy();
  policy.ignored_failure_count = 2;
  RetryBackoff ignoring(&policy, &clock);
  ignoring.RecordAttempt(false);
  ignoring.RecordAttempt(false);
  EXPECT_FALSE(ignoring.ShouldReject());
  ignoring.RecordAttempt(false);
  EXPECT_EQ(ignoring.TimeUntilRelease(), Ms(1000));

  policy = Policy();
  policy.delay_first_attempt = true;
  RetryBackoff delayed(&policy, &clock);
  delayed.RecordAttempt(false);
  EXPECT_EQ(delayed.TimeUntilRelease(), Ms(2000));  // Effective count 2.

  RetryBackoff fresh(&policy, &clock);
  // The count is already 0 and stays there; the delay comes from delay_first_attempt alone.
  fresh.RecordAttempt(true);
  EXPECT_EQ(fresh.TimeUntilRelease(), Ms(1000));
}

TEST(RetryBackoffTest, MaximumDelayCaps) {
  FakeClock clock;
  RetryBackoffPolicy policy = Policy();
  policy.maximum_delay_ms = 0;
  RetryBackoff capped(&policy, &clock);
  // The cap equals now, and ShouldReject needs now to be strictly before the release time, so
  // nothing is refused.
  capped.RecordAttempt(false);
  EXPECT_EQ(capped.release_time(), clock.Now());
  EXPECT_FALSE(capped.ShouldReject());

  policy.maximum_delay_ms = 3000;
  RetryBackoff three(&policy, &clock);
  // The tenth failure would nominally wait 1000 * 2^9 = 512000 ms.
  for (int i = 0; i < 10; ++i) three.RecordAttempt(false);
  EXPECT_EQ(three.TimeUntilRelease(), Ms(3000));

  // A release time already set later stays: three uncapped failures, then
  // one under a maximum of 0 ms.
  RetryBackoffPolicy shared = Policy();
  RetryBackoff switching(&shared, &clock);
  for (int i = 0; i < 3; ++i) switching.RecordAttempt(false);
  const base::MonotonicTime later = switching.release_time();
  shared.maximum_delay_ms = 0;
  switching.RecordAttempt(false);
  EXPECT_EQ(switching.release_time(), later);
}

TEST(RetryBackoffTest, HugeDelaysSaturate) {
  FakeClock clock;
  RetryBackoffPolicy policy = Policy();
  policy.growth_factor = 1e10;
  RetryBackoff entry(&policy, &clock);
  // The fifth delay would be 1000 * 1e40 ms, far beyond int64_t, so without a maximum the release
  // time saturates.
  for (int i = 0; i < 5; ++i) entry.RecordAttempt(false);
  EXPECT_TRUE(entry.release_time().IsMax());
  EXPECT_TRUE(entry.ShouldReject());

  policy.maximum_delay_ms = 60'000;
  RetryBackoff capped(&policy, &clock);
  for (int i = 0; i < 5; ++i) capped.RecordAttempt(false);
  // An unbounded delay still yields to the configured maximum.
  EXPECT_EQ(capped.TimeUntilRelease(), Ms(60'000));
}

TEST(RetryBackoffTest, JitterShortensWithinItsFraction) {
  FakeClock clock;
  RetryBackoffPolicy policy = Policy();
  policy.jitter_fraction = 0.5;
  for (int i = 0; i < 50; ++i) {
    RetryBackoff entry(&policy, &clock);
    entry.RecordAttempt(false);
    entry.RecordAttempt(false);  // Nominal 2000 ms.
    // The random cut is at most half of 2000 ms. The first failure's release, at most 1000 ms
    // away, cannot raise the result above these bounds.
    EXPECT_GE(entry.TimeUntilRelease(), Ms(1000));
    EXPECT_LE(entry.TimeUntilRelease(), Ms(2000));
  }
}

TEST(RetryBackoffTest, DefaultClockIsMonotonicNow) {
  RetryBackoffPolicy policy = Policy();
  policy.initial_delay_ms = 60'000;
  RetryBackoff entry(&policy);
  // Read before the attempt, so the clock reading inside RecordAttempt cannot be earlier and the
  // lower bound holds.
  const base::MonotonicTime before = base::MonotonicNow();
  entry.RecordAttempt(false);
  EXPECT_GE(entry.release_time(), before + Ms(60'000));
  EXPECT_TRUE(entry.ShouldReject());
}

}  // namespace
}  // namespace net
