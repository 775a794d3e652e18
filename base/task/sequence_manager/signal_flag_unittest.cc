#include "base/task/sequence_manager/signal_flag.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"

namespace base {
namespace {

class SignalFlagSetTest : public testing::Test {
 protected:
  SignalFlag Reserve(int id) {
    return set_.ReserveFlag(BindReusable(
        [](std::vector<int>* ran, int id) { ran->push_back(id); }, &ran_, id));
  }

  std::vector<int> ran_;
  SignalFlagSet set_{std::make_shared<BoundThreadId>()};
};

TEST_F(SignalFlagSetTest, RaisedFlagsRunOnceEach) {
  std::vector<SignalFlag> flags;
  for (int i = 0; i < 5; ++i) flags.push_back(Reserve(i));
  flags[3].SetRaised(true);
  flags[1].SetRaised(true);
  flags[1].SetRaised(true);  // Twice: still one run.
  flags[4].SetRaised(true);
  flags[4].SetRaised(false);  // Lowered again.
  set_.RunRaisedCallbacks();
  EXPECT_EQ((std::vector<int>{1, 3}), ran_);
  set_.RunRaisedCallbacks();
  EXPECT_EQ((std::vector<int>{1, 3}), ran_);
}

TEST_F(SignalFlagSetTest, SixtyFifthFlagStartsAGroupThatIsFreedAgain) {
  std::vector<SignalFlag> flags;
  for (int i = 0; i < 65; ++i) flags.push_back(Reserve(i));
  // The newest group is walked first.
  flags[0].SetRaised(true);
  flags[64].SetRaised(true);
  set_.RunRaisedCallbacks();
  EXPECT_EQ((std::vector<int>{64, 0}), ran_);

  // Releasing a flag of the full group frees exactly that slot for the
  // next reservation: it lands in the first group and runs from there.
  flags[64].Release();
  flags[10].Release();
  SignalFlag reused = Reserve(100);
  ran_.clear();
  reused.SetRaised(true);
  flags[11].SetRaised(true);
  set_.RunRaisedCallbacks();
  EXPECT_EQ((std::vector<int>{100, 11}), ran_);
}

TEST_F(SignalFlagSetTest, CallbacksMayReleaseFlagsWhileRunning) {
  // The first callback releases both flags of the only group; the second,
  // although raised, must not run, and the group goes away afterwards.
  SignalFlag first;
  SignalFlag second;
  int first_runs = 0;
  first = set_.ReserveFlag(BindReusable(
      [](SignalFlag* a, SignalFlag* b, int* runs) {
        ++*runs;
        b->Release();
        a->Release();
      },
      &first, &second, &first_runs));
  second = Reserve(2);
  first.SetRaised(true);
  second.SetRaised(true);
  set_.RunRaisedCallbacks();
  EXPECT_EQ(1, first_runs);
  EXPECT_TRUE(ran_.empty());
  EXPECT_TRUE(first.is_empty() && second.is_empty());
  // The set still works.
  SignalFlag third = Reserve(3);
  third.SetRaised(true);
  set_.RunRaisedCallbacks();
  EXPECT_EQ(std::vector<int>{3}, ran_);
}

// Flags raised on other threads while the owner collects are never lost:
// every raise is followed by at least one run.
TEST_F(SignalFlagSetTest, FlagsRaisedFromOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRaises = 20000;
  std::atomic<int> runs[kThreads];
  std::vector<SignalFlag> flags;
  for (int t = 0; t < kThreads; ++t) {
    runs[t].store(0);
    flags.push_back(set_.ReserveFlag(BindReusable(
        [](std::atomic<int>* runs) { runs->fetch_add(1); }, &runs[t])));
  }
  std::atomic<int> raised_total[kThreads];
  for (auto& r : raised_total) r.store(0);
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRaises; ++i) {
        flags[t].SetRaised(true);
        raised_total[t].fetch_add(1);
      }
      finished.fetch_add(1);
    });
  }
  while (finished.load() < kThreads) set_.RunRaisedCallbacks();
  for (auto& thread : threads) thread.join();
  set_.RunRaisedCallbacks();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_GE(runs[t].load(), 1);
    EXPECT_LE(runs[t].load(), kRaises);
  }
  // Raised after the last collection: the next one runs each exactly once.
  for (auto& flag : flags) flag.SetRaised(true);
  int before[kThreads];
  for (int t = 0; t < kThreads; ++t) before[t] = runs[t].load();
  set_.RunRaisedCallbacks();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(before[t] + 1, runs[t].load());
}

}  // namespace
}  // namespace base
