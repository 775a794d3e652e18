// Deadline: one point on the monotonic clock that bounds a wait. It is made
// once from a duration (optionally capped by an enclosing deadline) and
// handed down by reference, so that every nested wait of one command shares
// the same time budget.

#ifndef WEBDRIVER_NET_DEADLINE_H_
#define WEBDRIVER_NET_DEADLINE_H_

#include "base/time/time.h"

namespace webdriver {

class Deadline {
 public:
  // Without limit: never expires.
  Deadline();
  // Ends `duration` from now; an infinite duration gives that infinity.
  explicit Deadline(base::TimeDelta duration);
  // As above, but never later than `outer` when that has a limit.
  Deadline(base::TimeDelta duration, const Deadline* outer);

  Deadline(const Deadline&) = default;
  Deadline& operator=(const Deadline&) = default;

  // Gives an unlimited deadline the end start + `duration`. On a deadline
  // that has a limit already, `duration` must equal Duration().
  void ApplyDuration(base::TimeDelta duration);
  // Another name for ApplyDuration.
  void EndAfter(base::TimeDelta duration) { ApplyDuration(duration); }

  bool HasLimit() const { return !end_.IsNull(); }
  bool IsExpired() const;
  // TimeDelta::Max() without limit; zero or negative once passed.
  base::TimeDelta RemainingTime() const;
  // TimeDelta::Max() without limit, else end - start.
  base::TimeDelta Duration() const;

 private:
  base::MonotonicTime start_;
  // Null (0) stands for "no limit".
  base::MonotonicTime end_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_DEADLINE_H_
