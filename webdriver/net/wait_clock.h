// WaitClock: the clock and the pause of the server's polling loops.
//
// Commands poll the page or the browser at short intervals until a deadline:
// a click target still covered, an element not yet typeable, a window state
// not yet reached, the steps of a flick. They read the time through
// WaitClock::Now() and pause through WaitClock::Sleep(), so that a test can
// install a clock that moves only when the code pauses and check what a
// two-second wait does without waiting two seconds.

#ifndef WEBDRIVER_NET_WAIT_CLOCK_H_
#define WEBDRIVER_NET_WAIT_CLOCK_H_

#include "base/time/time.h"

namespace webdriver {

class WaitClock {
 public:
  virtual ~WaitClock() = default;

  virtual base::MonotonicTime NowOnClock() = 0;
  virtual void SleepOnClock(base::TimeDelta duration) = 0;

  // The installed clock's time and pause; the system's monotonic clock and a
  // real sleep unless a test has installed its own.
  static base::MonotonicTime Now();
  static void Sleep(base::TimeDelta duration);
};

// Installs `clock` for the whole process while it lives; the previous clock
// comes back at its end. Tests only: every thread that polls sees it.
class ScopedWaitClockForTesting {
 public:
  explicit ScopedWaitClockForTesting(WaitClock* clock);
  ScopedWaitClockForTesting(const ScopedWaitClockForTesting&) = delete;
  ScopedWaitClockForTesting& operator=(const ScopedWaitClockForTesting&) =
      delete;
  ~ScopedWaitClockForTesting();

 private:
  WaitClock* previous_;
};

// A clock for tests that stands still until code sleeps on it: each Sleep
// moves it forward by exactly the duration asked, at once.
class SteppingWaitClock : public WaitClock {
 public:
  SteppingWaitClock();

  base::MonotonicTime NowOnClock() override;
  void SleepOnClock(base::TimeDelta duration) override;

  // Time slept on this clock since it was made.
  base::TimeDelta slept() const;
  int sleep_count() const;

 private:
  const base::MonotonicTime start_;
  base::TimeDelta slept_;
  int sleep_count_ = 0;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_WAIT_CLOCK_H_
