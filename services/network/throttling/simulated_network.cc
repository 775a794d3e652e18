/*
 * Settles the fate of each accepted packet when it is enqueued: when it leaves the link, when it
 * is due and whether it is lost. Dequeueing merely collects entries whose due time has come, so a
 * later config change leaves packets in flight as they were. The time the link becomes free and
 * the latest due time carry over from packet to packet, so results depend on the order of enqueue
 * calls. No clock is read; time comes in through the arguments.
 */
#include "services/network/throttling/simulated_network.h"

#include <algorithm>

namespace network {

SimulatedNetwork::SimulatedNetwork(SimulatedNetworkConfig config, uint64_t random_seed)
    : config_(config), random_(random_seed) {}

SimulatedNetwork::~SimulatedNetwork() = default;

void SimulatedNetwork::SetConfig(const SimulatedNetworkConfig& config) {
  config_ = config;
}

bool SimulatedNetwork::EnqueuePacket(const SimulatedPacket& packet) {
  const int64_t now = packet.send_time_us;
  if (config_.queue_length_packets > 0) {
    // Packets that have not yet left the link are still queued.
    auto waiting = std::count_if(in_flight_.begin(), in_flight_.end(),
                                 [now](const InFlight& p) { return p.leaves_link_us > now; });
    // Refusal comes before any state changes, so a refused packet takes no link time and no random
    // draw.
    if (waiting >= config_.queue_length_packets) return false;
  }
  int64_t transmit_us = 0;
  if (config_.link_capacity_bps && *config_.link_capacity_bps > 0) {
    // Rounded up so that a packet never leaves before its last bit.
    const __int128 bits = static_cast<__int128>(packet.size) * 8 * 1000000;
    // 1,250 bytes at 1,000,000 bits per second take exactly 10,000 µs; 1 byte at 3 bits per second
    // takes 2,666,667 µs.
    transmit_us = static_cast<int64_t>((bits + *config_.link_capacity_bps - 1) /
                                       *config_.link_capacity_bps);
  }
  InFlight entry;
  entry.id = packet.id;
  entry.leaves_link_us = std::max(now, link_free_at_us_) + transmit_us;
  link_free_at_us_ = entry.leaves_link_us;
  entry.due_us = entry.leaves_link_us + config_.queue_delay_ms * 1000;
  // After the delay is lowered, a packet computed as due at 20 ms still waits for an earlier one
  // due at 100 ms, and ties keep their order of entry.
  if (!config_.allow_reordering) entry.due_us = std::max(entry.due_us, last_due_us_);
  last_due_us_ = std::max(last_due_us_, entry.due_us);
  if (config_.loss_percent > 0) {
    std::uniform_real_distribution<double> percent(0.0, 100.0);
    entry.lost = percent(random_) < config_.loss_percent;
  }
  in_flight_.push_back(entry);
  return true;
}

std::vector<DeliveredPacket> SimulatedNetwork::DequeueDeliverablePackets(int64_t now_us) {
  std::vector<InFlight> due;
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (it->due_us <= now_us) {
      due.push_back(*it);
      it = in_flight_.erase(it);
    } else {
      ++it;
    }
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const InFlight& a, const InFlight& b) { return a.due_us < b.due_us; });
  std::vector<DeliveredPacket> delivered;
  delivered.reserve(due.size());
  for (const InFlight& packet : due)
    delivered.push_back({packet.lost ? -1 : packet.due_us, packet.id});
  return delivered;
}

std::optional<int64_t> SimulatedNetwork::NextDeliveryTimeUs() const {
  if (in_flight_.empty()) return std::nullopt;
  // Due times need not rise with entry order when reordering is allowed, so the whole queue is
  // searched. Lost packets count too.
  return std::min_element(in_flight_.begin(), in_flight_.end(),
                          [](const InFlight& a, const InFlight& b) {
                            return a.due_us < b.due_us;
                          })
      ->due_us;
}

}  // namespace network
