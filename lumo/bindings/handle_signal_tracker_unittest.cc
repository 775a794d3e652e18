/*
 * Drives a tracker over one end of a message pipe and checks that its stored state and its
 * callback both follow the readable signal through a write, a read and the closing of the other
 * end. The run loop is drained after each step, before the test looks at the outcome.
 */
#include "lumo/bindings/handle_signal_tracker.h"

#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

TEST(HandleSignalTrackerTest, FollowsEveryChangeUntilNoneCanCome) {
  test::UseCoreThunks();
  base::ThreadTaskExecutor executor;
  auto settle = [] { base::RunLoop().RunUntilIdle(); };
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  HandleSignalTracker tracker(b.get(), LUMO_HANDLE_SIGNAL_READABLE,
                              executor.GetTaskRunner());
  std::vector<bool> readable;
  tracker.set_notification_callback(base::BindReusable(
      [](std::vector<bool>* readable, const LumoHandleSignalsState& state) {
        readable->push_back(state.satisfied_signals &
                            LUMO_HANDLE_SIGNAL_READABLE);
      },
      &readable));
  auto is_readable = [&] {
    return (tracker.last_known_signals_state().satisfied_signals &
            LUMO_HANDLE_SIGNAL_READABLE) != 0;
  };
  EXPECT_FALSE(is_readable());

  Message message(1, 0, 0);
  ASSERT_EQ(
      SystemThunks::WriteMessage(a.get(), message.TakeSystemMessage(), nullptr),
      LUMO_RESULT_OK);
  settle();
  EXPECT_TRUE(is_readable());

  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::ReadMessage(b.get(), nullptr, &raw), LUMO_RESULT_OK);
  // The read hands the raw message to the caller, so the test has to destroy it itself.
  EXPECT_EQ(SystemThunks::DestroyMessage(raw), LUMO_RESULT_OK);
  settle();
  EXPECT_FALSE(is_readable());

  // Drained and the peer gone: readable can never come; the state stays.
  a.reset();
  settle();
  EXPECT_FALSE(is_readable());
  EXPECT_TRUE(tracker.last_known_signals_state().satisfied_signals &
              LUMO_HANDLE_SIGNAL_PEER_CLOSED);
  // One entry per change: true for the write, false for the read, and false again for the closure,
  // which is reported although readable was already clear.
  EXPECT_EQ(readable, (std::vector<bool>{true, false, false}));
  // Another drained loop must bring no fourth report.
  settle();
  EXPECT_EQ(readable.size(), 3u);
}

}  // namespace
}  // namespace lumo
