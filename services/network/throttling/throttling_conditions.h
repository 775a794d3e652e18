// The emulated network conditions of one throttling rule: offline, added
// latency, limited throughput in either direction and the packet-level
// settings that peer-to-peer traffic uses.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_CONDITIONS_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_CONDITIONS_H_

#include <cstdint>
#include <optional>

#include "base/token.h"

namespace network {

struct ThrottlingConditions {
  // Not offline, nothing limited.
  ThrottlingConditions() = default;
  // Negative latency, throughputs and packet loss become 0.
  ThrottlingConditions(bool offline, double latency_ms,
                       double download_throughput, double upload_throughput,
                       double packet_loss = 0, int32_t packet_queue_length = 0,
                       bool packet_reordering = false,
                       std::optional<base::RandomToken> rule_id = std::nullopt);

  // Whether anything is slowed down: not offline, and some limit is set.
  bool IsThrottling() const;

  friend bool operator==(const ThrottlingConditions&,
                         const ThrottlingConditions&) = default;

  bool offline = false;
  double latency_ms = 0;
  // Bytes per second; 0 means unlimited.
  double download_throughput = 0;
  double upload_throughput = 0;
  double packet_loss = 0;
  int32_t packet_queue_length = 0;
  bool packet_reordering = false;
  std::optional<base::RandomToken> rule_id;
};

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_CONDITIONS_H_
