// P2PSocketManager: the per-client owner of a real-time media client's
// peer-to-peer sockets. It creates UDP and TCP sockets on request, resolves host
// names, and sends RTP header dumps of the packets its sockets carry to its
// trusted client. The network context makes one per request and destroys
// it when its delete callback runs (either receiver disconnected).

#ifndef SERVICES_NETWORK_P2P_P2P_SOCKET_MANAGER_H_
#define SERVICES_NETWORK_P2P_P2P_SOCKET_MANAGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/network_change_notifier.h"
#include "net/base/network_interfaces.h"
#include "net/socket/socket_factory.h"
#include "net/dns/host_resolver.h"
#include "net/log/net_log.h"
#include "services/network/p2p/p2p_socket.h"
#include "services/network/p2p/p2p_socket_tcp.h"
#include "services/network/p2p/p2p_socket_udp.h"
#include "services/network/p2p/stun_helpers.h"
#include "services/network/public/bindings/p2p_socket.lumom.h"

namespace network {

// Where an RTP packet lies inside a packet a socket carries.
struct RtpPacketSpan {
  size_t start = 0;
  size_t length = 0;
};

// The RTP packet inside TURN channel data or a TURN send indication, or the
// whole packet otherwise; nothing when the TURN framing is broken.
[[nodiscard]] std::optional<RtpPacketSpan> ExtractRtpPacket(
    std::span<const uint8_t> packet);
// The length of the RTP header at the start of `rtp` (fixed part, CSRCs
// and extension); nothing when it does not fit.
[[nodiscard]] std::optional<size_t> ValidateRtpHeader(
    std::span<const uint8_t> rtp);

class P2PSocketManager : public net::NetworkChangeObserver,
                         public lumom::P2PSocketManager,
                         public lumom::P2PTrustedSocketManager,
                         public P2PSocket::Delegate {
 public:
  static constexpr size_t kMaxSocketsCount = 3000;

  using DeleteCallback = base::SingleUseCallback<void(P2PSocketManager*)>;

  // What the manager uses of its network context; every member must
  // outlive the manager. The resolver may be null (every resolution then
  // fails with ERR_NAME_NOT_RESOLVED).
  static constexpr uint8_t kDefaultIPv6Probe[16] = {
      0x26, 0x20, 0, 0xfe, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xfe};

  struct ContextParts {
    net::HostResolver* host_resolver = nullptr;
    net::NetLog* net_log = nullptr;
    // Makes the sockets that probe the default local addresses; null for
    // the process's default factory.
    net::SocketFactory* socket_factory = nullptr;
    // Where the probes connect (nothing is ever sent): any routable
    // address serves; port 53 of a public resolver by default.
    net::IPEndPoint ipv4_probe{net::IPAddress(9, 9, 9, 9), 53};
    net::IPEndPoint ipv6_probe{
        net::IPAddress(std::span<const uint8_t>(kDefaultIPv6Probe)), 53};
    // Makes the connections of the TCP kinds; without it (and without a
    // maker below) those kinds are refused (their pipes close).
    P2PStreamSocketFactory* stream_socket_factory = nullptr;
    // Makes the manager's own stream socket factory when the first socket
    // is created (the network context's proxy-resolving one); used when
    // `stream_socket_factory` is null.
    std::function<std::unique_ptr<P2PStreamSocketFactory>()>
        make_stream_socket_factory;
    // Makes the UDP sockets; the default makes plain ones.
    P2PSocketUdp::DatagramServerSocketFactory udp_socket_factory;
    // Clocks of the sockets and the STUN budget; null for the system's.
    base::MonotonicClockSource* clock = nullptr;
    base::WallClockSource* wall_clock = nullptr;
  };

  // Binds the trusted client and both receivers. `delete_callback` runs
  // with the manager when either receiver disconnects; the context then
  // destroys the manager.
  P2PSocketManager(const net::NetworkAnonymizationKey& key,
                   lumo::PendingRemoteHandle trusted_client,
                   lumo::PendingReceiverHandle trusted_receiver,
                   lumo::PendingReceiverHandle receiver,
                   DeleteCallback delete_callback, ContextParts context);
  P2PSocketManager(const P2PSocketManager&) = delete;
  P2PSocketManager& operator=(const P2PSocketManager&) = delete;
  ~P2PSocketManager() override;

  size_t socket_count() const { return sockets_.size(); }

  // net::NetworkChangeObserver: only CONNECTION_NONE starts a report.
  void OnNetworkChanged(net::ConnectionType type) override;

  // lumom::P2PSocketManager:
  void StartNetworkNotifications(lumo::PendingRemoteHandle client) override;
  void GetHostAddress(const std::string& host_name,
                      std::optional<int32_t> address_family, bool enable_mdns,
                      GetHostAddressCallback callback) override;
  void CreateSocket(int32_t type,
                    const lumom::IPEndPointRecord& local_address,
                    const P2PPortRange& port_range,
                    const P2PHostAndIPEndPoint& remote_address,
                    const lumom::TrafficAnnotation& traffic_annotation,
                    const std::optional<lumom::TokenRecord>& throttling_token,
                    lumo::PendingRemoteHandle client,
                    lumo::PendingReceiverHandle receiver) override;

  // lumom::P2PTrustedSocketManager:
  void StartRtpDump(bool incoming, bool outgoing) override;
  void StopRtpDump(bool incoming, bool outgoing) override;
  void PauseNetworkChangeNotifications() override;
  void ResumeNetworkChangeNotifications() override;

  // P2PSocket::Delegate:
  void DestroySocket(P2PSocket* socket) override;
  void DumpPacket(std::span<const uint8_t> packet, bool incoming) override;

 private:
  class HostAddressRequest;

  struct DefaultLocalAddresses;

  void OnDisconnect();
  void NetworkListChanged(const net::NetworkInterfaceList& list);
  void GetDefaultLocalAddress(int family,
                              base::SingleUseCallback<void(net::IPAddress)> done);
  void SendNetworkList(const net::NetworkInterfaceList& list,
                       std::shared_ptr<DefaultLocalAddresses> addresses);
  void OnAddressResolved(HostAddressRequest* request,
                         GetHostAddressCallback callback,
                         const std::vector<net::IPAddress>& addresses);

  const net::NetworkAnonymizationKey network_anonymization_key_;
  ContextParts context_;
  DeleteCallback delete_callback_;
  // Made over the context on the first CreateSocket.
  std::unique_ptr<P2PStreamSocketFactory> own_stream_socket_factory_;
  std::map<P2PSocket*, std::unique_ptr<P2PSocket>> sockets_;
  std::map<HostAddressRequest*, std::unique_ptr<HostAddressRequest>>
      host_address_requests_;
  std::unique_ptr<StunMessageThrottler> throttler_;
  bool dump_incoming_rtp_packet_ = false;
  bool dump_outgoing_rtp_packet_ = false;
  bool notifications_paused_ = false;
  bool pending_network_change_notification_ = false;
  std::unique_ptr<lumom::P2PTrustedSocketManagerClientRemote> trusted_client_;
  std::unique_ptr<lumom::P2PTrustedSocketManagerReceiver> trusted_receiver_;
  std::unique_ptr<lumom::P2PSocketManagerReceiver> receiver_;
  std::unique_ptr<lumom::P2PNetworkNotificationClientRemote>
      notification_client_;
  bool observing_network_changes_ = false;
  // Lists the machine's interfaces off the service's sequence, one listing
  // at a time, so that replies come back in the order of the changes. Made
  // on the first change.
  base::TaskRunnerRef<base::SequencedTaskRunner> network_list_runner_;
  base::WeakHandleFactory<P2PSocketManager> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_P2P_P2P_SOCKET_MANAGER_H_
