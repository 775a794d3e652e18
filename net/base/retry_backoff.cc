/*
 * Turns a run of attempt results into a release time before which callers are told to hold off.
 * RecordAttempt updates the failure count first, because CalculateReleaseTime derives the delay
 * from it, and ShouldReject and TimeUntilRelease then only compare the clock with the stored time.
 * Delays that overflow become empty optionals, which end at the policy's maximum or at the largest
 * time value.
 */
#include "net/base/retry_backoff.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "base/check.h"
#include "base/rand_util.h"

namespace net {

namespace {

constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();
constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

// `now_us` + `delta_us`, or nothing on overflow.
std::optional<int64_t> Add(int64_t now_us, int64_t delta_us) {
  int64_t sum;
  if (__builtin_add_overflow(now_us, delta_us, &sum)) return std::nullopt;
  return sum;
}

// Milliseconds to microseconds, or nothing on overflow.
std::optional<int64_t> MsToUs(int64_t ms) {
  int64_t us;
  if (__builtin_mul_overflow(ms, int64_t{1000}, &us)) return std::nullopt;
  return us;
}

}  // namespace

RetryBackoff::RetryBackoff(const RetryBackoffPolicy* policy)
    : RetryBackoff(policy, nullptr) {}

RetryBackoff::RetryBackoff(const RetryBackoffPolicy* policy,
                           base::MonotonicClockSource* clock)
    : policy_(policy), clock_(clock) {
  // The policy is kept by pointer and read again at each attempt, so a later change to it affects
  // the next RecordAttempt.
  CHECK(policy_);
}

// Only this moves the release time back; RecordAttempt keeps the later of the old and new times.
void RetryBackoff::Reset() {
  failure_count_ = 0;
  release_time_ = base::MonotonicTime();
}

void RetryBackoff::RecordAttempt(bool succeeded) {
  if (!succeeded) {
    if (failure_count_ < kMaxCount) ++failure_count_;
    release_time_ = CalculateReleaseTime();
    return;
  }
  // Successes decay the count instead of resetting it.
  if (failure_count_ > 0) --failure_count_;
  const int64_t delay_ms =
      policy_->delay_first_attempt ? policy_->initial_delay_ms : 0;
  const base::MonotonicTime earliest =
      Now() + base::TimeDelta::FromMilliseconds(delay_ms);
  release_time_ = std::max(earliest, release_time_);
}

bool RetryBackoff::ShouldReject() const { return Now() < release_time_; }

base::TimeDelta RetryBackoff::TimeUntilRelease() const {
  const base::MonotonicTime now = Now();
  if (now >= release_time_) return base::TimeDelta();
  return release_time_ - now;
}

base::MonotonicTime RetryBackoff::Now() const {
  return clock_ ? clock_->Now() : base::MonotonicNow();
}

base::MonotonicTime RetryBackoff::CalculateReleaseTime() const {
  // With 2 ignored failures, counts 1 and 2 give 0 here and count 3 gives 1, the plain initial
  // delay.
  int64_t effective = std::max<int64_t>(
      0, int64_t{failure_count_} - policy_->ignored_failure_count);
  effective = std::min<int64_t>(effective, kMaxCount);
  if (policy_->delay_first_attempt && effective < kMaxCount) ++effective;

  const int64_t now = Now().ToMicroseconds();
  // The delay in µs; nothing when it is unbounded.
  std::optional<int64_t> duration = 0;
  if (effective > 0) {
    // For 1000 ms, factor 2 and an effective count of 3 this is 1000 * 2^2 = 4000 ms.
    double delay =
        static_cast<double>(policy_->initial_delay_ms) *
        std::pow(policy_->growth_factor, static_cast<double>(effective - 1));
    delay -= base::RandUnitDouble() * policy_->jitter_fraction * delay;
    delay += 0.5;
    // Casting a NaN or out-of-range double to int64_t is undefined, so such delays count as
    // unbounded. NaN can arise from an infinite delay times a zero random value.
    if (std::isnan(delay) || delay > 9.223372036854775e18 ||
        delay < -9.223372036854776e18) {
      duration.reset();
    } else {
      duration = MsToUs(static_cast<int64_t>(delay));
    }
  }

  std::optional<int64_t> ceiling;
  if (policy_->maximum_delay_ms >= 0) {
    std::optional<int64_t> maximum = MsToUs(policy_->maximum_delay_ms);
    if (maximum) ceiling = Add(now, *maximum);
  }
  const int64_t cap = ceiling.value_or(kUnbounded);

  // An unbounded or overflowing delay stays at the cap.
  int64_t candidate = cap;
  if (duration) {
    std::optional<int64_t> end = Add(now, *duration);
    if (end) candidate = std::min(*end, cap);
  }
  return std::max(base::MonotonicTime::FromMicroseconds(candidate),
                  release_time_);
}

}  // namespace net
