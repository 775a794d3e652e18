/*
 * Checks that a receiver read out of a message joins that message's connection group and still
 * counts as one member after a move, that an invalid index yields an empty receiver, and that a
 * moved remote hands on its version.
 */
#include "lumo/bindings/pending_handles.h"

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

TEST(PendingHandlesTest, ReceiversReadFromAMessageJoinItsGroup) {
  test::FakeSystemThunks fake;
  base::ThreadTaskExecutor executor;
  int idle = 0;
  ConnectionGroup::Ref group = ConnectionGroup::Create(
      base::BindReusable([](int* idle) { ++*idle; }, &idle),
      executor.GetTaskRunner());
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  Message message(1, 0, 0);
  uint32_t index = 0;
  SerializeHandle(std::move(a), &message, &index);
  message.set_receiver_connection_group(&group);
  {
    PendingReceiverHandle pending;
    DeserializeInterfaceEndpoint(index, &message, &pending);
    EXPECT_TRUE(pending.is_valid());
    EXPECT_EQ(pending.connection_group().group(), group.group());
    EXPECT_FALSE(group.HasZeroRefs());
    // Moving keeps one membership.
    PendingReceiverHandle moved = std::move(pending);
    // The one reference belongs to `moved`: the original `group` is not counted, and `pending`
    // gave its share away.
    EXPECT_EQ(group.group()->num_refs(), 1u);
  }
  // The group reports idleness through the executor's task runner, so the loop has to run before
  // the callback can count the end of `moved`.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(idle, 1);

  // Without a group the receiver is on its own; an invalid index gives none.
  PendingReceiverHandle none;
  Message plain(1, 0, 0);
  DeserializeInterfaceEndpoint(kEncodedInvalidHandle, &plain, &none);
  EXPECT_FALSE(none.is_valid());
  EXPECT_FALSE(none.connection_group());

  PendingRemoteHandle remote(std::move(b), 3);
  PendingRemoteHandle taken = std::move(remote);
  EXPECT_EQ(taken.version(), 3u);
  EXPECT_EQ(remote.version(), 0u);
  EXPECT_TRUE(taken.is_valid());
}

}  // namespace
}  // namespace lumo
