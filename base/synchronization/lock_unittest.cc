/*
 * Checks the spin schedule with fake try and pause functions, then the real lock between threads,
 * and last the hook that times contended acquisitions. The hook tests share ContendFor, which
 * forces one thread into the slow path while the test thread holds the lock. Each of them installs
 * a hook from its own stack and removes it before returning, because the pointer is process-wide.
 */
#include "base/synchronization/lock.h"

#include <atomic>
#include <thread>
#include <vector>

#include "base/synchronization/contended_lock_hook.h"
#include "base/synchronization/lock_spin.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(LockSpinTest, FreeLockIsTakenWithoutPausing) {
  int tries = 0;
  int pauses = 0;
  EXPECT_TRUE(internal::SpinForLock([&] { return ++tries, true; },
                                    [&] { ++pauses; }));
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(pauses, 0);
}

TEST(LockSpinTest, HeldLockPausesInGrowingBurstsThenGivesUp) {
  std::vector<int> bursts;
  int pauses_since_try = 0;
  bool first_try = true;
  auto try_lock = [&] {
    // Pauses counted since the previous try make up one burst. The first try has no burst before
    // it, so nothing is pushed then.
    if (!first_try)
      bursts.push_back(pauses_since_try);
    first_try = false;
    pauses_since_try = 0;
    return false;
  };
  EXPECT_FALSE(internal::SpinForLock(try_lock, [&] { ++pauses_since_try; }));
  bursts.push_back(pauses_since_try);  // The last burst, with no try after it.

  // 1, 2, 4, 8, then 64 bursts of 16: 1039 pauses and 68 tries in all.
  ASSERT_EQ(bursts.size(), 68u);
  EXPECT_EQ(bursts[0], 1);
  EXPECT_EQ(bursts[1], 2);
  EXPECT_EQ(bursts[2], 4);
  EXPECT_EQ(bursts[3], 8);
  int total = 0;
  for (size_t i = 0; i < bursts.size(); ++i) {
    if (i >= 4) {
      EXPECT_EQ(bursts[i], 16) << i;
    }
    total += bursts[i];
  }
  // The first four bursts sum to 15, and 63 bursts of 16 bring the total to 1023, still under the
  // budget of 1024. One more full burst therefore runs, giving 15 + 64 * 16 = 1039.
  EXPECT_EQ(total, 1039);
}

TEST(LockSpinTest, StopsSpinningWhenTheLockFrees) {
  int tries = 0;
  int pauses = 0;
  EXPECT_TRUE(internal::SpinForLock([&] { return ++tries == 3; },
                                    [&] { ++pauses; }));
  EXPECT_EQ(tries, 3);
  // A burst of 1 follows the first failed try and a burst of 2 the second; the third try succeeds
  // before any further pause.
  EXPECT_EQ(pauses, 1 + 2);
}

TEST(LockTest, TryFailsWhileAnotherThreadHoldsTheLock) {
  Lock lock;
  ASSERT_TRUE(lock.Try());
  bool other_got_it = true;
  // Joining at once orders the other thread's write before the read below, so a plain bool is
  // enough.
  std::thread([&] { other_got_it = lock.Try(); }).join();
  EXPECT_FALSE(other_got_it);
  lock.Release();
  std::thread([&] {
    other_got_it = lock.Try();
    if (other_got_it)
      lock.Release();
  }).join();
  EXPECT_TRUE(other_got_it);
}

// Increments that are not atomic stay exact only under mutual exclusion.
TEST(LockTest, SerialisesContendingThreads) {
  constexpr int kThreads = 6;
  constexpr int kIterations = 20000;
  Lock lock;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kIterations; ++i) {
        AutoLock hold(lock);
        const int64_t seen = counter;
        if (i % 64 == 0)
          std::this_thread::yield();  // Widen the window for a lost update.
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kIterations);
}

// Answers ShouldRecord with a fixed value and counts the calls. The contending thread writes these
// fields while the test thread reads them, hence the atomics; -1 means that no sample has arrived.
class RecordingHook : public ContendedLockHook {
 public:
  explicit RecordingHook(bool should_record) : should_record_(should_record) {}

  bool ShouldRecord() override {
    ++asked_;
    return should_record_;
  }
  void RecordSample(int64_t microseconds, int kind) override {
    last_sample_ = microseconds;
    last_kind_ = kind;
    ++samples_;
  }

  std::atomic<int> asked_{0};
  std::atomic<int> samples_{0};
  std::atomic<int64_t> last_sample_{-1};
  std::atomic<int> last_kind_{-1};

 private:
  const bool should_record_;
};

// Holds `lock` on this thread while another thread acquires it, so the other
// thread's acquisition spins in vain and blocks for at least `hold_for`.
void ContendFor(Lock& lock, TimeDelta hold_for) {
  lock.Acquire();
  std::atomic<bool> started{false};
  std::thread contender([&] {
    started = true;
    lock.Acquire();
    lock.Release();
  });
  // The hold is timed only from when the contender is running, so slow thread creation does not
  // eat into hold_for.
  while (!started)
    std::this_thread::yield();
  SleepFor(hold_for);
  lock.Release();
  contender.join();
}

TEST(LockTest, BlockingAcquisitionIsTimedWhenTheHookAsks) {
  RecordingHook hook(/*should_record=*/true);
  SetContendedLockHook(&hook);
  Lock lock;
  ContendFor(lock, TimeDelta::FromMilliseconds(100));
  // ContendFor has joined its thread by now, so no acquisition can still be using the hook when it
  // goes out of scope.
  SetContendedLockHook(nullptr);

  // Only the contender is sampled: the holder's own Acquire succeeds at the inline try and never
  // reaches the slow path.
  EXPECT_EQ(hook.samples_, 1);
  EXPECT_EQ(hook.last_kind_, kContendedLockKindBase);
  // Most of the hold was spent blocked; the bound is wide for slow machines.
  EXPECT_GE(hook.last_sample_, 50000);
  EXPECT_LT(hook.last_sample_, 10000000);
}

TEST(LockTest, BlockingAcquisitionIsNotTimedWhenTheHookDeclines) {
  RecordingHook hook(/*should_record=*/false);
  SetContendedLockHook(&hook);
  Lock lock;
  ContendFor(lock, TimeDelta::FromMilliseconds(50));
  SetContendedLockHook(nullptr);

  // The question is put once per slow acquisition, and a refusal still leads to an ordinary
  // blocking lock.
  EXPECT_EQ(hook.asked_, 1);
  EXPECT_EQ(hook.samples_, 0);
}

TEST(LockTest, UncontendedAcquisitionNeverAsksTheHook) {
  RecordingHook hook(/*should_record=*/true);
  SetContendedLockHook(&hook);
  Lock lock;
  for (int i = 0; i < 100; ++i) {
    AutoLock hold(lock);
  }
  SetContendedLockHook(nullptr);
  // Each Acquire finds the mutex free at its inline try, so AcquireLockSlow, the only place that
  // consults the hook, is not entered.
  EXPECT_EQ(hook.asked_, 0);
}

}  // namespace
}  // namespace base
