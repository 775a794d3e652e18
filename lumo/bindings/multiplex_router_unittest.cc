#include "lumo/bindings/multiplex_router.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <atomic>
#include <functional>

#include "base/functional/bind.h"
#include "base/message_loop/message_pump.h"
#include "base/run_loop.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "lumo/bindings/interface_endpoint_client.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/test/echo_interface.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/run_on_thread_for_testing.h"
#include "lumo/bindings/wait.h"

namespace lumo {
namespace {

using test::RunOn;
using ::test::lumom::Echo;
using ::test::lumom::EchoReceiver;

class PingLog : public Echo {
 public:
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override {
    std::move(callback).Run(value);
  }
  void Ping(const std::string& value) override { pings.push_back(value); }
  std::vector<std::string> pings;
};

// The peer's request to stop reading until `flush_pipe`'s other end closes.
Message PauseUntilFlushMessage(ScopedHandle flush_pipe) {
  Message message(kPipeControlMessageName, 0, 0);
  MessageBuffer* buffer = message.payload_buffer();
  const size_t request = buffer->Allocate(24);
  const uint32_t request_words[4] = {24, 0, 16, kPauseUntilFlushTag};
  std::memcpy(buffer->data() + request, request_words, 16);
  const size_t member = buffer->Allocate(16);
  const uint32_t member_words[2] = {16, 0};
  std::memcpy(buffer->data() + member, member_words, 8);
  SetPointer(buffer, request + 16, member);
  uint32_t index = 0;
  SerializeHandle(std::move(flush_pipe), &message, &index);
  std::memcpy(buffer->data() + member + 8, &index, 4);
  message.set_interface_id(kInvalidInterfaceId);
  message.AttachHandlesForSend();
  return message;
}

class MultiplexRouterTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseCoreThunks();
    ScopedHandle ours;
    ASSERT_EQ(CreateMessagePipe(ours, peer_), LUMO_RESULT_OK);
    receiver_ = std::make_unique<EchoReceiver>(&impl_, std::move(ours),
                                               executor_.GetTaskRunner());
  }

  void Write(Message message) {
    ASSERT_EQ(SystemThunks::WriteMessage(peer_.get(),
                                         message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
  }

  base::ThreadTaskExecutor executor_;
  PingLog impl_;
  ScopedHandle peer_;
  std::unique_ptr<EchoReceiver> receiver_;
};

TEST_F(MultiplexRouterTest, PauseUntilFlushHoldsLaterMessagesBack) {
  struct Case {
    const char* name;
    bool flush_closed_before;  // the other end is gone on arrival
    bool paused_manually;      // the owner paused too, during the flush
  } cases[] = {
      {"flush in progress", false, false},
      {"flush already complete", true, false},
      {"owner pause outlives the flush", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    impl_.pings.clear();
    ScopedHandle flush, flush_peer;
    ASSERT_EQ(CreateMessagePipe(flush, flush_peer), LUMO_RESULT_OK);
    if (c.flush_closed_before) flush_peer.reset();
    testing::internal::CaptureStderr();
    Write(PauseUntilFlushMessage(std::move(flush)));
    Write(::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "after"));
    base::RunLoop().RunUntilIdle();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("Invalid message"), std::string::npos) << logged;
    MultiplexRouter* router = receiver_->router();
    if (c.flush_closed_before) {
      EXPECT_FALSE(router->paused());
      EXPECT_EQ(impl_.pings, std::vector<std::string>{"after"});
      continue;
    }
    EXPECT_TRUE(router->paused());
    EXPECT_TRUE(impl_.pings.empty());
    if (c.paused_manually) router->PauseIncoming(true);
    flush_peer.reset();
    base::RunLoop().RunUntilIdle();
    if (c.paused_manually) {
      EXPECT_TRUE(impl_.pings.empty());
      router->ResumeIncoming();
      base::RunLoop().RunUntilIdle();
    }
    EXPECT_FALSE(router->paused());
    EXPECT_EQ(impl_.pings, std::vector<std::string>{"after"});
    EXPECT_FALSE(receiver_->client()->encountered_error());
  }
}

// Closing the pipe of a paused router, paused by a peer's flush or by its
// owner, still tells the endpoints at once.
TEST_F(MultiplexRouterTest, ClosingAPausedRouterTellsTheEndpoints) {
  for (const bool by_flush : {true, false}) {
    SCOPED_TRACE(by_flush ? "paused by a flush" : "paused by the owner");
    SetUp();
    ScopedHandle flush, flush_peer;
    ASSERT_EQ(CreateMessagePipe(flush, flush_peer), LUMO_RESULT_OK);
    MultiplexRouter* router = receiver_->router();
    if (by_flush) {
      Write(PauseUntilFlushMessage(std::move(flush)));
      base::RunLoop().RunUntilIdle();
    } else {
      router->PauseIncoming(true);
    }
    ASSERT_TRUE(router->paused());
    router->CloseMessagePipe();
    base::RunLoop().RunUntilIdle();
    EXPECT_TRUE(receiver_->client()->encountered_error());
  }
}

// Entries from several threads, in the order they were made.
class SharedLog {
 public:
  void Add(const std::string& entry) {
    base::AutoLock hold(lock_);
    entries_.push_back(entry);
    if (entries_.size() == wanted_) reached_.Signal();
  }
  // Blocks until `count` entries were made in all.
  std::vector<std::string> WaitFor(size_t count) {
    {
      base::AutoLock hold(lock_);
      wanted_ = count;
      if (entries_.size() >= count) return entries_;
      reached_.Reset();
    }
    reached_.Wait();
    base::AutoLock hold(lock_);
    return entries_;
  }

 private:
  base::Lock lock_;
  std::vector<std::string> entries_;
  size_t wanted_ = 0;
  base::WaitableEvent reached_;
};

class LoggingEcho : public Echo {
 public:
  LoggingEcho(SharedLog* log, std::string prefix)
      : log_(log), prefix_(std::move(prefix)) {}
  void EchoString(const std::string& value,
                  EchoStringCallback callback) override {
    std::move(callback).Run(value);
  }
  void Ping(const std::string& value) override { log_->Add(prefix_ + value); }

 private:
  SharedLog* log_;
  std::string prefix_;
};

// The receiving side's primary stub: an associated endpoint that arrives
// in a message is bound on the `assoc` thread.
class AssociatingStub : public ::test::lumom::EchoStub {
 public:
  AssociatingStub(Echo* impl, std::function<void(ScopedInterfaceEndpointHandle)>
                                  bind_associated)
      : EchoStub(impl), bind_associated_(std::move(bind_associated)) {}
  bool Accept(Message* message) override {
    for (ScopedInterfaceEndpointHandle& handle :
         *message->mutable_associated_endpoint_handles()) {
      bind_associated_(std::move(handle));
    }
    return EchoStub::Accept(message);
  }

 private:
  std::function<void(ScopedInterfaceEndpointHandle)> bind_associated_;
};

constexpr uint32_t kEchoSyncMethods[] = {Echo::kEchoStringName};

// One pipe between this thread (the calling side) and an IO thread (the
// receiving side), each end's router serving several interfaces; the
// receiver binds associated endpoints on a third thread.
class AssociatedEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseCoreThunks();
    ASSERT_TRUE(io_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    ASSERT_TRUE(assoc_.Start());
    ScopedHandle a_end, b_end;
    ASSERT_EQ(CreateMessagePipe(a_end, b_end), LUMO_RESULT_OK);
    router_a_ = MultiplexRouter::Create(std::move(a_end),
                                        MultiplexRouter::kMultiInterface, true,
                                        executor_.GetTaskRunner(), Echo::Name_);
    client_a_ = std::make_unique<InterfaceEndpointClient>(
        router_a_->MakeLocalEndpointHandle(kPrimaryInterfaceId), nullptr,
        std::make_unique<::test::lumom::EchoResponseValidator>(),
        std::span<const uint32_t>(), executor_.GetTaskRunner(), 0,
        Echo::Name_);
    router_a_->StartReceiving();
    LumoHandle b_handle = b_end.release();
    RunOn(io_, [this, b_handle] {
      router_b_ = MultiplexRouter::Create(
          ScopedHandle(b_handle), MultiplexRouter::kMultiInterface, false,
          io_.GetTaskRunner(), Echo::Name_);
      client_b_ = std::make_unique<InterfaceEndpointClient>(
          router_b_->MakeLocalEndpointHandle(kPrimaryInterfaceId),
          &primary_stub_,
          std::make_unique<::test::lumom::EchoRequestValidator>(),
          kEchoSyncMethods, io_.GetTaskRunner(), 0, Echo::Name_);
      client_b_->set_connection_error_handler(base::BindSingleUse(
          [](SharedLog* log) { log->Add("b primary error"); }, &errors_));
      router_b_->StartReceiving();
    });
  }

  void TearDown() override {
    RunOn(*bind_thread_, [this] { assoc_client_b_.reset(); });
    RunOn(io_, [this] {
      client_b_.reset();
      router_b_.reset();
    });
    assoc_.Stop();
    io_.Stop();
    assoc_client_a_.reset();
    client_a_.reset();
    router_a_.reset();
    base::RunLoop().RunUntilIdle();
  }

  // Sends a Ping on the primary interface carrying a new associated
  // endpoint, and binds this side's end of it.
  void Associate() {
    ScopedInterfaceEndpointHandle local, sent;
    ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(&local, &sent);
    Message message =
        ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "carrier");
    message.mutable_associated_endpoint_handles()->push_back(std::move(sent));
    ASSERT_TRUE(client_a_->SendMessage(&message));
    // The calling side allocates ids with the side bit.
    EXPECT_EQ(local.Id(), kInterfaceIdSideBit | 1);
    EXPECT_FALSE(local.IsPendingAssociation());
    assoc_client_a_ = std::make_unique<InterfaceEndpointClient>(
        std::move(local), nullptr,
        std::make_unique<::test::lumom::EchoResponseValidator>(),
        std::span<const uint32_t>(), executor_.GetTaskRunner(), 0,
        Echo::Name_);
    assoc_client_a_->set_connection_error_handler(base::BindSingleUse(
        [](SharedLog* log) { log->Add("a associated error"); }, &errors_));
  }

  void BindAssociatedOnAssocThread(ScopedInterfaceEndpointHandle handle) {
    auto holder =
        std::make_shared<ScopedInterfaceEndpointHandle>(std::move(handle));
    // From a later task: messages for it wait until it is bound.
    bind_thread_->GetTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(
            [](AssociatedEndpointTest* test,
               std::shared_ptr<ScopedInterfaceEndpointHandle> holder) {
              test->assoc_client_b_ = std::make_unique<InterfaceEndpointClient>(
                  std::move(*holder), &test->assoc_stub_,
                  std::make_unique<::test::lumom::EchoRequestValidator>(),
                  kEchoSyncMethods, test->bind_thread_->GetTaskRunner(), 0,
                  Echo::Name_);
              test->assoc_client_b_->set_connection_error_handler(
                  base::BindSingleUse(
                      [](SharedLog* log) { log->Add("b associated error"); },
                      &test->errors_));
            },
            this, holder));
  }

  base::ThreadTaskExecutor executor_;
  base::Thread io_{"io"};
  base::Thread assoc_{"assoc"};
  // Where the receiving side binds associated endpoints.
  base::Thread* bind_thread_ = &assoc_;
  SharedLog log_;
  SharedLog errors_;
  LoggingEcho primary_impl_{&log_, "p:"};
  LoggingEcho assoc_impl_{&log_, "a:"};
  AssociatingStub primary_stub_{
      &primary_impl_, [this](ScopedInterfaceEndpointHandle handle) {
        BindAssociatedOnAssocThread(std::move(handle));
      }};
  ::test::lumom::EchoStub assoc_stub_{&assoc_impl_};
  std::shared_ptr<MultiplexRouter> router_a_;
  std::unique_ptr<InterfaceEndpointClient> client_a_;
  std::unique_ptr<InterfaceEndpointClient> assoc_client_a_;
  // On the IO thread.
  std::shared_ptr<MultiplexRouter> router_b_;
  std::unique_ptr<InterfaceEndpointClient> client_b_;
  // On the assoc thread.
  std::unique_ptr<InterfaceEndpointClient> assoc_client_b_;
};

TEST_F(AssociatedEndpointTest, MessagesKeepThePipesOrderAcrossInterfaces) {
  // Both receiving endpoints on one thread: one order across interfaces,
  // the associated ones waiting for their endpoint to be bound and the
  // primary ones waiting behind them.
  bind_thread_ = &io_;
  Associate();
  ::test::lumom::EchoProxy primary(client_a_.get());
  ::test::lumom::EchoProxy associated(assoc_client_a_.get());
  for (int i = 0; i < 20; ++i) {
    associated.Ping("a" + std::to_string(i));
    primary.Ping("p" + std::to_string(i));
  }
  std::vector<std::string> want = {"p:carrier"};
  for (int i = 0; i < 20; ++i) {
    want.push_back("a:a" + std::to_string(i));
    want.push_back("p:p" + std::to_string(i));
  }
  EXPECT_EQ(log_.WaitFor(want.size()), want);
  RunOn(io_, [this] {
    EXPECT_TRUE(router_b_->HasEndpointForTesting(kInterfaceIdSideBit | 1));
  });
}

TEST_F(AssociatedEndpointTest, EachInterfaceKeepsItsOrderAcrossThreads) {
  // The associated receiver on a thread of its own: its messages reach it
  // there, in order, and the primary ones keep theirs on the IO thread.
  Associate();
  ::test::lumom::EchoProxy primary(client_a_.get());
  ::test::lumom::EchoProxy associated(assoc_client_a_.get());
  constexpr int kEach = 200;
  for (int i = 0; i < kEach; ++i) {
    associated.Ping(std::to_string(i));
    primary.Ping(std::to_string(i));
  }
  std::vector<std::string> log = log_.WaitFor(1 + 2 * kEach);
  ASSERT_EQ(log.size(), size_t{1 + 2 * kEach});
  EXPECT_EQ(log[0], "p:carrier");
  int next_primary = 0, next_associated = 0;
  for (size_t i = 1; i < log.size(); ++i) {
    if (log[i].starts_with("p:")) {
      EXPECT_EQ(log[i], "p:" + std::to_string(next_primary++));
    } else {
      EXPECT_EQ(log[i], "a:" + std::to_string(next_associated++));
    }
  }
  EXPECT_EQ(next_primary, kEach);
  EXPECT_EQ(next_associated, kEach);
}

TEST_F(AssociatedEndpointTest, ClosingThePrimaryPipeReachesEveryEndpoint) {
  Associate();
  ::test::lumom::EchoProxy associated(assoc_client_a_.get());
  associated.Ping("before");
  ASSERT_EQ(log_.WaitFor(2),
            (std::vector<std::string>{"p:carrier", "a:before"}));
  // The calling side closes its pipe with an associated endpoint bound:
  // both receiving endpoints, on their two threads, and the local
  // associated one each hear of it once.
  router_a_->CloseMessagePipe();
  base::RunLoop().RunUntilIdle();
  std::vector<std::string> errors = errors_.WaitFor(3);
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors,
            (std::vector<std::string>{"a associated error",
                                      "b associated error", "b primary error"}));
  EXPECT_TRUE(assoc_client_a_->encountered_error());
}

// Keeps the string of the reply it is given.
class CapturingResponder : public MessageResponder {
 public:
  explicit CapturingResponder(std::string* out) : out_(out) {}
  bool Accept(Message* message) override {
    *out_ = ::test::lumom::ReadEchoParam(message);
    return true;
  }
  bool IsConnected() override { return true; }

 private:
  std::string* out_;
};

TEST_F(AssociatedEndpointTest, ASyncCallHoldsOtherInterfacesRepliesBack) {
  Associate();
  ::test::lumom::EchoProxy primary(client_a_.get());
  int primary_replies = 0;
  for (bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive wait" : "sync watch");
    primary.EchoString("q", base::BindSingleUse(
                                [](int* replies, const std::string& reply) {
                                  EXPECT_EQ(reply, "q");
                                  ++*replies;
                                },
                                &primary_replies));
    // The primary interface's reply is in the pipe before the sync call
    // starts, so the wait reads it first.
    ASSERT_EQ(Wait(router_a_->connector()->handle(),
                   LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied),
              LUMO_RESULT_OK);
    const int replies_before = primary_replies;
    Message request = ::test::lumom::BuildEchoMessage(
        Echo::kEchoStringName,
        kMessageExpectsResponse | kMessageIsSync |
            (exclusive ? uint32_t{kMessageNoInterrupt} : 0u),
        "s");
    std::string out;
    EXPECT_TRUE(assoc_client_a_->SendMessageWithResponder(
        &request, std::make_unique<CapturingResponder>(&out)));
    EXPECT_EQ(out, "s");
    // Not a sync message: it waited while the call blocked.
    EXPECT_EQ(primary_replies, replies_before);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(primary_replies, replies_before + 1);
  }
  EXPECT_FALSE(client_a_->encountered_error());
  EXPECT_FALSE(assoc_client_a_->encountered_error());
}

// A router over a pipe whose other end the test drives by hand.
class RawPeerRouterTest : public testing::Test {
 protected:
  void SetUp() override {
    test::UseCoreThunks();
    ScopedHandle ours;
    ASSERT_EQ(CreateMessagePipe(ours, peer_), LUMO_RESULT_OK);
    router_ = MultiplexRouter::Create(std::move(ours),
                                      MultiplexRouter::kMultiInterface, false,
                                      executor_.GetTaskRunner(), Echo::Name_);
    router_->StartReceiving();
  }

  // The ids of the peer-endpoint-closed notices waiting in the peer.
  std::vector<uint32_t> ReadClosureNotices() {
    std::vector<uint32_t> ids;
    LumoMessageHandle raw = 0;
    while (SystemThunks::ReadMessage(peer_.get(), nullptr, &raw) ==
           LUMO_RESULT_OK) {
      Message message(raw);
      if (std::optional<uint32_t> id = PeerClosedIdOf(message)) {
        ids.push_back(*id);
      }
    }
    return ids;
  }

  void Write(Message message) {
    ASSERT_EQ(SystemThunks::WriteMessage(peer_.get(),
                                         message.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
  }

  // A Ping whose header lists `ids` as associated endpoints.
  Message PingCarrying(uint32_t interface_id, std::vector<uint32_t> ids) {
    Message ping = ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "x");
    Message carrier(Echo::kPingName, 0, ping.payload_num_bytes(), ids.size(),
                    0, nullptr, 0);
    const size_t payload =
        carrier.payload_buffer()->Allocate(ping.payload_num_bytes());
    std::memcpy(carrier.mutable_data() + payload, ping.payload(),
                ping.payload_num_bytes());
    const size_t array =
        carrier.payload_buffer()->Allocate(8 + 4 * ids.size());
    auto* words = reinterpret_cast<uint32_t*>(carrier.mutable_data() + array);
    words[0] = static_cast<uint32_t>(8 + 4 * ids.size());
    words[1] = static_cast<uint32_t>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) words[2 + i] = ids[i];
    carrier.mutable_header()->payload_interface_ids =
        array - offsetof(MessageHeader, payload_interface_ids);
    carrier.set_interface_id(interface_id);
    return carrier;
  }

  bool PeerSeesClosure() {
    LumoHandleSignalsState state{};
    EXPECT_EQ(SystemThunks::QueryHandleSignalsState(peer_.get(), &state),
              LUMO_RESULT_OK);
    return state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  }

  base::ThreadTaskExecutor executor_;
  ScopedHandle peer_;
  std::shared_ptr<MultiplexRouter> router_;
};

TEST_F(RawPeerRouterTest, IdsCarryTheSideBitAndWrapPastInUseOnes) {
  struct Case {
    bool side_bit;
    uint32_t first, second;
  } cases[] = {{true, 0x80000001, 0x80000002}, {false, 1, 2}};
  for (const Case& c : cases) {
    ScopedHandle a, b;
    ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
    auto router =
        MultiplexRouter::Create(std::move(a), MultiplexRouter::kMultiInterface,
                                c.side_bit, executor_.GetTaskRunner(), nullptr);
    std::vector<ScopedInterfaceEndpointHandle> locals;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 2; ++i) {
      ScopedInterfaceEndpointHandle local, sent;
      ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(&local,
                                                                  &sent);
      ids.push_back(router->AssignInterfaceId(sent));
      locals.push_back(std::move(local));
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{c.first, c.second}));
    // At the top of the range the count starts again at 1, skipping ids
    // still in use.
    router->set_next_id_for_testing(0x7FFFFFFF);
    for (uint32_t want : {c.first | 0x7FFFFFFF, c.second + 1}) {
      ScopedInterfaceEndpointHandle local, sent;
      ScopedInterfaceEndpointHandle::CreatePairPendingAssociation(&local,
                                                                  &sent);
      EXPECT_EQ(router->AssignInterfaceId(sent), want);
      locals.push_back(std::move(local));
    }
    // A handle that does not wait for association gets no id.
    ScopedInterfaceEndpointHandle plain;
    EXPECT_EQ(router->AssignInterfaceId(plain), kInvalidInterfaceId);
    locals.clear();
    router->CloseMessagePipe();
  }
}

TEST_F(RawPeerRouterTest, ClosingEndpointsTellsThePeerExceptThePrimary) {
  router_->MakeLocalEndpointHandle(kPrimaryInterfaceId).Reset();
  EXPECT_TRUE(ReadClosureNotices().empty());
  ScopedHandle a, b;
  ASSERT_EQ(CreateMessagePipe(a, b), LUMO_RESULT_OK);
  auto second = MultiplexRouter::Create(std::move(a),
                                        MultiplexRouter::kSingleInterface,
                                        false, executor_.GetTaskRunner(),
                                        nullptr);
  second->MakeLocalEndpointHandle(kPrimaryInterfaceId).ResetWithReason(1, "r");
  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::ReadMessage(b.get(), nullptr, &raw), LUMO_RESULT_OK);
  EXPECT_EQ(PeerClosedIdOf(Message(raw)), kPrimaryInterfaceId);
  // An associated endpoint's closure is always told.
  router_->MakeLocalEndpointHandle(kInterfaceIdSideBit | 5).Reset();
  EXPECT_EQ(ReadClosureNotices(),
            std::vector<uint32_t>{kInterfaceIdSideBit | 5});
  second->CloseMessagePipe();
}

TEST_F(RawPeerRouterTest, AfterAPipeErrorNewEndpointsStartPeerClosed) {
  router_->CloseMessagePipe();
  ScopedInterfaceEndpointHandle handle =
      router_->MakeLocalEndpointHandle(kInterfaceIdSideBit | 3);
  ASSERT_TRUE(handle.IsValid());
  // The same id a second time is refused.
  EXPECT_FALSE(router_->MakeLocalEndpointHandle(kInterfaceIdSideBit | 3)
                   .IsValid());
  int errors = 0;
  InterfaceEndpointClient client(
      std::move(handle), nullptr, nullptr, std::span<const uint32_t>(),
      executor_.GetTaskRunner(), 0, Echo::Name_);
  client.set_connection_error_handler(
      base::BindSingleUse([](int* errors) { ++*errors; }, &errors));
  EXPECT_EQ(errors, 0);  // queued, not run on the attaching stack
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(errors, 1);
}

TEST_F(RawPeerRouterTest, AMalformedPipeControlMessageIsReportedAndBreaksThePipe) {
  // The handler is named after the router's primary interface, or not at
  // all when the router has none.
  struct Case {
    const char* primary_name;
    const char* report;
  } cases[] = {
      {Echo::Name_,
       "Validation failed for test.lumom.Echo [primary] "
       "PipeControlMessageHandler [VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in RunOrClosePipeInput)]"},
      {nullptr,
       "Validation failed for  [VALIDATION_ERROR_UNKNOWN_UNION_TAG "
       "(unknown tag in RunOrClosePipeInput)]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primary_name ? c.primary_name : "no name");
    test::FakeSystemThunks fake;
    ScopedHandle ours, peer;
    ASSERT_EQ(CreateMessagePipe(ours, peer), LUMO_RESULT_OK);
    auto router = MultiplexRouter::CreateAndStart(
        std::move(ours), MultiplexRouter::kMultiInterface, false,
        executor_.GetTaskRunner(), c.primary_name);
    // A request whose union names no known input.
    Message control(kPipeControlMessageName, 0, 0);
    MessageBuffer* buffer = control.payload_buffer();
    const size_t request = buffer->Allocate(24);
    const uint32_t words[4] = {24, 0, 16, 3};
    std::memcpy(buffer->data() + request, words, sizeof(words));
    const size_t member = buffer->Allocate(16);
    const uint32_t member_words[2] = {16, 0};
    std::memcpy(buffer->data() + member, member_words, sizeof(member_words));
    SetPointer(buffer, request + 16, member);
    control.set_interface_id(kInvalidInterfaceId);
    ASSERT_EQ(SystemThunks::WriteMessage(peer.get(),
                                         control.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);
    base::RunLoop().RunUntilIdle();
    ASSERT_EQ(fake.bad_messages.size(), 1u);
    EXPECT_EQ(fake.bad_messages[0], c.report);
    LumoHandleSignalsState state{};
    EXPECT_EQ(SystemThunks::QueryHandleSignalsState(peer.get(), &state),
              LUMO_RESULT_OK);
    EXPECT_TRUE(state.satisfied_signals & LUMO_HANDLE_SIGNAL_PEER_CLOSED);
    router->CloseMessagePipe();
  }
}

// A message whose endpoint has no client yet waits, and everything read
// after it waits behind it, even for an endpoint that has a client, until
// the client comes and the queue runs in arrival order.
TEST_F(RawPeerRouterTest, MessagesWaitBehindOneWhoseClientIsNotAttached) {
  struct Recorder : public Echo {
    Recorder(const char* name, std::vector<std::string>* log)
        : name(name), log(log) {}
    void EchoString(const std::string&, EchoStringCallback) override {}
    void Ping(const std::string& value) override {
      log->push_back(std::string(name) + ":" + value);
    }
    const char* name;
    std::vector<std::string>* log;
  };
  std::vector<std::string> log;
  Recorder primary_impl("primary", &log), associated_impl("associated", &log);
  ::test::lumom::EchoStub primary_stub(&primary_impl);
  ::test::lumom::EchoStub associated_stub(&associated_impl);
  const uint32_t associated_id = kInterfaceIdSideBit | 5;
  InterfaceEndpointClient associated(
      router_->MakeLocalEndpointHandle(associated_id), &associated_stub,
      nullptr, {}, executor_.GetTaskRunner(), 0, Echo::Name_);
  ScopedInterfaceEndpointHandle primary_handle =
      router_->MakeLocalEndpointHandle(kPrimaryInterfaceId);
  for (const char* text : {"1", "2"}) {
    Message to_primary =
        ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, text);
    Write(std::move(to_primary));
    Message to_associated =
        ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, text);
    to_associated.set_interface_id(associated_id);
    Write(std::move(to_associated));
  }
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(log.empty());
  InterfaceEndpointClient primary(std::move(primary_handle), &primary_stub,
                                  nullptr, {}, executor_.GetTaskRunner(), 0,
                                  Echo::Name_);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"primary:1", "associated:1",
                                           "primary:2", "associated:2"}));
  EXPECT_FALSE(PeerSeesClosure());
}

TEST_F(RawPeerRouterTest, PeerIdsMustComeFromThePeersSide) {
  // This router allocates without the side bit: an id without it claims to
  // be one of ours.
  Write(PingCarrying(kPrimaryInterfaceId, {7}));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(PeerSeesClosure());
}

TEST_F(RawPeerRouterTest, ADroppedMessageClosesTheEndpointsItCarries) {
  // No endpoint 9 here: the message is dropped and both endpoints it
  // carries are closed, each told to the peer, in list order.
  const uint32_t first = kInterfaceIdSideBit | 11;
  const uint32_t second = kInterfaceIdSideBit | 12;
  Write(PingCarrying(kInterfaceIdSideBit | 9, {first, second}));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(ReadClosureNotices(), (std::vector<uint32_t>{first, second}));
  EXPECT_FALSE(PeerSeesClosure());
  // A closure notice for an id the router does not hold changes nothing.
  EXPECT_TRUE(router_->OnPeerEndpointClosed(kInterfaceIdSideBit | 40,
                                            std::nullopt));
  EXPECT_FALSE(router_->HasEndpointForTesting(kInterfaceIdSideBit | 40));
}

// A sync call made while the peer's flush holds the pipe back waits for the
// flush to end, and meanwhile serves the sequence's other sync work: here
// the peer ends the flush, and answers, only once another pipe that every
// sync wait on this sequence watches has been served.
TEST_F(RawPeerRouterTest, ASyncCallDuringAFlushKeepsServingTheSequence) {
  InterfaceEndpointClient client(
      router_->MakeLocalEndpointHandle(kPrimaryInterfaceId), nullptr,
      std::make_unique<::test::lumom::EchoResponseValidator>(),
      std::span<const uint32_t>(), executor_.GetTaskRunner(), 0, Echo::Name_);
  ScopedHandle flush, flush_peer;
  ASSERT_EQ(CreateMessagePipe(flush, flush_peer), LUMO_RESULT_OK);
  Write(PauseUntilFlushMessage(std::move(flush)));
  base::RunLoop().RunUntilIdle();
  ASSERT_TRUE(router_->paused());

  struct PeerSide {
    LumoHandle other;
    LumoHandle peer;
    ScopedHandle* flush_peer;
    bool served = false;
  };
  ScopedHandle other, other_peer;
  ASSERT_EQ(CreateMessagePipe(other, other_peer), LUMO_RESULT_OK);
  PeerSide side{other.get(), peer_.get(), &flush_peer};
  SyncWaitHandleWatcher watcher(
      other.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(
          [](PeerSide* side, LumoResult) {
            LumoMessageHandle raw = 0;
            if (SystemThunks::ReadMessage(side->other, nullptr, &raw) !=
                LUMO_RESULT_OK) {
              return;
            }
            Message poke(raw);
            // The call's request is in the peer's end already.
            ASSERT_EQ(SystemThunks::ReadMessage(side->peer, nullptr, &raw),
                      LUMO_RESULT_OK);
            Message request(raw);
            side->flush_peer->reset();
            Message reply = ::test::lumom::BuildEchoMessage(
                Echo::kEchoStringName, kMessageIsResponse | kMessageIsSync,
                "answered");
            reply.set_request_id(request.request_id());
            ASSERT_EQ(SystemThunks::WriteMessage(
                          side->peer, reply.TakeSystemMessage(), nullptr),
                      LUMO_RESULT_OK);
            side->served = true;
          },
          &side));
  watcher.AllowWokenBySyncWaits();
  Message poke = ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "poke");
  ASSERT_EQ(SystemThunks::WriteMessage(other_peer.get(),
                                       poke.TakeSystemMessage(), nullptr),
            LUMO_RESULT_OK);

  Message request = ::test::lumom::BuildEchoMessage(
      Echo::kEchoStringName, kMessageExpectsResponse | kMessageIsSync, "s");
  std::string out;
  EXPECT_TRUE(client.SendMessageWithResponder(
      &request, std::make_unique<CapturingResponder>(&out)));
  EXPECT_TRUE(side.served);
  EXPECT_EQ(out, "answered");
  EXPECT_FALSE(router_->paused());
  EXPECT_FALSE(client.encountered_error());
}

// The reply to an externally awaited request is handed over as soon as it
// is read, even behind queued messages: the sync call ends before a sync
// request queued ahead of the reply runs. A plain sync reply waits its
// turn behind that request: the wait delivers both queued sync messages,
// one after the other.
TEST_F(RawPeerRouterTest, AnExternallyAwaitedReplyOvertakesQueuedMessages) {
  for (const bool external : {true, false}) {
    SCOPED_TRACE(external ? "external waiter" : "plain sync call");
    SetUp();
    struct Recorder : public Echo {
      void EchoString(const std::string& value,
                      EchoStringCallback callback) override {
        requests.push_back(value);
        std::move(callback).Run(value);
      }
      void Ping(const std::string& value) override { pings.push_back(value); }
      std::vector<std::string> requests, pings;
    } impl;
    ::test::lumom::EchoStub stub(&impl);
    InterfaceEndpointClient client(
        router_->MakeLocalEndpointHandle(kPrimaryInterfaceId), &stub, nullptr,
        kEchoSyncMethods, executor_.GetTaskRunner(), 0, Echo::Name_);
    const uint64_t id = client.next_request_id_for_testing();
    ASSERT_NE(client.controller_for_testing(), nullptr);
    if (external) client.controller_for_testing()->AddExternalWaiter(id);

    // Once the call's request is out, the peer sends a message, a sync
    // request and then the reply, all read in one go during the call.
    struct PeerSide {
      LumoHandle other;
      LumoHandle peer;
      uint64_t id;
    };
    ScopedHandle other, other_peer;
    ASSERT_EQ(CreateMessagePipe(other, other_peer), LUMO_RESULT_OK);
    PeerSide side{other.get(), peer_.get(), id};
    SyncWaitHandleWatcher watcher(
        other.get(), LUMO_HANDLE_SIGNAL_READABLE,
        base::BindReusable(
            [](PeerSide* side, LumoResult) {
              LumoMessageHandle raw = 0;
              if (SystemThunks::ReadMessage(side->other, nullptr, &raw) !=
                  LUMO_RESULT_OK) {
                return;
              }
              Message poke(raw);
              Message reply = ::test::lumom::BuildEchoMessage(
                  Echo::kEchoStringName, kMessageIsResponse | kMessageIsSync,
                  "answered");
              reply.set_request_id(side->id);
              Message sent[] = {
                  ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "ping"),
                  ::test::lumom::BuildEchoMessage(
                      Echo::kEchoStringName,
                      kMessageExpectsResponse | kMessageIsSync, "queued"),
                  std::move(reply)};
              for (Message& message : sent) {
                ASSERT_EQ(SystemThunks::WriteMessage(
                              side->peer, message.TakeSystemMessage(), nullptr),
                          LUMO_RESULT_OK);
              }
            },
            &side));
    watcher.AllowWokenBySyncWaits();
    Message poke = ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "poke");
    ASSERT_EQ(SystemThunks::WriteMessage(other_peer.get(),
                                         poke.TakeSystemMessage(), nullptr),
              LUMO_RESULT_OK);

    Message request = ::test::lumom::BuildEchoMessage(
        Echo::kEchoStringName, kMessageExpectsResponse | kMessageIsSync, "s");
    std::string out;
    EXPECT_TRUE(client.SendMessageWithResponder(
        &request, std::make_unique<CapturingResponder>(&out)));
    EXPECT_EQ(out, "answered");
    EXPECT_EQ(impl.requests, external ? std::vector<std::string>{}
                                      : std::vector<std::string>{"queued"});
    EXPECT_TRUE(impl.pings.empty());
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(impl.requests, std::vector<std::string>{"queued"});
    EXPECT_EQ(impl.pings, std::vector<std::string>{"ping"});
    EXPECT_FALSE(client.encountered_error());
  }
}

// A sync request that waited for its endpoint's client is delivered by the
// queue run; its handler makes a sync call of its own on the same
// endpoint. That call's wait finds the endpoint's sync queue emptied by the
// run (not yet gone) and must deliver nothing from it: it ends with its
// own reply, which the peer sends once the wait serves another pipe.
TEST_F(RawPeerRouterTest, ASyncCallInsideAQueuedSyncRequestFindsNothingQueued) {
  struct Nesting : public Echo {
    void EchoString(const std::string& value,
                    EchoStringCallback callback) override {
      requests.push_back(value);
      Message request = ::test::lumom::BuildEchoMessage(
          Echo::kEchoStringName, kMessageExpectsResponse | kMessageIsSync,
          "nested");
      // The wait serves the other pipe, whose poke makes the peer answer.
      Message poke =
          ::test::lumom::BuildEchoMessage(Echo::kPingName, 0, "poke");
      EXPECT_EQ(SystemThunks::WriteMessage(other_peer, poke.TakeSystemMessage(),
                                           nullptr),
                LUMO_RESULT_OK);
      nested_sent = client->SendMessageWithResponder(
          &request, std::make_unique<CapturingResponder>(&nested_reply));
      std::move(callback).Run(value);
    }
    void Ping(const std::string&) override {}
    InterfaceEndpointClient* client = nullptr;
    LumoHandle other_peer = 0;
    std::vector<std::string> requests;
    bool nested_sent = false;
    std::string nested_reply;
  } impl;
  ::test::lumom::EchoStub stub(&impl);
  ScopedInterfaceEndpointHandle handle =
      router_->MakeLocalEndpointHandle(kPrimaryInterfaceId);
  // Read while the endpoint has no client: it waits in the queue.
  Write(::test::lumom::BuildEchoMessage(
      Echo::kEchoStringName, kMessageExpectsResponse | kMessageIsSync,
      "outer"));
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(impl.requests.empty());

  ScopedHandle other, other_peer;
  ASSERT_EQ(CreateMessagePipe(other, other_peer), LUMO_RESULT_OK);
  impl.other_peer = other_peer.get();
  struct PeerSide {
    LumoHandle other;
    LumoHandle peer;
  } side{other.get(), peer_.get()};
  SyncWaitHandleWatcher watcher(
      other.get(), LUMO_HANDLE_SIGNAL_READABLE,
      base::BindReusable(
          [](PeerSide* side, LumoResult) {
            LumoMessageHandle raw = 0;
            if (SystemThunks::ReadMessage(side->other, nullptr, &raw) !=
                LUMO_RESULT_OK) {
              return;
            }
            Message poke(raw);
            // The nested call's request is in the peer's end already.
            ASSERT_EQ(SystemThunks::ReadMessage(side->peer, nullptr, &raw),
                      LUMO_RESULT_OK);
            Message request(raw);
            Message reply = ::test::lumom::BuildEchoMessage(
                Echo::kEchoStringName, kMessageIsResponse | kMessageIsSync,
                "answered");
            reply.set_request_id(request.request_id());
            ASSERT_EQ(SystemThunks::WriteMessage(
                          side->peer, reply.TakeSystemMessage(), nullptr),
                      LUMO_RESULT_OK);
          },
          &side));
  watcher.AllowWokenBySyncWaits();

  InterfaceEndpointClient client(std::move(handle), &stub, nullptr,
                                 kEchoSyncMethods, executor_.GetTaskRunner(),
                                 0, Echo::Name_);
  impl.client = &client;
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(impl.requests, std::vector<std::string>{"outer"});
  EXPECT_TRUE(impl.nested_sent);
  EXPECT_EQ(impl.nested_reply, "answered");
  EXPECT_FALSE(client.encountered_error());
  // The outer request was answered after the nested call returned.
  LumoMessageHandle raw = 0;
  ASSERT_EQ(SystemThunks::ReadMessage(peer_.get(), nullptr, &raw),
            LUMO_RESULT_OK);
  Message outer_reply(raw);
  EXPECT_EQ(::test::lumom::ReadEchoParam(&outer_reply), "outer");
}

}  // namespace
}  // namespace lumo
