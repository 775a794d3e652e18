#include "lumo/bindings/sync_handle_registry.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

class SyncWaitRegistryTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }

  void WriteEmpty(LumoHandle pipe) {
    LumoMessageHandle message = 0;
    ASSERT_EQ(SystemThunks::CreateMessage(nullptr, &message), LUMO_RESULT_OK);
    ASSERT_EQ(SystemThunks::WriteMessage(pipe, message, nullptr),
              LUMO_RESULT_OK);
  }

  base::ThreadTaskExecutor executor_;
};

TEST_F(SyncWaitRegistryTest, OneRegistryPerSequenceAndOneEntryPerHandle) {
  std::shared_ptr<SyncWaitRegistry> registry = SyncWaitRegistry::Current();
  EXPECT_EQ(registry, SyncWaitRegistry::Current());
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  auto ignore = base::BindReusable([](LumoResult) {});
  EXPECT_TRUE(registry->RegisterHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE,
                                       ignore));
  EXPECT_FALSE(registry->RegisterHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE,
                                        ignore));
  registry->UnregisterHandle(a.get());
  EXPECT_TRUE(registry->RegisterHandle(a.get(), LUMO_HANDLE_SIGNAL_READABLE,
                                       ignore));
  registry->UnregisterHandle(a.get());
  // A stop flag set already: no wait at all.
  const bool stop = true;
  const bool* flags[] = {&stop};
  EXPECT_TRUE(registry->Wait(flags, 1));
}

TEST_F(SyncWaitRegistryTest, WaitServesEveryRegisteredHandle) {
  ScopedHandle a, a_peer, b, b_peer;
  ASSERT_EQ(CreateMessagePipe(a, a_peer), LUMO_RESULT_OK);
  ASSERT_EQ(CreateMessagePipe(b, b_peer), LUMO_RESULT_OK);
  std::vector<LumoHandle> served;
  bool stop = false;
  // Stops once both pipes were served, in whichever order they come.
  auto drain = [](std::vector<LumoHandle>* served, bool* stop,
                  LumoHandle handle, LumoResult) {
    LumoMessageHandle message = 0;
    ASSERT_EQ(SystemThunks::ReadMessage(handle, nullptr, &message),
              LUMO_RESULT_OK);
    SystemThunks::DestroyMessage(message);
    served->push_back(handle);
    *stop = served->size() == 2;
  };
  // Another pipe of the sequence wakes the wait too.
  SyncWaitHandleWatcher other(
      b.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(drain, &served, &stop, b.get()));
  other.AllowWokenBySyncWaits();
  SyncWaitHandleWatcher own(
      a.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(drain, &served, &stop, a.get()));
  WriteEmpty(b_peer.get());
  WriteEmpty(a_peer.get());
  EXPECT_TRUE(own.SyncWatch(&stop));
  std::sort(served.begin(), served.end());
  std::vector<LumoHandle> want = {a.get(), b.get()};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(served, want);
}

TEST_F(SyncWaitRegistryTest, AWatcherDestroyedInItsCallbackEndsItsWait) {
  ScopedHandle a, a_peer;
  ASSERT_EQ(CreateMessagePipe(a, a_peer), LUMO_RESULT_OK);
  std::unique_ptr<SyncWaitHandleWatcher> watcher;
  watcher = std::make_unique<SyncWaitHandleWatcher>(
      a.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(
          [](std::unique_ptr<SyncWaitHandleWatcher>* watcher, LumoResult) {
            watcher->reset();
          },
          &watcher));
  WriteEmpty(a_peer.get());
  const bool never = false;
  EXPECT_FALSE(watcher->SyncWatch(&never));
  EXPECT_EQ(watcher, nullptr);
}

}  // namespace
}  // namespace lumo
