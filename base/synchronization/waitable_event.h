#ifndef BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
#define BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_

// A signal between threads. A thread blocks on an event until another
// thread signals it, optionally with a time-out, or blocks on several events
// at once and learns which one fired.
//
// A MANUAL event stays signalled until Reset; an AUTO event is consumed by
// the one wait (or IsSignaled query) that sees it.
//
//   base::WaitableEvent done(base::WaitableEvent::ResetMode::MANUAL,
//                            base::WaitableEvent::StartState::UNSIGNALED);
//   ... another thread: done.Signal();
//   done.Wait(FROM_HERE);

#include <stddef.h>

#include "base/source_location.h"
#include "base/time/time.h"

namespace base {

namespace internal {
class EventCore;
}  // namespace internal

class WaitableEvent {
 public:
  enum class ResetMode { MANUAL = 0, AUTO = 1 };
  enum class StartState { SIGNALED = 0, UNSIGNALED = 1 };

  explicit WaitableEvent(ResetMode reset_mode = ResetMode::MANUAL,
                         StartState initial_state = StartState::UNSIGNALED);
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;
  ~WaitableEvent();

  // Makes the event signalled, or hands the signal of an AUTO event to the
  // first waiter that takes it. Callable from any thread.
  void Signal();
  void Reset();
  // Whether the event is signalled; a true answer consumes an AUTO event.
  bool IsSignaled();

  // Blocks until signalled.
  void Wait(const SourceLocation& location = SourceLocation(
                __builtin_FUNCTION(), __builtin_FILE(), __builtin_LINE()));
  // Blocks until signalled (true) or until `wait_delta` has passed on the
  // monotonic clock (false). TimeDelta::Max() waits forever; zero or a
  // negative delta only queries.
  [[nodiscard]] bool TimedWait(TimeDelta wait_delta,
                 const SourceLocation& location = SourceLocation(
                     __builtin_FUNCTION(), __builtin_FILE(), __builtin_LINE()));

  // Blocks until at least one of `events` is signalled and returns the index
  // of the one whose signal it took (the lowest index among those already
  // signalled). `count` must be at least 1 and no event may appear twice.
  static size_t WaitMany(WaitableEvent** events, size_t count);

  // The event is only waited on by an idle thread (e.g. a worker's wake-up
  // event): it records no trace events and its waits are not blocking calls.
  void SetIdleOnly() { idle_only_ = true; }
  bool idle_only() const { return idle_only_; }

  // How many waiters are queued on the event. For tests.
  size_t WaiterCountForTesting();

 private:
  void SignalCore();
  [[nodiscard]] bool TimedWaitImpl(TimeDelta wait_delta);
  static size_t WaitManyImpl(WaitableEvent** events, size_t count);
  // The id of this event's trace flow, unique within the process.
  unsigned long long FlowId() const;

  internal::EventCore* core_;
  bool idle_only_ = false;
};

}  // namespace base

#endif  // BASE_SYNCHRONIZATION_WAITABLE_EVENT_H_
