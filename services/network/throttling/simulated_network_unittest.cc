/*
 * Checks timing, the queue limit, loss and config changes of the simulated network with
 * hand-picked times, so no clock or task runner is needed. The tests enqueue packets written as
 * {size, send time, id} and then ask for those due at a chosen time.
 */
#include "services/network/throttling/simulated_network.h"

#include <gtest/gtest.h>

namespace network {
namespace {

TEST(SimulatedNetworkTest, DefaultConfigDeliversAtOnce) {
  SimulatedNetwork network{SimulatedNetworkConfig()};
  EXPECT_FALSE(network.NextDeliveryTimeUs());
  ASSERT_TRUE(network.EnqueuePacket({1200, 5000, 7}));
  // Without delay or a capacity limit, a packet is due at its own send time.
  EXPECT_EQ(network.NextDeliveryTimeUs(), 5000);
  std::vector<DeliveredPacket> out = network.DequeueDeliverablePackets(5000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].id, 7u);
  EXPECT_EQ(out[0].receive_time_us, 5000);
  EXPECT_FALSE(network.NextDeliveryTimeUs());
}

TEST(SimulatedNetworkTest, LatencyAndCapacity) {
  SimulatedNetworkConfig config;
  config.queue_delay_ms = 100;
  config.link_capacity_bps = 1000000;  // 125,000 bytes per second
  SimulatedNetwork network(config);
  ASSERT_TRUE(network.EnqueuePacket({1250, 0, 1}));
  ASSERT_TRUE(network.EnqueuePacket({1250, 0, 2}));
  // 10 ms on the link each, then 100 ms of delay.
  EXPECT_EQ(network.NextDeliveryTimeUs(), 110000);
  // The due time is inclusive: nothing comes out 1 µs early, and the first packet comes out
  // exactly at 110,000 µs.
  EXPECT_TRUE(network.DequeueDeliverablePackets(109999).empty());
  std::vector<DeliveredPacket> first = network.DequeueDeliverablePackets(110000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].id, 1u);
  EXPECT_EQ(network.NextDeliveryTimeUs(), 120000);
  std::vector<DeliveredPacket> second = network.DequeueDeliverablePackets(200000);
  ASSERT_EQ(second.size(), 1u);
  // The packet is fetched at 200 ms but reports the time it was due: 20 ms to leave the link
  // behind the first packet, plus 100 ms.
  EXPECT_EQ(second[0].receive_time_us, 120000);
}

TEST(SimulatedNetworkTest, QueueLengthRefusesPackets) {
  SimulatedNetworkConfig config;
  config.queue_length_packets = 2;
  config.link_capacity_bps = 8000;  // one 1,000-byte packet per second
  SimulatedNetwork network(config);
  EXPECT_TRUE(network.EnqueuePacket({1000, 0, 1}));
  EXPECT_TRUE(network.EnqueuePacket({1000, 0, 2}));
  // The first two leave the link at 1 s and 2 s, so at time 0 both still count as waiting.
  EXPECT_FALSE(network.EnqueuePacket({1000, 0, 3}));
  // Once the first has left the link there is room again.
  EXPECT_TRUE(network.EnqueuePacket({1000, 1000000, 4}));
}

TEST(SimulatedNetworkTest, LossIsSeededAndComplete) {
  SimulatedNetworkConfig all_lost;
  all_lost.loss_percent = 100;
  SimulatedNetwork lossy(all_lost);
  for (uint64_t id = 0; id < 20; ++id) ASSERT_TRUE(lossy.EnqueuePacket({100, 0, id}));
  for (const DeliveredPacket& p : lossy.DequeueDeliverablePackets(0))
    EXPECT_EQ(p.receive_time_us, -1) << p.id;

  SimulatedNetworkConfig half;
  half.loss_percent = 50;
  // Each run builds a new network with the same default seed, so both runs must lose the same
  // packets.
  auto run = [&half] {
    SimulatedNetwork network(half);
    for (uint64_t id = 0; id < 200; ++id)
      EXPECT_TRUE(network.EnqueuePacket({100, 0, id}));
    std::vector<bool> lost;
    for (const DeliveredPacket& p : network.DequeueDeliverablePackets(0))
      lost.push_back(p.receive_time_us == -1);
    return lost;
  };
  std::vector<bool> a = run();
  EXPECT_EQ(a, run());
  const auto lost_count = std::count(a.begin(), a.end(), true);
  // About 100 of 200 losses are expected, with a standard deviation near 7, so these bounds are
  // wide.
  EXPECT_GT(lost_count, 60);
  EXPECT_LT(lost_count, 140);
}

TEST(SimulatedNetworkTest, NewConfigAppliesToLaterPackets) {
  SimulatedNetwork network{SimulatedNetworkConfig()};
  ASSERT_TRUE(network.EnqueuePacket({10, 0, 1}));
  SimulatedNetworkConfig slow;
  slow.queue_delay_ms = 50;
  network.SetConfig(slow);
  ASSERT_TRUE(network.EnqueuePacket({10, 0, 2}));
  // The first packet keeps the due time of 0 it got before the config changed.
  std::vector<DeliveredPacket> now = network.DequeueDeliverablePackets(0);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].id, 1u);
  EXPECT_EQ(network.NextDeliveryTimeUs(), 50000);
}

}  // namespace
}  // namespace network
