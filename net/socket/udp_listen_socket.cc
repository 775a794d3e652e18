/*
 * Puts the datagram server interface on top of one UDPSocketPosix, passing nearly every call
 * straight through. The Enable calls just set flags, which Listen turns into socket options
 * between opening and binding. Multicast interface, TTL and loopback are likewise chosen before
 * Listen, since the socket refuses them once bound, while buffer sizes, TOS and group membership
 * need a socket that Listen has already opened or bound. Close allows another Listen, which
 * applies the same flags again.
 */
#include "net/socket/udp_listen_socket.h"

#include <utility>

#include "net/base/net_errors.h"

namespace net {

UdpListenSocket::UdpListenSocket(NetLog* net_log, const NetLogSource& source)
    : socket_(DatagramBindKind::DefaultBind, net_log, source) {}

UdpListenSocket::~UdpListenSocket() = default;

// The options go between Open and Bind because the kernel consults address and port reuse while
// binding; set later, they could not help a bind that conflicts. Each step runs only if the one
// before it returned OK.
int UdpListenSocket::Listen(const IPEndPoint& address) {
  int rv = socket_.Open(address.GetFamily());
  if (rv != OK) return rv;
  if (allow_address_reuse_) rv = socket_.AllowAddressReuse();
  if (rv == OK && allow_broadcast_) rv = socket_.SetBroadcast(true);
  if (rv == OK && allow_multicast_sharing_) {
    rv = socket_.AllowAddressSharingForMulticast();
  }
  if (rv != OK) {
    socket_.Close();
    return rv;
  }
  return socket_.Bind(address);
}

int UdpListenSocket::RecvFrom(NetBuffer* buf, int buf_len,
                              IPEndPoint* address,
                              NetCompletionCallback callback) {
  return socket_.RecvFrom(buf, buf_len, address, std::move(callback));
}

int UdpListenSocket::SendTo(NetBuffer* buf, int buf_len,
                            const IPEndPoint& address,
                            NetCompletionCallback callback) {
  return socket_.SendTo(buf, buf_len, address, std::move(callback));
}

int UdpListenSocket::SetReceiveBufferSize(int32_t size) {
  return socket_.SetReceiveBufferSize(size);
}

int UdpListenSocket::SetSendBufferSize(int32_t size) {
  return socket_.SetSendBufferSize(size);
}

// Changes nothing on a socket that is already listening; the flag is read by the next Listen and
// is never cleared.
void UdpListenSocket::EnableAddressReuse() { allow_address_reuse_ = true; }

void UdpListenSocket::EnableBroadcast() { allow_broadcast_ = true; }

void UdpListenSocket::EnableMulticastSharing() {
  allow_multicast_sharing_ = true;
}

// Returns ERR_SOCKET_NOT_CONNECTED until Listen has bound the socket.
int UdpListenSocket::JoinMulticastGroup(const IPAddress& group) {
  return socket_.JoinGroup(group);
}

int UdpListenSocket::LeaveMulticastGroup(const IPAddress& group) {
  return socket_.LeaveGroup(group);
}

int UdpListenSocket::SetMulticastInterfaceIndex(uint32_t interface_index) {
  return socket_.SetMulticastInterfaceIndex(interface_index);
}

int UdpListenSocket::SetMulticastTtl(int time_to_live) {
  return socket_.SetMulticastTtl(time_to_live);
}

int UdpListenSocket::SetMulticastLoopback(bool loopback) {
  return socket_.SetMulticastLoopback(loopback);
}

int UdpListenSocket::SetDscp(int dscp) { return socket_.SetDscp(dscp); }

void UdpListenSocket::Close() { socket_.Close(); }

// A socket that is bound but not connected has no peer, so after Listen this returns the error
// from getpeername().
int UdpListenSocket::GetPeerAddress(IPEndPoint* address) const {
  return socket_.GetPeerAddress(address);
}

int UdpListenSocket::GetLocalAddress(IPEndPoint* address) const {
  return socket_.GetLocalAddress(address);
}

int UdpListenSocket::SetDontFragment() { return socket_.SetDontFragment(); }

int UdpListenSocket::EnableRecvTos() { return socket_.EnableRecvTos(); }

int UdpListenSocket::SetTos(int dscp, int ecn) {
  return socket_.SetTos(dscp, ecn);
}

void UdpListenSocket::SetConfirmFlag(bool confirm) {
  socket_.SetConfirmFlag(confirm);
}

const SourcedNetLog& UdpListenSocket::GetNetLog() const {
  return socket_.net_log();
}

DscpAndEcn UdpListenSocket::LastReceivedTos() const {
  return socket_.LastReceivedTos();
}

}  // namespace net
