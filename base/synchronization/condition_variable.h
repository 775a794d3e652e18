#ifndef BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
#define BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_

// A condition variable on the monotonic clock, used with one Lock.
//
//   base::AutoLock hold(lock);
//   while (!ready)
//     cv.Wait(FROM_HERE);
//
// Waits may wake spuriously; callers re-check their predicate. A wait counts
// as a blocking call (ScopedBlockingCallWithBaseSyncPrimitives) unless the
// variable was marked idle-only.

#include <pthread.h>

#include "base/source_location.h"
#include "base/time/time.h"

namespace base {

class Lock;

class ConditionVariable {
 public:
  // `lock` must outlive this variable.
  explicit ConditionVariable(Lock* lock);
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;
  ~ConditionVariable();

  // Releases the lock, waits until signalled and takes the lock again. The
  // caller holds the lock. `location` is recorded by the blocking scope.
  void Wait(const SourceLocation& location = SourceLocation(
                __builtin_FUNCTION(), __builtin_FILE(), __builtin_LINE()));
  // The same, but returns after at most `max_time` (measured on the monotonic
  // clock). Reports nothing: the caller re-checks its predicate and clock.
  void TimedWait(TimeDelta max_time,
                 const SourceLocation& location = SourceLocation(
                     __builtin_FUNCTION(), __builtin_FILE(), __builtin_LINE()));

  // Wakes one waiter / every waiter.
  void Signal();
  void Broadcast();

  // The variable is only waited on by an idle thread: its waits are not
  // blocking calls.
  void MarkIdleOnly() { waiting_is_blocking_ = false; }

 private:
  pthread_cond_t condition_;
  Lock* lock_;
  bool waiting_is_blocking_ = true;
};

namespace internal {

// The absolute CLOCK_MONOTONIC deadline `delta` after `now`, nanoseconds
// normalised into [0, 1e9). Exposed for tests.
timespec MonotonicDeadlineAfter(timespec now, TimeDelta delta);

}  // namespace internal

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_CONDITION_VARIABLE_H_
