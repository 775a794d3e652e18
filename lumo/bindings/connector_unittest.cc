/*
 * Drives a Connector over one end of a message pipe while the test holds the other end raw. The
 * fixture's SetUp makes the pipe, gives one end to the connector and keeps peer_; messages written
 * to peer_ reach receiver_ once Start() has been called and the executor's loop runs. The receiver
 * logs names, runs a hook in the middle of the dispatch and returns a configurable verdict, while
 * errors_ counts runs of the error handler. Tests that need a scripted result or a call count put
 * a FakeSystemThunks in place of the core after the pipe exists.
 */
#include "lumo/bindings/connector.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "nexo/router.h"

namespace lumo {
namespace {

// Starts the texts that refusals report to the sender: with "MessageHeaderValidator" appended it
// gives the "test.lumom.EchoMessageHeaderValidator" expected below.
constexpr char kInterface[] = "test.lumom.Echo";

// Records each message's name and runs an optional hook.
class RecordingReceiver : public MessageReceiver {
 public:
  // The name is stored before the hook runs, so a hook that spins a nested loop or destroys the
  // connector finds the current message already recorded.
  bool Accept(Message* message) override {
    names.push_back(message->name());
    if (hook) hook(message);
    return accept;
  }
  std::vector<uint32_t> names;
  std::function<void(Message*)> hook;
  // False makes the connector treat the dispatch as failed: the error handler runs and the pipe
  // closes.
  bool accept = true;
};

// A valid message with an 8-byte payload struct.
Message MakeMessage(uint32_t name) {
  Message message(name, 0, 0);
  const size_t offset = message.payload_buffer()->Allocate(8);
  // The first word repeats the 8 bytes allocated above, so the struct is a bare header with no
  // fields.
  const uint32_t header[2] = {8, 0};
  std::memcpy(message.mutable_data() + offset, header, sizeof(header));
  return message;
}

// Members are public because the setup lambdas in RefusedMessagesResetThePipe reach them through a
// ConnectorTest*, which protected access would forbid from a derived test class.
class ConnectorTest : public testing::Test {
 public:
  // Also called by hand for each case of RefusedMessagesResetThePipe, so it must reset whatever an
  // earlier case changed and replace both the pipe and the connector.
  void SetUp() override {
    test::UseCoreThunks();
    errors_ = 0;
    receiver_.accept = true;
    receiver_.names.clear();
    ScopedHandle ours;
    ASSERT_EQ(CreateMessagePipe(ours, peer_), LUMO_RESULT_OK);
    connector_ = std::make_unique<Connector>(
        std::move(ours), Connector::kSingleThreadedSend, kInterface);
    connector_->set_incoming_receiver(&receiver_);
    connector_->set_connection_error_handler(
        base::BindSingleUse([](int* errors) { ++*errors; }, &errors_));
  }

  void SendFromPeer(Message message) {
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(SystemThunks::WriteMessage(peer_.get(),
                                         message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
  }

  // Reads the signals as they stand without waiting, so whatever closes the pipe must already have
  // run.
  bool PeerSeesClosure() {
    LumoHandleSignalsState state{};
    EXPECT_EQ(SystemThunks::QueryHandleSignalsState(peer_.get(), &state),
              LUMO_RESULT_OK);
    return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  }

  void Start() { connector_->StartReceiving(executor_.GetTaskRunner()); }
  void RunUntilIdle() { base::RunLoop().RunUntilIdle(); }

  // Declared first, so it outlives connector_, which holds its task runner; receiver_ likewise
  // outlives the connector that points to it.
  base::ThreadTaskExecutor executor_;
  ScopedHandle peer_;
  RecordingReceiver receiver_;
  std::unique_ptr<Connector> connector_;
  int errors_ = 0;
  // Set only while a case of RefusedMessagesResetThePipe runs, so that its captureless setup
  // lambdas can reach the local fake.
  test::FakeSystemThunks* fake_ = nullptr;
};

TEST_F(ConnectorTest, OneMessagePerTaskWithAPostPerQueuedMessage) {
  std::vector<uint64_t> pending;
  receiver_.hook = [&](Message*) {
    pending.push_back(connector_->pending_dispatch_tasks());
  };
  // All ten are queued before reading starts, so the first dispatch has nine behind it. It still
  // reads 0, as their tasks are not yet posted; the second reads 8, nine less its own.
  for (uint32_t i = 0; i < 10; ++i) SendFromPeer(MakeMessage(i));
  Start();
  RunUntilIdle();
  EXPECT_EQ(receiver_.names.size(), 10u);
  // The first runs in the watcher's task, which then posts nine; each of
  // those has taken its own count off before it reads.
  EXPECT_EQ(pending, (std::vector<uint64_t>{0, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(receiver_.names[i], i);
  EXPECT_EQ(errors_, 0);
}

TEST_F(ConnectorTest, MessagesNameTheConnectorsGroup) {
  ConnectionGroup::Ref group =
      ConnectionGroup::Create(base::ReusableClosure(), nullptr);
  // The connector gets a weak copy, so the test's own reference has to stay alive through the
  // dispatch.
  connector_->SetConnectionGroup(group.WeakCopy());
  std::vector<ConnectionGroup*> seen;
  receiver_.hook = [&](Message* message) {
    ASSERT_NE(message->receiver_connection_group(), nullptr);
    seen.push_back(message->receiver_connection_group()->group());
  };
  SendFromPeer(MakeMessage(1));
  Start();
  RunUntilIdle();
  EXPECT_EQ(seen, std::vector<ConnectionGroup*>{group.group()});
}

TEST_F(ConnectorTest, PeerClosureAfterMessagesReportsOnceWithoutReset) {
  for (uint32_t i = 0; i < 3; ++i) SendFromPeer(MakeMessage(i));
  // Saved before the closure to show that the connector keeps the same pipe when the peer leaves,
  // where a refused message resets it.
  const LumoHandle pipe = connector_->handle();
  peer_.reset();
  Start();
  RunUntilIdle();
  EXPECT_EQ(receiver_.names.size(), 3u);
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(connector_->handle(), pipe);
  // Once the closure has been reported a write fails; before that it is dropped and Accept returns
  // true, as WritesAfterThePeerClosedAreDropped shows.
  Message late = MakeMessage(9);
  EXPECT_FALSE(connector_->Accept(&late));
}

TEST_F(ConnectorTest, RefusedMessagesResetThePipe) {
  struct Case {
    const char* name;
    std::function<void(ConnectorTest*)> setup;
    const char* bad_message;  // text reported to the sender, or null
  } cases[] = {
      {"bad header",
       [](ConnectorTest* t) {
         Message bad = MakeMessage(1);
         bad.mutable_header()->flags = 3;
         t->SendFromPeer(std::move(bad));
       },
       "Validation failed for test.lumom.EchoMessageHeaderValidator "
       "[VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS]"},
      {"receiver rejects",
       [](ConnectorTest* t) {
         t->receiver_.accept = false;
         t->SendFromPeer(MakeMessage(1));
       },
       nullptr},
      {"attachments cannot be taken",
       [](ConnectorTest* t) {
         // Queues a failure for the fake to return, which is why fake_ must be set before setup
         // runs.
         t->fake_->context_results.push_back(LUMO_RESULT_INVALID_ARGUMENT);
         t->SendFromPeer(MakeMessage(1));
       },
       "test.lumom.Echo One or more handle attachments were invalid."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case left its pipe broken, so each needs a new one. This comes before the fake is
    // constructed because SetUp selects the core thunks.
    SetUp();
    test::ErrorLogCapture log;
    test::FakeSystemThunks fake;
    fake_ = &fake;
    c.setup(this);
    Start();
    RunUntilIdle();
    EXPECT_EQ(errors_, 1);
    EXPECT_TRUE(PeerSeesClosure());
    EXPECT_TRUE(connector_->encountered_error());
    if (c.bad_message) {
      ASSERT_EQ(fake.bad_messages.size(), 1u);
      EXPECT_EQ(fake.bad_messages[0], c.bad_message);
    } else {
      EXPECT_TRUE(fake.bad_messages.empty());
    }
    // The connector goes while the fake is still in scope, and fake_ is cleared so that it never
    // points to a dead local.
    connector_.reset();
    fake_ = nullptr;
  }
}

TEST_F(ConnectorTest, WritesAfterThePeerClosedAreDropped) {
  test::FakeSystemThunks fake;
  Start();
  // No loop runs between this and the writes, so the connector has not yet heard of the closure.
  peer_.reset();
  Message first = MakeMessage(1);
  EXPECT_TRUE(connector_->Accept(&first));
  // The first write reaches the pipe and finds the peer gone; the second is dropped without a
  // call, so the count stays at 1.
  EXPECT_EQ(fake.write_calls, 1);
  Message second = MakeMessage(2);
  EXPECT_TRUE(connector_->Accept(&second));
  EXPECT_EQ(fake.write_calls, 1);
  RunUntilIdle();
  EXPECT_EQ(errors_, 1);
}

// A full route, and any other refusal that loses the message, break the
// pipe: never a silent drop.
class ConnectorRefusedWriteTest : public ConnectorTest,
                                  public testing::WithParamInterface<LumoResult> {
};

TEST_P(ConnectorRefusedWriteTest, AWriteTheRouteCannotTakeBreaksThePipe) {
  test::FakeSystemThunks fake;
  Start();
  // Scripts the result of the next write. Unlike a write to a closed peer, Accept must then return
  // false.
  fake.write_results.push_back(GetParam());
  Message message = MakeMessage(1);
  EXPECT_FALSE(connector_->Accept(&message));
  RunUntilIdle();
  EXPECT_EQ(errors_, 1);
  EXPECT_TRUE(PeerSeesClosure());
}

// Each value becomes a test of its own; another result that loses the message can be covered by
// adding it here.
INSTANTIATE_TEST_SUITE_P(Refusals, ConnectorRefusedWriteTest,
                         testing::Values(LUMO_RESULT_SHOULD_WAIT,
                                         LUMO_RESULT_RESOURCE_EXHAUSTED));

// Through the real core: a write the route refuses at its unread bound
// breaks the pipe rather than vanish.
TEST_F(ConnectorTest, AWriteAtTheUnreadBoundBreaksThePipe) {
  // The peer never reads, so the first message fills the bound of 1 and the second is refused.
  nexo::Router::ScopedMaxUnreadParcelsForTesting limit(1);
  Start();
  Message first = MakeMessage(1);
  EXPECT_TRUE(connector_->Accept(&first));
  Message second = MakeMessage(2);
  EXPECT_FALSE(connector_->Accept(&second));
  RunUntilIdle();
  EXPECT_EQ(errors_, 1);
  EXPECT_TRUE(PeerSeesClosure());
}

TEST_F(ConnectorTest, RaiseErrorWhilePausedWaitsForResume) {
  Start();
  connector_->PauseIncoming();
  connector_->RaiseError();
  RunUntilIdle();
  EXPECT_EQ(errors_, 0);
  // The pipe is reset even while paused; only the notice to the error handler is held back.
  EXPECT_TRUE(PeerSeesClosure());
  connector_->ResumeIncoming();
  // Resuming does not run the handler inside the call; it comes from a later task.
  EXPECT_EQ(errors_, 0);
  RunUntilIdle();
  EXPECT_EQ(errors_, 1);
}

TEST_F(ConnectorTest, PauseOrDestructionInsideDispatchStopsReading) {
  for (uint32_t i = 0; i < 3; ++i) SendFromPeer(MakeMessage(i));
  // Pausing during the first dispatch must leave the other two messages in the pipe until
  // ResumeIncoming.
  receiver_.hook = [&](Message*) { connector_->PauseIncoming(); };
  Start();
  RunUntilIdle();
  EXPECT_EQ(receiver_.names.size(), 1u);
  receiver_.hook = nullptr;
  connector_->ResumeIncoming();
  RunUntilIdle();
  EXPECT_EQ(receiver_.names.size(), 3u);

  SendFromPeer(MakeMessage(3));
  SendFromPeer(MakeMessage(4));
  // Message 3 destroys the connector inside its own dispatch, so message 4 is never delivered: 3 +
  // 1 = 4 names. Destruction is not an error, so errors_ stays 0.
  receiver_.hook = [&](Message*) { connector_.reset(); };
  RunUntilIdle();
  EXPECT_EQ(receiver_.names.size(), 4u);
  EXPECT_EQ(connector_, nullptr);
  EXPECT_EQ(errors_, 0);
}

TEST_F(ConnectorTest, WaitForIncomingMessageDispatchesOne) {
  Start();
  // With reading paused, what arrives comes from the explicit waits alone.
  connector_->PauseIncoming();
  SendFromPeer(MakeMessage(5));
  SendFromPeer(MakeMessage(6));
  EXPECT_TRUE(connector_->WaitForIncomingMessage());
  EXPECT_EQ(receiver_.names, std::vector<uint32_t>{5});
  peer_.reset();
  // Message 6 was queued before the peer closed, so this wait still succeeds. The next finds only
  // the closure, returns false and has the handler run without a loop.
  EXPECT_TRUE(connector_->WaitForIncomingMessage());
  EXPECT_FALSE(connector_->WaitForIncomingMessage());
  EXPECT_EQ(errors_, 1);
}

// A receiver that spins a nested run loop mid-dispatch still gets the
// pipe's later messages inside that loop, once each.
TEST_F(ConnectorTest, NestedRunLoopSeesMessagesQueuedBehindTheDispatch) {
  std::vector<uint32_t> seen_inside;
  receiver_.hook = [&](Message* message) {
    // Only message 1 spins a loop; otherwise each message dispatched inside would start another.
    if (message->name() != 1) return;
    base::RunLoop(base::RunLoop::Type::RUNS_NESTED_TASKS).RunUntilIdle();
    seen_inside = receiver_.names;
  };
  connector_->StartReceiving(executor_.GetTaskRunner());
  SendFromPeer(MakeMessage(1));
  SendFromPeer(MakeMessage(2));
  SendFromPeer(MakeMessage(3));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(seen_inside, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(receiver_.names, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(errors_, 0);
  // Reading goes on normally afterwards.
  SendFromPeer(MakeMessage(4));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(receiver_.names, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// Each dispatch is a slice of the message category around the receiver.
TEST_F(ConnectorTest, DispatchIsATracedSlice) {
  constexpr char kCategory[] = "disabled-by-default-lumom";
  using base::trace_event::TracePhase;
  SendFromPeer(MakeMessage(1));
  base::trace_event::SetCategoryEnabledForTesting(kCategory, true);
  base::trace_event::ClearTraceEventsForTesting();
  std::vector<base::trace_event::TraceEvent> during;
  // A snapshot taken during the dispatch must hold the begin event without its end, which proves
  // that the slice encloses the receiver.
  receiver_.hook = [&](Message*) {
    during = base::trace_event::GetTraceEventsForTesting();
  };
  Start();
  RunUntilIdle();
  std::vector<base::trace_event::TraceEvent> after =
      base::trace_event::GetTraceEventsForTesting();
  // The setting outlives this test, so it is switched off before the first ASSERT, which could
  // return early.
  base::trace_event::SetCategoryEnabledForTesting(kCategory, false);
  base::trace_event::ClearTraceEventsForTesting();
  ASSERT_EQ(receiver_.names, std::vector<uint32_t>{1});
  auto dispatch_events = [](const std::vector<base::trace_event::TraceEvent>&
                                events) {
    std::vector<TracePhase> phases;
    for (const auto& event : events) {
      if (event.name == "Connector::DispatchMessage") {
        phases.push_back(event.phase);
      }
    }
    return phases;
  };
  EXPECT_EQ(dispatch_events(during), std::vector<TracePhase>{TracePhase::kBegin});
  EXPECT_EQ(dispatch_events(after),
            (std::vector<TracePhase>{TracePhase::kBegin, TracePhase::kEnd}));
}

}  // namespace
}  // namespace lumo
