/*
 * Tests the deadline arithmetic on fixed values, then the waits with real threads and real time.
 * The threaded tests change their predicate under the lock and loop on it, so they hold whichever
 * thread runs first. The last test counts blocking calls through an observer set for its own
 * thread.
 */
#include "base/synchronization/condition_variable.h"

#include <time.h>

#include <thread>
#include <vector>

#include "base/synchronization/lock.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace base {
namespace {

timespec Timespec(time_t seconds, long nanoseconds) {
  timespec value;
  value.tv_sec = seconds;
  value.tv_nsec = nanoseconds;
  return value;
}

TEST(ConditionVariableDeadlineTest, CarriesWholeSecondsOutOfNanoseconds) {
  // The third case lands on exactly 1000000000 ns, which must carry into the seconds and leave 0.
  // The fourth goes back in time and has to borrow a second.
  struct Case {
    timespec now;
    int64_t delta_us;
    time_t seconds;
    long nanoseconds;
  } cases[] = {
      {Timespec(10, 900000000), 1500000, 12, 400000000},
      {Timespec(10, 0), 0, 10, 0},
      {Timespec(10, 999999000), 1, 11, 0},
      {Timespec(10, 100000000), -200000, 9, 900000000},
      {Timespec(0, 0), 3 * TimeDelta::kMicrosecondsPerDay, 3 * 86400, 0},
  };
  for (const Case& c : cases) {
    const timespec deadline = internal::MonotonicDeadlineAfter(
        c.now, TimeDelta::FromMicroseconds(c.delta_us));
    EXPECT_EQ(deadline.tv_sec, c.seconds) << c.delta_us;
    EXPECT_EQ(deadline.tv_nsec, c.nanoseconds) << c.delta_us;
  }
}

TEST(ConditionVariableTest, TimedWaitReturnsAfterItsTimeWithoutSignal) {
  Lock lock;
  ConditionVariable cv(&lock);
  AutoLock hold(lock);
  const MonotonicTime start = MonotonicNow();
  cv.TimedWait(TimeDelta::FromMilliseconds(100));
  const TimeDelta waited = MonotonicNow() - start;
  // The lower bound leaves 5 ms of slack, and the upper one is wide so that a loaded machine still
  // passes.
  EXPECT_GE(waited, TimeDelta::FromMilliseconds(95));
  EXPECT_LT(waited, TimeDelta::FromSeconds(10));
}

TEST(ConditionVariableTest, SignalWakesAWaiterThatRechecksItsPredicate) {
  Lock lock;
  ConditionVariable cv(&lock);
  bool ready = false;
  std::thread signaller([&] {
    AutoLock hold(lock);
    ready = true;
    cv.Signal();
  });
  {
    AutoLock hold(lock);
    // If the signaller gets the lock first, ready is already true and no wait happens; otherwise
    // the wait releases the lock so that it can run.
    while (!ready)
      cv.Wait(FROM_HERE);
  }
  signaller.join();
  EXPECT_TRUE(ready);
}

TEST(ConditionVariableTest, BroadcastWakesEveryWaiter) {
  constexpr int kWaiters = 5;
  Lock lock;
  ConditionVariable cv(&lock);
  int waiting = 0;
  int woken = 0;
  bool go = false;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      AutoLock hold(lock);
      ++waiting;
      // A waiter whose broadcast was lost would still finish after 30 seconds, because go is true
      // by then. The elapsed time checked at the end is what tells the two apart.
      while (!go)
        cv.TimedWait(TimeDelta::FromSeconds(30));
      ++woken;
    });
  }
  // Wait until every waiter is inside its wait, then wake them all at once.
  while (true) {
    // The lock is released at the end of each pass so that waiters can get in. Since a waiter
    // counts itself and goes into its wait under one hold of the lock, seeing the full count here
    // means they have all begun waiting.
    AutoLock hold(lock);
    if (waiting == kWaiters)
      break;
  }
  const MonotonicTime start = MonotonicNow();
  {
    AutoLock hold(lock);
    go = true;
    cv.Broadcast();
  }
  for (auto& waiter : waiters)
    waiter.join();
  // Read without the lock, which is fine only because the threads have been joined.
  EXPECT_EQ(woken, kWaiters);
  // Nobody had to sit out its 30-second time-out.
  EXPECT_LT(MonotonicNow() - start, TimeDelta::FromSeconds(10));
}

class CountingObserver : public BlockingObserver {
 public:
  void OnBlockingStarted(BlockingType type) override {
    ++started;
    last_type = type;
  }
  void OnBlockingUpgraded() override { ++upgraded; }
  void OnBlockingEnded() override { ++ended; }

  int started = 0;
  int upgraded = 0;
  int ended = 0;
  // Starts as the value the test does not expect, so seeing MAY_BLOCK proves that the callback set
  // it.
  BlockingType last_type = BlockingType::WILL_BLOCK;
};

TEST(ConditionVariableTest, WaitsAreBlockingCallsUnlessIdleOnly) {
  CountingObserver observer;
  // The observer is a local object, so it has to be unregistered before the test returns, or the
  // thread would keep a pointer to a dead object.
  SetBlockingObserverForCurrentThread(&observer);
  Lock lock;
  ConditionVariable cv(&lock);
  {
    AutoLock hold(lock);
    cv.TimedWait(TimeDelta::FromMilliseconds(1));
  }
  EXPECT_EQ(observer.started, 1);
  EXPECT_EQ(observer.ended, 1);
  EXPECT_EQ(observer.last_type, BlockingType::MAY_BLOCK);

  cv.MarkIdleOnly();
  {
    AutoLock hold(lock);
    cv.TimedWait(TimeDelta::FromMilliseconds(1));
  }
  // The count stays at 1 from the first wait, so the idle-only wait reported nothing.
  EXPECT_EQ(observer.started, 1);
  SetBlockingObserverForCurrentThread(nullptr);
}

}  // namespace
}  // namespace base
