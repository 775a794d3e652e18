// DatagramSocketBase: what UDP sockets share, connected or not, and the
// value types of datagram sockets.

#ifndef NET_SOCKET_DATAGRAM_SOCKET_H_
#define NET_SOCKET_DATAGRAM_SOCKET_H_

#include <cstdint>

#include "net/base/ip_endpoint.h"
#include "net/log/sourced_net_log.h"

namespace net {

enum class DatagramBindKind : int32_t {
  // Bind to a random local port before connecting.
  RandomPort = 0,
  // Let the kernel choose the port.
  DefaultBind = 1,
};

// The two parts of the IP TOS / IPv6 traffic-class byte:
// (dscp << 2) | ecn.
struct DscpAndEcn {
  int dscp = 0;  // 0..63
  int ecn = 0;   // 0..3

  friend bool operator==(const DscpAndEcn&, const DscpAndEcn&) = default;
};

class DatagramSocketBase {
 public:
  DatagramSocketBase();
  DatagramSocketBase(const DatagramSocketBase&) = delete;
  DatagramSocketBase& operator=(const DatagramSocketBase&) = delete;
  virtual ~DatagramSocketBase();

  // Pending operations are dropped without their callbacks.
  virtual void Close() = 0;
  [[nodiscard]] virtual int GetPeerAddress(IPEndPoint* address) const = 0;
  [[nodiscard]] virtual int GetLocalAddress(IPEndPoint* address) const = 0;
  // Path-MTU discovery on: the kernel sets the don't-fragment bit.
  [[nodiscard]] virtual int SetDontFragment() = 0;
  // Received datagrams report their TOS byte (LastReceivedTos).
  [[nodiscard]] virtual int EnableRecvTos() = 0;
  // -1 in either part leaves that part unchanged.
  [[nodiscard]] virtual int SetTos(int dscp, int ecn) = 0;
  // Sends with MSG_CONFIRM while set.
  virtual void SetConfirmFlag(bool confirm) = 0;
  virtual const SourcedNetLog& GetNetLog() const = 0;
  virtual DscpAndEcn LastReceivedTos() const = 0;
};

}  // namespace net

#endif  // NET_SOCKET_DATAGRAM_SOCKET_H_
