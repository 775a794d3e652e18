// IPEndPoint: an IP address with a port and, for IPv6 link-local addresses,
// an interface index (scope id). A plain copyable value that converts to and
// from the system's socket addresses.

#ifndef NET_BASE_IP_ENDPOINT_H_
#define NET_BASE_IP_ENDPOINT_H_

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/values.h"
#include "net/base/address_family.h"
#include "net/base/ip_address.h"

namespace net {

class IPEndPoint {
 public:
  // An empty address, port 0, no scope id.
  IPEndPoint();
  IPEndPoint(const IPAddress& address,
             uint16_t port,
             std::optional<uint32_t> scope_id = std::nullopt);
  IPEndPoint(const IPEndPoint&);
  IPEndPoint& operator=(const IPEndPoint&);
  ~IPEndPoint();

  const IPAddress& address() const { return address_; }
  // Host byte order.
  uint16_t port() const { return port_; }
  const std::optional<uint32_t>& scope_id() const { return scope_id_; }

  AddressFamily GetFamily() const;
  // AF_INET or AF_INET6; fatal for an endpoint without a valid address.
  int SockAddrFamily() const;

  // Fills `*address` (`*address_length` bytes of room) with a sockaddr_in or
  // sockaddr_in6 and sets `*address_length` to its size. The scope id is
  // written only for a link-local, non-mapped IPv6 address. False when the
  // room is too small or the address invalid.
  bool WriteSockAddr(sockaddr* address, socklen_t* address_length) const;
  // Takes over an AF_INET or AF_INET6 socket address of at least its size.
  // The scope id is kept only for a link-local, non-mapped IPv6 address and
  // when it is non-zero.
  [[nodiscard]] bool ReadSockAddr(const sockaddr* address,
                                  socklen_t address_length);

  // AddressWithPortText of the address and port.
  std::string ToString() const;
  std::string ToStringWithoutPort() const;

  // {"address": text, "port": number} and "interface_name" when the scope id
  // names an interface of this machine.
  base::DictValue ToDict() const;

  // Equal addresses, ports and scope ids (an absent scope id equals only an
  // absent one).
  friend bool operator==(const IPEndPoint& a, const IPEndPoint& b);
  // IPv4 before IPv6, then by address, port and scope id (absent first).
  friend bool operator<(const IPEndPoint& a, const IPEndPoint& b);

 private:
  IPAddress address_;
  uint16_t port_ = 0;
  std::optional<uint32_t> scope_id_;
};

// The system's name of the interface with index `scope_id`; nothing when the
// id is absent or no interface has it.
std::optional<std::string> ScopeIdToInterfaceName(
    std::optional<uint32_t> scope_id);

}  // namespace net

#endif  // NET_BASE_IP_ENDPOINT_H_
