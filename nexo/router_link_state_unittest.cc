#include "nexo/router_link_state.h"

#include <cstdint>

#include "gtest/gtest.h"

namespace nexo {
namespace {

enum class Op { kTryLock, kUnlock, kResetWaiting, kSetStable };

// One operation by one side on a given status word: what it answers and
// what the word holds afterwards.
struct Case {
  uint32_t before;
  Op op;
  LinkSide side;
  bool result;
  uint32_t after;
};

bool Apply(RouterLinkState& state, Op op, LinkSide side) {
  switch (op) {
    case Op::kTryLock:
      return state.TryLock(side);
    case Op::kUnlock:
      state.Unlock(side);
      return false;
    case Op::kResetWaiting:
      return state.ResetWaitingBit(side);
    case Op::kSetStable:
      state.SetSideStable(side);
      return false;
  }
  return false;
}

TEST(RouterLinkStateTest, StatusWordTransitions) {
  constexpr LinkSide A = LinkSide::kA;
  constexpr LinkSide B = LinkSide::kB;
  const Case cases[] = {
      {3, Op::kTryLock, A, true, 19},
      {19, Op::kTryLock, B, false, 19},
      {19, Op::kTryLock, A, false, 19},
      // Only A is stable: A leaves a waiting mark, B may not even do that.
      {1, Op::kTryLock, A, false, 5},
      {1, Op::kTryLock, B, false, 1},
      {5, Op::kSetStable, B, false, 7},
      {7, Op::kResetWaiting, A, true, 3},
      // A waiting mark does not block the lock once both sides are stable.
      {7, Op::kTryLock, A, true, 23},
      {19, Op::kUnlock, A, false, 3},
      {23, Op::kUnlock, A, false, 7},
      {3, Op::kUnlock, A, false, 3},
      // The other side's mark is only cleared on an idle, settled link.
      {3, Op::kResetWaiting, A, false, 3},
      {7 | 16, Op::kResetWaiting, A, false, 23},
      {5, Op::kResetWaiting, A, false, 5},
      {11, Op::kResetWaiting, B, true, 3},
      {0, Op::kSetStable, A, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " op "
                                    << static_cast<int>(c.op) << " side "
                                    << ToString(c.side));
    RouterLinkState state;
    state.Initialize();
    state.status.store(c.before, std::memory_order_relaxed);
    EXPECT_EQ(Apply(state, c.op, c.side), c.result);
    EXPECT_EQ(state.status.load(std::memory_order_relaxed), c.after);
  }
}

TEST(RouterLinkStateTest, InitializeStartsUnstableWithOneReference) {
  RouterLinkState state;
  state.status.store(0x3f, std::memory_order_relaxed);
  state.reserved[7] = 9;
  state.Initialize();
  EXPECT_EQ(state.ref_count.load(std::memory_order_relaxed), 1u);
  EXPECT_EQ(state.status.load(std::memory_order_relaxed), 0u);
  EXPECT_EQ(state.reserved[7], 0);
  EXPECT_FALSE(state.TryLock(LinkSide::kA));
}

}  // namespace
}  // namespace nexo
