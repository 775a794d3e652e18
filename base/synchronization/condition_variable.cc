/*
 * Wraps a pthread condition variable whose timed waits run on the monotonic clock. A wait first
 * opens a blocking scope, unless the variable is idle-only, and then hands the Lock's mutex to
 * pthread, which releases it and takes it back. A timed wait turns its relative time into an
 * absolute deadline before sleeping.
 */
#include "base/synchronization/condition_variable.h"

#include <time.h>

#include <optional>

#include "base/check.h"
#include "base/synchronization/lock.h"
#include "base/threading/scoped_blocking_call.h"

namespace base {

namespace internal {

timespec MonotonicDeadlineAfter(timespec now, TimeDelta delta) {
  constexpr int64_t kNanosecondsPerSecond = 1000000000;
  const int64_t us = delta.InMicroseconds();
  // |us| / 1e6 is below 2^44 seconds, so the sums cannot overflow.
  int64_t seconds = now.tv_sec + us / TimeDelta::kMicrosecondsPerSecond;
  // The remainder is under a second either way, so one correction is enough. From 10.1 s with
  // -200000 us the sum is -100000000 ns; division truncates toward zero, so the branch below makes
  // it 9 s and 900000000 ns.
  int64_t nanoseconds =
      now.tv_nsec + (us % TimeDelta::kMicrosecondsPerSecond) * 1000;
  seconds += nanoseconds / kNanosecondsPerSecond;
  nanoseconds %= kNanosecondsPerSecond;
  if (nanoseconds < 0) {
    nanoseconds += kNanosecondsPerSecond;
    --seconds;
  }
  timespec deadline;
  deadline.tv_sec = static_cast<time_t>(seconds);
  deadline.tv_nsec = static_cast<long>(nanoseconds);
  return deadline;
}

}  // namespace internal

ConditionVariable::ConditionVariable(Lock* lock) : lock_(lock) {
  pthread_condattr_t attributes;
  int result = pthread_condattr_init(&attributes);
  CHECK(result == 0);
  // The clock is fixed when the condition is created and must be the one TimedWait reads for its
  // deadline.
  result = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  CHECK(result == 0);
  result = pthread_cond_init(&condition_, &attributes);
  CHECK(result == 0);
  pthread_condattr_destroy(&attributes);
}

ConditionVariable::~ConditionVariable() {
  pthread_cond_destroy(&condition_);
  lock_ = nullptr;
}

void ConditionVariable::Wait(const SourceLocation& location) {
  // Lives until the function returns, so the scope also covers the time taken to get the lock
  // back.
  std::optional<ScopedBlockingCallWithBaseSyncPrimitives> blocking;
  if (waiting_is_blocking_)
    blocking.emplace(location, BlockingType::MAY_BLOCK);
  pthread_cond_wait(&condition_, &lock_->mutex_);
}

void ConditionVariable::TimedWait(TimeDelta max_time,
                                  const SourceLocation& location) {
  std::optional<ScopedBlockingCallWithBaseSyncPrimitives> blocking;
  if (waiting_is_blocking_)
    blocking.emplace(location, BlockingType::MAY_BLOCK);
  if (max_time.IsMax()) {
    // No deadline: a deadline that far out is not portable to the kernel.
    pthread_cond_wait(&condition_, &lock_->mutex_);
    return;
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const timespec deadline = internal::MonotonicDeadlineAfter(now, max_time);
  // A time-out or error is not reported: the caller re-checks.
  pthread_cond_timedwait(&condition_, &lock_->mutex_, &deadline);
}

// A signal with no waiter is not remembered, so the predicate has to be changed under the lock.
void ConditionVariable::Signal() { pthread_cond_signal(&condition_); }

void ConditionVariable::Broadcast() { pthread_cond_broadcast(&condition_); }

}  // namespace base
