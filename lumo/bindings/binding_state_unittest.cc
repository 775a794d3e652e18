/*
 * Drives a receiver state and a remote state joined by a real message pipe, both on one thread's
 * default runner. A request goes from a proxy over the remote's endpoint client through the pipe
 * to the stub and the implementation behind it, and the reply comes back the same way. Work moves
 * only while a run loop spins, so the tests act first, then run the loop, then check counters. A
 * remote has to be initialised before its endpoint client can be used.
 */
#include "lumo/bindings/binding_state.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace lumo {
namespace {

using ::test::lumom::Echo;
using ::test::lumom::EchoProxy;
using ::test::lumom::EchoRequestValidator;
using ::test::lumom::EchoResponseValidator;
using ::test::lumom::EchoStub;

// A non-empty list makes BindInternal pick the router mode for sync methods. The bad message test
// passes an empty list instead and gets the plain single interface mode.
constexpr uint32_t kSyncMethods[] = {Echo::kEchoStringName};

// Replies from inside the EchoString call, so an echo needs no further step on the receiving side.
// Ping has no reply, which is why it leaves its traces in fields the test can read afterwards.
class EchoImpl : public Echo {
 public:
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override {
    std::move(callback).Run(value);
  }
  void Ping(const std::string& value) override {
    pings.push_back(value);
    // The report callback can only be taken during a dispatch.
    if (state) bad_message = state->GetBadMessageCallback();
  }
  std::vector<std::string> pings;
  // Not owned. While it is null, Ping only records its text; a test that sets it must clear it
  // before that binding is destroyed.
  BindingStateBase* state = nullptr;
  // Outlives the dispatch that filled it, and may outlive the binding too, since it reaches the
  // binding through a weak handle.
  ReportBadMessageCallback bad_message;
};

class BindingStateTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseCoreThunks();
    ScopedHandle remote_end, receiver_end;
    ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
    // No runners given: both take this sequence's default runner.
    receiver_.BindInternal(PendingReceiverHandle(std::move(receiver_end)),
                           nullptr, Echo::Name_,
                           std::make_unique<EchoRequestValidator>(),
                           kSyncMethods, &stub_, 3);
    // The 7 differs from the receiver's 3, so a later check for 7 shows that the version came from
    // the pending handle and not from the other end.
    remote_.Bind(PendingRemoteHandle(std::move(remote_end), 7), nullptr);
  }

  // Only the sync flag is set, which selects the same router mode that kSyncMethods gives the
  // receiver. The result is false once the pipe has moved into a router, or if there was none.
  bool InitRemote(RemoteStateBase& remote) {
    return remote.InitializeEndpointClient(
        false, true, false, std::make_unique<EchoResponseValidator>(),
        Echo::Name_);
  }

  // Sends one request and spins until its reply arrives. The callback writes to locals through raw
  // pointers, which holds because Run does not return before the callback has quit the loop.
  // Without a reply the loop would not end, so call this only on an initialised remote with a live
  // peer.
  std::string EchoThrough(RemoteStateBase& remote, const std::string& text) {
    std::string reply;
    base::RunLoop loop;
    EchoProxy(remote.endpoint_client())
        .EchoString(text, base::BindSingleUse(
                              [](std::string* out, base::RunLoop* loop,
                                 const std::string& value) {
                                *out = value;
                                loop->Quit();
                              },
                              &reply, &loop));
    loop.Run();
    return reply;
  }

  // Comes first because binding with a null runner needs this thread's default runner to exist.
  // Members are destroyed in reverse order, so both states go before the stub, the implementation
  // and the executor they depend on.
  base::ThreadTaskExecutor executor_;
  EchoImpl impl_;
  EchoStub stub_{&impl_};
  BindingStateBase receiver_;
  RemoteStateBase remote_;
};

TEST_F(BindingStateTest, BoundEndsTalkOnTheDefaultRunner) {
  EXPECT_TRUE(receiver_.is_bound());
  EXPECT_EQ(remote_.router(), nullptr);  // built on first use
  ASSERT_TRUE(InitRemote(remote_));
  // The second initialisation changes nothing.
  EXPECT_FALSE(InitRemote(remote_));
  EXPECT_EQ(EchoThrough(remote_, "hi"), "hi");
  // An unbound remote does not initialise.
  RemoteStateBase empty;
  EXPECT_FALSE(InitRemote(empty));
  EXPECT_EQ(empty.router(), nullptr);
}

TEST_F(BindingStateTest, CloseTwiceAndTheRemoteSeesOneError) {
  ASSERT_TRUE(InitRemote(remote_));
  int errors = 0;
  // The handler sits on the endpoint client, which is null until the remote has been initialised.
  remote_.endpoint_client()->set_connection_error_handler(
      base::BindSingleUse([](int* errors) { ++*errors; }, &errors));
  receiver_.Close();
  EXPECT_FALSE(receiver_.is_bound());
  // Finds no router and returns at once, so the remote's count stays at one.
  receiver_.Close();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(errors, 1);
}

TEST_F(BindingStateTest, ReasonReachesTheRemote) {
  ASSERT_TRUE(InitRemote(remote_));
  uint32_t reason = 0;
  std::string text;
  remote_.endpoint_client()->set_connection_error_with_reason_handler(
      base::BindSingleUse(
          [](uint32_t* reason, std::string* text, uint32_t custom,
             const std::string& description) {
            *reason = custom;
            *text = description;
          },
          &reason, &text));
  // The reason has to go out through the endpoint client before Close drops it.
  receiver_.CloseWithReason(9, "x");
  EXPECT_FALSE(receiver_.is_bound());
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(reason, 9u);
  EXPECT_EQ(text, "x");
}

TEST_F(BindingStateTest, BadMessageCallbackClosesAStillBoundReceiver) {
  // Covers both fates of the binding: still alive when the report runs, or already destroyed. In
  // the second case the weak handle yields null and only the report itself runs; the pipe was
  // closed by the destructor, so the remote counts one error either way.
  for (bool destroy_first : {false, true}) {
    SCOPED_TRACE(destroy_first);
    auto receiver = std::make_unique<BindingStateBase>();
    ScopedHandle remote_end, receiver_end;
    ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
    receiver->BindInternal(PendingReceiverHandle(std::move(receiver_end)),
                           nullptr, Echo::Name_,
                           std::make_unique<EchoRequestValidator>(), {},
                           &stub_, 0);
    impl_.state = receiver.get();
    RemoteStateBase remote;
    remote.Bind(PendingRemoteHandle(std::move(remote_end), 0), nullptr);
    ASSERT_TRUE(InitRemote(remote));
    int errors = 0;
    remote.endpoint_client()->set_connection_error_handler(
        base::BindSingleUse([](int* errors) { ++*errors; }, &errors));
    EchoProxy(remote.endpoint_client()).Ping("bad");
    base::RunLoop().RunUntilIdle();
    ASSERT_TRUE(impl_.bad_message);
    // The next step may destroy the receiver, and a later Ping would otherwise follow a dangling
    // pointer.
    impl_.state = nullptr;
    if (destroy_first) receiver.reset();
    std::move(impl_.bad_message).Run("no good");
    if (!destroy_first) {
      // The callback closes the binding before Run returns, so no loop is needed here.
      EXPECT_FALSE(receiver->is_bound());
    }
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(errors, 1);
  }
}

TEST_F(BindingStateTest, UnbindAfterUseGivesThePipeAndVersionBack) {
  ASSERT_TRUE(InitRemote(remote_));
  EXPECT_EQ(EchoThrough(remote_, "one"), "one");
  // The router exists by now, so the pipe is taken from its connector. The version leaves with it:
  // 7 goes into the handle and the remote's own falls back to 0.
  PendingRemoteHandle pending = remote_.Unbind();
  EXPECT_EQ(remote_.endpoint_client(), nullptr);
  EXPECT_FALSE(remote_.is_bound());
  ASSERT_TRUE(pending.is_valid());
  EXPECT_EQ(pending.version(), 7u);
  // The same pipe serves a new remote; the receiver never noticed.
  RemoteStateBase again;
  again.Bind(std::move(pending), nullptr);
  ASSERT_TRUE(InitRemote(again));
  EXPECT_EQ(EchoThrough(again, "two"), "two");
  // Swapping moves the whole binding.
  RemoteStateBase other;
  // The freshly made state hands its empty fields over in exchange, which leaves the other one
  // unbound.
  other.Swap(again);
  EXPECT_FALSE(again.is_bound());
  EXPECT_EQ(other.version(), 7u);
  EXPECT_EQ(EchoThrough(other, "three"), "three");
}

// Binding a used remote again moves it to the new pipe: the old router's
// pipe closes (its receiver sees the error) and the next initialisation
// builds a client over the new pipe.
TEST_F(BindingStateTest, BindingAUsedRemoteAgainMovesItToTheNewPipe) {
  ASSERT_TRUE(InitRemote(remote_));
  EXPECT_EQ(EchoThrough(remote_, "old"), "old");
  int errors = 0;
  // Set on the old receiver, the peer of the pipe that the rebinding below closes.
  receiver_.endpoint_client()->set_connection_error_handler(
      base::BindSingleUse([](int* errors) { ++*errors; }, &errors));
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  BindingStateBase second;
  second.BindInternal(PendingReceiverHandle(std::move(receiver_end)), nullptr,
                      Echo::Name_, std::make_unique<EchoRequestValidator>(),
                      kSyncMethods, &stub_, 3);
  remote_.Bind(PendingRemoteHandle(std::move(remote_end), 2), nullptr);
  EXPECT_EQ(remote_.endpoint_client(), nullptr);
  EXPECT_EQ(remote_.version(), 2u);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(errors, 1);
  // Succeeds a second time because Bind stored a fresh pipe; the first initialisation had used up
  // the old one.
  ASSERT_TRUE(InitRemote(remote_));
  EXPECT_EQ(EchoThrough(remote_, "new"), "new");
}

// A remote whose request still waits for its reply gives its pipe back
// all the same: the owed reply's callback goes with the client, unrun.
TEST_F(BindingStateTest, UnbindWhileAReplyIsOwedGivesThePipeBack) {
  ASSERT_TRUE(InitRemote(remote_));
  int replies = 0;
  EchoProxy(remote_.endpoint_client())
      .EchoString("owed", base::BindSingleUse(
                              [](int* replies, const std::string&) {
                                ++*replies;
                              },
                              &replies));
  // No loop has run since the call, so the reply cannot have been dispatched yet.
  EXPECT_TRUE(remote_.endpoint_client()->HasPendingResponses());
  PendingRemoteHandle pending = remote_.Unbind();
  EXPECT_EQ(remote_.endpoint_client(), nullptr);
  ASSERT_TRUE(pending.is_valid());
  EXPECT_EQ(pending.version(), 7u);
  // Lets the receiver handle the request while the pending handle keeps the other end open with
  // nobody reading it.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(replies, 0);
}

// The interface's trace names reach the clients the states build: a
// request is a slice on the receiving side, its reply on the calling side.
TEST_F(BindingStateTest, DispatchesCarryTheInterfacesTraceNames) {
  constexpr char kCategory[] = "toplevel,lumom";
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  BindingStateBase receiver;
  receiver.BindInternal(PendingReceiverHandle(std::move(receiver_end)),
                        nullptr, Echo::Name_,
                        std::make_unique<EchoRequestValidator>(), kSyncMethods,
                        &stub_, 3, false, &Echo::MethodInfoForMessage,
                        &Echo::MessageTraceName);
  RemoteStateBase remote;
  remote.Bind(PendingRemoteHandle(std::move(remote_end), 0), nullptr);
  ASSERT_TRUE(remote.InitializeEndpointClient(
      false, true, false, std::make_unique<EchoResponseValidator>(),
      Echo::Name_, &Echo::MethodInfoForMessage, &Echo::MessageTraceName));
  base::trace_event::SetCategoryEnabledForTesting(kCategory, true);
  // Drops earlier events, so the list read below holds only what the single echo produces.
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(EchoThrough(remote, "traced"), "traced");
  std::vector<std::string> begun;
  // Each slice also has an end, so keeping only the begin events counts it once.
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.category == kCategory &&
        event.phase == base::trace_event::TracePhase::kBegin) {
      begun.push_back(event.name);
    }
  }
  // The switch is not part of the fixture and would otherwise stay on for later tests.
  base::trace_event::SetCategoryEnabledForTesting(kCategory, false);
  base::trace_event::ClearTraceEventsForTesting();
  // The order is fixed: the request must be dispatched at the receiver before its reply can be
  // dispatched at the remote.
  EXPECT_EQ(begun, (std::vector<std::string>{"Receive lumo message",
                                             "Receive lumo reply"}));
}

}  // namespace
}  // namespace lumo
