#include "services/network/throttling/throttling_p2p_network_interceptor.h"

#include <cmath>
#include <cstdint>

namespace network {

namespace {

SimulatedNetworkConfig ConfigFor(const ThrottlingConditions& conditions) {
  SimulatedNetworkConfig config;
  config.queue_length_packets = conditions.packet_queue_length > 0
                                    ? conditions.packet_queue_length
                                    : 0;
  config.queue_delay_ms = static_cast<int64_t>(
      std::llround(std::fmin(conditions.latency_ms, 1e12)));
  if (conditions.upload_throughput > 0) {
    config.link_capacity_bps = static_cast<int64_t>(
        std::fmin(conditions.upload_throughput * 8, 9e18));
  }
  config.loss_percent =
      conditions.offline ? 100 : std::fmin(conditions.packet_loss, 100);
  config.allow_reordering = conditions.packet_reordering;
  return config;
}

}  // namespace

ThrottlingP2PNetworkInterceptor::ThrottlingP2PNetworkInterceptor()
    : network_(ConfigFor(conditions_)) {}

ThrottlingP2PNetworkInterceptor::~ThrottlingP2PNetworkInterceptor() = default;

void ThrottlingP2PNetworkInterceptor::UpdateConditions(
    const ThrottlingConditions& conditions) {
  conditions_ = conditions;
  network_.SetConfig(ConfigFor(conditions_));
}

}  // namespace network
