// ThrottlingP2PNetworkInterceptor: emulated network conditions for the
// peer-to-peer UDP sockets of one throttling profile. The throttling
// registry owns one per profile whose catch-all conditions are set. Every
// outgoing and every incoming datagram of a registered socket passes
// through a simulated network, one per direction, that delays, drops or
// reorders it. Outgoing packets are reported sent to the client as they
// enter the emulation.
//
// The sockets live in a library above this one: they register through the
// Socket interface below, which the UDP socket implements.

#ifndef SERVICES_NETWORK_THROTTLING_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_
#define SERVICES_NETWORK_THROTTLING_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"
#include "services/network/throttling/simulated_network.h"
#include "services/network/throttling/throttling_conditions.h"

namespace network {

// The conditions as the peer-to-peer side names them.
using NetworkConditions = ThrottlingConditions;

// One packet copied from the client, waiting or being sent.
struct PendingPacket {
  PendingPacket();
  PendingPacket(const net::IPEndPoint& to, std::span<const uint8_t> bytes,
                const lumom::P2PSendOptions& packet_options, uint64_t id);
  PendingPacket(const PendingPacket&);
  PendingPacket& operator=(const PendingPacket&);
  ~PendingPacket();

  net::IPEndPoint to;
  net::NetBufferRef<net::NetBuffer> data;
  int size = 0;
  lumom::P2PSendOptions packet_options;
  uint64_t id = 0;
  // Already reported sent to the client: the packet went through the
  // emulation, so its send neither reports it again nor passes the STUN
  // budget.
  bool reported_sent = false;
};

class ThrottlingP2PNetworkInterceptor {
 public:
  // What the interceptor does with a registered socket's traffic.
  class Socket {
   public:
    // Reports one send completion to the client at once.
    virtual void SendCompletionNow(
        const lumom::P2PSendPacketMetrics& metrics) = 0;
    // Sends a packet that left the emulated network (queued behind a
    // pending send). The socket may destroy itself here.
    virtual void SendFromInterceptor(const PendingPacket& packet) = 0;
    // Delivers one packet that left the emulated network at once.
    virtual void ReceiveFromInterceptor(
        const lumom::P2PReceivedPacket& packet) = 0;
    // The interceptor is going: send and receive directly from now on.
    virtual void ForgetInterceptor() = 0;

   protected:
    virtual ~Socket() = default;
  };

  // `clock` (the process's monotonic clock when null) times the networks
  // and must outlive the interceptor; the timers run on `timer_runner`, or
  // on the sequence the interceptor is made on.
  explicit ThrottlingP2PNetworkInterceptor(
      base::MonotonicClockSource* clock = nullptr,
      base::TaskRunnerRef<base::SequencedTaskRunner> timer_runner = nullptr);
  ThrottlingP2PNetworkInterceptor(const ThrottlingP2PNetworkInterceptor&) =
      delete;
  ThrottlingP2PNetworkInterceptor& operator=(
      const ThrottlingP2PNetworkInterceptor&) = delete;
  // The sockets send and receive directly from then on; packets still in
  // the networks are lost.
  virtual ~ThrottlingP2PNetworkInterceptor();

  // Applies to packets that enter the networks from now on.
  void UpdateConditions(const NetworkConditions& conditions);
  const NetworkConditions& conditions() const { return conditions_; }

  // Called by the sockets' constructors and destructors.
  void AddSocket(Socket* socket);
  void RemoveSocket(Socket* socket);

  void EnqueueSend(const PendingPacket& packet, Socket* socket);
  void EnqueueReceive(lumom::P2PReceivedPacket packet, Socket* socket);

  const SimulatedNetwork& send_network() const { return send_network_; }
  const SimulatedNetwork& receive_network() const { return receive_network_; }

 private:
  struct SendEntry {
    Socket* socket;
    PendingPacket packet;
  };
  struct ReceiveEntry {
    Socket* socket;
    lumom::P2PReceivedPacket packet;
  };

  int64_t NowUs() const;
  bool IsRegistered(Socket* socket) const;
  void OnSendNetworkTimer();
  void OnReceiveNetworkTimer();
  void StartTimer(base::OneShotTimer* timer, const SimulatedNetwork& network,
                  const char* location, bool send);

  base::MonotonicClockSource* const clock_;
  std::vector<Socket*> sockets_;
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

}  // namespace network

#endif  // SERVICES_NETWORK_THROTTLING_THROTTLING_P2P_NETWORK_INTERCEPTOR_H_
