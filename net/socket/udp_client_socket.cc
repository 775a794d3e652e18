/*
 * Connects a UDP socket to one peer, optionally bound to a network first, and passes datagram
 * calls on to socket_. Each connect path marks the object as used, opens a descriptor of the
 * address's family, binds to a network if asked, and ends in ConnectOpenSocket. A failing step
 * returns its error at once and leaves connect_called_ set, so a retry needs a new object. Open,
 * connect and lifetime events are logged under net_log_, whose source is also handed to socket_.
 */
#include "net/socket/udp_client_socket.h"

#include <utility>

#include "base/check.h"
#include "net/base/net_errors.h"
#include "net/base/network_change_notifier.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/log/net_log_values.h"
#include "net/socket/restricted_port_settings.h"

namespace net {

// The initializers rely on member order: net_log_ is declared before socket_, so its source exists
// when socket_ is given it.
UdpClientSocket::UdpClientSocket(DatagramBindKind bind_kind, NetLog* net_log,
                                 const NetLogSource& source,
                                 NetworkHandle network_to_connect_on)
    : net_log_(SourcedNetLog::Make(net_log,
                                   NetLogSourceType::UDP_CLIENT_SOCKET)),
      socket_(bind_kind, net_log, net_log_.source()),
      network_to_connect_on_(network_to_connect_on) {
  net_log_.BeginEventReferencingSource(NetLogEventType::SOCKET_ALIVE, source);
}

UdpClientSocket::~UdpClientSocket() {
  net_log_.EndEvent(NetLogEventType::SOCKET_ALIVE);
}

// A restricted port is turned away before connect_called_ is set, so that refusal does not use up
// the single connect.
int UdpClientSocket::Connect(const IPEndPoint& address) {
  CHECK(!connect_called_) << "A UDP client socket connects only once";
  if (!RestrictedPortSettings::IsPortAllowed(address)) return ERR_UNSAFE_PORT;
  // ConnectOnNetwork checks and sets connect_called_ itself; setting the flag before this call
  // would trip its CHECK.
  if (network_to_connect_on_ != kInvalidNetworkHandle) {
    return ConnectOnNetwork(network_to_connect_on_, address);
  }
  connect_called_ = true;
  int rv = Open(address);
  if (rv != OK) return rv;
  return ConnectOpenSocket(address);
}

int UdpClientSocket::ConnectOnNetwork(NetworkHandle network,
                                      const IPEndPoint& address) {
  CHECK(!connect_called_) << "A UDP client socket connects only once";
  // Set before the support test, so even an ERR_NOT_IMPLEMENTED result counts as the one connect.
  connect_called_ = true;
  if (!NetworkChangeNotifier::NetworkHandlesSupported()) {
    return ERR_NOT_IMPLEMENTED;
  }
  int rv = Open(address);
  if (rv != OK) return rv;
  // The bind comes before the connect because connecting is what fixes the route and local
  // address.
  rv = socket_.BindToNetwork(network);
  // Logged before rv is tested, so failed binds are recorded too. Here net_error is always
  // present, also when it is OK.
  net_log_.net_log()->AddEntry(
      NetLogEventType::SOCKET_BIND_TO_NETWORK, net_log_.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.Set("network", NetLogNumberValue(network));
        params.SetInt("net_error", rv);
        return params;
      });
  if (rv != OK) return rv;
  // Recorded only after a successful bind; until then BoundNetwork reports kInvalidNetworkHandle.
  // A connect that fails afterwards does not reset it.
  bound_network_ = network;
  return ConnectOpenSocket(address);
}

// Works like ConnectOnNetwork but looks up the network itself, after the socket is open. Having no
// default network yields ERR_INTERNET_DISCONNECTED.
int UdpClientSocket::ConnectOnDefaultNetwork(const IPEndPoint& address) {
  CHECK(!connect_called_) << "A UDP client socket connects only once";
  connect_called_ = true;
  if (!NetworkChangeNotifier::NetworkHandlesSupported()) {
    return ERR_NOT_IMPLEMENTED;
  }
  int rv = Open(address);
  if (rv != OK) return rv;
  NetworkHandle network = NetworkChangeNotifier::DefaultNetwork();
  if (network == kInvalidNetworkHandle) return ERR_INTERNET_DISCONNECTED;
  rv = socket_.BindToNetwork(network);
  // The default network may change between the query and the bind.
  if (rv == ERR_NETWORK_CHANGED) {
    // One retry only. If the default moves from network 1 to network 2 before the first bind, the
    // second bind uses 2, and bound_network_ becomes 2. A second ERR_NETWORK_CHANGED goes back to
    // the caller.
    network = NetworkChangeNotifier::DefaultNetwork();
    if (network == kInvalidNetworkHandle) return ERR_INTERNET_DISCONNECTED;
    rv = socket_.BindToNetwork(network);
  }
  if (rv != OK) return rv;
  bound_network_ = network;
  return ConnectOpenSocket(address);
}

// The return value is the only report of the outcome, here and in the two forms below, so a caller
// must act on it directly.
int UdpClientSocket::ConnectAsync(const IPEndPoint& address,
                                  NetCompletionCallback /*callback*/) {
  return Connect(address);
}

int UdpClientSocket::ConnectOnNetworkAsync(
    NetworkHandle network, const IPEndPoint& address,
    NetCompletionCallback /*callback*/) {
  return ConnectOnNetwork(network, address);
}

int UdpClientSocket::ConnectOnDefaultNetworkAsync(
    const IPEndPoint& address, NetCompletionCallback /*callback*/) {
  return ConnectOnDefaultNetwork(address);
}

// The family comes from the peer address, so an IPv6 peer gets an IPv6 descriptor. The result is
// logged whether or not the open succeeded.
int UdpClientSocket::Open(const IPEndPoint& address) {
  int rv = socket_.Open(address.GetFamily());
  net_log_.AddEventWithNetErrorCode(NetLogEventType::SOCKET_OPEN, rv);
  return rv;
}

// Last step of every connect path; the socket must already be open and, where wanted, bound to its
// network.
int UdpClientSocket::ConnectOpenSocket(const IPEndPoint& address) {
  int rv = socket_.Connect(address);
  net_log_.net_log()->AddEntry(
      NetLogEventType::SOCKET_CONNECT, net_log_.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode) {
        base::DictValue params;
        params.SetString("address", address.ToString());
        // A successful connect logs the address alone, so the presence of net_error marks a
        // failure.
        if (rv < 0) params.SetInt("net_error", rv);
        return params;
      });
  return rv;
}

NetworkHandle UdpClientSocket::BoundNetwork() const { return bound_network_; }

void UdpClientSocket::ApplyTag(const SocketTag& tag) { socket_.ApplyTag(tag); }

void UdpClientSocket::EnableRecvOptimization() {
  socket_.EnableRecvOptimization();
}

void UdpClientSocket::EnableReceiveBatching(int datagrams,
                                            int max_datagram_bytes) {
  socket_.EnableReceiveBatching(datagrams, max_datagram_bytes);
}

int UdpClientSocket::SetMulticastInterfaceIndex(uint32_t interface_index) {
  return socket_.SetMulticastInterfaceIndex(interface_index);
}

int UdpClientSocket::Read(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback) {
  return socket_.Read(buf, buf_len, std::move(callback));
}

// The annotation stops here: UDPSocketPosix::Write is called without it.
int UdpClientSocket::Write(NetBuffer* buf, int buf_len,
                           NetCompletionCallback callback,
                           const TrafficAnnotation& /*traffic_annotation*/) {
  return socket_.Write(buf, buf_len, std::move(callback));
}

int UdpClientSocket::SetReceiveBufferSize(int32_t size) {
  return socket_.SetReceiveBufferSize(size);
}

int UdpClientSocket::SetSendBufferSize(int32_t size) {
  return socket_.SetSendBufferSize(size);
}

// Leaves connect_called_ and bound_network_ as they were, so BoundNetwork keeps its answer after a
// close.
void UdpClientSocket::Close() { socket_.Close(); }

int UdpClientSocket::GetPeerAddress(IPEndPoint* address) const {
  return socket_.GetPeerAddress(address);
}

int UdpClientSocket::GetLocalAddress(IPEndPoint* address) const {
  return socket_.GetLocalAddress(address);
}

int UdpClientSocket::SetDontFragment() { return socket_.SetDontFragment(); }

int UdpClientSocket::EnableRecvTos() { return socket_.EnableRecvTos(); }

int UdpClientSocket::SetTos(int dscp, int ecn) {
  return socket_.SetTos(dscp, ecn);
}

void UdpClientSocket::SetConfirmFlag(bool confirm) {
  socket_.SetConfirmFlag(confirm);
}

// Hands out the log of socket_, not net_log_, which this class uses for its own events.
const SourcedNetLog& UdpClientSocket::GetNetLog() const {
  return socket_.net_log();
}

DscpAndEcn UdpClientSocket::LastReceivedTos() const {
  return socket_.LastReceivedTos();
}

}  // namespace net
