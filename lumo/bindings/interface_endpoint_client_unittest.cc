/*
 * Drives endpoint clients through the Echo proxies and stubs over real message pipes and checks
 * replies, errors, tracing and idle tracking. Some tests join a remote to a receiver, on one
 * sequence or across threads; others keep the far end as a bare handle and read or write raw
 * messages there, which lets them send replies a proper stub would not. Proxy calls put their
 * messages on the pipe at once, while asynchronous replies and error notices arrive when the test
 * runs its loop. A synchronous call instead gets its reply inside its own wait. The idle tests run
 * on mock time, so their timeouts elapse only when a test advances the clock.
 */
#include "lumo/bindings/interface_endpoint_client.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/threading/thread.h"
#include "base/trace_event/trace_event.h"
#include "base/trace_event/trace_reader.h"
#include "gtest/gtest.h"
#include "lumo/bindings/interface_control_message.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "lumo/bindings/wait.h"

namespace lumo {
namespace {

using test::RunOn;
using ::test::lumom::Echo;
using ::test::lumom::EchoReceiver;
using ::test::lumom::EchoRemote;

// Answers from inside the dispatch, so a request's reply is sent before EchoString returns. With
// drop_replies set, the callback is destroyed without being run, which is how a test makes a
// request go unanswered. The members have no lock: when the receiver lives on another thread, read
// them there.
class EchoImpl : public Echo {
 public:
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override {
    if (drop_replies) return;  // the responder dies unanswered
    std::move(callback).Run(value);
  }
  void Ping(const std::string& value) override {
    pings.push_back(value);
    if (ping_hook) ping_hook();
  }
  std::vector<std::string> pings;
  std::function<void()> ping_hook;
  bool drop_replies = false;
};

// The executor is declared first and so destroyed last, after the remote and the peer handle that
// depend on its sequence. Handlers bound here hold plain pointers into the fixture, such as the
// one to errors_.
class EchoTest : public testing::Test {
 public:
  void SetUp() override { test::UseCoreThunks(); }

  // The remote on this sequence, over a pipe whose other end the test
  // drives by hand.
  void BindRemoteToRawPeer() {
    // May be called again within one test after remote_ was reset: the new client starts with
    // fresh request ids and a fresh error handler. An ASSERT that fails here returns from this
    // helper only, not from the test that called it.
    ScopedHandle ours;
    ASSERT_EQ(CreateMessagePipe(ours, peer_), LUMO_RESULT_OK);
    remote_ = std::make_unique<EchoRemote>(std::move(ours),
                                           executor_.GetTaskRunner());
    remote_->client()->set_connection_error_handler(
        base::BindSingleUse([](int* errors) { ++*errors; }, &errors_));
  }

  // Does not wait: the message must already be on the pipe, which holds right after a proxy call
  // on this sequence. A failure ends the process through CHECK, because gtest's ASSERT macros work
  // only in functions that return void.
  Message ReadFromPeer() {
    LumoMessageHandle raw = 0;
    CHECK_EQ(SystemThunks::ReadMessage(peer_.get(), nullptr, &raw),
             LUMO_RESULT_OK);
    return Message(raw);
  }

  // Takes the message by value because writing gives up its system message; the caller moves its
  // message in and must not use it afterwards.
  void WriteFromPeer(Message message) {
    ASSERT_EQ(SystemThunks::WriteMessage(peer_.get(),
                                         message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
  }

  bool PeerSeesClosure() {
    // Starts zeroed, so a query that leaves the state untouched reads as not closed. The failure
    // is reported with EXPECT because the function returns a value.
    LumoHandleSignalsState state{};
    EXPECT_EQ(SystemThunks::QueryHandleSignalsState(peer_.get(), &state),
              LUMO_RESULT_OK);
    return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  }

  base::ThreadTaskExecutor executor_;
  ScopedHandle peer_;
  std::unique_ptr<EchoRemote> remote_;
  int errors_ = 0;
};

TEST_F(EchoTest, RoundTripsWithAReceiverOnAnIoThread) {
  base::Thread io("io");
  ASSERT_TRUE(io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  EchoImpl impl;
  std::unique_ptr<EchoReceiver> receiver;
  // Ownership travels as a bare handle value from here until the ScopedHandle built on the IO
  // thread takes it over. The receiver is created there because it is bound to that thread's task
  // runner.
  LumoHandle receiver_handle = receiver_end.release();
  RunOn(io, [&] {
    receiver = std::make_unique<EchoReceiver>(
        &impl, ScopedHandle(receiver_handle), io.GetTaskRunner());
  });
  EchoRemote remote(std::move(remote_end), executor_.GetTaskRunner());

  constexpr int kCalls = 10'000;
  std::vector<std::string> replies;
  base::RunLoop run_loop;
  for (int i = 0; i < kCalls; ++i) {
    remote->EchoString(std::to_string(i),
                       base::BindSingleUse(
                           [](std::vector<std::string>* replies,
                              base::RunLoop* loop, const std::string& reply) {
                             replies->push_back(reply);
                             if (replies->size() == kCalls) loop->Quit();
                           },
                           &replies, &run_loop));
  }
  // Has no reply to wait for. Its arrival is checked further down, on the IO thread, after the
  // synchronous call sent later on the same pipe has come back.
  remote->Ping("after");
  run_loop.Run();
  ASSERT_EQ(replies.size(), size_t{kCalls});
  for (int i = 0; i < kCalls; ++i) ASSERT_EQ(replies[i], std::to_string(i));
  // Ids start at 1 and each request takes one, so 10,000 calls use 1 to 10,000 and leave 10,001 as
  // the next. The Ping expects no reply and takes no id; counting it would give 10,002.
  EXPECT_EQ(remote.client()->next_request_id_for_testing(), kCalls + 1u);

  // A synchronous call blocks this sequence until its reply.
  std::string out;
  EXPECT_TRUE(remote->EchoStringSync("sync", &out));
  EXPECT_EQ(out, "sync");

  // The recorded pings are read and the receiver is destroyed on the thread that dispatches to
  // them, so neither races with a message being served.
  RunOn(io, [&] {
    EXPECT_EQ(impl.pings, std::vector<std::string>{"after"});
    receiver.reset();
  });
  // The receiver's pipe closed: the remote learns it once.
  int errors = 0;
  // Set after the far end has closed and still in time, because the notice reaches this client
  // when the loop below runs. The handler is single-use, and the count of 1 shows that one closure
  // gives one call.
  remote.client()->set_connection_error_handler(
      base::BindSingleUse([](int* errors) { ++*errors; }, &errors));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(remote.client()->encountered_error());
  // A sync call on a broken connection fails at once.
  EXPECT_FALSE(remote->EchoStringSync("late", &out));
  io.Stop();
}

// Each dispatch is a trace slice named by the generated interface: a
// request on the receiving side, its reply on the calling side.
TEST_F(EchoTest, DispatchesAreTracedUnderTheInterfacesNames) {
  constexpr char kCategory[] = "toplevel,lumom";
  base::trace_event::SetCategoryEnabledForTesting(kCategory, true);
  base::trace_event::ClearTraceEventsForTesting();
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  EchoImpl impl;
  EchoReceiver receiver(&impl, std::move(receiver_end),
                        executor_.GetTaskRunner());
  EchoRemote remote(std::move(remote_end), executor_.GetTaskRunner());
  base::RunLoop run_loop;
  remote->EchoString("x", base::BindSingleUse(
                              [](base::RunLoop* loop, const std::string&) {
                                loop->Quit();
                              },
                              &run_loop));
  run_loop.Run();
  std::vector<std::string> begun;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    // The category is compared as the whole combined string, not by its parts. Counting only begin
    // events gives one entry for each slice, however its end is recorded.
    if (event.category == kCategory &&
        event.phase == base::trace_event::TracePhase::kBegin) {
      begun.push_back(event.name);
    }
  }
  // The trace switch and the event buffer outlive the fixture, so they are put back before the
  // check. A failing expectation then leaves nothing behind for later tests.
  base::trace_event::SetCategoryEnabledForTesting(kCategory, false);
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(begun, (std::vector<std::string>{"Receive lumo message",
                                             "Receive lumo reply"}));
}

// A request whose reply is awaited outside the endpoint's sync watch is
// forgotten by the router as soon as the pipe fails, before the client's
// error handler runs; other requests go only with the client's own
// clean-up after it. Registering the id twice forgets it once.
TEST_F(EchoTest, AnExternallyAwaitedRequestIsForgottenBeforeTheErrorHandler) {
  // Reports through pointers to the test's locals, so the test can tell a responder that was
  // dropped from one that was run, even after the client has destroyed it.
  class Responder : public MessageResponder {
   public:
    Responder(bool* ran, bool* destroyed) : ran_(ran), destroyed_(destroyed) {}
    ~Responder() override { *destroyed_ = true; }
    bool Accept(Message*) override { return *ran_ = true; }
    bool IsConnected() override { return true; }

   private:
    bool* const ran_;
    bool* const destroyed_;
  };
  for (const bool external : {true, false}) {
    SCOPED_TRACE(external ? "external waiter" : "plain request");
    BindRemoteToRawPeer();
    // destroyed_at_error starts as true so that the plain request proves something: only a handler
    // that ran while the responder was still alive can turn it to false.
    bool ran = false, destroyed = false, destroyed_at_error = true;
    Message request = ::test::lumom::BuildEchoMessage(
        Echo::kEchoStringName, kMessageExpectsResponse, "x");
    ASSERT_TRUE(remote_->client()->AcceptWithResponder(
        &request, std::make_unique<Responder>(&ran, &destroyed)));
    // The counter already points past the request just sent. On this fresh client the request got
    // id 1, the counter reads 2, and 2 - 1 gives the id back.
    const uint64_t id = remote_->client()->next_request_id_for_testing() - 1;
    if (external) {
      EndpointController* controller =
          remote_->client()->controller_for_testing();
      ASSERT_NE(controller, nullptr);
      controller->AddExternalWaiter(id);
      controller->AddExternalWaiter(id);
    }
    // Replaces the counting handler that BindRemoteToRawPeer installed. It copies the destroyed
    // flag at the moment the error is reported, which is what separates the two cases; by the end
    // of the loop run the responder is gone in both.
    remote_->client()->set_connection_error_handler(base::BindSingleUse(
        [](bool* at_error, const bool* destroyed) { *at_error = *destroyed; },
        &destroyed_at_error, &destroyed));
    peer_.reset();
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(remote_->client()->encountered_error());
    EXPECT_EQ(destroyed_at_error, external);
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(ran);
    // The client goes before this iteration's locals do, since its handler and the responder were
    // given pointers to them.
    remote_.reset();
  }
}

// Every proxy send marks the message's flow; a synchronous call also marks
// the reply's arrival on the same flow; a closed endpoint is a slice.
TEST_F(EchoTest, SendsSyncRepliesAndClosuresAreTraced) {
  constexpr char kFlow[] = "toplevel.flow,lumom.flow";
  base::trace_event::SetCategoryEnabledForTesting(kFlow, true);
  base::trace_event::SetCategoryEnabledForTesting("toplevel", true);
  base::trace_event::ClearTraceEventsForTesting();
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  // The receiver is held by pointer so that it can be destroyed in the middle of the test. That
  // closes its end of the pipe and produces the closure the trace has to show.
  auto impl = std::make_unique<EchoImpl>();
  auto receiver = std::make_unique<EchoReceiver>(
      impl.get(), std::move(receiver_end), executor_.GetTaskRunner());
  EchoRemote remote(std::move(remote_end), executor_.GetTaskRunner());
  std::string out;
  // Both ends share this sequence, so the request is served and its reply sent from inside the
  // wait. This accounts for the first three flow events: the request's send, the reply's send and
  // the reply's arrival.
  ASSERT_TRUE(remote->EchoStringSync("sync", &out));
  base::RunLoop run_loop;
  remote->EchoString("async", base::BindSingleUse(
                                  [](base::RunLoop* loop, const std::string&) {
                                    loop->Quit();
                                  },
                                  &run_loop));
  run_loop.Run();
  receiver.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(remote.client()->encountered_error());
  std::vector<base::trace_event::TraceEvent> flow_events;
  int closed = 0;
  for (auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.category == kFlow) flow_events.push_back(std::move(event));
    if (event.name == "Closed lumo endpoint" &&
        event.phase == base::trace_event::TracePhase::kBegin) {
      ++closed;
    }
  }
  base::trace_event::SetCategoryEnabledForTesting(kFlow, false);
  base::trace_event::SetCategoryEnabledForTesting("toplevel", false);
  base::trace_event::ClearTraceEventsForTesting();
  std::vector<std::string> names;
  for (const auto& event : flow_events) names.push_back(event.name);
  // Each request and each reply is a send; a reply carries its request's
  // flow, and the sync call marks its reply's arrival on it too.
  ASSERT_EQ(names, (std::vector<std::string>{
                       "Send lumo message", "Send lumo message",
                       "Receive lumo sync reply", "Send lumo message",
                       "Send lumo message"}));
  // Events 0 to 2 belong to the synchronous call and must share one flow id; events 3 and 4 are
  // the asynchronous request and its reply, on a different flow. The size check matters because
  // two empty id lists would also compare equal.
  ASSERT_EQ(flow_events[0].flow_ids.size(), 1u);
  EXPECT_EQ(flow_events[0].flow_ids, flow_events[1].flow_ids);
  EXPECT_EQ(flow_events[0].flow_ids, flow_events[2].flow_ids);
  EXPECT_NE(flow_events[3].flow_ids, flow_events[0].flow_ids);
  EXPECT_EQ(flow_events[3].flow_ids, flow_events[4].flow_ids);
  EXPECT_GE(closed, 1);
}

// A message the sender stamped with its creation time adds its age to the
// latency histogram; an unstamped one adds nothing.
TEST_F(EchoTest, StampedMessagesSampleTheEndToEndLatency) {
  // A recorder of the test's own keeps samples from elsewhere in the process out of the count. It
  // must stay alive until the last total() call.
  auto recorder = base::StatisticsRecorder::CreateTemporaryForTesting();
  // Looks the histogram up by name on each call, because it may not be registered before its first
  // sample. Not finding it counts as zero samples.
  auto total = [] {
    for (base::HistogramBase* histogram :
         base::StatisticsRecorder::ListHistograms()) {
      if (histogram->histogram_name() == "Lumo.EndToEndLatencyUs.Default") {
        return histogram->SnapshotAll()->TotalCount();
      }
    }
    return 0;
  };
  ScopedHandle receiver_end;
  ASSERT_EQ(CreateMessagePipe(receiver_end, peer_), LUMO_RESULT_OK);
  EchoImpl impl;
  EchoReceiver receiver(&impl, std::move(receiver_end),
                        executor_.GetTaskRunner());
  Message unstamped = ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "u");
  // A creation time of 0 means unstamped. It is written explicitly so that the case does not
  // depend on what the message builder puts there. The message goes straight to the client,
  // without passing through the pipe.
  unstamped.mutable_header()->creation_timeticks = 0;
  EXPECT_TRUE(receiver.client()->HandleIncomingMessage(&unstamped));
  EXPECT_EQ(total(), 0);
  Message stamped = ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "s");
  // Backdated by 5000 microseconds, so the message is about 5 ms old when dispatched. The check is
  // on the number of samples and not on the value, which varies with the real clock.
  stamped.mutable_header()->creation_timeticks =
      base::MonotonicNow().ToMicroseconds() - 5000;
  EXPECT_TRUE(receiver.client()->HandleIncomingMessage(&stamped));
  EXPECT_EQ(total(), 1);
  EXPECT_EQ(impl.pings, (std::vector<std::string>{"u", "s"}));
}

// A long task that dispatched a message names the interface and, through
// the interface's method-info function, the method's hash.
TEST_F(EchoTest, ALongTaskLearnsTheInterfaceAndMethodItServed) {
  // Time stands still unless the test assigns a new value, so the length of the task is exactly
  // what the test makes it.
  class FakeClock : public base::MonotonicClockSource {
   public:
    base::MonotonicTime Now() override { return now; }
    base::MonotonicTime now = base::MonotonicTime::FromMicroseconds(1000000);
  };
  constexpr char kCategory[] = "scheduler.long_tasks";
  base::trace_event::SetCategoryEnabledForTesting(kCategory, true);
  base::trace_event::ClearTraceEventsForTesting();
  ScopedHandle receiver_end;
  ASSERT_EQ(CreateMessagePipe(receiver_end, peer_), LUMO_RESULT_OK);
  EchoImpl impl;
  EchoReceiver receiver(&impl, std::move(receiver_end),
                        executor_.GetTaskRunner());
  FakeClock clock;
  base::TaskRecord task(base::SourceLocation("Poster", "poster.cc", 1),
                        base::SingleUseClosure(), base::MonotonicTime(),
                        base::MonotonicTime(), base::TimeDelta());
  base::TaskAnnotator annotator;
  {
    // Lives only in this inner scope, so it has ended by the time the events are read. The task
    // starts at 1,000,000 microseconds and the clock is moved by 5 ms after the dispatch, so it
    // ends at 1,005,000. The message has to be dispatched while the tracker is alive for the
    // interface and hash to be attached.
    base::LongTaskTracker tracker(&clock, &task, &annotator, clock.Now());
    Message ping = ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "p");
    EXPECT_TRUE(receiver.client()->HandleIncomingMessage(&ping));
    clock.now = clock.now + base::TimeDelta::FromMilliseconds(5);
  }
  std::vector<base::trace_event::TraceEvent> slices;
  for (auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.name == "LongTaskTracker" &&
        event.phase == base::trace_event::TracePhase::kBegin) {
      slices.push_back(std::move(event));
    }
  }
  base::trace_event::SetCategoryEnabledForTesting(kCategory, false);
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(impl.pings, std::vector<std::string>{"p"});
  ASSERT_EQ(slices.size(), 1u);
  ASSERT_NE(slices[0].args.Find("ipc_interface"), nullptr);
  EXPECT_EQ(*slices[0].args.Find("ipc_interface"), Echo::Name_);
  ASSERT_NE(slices[0].args.Find("ipc_hash"), nullptr);
  // Trace arguments are text, so the hash is compared in decimal form. It must equal what the
  // generated hash function returns for Ping, the method that was dispatched.
  EXPECT_EQ(*slices[0].args.Find("ipc_hash"),
            std::to_string(Echo::Ping_MethodStableHash()));
}

TEST_F(EchoTest, RequestIdsStartAtOneAndSkipZero) {
  BindRemoteToRawPeer();
  (*remote_)->EchoString("a", base::BindSingleUse([](const std::string&) {}));
  // Puts the counter on the largest 64-bit value. Request b takes that id, the increment wraps to
  // 0, and since 0 is never given out, request c takes 1.
  remote_->client()->set_next_request_id_for_testing(~uint64_t{0});
  (*remote_)->EchoString("b", base::BindSingleUse([](const std::string&) {}));
  (*remote_)->EchoString("c", base::BindSingleUse([](const std::string&) {}));
  (*remote_)->Ping("d");
  // The ids of a, b and c in the order they were sent. The Ping sent last is read separately,
  // since it expects no reply and has no flags set.
  const uint64_t want[] = {1, ~uint64_t{0}, 1};
  for (uint64_t id : want) {
    Message request = ReadFromPeer();
    EXPECT_EQ(request.request_id(), id);
    EXPECT_EQ(request.flags(), kMessageExpectsResponse);
    EXPECT_EQ(request.interface_id(), 0u);
  }
  Message ping = ReadFromPeer();
  EXPECT_EQ(ping.name(), Echo::kPingName);
  EXPECT_EQ(ping.flags(), 0u);
}

// The cases are refused at two points. A wrong method name or bad flags fail validation, and the
// log names the validation error. An unknown id and an unexpected synchronous reply have a valid
// form but match no waiting request, so the log names the interface. The last case carries the
// right id, but its request was sent asynchronously, so no synchronous wait holds it.
TEST_F(EchoTest, BadRepliesCloseThePipe) {
  struct Case {
    const char* name;
    uint32_t reply_name;
    uint32_t flags;
    bool use_request_id;
    const char* log_line;  // the first ERROR line, or null
  } cases[] = {
      {"unknown request id", Echo::kEchoStringName, kMessageIsResponse, false,
       "Message 0 rejected by interface test.lumom.Echo"},
      {"another method's name", Echo::kPingName, kMessageIsResponse, true,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
      {"flags 3: a bad header", Echo::kEchoStringName, 3, true,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"sync reply nobody waits for", Echo::kEchoStringName,
       kMessageIsResponse | kMessageIsSync, true,
       "Message 0 rejected by interface test.lumom.Echo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors_ = 0;
    BindRemoteToRawPeer();
    test::ErrorLogCapture log;
    int replies = 0;
    (*remote_)->EchoString(
        "q",
        base::BindSingleUse(
            [](int* replies, const std::string&) { ++*replies; }, &replies));
    Message request = ReadFromPeer();
    Message reply = ::test::lumom::BuildEchoMessage(c.reply_name, c.flags, "r");
    // One request was sent on this fresh client, with id 1, so adding 5 gives 6, an id that was
    // never issued.
    reply.set_request_id(c.use_request_id ? request.request_id()
                                          : request.request_id() + 5);
    WriteFromPeer(std::move(reply));
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(replies, 0);
    EXPECT_EQ(errors_, 1);
    // The refusal has to reach the other side too: the client closes its end of the pipe as well
    // as reporting the error locally.
    EXPECT_TRUE(PeerSeesClosure());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0], c.log_line);
    // Destroys the client while the reply counter its callback points to still exists, and leaves
    // the next case to start with a new pipe.
    remote_.reset();
  }
}

// The flush callback runs first when the pipe fails; it may destroy the
// remote, whose error handler then goes with it unrun.
TEST_F(EchoTest, AFlushCallbackMayDestroyTheRemoteWhenThePipeFails) {
  BindRemoteToRawPeer();
  bool flushed = false;
  remote_->client()->FlushAsyncForTesting(base::BindSingleUse(
      [](EchoTest* test, bool* flushed) {
        *flushed = true;
        // Destroys the client while it is still handling the pipe's failure, so the code that runs
        // this callback must not touch the client afterwards. The counting handler dies with the
        // client, which is why errors_ stays at 0.
        test->remote_.reset();
      },
      this, &flushed));
  peer_.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(flushed);
  EXPECT_FALSE(remote_);
  EXPECT_EQ(errors_, 0);
}

TEST_F(EchoTest, AnUnansweredRequestClosesTheConnection) {
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  EchoImpl impl;
  // The stub's callback is destroyed without being run. A caller would otherwise wait for ever, so
  // the connection is closed instead: each end gets one error and the reply callback does not run.
  impl.drop_replies = true;
  EchoReceiver receiver(&impl, std::move(receiver_end),
                        executor_.GetTaskRunner());
  int receiver_errors = 0;
  receiver.client()->set_connection_error_handler(
      base::BindSingleUse([](int* errors) { ++*errors; }, &receiver_errors));
  EchoRemote remote(std::move(remote_end), executor_.GetTaskRunner());
  int remote_errors = 0;
  remote.client()->set_connection_error_handler(
      base::BindSingleUse([](int* errors) { ++*errors; }, &remote_errors));
  bool replied = false;
  remote->EchoString(
      "x", base::BindSingleUse(
               [](bool* replied, const std::string&) { *replied = true; },
               &replied));
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(replied);
  EXPECT_EQ(remote_errors, 1);
  EXPECT_EQ(receiver_errors, 1);
}

TEST_F(EchoTest, SyncCallWithoutAReplyFails) {
  BindRemoteToRawPeer();
  // The peer takes the request and closes without answering.
  base::Thread closer("closer");
  // The close has to come from another thread because this one is blocked in the synchronous call.
  // The peer handle belongs to the closer's task until Stop returns; nothing here may touch it in
  // between.
  ASSERT_TRUE(closer.Start());
  closer.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](EchoTest* test) {
                       // Once the request is there, close unanswered.
                       EXPECT_EQ(
                           Wait(test->peer_.get(), LUMO_HANDLE_SIGNAL_READABLE,
                                kSignalsSatisfied),
                           LUMO_RESULT_OK);
                       test->peer_.reset();
                     },
                     this));
  // A value no reply would carry, so the later check shows that a failed call leaves the output as
  // it was.
  std::string out = "untouched";
  EXPECT_FALSE((*remote_)->EchoStringSync("s", &out));
  EXPECT_EQ(out, "untouched");
  closer.Stop();
  // The error notice is not delivered inside the sync wait's callback but
  // from a later task.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(errors_, 1);
}

TEST_F(EchoTest, AForgottenRequestsReplyIsRejected) {
  BindRemoteToRawPeer();
  int replies = 0;
  (*remote_)->EchoString(
      "q", base::BindSingleUse(
               [](int* replies, const std::string&) { ++*replies; }, &replies));
  Message request = ReadFromPeer();
  // The only request has id 1, so this asks to forget id 2, which must neither fail nor disturb
  // the real one. After the next line, id 1 is unknown as well, and a reply that would have been
  // good a moment ago is treated like any stray one: it closes the connection.
  remote_->client()->ForgetAsyncRequest(request.request_id() + 1);  // unknown
  remote_->client()->ForgetAsyncRequest(request.request_id());
  Message reply = ::test::lumom::BuildEchoMessage(Echo::kEchoStringName,
                                                  kMessageIsResponse, "r");
  reply.set_request_id(request.request_id());
  test::ErrorLogCapture log;
  WriteFromPeer(std::move(reply));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(replies, 0);
  EXPECT_EQ(errors_, 1);
}

TEST_F(EchoTest, ResponderAnswersIsConnectedOnItsSequence) {
  // Keeps the responder of each EchoString.
  class Keeper : public ::test::lumom::EchoStub {
   public:
    Keeper() : EchoStub(nullptr) {}
    bool AcceptWithResponder(
        Message*, std::unique_ptr<MessageResponder> responder) override {
      kept = std::move(responder);
      return true;
    }
    std::unique_ptr<MessageResponder> kept;
  };
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  // Router and client are put together by hand so that the custom stub can receive. The client
  // holds plain pointers to both router and keeper, so it is declared after them and destroyed
  // first.
  std::shared_ptr<MultiplexRouter> router = MultiplexRouter::Create(
      std::move(receiver_end), MultiplexRouter::kSingleInterface, false,
      executor_.GetTaskRunner(), Echo::Name_);
  Keeper keeper;
  InterfaceEndpointClient client(
      router.get(), &keeper,
      std::make_unique<::test::lumom::EchoRequestValidator>(),
      executor_.GetTaskRunner(), Echo::Name_);
  // Receiving starts only after the client exists, so that an incoming request finds an endpoint
  // to go to.
  router->StartReceiving();
  EchoRemote remote(std::move(remote_end), executor_.GetTaskRunner());
  remote->EchoString("x", base::BindSingleUse([](const std::string&) {}));
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(keeper.kept);

  std::vector<bool> answers;
  auto record = [](std::vector<bool>* answers, bool connected) {
    answers->push_back(connected);
  };
  keeper.kept->IsConnectedAsync(base::BindSingleUse(record, &answers));
  EXPECT_EQ(answers, std::vector<bool>{true});  // at once on its sequence
  // From another thread the answer is posted back here.
  base::Thread other("other");
  ASSERT_TRUE(other.Start());
  // The vector is written only on the client's sequence, even for a question asked elsewhere. That
  // is why its size is still 1 right after this block and becomes 2 once the loop has run.
  RunOn(other, [&] {
    keeper.kept->IsConnectedAsync(base::BindSingleUse(record, &answers));
  });
  EXPECT_EQ(answers.size(), 1u);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(answers, (std::vector<bool>{true, true}));
  // Puts the client into its error state directly, with the pipe still open. The responder then
  // reports itself unconnected, again at once on this sequence.
  client.NotifyError();
  keeper.kept->IsConnectedAsync(base::BindSingleUse(record, &answers));
  EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
  other.Stop();
  // Answered at last, so that the connection closes quietly; after the
  // error the reply may well go nowhere, which is not what this test checks.
  Message reply = ::test::lumom::BuildEchoMessage(Echo::kEchoStringName,
                                                  kMessageIsResponse, "r");
  static_cast<void>(keeper.kept->Accept(&reply));
  keeper.kept.reset();
}

TEST_F(EchoTest, SyncCallServesAReceiverOnTheSameSequence) {
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  EchoImpl impl;
  EchoReceiver receiver(&impl, std::move(receiver_end),
                        executor_.GetTaskRunner());
  EchoRemote remote(std::move(remote_end), executor_.GetTaskRunner());
  std::string out;
  // No other thread can serve the request, so the wait itself must dispatch it to the receiver. A
  // wait that only watched for the reply would never end.
  ASSERT_TRUE(remote->EchoStringSync("same", &out));
  EXPECT_EQ(out, "same");
}

// Main's remote calls the IO thread synchronously; while it waits, the IO
// thread's handler calls main synchronously back, and main serves that
// from inside its own wait.
TEST_F(EchoTest, NestedSyncCallsAcrossThreads) {
  base::Thread io("io");
  ASSERT_TRUE(io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  // Two pipes, one for each direction of calling: to_io and io_end carry main's calls to the IO
  // thread, to_main and main_end carry the calls back.
  ScopedHandle to_io, io_end, to_main, main_end;
  ASSERT_EQ(CreateMessagePipe(to_io, io_end), LUMO_RESULT_OK);
  ASSERT_EQ(CreateMessagePipe(to_main, main_end), LUMO_RESULT_OK);
  EchoImpl main_impl;
  EchoReceiver main_receiver(&main_impl, std::move(main_end),
                             executor_.GetTaskRunner());

  // Runs on the IO thread and answers only after its own synchronous call to main has returned.
  // For "7" it sends "7+" to main, whose implementation echoes it, so the outer call gets "7+".
  class Forwarder : public Echo {
   public:
    void EchoString(const std::string& value,
                    EchoStringCallback callback) override {
      std::string inner;
      const bool ok = (*back)->EchoStringSync(value + "+", &inner);
      // Replies even when the inner call failed. Dropping the callback would close the outer
      // connection and hide which of the two calls went wrong.
      std::move(callback).Run(ok ? inner : "failed");
    }
    void Ping(const std::string&) override {}
    EchoRemote* back = nullptr;
  };
  Forwarder forwarder;
  std::unique_ptr<EchoReceiver> io_receiver;
  std::unique_ptr<EchoRemote> io_remote;
  LumoHandle io_handle = io_end.release();
  LumoHandle back_handle = to_main.release();
  RunOn(io, [&] {
    io_receiver = std::make_unique<EchoReceiver>(
        &forwarder, ScopedHandle(io_handle), io.GetTaskRunner());
    io_remote = std::make_unique<EchoRemote>(ScopedHandle(back_handle),
                                             io.GetTaskRunner());
    forwarder.back = io_remote.get();
  });
  EchoRemote remote(std::move(to_io), executor_.GetTaskRunner());
  for (int i = 0; i < 20; ++i) {
    std::string out;
    ASSERT_TRUE(remote->EchoStringSync(std::to_string(i), &out));
    EXPECT_EQ(out, std::to_string(i) + "+");
  }
  RunOn(io, [&] {
    // The receiver goes before the remote, because the forwarder it dispatches to uses a plain
    // pointer to that remote. Both are destroyed on the thread they are bound to.
    io_receiver.reset();
    io_remote.reset();
  });
  io.Stop();
}

// Holds EchoString replies until the test releases them.
class HoldingEcho : public Echo {
 public:
  void EchoString(const std::string&, EchoStringCallback callback) override {
    held.push_back(std::move(callback));
  }
  void Ping(const std::string&) override {}
  std::vector<EchoStringCallback> held;
};

// Both ends on one mock-time sequence, over a real pipe.
class IdleTrackingTest : public testing::Test {
 public:
  void SetUp() override {
    test::UseCoreThunks();
    ScopedHandle remote_end, receiver_end;
    ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
    receiver_ = std::make_unique<EchoReceiver>(&impl_, std::move(receiver_end),
                                               env_.runner());
    // The idle timer must follow the mock clock; on the real one, advancing the environment's time
    // would not make it fire.
    receiver_->client()->set_idle_tick_clock_for_testing(
        env_.GetMockTickClock());
    // What the binding state does: the group reaches the pipe's connector.
    receiver_->client()->SetIdleTrackingCallback(base::BindSingleUse(
        [](MultiplexRouter* router, ConnectionGroup::Ref group) {
          router->connector()->SetConnectionGroup(std::move(group));
        },
        receiver_->router()));
    remote_ = std::make_unique<EchoRemote>(std::move(remote_end),
                                           env_.runner());
    remote_->client()->set_connection_error_handler(
        base::BindSingleUse([](int* errors) { ++*errors; }, &errors_));
  }

  // The remote goes first, so its error handler does not see the receiver close. The last run lets
  // tasks already posted finish while the environment and the implementation still exist.
  void TearDown() override {
    remote_.reset();
    receiver_.reset();
    env_.RunUntilIdle();
  }

  base::MockTimeEnvironment env_;
  HoldingEcho impl_;
  std::unique_ptr<EchoReceiver> receiver_;
  std::unique_ptr<EchoRemote> remote_;
  int errors_ = 0;
};

TEST_F(IdleTrackingTest, PeerReportsIdleAfterTheTimeoutWithNothingInFlight) {
  constexpr base::TimeDelta kTimeout = base::TimeDelta::FromMilliseconds(10);
  int idles = 0;
  remote_->client()->EnableIdleTracking(
      kTimeout, base::BindReusable([](int* idles) { ++*idles; }, &idles));
  (*remote_)->Ping("a");
  // The count goes up on sending, before the peer has seen anything. It is 1 and not 2 because the
  // request to track idleness is a control message and is left out.
  EXPECT_EQ(remote_->client()->unacked_count_for_testing(), 1u);
  env_.RunUntilIdle();
  // Acknowledged; the receiver's timer runs from the dispatch.
  EXPECT_EQ(remote_->client()->unacked_count_for_testing(), 0u);
  // Stops at 9 ms of the 10 ms timeout, when no report may have come yet. The next millisecond
  // fires the receiver's timer, and the loop run after it carries the notice over the pipe to the
  // remote.
  env_.FastForwardBy(kTimeout - base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(idles, 0);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  env_.RunUntilIdle();
  EXPECT_EQ(idles, 1);

  // A request keeps the receiver busy until its reply is sent.
  std::string reply;
  (*remote_)->EchoString(
      "q", base::BindSingleUse(
               [](std::string* out, const std::string& value) { *out = value; },
               &reply));
  // A one-way message dispatched meanwhile does not start the timer.
  (*remote_)->Ping("b");
  env_.RunUntilIdle();
  ASSERT_EQ(impl_.held.size(), 1u);
  // The acknowledgement follows the dispatch and not the reply: nothing is unacknowledged although
  // the request is still held. What prevents an idle report now is the request in flight, so even
  // 50 ms of waiting leaves the count at 1.
  EXPECT_EQ(remote_->client()->unacked_count_for_testing(), 0u);
  env_.FastForwardBy(kTimeout * 5);
  EXPECT_EQ(idles, 1);
  // Sending the reply ends the last request in flight, and the receiver can count as idle again. A
  // full timeout has to pass from here; the 50 ms spent waiting do not shorten it.
  std::move(impl_.held[0]).Run("r");
  env_.RunUntilIdle();
  EXPECT_EQ(reply, "r");
  env_.FastForwardBy(kTimeout);
  env_.RunUntilIdle();
  EXPECT_EQ(idles, 2);
  EXPECT_EQ(errors_, 0);
}

// An acknowledgement is valid only while a sent message is waiting for one, and an idle notice
// only after tracking was enabled. Anything else counts as a protocol error and closes the
// connection. Tracking alone does not excuse a stray acknowledgement, since the unacknowledged
// count is 0 and cannot go lower.
TEST_F(IdleTrackingTest, NoticesTheRemoteCannotMatchCloseTheConnection) {
  struct Case {
    const char* name;
    RunOrClosePipeInput::Tag tag;
    bool tracking;
    bool closes;
    int idles;
  } cases[] = {
      {"ack with nothing unacknowledged", RunOrClosePipeInput::kMessageAcknowledgement,
       true, true, 0},
      {"ack without tracking", RunOrClosePipeInput::kMessageAcknowledgement,
       false, true, 0},
      {"idle without tracking", RunOrClosePipeInput::kIdleNotification, false,
       true, 0},
      {"idle while tracking", RunOrClosePipeInput::kIdleNotification, true,
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedHandle ours, peer;
    ASSERT_EQ(CreateMessagePipe(ours, peer), LUMO_RESULT_OK);
    // Each case gets a pipe of its own with a raw far end, apart from the fixture's pair, because
    // a real receiver would not send these notices out of turn.
    EchoRemote remote(std::move(ours), env_.runner());
    int errors = 0;
    remote.client()->set_connection_error_handler(
        base::BindSingleUse([](int* errors) { ++*errors; }, &errors));
    int idles = 0;
    if (c.tracking) {
      remote.client()->EnableIdleTracking(
          base::TimeDelta::FromMilliseconds(1),
          base::BindReusable([](int* idles) { ++*idles; }, &idles));
    }
    RunOrClosePipeInput input;
    input.tag = c.tag;
    Message notice = BuildRunOrClosePipeMessage(input);
    ASSERT_EQ(SystemThunks::WriteMessage(peer.get(),
                                         notice.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
    env_.RunUntilIdle();
    EXPECT_EQ(errors, c.closes ? 1 : 0);
    // In the last case no ordinary message was sent, so nothing is unacknowledged and the notice
    // runs the idle handler at once. In the refused cases the handler must not run.
    EXPECT_EQ(idles, c.idles);
  }
}

}  // namespace
}  // namespace lumo
