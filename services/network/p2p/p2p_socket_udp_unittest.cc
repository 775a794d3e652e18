#include "services/network/p2p/p2p_socket_udp.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/socket/restricted_port_settings.h"
#include "net/socket/socket_test_support.h"
#include "services/network/p2p/p2p_test_util.h"
#include "services/network/throttling/throttling_registry.h"

namespace network {
namespace {

using test::RtpPacket;
using test::RunUntil;
using test::StunMessage;
using test::UdpPeer;

constexpr uint16_t kBindingRequest = 0x0001;
constexpr char kBatchSizes[] = "WebRTC.P2P.UDP.BatchingNumberOfReceivedPackets";
constexpr char kSendResult[] = "WebRTC.P2P.UDP.SendResult";
constexpr char kRetryDelay[] = "WebRTC.P2P.UDP.SendRetryDelay";
constexpr char kTosErrors[] = "WebRTC.P2P.UDP.SetTosErrorCountByArgument";

int64_t Total(const std::string& name) {
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

int64_t InBucket(const std::string& name, int64_t bucket) {
  const auto samples = base::GetHistogramSamplesForTesting(name);
  const auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}
constexpr uint16_t kSharedSecretRequest = 0x0002;

class P2PSocketUdpTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A socket on 127.0.0.1 owned by the delegate; null when Init destroyed
  // it.
  P2PSocketUdp* MakeSocket(test::SocketPipes* pipes,
                           const net::IPEndPoint& local = net::test::Loopback(0),
                           uint16_t min_port = 0, uint16_t max_port = 0,
                           P2PSocketUdp::DatagramServerSocketFactory factory =
                               {}) {
    auto socket = std::make_unique<P2PSocketUdp>(
        &delegate_, std::move(pipes->client_for_socket),
        std::move(pipes->receiver_for_socket), &throttler_, &net_log_,
        std::move(factory), &clock_);
    P2PSocketUdp* raw = socket.get();
    delegate_.sockets[raw] = std::move(socket);
    raw->Init(local, min_port, max_port, P2PHostAndIPEndPoint{},
              net::NetworkAnonymizationKey());
    return delegate_.sockets.contains(raw) ? raw : nullptr;
  }

  // A bound socket whose SocketCreated arrived.
  P2PSocketUdp* MakeBoundSocket(test::SocketPipes* pipes) {
    P2PSocketUdp* socket = MakeSocket(pipes);
    EXPECT_TRUE(socket);
    EXPECT_TRUE(RunUntil([&] { return pipes->client.created; }));
    return socket;
  }

  // The peer sends a binding request and the socket delivers it.
  void ConnectPeer(test::SocketPipes* pipes, UdpPeer* peer) {
    const size_t before = pipes->client.received_count();
    peer->SendTo(pipes->client.local_address, StunMessage(kBindingRequest));
    ASSERT_TRUE(RunUntil(
        [&] { return pipes->client.received_count() == before + 1; }));
  }

  test::CoreThunks thunks_;
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  test::FakeClock clock_;
  StunMessageThrottler throttler_{&clock_};
  net::NetLog net_log_;
  test::OwningDelegate delegate_;
};

TEST_F(P2PSocketUdpTest, OnlyStunPassesUntilTheSenderSentABinding) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  EXPECT_TRUE(net::IsLoopbackAddress(pipes.client.local_address.address()));
  EXPECT_NE(pipes.client.local_address.port(), 0);
  UdpPeer peer;

  // RTP from an unconnected sender is dropped; a shared-secret request is
  // delivered without connecting it; a binding request connects it.
  peer.SendTo(pipes.client.local_address, RtpPacket(1));
  peer.SendTo(pipes.client.local_address, StunMessage(kSharedSecretRequest, 2));
  peer.SendTo(pipes.client.local_address, RtpPacket(3));
  peer.SendTo(pipes.client.local_address, StunMessage(kBindingRequest, 4));
  peer.SendTo(pipes.client.local_address, RtpPacket(5));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.received_count() == 3; }));
  std::vector<std::vector<uint8_t>> delivered;
  for (const auto& batch : pipes.client.batches) {
    for (const P2PReceivedPacket& packet : batch) {
      delivered.push_back(packet.data.bytes);
      EXPECT_EQ(EndpointFromRecord(packet.socket_address), peer.address());
      EXPECT_EQ(packet.timestamp.microseconds,
                clock_.now.SinceOrigin().InMicroseconds());
    }
  }
  EXPECT_EQ(delivered,
            (std::vector<std::vector<uint8_t>>{
                StunMessage(kSharedSecretRequest, 2),
                StunMessage(kBindingRequest, 4), RtpPacket(5)}));
  // Every accepted packet is dumped as incoming, the refused ones are not.
  ASSERT_EQ(delegate_.dumps.size(), 3u);
  EXPECT_TRUE(delegate_.dumps[2].second);

  // The connected peer now takes RTP; the socket reports the send.
  (*pipes.remote)->Send(RtpPacket(6), test::InfoTo(peer.address(), 7));
  EXPECT_EQ(peer.Receive(), RtpPacket(6));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.completion_count() == 1; }));
  EXPECT_EQ(pipes.client.completions[0][0].packet_id, 7u);
  EXPECT_EQ(pipes.client.completions[0][0].rtc_packet_id, 1007);
  EXPECT_EQ(pipes.client.completions[0][0].send_time_ms,
            static_cast<uint64_t>(clock_.now.SinceOrigin().InMilliseconds()));
  EXPECT_FALSE(delegate_.dumps.back().second);
  EXPECT_EQ(delegate_.destroyed, 0);
}

TEST_F(P2PSocketUdpTest, RtpToAPeerThatSentNoBindingDestroysTheSocket) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  UdpPeer peer;
  // A binding request to the peer goes out but does not connect it.
  (*pipes.remote)->Send(StunMessage(kBindingRequest, 1),
                        test::InfoTo(peer.address(), 1));
  EXPECT_EQ(peer.Receive(), StunMessage(kBindingRequest, 1));
  (*pipes.remote)->Send(RtpPacket(2), test::InfoTo(peer.address(), 2));
  ASSERT_TRUE(RunUntil([&] { return pipes.client_closed; }));
  EXPECT_EQ(delegate_.destroyed, 1);
  EXPECT_FALSE(peer.TryReceive());
}

// A loopback port on the restricted list takes nothing from the socket,
// not even STUN, which an unconnected peer may be sent: the socket ends,
// once. Unlisted ports and the switch turned off leave the send alone.
TEST_F(P2PSocketUdpTest, RestrictedLoopbackPortsEndTheSocketOnce) {
  UdpPeer peer;
  const std::string port = std::to_string(peer.address().port());
  struct Case {
    const char* name;
    bool enabled;
    std::string ports;
    bool refused;
  } cases[] = {
      {"listed", true, "1," + port + ",2", true},
      {"not listed", true, "1,2", false},
      {"listed, switch off", false, port, false},
  };
  // The list is otherwise read once per process.
  base::ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
  uint8_t tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ScopedFeatureStateForTesting state("RestrictAbusePortsOnLocalhost",
                                             c.enabled);
    base::ScopedFeatureParamsForTesting restrict(
        net::kRestrictAbusePortsOnLocalhost,
        {{"localhost_restrict_ports", c.ports}});
    test::SocketPipes pipes;
    P2PSocketUdp* socket = MakeBoundSocket(&pipes);
    const int64_t counted =
        InBucket("Net.RestrictedLocalhostPorts", peer.address().port());
    ++tag;
    (*pipes.remote)->Send(StunMessage(kBindingRequest, tag),
                          test::InfoTo(peer.address(), tag));
    if (c.refused) {
      ASSERT_TRUE(RunUntil([&] { return pipes.client_closed; }));
      EXPECT_FALSE(delegate_.sockets.contains(socket));
      EXPECT_TRUE(pipes.client.completions.empty());
      EXPECT_TRUE(delegate_.dumps.empty());
      EXPECT_EQ(InBucket("Net.RestrictedLocalhostPorts", peer.address().port()),
                counted + 1);
    } else {
      EXPECT_EQ(peer.Receive(), StunMessage(kBindingRequest, tag));
      ASSERT_TRUE(
          RunUntil([&] { return pipes.client.completion_count() == 1; }));
      delegate_.dumps.clear();
      // Ends the socket before the next case.
      pipes.remote.reset();
      ASSERT_TRUE(
          RunUntil([&] { return !delegate_.sockets.contains(socket); }));
    }
    // The strict delegate fails the test on a second report; nothing more
    // arrives after a while either.
    net::test::RunFor(base::TimeDelta::FromMilliseconds(20));
    EXPECT_TRUE(delegate_.sockets.empty());
    EXPECT_FALSE(peer.TryReceive());
  }
  EXPECT_EQ(delegate_.destroyed, 3);
}

TEST_F(P2PSocketUdpTest, PacketMarkingReachesTheWire) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  UdpPeer peer;
  peer.EnableTos();
  ConnectPeer(&pipes, &peer);
  struct Case {
    int32_t dscp;
    bool ecn;
    int tos;
  } cases[] = {
      {46, false, 46 << 2},
      // -1 keeps the marking of the packet before.
      {-1, false, 46 << 2},
      {0, true, 1},
  };
  uint8_t tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "DSCP " << c.dscp << " ECN " << c.ecn);
    P2PPacketInfo info = test::InfoTo(peer.address(), ++tag, c.dscp);
    info.packet_options.include_ecn = c.ecn;
    (*pipes.remote)->Send(RtpPacket(tag), info);
    std::optional<std::pair<std::vector<uint8_t>, int>> got;
    ASSERT_TRUE(RunUntil([&] {
      if (!got) got = peer.TryReceiveWithTos();
      return got.has_value();
    }));
    EXPECT_EQ(got->first, RtpPacket(tag));
    EXPECT_EQ(got->second, c.tos);
  }
}

TEST_F(P2PSocketUdpTest, OversizedPacketDestroysTheSocket) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  UdpPeer peer;
  ConnectPeer(&pipes, &peer);
  (*pipes.remote)->Send(std::vector<uint8_t>(32768, 0x80),
                        test::InfoTo(peer.address(), 1));
  EXPECT_EQ(peer.Receive()->size(), 32768u);
  (*pipes.remote)->Send(std::vector<uint8_t>(32769, 0x80),
                        test::InfoTo(peer.address(), 2));
  ASSERT_TRUE(RunUntil([&] { return pipes.client_closed; }));
  EXPECT_EQ(delegate_.destroyed, 1);
}

TEST_F(P2PSocketUdpTest, HundredDatagramsArriveInBatchesOf64And36) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  // Room in the kernel for all hundred before the socket reads any.
  (*pipes.remote)->SetOption(static_cast<int32_t>(P2PSocketOption::kReceiveBufferSize), 131072);
  UdpPeer peer;
  ConnectPeer(&pipes, &peer);
  const size_t batches_before = pipes.client.batches.size();
  const int64_t of64 = InBucket(kBatchSizes, 64), of36 = InBucket(kBatchSizes, 36);
  // The loop does not run while the peer sends: all wait for one read pass.
  for (int i = 0; i < 100; ++i)
    peer.SendTo(pipes.client.local_address, RtpPacket(static_cast<uint8_t>(i)));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.received_count() == 101; }));
  ASSERT_EQ(pipes.client.batches.size(), batches_before + 2);
  EXPECT_EQ(pipes.client.batches[batches_before].size(), 64u);
  EXPECT_EQ(pipes.client.batches[batches_before + 1].size(), 36u);
  EXPECT_EQ(pipes.client.batches[batches_before + 1].back().data.bytes,
            RtpPacket(99));
  EXPECT_EQ(InBucket(kBatchSizes, 64), of64 + 1);
  EXPECT_EQ(InBucket(kBatchSizes, 36), of36 + 1);
  // Counts from 1 to 64 in 64 exponential buckets.
  const base::HistogramBase* histogram =
      base::StatisticsRecorder::FindByName(kBatchSizes);
  ASSERT_TRUE(histogram);
  EXPECT_EQ(histogram->Type(), base::HISTOGRAM);
  EXPECT_TRUE(histogram->MatchesConstructionArguments(1, 64, 64));
}

TEST_F(P2PSocketUdpTest, BatchGoesOutWhenAMillisecondSeparatesItsEnds) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  UdpPeer peer;
  ConnectPeer(&pipes, &peer);
  const size_t batches_before = pipes.client.batches.size();
  // Each packet is stamped 500 us after the one before: the third is 1 ms
  // after the first and sends the three; the fourth waits for the read
  // to block.
  delegate_.clock = &clock_;
  delegate_.step = base::TimeDelta::FromMicroseconds(500);
  for (uint8_t i = 1; i <= 4; ++i)
    peer.SendTo(pipes.client.local_address, RtpPacket(i));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.received_count() == 5; }));
  ASSERT_EQ(pipes.client.batches.size(), batches_before + 2);
  EXPECT_EQ(pipes.client.batches[batches_before].size(), 3u);
  EXPECT_EQ(pipes.client.batches[batches_before + 1].size(), 1u);
}

TEST_F(P2PSocketUdpTest, SendBatchIsCompletedInOneMessage) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  UdpPeer peer;
  ConnectPeer(&pipes, &peer);
  std::vector<P2PSendPacket> batch;
  for (uint8_t i = 1; i <= 3; ++i)
    batch.push_back({RtpPacket(i), test::InfoTo(peer.address(), i)});
  (*pipes.remote)->SendBatch(batch);
  for (uint8_t i = 1; i <= 3; ++i) EXPECT_EQ(peer.Receive(), RtpPacket(i));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.completion_count() == 3; }));
  ASSERT_EQ(pipes.client.completions.size(), 1u);
  for (uint64_t i = 0; i < 3; ++i)
    EXPECT_EQ(pipes.client.completions[0][i].packet_id, i + 1);
}

// Each packet handed to the socket is traced with its size and its result
// on one flow, inside the batch's slice; the completions have a slice of
// their own.
TEST_F(P2PSocketUdpTest, EachSendIsTracedFromItsSizeToItsResult) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  UdpPeer peer;
  ConnectPeer(&pipes, &peer);
  base::trace_event::SetCategoryEnabledForTesting("network", true);
  base::trace_event::ClearTraceEventsForTesting();
  std::vector<P2PSendPacket> batch;
  for (uint8_t i = 1; i <= 2; ++i)
    batch.push_back({RtpPacket(i), test::InfoTo(peer.address(), i)});
  (*pipes.remote)->SendBatch(batch);
  for (uint8_t i = 1; i <= 2; ++i) EXPECT_EQ(peer.Receive(), RtpPacket(i));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.completion_count() == 2; }));
  base::trace_event::SetCategoryEnabledForTesting("network", false);

  std::map<std::string, int> slices;
  std::map<uint64_t, std::string> sizes, results;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.category != "network") continue;
    if (event.phase == base::trace_event::TracePhase::kBegin)
      ++slices[event.name];
    if (event.name != "UdpAsyncSendTo") continue;
    if (const std::string* size = event.args.Find("size")) {
      ASSERT_EQ(event.flow_ids.size(), 1u);
      sizes[event.flow_ids[0]] = *size;
    }
    if (const std::string* result = event.args.Find("result")) {
      ASSERT_EQ(event.terminating_flow_ids.size(), 1u);
      results[event.terminating_flow_ids[0]] = *result;
    }
  }
  base::trace_event::ClearTraceEventsForTesting();
  EXPECT_EQ(slices["P2PSocketUdp::SendBatch"], 1);
  EXPECT_GE(slices["P2PSocketUdp::ProcessSendCompletions"], 1);
  const std::string size = std::to_string(RtpPacket(1).size());
  ASSERT_EQ(sizes.size(), 2u);
  for (const auto& [flow, text] : sizes) EXPECT_EQ(text, size);
  EXPECT_EQ(results, sizes);
}

TEST_F(P2PSocketUdpTest, StunBeyondTheBudgetIsCompletedButNotSent) {
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  UdpPeer peer;
  // The period's budget is spent.
  ASSERT_FALSE(throttler_.DropNextPacket(StunMessageThrottler::kMaxBytesPerPeriod));
  (*pipes.remote)->Send(StunMessage(kBindingRequest, 1),
                        test::InfoTo(peer.address(), 1));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.completion_count() == 1; }));
  EXPECT_EQ(pipes.client.completions[0][0].packet_id, 1u);
  // After the period the next request goes out, and it is the first the
  // peer sees.
  clock_.now = clock_.now + base::TimeDelta::FromMilliseconds(1001);
  (*pipes.remote)->Send(StunMessage(kBindingRequest, 2),
                        test::InfoTo(peer.address(), 2));
  EXPECT_EQ(peer.Receive(), StunMessage(kBindingRequest, 2));
  EXPECT_EQ(delegate_.destroyed, 0);
}

P2PSocketUdp::DatagramServerSocketFactory FakeFactory(
    test::FakeSocketScript* script) {
  return base::BindReusable(
      [](test::FakeSocketScript* script, net::NetLog*) {
        return std::unique_ptr<net::DatagramListenSocket>(
            std::make_unique<test::FakeDatagramSocket>(script));
      },
      script);
}

TEST_F(P2PSocketUdpTest, BindWalksThePortRangeWithAFreshSocketPerAttempt) {
  test::FakeSocketScript script;
  script.listen_results = {{5000, net::ERR_ADDRESS_IN_USE},
                           {5001, net::ERR_ADDRESS_IN_USE}};
  test::SocketPipes pipes;
  ASSERT_TRUE(MakeSocket(&pipes, net::test::Loopback(0), 5000, 5002,
                         FakeFactory(&script)));
  EXPECT_EQ(script.made, 3);
  ASSERT_EQ(script.listens.size(), 3u);
  EXPECT_EQ(script.listens[2].port(), 5002);
  ASSERT_TRUE(RunUntil([&] { return pipes.client.created; }));
  EXPECT_EQ(pipes.client.local_address.port(), 5002);
}

TEST_F(P2PSocketUdpTest, BindFailuresDestroyTheSocketWithoutSocketCreated) {
  struct Case {
    const char* name;
    uint16_t local_port, min_port, max_port;
    size_t listens;
    const char* log_line;
  } cases[] = {
      // A given port outside the range: no bind is tried.
      {"local port outside the range", 6000, 5000, 5002, 0,
       "bind() to 127.0.0.1, port range [5000-5002] failed: -1"},
      // Every port of the range taken.
      {"range exhausted", 0, 5000, 5001, 2,
       "bind() to 127.0.0.1, port range [5000-5001] failed: -147"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeSocketScript script;
    script.listen_results = {{5000, net::ERR_ADDRESS_IN_USE},
                             {5001, net::ERR_ADDRESS_IN_USE},
                             {5002, net::ERR_ADDRESS_IN_USE}};
    test::SocketPipes pipes;
    const int destroyed = delegate_.destroyed;
    std::vector<std::string> lines;
    {
      net::ScopedLogCapture log;
      EXPECT_FALSE(MakeSocket(&pipes, net::test::Loopback(c.local_port),
                              c.min_port, c.max_port, FakeFactory(&script)));
      lines = log.messages();
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.log_line), lines.end())
        << testing::PrintToString(lines);
    EXPECT_EQ(script.listens.size(), c.listens);
    EXPECT_EQ(delegate_.destroyed, destroyed + 1);
    ASSERT_TRUE(RunUntil([&] { return pipes.client_closed; }));
    EXPECT_FALSE(pipes.client.created);
  }
}

class P2PSocketUdpSendTest : public P2PSocketUdpTest {
 protected:
  P2PSocketUdp* MakeFakeSocket() {
    P2PSocketUdp* socket = MakeSocket(&pipes_, net::test::Loopback(0), 0, 0,
                                      FakeFactory(&script_));
    EXPECT_TRUE(RunUntil([&] { return pipes_.client.created; }));
    return socket;
  }

  // Binding requests need no connected peer.
  void SendBatch(std::initializer_list<uint8_t> tags, int32_t dscp = -1) {
    std::vector<P2PSendPacket> batch;
    for (uint8_t tag : tags) {
      batch.push_back({StunMessage(kBindingRequest, tag),
                       test::InfoTo(net::test::Loopback(3478), tag, dscp)});
    }
    (*pipes_.remote)->SendBatch(batch);
  }

  test::FakeSocketScript script_;
  test::SocketPipes pipes_;
};

TEST_F(P2PSocketUdpSendTest, NoBufferSpaceIsRetriedAndQueuedPacketsFollow) {
  P2PSocketUdp* socket = MakeFakeSocket();
  ASSERT_TRUE(socket);
  socket->set_send_retry_enabled_for_testing(true);
  const auto retry_results_before =
      base::GetHistogramSamplesForTesting("WebRTC.P2P.UDP.SendRetryResult");
  const int64_t sent_ok = InBucket(kSendResult, 0);
  const int64_t delays = Total(kRetryDelay);
  script_.send_results = {net::ERR_NO_BUFFER_SPACE, net::ERR_NO_BUFFER_SPACE,
                          net::ERR_NO_BUFFER_SPACE};
  SendBatch({1, 2});
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 2; }));
  // Packet 1 four times (three refusals, then sent), then packet 2.
  ASSERT_EQ(script_.sent.size(), 5u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(script_.sent[i], StunMessage(kBindingRequest, 1));
  EXPECT_EQ(script_.sent[4], StunMessage(kBindingRequest, 2));
  // Both completions in one message, in order.
  ASSERT_EQ(pipes_.client.completions.size(), 1u);
  EXPECT_EQ(pipes_.client.completions[0][0].packet_id, 1u);
  EXPECT_EQ(pipes_.client.completions[0][1].packet_id, 2u);
  const auto retry_results =
      base::GetHistogramSamplesForTesting("WebRTC.P2P.UDP.SendRetryResult");
  EXPECT_EQ(retry_results.at(0),
            (retry_results_before.contains(0) ? retry_results_before.at(0) : 0) +
                1);
  // Both packets' results count; only the retried one has a retry delay.
  EXPECT_EQ(InBucket(kSendResult, 0), sent_ok + 2);
  EXPECT_EQ(Total(kRetryDelay), delays + 1);
  EXPECT_EQ(delegate_.destroyed, 0);
}

TEST_F(P2PSocketUdpSendTest, PacketsLostWithTheEmulationAreReportedSentOnlyOnce) {
  const base::RandomToken profile(71, 72);
  const base::RandomToken rule_set(81, 82);
  ThrottlingRegistry::ResetForTesting();
  NetworkConditions conditions;
  conditions.latency_ms = 10000;
  ThrottlingRegistry::ApplyRuleSet(profile, rule_set, {{"", conditions}});
  auto owned = std::make_unique<P2PSocketUdp>(
      &delegate_, std::move(pipes_.client_for_socket),
      std::move(pipes_.receiver_for_socket), &throttler_, &net_log_,
      FakeFactory(&script_), &clock_, nullptr, profile);
  P2PSocketUdp* socket = owned.get();
  delegate_.sockets[socket] = std::move(owned);
  socket->Init(net::test::Loopback(0), 0, 0, P2PHostAndIPEndPoint{},
               net::NetworkAnonymizationKey());
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.created; }));
  socket->set_send_retry_enabled_for_testing(true);
  // Both are reported sent as they enter the emulation.
  SendBatch({1, 2});
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 2; }));
  EXPECT_TRUE(script_.sent.empty());
  // Lost with the emulation: never sent, and not reported again.
  script_.send_results = {net::ERR_NO_BUFFER_SPACE};
  ThrottlingRegistry::ApplyRuleSet(profile, rule_set, {});
  EXPECT_FALSE(socket->intercepted());
  net::test::RunFor(base::TimeDelta::FromMilliseconds(20));
  EXPECT_TRUE(script_.sent.empty());
  EXPECT_EQ(pipes_.client.completion_count(), 2u);
  EXPECT_EQ(delegate_.destroyed, 0);
  ThrottlingRegistry::ResetForTesting();
}

// With "P2PSocketSendRetry" off, a send refused for lack of buffer space
// ends the socket.
TEST_F(P2PSocketUdpSendTest, NoBufferSpaceEndsTheSocketWithoutRetries) {
  base::ScopedFeatureStateForTesting retry("P2PSocketSendRetry", false);
  P2PSocketUdp* socket = MakeFakeSocket();
  ASSERT_TRUE(socket);
  script_.send_results = {net::ERR_NO_BUFFER_SPACE};
  SendBatch({1});
  ASSERT_TRUE(RunUntil([&] { return pipes_.client_closed; }));
  EXPECT_EQ(script_.sent.size(), 1u);
  EXPECT_EQ(pipes_.client.completion_count(), 0u);
}

TEST_F(P2PSocketUdpSendTest, TwelveRetriesAtMostThenTheSocketEnds) {
  P2PSocketUdp* socket = MakeFakeSocket();
  ASSERT_TRUE(socket);
  socket->set_send_retry_enabled_for_testing(true);
  script_.send_results.assign(13, net::ERR_NO_BUFFER_SPACE);
  // 1 + 2 + ... + 2,048 ms of waiting.
  SendBatch({1});
  ASSERT_TRUE(RunUntil([&] { return pipes_.client_closed; }));
  EXPECT_EQ(script_.sent.size(), 13u);
  EXPECT_EQ(pipes_.client.completion_count(), 0u);
}

TEST_F(P2PSocketUdpSendTest, TransientErrorIsTriedTwiceThenTheSendCompletes) {
  ASSERT_TRUE(MakeFakeSocket());
  const int64_t unreachable = InBucket(kSendResult, net::ERR_ADDRESS_UNREACHABLE);
  script_.send_results = {net::ERR_ADDRESS_UNREACHABLE,
                          net::ERR_ADDRESS_UNREACHABLE};
  SendBatch({1});
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 1; }));
  EXPECT_EQ(script_.sent.size(), 2u);
  SendBatch({2});
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 2; }));
  EXPECT_EQ(script_.sent.size(), 3u);
  // The second attempt's result is the packet's one result.
  EXPECT_EQ(InBucket(kSendResult, net::ERR_ADDRESS_UNREACHABLE), unreachable + 1);
  EXPECT_EQ(delegate_.destroyed, 0);
}

TEST_F(P2PSocketUdpSendTest, MarkingChangesOnlyWhenThePacketAsksForANewOne) {
  ASSERT_TRUE(MakeFakeSocket());
  SendBatch({1}, 0);
  SendBatch({2}, 46);
  SendBatch({3}, -1);
  SendBatch({4}, 46);
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 4; }));
  EXPECT_EQ(script_.tos_calls, (std::vector<std::pair<int, int>>{{46, 0}}));
}

// A refused marking is counted under its DSCP and ECN pair and backs off:
// the next change waits 100 ms, and a success ends the back-off.
TEST_F(P2PSocketUdpSendTest, RefusedMarkingsAreCountedAndBackOff) {
  ASSERT_TRUE(MakeFakeSocket());
  const int64_t af41 = InBucket(kTosErrors, 7), other = InBucket(kTosErrors, 1);
  script_.tos_results = {net::ERR_FAILED, net::ERR_FAILED};
  // Each packet is handled before the clock moves on.
  uint64_t tag = 0;
  auto send_at = [&](int64_t after_ms, int32_t dscp) {
    clock_.now = clock_.now + base::TimeDelta::FromMilliseconds(after_ms);
    SendBatch({static_cast<uint8_t>(++tag)}, dscp);
    ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == tag; }));
  };
  send_at(0, 34);    // Refused.
  send_at(99, 34);   // Within the 100 ms back-off: not tried.
  EXPECT_EQ(script_.tos_calls, (std::vector<std::pair<int, int>>{{34, 0}}));
  EXPECT_EQ(InBucket(kTosErrors, 7), af41 + 1);

  send_at(1, 46);    // Refused again: 46 is no named DSCP.
  send_at(199, 46);  // The back-off has doubled.
  send_at(1, 46);    // Applied.
  send_at(0, 46);    // Nothing left to change.
  EXPECT_EQ(script_.tos_calls,
            (std::vector<std::pair<int, int>>{{34, 0}, {46, 0}, {46, 0}}));
  EXPECT_EQ(InBucket(kTosErrors, 1), other + 1);
  EXPECT_EQ(delegate_.destroyed, 0);
}

// Against a real STUN server: coturn's turnserver on the loopback.
class P2PSocketUdpTurnServerTest : public P2PSocketUdpTest {
 protected:
  void SetUp() override {
    P2PSocketUdpTest::SetUp();
    if (!test::TurnServer::Installed())
      GTEST_SKIP() << "turnserver (Debian's coturn) is not installed";
    ASSERT_TRUE(server_.Start()) << "turnserver did not come up";
  }

  // Sends a binding request to the server and waits for its answer, which
  // must be the binding response to that request carrying the socket's own
  // address.
  void BindWithServer(test::SocketPipes* pipes, uint64_t id) {
    const size_t before = pipes->client.received_count();
    const std::vector<uint8_t> request = test::RandomBindingRequest();
    (*pipes->remote)->Send(request, test::InfoTo(server_.address(), id));
    ASSERT_TRUE(RunUntil(
        [&] { return pipes->client.received_count() == before + 1; }));
    const P2PReceivedPacket& answer = pipes->client.batches.back().back();
    EXPECT_EQ(EndpointFromRecord(answer.socket_address), server_.address());
    const std::vector<uint8_t>& bytes = answer.data.bytes;
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_TRUE(std::equal(bytes.begin() + 8, bytes.begin() + 20,
                           request.begin() + 8));
    EXPECT_EQ(test::XorMappedPort(bytes), pipes->client.local_address.port());
  }

  test::TurnServer server_;
};

TEST_F(P2PSocketUdpTurnServerTest, ServerBindingConnectsItRtpBeforeEndsTheSocket) {
  // RTP to the server before any binding ends the socket; nothing is sent.
  test::SocketPipes early;
  MakeBoundSocket(&early);
  (*early.remote)->Send(RtpPacket(1), test::InfoTo(server_.address(), 1));
  ASSERT_TRUE(RunUntil([&] { return early.client_closed; }));
  EXPECT_EQ(delegate_.destroyed, 1);
  EXPECT_EQ(early.client.completion_count(), 0u);

  // The server's binding response connects it: RTP to it then goes out.
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  BindWithServer(&pipes, 2);
  (*pipes.remote)->Send(RtpPacket(3), test::InfoTo(server_.address(), 3));
  ASSERT_TRUE(RunUntil([&] { return pipes.client.completion_count() == 2; }));
  EXPECT_EQ(pipes.client.completions.back()[0].packet_id, 3u);
  EXPECT_FALSE(pipes.client_closed);
  EXPECT_EQ(delegate_.destroyed, 1);
}

TEST_F(P2PSocketUdpTurnServerTest, TcpdumpOnLoopbackSeesDscp46) {
  constexpr char kTcpdump[] = "/usr/bin/tcpdump";
  if (geteuid() != 0) GTEST_SKIP() << "capturing on lo needs root";
  if (access(kTcpdump, X_OK) != 0) GTEST_SKIP() << "tcpdump is not installed";
  test::SocketPipes pipes;
  MakeBoundSocket(&pipes);
  const uint16_t local = pipes.client.local_address.port();
  // One packet from this socket to the server whose DSCP bits say 46.
  base::PeerProcessForTesting tcpdump;
  base::LaunchOptions options;
  options.own_process_group = true;
  ASSERT_TRUE(tcpdump.Start(
      {"/usr/bin/timeout", "-s", "KILL", "30", kTcpdump, "-i", "lo", "-n", "-l",
       "-v", "-c", "1",
       "udp and src port " + std::to_string(local) + " and dst port " +
           std::to_string(server_.port()) + " and ip[1] & 252 = 184"},
      options));
  // tcpdump says nothing on standard output before it captures, so the
  // socket sends marked binding requests until it reports one.
  std::optional<std::string> header;
  for (uint64_t id = 1; id <= 400 && !header; ++id) {
    (*pipes.remote)->Send(test::RandomBindingRequest(),
                          test::InfoTo(server_.address(), id, 46));
    ASSERT_TRUE(RunUntil([&] { return pipes.client.completion_count() == id; }));
    header = tcpdump.ReadLine(base::TimeDelta::FromMilliseconds(50));
  }
  kill(-tcpdump.process().Pid(), SIGKILL);
  ASSERT_TRUE(header) << "tcpdump saw no packet with DSCP 46";
  EXPECT_NE(header->find("tos 0xb8"), std::string::npos) << *header;
  // The server answered the marked requests.
  EXPECT_TRUE(RunUntil([&] { return pipes.client.received_count() >= 1; }));
  EXPECT_EQ(delegate_.destroyed, 0);
}

// A socket made with a throttling profile token: its traffic passes the
// profile's interceptor, which the throttling registry keeps while the
// profile has catch-all conditions. Real sockets on the loopback; the
// interceptor runs on the real clock so that its timers fire on the IO
// loop.
class P2PSocketUdpThrottledTest : public testing::Test {
 protected:
  static constexpr base::RandomToken kProfile{31, 32};
  static constexpr base::RandomToken kRuleSet{41, 42};

  void SetUp() override {
    lumo::test::UseCoreThunks();
    ThrottlingRegistry::ResetForTesting();
    SetConditions(NetworkConditions());
    auto socket = std::make_unique<P2PSocketUdp>(
        &delegate_, std::move(pipes_.client_for_socket),
        std::move(pipes_.receiver_for_socket), &throttler_, &net_log_,
        P2PSocketUdp::DatagramServerSocketFactory(), nullptr, nullptr,
        kProfile);
    socket_ = socket.get();
    delegate_.sockets[socket_] = std::move(socket);
    ASSERT_TRUE(socket_->intercepted());
    socket_->Init(net::test::Loopback(0), 0, 0, P2PHostAndIPEndPoint{},
                  net::NetworkAnonymizationKey());
    ASSERT_TRUE(RunUntil([&] { return pipes_.client.created; }));
  }
  void TearDown() override { ThrottlingRegistry::ResetForTesting(); }

  static void SetConditions(const NetworkConditions& conditions) {
    ThrottlingRegistry::ApplyRuleSet(kProfile, kRuleSet, {{"", conditions}});
  }
  static void ClearConditions() {
    ThrottlingRegistry::ApplyRuleSet(kProfile, kRuleSet, {});
  }

  void Send(const std::vector<uint8_t>& packet, uint64_t id) {
    (*pipes_.remote)->Send(packet, test::InfoTo(peer_.address(), id));
  }

  test::CoreThunks thunks_;
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  StunMessageThrottler throttler_{
      base::DefaultClocks::Get<base::MonotonicClockSource>()};
  net::NetLog net_log_;
  test::OwningDelegate delegate_;
  test::SocketPipes pipes_;
  UdpPeer peer_;
  P2PSocketUdp* socket_ = nullptr;
};

TEST_F(P2PSocketUdpThrottledTest, TheTokenRegistersTheSourceForTheSocketsLife) {
  const uint32_t source = socket_->sourced_net_log().source().id;
  EXPECT_NE(source, net::NetLogSource::kInvalidId);
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(source), kProfile);
  EXPECT_NE(ThrottlingRegistry::FindPeerToPeerInterceptor(source), nullptr);

  // A socket of a profile without conditions is registered under it while
  // it lives, and its traffic stays direct.
  test::SocketPipes other_pipes;
  uint32_t other_source = net::NetLogSource::kInvalidId;
  {
    P2PSocketUdp other(
        &delegate_, std::move(other_pipes.client_for_socket),
        std::move(other_pipes.receiver_for_socket), &throttler_, &net_log_,
        P2PSocketUdp::DatagramServerSocketFactory(), nullptr, nullptr,
        base::RandomToken(5, 6));
    other_source = other.sourced_net_log().source().id;
    EXPECT_NE(other_source, source);
    EXPECT_EQ(ThrottlingRegistry::ProfileForSource(other_source),
              base::RandomToken(5, 6));
    EXPECT_FALSE(other.intercepted());
  }
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(other_source), std::nullopt);

  // Destroying the socket ends its registration.
  pipes_.remote.reset();
  ASSERT_TRUE(RunUntil([&] { return delegate_.destroyed == 1; }));
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(source), std::nullopt);
}

TEST_F(P2PSocketUdpThrottledTest, LatencyDelaysBothDirections) {
  NetworkConditions conditions;
  conditions.latency_ms = 100;
  SetConditions(conditions);
  const base::TimeDelta latency = base::TimeDelta::FromMilliseconds(100);

  base::MonotonicTime start = base::MonotonicNow();
  peer_.SendTo(pipes_.client.local_address, StunMessage(kBindingRequest, 1));
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.received_count() == 1; }));
  EXPECT_GE(base::MonotonicNow() - start, latency);
  const P2PReceivedPacket& received = pipes_.client.batches[0][0];
  EXPECT_EQ(received.data.bytes, StunMessage(kBindingRequest, 1));
  // Stamped with the time it left the emulated network.
  EXPECT_GE(received.timestamp.microseconds,
            start.SinceOrigin().InMicroseconds() + latency.InMicroseconds());

  // The peer is connected, so RTP may go to it; the client hears of the
  // send at once, the peer gets it a latency later.
  start = base::MonotonicNow();
  Send(RtpPacket(2), 2);
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 1; }));
  EXPECT_FALSE(peer_.TryReceive());
  EXPECT_EQ(peer_.Receive(), RtpPacket(2));
  EXPECT_GE(base::MonotonicNow() - start, latency);
  EXPECT_EQ(pipes_.client.completions[0][0].packet_id, 2u);
}

TEST_F(P2PSocketUdpThrottledTest, OfflineOrLossyPacketsAreCompleted) {
  struct Case {
    const char* name;
    bool offline;
    double loss;
  } cases[] = {{"offline", true, 0}, {"all lost", false, 100}};
  uint8_t tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkConditions conditions;
    conditions.offline = c.offline;
    conditions.packet_loss = c.loss;
    SetConditions(conditions);
    const size_t completed = pipes_.client.completion_count();
    const size_t received = pipes_.client.received_count();
    // Out: completed towards the client, nothing on the wire.
    ++tag;
    Send(StunMessage(kBindingRequest, tag), tag);
    ASSERT_TRUE(RunUntil(
        [&] { return pipes_.client.completion_count() == completed + 1; }));
    // In: the binding request still connects its sender (the socket's own
    // checks run first) but is not delivered.
    const size_t dumps = delegate_.dumps.size();
    peer_.SendTo(pipes_.client.local_address,
                 StunMessage(kBindingRequest, tag));
    ASSERT_TRUE(RunUntil([&] { return delegate_.dumps.size() == dumps + 1; }));
    EXPECT_TRUE(delegate_.dumps.back().second);

    // Back to no emulation: the next packets are the first to arrive.
    SetConditions(NetworkConditions());
    ++tag;
    Send(StunMessage(kBindingRequest, tag), tag);
    EXPECT_EQ(peer_.Receive(), StunMessage(kBindingRequest, tag));
    peer_.SendTo(pipes_.client.local_address, RtpPacket(tag));
    ASSERT_TRUE(RunUntil(
        [&] { return pipes_.client.received_count() == received + 1; }));
    EXPECT_EQ(pipes_.client.batches.back().back().data.bytes, RtpPacket(tag));
  }
}

TEST_F(P2PSocketUdpThrottledTest, ClearedConditionsLoseHeldPackets) {
  NetworkConditions conditions;
  conditions.latency_ms = 10000;
  SetConditions(conditions);
  Send(StunMessage(kBindingRequest, 1), 1);
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 1; }));
  net::test::RunFor(base::TimeDelta::FromMilliseconds(20));
  EXPECT_FALSE(peer_.TryReceive());
  // The held packet is lost with the conditions; the socket then sends
  // directly and completes after the send.
  ClearConditions();
  EXPECT_FALSE(socket_->intercepted());
  Send(StunMessage(kBindingRequest, 2), 2);
  EXPECT_EQ(peer_.Receive(), StunMessage(kBindingRequest, 2));
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 2; }));
  EXPECT_FALSE(peer_.TryReceive());
}

TEST_F(P2PSocketUdpThrottledTest, SocketDestroyedWithPacketsInFlight) {
  NetworkConditions conditions;
  conditions.latency_ms = 50;
  SetConditions(conditions);
  Send(StunMessage(kBindingRequest, 1), 1);
  peer_.SendTo(pipes_.client.local_address, StunMessage(kBindingRequest, 9));
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 1; }));
  // Closing the socket's pipe destroys it; the timers then find nothing.
  pipes_.remote.reset();
  ASSERT_TRUE(RunUntil([&] { return delegate_.destroyed == 1; }));
  net::test::RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_FALSE(peer_.TryReceive());
  EXPECT_EQ(pipes_.client.received_count(), 0u);
}

}  // namespace
}  // namespace network
