/*
 * Drives the interceptor on mock time with a recording socket in place of a UDP socket, so delay,
 * capacity, loss and teardown can be checked to the millisecond. Each test sets conditions first,
 * because they apply only to packets that enter the networks afterwards, then enqueues packets and
 * moves the clock. The socket notes completions, sends and receipts separately, which lets a test
 * tell what the client was told from what left the emulated network.
 */
#include "services/network/throttling/throttling_p2p_network_interceptor.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include <gtest/gtest.h>

namespace network {
namespace {

// A registered socket that records what the interceptor hands it, with
// the mock time of each hand-over.
class RecordingSocket : public ThrottlingP2PNetworkInterceptor::Socket {
 public:
  explicit RecordingSocket(base::MockTimeEnvironment* env) : env_(env) {}
  ~RecordingSocket() override = default;

  void SendCompletionNow(const lumom::P2PSendPacketMetrics& metrics) override {
    completions.push_back(metrics);
  }
  void SendFromInterceptor(const PendingPacket& packet) override {
    // The time is read at the hand-over, so a test can subtract its start time and get the delay
    // the packet had.
    sent.push_back({packet.id, env_->NowTicks()});
  }
  void ReceiveFromInterceptor(const lumom::P2PReceivedPacket& packet) override {
    // Keeps the timestamp found in the packet rather than the mock time, since the interceptor is
    // expected to rewrite it.
    received.push_back({packet.data.bytes, packet.timestamp.microseconds});
  }
  void ForgetInterceptor() override { forgotten = true; }

  struct Sent {
    uint64_t id;
    base::MonotonicTime at;
  };
  struct Received {
    std::vector<uint8_t> bytes;
    int64_t timestamp_us;
  };
  std::vector<lumom::P2PSendPacketMetrics> completions;
  std::vector<Sent> sent;
  std::vector<Received> received;
  bool forgotten = false;

 private:
  base::MockTimeEnvironment* const env_;
};

// `id` and `rtc_packet_id` are separate numbers and a completion carries both, so a test that
// checks them should pass different values, such as 7 and 70.
PendingPacket Packet(uint64_t id, size_t size, int32_t rtc_packet_id = 0) {
  lumom::P2PSendOptions options;
  options.packet_id = rtc_packet_id;
  return PendingPacket(net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 9),
                       std::vector<uint8_t>(size, 0x80), options, id);
}

// Three bytes, all equal to `tag`; `timestamp_us` is the arrival time before emulation.
lumom::P2PReceivedPacket Incoming(uint8_t tag, int64_t timestamp_us) {
  lumom::P2PReceivedPacket packet;
  packet.data.bytes = {tag, tag, tag};
  packet.timestamp.microseconds = timestamp_us;
  return packet;
}

// Time stands still until the test moves it; the interceptor's timers run
// on the mock runner.
class ThrottlingP2PNetworkInterceptorTest : public testing::Test {
 protected:
  ThrottlingP2PNetworkInterceptorTest() {
    // Only the clock is passed, so the timers run on the sequence the interceptor is made on.
    interceptor_ = std::make_unique<ThrottlingP2PNetworkInterceptor>(
        env_.GetMockTickClock());
    interceptor_->AddSocket(&socket_);
  }
  ~ThrottlingP2PNetworkInterceptorTest() override {
    // A test may have destroyed the interceptor already. Otherwise the socket must leave while
    // both still exist, as the interceptor holds a plain pointer to it.
    if (interceptor_) interceptor_->RemoveSocket(&socket_);
  }

  int64_t NowUs() const {
    // The same scale as a packet's timestamp: microseconds since the tick origin.
    return env_.NowTicks().SinceOrigin().InMicroseconds();
  }
  void Advance(int64_t ms) {
    env_.FastForwardBy(base::TimeDelta::FromMilliseconds(ms));
  }

  // Declared first and so destroyed last: the socket keeps a pointer to it and the interceptor
  // uses its clock.
  base::MockTimeEnvironment env_;
  RecordingSocket socket_{&env_};
  std::unique_ptr<ThrottlingP2PNetworkInterceptor> interceptor_;
};

TEST_F(ThrottlingP2PNetworkInterceptorTest, LatencyDelaysBothDirections) {
  NetworkConditions conditions;
  conditions.latency_ms = 100;
  interceptor_->UpdateConditions(conditions);
  const base::MonotonicTime start = env_.NowTicks();

  interceptor_->EnqueueSend(Packet(7, 100, 70), &socket_);
  interceptor_->EnqueueReceive(Incoming(1, NowUs()), &socket_);
  // The client hears of the send at once, stamped with the entry time.
  ASSERT_EQ(socket_.completions.size(), 1u);
  EXPECT_EQ(socket_.completions[0].packet_id, 7u);
  EXPECT_EQ(socket_.completions[0].rtc_packet_id, 70);
  EXPECT_EQ(socket_.completions[0].send_time_ms,
            static_cast<uint64_t>(start.SinceOrigin().InMilliseconds()));

  // One millisecond short of the latency nothing may have left; the next step reaches exactly 100
  // ms and both timers are due.
  Advance(99);
  EXPECT_TRUE(socket_.sent.empty());
  EXPECT_TRUE(socket_.received.empty());
  Advance(1);
  ASSERT_EQ(socket_.sent.size(), 1u);
  EXPECT_EQ(socket_.sent[0].at - start, base::TimeDelta::FromMilliseconds(100));
  ASSERT_EQ(socket_.received.size(), 1u);
  // Stamped with the time it left the emulated network.
  EXPECT_EQ(socket_.received[0].timestamp_us,
            start.SinceOrigin().InMicroseconds() + 100000);
}

TEST_F(ThrottlingP2PNetworkInterceptorTest, UploadThroughputIsTheLinkCapacity) {
  // 125,000 bytes per second: a 1,000,000 bit/s link on which 1,250 bytes
  // take 10 ms, so a second packet waits for the first.
  NetworkConditions conditions;
  conditions.upload_throughput = 125000;
  interceptor_->UpdateConditions(conditions);
  // Throughput is in bytes and capacity in bits per second: 125,000 * 8 = 1,000,000. The download
  // side was not set, so the receive network has no capacity limit.
  EXPECT_EQ(interceptor_->send_network().config().link_capacity_bps, 1000000);
  EXPECT_EQ(interceptor_->receive_network().config().link_capacity_bps,
            std::nullopt);
  const base::MonotonicTime start = env_.NowTicks();
  interceptor_->EnqueueSend(Packet(1, 1250), &socket_);
  interceptor_->EnqueueSend(Packet(2, 1250), &socket_);
  // Both sends are reported before any time passes, although the second packet leaves only after
  // 20 ms.
  EXPECT_EQ(socket_.completions.size(), 2u);
  env_.FastForwardUntilNoTasksRemain();
  ASSERT_EQ(socket_.sent.size(), 2u);
  EXPECT_EQ(socket_.sent[0].at - start, base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(socket_.sent[1].at - start, base::TimeDelta::FromMilliseconds(20));
}

TEST_F(ThrottlingP2PNetworkInterceptorTest, OfflineOrLostPacketsAreCompleted) {
  struct Case {
    const char* name;
    bool offline;
    double loss;
  } cases[] = {{"offline", true, 0}, {"all lost", false, 100}};
  // Runs on across the cases: 1 to 10 offline, then 11 to 20 with full loss.
  uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkConditions conditions;
    conditions.offline = c.offline;
    conditions.packet_loss = c.loss;
    conditions.latency_ms = 5;
    interceptor_->UpdateConditions(conditions);
    const size_t completed = socket_.completions.size();
    for (int i = 0; i < 10; ++i) {
      interceptor_->EnqueueSend(Packet(++id, 50), &socket_);
      interceptor_->EnqueueReceive(Incoming(1, NowUs()), &socket_);
    }
    EXPECT_EQ(socket_.completions.size(), completed + 10);
    // Far beyond the 5 ms latency, so a packet that was merely delayed would have shown up.
    Advance(1000);
    EXPECT_TRUE(socket_.sent.empty());
    EXPECT_TRUE(socket_.received.empty());
  }
}

TEST_F(ThrottlingP2PNetworkInterceptorTest, RemovedSocketsAndDestructionDrop) {
  NetworkConditions conditions;
  conditions.latency_ms = 50;
  interceptor_->UpdateConditions(conditions);
  RecordingSocket other(&env_);
  interceptor_->AddSocket(&other);
  interceptor_->EnqueueSend(Packet(1, 50), &other);
  interceptor_->EnqueueReceive(Incoming(1, 0), &other);
  interceptor_->EnqueueSend(Packet(2, 50), &socket_);
  // A removed socket's packets are dropped; the timers fire harmlessly.
  interceptor_->RemoveSocket(&other);
  // Both packets of the removed socket come due here together with packet 2, which must still be
  // sent.
  Advance(50);
  EXPECT_TRUE(other.sent.empty());
  EXPECT_TRUE(other.received.empty());
  ASSERT_EQ(socket_.sent.size(), 1u);

  // Destruction loses what is queued and lets the sockets go direct.
  interceptor_->EnqueueSend(Packet(3, 50), &socket_);
  interceptor_.reset();
  EXPECT_TRUE(socket_.forgotten);
  // It left before the destruction, so it is no longer among the sockets that are told.
  EXPECT_FALSE(other.forgotten);
  // Runs whatever is still scheduled; packet 3 must not appear, so the count stays at 1.
  env_.FastForwardUntilNoTasksRemain();
  EXPECT_EQ(socket_.sent.size(), 1u);
}

}  // namespace
}  // namespace network
