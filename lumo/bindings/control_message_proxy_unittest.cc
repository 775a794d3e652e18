/*
 * Exercises ControlMessageProxy through a real EchoRemote. Bind puts a receiver on the same
 * thread, so one run loop serves both ends; BindToRawPeer leaves the far end in the test's hands,
 * so nothing answers unless the test writes a reply. One test moves the receiver to an IO thread
 * to show that a flush waits for another thread's dispatches. Throughout, a flush has to complete
 * exactly once, whether by a reply, a connection error or the proxy's destruction.
 */
#include "lumo/bindings/control_message_proxy.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo {
namespace {

using test::RunOn;
using ::test::lumom::Echo;
using ::test::lumom::EchoReceiver;
using ::test::lumom::EchoRemote;

class PingCounter : public Echo {
 public:
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override {
    std::move(callback).Run(value);
  }
  void Ping(const std::string&) override { ++pings; }
  // A plain int with no locking, so the threaded test reads it on the thread that runs Ping.
  int pings = 0;
};

// A free function so that a counter's address can be bound into either an error handler or a flush
// callback.
void Count(int* count) { ++*count; }

class ControlMessageProxyTest : public testing::Test {
 protected:
  void SetUp() override { test::UseCoreThunks(); }

  // Remote here, receiver (of the given version) here too.
  void Bind(uint32_t receiver_version) {
    ScopedHandle remote_end, receiver_end;
    ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
    receiver_ = std::make_unique<EchoReceiver>(
        &impl_, std::move(receiver_end), executor_.GetTaskRunner(),
        receiver_version);
    receiver_->client()->set_connection_error_handler(
        base::BindSingleUse(&Count, &receiver_errors_));
    remote_ = std::make_unique<EchoRemote>(std::move(remote_end),
                                           executor_.GetTaskRunner());
    remote_->client()->set_connection_error_handler(
        base::BindSingleUse(&Count, &remote_errors_));
  }

  // The remote over a pipe whose other end the test holds.
  void BindToRawPeer() {
    ScopedHandle ours;
    ASSERT_EQ(CreateMessagePipe(ours, peer_), LUMO_RESULT_OK);
    remote_ = std::make_unique<EchoRemote>(std::move(ours),
                                           executor_.GetTaskRunner());
    remote_->client()->set_connection_error_handler(
        base::BindSingleUse(&Count, &remote_errors_));
  }

  base::ThreadTaskExecutor executor_;
  // Declared before receiver_, which keeps a pointer to it, so it is destroyed later.
  PingCounter impl_;
  std::unique_ptr<EchoReceiver> receiver_;
  std::unique_ptr<EchoRemote> remote_;
  ScopedHandle peer_;
  int receiver_errors_ = 0;
  int remote_errors_ = 0;
};

TEST_F(ControlMessageProxyTest, FlushReturnsOnceThePeerDispatchedEverything) {
  base::Thread io("io");
  ASSERT_TRUE(io.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
  ScopedHandle remote_end, receiver_end;
  ASSERT_EQ(CreateMessagePipe(remote_end, receiver_end), LUMO_RESULT_OK);
  PingCounter impl;
  std::unique_ptr<EchoReceiver> receiver;
  // The raw value is carried to the IO thread and wrapped again there, where the receiver is
  // created and bound.
  LumoHandle receiver_handle = receiver_end.release();
  RunOn(io, [&] {
    receiver = std::make_unique<EchoReceiver>(
        &impl, ScopedHandle(receiver_handle), io.GetTaskRunner());
  });
  EchoRemote remote(std::move(remote_end), executor_.GetTaskRunner());
  for (int i = 0; i < 3; ++i) remote->Ping("p");
  // The request follows the pings on the same pipe, so its reply proves that all three were
  // dispatched.
  remote.client()->FlushForTesting();
  int pings = 0;
  RunOn(io, [&] { pings = impl.pings; });
  EXPECT_EQ(pings, 3);
  // The flush took the next request id; the connection is healthy.
  EXPECT_EQ(remote.client()->next_request_id_for_testing(), 2u);
  EXPECT_FALSE(remote.client()->encountered_error());
  // The receiver is destroyed on its own thread, which must happen before that thread stops.
  RunOn(io, [&] { receiver.reset(); });
  io.Stop();
}

TEST_F(ControlMessageProxyTest, VersionQueryGetsTheReceiversVersion) {
  Bind(4);
  std::optional<RunOutput> output;
  bool ran = false;
  // Returns before the reply arrives; the callback writes to these locals when the loop below
  // runs.
  remote_->client()->control_proxy()->SendRun(
      {RunInput::kVersionQuery},
      base::BindSingleUse(
          [](bool* ran, std::optional<RunOutput>* out,
             const std::optional<RunOutput>& output) {
            *ran = true;
            *out = output;
          },
          &ran, &output));
  base::RunLoop().RunUntilIdle();
  // Checked apart from output, since a callback that ran with no output would otherwise look like
  // one that never ran.
  ASSERT_TRUE(ran);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->version, 4u);
}

TEST_F(ControlMessageProxyTest, VersionRequirementAboveTheReceiverCloses) {
  struct Case {
    uint32_t required;
    bool closes;
  } cases[] = {{3, false}, {4, false}, {5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.required);
    // The handlers of every case add to the same counters, so they start again at zero.
    receiver_errors_ = remote_errors_ = 0;
    Bind(4);
    RunOrClosePipeInput input;
    input.tag = RunOrClosePipeInput::kVersionRequirement;
    input.version = c.required;
    remote_->client()->control_proxy()->SendRunOrClosePipe(input);
    // On a closed pipe the flush completes through the connection error.
    remote_->client()->FlushForTesting();
    // The receiver's router breaks its own pipe from a later task.
    base::RunLoop().RunUntilIdle();
    // A closure is reported once at each end, and an accepted requirement at neither.
    EXPECT_EQ(remote_errors_, c.closes ? 1 : 0);
    EXPECT_EQ(receiver_errors_, c.closes ? 1 : 0);
    remote_.reset();
    receiver_.reset();
  }
}

TEST_F(ControlMessageProxyTest, FlushOnABrokenConnectionCompletesLater) {
  BindToRawPeer();
  int flushes = 0;
  remote_->client()->FlushAsyncForTesting(
      base::BindSingleUse(&Count, &flushes));
  // The peer reads the request and goes away unanswered: the pending flush
  // completes once, through the connection error.
  peer_.reset();
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(remote_errors_, 1);

  // On the broken connection the callback is posted, not run inside.
  remote_->client()->FlushAsyncForTesting(
      base::BindSingleUse(&Count, &flushes));
  // Still 1 right after the call, so the caller is never re-entered by its own callback.
  EXPECT_EQ(flushes, 1);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(flushes, 2);
  remote_.reset();
  // A flush on a broken connection is posted and not kept as pending, so the destructor has
  // nothing left to run.
  EXPECT_EQ(flushes, 2);
}

TEST_F(ControlMessageProxyTest, DestructionCompletesAPendingFlush) {
  BindToRawPeer();
  int flushes = 0;
  remote_->client()->FlushAsyncForTesting(
      base::BindSingleUse(&Count, &flushes));
  // The proxy's destructor runs the callback directly, with no loop; destroying one's own end is
  // not a connection error.
  remote_.reset();
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(remote_errors_, 0);
}

TEST_F(ControlMessageProxyTest, AMalformedReplyClosesWithoutTheCallback) {
  BindToRawPeer();
  int flushes = 0;
  remote_->client()->FlushAsyncForTesting(
      base::BindSingleUse(&Count, &flushes));
  LumoMessageHandle raw = 0;
  // The request can be read without running a loop because the flush writes it to the pipe at
  // once. Its id is needed for the reply to reach the waiting responder.
  ASSERT_EQ(SystemThunks::ReadMessage(peer_.get(), nullptr, &raw),
            LUMO_RESULT_OK);
  Message request(raw);
  ASSERT_EQ(request.name(), kRunMessageId);
  // A version result (tag 0) is fine; tag 1 does not exist.
  Message reply = BuildRunResponseMessage(
      request.request_id(), RunOutput{RunOutput::kVersionQueryResult, 1});
  // Word 3 of the payload is the union's tag. It is overwritten after building, so everything else
  // in the reply stays valid.
  reinterpret_cast<uint32_t*>(reply.mutable_payload())[3] = 1;
  test::ErrorLogCapture log;
  ASSERT_EQ(SystemThunks::WriteMessage(peer_.get(), reply.TakeSystemMessage(),
                                       nullptr),
            LUMO_RESULT_OK);
  base::RunLoop().RunUntilIdle();
  ASSERT_FALSE(log.lines().empty());
  // RunResponseForwarder refuses the reply during payload validation, before it would run its
  // callback.
  EXPECT_EQ(log.lines()[0],
            "Invalid message: VALIDATION_ERROR_UNKNOWN_UNION_TAG "
            "(unknown tag in RunOutput)");
  EXPECT_EQ(remote_errors_, 1);
  // Completed by the connection error, not by the bad reply.
  EXPECT_EQ(flushes, 1);
  LumoHandleSignalsState state{};
  EXPECT_EQ(SystemThunks::QueryHandleSignalsState(peer_.get(), &state),
            LUMO_RESULT_OK);
  // Refusing the reply also closes the remote's end, which the raw peer sees.
  EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
}

}  // namespace
}  // namespace lumo
