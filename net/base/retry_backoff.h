// RetryBackoff: exponential back-off for retries. Each failure pushes the
// time before which further attempts should be refused; successes decay the
// failure count one step at a time and never bring that time forward.
//
//   static const RetryBackoffPolicy kPolicy = {0, 1000, 2.0, 0.1, 60000, -1,
//                                              false};
//   RetryBackoff backoff(&kPolicy);
//   if (backoff.ShouldReject()) return;
//   backoff.RecordAttempt(Try());

#ifndef NET_BASE_RETRY_BACKOFF_H_
#define NET_BASE_RETRY_BACKOFF_H_

#include <cstdint>

#include "base/time/clock_source.h"
#include "base/time/time.h"

namespace net {

struct RetryBackoffPolicy {
  // This many leading failures cause no delay.
  int32_t ignored_failure_count;
  int64_t initial_delay_ms;
  // Each further failure multiplies the delay by this.
  double growth_factor;
  // The fraction of the delay by which it is randomly shortened.
  double jitter_fraction;
  // Negative: no maximum.
  int64_t maximum_delay_ms;
  // Not used by RetryBackoff; its users set it to -1.
  int64_t entry_lifetime_ms;
  // Delay even the first attempt after a success by the initial delay;
  // every failure then counts one step further.
  bool delay_first_attempt;
};

class RetryBackoff {
 public:
  // `policy` (and `clock`) must outlive the entry. Without a clock the
  // process's monotonic clock is read.
  explicit RetryBackoff(const RetryBackoffPolicy* policy);
  RetryBackoff(const RetryBackoffPolicy* policy,
               base::MonotonicClockSource* clock);

  void Reset();
  void RecordAttempt(bool succeeded);
  // Whether now is before the release time.
  bool ShouldReject() const;
  // The time left until release; zero once it has passed.
  base::TimeDelta TimeUntilRelease() const;

  base::MonotonicTime release_time() const { return release_time_; }
  int32_t failure_count() const { return failure_count_; }

 private:
  base::MonotonicTime Now() const;
  base::MonotonicTime CalculateReleaseTime() const;

  base::MonotonicTime release_time_;
  int32_t failure_count_ = 0;
  const RetryBackoffPolicy* policy_;
  base::MonotonicClockSource* clock_ = nullptr;
};

}  // namespace net

#endif  // NET_BASE_RETRY_BACKOFF_H_
