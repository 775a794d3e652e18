#include "services/network/p2p/throttling_p2p_network_interceptor.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/socket/socket_test_support.h"
#include "services/network/p2p/p2p_test_util.h"

namespace network {
namespace {

using p2p::ThrottlingP2PNetworkInterceptor;

using test::RtpPacket;
using test::RunUntil;
using test::StunMessage;
using test::UdpPeer;

constexpr uint16_t kBindingRequest = 0x0001;

// Real sockets on the loopback; the interceptor runs on the real clock so
// that its timers fire on the IO loop.
class ThrottlingP2PNetworkInterceptorTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    interceptor_ = std::make_unique<ThrottlingP2PNetworkInterceptor>();
    auto socket = std::make_unique<P2PSocketUdp>(
        &delegate_, std::move(pipes_.client_for_socket),
        std::move(pipes_.receiver_for_socket), &throttler_, &net_log_,
        P2PSocketUdp::DatagramServerSocketFactory(), nullptr, nullptr,
        interceptor_.get());
    socket_ = socket.get();
    delegate_.sockets[socket_] = std::move(socket);
    socket_->Init(net::test::Loopback(0), 0, 0, P2PHostAndIPEndPoint{},
                  net::NetworkAnonymizationKey());
    ASSERT_TRUE(RunUntil([&] { return pipes_.client.created; }));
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
  std::unique_ptr<ThrottlingP2PNetworkInterceptor> interceptor_;
  P2PSocketUdp* socket_ = nullptr;
};

TEST_F(ThrottlingP2PNetworkInterceptorTest, LatencyDelaysBothDirections) {
  NetworkConditions conditions;
  conditions.latency = 100;
  interceptor_->UpdateConditions(conditions);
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

TEST_F(ThrottlingP2PNetworkInterceptorTest, OfflineOrLossyPacketsAreCompleted) {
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
    interceptor_->UpdateConditions(conditions);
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
    peer_.SendTo(pipes_.client.local_address, StunMessage(kBindingRequest, tag));
    ASSERT_TRUE(RunUntil([&] { return delegate_.dumps.size() == dumps + 1; }));
    EXPECT_TRUE(delegate_.dumps.back().second);

    // Back to no emulation: the next packets are the first to arrive.
    interceptor_->UpdateConditions(NetworkConditions());
    ++tag;
    Send(StunMessage(kBindingRequest, tag), tag);
    EXPECT_EQ(peer_.Receive(), StunMessage(kBindingRequest, tag));
    peer_.SendTo(pipes_.client.local_address, RtpPacket(tag));
    ASSERT_TRUE(RunUntil(
        [&] { return pipes_.client.received_count() == received + 1; }));
    EXPECT_EQ(pipes_.client.batches.back().back().data.bytes, RtpPacket(tag));
  }
}

TEST_F(ThrottlingP2PNetworkInterceptorTest, SocketsGoDirectOnceItIsGone) {
  NetworkConditions conditions;
  conditions.latency = 100;
  interceptor_->UpdateConditions(conditions);
  Send(StunMessage(kBindingRequest, 1), 1);
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 1; }));
  // The queued packet is lost with the interceptor; the socket then sends
  // directly and completes after the send.
  interceptor_.reset();
  Send(StunMessage(kBindingRequest, 2), 2);
  EXPECT_EQ(peer_.Receive(), StunMessage(kBindingRequest, 2));
  ASSERT_TRUE(RunUntil([&] { return pipes_.client.completion_count() == 2; }));
  net::test::RunFor(base::TimeDelta::FromMilliseconds(150));
  EXPECT_FALSE(peer_.TryReceive());
}

TEST_F(ThrottlingP2PNetworkInterceptorTest, SocketDestroyedWithPacketsInFlight) {
  NetworkConditions conditions;
  conditions.latency = 50;
  interceptor_->UpdateConditions(conditions);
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
