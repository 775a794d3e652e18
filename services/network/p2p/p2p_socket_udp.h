// P2PSocketUdp: the UDP kind of peer-to-peer socket. One bound datagram
// socket through which a real-time media client talks to any number of
// peers: data other than STUN flows to or from a peer only after a STUN
// binding or allocate request or response came from it; STUN to peers not
// yet confirmed is held to the manager's byte budget. Received packets are
// delivered in batches, send completions reported in batches, packets wait
// while a send is pending, and a send refused for lack of buffer space is
// retried with a growing delay. A socket created with a throttling
// profile registers its net-log source under that profile and, when the
// profile's conditions are emulated, passes its traffic through the
// profile's interceptor.

#ifndef SERVICES_NETWORK_P2P_P2P_SOCKET_UDP_H_
#define SERVICES_NETWORK_P2P_P2P_SOCKET_UDP_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/time/clock_source.h"
#include "base/timer/timer.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/retry_backoff.h"
#include "net/log/net_log.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/datagram_listen_socket.h"
#include "services/network/p2p/p2p_socket.h"
#include "services/network/p2p/stun_helpers.h"
#include "services/network/throttling/throttling_p2p_network_interceptor.h"
#include "services/network/throttling/throttling_registration.h"

namespace network {

// Retries of sends refused with ERR_NO_BUFFER_SPACE.
extern constinit const base::Feature kP2PSocketSendRetry;

class P2PSocketUdp : public P2PSocket,
                     public ThrottlingP2PNetworkInterceptor::Socket {
 public:
  static constexpr int kReceiveBufferSize = 65536;
  static constexpr int kSocketBufferSize = 65536;
  static constexpr size_t kMaxPacketSize = 32768;
  static constexpr size_t kMaxReceiveBatch = 64;
  static constexpr int64_t kReceiveBatchWindowUs = 1000;
  static constexpr int kMaxSendRetries = 12;
  // The bind result when a given local port lies outside the port range
  // (it shares its value with ERR_IO_PENDING but is only ever logged).
  static constexpr int kPortOutsideRange = -1;

  using DatagramServerSocketFactory =
      base::ReusableCallback<std::unique_ptr<net::DatagramListenSocket>(
          net::NetLog*)>;

  // `throttler`, `net_log` and the clocks must outlive the socket. Without
  // a factory the socket makes plain UDP sockets; without clocks it reads
  // the system's. With a throttling profile the socket's net-log source is
  // registered under it for the socket's lifetime, and the profile's
  // interceptor, if its conditions are set now, carries the socket's
  // traffic.
  P2PSocketUdp(Delegate* delegate, lumo::PendingRemoteHandle client,
               lumo::PendingReceiverHandle receiver,
               StunMessageThrottler* throttler, net::NetLog* net_log,
               DatagramServerSocketFactory socket_factory = {},
               base::MonotonicClockSource* clock = nullptr,
               base::WallClockSource* wall_clock = nullptr,
               const std::optional<base::RandomToken>& throttling_profile =
                   std::nullopt);
  ~P2PSocketUdp() override;

  // P2PSocket:
  void Init(const net::IPEndPoint& local_address, uint16_t min_port,
            uint16_t max_port, const P2PHostAndIPEndPoint& remote_address,
            const net::NetworkAnonymizationKey& key) override;
  void Send(const std::vector<uint8_t>& data,
            const P2PPacketInfo& packet_info) override;
  void SendBatch(const std::vector<P2PSendPacket>& packet_batch) override;
  void SetOption(int32_t option, int32_t value) override;

  // ThrottlingP2PNetworkInterceptor::Socket:
  void SendCompletionNow(const P2PSendPacketMetrics& metrics) override;
  void SendFromInterceptor(const PendingPacket& packet) override;
  void ReceiveFromInterceptor(const P2PReceivedPacket& packet) override;
  void ForgetInterceptor() override { interceptor_ = nullptr; }

  // The socket's net-log source, which keys its throttling.
  const net::SourcedNetLog& sourced_net_log() const { return sourced_net_log_; }
  bool intercepted() const { return interceptor_ != nullptr; }

  // Turns the retries off whatever the feature's default.
  void set_send_retry_enabled_for_testing(bool enabled) {
    send_retry_enabled_ = enabled;
  }

 private:
  void DoRead();
  void OnRecv(int result);
  // False when reading must stop (pending, or the socket is destroyed).
  [[nodiscard]] bool HandleReadResult(int result);
  void MaybeDeliverReceivedPackets(bool force);

  // Each returns false when the socket was destroyed.
  [[nodiscard]] bool SendInternal(std::span<const uint8_t> data,
                                  const P2PPacketInfo& packet_info);
  [[nodiscard]] bool DoSend(const PendingPacket& packet);
  [[nodiscard]] bool SendImpl(const PendingPacket& packet,
                              base::MonotonicTime send_time);
  // `reported_sent`: the client already heard of the packet.
  [[nodiscard]] bool HandleSendResult(uint64_t packet_id, int32_t rtc_packet_id,
                                      base::MonotonicTime send_time,
                                      bool reported_sent, int result);
  void OnSend(uint64_t packet_id, int32_t rtc_packet_id,
              base::MonotonicTime send_time, bool reported_sent, int result);
  void StartSendRetryTimer(const PendingPacket& packet,
                           base::MonotonicTime send_time);
  void OnRetryTimer(PendingPacket packet, base::MonotonicTime send_time);
  // False when the socket was destroyed.
  [[nodiscard]] bool DrainSendQueue();
  void ProcessSendCompletions();
  void SetDscpAndEcn(int dscp, int ecn);

  int64_t NowMs() const;

  base::MonotonicClockSource* const clock_;
  base::WallClockSource* const wall_clock_;
  StunMessageThrottler* const throttler_;
  net::NetLog* const net_log_;
  DatagramServerSocketFactory socket_factory_;
  const net::SourcedNetLog sourced_net_log_;
  std::unique_ptr<ThrottlingEmulationToken> throttling_token_;
  ThrottlingP2PNetworkInterceptor* interceptor_ = nullptr;

  std::unique_ptr<net::DatagramListenSocket> socket_;
  net::NetBufferRef<net::SizedNetBuffer> receive_buffer_;
  net::IPEndPoint receive_address_;
  std::vector<P2PReceivedPacket> pending_received_packets_;
  std::deque<PendingPacket> send_queue_;
  bool send_pending_ = false;
  int last_dscp_ = 0;
  int last_ecn_ = 0;
  net::RetryBackoff tos_backoff_;
  std::set<net::IPEndPoint> connected_peers_;
  std::vector<P2PSendPacketMetrics> pending_send_completions_;
  base::OneShotTimer retry_timer_;
  base::WallTime first_retry_time_;
  int retry_count_ = 0;
  bool send_retry_enabled_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_P2P_P2P_SOCKET_UDP_H_
