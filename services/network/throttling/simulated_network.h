// A simulated one-way network for emulated network conditions. Packets
// enter with their size and send time, wait in a queue for a link of
// limited capacity (or none), travel with a fixed delay, and are lost at
// random with a given percentage drawn from a seeded source, so that a run
// repeats exactly. All times are in microseconds on the caller's clock.

#ifndef SERVICES_NETWORK_THROTTLING_SIMULATED_NETWORK_H_
#define SERVICES_NETWORK_THROTTLING_SIMULATED_NETWORK_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <vector>

namespace network {

struct SimulatedNetworkConfig {
  // Packets that may wait for the link; 0 for no limit.
  int32_t queue_length_packets = 0;
  int64_t queue_delay_ms = 0;
  // Bits per second; none for an unlimited link.
  std::optional<int64_t> link_capacity_bps;
  double loss_percent = 0;
  bool allow_reordering = false;
  // No burst model is offered: always -1.
  int32_t avg_burst_loss_length = -1;
};

struct SimulatedPacket {
  size_t size = 0;
  int64_t send_time_us = 0;
  uint64_t id = 0;
};

struct DeliveredPacket {
  // -1 when the network lost the packet.
  int64_t receive_time_us = -1;
  uint64_t id = 0;
};

class SimulatedNetwork {
 public:
  explicit SimulatedNetwork(SimulatedNetworkConfig config, uint64_t random_seed = 1);
  SimulatedNetwork(const SimulatedNetwork&) = delete;
  SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;
  ~SimulatedNetwork();

  // Applies to packets enqueued from now on.
  void SetConfig(const SimulatedNetworkConfig& config);
  const SimulatedNetworkConfig& config() const { return config_; }

  // False when the queue is full; the packet is then not kept.
  [[nodiscard]] bool EnqueuePacket(const SimulatedPacket& packet);
  // The packets due by `now_us`, in delivery order; lost ones carry -1.
  std::vector<DeliveredPacket> DequeueDeliverablePackets(int64_t now_us);
  // When the earliest packet is due, if any is in the network.
  std::optional<int64_t> NextDeliveryTimeUs() const;

 private:
  struct InFlight {
    int64_t leaves_link_us = 0;
    int64_t due_us = 0;
    bool lost = false;
    uint64_t id = 0;
  };

  SimulatedNetworkConfig config_;
  std::mt19937_64 random_;
  // In order of entry.
  std::deque<InFlight> in_flight_;
  int64_t link_free_at_us_ = 0;
  int64_t last_due_us_ = 0;
};

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_SIMULATED_NETWORK_H_
