// The transport of the multicast DNS client: one UDP socket per usable
// interface and address family, bound to the mDNS port and joined to the
// group, each with a read always pending and a queue of outgoing packets.
// Socket errors are logged and otherwise ignored: mDNS is best effort.

#ifndef NET_DNS_MDNS_CONNECTION_H_
#define NET_DNS_MDNS_CONNECTION_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/base/address_family.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/network_interfaces.h"
#include "net/base/net_buffer.h"
#include "net/dns/dns_response.h"
#include "net/log/net_log.h"
#include "net/socket/datagram_listen_socket.h"

namespace net {

// Opens the sockets of one connection. Tests hand the connection a factory
// of fake sockets; everything else uses DefaultMdnsSocketFactory.
class MdnsSocketFactory {
 public:
  virtual ~MdnsSocketFactory() = default;
  // Appends bound and joined sockets; interfaces that fail are left out.
  virtual void CreateSockets(
      std::vector<std::unique_ptr<DatagramListenSocket>>* sockets) = 0;
};

class DefaultMdnsSocketFactory : public MdnsSocketFactory {
 public:
  explicit DefaultMdnsSocketFactory(NetLog* net_log) : net_log_(net_log) {}
  void CreateSockets(
      std::vector<std::unique_ptr<DatagramListenSocket>>* sockets) override;

 private:
  NetLog* net_log_;
};

// {interface index, address family}, one per family an interface has.
using MdnsInterfacePair = std::pair<uint32_t, AddressFamily>;

// Sorted by index, then family, without duplicates.
std::vector<MdnsInterfacePair> ListMdnsInterfaces();
// The same, from a given interface list (ListMdnsInterfaces passes the
// machine's).
std::vector<MdnsInterfacePair> MdnsInterfacesOf(
    const NetworkInterfaceList& interfaces);
// A socket bound to the family's group endpoint and joined to the group on
// `interface_index`; null (and a log line) when binding or joining fails.
std::unique_ptr<DatagramListenSocket> OpenMdnsSocket(
    AddressFamily address_family, uint32_t interface_index, NetLog* net_log);

// One address of an interface with the length of its subnet prefix.
struct MdnsOnLinkPrefix {
  IPAddress address;
  size_t prefix_length = 0;
};

// Whether `sender` is on the receiving interface's link: inside one of its
// subnets, or a link-local address. Answers from elsewhere are not for this
// link and are dropped.
bool IsMdnsSenderOnLink(const IPAddress& sender,
                        const std::vector<MdnsOnLinkPrefix>& prefixes);
// `socket` reading only datagrams whose sender is on the link of
// `prefixes`; the others are dropped and the read goes on.
std::unique_ptr<DatagramListenSocket> FilterMdnsSocketToLink(
    std::unique_ptr<DatagramListenSocket> socket,
    std::vector<MdnsOnLinkPrefix> prefixes);

// What the connection hands its datagrams and errors to: the client core.
class MdnsConnectionDelegate {
 public:
  virtual void HandlePacket(DnsResponse* response, int bytes_read) = 0;
  virtual void OnConnectionError(int error) = 0;
  virtual ~MdnsConnectionDelegate() = default;
};

class MdnsConnection {
 public:
  explicit MdnsConnection(MdnsConnectionDelegate* delegate);
  MdnsConnection(const MdnsConnection&) = delete;
  MdnsConnection& operator=(const MdnsConnection&) = delete;
  ~MdnsConnection();

  // OK when at least one socket is reading; otherwise the last start error,
  // or ERR_FAILED when the factory opened nothing.
  [[nodiscard]] int Init(MdnsSocketFactory* socket_factory);
  // One copy of the packet, shared by reference, goes out on every socket.
  void Send(const NetBufferRef<NetBuffer>& buffer, unsigned size);

  size_t socket_count_for_testing() const { return socket_handlers_.size(); }

 private:
  class MdnsSocketHandler;

  void OnDatagramReceived(DnsResponse* response, int bytes_read);
  // Logs at once; tells the delegate from a posted task.
  void PostOnError(MdnsSocketHandler* handler, int rv);
  void OnError(int rv);

  std::vector<std::unique_ptr<MdnsSocketHandler>> socket_handlers_;
  MdnsConnectionDelegate* delegate_;
  base::WeakHandleFactory<MdnsConnection> weak_factory_{this};
};

}  // namespace net

#endif  // NET_DNS_MDNS_CONNECTION_H_
