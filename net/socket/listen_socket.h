// ListenSocket: a listening server socket that hands out each accepted
// connection as a StreamSocket. At most one accept is pending at a time.

#ifndef NET_SOCKET_LISTEN_SOCKET_H_
#define NET_SOCKET_LISTEN_SOCKET_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/socket/stream_socket.h"

namespace net {

class ListenSocket {
 public:
  ListenSocket();
  ListenSocket(const ListenSocket&) = delete;
  ListenSocket& operator=(const ListenSocket&) = delete;
  virtual ~ListenSocket();

  // `ipv6_only`, when given, sets IPV6_V6ONLY on an IPv6 any-address
  // listener.
  [[nodiscard]] virtual int Listen(const IPEndPoint& address, int backlog,
                                   std::optional<bool> ipv6_only) = 0;
  // `address` must be an IP literal (else ERR_ADDRESS_INVALID, and the
  // socket is not touched); listens with no IPv6-only choice.
  [[nodiscard]] virtual int Listen(std::string_view address, uint16_t port,
                                   int backlog);

  [[nodiscard]] virtual int GetLocalAddress(IPEndPoint* address) const = 0;

  // Stores the accepted connection in `*socket`.
  [[nodiscard]] virtual int Accept(std::unique_ptr<StreamSocket>* socket,
                                   NetCompletionCallback callback) = 0;
  // Also reports the peer's address; the interface's own form clears
  // `*peer_address` (when given) and reports nothing more.
  [[nodiscard]] virtual int Accept(std::unique_ptr<StreamSocket>* socket,
                                   NetCompletionCallback callback,
                                   IPEndPoint* peer_address);
};

}  // namespace net

#endif  // NET_SOCKET_LISTEN_SOCKET_H_
