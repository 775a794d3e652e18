/*
 * Exercises the restricted socket from the client's side, over real message pipes and loopback
 * sockets. The fixture builds a request context and a NetworkSocketFactory, and MakeBoundSocket
 * connects a remote and a listener to a new restricted socket. Replies arrive through the message
 * loop, so the tests start a result at 1, pump with RunUntil until it changes and then check it.
 * The cases cover refused multicast requests, empty address records, and sends to a literal and to
 * a name, echoed by a socat process.
 */
#include "services/network/sockets/restricted_udp_socket.h"

#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "services/network/sockets/network_socket_factory.h"

namespace network {
namespace {

using net::test::Loopback;
using net::test::RunFor;

// Pumps the loop in 5 ms steps until done() holds or the timeout passes. A timeout is not
// reported, so the caller has to check the outcome afterwards.
template <typename Done>
void RunUntil(Done done,
              base::TimeDelta timeout = base::TimeDelta::FromSeconds(10)) {
  const base::MonotonicTime end = base::MonotonicNow() + timeout;
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

lumom::IPAddressRecord AddressRecord(std::vector<uint8_t> bytes) {
  lumom::IPAddressRecord record;
  record.address_bytes = std::move(bytes);
  return record;
}

// Records each delivery in three parallel vectors, so index i in all of them describes the same
// datagram. A delivery without data is stored as an empty text to keep them aligned.
class Listener : public lumom::UDPSocketListener {
 public:
  void OnReceived(int32_t result,
                  const std::optional<lumom::IPEndPointRecord>& source,
                  const std::optional<lumom::ByteBufferRecord>& data) override {
    results.push_back(result);
    sources.push_back(source);
    texts.push_back(data ? std::string(data->bytes.begin(), data->bytes.end())
                         : "");
  }
  std::vector<int32_t> results;
  std::vector<std::optional<lumom::IPEndPointRecord>> sources;
  std::vector<std::string> texts;
};

class RestrictedUDPSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    // The thunks are installed before anything creates a pipe.
    lumo::test::UseCoreThunks();
    // The host resolver runs system lookups on pool workers.
    base::ThreadPool::CreateAndStartInstance("RestrictedUDPSocketTest");
    net::RequestContextBuilder builder;
    builder.set_net_log(&net_log_);
    context_ = builder.BuildRequestContext();
    factory_ =
        std::make_unique<NetworkSocketFactory>(&net_log_, context_.get());
  }
  void TearDown() override {
    // Taken down in reverse order of creation: the factory was given a raw pointer to the context,
    // so it goes first.
    socket_.reset();
    factory_.reset();
    context_.reset();
    // Lookups still running on the workers finish before the pool is removed.
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }

  // A restricted socket bound to a loopback port of its own.
  int32_t MakeBoundSocket(bool allow_multicast, bool ssm_enabled) {
    lumo::ScopedHandle service_end, client_end;
    EXPECT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    lumo::ScopedHandle listener_service, listener_client;
    EXPECT_EQ(lumo::CreateMessagePipe(listener_service, listener_client),
              LUMO_RESULT_OK);
    // 1 can stand for "no answer yet" because net results here are OK (0) or negative error codes.
    int32_t result = 1;
    // The loop is not pumped before result is returned, so this helper depends on the factory
    // running its callback during the call.
    factory_->MakeRestrictedUdpSocket(
        Loopback(0), /*mode=*/1, 0, std::nullopt,
        lumo::PendingReceiverHandle(std::move(service_end)),
        lumo::PendingRemoteHandle(std::move(listener_service), 0),
        allow_multicast, ssm_enabled,
        base::BindSingleUse(
            [](int32_t* out, int32_t error,
               const std::optional<net::IPEndPoint>&) { *out = error; },
            &result));
    socket_ = std::make_unique<lumom::RestrictedUDPSocketRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
    listener_ = std::make_unique<Listener>();
    listener_receiver_ = std::make_unique<lumom::UDPSocketListenerReceiver>(
        listener_.get(), std::move(listener_client),
        base::GetCurrentSequencedTaskRunner());
    return result;
  }

  // Sends the host string itself as the payload, which lets a test tell from the echoed text which
  // send it belongs to. Returns the send's result, or 1 if no answer came in time.
  int32_t SendTo(const std::string& host, uint16_t port, int32_t query_type) {
    lumom::HostPortRecord destination;
    destination.host = host;
    destination.port = port;
    int32_t result = 1;
    (*socket_)->SendTo(std::vector<uint8_t>(host.begin(), host.end()),
                       destination, query_type,
                       base::BindSingleUse(
                           [](int32_t* out, int32_t e) { *out = e; }, &result));
    RunUntil([&result] { return result != 1; });
    return result;
  }

  // Declared first and so destroyed last: the remote and receiver below are bound to this thread's
  // task runner.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  std::unique_ptr<net::URLRequestContextImpl> context_;
  std::unique_ptr<NetworkSocketFactory> factory_;
  std::unique_ptr<lumom::RestrictedUDPSocketRemote> socket_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<lumom::UDPSocketListenerReceiver> listener_receiver_;
};

// Multicast without permission, source-specific multicast while it is off,
// and a source that is zero or multicast are refused with
// ERR_ACCESS_DENIED and a bad-message report with the refusal's text.
TEST_F(RestrictedUDPSocketTest, MulticastRefusalsAreReportedAsBadMessages) {
  struct Case {
    bool allow_multicast;
    bool ssm_enabled;
    std::optional<std::vector<uint8_t>> source;
    bool join;
    const char* report;
  } cases[] = {
      {false, true, std::nullopt, true, "no permission to use multicast"},
      {true, false, std::vector<uint8_t>{127, 0, 0, 1}, true,
       "Source-specific multicast disabled"},
      {true, true, std::vector<uint8_t>{0, 0, 0, 0}, true,
       "source_address must be a non-zero unicast address"},
      {true, true, std::vector<uint8_t>{239, 1, 1, 1}, false,
       "source_address must be a non-zero unicast address"},
      // A 0-byte source record reads as no address at all.
      {true, true, std::vector<uint8_t>{}, true,
       "source_address must be a non-zero unicast address"},
      {true, true, std::vector<uint8_t>{}, false,
       "source_address must be a non-zero unicast address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.allow_multicast << c.ssm_enabled << c.source.has_value());
    // A new fake for each row starts with an empty list, so the comparison below also proves that
    // exactly one report was made.
    lumo::test::FakeSystemThunks fake;
    ASSERT_EQ(MakeBoundSocket(c.allow_multicast, c.ssm_enabled), net::OK);
    std::optional<lumom::IPAddressRecord> source;
    if (c.source) source = AddressRecord(*c.source);
    int32_t result = 1;
    auto done =
        base::BindSingleUse([](int32_t* out, int32_t e) { *out = e; }, &result);
    if (c.join) {
      (*socket_)->JoinGroup(AddressRecord({239, 1, 2, 3}), source,
                            std::move(done));
    } else {
      (*socket_)->LeaveGroup(AddressRecord({239, 1, 2, 3}), source,
                             std::move(done));
    }
    RunUntil([&result] { return result != 1; });
    EXPECT_EQ(result, net::ERR_ACCESS_DENIED);
    EXPECT_EQ(fake.bad_messages, std::vector<std::string>{c.report});
  }

  // With permission a join reaches the socket and nothing is reported.
  lumo::test::FakeSystemThunks fake;
  ASSERT_EQ(MakeBoundSocket(true, true), net::OK);
  int32_t result = 1;
  (*socket_)->JoinGroup(
      AddressRecord({239, 1, 2, 3}), std::nullopt,
      base::BindSingleUse([](int32_t* out, int32_t e) { *out = e; }, &result));
  RunUntil([&result] { return result != 1; });
  // Whether the join itself succeeds depends on the machine's network setup, so the test only
  // requires that it was not refused; the next check shows that an answer did arrive.
  EXPECT_NE(result, net::ERR_ACCESS_DENIED);
  EXPECT_NE(result, 1);
  EXPECT_TRUE(fake.bad_messages.empty());
}

// A 0-byte group record is answered with ERR_ADDRESS_INVALID and no
// report; a 0-byte address to make the socket with is refused the same way.
TEST_F(RestrictedUDPSocketTest, EmptyAddressRecordsAreRefused) {
  lumo::test::FakeSystemThunks fake;
  ASSERT_EQ(MakeBoundSocket(true, true), net::OK);
  std::vector<int32_t> results;
  // Makes a fresh single-use callback for each call, all of them appending to the same vector.
  auto record = [&results] {
    return base::BindSingleUse(
        [](std::vector<int32_t>* out, int32_t e) { out->push_back(e); },
        &results);
  };
  (*socket_)->JoinGroup(AddressRecord({}), std::nullopt, record());
  (*socket_)->LeaveGroup(AddressRecord({}), std::nullopt, record());
  RunUntil([&results] { return results.size() == 2; });
  // Both calls should give the same error, so the order in which their answers arrive does not
  // matter.
  EXPECT_EQ(results, std::vector<int32_t>(2, net::ERR_ADDRESS_INVALID));
  EXPECT_TRUE(fake.bad_messages.empty());

  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    lumo::ScopedHandle service_end, client_end;
    ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    int32_t result = 1;
    // Starts out holding a value, so the check that it is empty proves the callback cleared it.
    std::optional<net::IPEndPoint> local = Loopback(1);
    factory_->MakeRestrictedUdpSocket(
        net::IPEndPoint(), mode, 0, std::nullopt,
        lumo::PendingReceiverHandle(std::move(service_end)),
        lumo::PendingRemoteHandle(), true, true,
        base::BindSingleUse(
            [](int32_t* out, std::optional<net::IPEndPoint>* local_out,
               int32_t error, const std::optional<net::IPEndPoint>& local) {
              *out = error;
              *local_out = local;
            },
            &result, &local));
    // The loop is not pumped here, so the refusal has to be delivered before the factory call
    // returns.
    EXPECT_EQ(result, net::ERR_ADDRESS_INVALID);
    EXPECT_FALSE(local);
  }
}

// An IP literal is sent to at once; a name is resolved first and sent to
// its first address. socat echoes each datagram back to the socket.
TEST_F(RestrictedUDPSocketTest, SendToLiteralAndResolvedNameReachSocat) {
  const uint16_t port = net::test::UnusedLoopbackPort();
  // socat forks a child per datagram: its process group goes as a whole.
  base::PeerProcessForTesting echo;
  base::LaunchOptions options;
  options.own_process_group = true;
  options.die_with_parent = true;
  // With `fork`, socat handles each datagram in a child process, and an unnamed PIPE hands back
  // what was written to it, which makes the echo. `-T 2` ends a child after two idle seconds.
  ASSERT_TRUE(echo.Start(
      {"/usr/bin/socat", "-T", "2",
       "UDP4-RECVFROM:" + std::to_string(port) + ",bind=127.0.0.1,fork",
       "PIPE"},
      options));
  // A negative pid makes kill() signal the whole process group, which reaches the forked children
  // too. The killer is declared after `echo` and so runs before it is destroyed, while the pid can
  // still be read; the validity test skips a process that is not there.
  struct GroupKiller {
    ~GroupKiller() {
      if (peer->process().IsValid()) kill(-peer->process().Pid(), SIGKILL);
    }
    base::PeerProcessForTesting* peer;
  } killer{&echo};
  // Neither multicast permission is given, which shows that plain sending does not depend on them.
  ASSERT_EQ(MakeBoundSocket(false, false), net::OK);
  // socat may not listen yet.
  bool answered = false;
  // Pings until one is echoed. Each attempt waits up to 300 ms for a delivery and pauses 20 ms if
  // it was not a good one, so 100 attempts spend about 32 seconds at most on waiting.
  for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
    (*socket_)->ReceiveMore(1);
    ASSERT_EQ(SendTo("127.0.0.1", port, 0), net::OK);
    RunUntil([this] { return !listener_->results.empty(); },
             base::TimeDelta::FromMilliseconds(300));
    // A delivery can also carry an error, so only an OK result counts as the echo.
    answered = !listener_->results.empty() && listener_->results[0] == net::OK;
    // The three vectors are cleared together, so the next attempt reads its own delivery at index
    // 0.
    listener_->results.clear();
    listener_->texts.clear();
    listener_->sources.clear();
    if (!answered) RunFor(base::TimeDelta::FromMilliseconds(20));
  }
  ASSERT_TRUE(answered);

  (*socket_)->ReceiveMore(1);
  ASSERT_EQ(SendTo("localhost", port, /*A=*/1), net::OK);
  // A late answer to an earlier ping may come first.
  auto found = [this] {
    for (size_t i = 0; i < listener_->texts.size(); ++i)
      if (listener_->texts[i] == "localhost") return static_cast<int>(i);
    return -1;
  };
  RunUntil([&found] { return found() >= 0; });
  ASSERT_GE(found(), 0);
  EXPECT_EQ(listener_->results[found()], net::OK);
  ASSERT_TRUE(listener_->sources[found()]);
  // The echo comes from the port the datagram was sent to, which confirms that the requested port
  // was kept through name resolution.
  EXPECT_EQ(listener_->sources[found()]->port, port);
}

}  // namespace
}  // namespace network
