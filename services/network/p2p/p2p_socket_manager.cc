/*
 * Owns the sockets and host lookups of one client and reports network changes and RTP headers for
 * it. CreateSocket stores each socket in a map before starting it, and the socket leaves the map
 * through DestroySocket. A network change runs through a chain: list the interfaces on a pool
 * thread, probe the default IPv4 and IPv6 addresses, then send one report once both probes have
 * answered. Pausing holds such reports back until resume. Many steps can finish either at once or
 * later, so state is stored before a step starts, and replies that may outlive the manager go
 * through weak handles.
 */
#include "services/network/p2p/p2p_socket_manager.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_errors.h"
#include "net/dns/resolve_options.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/datagram_client_socket.h"

namespace network {

namespace {

// Reads in network byte order: 0x01 0x02 gives 0x0102, or 258. There is no bounds check, so the
// caller must know that `at + 1` lies inside `bytes`.
uint16_t ReadUInt16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

constexpr uint16_t kTurnSendIndication = 0x0016;
constexpr uint16_t kStunDataAttribute = 0x0013;

// ASCII case-insensitive.
bool EndsWithLocal(const std::string& name) {
  // The trailing dot is part of the suffix, so a name must already be in its dotted form to match:
  // "x.local" fails, "x.LOCAL." passes.
  constexpr std::string_view kLocal = ".local.";
  if (name.size() < kLocal.size()) return false;
  for (size_t i = 0; i < kLocal.size(); ++i) {
    char c = name[name.size() - kLocal.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLocal[i]) return false;
  }
  return true;
}

lumom::IPAddressRecord AddressRecord(const net::IPAddress& address) {
  lumom::IPAddressRecord record;
  const auto bytes = address.bytes();
  record.address_bytes.assign(bytes.begin(), bytes.end());
  return record;
}

lumom::NetworkInterfaceRecord InterfaceRecord(
    const net::NetworkInterface& network) {
  lumom::NetworkInterfaceRecord record;
  record.name = network.name;
  record.friendly_name = network.friendly_name;
  record.interface_index = network.interface_index;
  record.type = static_cast<int32_t>(network.type);
  record.address = AddressRecord(network.address);
  record.prefix_length = network.prefix_length;
  record.ip_address_attributes = network.ip_address_attributes;
  // The MAC address is optional in both forms; when the interface has none, the record's field
  // stays unset.
  if (network.mac_address) {
    record.mac_address.emplace(network.mac_address->begin(),
                               network.mac_address->end());
  }
  return record;
}

}  // namespace

// Tells the framings apart by the first bytes. Anything that matches neither TURN form, including
// an empty packet, comes back whole, so a result does not prove that the bytes are RTP;
// ValidateRtpHeader has to follow.
std::optional<RtpPacketSpan> ExtractRtpPacket(std::span<const uint8_t> packet) {
  const size_t length = packet.size();
  if (length >= 4 && (packet[0] & 0xC0) == 0x40) {
    // TURN channel data: a 4-byte header, then the packet.
    const size_t rtp_length = ReadUInt16(packet, 2);
    // The packet may be longer than the header says but not shorter: a length field of 100 needs
    // at least 104 bytes, and bytes after those are left out of the span.
    if (length < rtp_length + 4) return std::nullopt;
    return RtpPacketSpan{4, rtp_length};
  }
  if (length >= 20 && ReadUInt16(packet, 0) == kTurnSendIndication) {
    // The length field leaves out the 20-byte STUN header, so a 120-byte packet must say 100. A
    // message with no attributes cannot hold data and is refused.
    if (size_t{ReadUInt16(packet, 2)} + 20 != length || length == 20)
      return std::nullopt;
    size_t at = 20;
    while (true) {
      // Each round needs a whole 4-byte attribute header before its type and length are read. `at`
      // grows by at least 4 per round, so the loop ends even when all the values are empty.
      if (at + 4 > length) return std::nullopt;
      const uint16_t type = ReadUInt16(packet, at);
      const size_t value_length = ReadUInt16(packet, at + 2);
      at += 4;
      if (at + value_length > length) return std::nullopt;
      if (type == kStunDataAttribute) return RtpPacketSpan{at, value_length};
      // Attribute values are padded to a multiple of 4 that their length field leaves out: a value
      // of 5 bytes takes up 8.
      at += (value_length + 3) / 4 * 4;
      if (at >= length) return std::nullopt;
    }
  }
  return RtpPacketSpan{0, length};
}

std::optional<size_t> ValidateRtpHeader(std::span<const uint8_t> rtp) {
  if (rtp.size() < 12) return std::nullopt;
  // The low four bits of the first byte count the CSRC entries of 4 bytes each. A first byte of
  // 0x92 has two, so the header is 12 + 8 = 20 bytes before any extension.
  size_t header = 12 + 4 * size_t{rtp[0] & 0x0Fu};
  if (header > rtp.size()) return std::nullopt;
  if (rtp[0] & 0x10) {
    // The extension's own 4 bytes must fit before its length is read from the last two of them.
    // That length counts 32-bit words after those 4 bytes: one word takes the 20 bytes above to 20
    // + 4 + 4 = 28.
    if (header + 4 > rtp.size()) return std::nullopt;
    const size_t words = ReadUInt16(rtp, header + 2);
    header += 4 + 4 * words;
    if (header > rtp.size()) return std::nullopt;
  }
  return header;
}

// One pending GetHostAddress.
class P2PSocketManager::HostAddressRequest {
 public:
  using DoneCallback =
      base::SingleUseCallback<void(const std::vector<net::IPAddress>&)>;

  HostAddressRequest(net::HostResolver* resolver, bool enable_mdns)
      : resolver_(resolver), enable_mdns_(enable_mdns) {}

  // Runs `done` once, either before returning or later from the resolver's callback. The owner
  // must therefore have stored this request before calling, and must not free it inside `done`,
  // because this method may still be on the stack.
  void Resolve(const std::string& host_name,
               std::optional<int32_t> address_family,
               const net::NetworkAnonymizationKey& key, DoneCallback done) {
    host_name_ = host_name;
    done_ = std::move(done);
    if (host_name_.empty()) {
      std::move(done_).Run({});
      return;
    }
    // The final dot marks the name as fully qualified, which keeps DNS search suffixes from being
    // tried on it. It also gives EndsWithLocal the form it expects.
    if (!host_name_.ends_with(".")) host_name_ += ".";
    std::string host = host_name_;
    net::ResolveOptions options;
    if (enable_mdns_ && EndsWithLocal(host_name_)) {
      // The multicast lookup takes the name without the dot added above: "x.local" became
      // "x.local." for the test and is "x.local" again here. With mDNS disabled, the dotted name
      // goes through the ordinary sources.
      host.pop_back();
      options.source = net::HostResolverSource::kMulticastDns;
    }
    if (address_family)
      options.dns_query_type = static_cast<net::DnsQueryType>(*address_family);
    if (!resolver_) {
      // `request_` is still null here; OnResolved reads it only for net::OK, so an error code is
      // fine.
      OnResolved(net::ERR_NAME_NOT_RESOLVED);
      return;
    }
    request_ = resolver_->CreateRequest(net::HostAndPort(host, 0), key,
                                        net::SourcedNetLog::Unbound(), options);
    const int result = request_->Start(base::BindSingleUse(
        [](HostAddressRequest* self, int result) { self->OnResolved(result); },
        this));
    // The callback reports only a pending lookup; an immediate result comes back from Start and
    // has to be passed on here.
    if (result != net::ERR_IO_PENDING) OnResolved(result);
  }

 private:
  // A failure is logged and still answered, with an empty list, so the caller is not left waiting.
  void OnResolved(int result) {
    std::vector<net::IPAddress> addresses;
    if (result == net::OK) {
      for (const net::IPEndPoint& endpoint : request_->GetAddressResults())
        addresses.push_back(endpoint.address());
    } else {
      LOG(ERROR) << "Failed to resolve address for " << host_name_
                 << ", errorcode: " << result;
    }
    // Destroys this request.
    std::move(done_).Run(addresses);
  }

  net::HostResolver* const resolver_;
  const bool enable_mdns_;
  std::string host_name_;
  std::unique_ptr<net::HostResolveRequest> request_;
  DoneCallback done_;
};

// Shared by the two probes of one report. An unset member means that its probe has not answered
// yet; a failed probe sets an empty address instead.
struct P2PSocketManager::DefaultLocalAddresses {
  std::optional<net::IPAddress> ipv4;
  std::optional<net::IPAddress> ipv6;
};

// `throttler_` is built from `context_.clock`, so `context_` must stay declared ahead of it:
// members are initialised in the order of declaration, not of this list.
P2PSocketManager::P2PSocketManager(const net::NetworkAnonymizationKey& key,
                                   lumo::PendingRemoteHandle trusted_client,
                                   lumo::PendingReceiverHandle trusted_receiver,
                                   lumo::PendingReceiverHandle receiver,
                                   DeleteCallback delete_callback,
                                   ContextParts context)
    : network_anonymization_key_(key),
      context_(std::move(context)),
      delete_callback_(std::move(delete_callback)),
      throttler_(std::make_unique<StunMessageThrottler>(
          context_.clock
              ? context_.clock
              : base::DefaultClocks::Get<base::MonotonicClockSource>())) {
  const auto runner = base::GetCurrentSequencedTaskRunner();
  if (trusted_client.is_valid()) {
    trusted_client_ =
        std::make_unique<lumom::P2PTrustedSocketManagerClientRemote>(
            trusted_client.PassPipe(), runner);
  }
  trusted_receiver_ = std::make_unique<lumom::P2PTrustedSocketManagerReceiver>(
      this, trusted_receiver.PassPipe(), runner);
  receiver_ = std::make_unique<lumom::P2PSocketManagerReceiver>(
      this, receiver.PassPipe(), runner);
  // Both receivers share this handler. It holds a weak handle because the first disconnect may
  // lead to the manager's destruction while the other handler is still bound.
  auto on_disconnect = [](const base::WeakHandle<P2PSocketManager>& self) {
    if (P2PSocketManager* manager = self.get()) manager->OnDisconnect();
  };
  trusted_receiver_->client()->set_connection_error_handler(
      base::BindSingleUse(on_disconnect, weak_factory_.GetWeakHandle()));
  receiver_->client()->set_connection_error_handler(
      base::BindSingleUse(on_disconnect, weak_factory_.GetWeakHandle()));
}

P2PSocketManager::~P2PSocketManager() {
  // Closed first, so that no client call can arrive and add a socket or lookup while the maps are
  // being emptied.
  receiver_.reset();
  // Last entry first; each socket's pipes close with it.
  while (!sockets_.empty()) sockets_.erase(std::prev(sockets_.end()));
  host_address_requests_.clear();
  if (observing_network_changes_)
    net::NetworkChangeNotifier::RemoveNetworkChangeObserver(this);
}

void P2PSocketManager::OnDisconnect() {
  // The callback can run once; the test makes a second disconnect do nothing. The manager may be
  // gone when Run returns, so nothing may follow it.
  if (delete_callback_) std::move(delete_callback_).Run(this);
}

void P2PSocketManager::OnNetworkChanged(net::ConnectionType type) {
  if (type != net::CONNECTION_NONE) return;
  // Changes during a pause are folded into one flag: three of them lead to a single report on
  // resume, made from the interfaces as they are then.
  if (notifications_paused_) {
    pending_network_change_notification_ = true;
    return;
  }
  if (!network_list_runner_) {
    network_list_runner_ = base::CreateThreadPoolSequencedTaskRunner(
        {base::TaskPriority::USER_VISIBLE, base::MayBlock()});
  }
  // The pool task fills the list and the reply reads it. The reply runs only after the task has
  // finished, so the two never touch the list at the same time and it needs no lock.
  auto list = std::make_shared<net::NetworkInterfaceList>();
  network_list_runner_->PostTaskWithReply(
      base::SourceLocation("OnNetworkChanged", __FILE__, __LINE__),
      base::BindSingleUse(
          [](std::shared_ptr<net::NetworkInterfaceList> list) {
            if (!net::GetNetworkList(list.get(),
                                     net::EXCLUDE_VIRTUAL_INTERFACES))
              LOG(ERROR) << "GetNetworkList failed.";
          },
          list),
      base::BindSingleUse(
          [](const base::WeakHandle<P2PSocketManager>& self,
             std::shared_ptr<net::NetworkInterfaceList> list) {
            if (P2PSocketManager* manager = self.get())
              manager->NetworkListChanged(*list);
          },
          weak_factory_.GetWeakHandle(), list));
}

// Starts both probes with one shared result. Either may finish before its call returns, so
// SendNetworkList runs after each and lets only the later one through. The raw `this` is reached
// only after GetDefaultLocalAddress has found its weak handle alive.
void P2PSocketManager::NetworkListChanged(
    const net::NetworkInterfaceList& list) {
  auto addresses = std::make_shared<DefaultLocalAddresses>();
  GetDefaultLocalAddress(
      AF_INET, base::BindSingleUse(
                   [](P2PSocketManager* self, net::NetworkInterfaceList list,
                      std::shared_ptr<DefaultLocalAddresses> addresses,
                      net::IPAddress address) {
                     addresses->ipv4 = address;
                     self->SendNetworkList(list, addresses);
                   },
                   this, list, addresses));
  GetDefaultLocalAddress(
      AF_INET6, base::BindSingleUse(
                    [](P2PSocketManager* self, net::NetworkInterfaceList list,
                       std::shared_ptr<DefaultLocalAddresses> addresses,
                       net::IPAddress address) {
                      addresses->ipv6 = address;
                      self->SendNetworkList(list, addresses);
                    },
                    this, list, addresses));
}

void P2PSocketManager::SendNetworkList(
    const net::NetworkInterfaceList& list,
    std::shared_ptr<DefaultLocalAddresses> addresses) {
  // The first probe to answer stops here because the other address is unset; the second finds both
  // set and sends the list.
  if (!addresses->ipv4 || !addresses->ipv6 || !notification_client_) return;
  std::vector<lumom::NetworkInterfaceRecord> networks;
  for (const net::NetworkInterface& network : list)
    networks.push_back(InterfaceRecord(network));
  (*notification_client_)
      ->NetworkListChanged(networks, AddressRecord(*addresses->ipv4),
                           AddressRecord(*addresses->ipv6));
}

// Finds the local address the system would use for a family by connecting a datagram socket to the
// probe address and reading back its own end. Connecting a datagram socket picks a route without
// sending a packet. On failure `done` receives an empty address, so a machine without IPv6 still
// gets its report.
void P2PSocketManager::GetDefaultLocalAddress(
    int family, base::SingleUseCallback<void(net::IPAddress)> done) {
  net::SocketFactory* factory = context_.socket_factory
                                    ? context_.socket_factory
                                    : net::SocketFactory::GetDefault();
  std::shared_ptr<net::DatagramClientSocket> socket =
      factory->CreateDatagramClientSocket(net::DatagramBindKind::DefaultBind,
                                          nullptr, net::NetLogSource());
  // Held through a shared pointer because two paths can reach it: the socket's callback and the
  // immediate result below. Binding the socket into it keeps the socket alive until the probe has
  // answered.
  auto completion = std::make_shared<base::SingleUseCallback<void(int)>>(
      base::BindSingleUse(
          [](const base::WeakHandle<P2PSocketManager>& self,
             std::shared_ptr<net::DatagramClientSocket> socket,
             base::SingleUseCallback<void(net::IPAddress)> done, int result) {
            // Checked before `done` runs, since the callbacks passed in hold a raw pointer to the
            // manager.
            if (!self.get()) return;
            net::IPEndPoint local;
            if (result != net::OK || socket->GetLocalAddress(&local) != net::OK)
              local = net::IPEndPoint();
            socket.reset();
            std::move(done).Run(local.address());
          },
          weak_factory_.GetWeakHandle(), socket, std::move(done)));
  const int result = socket->ConnectAsync(
      family == AF_INET ? context_.ipv4_probe : context_.ipv6_probe,
      base::BindSingleUse(
          [](std::shared_ptr<base::SingleUseCallback<void(int)>> completion,
             int result) {
            if (*completion) std::move(*completion).Run(result);
          },
          completion));
  // An immediate result is handled here. Both paths test that the completion is still unused, so
  // `done` cannot run twice.
  if (result != net::ERR_IO_PENDING && *completion)
    std::move(*completion).Run(result);
}

void P2PSocketManager::StartNetworkNotifications(
    lumo::PendingRemoteHandle client) {
  notification_client_ =
      std::make_unique<lumom::P2PNetworkNotificationClientRemote>(
          client.PassPipe(), base::GetCurrentSequencedTaskRunner());
  notification_client_->client()->set_connection_error_handler(
      base::BindSingleUse(
          [](P2PSocketManager* self) {
            // The flag keeps adding and removing the observer in step: the destructor, or a later
            // StartNetworkNotifications, can tell whether the manager is still registered.
            if (self->observing_network_changes_) {
              net::NetworkChangeNotifier::RemoveNetworkChangeObserver(self);
              self->observing_network_changes_ = false;
            }
          },
          this));
  if (!observing_network_changes_) {
    net::NetworkChangeNotifier::AddNetworkChangeObserver(this);
    observing_network_changes_ = true;
  }
  // Sends the current list at once instead of waiting for the first change. While notifications
  // are paused, this only marks a report as pending.
  OnNetworkChanged(net::CONNECTION_NONE);
}

void P2PSocketManager::PauseNetworkChangeNotifications() {
  notifications_paused_ = true;
}

void P2PSocketManager::ResumeNetworkChangeNotifications() {
  notifications_paused_ = false;
  if (pending_network_change_notification_) {
    // Cleared after the pause flag and before the report, so OnNetworkChanged goes ahead and a
    // later resume does not send it again.
    pending_network_change_notification_ = false;
    OnNetworkChanged(net::CONNECTION_NONE);
  }
}

void P2PSocketManager::GetHostAddress(const std::string& host_name,
                                      std::optional<int32_t> address_family,
                                      bool enable_mdns,
                                      GetHostAddressCallback callback) {
  auto request = std::make_unique<HostAddressRequest>(context_.host_resolver,
                                                      enable_mdns);
  HostAddressRequest* raw = request.get();
  // Stored before Resolve, which may finish at once for an empty name, a missing resolver or an
  // immediate result; OnAddressResolved then looks the request up in this map.
  host_address_requests_.emplace(raw, std::move(request));
  raw->Resolve(host_name, address_family, network_anonymization_key_,
               base::BindSingleUse(
                   [](P2PSocketManager* self, HostAddressRequest* request,
                      GetHostAddressCallback callback,
                      const std::vector<net::IPAddress>& addresses) {
                     self->OnAddressResolved(request, std::move(callback),
                                             addresses);
                   },
                   this, raw, std::move(callback)));
}

void P2PSocketManager::OnAddressResolved(
    HostAddressRequest* request, GetHostAddressCallback callback,
    const std::vector<net::IPAddress>& addresses) {
  std::vector<lumom::IPAddressRecord> records;
  for (const net::IPAddress& address : addresses)
    records.push_back(AddressRecord(address));
  std::move(callback).Run(records);
  // The request is still running its completion: free it afterwards.
  auto it = host_address_requests_.find(request);
  if (it == host_address_requests_.end()) return;
  // Ownership moves to a task that runs later, so the map entry can go now while the request's own
  // methods finish unwinding.
  base::GetCurrentSequencedTaskRunner()->DeleteSoon(
      base::SourceLocation("OnAddressResolved", __FILE__, __LINE__),
      std::move(it->second));
  host_address_requests_.erase(it);
}

// Creates a socket of the given kind, stores it and starts it. The early returns before that let
// go of the pipe handles, so a refused client sees its pipes close rather than an error reply.
void P2PSocketManager::CreateSocket(
    int32_t type, const lumom::IPEndPointRecord& local_address,
    const P2PPortRange& port_range,
    const P2PHostAndIPEndPoint& remote_address,
    const lumom::TrafficAnnotation& traffic_annotation,
    const std::optional<lumom::TokenRecord>& throttling_token,
    lumo::PendingRemoteHandle client, lumo::PendingReceiverHandle receiver) {
  // A range of 0 to 0 passes. 5000 to 4000 is refused for its order, and 0 to 4000 because a zero
  // minimum is accepted only with a zero maximum.
  if (port_range.max_port < port_range.min_port ||
      (port_range.min_port == 0 && port_range.max_port != 0)) {
    if (trusted_client_) (*trusted_client_)->InvalidSocketPortRangeRequested();
    return;
  }
  // The manager's own factory is made at most once it succeeds, and only if the context supplies
  // no ready one. This happens for UDP requests too, as the kind is examined later.
  if (!context_.stream_socket_factory && !own_stream_socket_factory_ &&
      context_.make_stream_socket_factory) {
    own_stream_socket_factory_ = context_.make_stream_socket_factory();
  }
  P2PStreamSocketFactory* const stream_socket_factory =
      context_.stream_socket_factory ? context_.stream_socket_factory
                                     : own_stream_socket_factory_.get();
  if (sockets_.size() > kMaxSocketsCount) {
    LOG(ERROR) << "Too many sockets created";
    return;
  }
  std::unique_ptr<P2PSocket> socket;
  const auto kind = static_cast<P2PSocketType>(type);
  switch (kind) {
    case P2PSocketType::kUdp:
      socket = std::make_unique<P2PSocketUdp>(
          this, std::move(client), std::move(receiver), throttler_.get(),
          context_.net_log, context_.udp_socket_factory, context_.clock,
          context_.wall_clock,
          throttling_token ? std::optional<base::RandomToken>(base::RandomToken(
                                 throttling_token->high, throttling_token->low))
                           : std::nullopt);
      break;
    case P2PSocketType::kTcpClient:
    case P2PSocketType::kSslTcpClient:
    case P2PSocketType::kTlsClient:
    case P2PSocketType::kStunTcpClient:
    case P2PSocketType::kStunSslTcpClient:
    case P2PSocketType::kStunTlsClient:
      if (!stream_socket_factory) {
        LOG(ERROR) << "No stream sockets for socket type " << type;
        return;
      }
      if (kind == P2PSocketType::kTcpClient ||
          kind == P2PSocketType::kSslTcpClient ||
          kind == P2PSocketType::kTlsClient) {
        socket = std::make_unique<P2PSocketTcp>(
            this, std::move(client), std::move(receiver), kind,
            traffic_annotation.hash_code,
            stream_socket_factory, context_.clock);
      } else {
        socket = std::make_unique<P2PSocketStunTcp>(
            this, std::move(client), std::move(receiver), kind,
            traffic_annotation.hash_code,
            stream_socket_factory, context_.clock);
      }
      break;
  }
  // Validation keeps other types out.
  CHECK(socket) << "socket type " << type;
  P2PSocket* raw = socket.get();
  // Must precede Init: a socket that fails to open asks DestroySocket to remove it, which insists
  // on finding it here. After Init, `raw` may point to a destroyed socket and must not be used.
  sockets_[raw] = std::move(socket);
  raw->Init(EndpointFromRecord(local_address), port_range.min_port,
            port_range.max_port, remote_address, network_anonymization_key_);
}

void P2PSocketManager::DestroySocket(P2PSocket* socket) {
  auto it = sockets_.find(socket);
  CHECK(it != sockets_.end()) << "destroying a socket the manager lacks";
  // Sockets call this as their last act: nothing of theirs runs after.
  std::unique_ptr<P2PSocket> doomed = std::move(it->second);
  // The entry goes first and the socket dies when `doomed` leaves scope, so the map no longer
  // lists the socket while its destructor runs.
  sockets_.erase(it);
}

void P2PSocketManager::StartRtpDump(bool incoming, bool outgoing) {
  // Starting only adds directions: a call with (true, false) leaves a running outgoing dump alone.
  // StopRtpDump likewise touches only the directions passed as true.
  dump_incoming_rtp_packet_ |= incoming;
  dump_outgoing_rtp_packet_ |= outgoing;
}

void P2PSocketManager::StopRtpDump(bool incoming, bool outgoing) {
  if (incoming) dump_incoming_rtp_packet_ = false;
  if (outgoing) dump_outgoing_rtp_packet_ = false;
}

// Sends just the RTP header, with the length of the whole RTP packet beside it, so payload bytes
// never reach the trusted client. A 100-byte packet with a plain header is reported as 12 bytes
// and the length 100.
void P2PSocketManager::DumpPacket(std::span<const uint8_t> packet,
                                  bool incoming) {
  if (incoming ? !dump_incoming_rtp_packet_ : !dump_outgoing_rtp_packet_)
    return;
  // DTLS and RTCP are not dumped.
  if (packet.size() >= 13 && packet[0] >= 20 && packet[0] <= 63) return;
  // RTCP types fall where these two bits read 10: 200 is 0xC8, and 0xC8 & 0x60 is 0x40. An RTP
  // payload type of 96 gives 0x60 and goes on.
  if (packet.size() >= 8 && (packet[1] & 0x60) == 0x40) return;
  const std::optional<RtpPacketSpan> rtp = ExtractRtpPacket(packet);
  if (!rtp) return;
  const std::span<const uint8_t> rtp_bytes =
      packet.subspan(rtp->start, rtp->length);
  const std::optional<size_t> header = ValidateRtpHeader(rtp_bytes);
  // A malformed header is skipped rather than dumped.
  if (!header || !trusted_client_) return;
  (*trusted_client_)
      ->DumpPacket(std::vector<uint8_t>(rtp_bytes.begin(),
                                        rtp_bytes.begin() + *header),
                   rtp->length, incoming);
}

}  // namespace network
