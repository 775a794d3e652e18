/*
 * Exercises the event from outside: reset modes, time-outs, waking order, waits on several events,
 * blocking scopes and trace records. Tests that need a thread to be blocked poll the queue length
 * through WaitForWaiters instead of sleeping for a guessed time, so a signal is sent only once its
 * waiter is queued. The blocking observer and the trace category are state outside the event, so
 * the tests that set them also restore them.
 */
#include "base/synchronization/waitable_event.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/synchronization/condition_variable.h"
#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"
#include "base/threading/scoped_blocking_call.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ResetMode = WaitableEvent::ResetMode;
using StartState = WaitableEvent::StartState;

// Waits (with a generous limit) until `event` has `count` queued waiters.
void WaitForWaiters(WaitableEvent& event, size_t count) {
  const MonotonicTime give_up = MonotonicNow() + TimeDelta::FromSeconds(30);
  // A waiter is counted only after it has queued itself under the event's lock, so once the count
  // matches, a following Signal will find it. The ASSERT ends this helper alone, not the calling
  // test.
  while (event.WaiterCountForTesting() != count) {
    ASSERT_LT(MonotonicNow(), give_up) << "waiters never queued";
    SleepFor(TimeDelta::FromMilliseconds(1));
  }
}

TEST(WaitableEventTest, ManualEventStaysSignalledUntilReset) {
  WaitableEvent event(ResetMode::MANUAL, StartState::UNSIGNALED);
  EXPECT_FALSE(event.IsSignaled());
  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_TRUE(event.IsSignaled());
  // Neither of these waits blocks or clears a MANUAL event, so only Reset makes the next query
  // false.
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromSeconds(10)));
  event.Wait();
  event.Reset();
  EXPECT_FALSE(event.IsSignaled());
  EXPECT_TRUE(WaitableEvent(ResetMode::MANUAL, StartState::SIGNALED)
                  .IsSignaled());
}

TEST(WaitableEventTest, AutoEventIsConsumedByOneWaitOrQuery) {
  WaitableEvent event(ResetMode::AUTO, StartState::UNSIGNALED);
  event.Signal();  // No waiter: it stays signalled.
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromSeconds(10)));
  EXPECT_FALSE(event.IsSignaled());

  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());

  // Signalling a signalled event does not stack.
  event.Signal();
  // The state is a flag, not a count: the second call returns early, and one query uses up both
  // signals.
  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventTest, ZeroOrNegativeWaitOnlyQueries) {
  WaitableEvent event(ResetMode::AUTO, StartState::UNSIGNALED);
  const MonotonicTime start = MonotonicNow();
  EXPECT_FALSE(event.TimedWait(TimeDelta()));
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromSeconds(-5)));
  EXPECT_LT(MonotonicNow() - start, TimeDelta::FromSeconds(1));
  event.Signal();
  // A delta of zero goes straight to IsSignaled, so a true answer consumes the AUTO event just as
  // a real wait would.
  EXPECT_TRUE(event.TimedWait(TimeDelta()));
  EXPECT_FALSE(event.IsSignaled());
}

TEST(WaitableEventTest, TimedWaitTimesOutAndLeavesNoWaiter) {
  WaitableEvent event(ResetMode::AUTO, StartState::UNSIGNALED);
  const MonotonicTime start = MonotonicNow();
  EXPECT_FALSE(event.TimedWait(TimeDelta::FromMilliseconds(100)));
  const TimeDelta waited = MonotonicNow() - start;
  // The wait loop gives up only when no time remains, so an early wake-up of the condition
  // variable cannot shorten the 100 ms.
  EXPECT_GE(waited, TimeDelta::FromMilliseconds(100));
  EXPECT_LT(waited, TimeDelta::FromSeconds(10));
  // The waiter lives on the waiting thread's stack, so it has to be taken off the queue before
  // TimedWait returns.
  EXPECT_EQ(event.WaiterCountForTesting(), 0u);
  // With nobody queued the signal is kept rather than handed to a ghost.
  event.Signal();
  EXPECT_TRUE(event.IsSignaled());
}

TEST(WaitableEventTest, SignalFromAnotherThreadEndsATimedWait) {
  WaitableEvent event(ResetMode::AUTO, StartState::UNSIGNALED);
  std::thread signaller([&] {
    WaitForWaiters(event, 1);
    event.Signal();
  });
  const MonotonicTime start = MonotonicNow();
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromSeconds(60)));
  // The bound is half the 60 second time-out, which tells a wake-up by signal from a wait that
  // merely ran out.
  EXPECT_LT(MonotonicNow() - start, TimeDelta::FromSeconds(30));
  signaller.join();
  // The waiter took the signal.
  EXPECT_FALSE(event.IsSignaled());
  EXPECT_EQ(event.WaiterCountForTesting(), 0u);
}

TEST(WaitableEventTest, AutoEventWakesOnlyTheFirstQueuedWaiter) {
  WaitableEvent event(ResetMode::AUTO, StartState::UNSIGNALED);
  std::atomic<int> first_woken{0};
  std::atomic<int> second_woken{0};
  std::thread first([&] {
    event.Wait();
    ++first_woken;
  });
  // The second thread starts only once the first is queued, which fixes the order in which the
  // event offers its signal.
  WaitForWaiters(event, 1);
  std::thread second([&] {
    event.Wait();
    ++second_woken;
  });
  WaitForWaiters(event, 2);

  event.Signal();
  first.join();
  EXPECT_EQ(first_woken, 1);
  EXPECT_EQ(second_woken, 0);
  EXPECT_EQ(event.WaiterCountForTesting(), 1u);
  // The signal was handed directly to the first waiter, so the event's flag was not set, and this
  // query takes nothing from the second.
  EXPECT_FALSE(event.IsSignaled());

  event.Signal();
  second.join();
  EXPECT_EQ(second_woken, 1);
}

TEST(WaitableEventTest, ManualEventWakesEveryWaiterAndStaysSignalled) {
  WaitableEvent event(ResetMode::MANUAL, StartState::UNSIGNALED);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      EXPECT_TRUE(event.TimedWait(TimeDelta::FromSeconds(60)));
      ++woken;
    });
  }
  // All three must be queued first; a late thread would find the event already signalled and pass
  // without testing the wake-up.
  WaitForWaiters(event, 3);
  event.Signal();
  for (auto& waiter : waiters)
    waiter.join();
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(event.IsSignaled());
}

// Events in an array whose address order the test chooses.
class WaitManyTest : public ::testing::TestWithParam<bool> {
 protected:
  // Three AUTO events; with the parameter set, the array order is the
  // reverse of the address order.
  void SetUp() override {
    for (auto& event : storage_)
      event = std::make_unique<WaitableEvent>(ResetMode::AUTO);
    // Comparing unique_ptrs compares the addresses they hold. WaitMany locks in address order but
    // reports positions in the caller's array, so running both orders shows up any mix-up between
    // the two.
    std::sort(storage_, storage_ + 3);
    if (GetParam())
      std::reverse(storage_, storage_ + 3);
    // These raw pointers are borrowed; storage_ keeps the events alive for the whole test.
    for (int i = 0; i < 3; ++i)
      events_[i] = storage_[i].get();
  }

  std::unique_ptr<WaitableEvent> storage_[3];
  WaitableEvent* events_[3];
};

TEST_P(WaitManyTest, TakesTheLowestIndexAmongSignalledEvents) {
  events_[1]->Signal();
  events_[2]->Signal();
  // In the reversed arrangement the scan by address meets index 2 before index 1, yet index 1 must
  // still win.
  EXPECT_EQ(WaitableEvent::WaitMany(events_, 3), 1u);
  EXPECT_FALSE(events_[1]->IsSignaled());  // Consumed.
  EXPECT_TRUE(events_[2]->IsSignaled());   // Left alone.
  EXPECT_FALSE(events_[0]->IsSignaled());
}

TEST_P(WaitManyTest, BlocksUntilOneFiresAndLeavesNoWaiterBehind) {
  std::thread signaller([&] {
    // WaitMany queues its waiter on all the events while holding all their locks, so seeing it on
    // this one means that it is on the others too.
    WaitForWaiters(*events_[2], 1);
    events_[2]->Signal();
  });
  EXPECT_EQ(WaitableEvent::WaitMany(events_, 3), 2u);
  signaller.join();
  for (WaitableEvent* event : events_) {
    EXPECT_EQ(event->WaiterCountForTesting(), 0u);
    EXPECT_FALSE(event->IsSignaled());
  }
  // A later signal of another event is not swallowed by the finished wait.
  events_[0]->Signal();
  // Had the finished wait left its waiter on this queue, Signal would have offered the signal to
  // it instead of setting the flag.
  EXPECT_TRUE(events_[0]->IsSignaled());
}

TEST_P(WaitManyTest, OnlyOneOfTwoSimultaneousSignalsIsConsumed) {
  for (int round = 0; round < 200; ++round) {
    std::thread waiter_thread;
    // 99 is no valid index, so the range check below fails if WaitMany's result was never stored.
    std::atomic<size_t> index{99};
    waiter_thread = std::thread(
        [&] { index = WaitableEvent::WaitMany(events_, 2); });
    // With the waiter queued on both events before either signal, the two signalling threads
    // really compete for it.
    WaitForWaiters(*events_[0], 1);
    std::thread a([&] { events_[0]->Signal(); });
    std::thread b([&] { events_[1]->Signal(); });
    a.join();
    b.join();
    waiter_thread.join();
    ASSERT_LT(index.load(), 2u);
    // The signal that lost the race is still there; the winner's is gone.
    EXPECT_FALSE(events_[index]->IsSignaled());
    // The loser either finds its queue empty or has its offer refused by the fired waiter, and in
    // both cases the flag is set. This query also consumes that signal, so the next round starts
    // with both events unsignalled.
    EXPECT_TRUE(events_[1 - index]->IsSignaled());
  }
}

INSTANTIATE_TEST_SUITE_P(AddressOrders, WaitManyTest, ::testing::Bool());

// Two threads wait on the same events listed in opposite orders while the
// main thread signals both each round: no deadlock, and every signal is
// taken by exactly one wait.
TEST(WaitableEventTest, ConcurrentWaitManyInOppositeOrdersDoesNotDeadlock) {
  constexpr int kRounds = 2000;
  WaitableEvent a(ResetMode::AUTO);
  WaitableEvent b(ResetMode::AUTO);
  Lock lock;
  ConditionVariable cv(&lock);
  int finished_waits = 0;

  auto waiter = [&](WaitableEvent* first, WaitableEvent* second) {
    WaitableEvent* events[] = {first, second};
    for (int round = 0; round < kRounds; ++round) {
      WaitableEvent::WaitMany(events, 2);
      AutoLock hold(lock);
      ++finished_waits;
      cv.Broadcast();
      // Each round ends with a barrier: round 0 waits for 2 finished waits, round 1 for 4. Without
      // it, one thread could loop round and take both signals of a round, leaving the other with
      // none.
      while (finished_waits < 2 * (round + 1))
        cv.Wait();
    }
  };
  std::thread one(waiter, &a, &b);
  std::thread two(waiter, &b, &a);
  for (int round = 0; round < kRounds; ++round) {
    // Both events are unsignalled here, because the two waits of the previous round took one
    // signal each. Signalling an event that is still signalled would lose a signal and leave a
    // waiter blocked.
    a.Signal();
    b.Signal();
    AutoLock hold(lock);
    while (finished_waits < 2 * (round + 1))
      cv.Wait();
  }
  one.join();
  two.join();
  EXPECT_EQ(finished_waits, 2 * kRounds);
  EXPECT_FALSE(a.IsSignaled());
  EXPECT_FALSE(b.IsSignaled());
}

TEST(WaitableEventDeathTest, WaitManyWithoutEventsIsFatal) {
  // The check on count comes before any use of the array, so the null pointer is not read.
  EXPECT_DEATH(WaitableEvent::WaitMany(nullptr, 0), "");
}

// Keeps the type of each blocking scope opened on the thread it is registered for, and counts the
// scopes that close.
class CountingObserver : public BlockingObserver {
 public:
  void OnBlockingStarted(BlockingType type) override {
    started.push_back(type);
  }
  void OnBlockingUpgraded() override {}
  void OnBlockingEnded() override { ++ended; }

  std::vector<BlockingType> started;
  int ended = 0;
};

TEST(WaitableEventTest, OnlyWaitsThatMayBlockOpenABlockingScope) {
  CountingObserver observer;
  SetBlockingObserverForCurrentThread(&observer);

  WaitableEvent event(ResetMode::MANUAL, StartState::SIGNALED);
  // TimedWait queries the event before it opens a scope, and a signalled event returns from there.
  EXPECT_TRUE(event.TimedWait(TimeDelta::FromSeconds(1)));
  EXPECT_TRUE(observer.started.empty());  // Already signalled.

  event.Reset();
  EXPECT_FALSE(event.TimedWait(TimeDelta()));
  EXPECT_TRUE(observer.started.empty());  // A query only.

  EXPECT_FALSE(event.TimedWait(TimeDelta::FromMilliseconds(1)));
  ASSERT_EQ(observer.started.size(), 1u);
  // The scope is opened before the wait, so a wait that then times out is reported as well.
  EXPECT_EQ(observer.started[0], BlockingType::WILL_BLOCK);

  event.Signal();
  WaitableEvent* events[] = {&event};
  EXPECT_EQ(WaitableEvent::WaitMany(events, 1), 0u);
  ASSERT_EQ(observer.started.size(), 2u);  // WaitMany always opens one.
  EXPECT_EQ(observer.started[1], BlockingType::MAY_BLOCK);

  WaitableEvent idle(ResetMode::AUTO);
  idle.SetIdleOnly();
  // This wait really blocks and times out, but an idle-only event skips the scope, so the count
  // stays at 2.
  EXPECT_FALSE(idle.TimedWait(TimeDelta::FromMilliseconds(1)));
  EXPECT_EQ(observer.started.size(), 2u);
  EXPECT_EQ(observer.ended, 2);

  // The observer is on this stack, so it is detached before it goes away.
  SetBlockingObserverForCurrentThread(nullptr);
}

class WaitableEventTraceTest : public ::testing::Test {
 protected:
  // RecordedNames compares the whole string, so this must match the category that the events are
  // recorded under, character for character.
  static constexpr char kCategory[] = "wakeup.flow,toplevel.flow";

  void SetUp() override {
    trace_event::SetCategoryEnabledForTesting(kCategory, true);
    // Events left over from earlier tests would otherwise show up in the exact lists compared
    // below.
    trace_event::ClearTraceEventsForTesting();
  }
  void TearDown() override {
    trace_event::SetCategoryEnabledForTesting(kCategory, false);
    trace_event::ClearTraceEventsForTesting();
  }

  static std::vector<std::string> RecordedNames() {
    std::vector<std::string> names;
    for (const auto& event : trace_event::GetTraceEventsForTesting()) {
      if (event.category == kCategory)
        names.push_back(event.name);
    }
    return names;
  }
};

TEST_F(WaitableEventTraceTest, RecordsTheFlowOfASignalAndItsWait) {
  {
    WaitableEvent event(ResetMode::AUTO);
    std::thread signaller([&] {
      // Signal records its trace event before it wakes the waiter, so with the waiter already
      // queued the order of the two names is fixed. The wait consumes the signal, so destroying
      // the event adds no third name.
      WaitForWaiters(event, 1);
      event.Signal();
    });
    event.Wait();
    signaller.join();
  }
  EXPECT_EQ(RecordedNames(),
            (std::vector<std::string>{"WaitableEvent::Signal",
                                      "WaitableEvent::Wait Complete"}));
}

TEST_F(WaitableEventTraceTest, DestroyingASignalledEventIsRecorded) {
  { WaitableEvent unsignalled; }
  EXPECT_TRUE(RecordedNames().empty());
  { WaitableEvent signalled(ResetMode::MANUAL, StartState::SIGNALED); }
  // The destructor records only if the flag is still set, which is why the unsignalled event above
  // left nothing.
  EXPECT_EQ(RecordedNames(),
            std::vector<std::string>{"~WaitableEvent while Signaled"});
}

TEST_F(WaitableEventTraceTest, IdleOnlyEventsRecordNothing) {
  WaitableEvent event(ResetMode::MANUAL);
  event.SetIdleOnly();
  event.Signal();
  event.Wait();
  WaitableEvent* events[] = {&event};
  // WaitMany looks at the flag of the event it chose, so an idle-only event keeps this path silent
  // too.
  WaitableEvent::WaitMany(events, 1);
  EXPECT_TRUE(RecordedNames().empty());
}

}  // namespace
}  // namespace base
