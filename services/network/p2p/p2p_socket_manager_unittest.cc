/*
 * Runs the socket manager through its pipes in a single process and checks what comes back on the
 * client, trusted and manager ends. Most fixtures and helpers work in two steps: a call is posted
 * on a pipe, then RunUntil spins the message loop until the answer or the closed pipe shows. One
 * fixture puts the UDP sockets on fakes that share a script. Another uses real loopback sockets
 * with a mock clock, so that emulated delays can be stepped by the millisecond. Two parsing tests
 * at the end call the RTP helpers directly, with no manager.
 */
#include "services/network/p2p/p2p_socket_manager.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/resolution_records.h"
#include "net/socket/restricted_port_settings.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "base/test/mock_time_task_runner.h"
#include "services/network/p2p/p2p_test_util.h"
#include "services/network/throttling/throttling_registry.h"

namespace network {
namespace {

using test::RunUntil;

// A manager over real pipes, its UDP sockets on fake datagram sockets.
class P2PSocketManagerTest : public testing::Test {
 protected:
  // The parts point into this fixture, so the manager relies on the resolver, log, clock and
  // script for as long as it lives.
  P2PSocketManagerTest() {
    P2PSocketManager::ContextParts parts;
    parts.host_resolver = &resolver_;
    parts.net_log = &net_log_;
    parts.clock = &clock_;
    // Nothing is sent to the probes; loopback keeps them off the network.
    parts.ipv4_probe = net::test::Loopback(53);
    parts.ipv6_probe = net::IPEndPoint(net::IPAddress::IPv6Localhost(), 53);
    // The factory binds one script for all the sockets it makes, so script_.sent gathers the sends
    // of every socket in a test and not those of a single one.
    parts.udp_socket_factory = base::BindReusable(
        [](test::FakeSocketScript* script, net::NetLog*) {
          return std::unique_ptr<net::DatagramListenSocket>(
              std::make_unique<test::FakeDatagramSocket>(script));
        },
        &script_);
    // The manager does not delete itself: it runs this callback when it ends, and the fixture
    // drops it there. A null manager_ is therefore how a test sees that the manager has ended by
    // its own decision.
    manager_ = std::make_unique<P2PSocketManager>(
        net::NetworkAnonymizationKey(), std::move(pipes_.client_for_manager),
        std::move(pipes_.trusted_for_manager),
        std::move(pipes_.manager_for_manager),
        base::BindSingleUse(
            [](P2PSocketManagerTest* self, P2PSocketManager* manager) {
              EXPECT_EQ(manager, self->manager_.get());
              self->manager_.reset();
            },
            this),
        std::move(parts));
  }

  // Returns before the manager has seen the request. The caller has to wait for created or
  // client_closed on the pipes, and must keep them at the same address until then.
  void CreateSocket(test::SocketPipes* pipes, uint16_t min_port,
                    uint16_t max_port) {
    pipes_.CreateSocket(P2PSocketType::kUdp, P2PHostAndIPEndPoint{}, pipes,
                        P2PPortRange{min_port, max_port});
  }

  // The optional keeps two outcomes apart: unset means that no reply came, while an empty vector
  // is a reply without addresses.
  std::optional<std::vector<lumom::IPAddressRecord>> GetHostAddress(
      const std::string& name, bool enable_mdns) {
    std::optional<std::vector<lumom::IPAddressRecord>> reply;
    (*pipes_.manager)
        ->GetHostAddress(
            name, std::nullopt, enable_mdns,
            base::BindSingleUse(
                [](std::optional<std::vector<lumom::IPAddressRecord>>* out,
                   const std::vector<lumom::IPAddressRecord>& addresses) {
                  *out = addresses;
                },
                &reply));
    // The wait's result is not checked here. If it ends without a reply, the caller gets nullopt
    // and its own expectation fails.
    RunUntil([&] { return reply.has_value(); });
    return reply;
  }

  // Members are destroyed in reverse order, so manager_ stays last: it goes first, while the
  // clock, log, resolver and script it points to still exist. The executor comes early because the
  // pipes and the manager need a message loop.
  test::CoreThunks thunks_;
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  test::FakeClock clock_;
  net::NetLog net_log_;
  net::test::ScriptedHostResolver resolver_;
  test::FakeSocketScript script_;
  test::ManagerPipes pipes_;
  std::unique_ptr<P2PSocketManager> manager_;
};

// A zero in just one of the two bounds makes a range invalid. Both zero leaves the port open, and
// 100/100 asks for port 100 exactly.
TEST_F(P2PSocketManagerTest, PortRangesAreCheckedBeforeASocketIsMade) {
  struct Case {
    uint16_t min_port, max_port;
    bool valid;
  } cases[] = {{0, 0, true}, {0, 100, false}, {100, 0, false},
               {100, 100, true}};
  // Counts the bad ranges so far, because the trusted client's counter adds up over the whole
  // loop: it must reach 1 after 0/100 and 2 after 100/0.
  int invalid = 0;
  // Holding the pipes by pointer keeps their addresses stable while the vector grows, and keeps
  // the valid sockets open for the count at the end.
  std::vector<std::unique_ptr<test::SocketPipes>> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min_port << "/" << c.max_port);
    kept.push_back(std::make_unique<test::SocketPipes>());
    test::SocketPipes& pipes = *kept.back();
    CreateSocket(&pipes, c.min_port, c.max_port);
    if (c.valid) {
      ASSERT_TRUE(RunUntil([&] { return pipes.client.created; }));
      // The fake sockets report the port asked for, so 0/0 gives port 0 here and not one picked by
      // the system.
      EXPECT_EQ(pipes.client.local_address.port(), c.min_port);
    } else {
      ++invalid;
      ASSERT_TRUE(RunUntil([&] { return pipes.client_closed; }));
      // A bad range has two effects, and they arrive on different pipes: the socket's client pipe
      // closes and the trusted client is told. Neither order is assumed, so each has its own wait.
      ASSERT_TRUE(RunUntil(
          [&] { return pipes_.trusted_client.invalid_ranges == invalid; }));
      EXPECT_FALSE(pipes.client.created);
    }
  }
  // The two refused ranges left nothing behind; the sockets of 0/0 and 100/100 are the two that
  // remain.
  EXPECT_EQ(manager_->socket_count(), 2u);
}

TEST_F(P2PSocketManagerTest, AtMost3001SocketsLive) {
  std::vector<std::unique_ptr<test::SocketPipes>> kept;
  // The loop makes one socket more than the constant. With 3001 alive afterwards the constant is
  // 3000, and a request that finds exactly 3000 sockets is still granted.
  for (size_t i = 0; i < P2PSocketManager::kMaxSocketsCount + 1; ++i) {
    kept.push_back(std::make_unique<test::SocketPipes>());
    CreateSocket(kept.back().get(), 0, 0);
  }
  // Waiting for the last socket is enough, as the requests travel in order on one pipe. The count
  // below then covers the earlier ones.
  ASSERT_TRUE(RunUntil([&] { return kept.back()->client.created; }));
  EXPECT_EQ(manager_->socket_count(), 3001u);
  // The next one is refused: its pipes close.
  test::SocketPipes refused;
  CreateSocket(&refused, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return refused.client_closed; }));
  EXPECT_FALSE(refused.client.created);
  EXPECT_EQ(manager_->socket_count(), 3001u);
}

// The fixture supplies a UDP socket factory and no stream one. A TCP type with a usable remote
// address therefore still ends with its client pipe closed and nothing added to the manager.
TEST_F(P2PSocketManagerTest, StreamKindsNeedAStreamSocketFactory) {
  test::SocketPipes pipes;
  pipes_.CreateSocket(
      P2PSocketType::kStunTcpClient,
      P2PHostAndIPEndPoint{"", EndpointToRecord(net::test::Loopback(3478))},
      &pipes, P2PPortRange{});
  ASSERT_TRUE(RunUntil([&] { return pipes.client_closed; }));
  EXPECT_EQ(manager_->socket_count(), 0u);
}

TEST_F(P2PSocketManagerTest, ClosingASocketPipeDestroysOnlyThatSocket) {
  test::SocketPipes first, second;
  CreateSocket(&first, 0, 0);
  CreateSocket(&second, 0, 0);
  ASSERT_TRUE(RunUntil(
      [&] { return first.client.created && second.client.created; }));
  // Dropping the client's end of the pipe is the sole signal sent; the manager has to notice the
  // disconnect and remove the matching socket.
  first.remote.reset();
  ASSERT_TRUE(RunUntil([&] { return manager_->socket_count() == 1; }));
  EXPECT_TRUE(first.client_closed);
  // A manager that tore down both sockets would pass through a count of 1 as well, so the second
  // client's pipe is checked on its own.
  EXPECT_FALSE(second.client_closed);
}

// A client closing one socket's pipe while sending another socket a packet
// for a restricted loopback port: each socket ends once (a second end of one
// socket would stop the service), the manager lives on and makes more.
TEST_F(P2PSocketManagerTest, ARestrictedSendEndsOnlyItsSocket) {
  // The list is otherwise read once per process.
  base::ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
  // The list holds one port, 4444, and stays in force to the end of the test. The later send to
  // 4445 is thus checked against the same list and let through.
  base::ScopedFeatureParamsForTesting restrict(
      net::kRestrictAbusePortsOnLocalhost,
      {{"localhost_restrict_ports", "4444"}});
  test::SocketPipes closed, refused, kept;
  CreateSocket(&closed, 0, 0);
  CreateSocket(&refused, 0, 0);
  CreateSocket(&kept, 0, 0);
  ASSERT_TRUE(RunUntil([&] {
    return closed.client.created && refused.client.created &&
           kept.client.created;
  }));
  // The disconnect and the send below are both issued before the loop runs again, so the manager
  // handles the two endings close together.
  closed.remote.reset();
  P2PPacketInfo info = test::InfoTo(net::test::Loopback(4444), 1);
  (*refused.remote)->Send(test::StunMessage(0x0001), info);
  // Three sockets were alive. One leaves through its closed pipe and one through the refused send,
  // which leaves 1.
  ASSERT_TRUE(RunUntil([&] { return manager_->socket_count() == 1; }));
  EXPECT_TRUE(refused.client_closed);
  EXPECT_FALSE(kept.client_closed);
  // Nothing reached a socket: the fake records every send.
  EXPECT_TRUE(script_.sent.empty());

  // The same packet to an unlisted port goes out on the kept socket.
  info.destination = EndpointToRecord(net::test::Loopback(4445));
  (*kept.remote)->Send(test::StunMessage(0x0001), info);
  // A completion proves that the send was accepted, and the script's single entry proves that it
  // got to the fake socket.
  ASSERT_TRUE(RunUntil([&] { return kept.client.completion_count() == 1; }));
  EXPECT_EQ(script_.sent.size(), 1u);
  test::SocketPipes later;
  CreateSocket(&later, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return later.client.created; }));
  // The kept socket and the later one: the manager still takes requests after two sockets have
  // ended in different ways.
  EXPECT_EQ(manager_->socket_count(), 2u);
}

// Closes the trusted pipe and expects the whole manager to end, not just that one interface.
TEST_F(P2PSocketManagerTest, EitherPipeClosingEndsTheManagerAndItsSockets) {
  test::SocketPipes pipes;
  CreateSocket(&pipes, 0, 0);
  ASSERT_TRUE(RunUntil([&] { return pipes.client.created; }));
  pipes_.trusted.reset();
  // The test never resets manager_ itself, so it turns null through the callback given to the
  // manager's constructor.
  ASSERT_TRUE(RunUntil([&] { return manager_ == nullptr; }));
  // The socket's own pipes were left open by the test; they close because the socket goes down
  // with its manager.
  ASSERT_TRUE(RunUntil([&] { return pipes.client_closed; }));
}

TEST_F(P2PSocketManagerTest, HostAddressesComeFromTheResolver) {
  // An empty name answers at once and asks nothing.
  EXPECT_EQ(GetHostAddress("", false),
            std::vector<lumom::IPAddressRecord>{});
  // Shows that the empty list above was not a resolver answer: the resolver recorded no request.
  EXPECT_TRUE(resolver_.asked.empty());

  net::ResolvedEndpointGroup group;
  group.endpoints = {net::test::Loopback(0),
                     net::IPEndPoint(net::IPAddress(10, 0, 0, 1), 0)};
  resolver_.answer.groups = {group};
  // With an asynchronous answer the reply cannot be ready when the call is handled, so the pending
  // request has to survive until the resolver finishes.
  resolver_.answer.mode = net::test::Mode::kAsync;
  const auto addresses = GetHostAddress("peer.test", false);
  ASSERT_TRUE(addresses);
  ASSERT_EQ(addresses->size(), 2u);
  // The second address is compared to show that the resolver's order is kept and that all
  // endpoints of the group are passed on.
  EXPECT_EQ((*addresses)[1].address_bytes,
            (std::vector<uint8_t>{10, 0, 0, 1}));

  // The groups from before are still set, so the empty reply below must come from the error. A
  // failed lookup is answered with an empty list and not left without a reply.
  resolver_.answer.error = net::ERR_NAME_NOT_RESOLVED;
  EXPECT_EQ(GetHostAddress("gone.test", false),
            std::vector<lumom::IPAddressRecord>{});
}

// A name ending in .local goes to multicast DNS if the caller enables it, whatever its case, and
// is asked without a final dot: "PRINTER.LOCAL." becomes "PRINTER.LOCAL". The others go to the
// other sources with a final dot added, so "peer.test" becomes "peer.test.".
TEST_F(P2PSocketManagerTest, LocalNamesGoToMulticastDnsOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool enable_mdns;
    const char* asked;
    bool multicast;
  } cases[] = {
      {"printer.local", true, "printer.local", true},
      {"PRINTER.LOCAL.", true, "PRINTER.LOCAL", true},
      {"printer.local", false, "printer.local.", false},
      {"peer.test", true, "peer.test.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The resolver's record is shared by all the cases; without this the size check below would
    // fail from the second case on.
    resolver_.asked.clear();
    ASSERT_TRUE(GetHostAddress(c.name, c.enable_mdns));
    ASSERT_EQ(resolver_.asked.size(), 1u);
    EXPECT_EQ(resolver_.asked[0].host, c.asked);
    // The options must be present before the source is read from them.
    ASSERT_TRUE(resolver_.asked[0].options);
    EXPECT_EQ(resolver_.asked[0].options->source ==
                  net::HostResolverSource::kMulticastDns,
              c.multicast);
  }
}

TEST_F(P2PSocketManagerTest, RtpHeadersAreDumpedInTheDirectionsAsked) {
  // Incoming on, then a stop of outgoing only leaves it on.
  (*pipes_.trusted)->StartRtpDump(true, false);
  (*pipes_.trusted)->StopRtpDump(false, true);
  // DumpPacket is called directly on the manager below and would overtake the two pipe messages
  // above. Running the loop first lets the start and the stop take effect.
  net::test::RunFor(base::TimeDelta::FromMilliseconds(20));

  // The smallest RTP packet: a 12-byte header with version 2 in the top bits of 0x80 and no
  // payload.
  std::vector<uint8_t> rtp(12, 0);
  rtp[0] = 0x80;
  // A TURN channel data head of four bytes: the channel number, then the length 0x000C, which is
  // 12, the size of the RTP packet that follows.
  std::vector<uint8_t> channel_data = {0x40, 0x00, 0x00, 0x0C};
  channel_data.insert(channel_data.end(), rtp.begin(), rtp.end());
  std::vector<uint8_t> rtcp(12, 0);
  rtcp[0] = 0x80;
  rtcp[1] = 0xC8;
  std::vector<uint8_t> dtls(13, 0);
  dtls[0] = 0x16;
  std::vector<uint8_t> with_payload = rtp;
  // Grows the 12-byte header to a packet of 40 bytes, so that header size and packet length
  // differ.
  with_payload.resize(40, 7);

  // Two of the five calls should give a dump. The RTCP and DTLS packets are not RTP, and the last
  // packet is outgoing, a direction that was not started.
  manager_->DumpPacket(rtcp, true);
  manager_->DumpPacket(dtls, true);
  manager_->DumpPacket(channel_data, true);
  manager_->DumpPacket(with_payload, true);
  manager_->DumpPacket(rtp, false);
  ASSERT_TRUE(
      RunUntil([&] { return pipes_.trusted_client.dumps.size() == 2; }));
  // The first dump is the channel data packet with its framing removed: the header equals the bare
  // RTP packet and the length is 12, not 16.
  EXPECT_EQ(pipes_.trusted_client.dumps[0].header, rtp);
  EXPECT_EQ(pipes_.trusted_client.dumps[0].length, 12u);
  EXPECT_TRUE(pipes_.trusted_client.dumps[0].incoming);
  EXPECT_EQ(pipes_.trusted_client.dumps[1].header, rtp);
  // The dump carries the header bytes alone but reports the length of the whole packet, 40.
  EXPECT_EQ(pipes_.trusted_client.dumps[1].length, 40u);
  // The wait above ends as soon as two dumps are in. This extra time would let a wrong third one
  // arrive.
  net::test::RunFor(base::TimeDelta::FromMilliseconds(20));
  EXPECT_EQ(pipes_.trusted_client.dumps.size(), 2u);
}

// Keeps the pair of default addresses from each report and ignores the interface list, which
// depends on the machine running the test.
class RecordingNotificationClient
    : public lumom::P2PNetworkNotificationClient {
 public:
  void NetworkListChanged(const std::vector<lumom::NetworkInterfaceRecord>&,
                          const lumom::IPAddressRecord& ipv4,
                          const lumom::IPAddressRecord& ipv6) override {
    reports.push_back({ipv4, ipv6});
  }
  std::vector<std::pair<lumom::IPAddressRecord, lumom::IPAddressRecord>>
      reports;
};

// The network list is taken on the thread pool.
class P2PSocketManagerNotificationTest : public P2PSocketManagerTest {
 protected:
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("P2PSocketManagerTest");
  }
  // The order matters. The manager goes first so that it posts no more work, then the pool runs
  // what is queued, its threads are joined, and the global instance is cleared for the next test.
  void TearDown() override {
    manager_.reset();
    base::ThreadPool::Get()->FlushForTesting();
    base::ThreadPool::Get()->JoinWorkersForTesting();
    base::ThreadPool::SetInstance(nullptr);
  }
};

// Changes during a pause are merged: two losses of connection give one report after the resume,
// and a change to another connection type gives none.
TEST_F(P2PSocketManagerNotificationTest,
       ChangesWhilePausedGiveOneReportOnResume) {
  lumo::ScopedHandle service_end, test_end;
  ASSERT_EQ(lumo::CreateMessagePipe(service_end, test_end), LUMO_RESULT_OK);
  RecordingNotificationClient client;
  // Declared after the client it calls, so it is destroyed first and cannot reach a client that is
  // gone.
  lumom::P2PNetworkNotificationClientReceiver receiver(
      &client, std::move(test_end), base::GetCurrentSequencedTaskRunner());
  // The first report comes at the start.
  (*pipes_.manager)
      ->StartNetworkNotifications(
          lumo::PendingRemoteHandle(std::move(service_end), 0));
  ASSERT_TRUE(RunUntil([&] { return client.reports.size() == 1; }));
  // The default addresses are those the probes' routes choose: loopback
  // ones for the loopback probes of this test.
  EXPECT_EQ(client.reports[0].first.address_bytes,
            (std::vector<uint8_t>{127, 0, 0, 1}));

  (*pipes_.trusted)->PauseNetworkChangeNotifications();
  // The pause travels by pipe while OnNetworkChanged is called directly, so the pause must be
  // given time to arrive before the changes.
  net::test::RunFor(base::TimeDelta::FromMilliseconds(20));
  manager_->OnNetworkChanged(net::CONNECTION_NONE);
  manager_->OnNetworkChanged(net::CONNECTION_NONE);
  // Other connection types never report.
  manager_->OnNetworkChanged(net::CONNECTION_WIFI);
  (*pipes_.trusted)->ResumeNetworkChangeNotifications();
  ASSERT_TRUE(RunUntil([&] { return client.reports.size() == 2; }));
  // The wait before it stops at the second report; a report for each of the two paused changes
  // would appear as a third within this time.
  net::test::RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(client.reports.size(), 2u);
  // The same type again, now outside a pause, to show that it is ignored by its type and not
  // merely swallowed by the pause.
  manager_->OnNetworkChanged(net::CONNECTION_WIFI);
  net::test::RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(client.reports.size(), 2u);
}

// Two real UDP sockets from one manager, one made with the token of a
// throttled profile and one without, against a plain UDP peer on the
// loopback. The sockets run on the IO loop; the throttling interceptors
// measure time on a mock clock and run their timers on a mock runner, so
// emulated delays are exact and take no real time.
class P2PSocketManagerThrottlingTest : public testing::Test {
 protected:
  static constexpr base::RandomToken kProfile{51, 52};
  static constexpr base::RandomToken kRuleSet{61, 62};

  // The registry is shared by the whole process, so it is reset and given the mock clock before
  // the manager is made. No UDP factory is set in the parts, which leaves the manager to make real
  // sockets.
  P2PSocketManagerThrottlingTest() {
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(mock_->GetMockTickClock(), mock_);
    P2PSocketManager::ContextParts parts;
    parts.net_log = &net_log_;
    parts.clock = mock_->GetMockTickClock();
    parts.wall_clock = mock_->GetMockClock();
    manager_ = std::make_unique<P2PSocketManager>(
        net::NetworkAnonymizationKey(), std::move(pipes_.client_for_manager),
        std::move(pipes_.trusted_for_manager),
        std::move(pipes_.manager_for_manager),
        base::BindSingleUse([](P2PSocketManagerThrottlingTest* self,
                               P2PSocketManager*) { self->manager_.reset(); },
                            this),
        std::move(parts));
  }
  // The manager goes first, with its sockets, while the registry still has the mock clock and
  // runner. Only then is the shared state put back for other tests.
  ~P2PSocketManagerThrottlingTest() override {
    manager_.reset();
    ThrottlingRegistry::ResetForTesting();
    ThrottlingRegistry::SetClockForTesting(nullptr, nullptr);
  }

  static void SetConditions(const NetworkConditions& conditions) {
    ThrottlingRegistry::ApplyRuleSet(kProfile, kRuleSet, {{"", conditions}});
  }
  static NetworkConditions Latency(double ms) {
    NetworkConditions conditions;
    conditions.latency_ms = ms;
    return conditions;
  }

  // Returns once the socket is created, because the tests need client.local_address to send to it.
  // Without a token the socket belongs to no throttled profile.
  void CreateSocket(test::SocketPipes* pipes, bool throttled) {
    std::optional<lumom::TokenRecord> token;
    if (throttled) token = lumom::TokenRecord{kProfile.high(), kProfile.low()};
    pipes_.CreateSocket(P2PSocketType::kUdp, P2PHostAndIPEndPoint{}, pipes,
                        P2PPortRange{0, 0}, token);
    ASSERT_TRUE(RunUntil([&] { return pipes->client.created; }));
  }

  // Waits for the socket to hand something to an emulated network: the
  // network's timer is posted to the mock runner.
  void WaitForEmulation(uint64_t posts_before) {
    // The count must be read before the packet is sent. If the clock were advanced before the
    // timer was posted, the delay would start from the later time and the exact checks would fail.
    ASSERT_TRUE(RunUntil([&] { return mock_->GetPostCount() > posts_before; }));
  }
  // Real time for stray messages or datagrams to show up.
  static void Settle() {
    net::test::RunFor(base::TimeDelta::FromMilliseconds(20));
  }
  // The tag marks the packet's content so that the peer can tell which one arrived; the id is the
  // packet's number for the send completion.
  void Send(test::SocketPipes* pipes, uint8_t tag, uint64_t id) {
    (*pipes->remote)->Send(test::RtpPacket(tag),
                           test::InfoTo(peer_.address(), id));
  }

  test::CoreThunks thunks_;
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  base::TaskRunnerRef<base::MockTimeTaskRunner> mock_ =
      new base::MockTimeTaskRunner();
  // Initialized from mock_, so it has to be declared after it.
  const base::MonotonicTime start_ = mock_->NowTicks();
  net::NetLog net_log_;
  test::ManagerPipes pipes_;
  std::unique_ptr<P2PSocketManager> manager_;
  test::UdpPeer peer_;
};

// Both directions are checked with a delay of 100 ms: nothing after 99 ms, the packet after one
// more. The incoming messages come first, as a peer's binding request is what connects a socket
// for the RTP packets sent later.
TEST_F(P2PSocketManagerThrottlingTest, OnlyTheThrottledSocketIsDelayed) {
  SetConditions(Latency(100));
  test::SocketPipes throttled, plain;
  CreateSocket(&throttled, true);
  CreateSocket(&plain, false);
  const int64_t start_us = start_.SinceOrigin().InMicroseconds();

  // In: the plain socket delivers at once, the throttled one 100 ms later.
  uint64_t posts = mock_->GetPostCount();
  peer_.SendTo(throttled.client.local_address, test::StunMessage(0x0001, 1));
  peer_.SendTo(plain.client.local_address, test::StunMessage(0x0001, 2));
  ASSERT_TRUE(RunUntil([&] { return plain.client.received_count() == 1; }));
  // The mock clock has not moved yet, so an undelayed packet carries the start time exactly.
  EXPECT_EQ(plain.client.batches[0][0].timestamp.microseconds, start_us);
  WaitForEmulation(posts);
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(99));
  Settle();
  EXPECT_EQ(throttled.client.received_count(), 0u);
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  ASSERT_TRUE(RunUntil([&] { return throttled.client.received_count() == 1; }));
  EXPECT_EQ(throttled.client.batches[0][0].data.bytes,
            test::StunMessage(0x0001, 1));
  // The timestamp is the time of the emulated delivery, 100,000 microseconds after the start, and
  // not the time at which the real socket read the datagram.
  EXPECT_EQ(throttled.client.batches[0][0].timestamp.microseconds,
            start_us + 100000);

  // Out: both complete at once; only the plain socket's packet is on the
  // wire before the emulated 100 ms have passed.
  const base::MonotonicTime sent_at = mock_->NowTicks();
  posts = mock_->GetPostCount();
  Send(&throttled, 3, 3);
  ASSERT_TRUE(
      RunUntil([&] { return throttled.client.completion_count() == 1; }));
  // Completion does not wait for the emulated delay: it carries the time of the send, with the
  // mock clock still at sent_at.
  EXPECT_EQ(throttled.client.completions[0][0].send_time_ms,
            static_cast<uint64_t>(sent_at.SinceOrigin().InMilliseconds()));
  WaitForEmulation(posts);
  Send(&plain, 4, 4);
  // Packet 4 was sent after packet 3 yet is the first to reach the peer, as packet 3 is held by
  // the emulated network.
  EXPECT_EQ(peer_.Receive(), test::RtpPacket(4));
  ASSERT_TRUE(RunUntil([&] { return plain.client.completion_count() == 1; }));
  Settle();
  EXPECT_FALSE(peer_.TryReceive());
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(99));
  Settle();
  EXPECT_FALSE(peer_.TryReceive());
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(peer_.Receive(), test::RtpPacket(3));
  EXPECT_EQ(mock_->NowTicks() - sent_at,
            base::TimeDelta::FromMilliseconds(100));
}

// Changes the profile's conditions from latency to offline, to a longer latency and then to none
// while the sockets are open, and checks that the throttled socket follows at once and the plain
// one is unaffected.
TEST_F(P2PSocketManagerThrottlingTest,
       ConditionChangesReachOnlyTheLiveThrottledSocket) {
  SetConditions(Latency(100));
  test::SocketPipes throttled, plain;
  CreateSocket(&throttled, true);
  CreateSocket(&plain, false);
  // The peer's binding request connects it as the socket reads it, before
  // the emulated network delivers it.
  uint64_t posts = mock_->GetPostCount();
  peer_.SendTo(throttled.client.local_address, test::StunMessage(0x0001, 1));
  // The peer counts as connected from here on, so the clock need not advance to deliver its
  // request before the socket may send.
  WaitForEmulation(posts);

  // Offline: every send completes and nothing reaches the wire.
  NetworkConditions offline;
  offline.offline = true;
  SetConditions(offline);
  for (uint8_t tag = 2; tag <= 4; ++tag) Send(&throttled, tag, tag);
  ASSERT_TRUE(
      RunUntil([&] { return throttled.client.completion_count() == 3; }));
  // Ten times the earlier latency passes, so packets that were merely delayed, and not dropped,
  // would have reached the peer.
  mock_->FastForwardBy(base::TimeDelta::FromSeconds(1));
  Settle();
  EXPECT_FALSE(peer_.TryReceive());
  // The socket without the profile's token still reaches the peer.
  peer_.SendTo(plain.client.local_address, test::StunMessage(0x0001, 20));
  ASSERT_TRUE(RunUntil([&] { return plain.client.received_count() == 1; }));
  Send(&plain, 21, 21);
  EXPECT_EQ(peer_.Receive(), test::RtpPacket(21));
  ASSERT_TRUE(RunUntil([&] { return plain.client.completion_count() == 1; }));

  // A longer latency holds the next packet; clearing the conditions loses
  // it, and later packets go straight out.
  SetConditions(Latency(1000));
  posts = mock_->GetPostCount();
  Send(&throttled, 5, 5);
  // Three completions from the offline sends and one for packet 5, which completes although it is
  // still being held.
  ASSERT_TRUE(
      RunUntil([&] { return throttled.client.completion_count() == 4; }));
  WaitForEmulation(posts);
  // Half of the 1000 ms latency: packet 5 must still be held when the conditions are cleared.
  mock_->FastForwardBy(base::TimeDelta::FromMilliseconds(500));
  Settle();
  EXPECT_FALSE(peer_.TryReceive());
  const base::MonotonicTime cleared_at = mock_->NowTicks();
  ThrottlingRegistry::ApplyRuleSet(kProfile, kRuleSet, {});
  Send(&throttled, 6, 6);
  // Packet 6 is the next datagram at the peer. Had clearing the conditions released packet 5, it
  // would have come first.
  EXPECT_EQ(peer_.Receive(), test::RtpPacket(6));
  ASSERT_TRUE(
      RunUntil([&] { return throttled.client.completion_count() == 5; }));
  // Receiving packet 6 took no emulated time, so it was not delayed.
  EXPECT_EQ(mock_->NowTicks(), cleared_at);
  EXPECT_EQ(manager_->socket_count(), 2u);
}

// The expected pair is the start and length of the RTP bytes. Channel data has a 4-byte head, so a
// length of 2 gives {4, 2}; a length of 3 with 2 bytes left gives nothing. In the send indication
// the 20-byte header and the first attribute of 4 + 4 bytes end at 28, and DATA's own head ends at
// 32. The bad length says 9 where 8 bytes follow the header.
TEST(P2PRtpParsingTest, RtpPacketsInsideTurnFraming) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    std::optional<std::pair<size_t, size_t>> rtp;
  } cases[] = {
      {"plain RTP", std::vector<uint8_t>(12, 0x80), {{0, 12}}},
      {"channel data", {0x40, 0, 0, 2, 1, 2}, {{4, 2}}},
      {"short channel data", {0x40, 0, 0, 3, 1, 2}, std::nullopt},
      // A send indication with an attribute 0x0001 of 4 bytes, then DATA.
      {"send indication",
       {0, 0x16, 0, 16, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 1, 0, 4, 9, 9, 9, 9, 0, 0x13, 0, 4, 5, 6, 7, 8},
       {{32, 4}}},
      {"send indication without DATA",
       {0, 0x16, 0, 8, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 1, 0, 4, 9, 9, 9, 9},
       std::nullopt},
      {"send indication with a bad length",
       {0, 0x16, 0, 9, 0x21, 0x12, 0xA4, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 1, 0, 4, 9, 9, 9, 9},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ExtractRtpPacket(c.packet);
    // Stops the test if only one side has a value, so that c.rtp is not read below while it is
    // empty.
    ASSERT_EQ(got.has_value(), c.rtp.has_value());
    if (got) {
      EXPECT_EQ(got->start, c.rtp->first);
      EXPECT_EQ(got->length, c.rtp->second);
    }
  }
}

// The length is 12 fixed bytes, plus 4 for each CSRC counted in the low four bits of the first
// byte, plus the extension if its bit is set. A packet shorter than that sum has no valid header.
TEST(P2PRtpParsingTest, RtpHeaderLengthCountsCsrcsAndExtension) {
  std::vector<uint8_t> two_csrcs(20, 0);
  // The low bits of 0x82 give two CSRCs: 12 + 2 * 4 = 20, the full size of this packet. The same
  // first byte on 19 bytes must fail.
  two_csrcs[0] = 0x82;
  std::vector<uint8_t> extension(24, 0);
  // 0x90 is version 2 with the extension bit 0x10 and no CSRCs, so the extension's head starts at
  // byte 12 and its length field ends at byte 15.
  extension[0] = 0x90;
  extension[15] = 2;  // Two words of extension after its 4-byte head.
  std::vector<uint8_t> cut_extension = extension;
  // The header needs 12 + 4 + 2 * 4 = 24 bytes, so removing one byte is enough to make it invalid.
  cut_extension.resize(23);
  struct Case {
    const char* name;
    std::vector<uint8_t> rtp;
    std::optional<size_t> header;
  } cases[] = {
      {"too short", std::vector<uint8_t>(11, 0x80), std::nullopt},
      {"fixed header", std::vector<uint8_t>(12, 0x80), 12},
      {"two CSRCs", two_csrcs, 20},
      {"CSRCs past the end", std::vector<uint8_t>(19, 0x82), std::nullopt},
      {"extension", extension, 24},
      {"extension past the end", cut_extension, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateRtpHeader(c.rtp), c.header);
  }
}

}  // namespace
}  // namespace network
