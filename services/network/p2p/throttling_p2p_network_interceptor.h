// ThrottlingP2PNetworkInterceptor: emulated network conditions for the
// peer-to-peer UDP sockets of one throttling profile. Every outgoing and
// every incoming datagram of a registered socket passes through a simulated
// network, one per direction, that delays, drops or reorders it. Outgoing
// packets are reported sent to the client as they enter the emulation.

#ifndef SERVICES_NETWORK_P2P_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_
#define SERVICES_NETWORK_P2P_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_

#include <cstdint>
#include <map>
#include <vector>

#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "services/network/p2p/p2p_socket.h"
#include "services/network/p2p/p2p_socket_udp.h"
#include "services/network/throttling/simulated_network.h"

namespace network {

// The conditions emulated; the default record means no emulation.
struct NetworkConditions {
  bool offline = false;
  // Milliseconds.
  double latency = 0;
  // Bytes per second; 0 or less for no limit.
  double download_throughput = 0;
  double upload_throughput = 0;
  // Percent.
  double packet_loss = 0;
  int32_t packet_queue_length = 0;
  bool packet_reordering = false;
};

// In a namespace of its own: the throttling registry keeps a record of
// the same name for each profile's peer-to-peer conditions.
namespace p2p {

class ThrottlingP2PNetworkInterceptor {
 public:
  // `clock` (the process's monotonic clock when null) times the networks
  // and their timers; it must outlive the interceptor.
  explicit ThrottlingP2PNetworkInterceptor(
      base::MonotonicClockSource* clock = nullptr);
  ThrottlingP2PNetworkInterceptor(const ThrottlingP2PNetworkInterceptor&) =
      delete;
  ThrottlingP2PNetworkInterceptor& operator=(
      const ThrottlingP2PNetworkInterceptor&) = delete;
  // The sockets send and receive directly from then on; packets still in
  // the networks are lost.
  virtual ~ThrottlingP2PNetworkInterceptor();

  void UpdateConditions(const NetworkConditions& conditions);
  const NetworkConditions& conditions() const { return conditions_; }

  // Called by the sockets' constructors and destructors.
  void AddSocket(P2PSocketUdp* socket);
  void RemoveSocket(P2PSocketUdp* socket);

  void EnqueueSend(const PendingPacket& packet, P2PSocketUdp* socket);
  void EnqueueReceive(P2PReceivedPacket packet, P2PSocketUdp* socket);

 private:
  struct SendEntry {
    P2PSocketUdp* socket;
    PendingPacket packet;
  };
  struct ReceiveEntry {
    P2PSocketUdp* socket;
    P2PReceivedPacket packet;
  };

  int64_t NowUs() const;
  void OnSendNetworkTimer();
  void OnReceiveNetworkTimer();
  void StartTimer(base::OneShotTimer* timer, const SimulatedNetwork& network,
                  const char* location, bool send);

  base::MonotonicClockSource* const clock_;
  std::vector<P2PSocketUdp*> sockets_;
  NetworkConditions conditions_;
  SimulatedNetwork send_network_;
  uint64_t next_send_id_ = 0;
  std::map<uint64_t, SendEntry> packets_in_send_network_;
  base::OneShotTimer send_timer_;
  SimulatedNetwork receive_network_;
  uint64_t next_receive_id_ = 0;
  std::map<uint64_t, ReceiveEntry> packets_in_receive_network_;
  base::OneShotTimer receive_timer_;
};

}  // namespace p2p

}  // namespace network

#endif  // SERVICES_NETWORK_P2P_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_
