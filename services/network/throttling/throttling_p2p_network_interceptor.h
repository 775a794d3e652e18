// ThrottlingP2PNetworkInterceptor: the emulated network conditions of a
// throttling profile's peer-to-peer traffic. It keeps the conditions and
// the simulated network that datagrams pass through under them.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_

#include "services/network/throttling/simulated_network.h"
#include "services/network/throttling/throttling_conditions.h"

namespace network {

class ThrottlingP2PNetworkInterceptor {
 public:
  ThrottlingP2PNetworkInterceptor();
  ThrottlingP2PNetworkInterceptor(const ThrottlingP2PNetworkInterceptor&) =
      delete;
  ThrottlingP2PNetworkInterceptor& operator=(
      const ThrottlingP2PNetworkInterceptor&) = delete;
  ~ThrottlingP2PNetworkInterceptor();

  // The simulated network takes the queue length, latency, upload
  // throughput (as its link capacity), loss and reordering; offline loses
  // every packet.
  void UpdateConditions(const ThrottlingConditions& conditions);

  const ThrottlingConditions& conditions() const { return conditions_; }
  SimulatedNetwork& network() { return network_; }

 private:
  ThrottlingConditions conditions_;
  SimulatedNetwork network_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_
