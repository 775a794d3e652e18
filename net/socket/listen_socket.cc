/*
 * Turns two convenience overloads into calls to the pure virtual forms that an implementation
 * provides.
 */
#include "net/socket/listen_socket.h"

#include <utility>

#include "net/base/ip_address.h"
#include "net/base/net_errors.h"

namespace net {

ListenSocket::ListenSocket() = default;
ListenSocket::~ListenSocket() = default;

int ListenSocket::Listen(std::string_view address, uint16_t port,
                         int backlog) {
  IPAddress ip_address;
  if (!ParseIPAddressLiteral(address, &ip_address)) {
    return ERR_ADDRESS_INVALID;
  }
  return Listen(IPEndPoint(ip_address, port), backlog, std::nullopt);
}

int ListenSocket::Accept(std::unique_ptr<StreamSocket>* socket,
                         NetCompletionCallback callback,
                         IPEndPoint* peer_address) {
  // Cleared before the accept, so that an address left from an earlier call cannot be taken for
  // this peer.
  if (peer_address) *peer_address = IPEndPoint();
  return Accept(socket, std::move(callback));
}

}  // namespace net
