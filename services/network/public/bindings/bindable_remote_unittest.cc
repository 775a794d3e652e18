// The bindable remotes of the loading chain's interfaces: binding, the
// proxy made on first use, new pipes, unbinding and resetting.

#include <optional>
#include <utility>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"

namespace network::lumom {
namespace {

class BindableRemoteTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(BindableRemoteTest, AnInvalidPendingEndLeavesTheRemoteUnbound) {
  URLLoaderClientBindableRemote client{lumo::PendingRemoteHandle()};
  EXPECT_FALSE(client.is_bound());
  URLLoaderFactoryBindableRemote factory;
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  factory.Bind(lumo::PendingRemoteHandle(std::move(a), 0));
  EXPECT_TRUE(factory.is_bound());
  // Binding again to nothing resets it.
  factory.Bind(lumo::PendingRemoteHandle());
  EXPECT_FALSE(factory.is_bound());
}

TEST_F(BindableRemoteTest, TheProxyIsMadeOnceOnFirstUse) {
  URLLoaderBindableRemote loader;
  lumo::PendingReceiverHandle receiver = loader.BindNewPipeAndPassReceiver();
  ASSERT_TRUE(receiver.is_valid());
  ASSERT_TRUE(loader.is_bound());
  URLLoaderProxy* first = loader.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(loader.get(), first);
  loader->SetPriority(3, 7);
  loader.reset();
  EXPECT_FALSE(loader.is_bound());
}

TEST_F(BindableRemoteTest, UnbindingHandsThePipeBackWithItsVersion) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  URLLoaderClientBindableRemote client{
      lumo::PendingRemoteHandle(std::move(a), 4)};
  // Before first use and after it.
  lumo::PendingRemoteHandle back = client.Unbind();
  EXPECT_FALSE(client.is_bound());
  ASSERT_TRUE(back.is_valid());
  EXPECT_EQ(back.version(), 4u);
  client.Bind(std::move(back));
  client->OnTransferSize(5);
  back = client.Unbind();
  EXPECT_TRUE(back.is_valid());
  EXPECT_EQ(back.version(), 4u);
}

// A remote bound and used on one pipe, then bound to another, sends only on
// the second from then on and closes the first.
TEST_F(BindableRemoteTest, BindingABoundRemoteAgainMovesItToTheNewPipe) {
  test::RawPipePeer first, second;
  URLLoaderBindableRemote loader{lumo::PendingRemoteHandle(first.Open(), 0)};
  loader->SetPriority(1, 1);
  loader.Bind(lumo::PendingRemoteHandle(second.Open(), 0));
  ASSERT_TRUE(loader.is_bound());
  loader->SetPriority(2, 2);
  loader->SetPriority(3, 3);
  int on_first = 0, on_second = 0;
  while (first.Read()) ++on_first;
  while (std::optional<lumo::Message> message = second.Read()) {
    ++on_second;
    EXPECT_EQ(test::ParamsU32(*message, 8), static_cast<uint32_t>(on_second + 1));
  }
  EXPECT_EQ(on_first, 1);
  EXPECT_EQ(on_second, 2);
  EXPECT_TRUE(first.SeesClosure());
  EXPECT_FALSE(second.SeesClosure());
}

// Asks for an upload-progress reply, then unbinds before it arrives.
void UnbindWhileAReplyIsOwed() {
  lumo::ScopedHandle a, b;
  if (lumo::CreateMessagePipe(a, b) != LUMO_RESULT_OK) return;
  URLLoaderClientBindableRemote client{
      lumo::PendingRemoteHandle(std::move(a), 0)};
  client->OnUploadProgress(1, 2, base::BindSingleUse([] {}));
  (void)client.Unbind();
}

TEST_F(BindableRemoteTest, UnbindingWhileAReplyIsOwedIsFatal) {
  EXPECT_DEATH(UnbindWhileAReplyIsOwed(), "while a reply is owed");
}

// Binds a remote for another thread's sequence, then sends from this one.
void SendOffTheBoundSequence() {
  base::Thread other("other");
  if (!other.Start()) return;
  URLLoaderBindableRemote loader;
  lumo::PendingReceiverHandle receiver =
      loader.BindNewPipeAndPassReceiver(other.GetTaskRunner());
  loader->SetPriority(1, 1);
}

TEST_F(BindableRemoteTest, SendingOffTheBoundSequenceIsFatal) {
  EXPECT_DEATH(SendOffTheBoundSequence(), "IsOnCurrentSequence");
}

}  // namespace
}  // namespace network::lumom
