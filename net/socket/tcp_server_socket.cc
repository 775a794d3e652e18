/*
 * Listens on a TCP address and hands each accepted connection to the caller as a connected stream
 * socket. The wrapped socket must be open before Accept is called. It delivers into
 * accepted_socket_ and accepted_address_, and both the immediate and the delayed outcome then pass
 * through ConvertAcceptedSocket. Those two slots are shared, so only one accept may be pending at
 * a time.
 */
#include "net/socket/tcp_server_socket.h"

#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/functional/bind.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/socket/tcp_client_socket.h"

namespace net {

TcpServerSocket::TcpServerSocket(NetLog* net_log, const NetLogSource& source)
    : socket_(TcpSocketPosix::Create(net_log, source)) {}

TcpServerSocket::TcpServerSocket(std::unique_ptr<TcpSocketPosix> socket)
    : socket_(std::move(socket)) {
  CHECK(socket_);
}

TcpServerSocket::~TcpServerSocket() = default;

int TcpServerSocket::Listen(const IPEndPoint& address, int backlog,
                            std::optional<bool> ipv6_only) {
  // The flag only decides whether the IPv6 any-address also takes IPv4
  // connections; with any other address it is a caller's mistake, which
  // may come from outside the process, so it is refused, not trusted.
  if (ipv6_only.has_value() && address.address() != IPAddress::IPv6Any())
    return ERR_INVALID_ARGUMENT;

  int rv = socket_->Open(address.GetFamily());
  if (rv != OK) return rv;

  // This has to precede Bind, because the option's value at that moment decides whether the
  // any-address also covers IPv4.
  if (ipv6_only.has_value()) {
    rv = socket_->SetIPv6Only(*ipv6_only);
    if (rv != OK) {
      socket_->Close();
      return rv;
    }
  }

  rv = socket_->SetDefaultOptionsForServer();
  // Each step runs only if the one before succeeded, so rv keeps the first error. A port already
  // in use, for example, ends with the socket closed and ERR_ADDRESS_IN_USE returned.
  if (rv == OK) rv = socket_->Bind(address);
  if (rv == OK) rv = socket_->Listen(backlog);
  if (rv != OK) socket_->Close();
  return rv;
}

int TcpServerSocket::GetLocalAddress(IPEndPoint* address) const {
  return socket_->GetLocalAddress(address);
}

int TcpServerSocket::Accept(std::unique_ptr<StreamSocket>* socket,
                            NetCompletionCallback callback) {
  return Accept(socket, std::move(callback), nullptr);
}

// While the result is ERR_IO_PENDING, socket and a non-null peer_address must stay alive, since
// completion writes through them.
int TcpServerSocket::Accept(std::unique_ptr<StreamSocket>* socket,
                            NetCompletionCallback callback,
                            IPEndPoint* peer_address) {
  CHECK(socket);
  CHECK(callback);
  CHECK(!pending_accept_) << "An accept is already pending";

  // The callbacks are owned by socket_, which this object owns.
  int rv = socket_->Accept(
      &accepted_socket_, &accepted_address_,
      base::BindSingleUse(&TcpServerSocket::OnAcceptCompleted, this, socket,
                          peer_address, std::move(callback)));
  if (rv == ERR_IO_PENDING) {
    pending_accept_ = true;
    return rv;
  }
  return ConvertAcceptedSocket(rv, socket, peer_address);
}

int TcpServerSocket::ConvertAcceptedSocket(
    int result, std::unique_ptr<StreamSocket>* socket,
    IPEndPoint* peer_address) {
  // Emptied before the result is checked, so the slot is clear for the next accept on failure too.
  std::unique_ptr<TcpSocketPosix> accepted = std::move(accepted_socket_);
  if (result != OK) return result;
  if (peer_address) *peer_address = accepted_address_;
  *socket =
      std::make_unique<TcpClientSocket>(std::move(accepted), accepted_address_);
  return OK;
}

void TcpServerSocket::OnAcceptCompleted(std::unique_ptr<StreamSocket>* socket,
                                        IPEndPoint* peer_address,
                                        NetCompletionCallback callback,
                                        int result) {
  result = ConvertAcceptedSocket(result, socket, peer_address);
  // Cleared before the callback runs, so that the callback may call Accept again without hitting
  // the pending check.
  pending_accept_ = false;
  std::move(callback).Run(result);
}

}  // namespace net
