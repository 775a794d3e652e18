#include "base/lazy_instance.h"

#include <chrono>
#include <thread>

#include "base/at_exit.h"
#include "gtest/gtest.h"

namespace base {
namespace {

int g_destroyed = 0;
void CountDestruction(void* instance) {
  ++g_destroyed;
  delete static_cast<int*>(instance);
}

TEST(LazyInstanceTest, FirstCallerCreatesLaterCallersFindIt) {
  AtExitStack stack;
  g_destroyed = 0;
  LazyInstanceState state{0};
  ASSERT_TRUE(LazyInstanceBegin(&state));
  EXPECT_EQ(state.load(), 1u);
  int* instance = new int(7);
  LazyInstanceComplete(&state, instance, &CountDestruction, instance);
  EXPECT_EQ(state.load(), reinterpret_cast<uintptr_t>(instance));
  EXPECT_FALSE(LazyInstanceBegin(&state));

  // The destructor was registered on the exit stack.
  EXPECT_EQ(g_destroyed, 0);
  AtExitRunCallbacks();
  EXPECT_EQ(g_destroyed, 1);
}

TEST(LazyInstanceTest, NullInstanceResetsTheClaim) {
  AtExitStack stack;
  g_destroyed = 0;
  LazyInstanceState state{0};
  ASSERT_TRUE(LazyInstanceBegin(&state));
  LazyInstanceComplete(&state, nullptr, &CountDestruction, nullptr);
  EXPECT_EQ(state.load(), 0u);
  AtExitRunCallbacks();
  EXPECT_EQ(g_destroyed, 0);  // Nothing was registered.
  EXPECT_TRUE(LazyInstanceBegin(&state));
}

TEST(LazyInstanceTest, CompletingWithoutDestructorNeedsNoStack) {
  LazyInstanceState state{0};
  ASSERT_TRUE(LazyInstanceBegin(&state));
  int instance = 0;
  LazyInstanceComplete(&state, &instance);
  EXPECT_FALSE(LazyInstanceBegin(&state));
}

TEST(LazyInstanceTest, SecondThreadWaitsForThePublishedInstance) {
  LazyInstanceState state{0};
  ASSERT_TRUE(LazyInstanceBegin(&state));
  int instance = 0;
  std::atomic<bool> waiter_done{false};
  uintptr_t seen = 0;
  bool waiter_claimed = true;
  std::thread waiter([&] {
    waiter_claimed = LazyInstanceBegin(&state);
    seen = state.load();
    waiter_done = true;
  });
  // Long enough for the waiter to pass its yield phase and poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(waiter_done.load());
  LazyInstanceComplete(&state, &instance);
  waiter.join();
  EXPECT_FALSE(waiter_claimed);
  EXPECT_EQ(seen, reinterpret_cast<uintptr_t>(&instance));
}

TEST(LazyInstanceTest, WaiterClaimsCreationWhenTheCreatorGivesUp) {
  LazyInstanceState state{0};
  ASSERT_TRUE(LazyInstanceBegin(&state));
  bool waiter_claimed = false;
  std::thread waiter([&] { waiter_claimed = LazyInstanceBegin(&state); });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  LazyInstanceComplete(&state, nullptr);
  waiter.join();
  EXPECT_TRUE(waiter_claimed);
  EXPECT_EQ(state.load(), 1u);
}

}  // namespace
}  // namespace base
