/*
 * Normalizes the numeric limits once, at construction, so that code reading the conditions can
 * take 0 to mean that a limit is not set.
 */
#include "services/network/throttling/throttling_conditions.h"

#include <utility>

namespace network {

namespace {

// Negative values, and values that are not numbers, count as 0.
double AtLeastZero(double value) { return value > 0 ? value : 0; }

}  // namespace

// The packet queue length is stored as given; only the four floating-point settings are raised to
// 0.
ThrottlingConditions::ThrottlingConditions(
    bool offline, double latency_ms, double download_throughput,
    double upload_throughput, double packet_loss, int32_t packet_queue_length,
    bool packet_reordering, std::optional<base::RandomToken> rule_id)
    : offline(offline),
      latency_ms(AtLeastZero(latency_ms)),
      download_throughput(AtLeastZero(download_throughput)),
      upload_throughput(AtLeastZero(upload_throughput)),
      packet_loss(AtLeastZero(packet_loss)),
      packet_queue_length(packet_queue_length),
      packet_reordering(packet_reordering),
      rule_id(std::move(rule_id)) {}

// Offline yields false even with limits set, so callers must check `offline` separately. The rule
// id has no influence.
bool ThrottlingConditions::IsThrottling() const {
  return !offline && (latency_ms != 0 || download_throughput != 0 ||
                      upload_throughput != 0 || packet_loss != 0 ||
                      packet_queue_length != 0 || packet_reordering);
}

}  // namespace network
