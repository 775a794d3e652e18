/*
 * Stores a start and an end read from WaitClock and derives every answer from them, testing for
 * the null end that means no limit first.
 */
#include "webdriver/net/deadline.h"

#include "base/check.h"
#include "webdriver/net/wait_clock.h"

namespace webdriver {

Deadline::Deadline() : start_(WaitClock::Now()) {}

Deadline::Deadline(base::TimeDelta duration)
    : start_(WaitClock::Now()), end_(start_ + duration) {}

Deadline::Deadline(base::TimeDelta duration, const Deadline* outer)
    : Deadline(duration) {
  // A 10 s duration inside an outer deadline with 2 s left ends with the outer one, and Duration()
  // then gives about 2 s.
  if (outer && outer->HasLimit() && outer->end_ < end_) end_ = outer->end_;
}

void Deadline::ApplyDuration(base::TimeDelta duration) {
  if (!HasLimit()) {
    end_ = start_ + duration;
    return;
  }
  CHECK(duration == Duration()) << "a deadline keeps its first duration";
}

bool Deadline::IsExpired() const {
  return HasLimit() && WaitClock::Now() >= end_;
}

base::TimeDelta Deadline::RemainingTime() const {
  if (!HasLimit()) return base::TimeDelta::Max();
  return end_ - WaitClock::Now();
}

base::TimeDelta Deadline::Duration() const {
  if (!HasLimit()) return base::TimeDelta::Max();
  return end_ - start_;
}

}  // namespace webdriver
