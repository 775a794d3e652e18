// The bindable receivers of the loading chain's interfaces: binding to a
// pending end or a new pipe, meeting a bindable remote, closing, and the
// requests they refuse.

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"
#include "services/network/public/bindings/url_loader.lumom.h"

namespace network::lumom {
namespace {

// Keeps one line of text per call, with the arguments where a test compares them. Comparing the
// whole vector checks which calls arrived, how many and in what order: SetPriority(3, 7) becomes
// "priority 3 7".
class RecordingLoader : public URLLoader {
 public:
  void FollowRedirect(const std::vector<std::string>&,
                      const HttpRequestHeadersRecord&,
                      const HttpRequestHeadersRecord&,
                      const std::optional<URLRecord>&) override {
    calls.push_back("redirect");
  }
  void SetPriority(int32_t priority, int32_t intra_priority_value) override {
    calls.push_back("priority " + std::to_string(priority) + " " +
                    std::to_string(intra_priority_value));
  }

  std::vector<std::string> calls;
};

class RecordingClient : public URLLoaderClient {
 public:
  void OnEarlyHints(const EarlyHintsInfo&) override {
    calls.push_back("hints");
  }
  void OnResponse(const URLResponseInfo&, lumo::ScopedHandle,
                  const std::optional<std::vector<uint8_t>>&) override {
    calls.push_back("response");
  }
  void OnRedirect(const RedirectDescriptor&, const URLResponseInfo&) override {
    calls.push_back("redirect");
  }
  void OnUploadProgress(int64_t current_position, int64_t total_size,
                        OnUploadProgressCallback callback) override {
    calls.push_back("progress " + std::to_string(current_position) + "/" +
                    std::to_string(total_size));
    // The reply is run before this method returns, so a test that sends a progress call can wait
    // for the acknowledgement with the same run loop that delivers the call.
    std::move(callback).Run();
  }
  void OnTransferSize(int32_t transfer_size_diff) override {
    calls.push_back("size " + std::to_string(transfer_size_diff));
  }
  void OnComplete(const LoadCompletionStatus&) override {
    calls.push_back("complete");
  }

  std::vector<std::string> calls;
};

class BindableReceiverTest : public testing::Test {
 protected:
  // Runs before the test body, so the thunks are in place before a test makes its first pipe.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
};

TEST_F(BindableReceiverTest, AnInvalidPendingEndLeavesTheReceiverUnbound) {
  RecordingLoader loader;
  // The handle holds no pipe, so the constructor leaves the receiver unbound even though it has an
  // implementation.
  URLLoaderBindableReceiver receiver(&loader, lumo::PendingReceiverHandle());
  EXPECT_FALSE(receiver.is_bound());
  EXPECT_EQ(receiver.client(), nullptr);

  test::RawPipePeer peer;
  // The unbound state is not final: the same receiver takes a real pipe later through Bind.
  receiver.Bind(lumo::PendingReceiverHandle(peer.Open()));
  EXPECT_TRUE(receiver.is_bound());
  // Binding again to nothing closes the pipe it held.
  receiver.Bind(lumo::PendingReceiverHandle());
  EXPECT_FALSE(receiver.is_bound());
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(peer.SeesClosure());
}

// A receiver's new pipe reaches a bindable remote and back: calls arrive
// in order and the upload-progress reply returns to the caller; the same
// holds for a remote's new pipe handed to a receiver's constructor.
TEST_F(BindableReceiverTest, NewPipesCarryCallsAndReplies) {
  RecordingClient client;
  // The receiver keeps a plain pointer to the client. The client is declared first, so it is
  // destroyed last and outlives the receiver.
  URLLoaderClientBindableReceiver client_receiver(&client);
  // One call makes the pipe, binds the receiver to one end and returns the other, which the
  // remote's constructor takes over.
  URLLoaderClientBindableRemote client_remote(
      client_receiver.BindNewPipeAndPassRemote());
  ASSERT_TRUE(client_receiver.is_bound());
  bool acknowledged = false;
  client_remote->OnTransferSize(5);
  // The callback writes through a pointer to a local, so that local has to stay alive until the
  // loop below has delivered the reply.
  client_remote->OnUploadProgress(
      1, 2, base::BindSingleUse([](bool* done) { *done = true; },
                                &acknowledged));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(client.calls, (std::vector<std::string>{"size 5", "progress 1/2"}));
  EXPECT_TRUE(acknowledged);

  RecordingLoader loader;
  // The opposite direction: here the remote makes the pipe. It must be declared before the
  // receiver, whose constructor argument comes from it.
  URLLoaderBindableRemote loader_remote;
  URLLoaderBindableReceiver loader_receiver(
      &loader, loader_remote.BindNewPipeAndPassReceiver());
  loader_remote->SetPriority(3, 7);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(loader.calls, std::vector<std::string>{"priority 3 7"});
}

// Covers both directions in turn. First the remote goes away and the receiver's disconnect handler
// tells of it; then the receiver goes away and the other end shows the closed-peer signal.
TEST_F(BindableReceiverTest, ResettingEitherEndClosesTheOther) {
  RecordingClient client;
  URLLoaderClientBindableReceiver receiver(&client);
  URLLoaderClientBindableRemote remote(receiver.BindNewPipeAndPassRemote());
  bool disconnected = false;
  // The handler can only be set now that the receiver is bound; on an unbound one the call is
  // fatal, as the last test shows.
  receiver.set_disconnect_handler(
      base::BindSingleUse([](bool* seen) { *seen = true; }, &disconnected));
  remote->OnTransferSize(1);
  remote.reset();
  base::RunLoop().RunUntilIdle();
  // What was sent before the reset still arrives.
  EXPECT_EQ(client.calls, std::vector<std::string>{"size 1"});
  EXPECT_TRUE(disconnected);

  // The receiver takes a second pipe after losing its first. The raw handle is pulled out of the
  // pending remote so that its signals can be queried without binding a remote to it.
  lumo::PendingRemoteHandle end = receiver.BindNewPipeAndPassRemote();
  lumo::ScopedHandle pipe = end.PassPipe();
  receiver.reset();
  EXPECT_FALSE(receiver.is_bound());
  base::RunLoop().RunUntilIdle();
  LumoHandleSignalsState state{};
  // Several signals share the state word, so the check masks out the one bit for a closed peer.
  lumo::SystemThunks::QueryHandleSignalsState(pipe.get(), &state);
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
}

// Requests the receiver cannot take close its pipe unanswered: a receiver
// without an implementation takes none, and the interface's request
// validator refuses malformed ones before the stub.
TEST_F(BindableReceiverTest, RefusedRequestsCloseThePipe) {
  struct Case {
    const char* name;
    bool implemented;
    uint32_t id;
    uint32_t flags;
    // Written over the first word of the serialized params, which holds the struct's own size.
    uint32_t struct_size;
  };
  // The sizes count an 8-byte header and then the fields. A transfer size is one int32 padded to 8
  // bytes, giving 16; upload progress has two int64 values, giving 24. The last case claims 16 for
  // the 24-byte struct and so cuts off its second value.
  const Case cases[] = {
      {"a well-formed call", true, URLLoaderClient::kOnTransferSizeName, 0,
       16},
      {"no implementation", false, URLLoaderClient::kOnTransferSizeName, 0,
       16},
      {"no implementation, a call with reply", false,
       URLLoaderClient::kOnUploadProgressName, lumo::kMessageExpectsResponse,
       24},
      {"a reply asked of a call without one", true,
       URLLoaderClient::kOnTransferSizeName, lumo::kMessageExpectsResponse,
       16},
      {"params struct too short", true, URLLoaderClient::kOnUploadProgressName,
       lumo::kMessageExpectsResponse, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingClient client;
    test::RawPipePeer peer;
    // A null implementation does not stop the receiver from being bound; it shows only when a
    // request comes in.
    URLLoaderClientBindableReceiver receiver(
        c.implemented ? &client : nullptr,
        lumo::PendingReceiverHandle(peer.Open()));
    lumo::Message message(c.id, c.flags, 0);
    if (c.id == URLLoaderClient::kOnTransferSizeName) {
      SerializeURLLoaderClientOnTransferSizeParams(&message, 9);
    } else {
      SerializeURLLoaderClientOnUploadProgressParams(&message, 1, 2);
    }
    // Changes nothing in the cases whose size is already right; only the short-struct case ends up
    // with a different word.
    std::memcpy(message.mutable_payload(), &c.struct_size, 4);
    // Messages that expect a response get a nonzero request id, so a missing id is not what gets
    // them refused.
    message.set_request_id(c.flags ? 4 : 0);
    // No run loop follows, so the checks below rely on Write having delivered the message by the
    // time it returns.
    ASSERT_TRUE(peer.Write(std::move(message)));
    // True for the first case alone: each of the others lacks an implementation or sets a flag.
    const bool taken = c.implemented && c.flags == 0;
    EXPECT_EQ(client.calls.size(), taken ? 1u : 0u);
    EXPECT_EQ(peer.SeesClosure(), !taken);
    // Nothing comes back in any case, not even an error reply where a response was asked for.
    EXPECT_FALSE(peer.Read().has_value());
  }
}

// The message names the interface, so a crash log tells which receiver was used too early.
TEST_F(BindableReceiverTest, ADisconnectHandlerNeedsABoundReceiver) {
  RecordingLoader loader;
  URLLoaderBindableReceiver receiver(&loader);
  EXPECT_DEATH(receiver.set_disconnect_handler(base::BindSingleUse([] {})),
               "unbound network.lumom.URLLoader receiver");
}

}  // namespace
}  // namespace network::lumom
