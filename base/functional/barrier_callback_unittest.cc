#include "base/functional/barrier_callback.h"

#include <atomic>
#include <climits>
#include <thread>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/functional/callback_helpers.h"
#include "gtest/gtest.h"

namespace base {
namespace {

SingleUseClosure Count(int* runs) {
  return BindSingleUse([runs] { ++*runs; });
}

TEST(BarrierCallbackTest, RunsDoneOnTheLastRunOnly) {
  int runs = 0;
  ReusableClosure barrier = MakeBarrierCallback(2, Count(&runs));
  ReusableClosure copy = barrier;
  barrier.Run();
  EXPECT_EQ(runs, 0);
  copy.Run();  // Copies share one count.
  EXPECT_EQ(runs, 1);
  barrier.Run();
  copy.Run();
  EXPECT_EQ(runs, 1);
}

TEST(BarrierCallbackTest, CountZeroRunsDoneAtOnce) {
  int runs = 0;
  ReusableClosure barrier = MakeBarrierCallback(0, Count(&runs));
  EXPECT_EQ(runs, 1);
  ASSERT_FALSE(barrier.is_null());
  barrier.Run();
  EXPECT_EQ(runs, 1);
}

TEST(BarrierCallbackTest, ConcurrentRunsTriggerDoneOnce) {
  std::atomic<int> done_runs{0};
  constexpr int kThreads = 4;
  constexpr int kRunsPerThread = 1000;
  ReusableClosure barrier = MakeBarrierCallback(
      kThreads * kRunsPerThread, BindSingleUse([&] { ++done_runs; }));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([barrier] {
      // Runs beyond the count must not trigger `done` again.
      for (int i = 0; i <= kRunsPerThread; ++i) barrier.Run();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done_runs.load(), 1);
}

using BarrierCallbackDeathTest = ::testing::Test;

TEST(BarrierCallbackDeathTest, BadArgumentsStop) {
  EXPECT_DEATH(MakeBarrierCallback(0, SingleUseClosure()), "");
  EXPECT_DEATH(
      MakeBarrierCallback(static_cast<size_t>(INT_MAX) + 1, SingleUseClosure(DoNothing())),
      "");
}

}  // namespace
}  // namespace base
