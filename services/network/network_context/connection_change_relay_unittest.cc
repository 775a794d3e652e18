/*
 * Each test creates a pipe, binds a recording client to one end and gives the other end to a relay
 * set. Calls arrive as tasks, so the loop has to run before the recorded calls are read. The first
 * test lets the client go first, the second the set.
 */
#include "services/network/network_context/connection_change_relay.h"

#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace network {
namespace {

// Stores calls as text in order of arrival, so one vector comparison checks order, kind and
// argument together.
class RecordingClient : public lumom::ConnectionChangeObserverClient {
 public:
  void ReportFlag(bool flag) override {
    calls.push_back(flag ? "flag 1" : "flag 0");
  }
  void ReportEvent(int32_t kind) override {
    calls.push_back("event " + std::to_string(kind));
  }
  void ReportChange() override { calls.push_back("change"); }
  std::vector<std::string> calls;
};

class ConnectionChangeRelayTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
  // Also runs tasks posted by other tasks, which the removal of a relay depends on.
  void Settle() { base::RunLoop().RunUntilIdle(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(ConnectionChangeRelayTest, ForwardsEachNotificationUntilTheClientGoes) {
  ConnectionChangeRelays relays;
  // A preconnect without a client gets no relay.
  EXPECT_FALSE(relays.Add(lumo::PendingRemoteHandle()));
  EXPECT_EQ(relays.size(), 0u);

  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  RecordingClient client;
  // Held by pointer so that the test can destroy it midway and thereby close the client's end.
  auto receiver = std::make_unique<lumom::ConnectionChangeObserverClientReceiver>(
      &client, std::move(ours), executor_.GetTaskRunner());
  base::WeakHandle<net::ConnectionChangeObserver> relay =
      relays.Add(lumo::PendingRemoteHandle(std::move(theirs), 0));
  ASSERT_TRUE(relay);
  EXPECT_EQ(relays.size(), 1u);

  relay->OnConnectionFailed();
  Settle();
  EXPECT_EQ(client.calls, std::vector<std::string>{"change"});
  relay->OnConnectionFlag(true);
  // 3 and 0 are the two ends of the range that the relay accepts.
  relay->OnConnectionEvent(3);
  relay->OnConnectionEvent(0);
  Settle();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"change", "flag 1",
                                                    "event 3", "event 0"}));

  // The client goes: so does the relay, and the stack's handle dies.
  receiver.reset();
  Settle();
  EXPECT_EQ(relays.size(), 0u);
  EXPECT_FALSE(relay);
}

TEST_F(ConnectionChangeRelayTest, RelaysDieWithTheirSet) {
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  RecordingClient client;
  lumom::ConnectionChangeObserverClientReceiver receiver(
      &client, std::move(ours), executor_.GetTaskRunner());
  // Declared outside the block so that it can still be examined after the set is destroyed.
  base::WeakHandle<net::ConnectionChangeObserver> relay;
  {
    ConnectionChangeRelays relays;
    relay = relays.Add(lumo::PendingRemoteHandle(std::move(theirs), 0));
    ASSERT_TRUE(relay);
  }
  // Checked before the loop runs: destroying the set destroys its relays at once, with no posted
  // task involved.
  EXPECT_FALSE(relay);
  Settle();
  EXPECT_TRUE(client.calls.empty());
}

}  // namespace
}  // namespace network
