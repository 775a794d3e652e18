#include "lumo/bindings/wait.h"

#include "base/functional/bind.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

class WaitTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseCoreThunks();
    ASSERT_EQ(CreateMessagePipe(a_, b_), LUMO_RESULT_OK);
  }

  ScopedHandle a_, b_;
};

TEST_F(WaitTest, DecidedConditionsReturnAtOnce) {
  // Writable already: 0 and the state of the moment, without blocking.
  LumoHandleSignalsState state{};
  EXPECT_EQ(Wait(b_.get(), LUMO_HANDLE_SIGNAL_WRITABLE, kSignalsSatisfied,
                 &state),
            LUMO_RESULT_OK);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_WRITABLE);
  EXPECT_TRUE(state.satisfiable_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  // Nothing can be watched on an invalid handle.
  EXPECT_EQ(Wait(0, LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied),
            LUMO_RESULT_INVALID_ARGUMENT);
}

TEST_F(WaitTest, APeerClosingDuringTheWaitMakesReadingImpossible) {
  // Whether the peer goes before or after the wait blocks, readability can
  // then never come: 9, with the peer-closed state.
  base::Thread closer("closer");
  ASSERT_TRUE(closer.Start());
  closer.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse([](ScopedHandle* end) { end->reset(); },
                                     &a_));
  LumoHandleSignalsState state{};
  EXPECT_EQ(Wait(b_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
                 &state),
            LUMO_RESULT_FAILED_PRECONDITION);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  closer.Stop();
}

TEST_F(WaitTest, ClosingTheWaitedHandleEndsTheWaitCancelled) {
  // The handle goes after its trigger was added and before the trap is
  // armed, as when another thread closes it at that moment: the wait ends
  // with the trigger's cancellation, not with the arming's "no trigger".
  test::FakeSystemThunks fake;
  fake.before_arm = [this] { b_.reset(); };
  EXPECT_EQ(Wait(b_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied),
            LUMO_RESULT_CANCELLED);
  EXPECT_FALSE(b_.is_valid());
}

}  // namespace
}  // namespace lumo
