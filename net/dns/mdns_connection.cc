/*
 * Opens one multicast socket per interface and address family, sends each query on all of them and
 * hands incoming datagrams to a delegate. A datagram passes the link filter, then the read loop of
 * its socket handler, then the connection, and reaches the delegate within the same call. Each
 * handler queues its own sends, so a slow socket does not hold up the others. Socket errors take
 * another way: they are posted as a task, and are dropped if the connection is gone by then.
 */
#include "net/dns/mdns_connection.h"

#include <algorithm>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/network_interfaces.h"
#include "net/dns/resolution_records.h"
#include "net/log/net_log_source.h"
#include "net/socket/udp_listen_socket.h"

namespace net {

namespace {

// Room for the largest datagram a jumbo-frame link carries.
constexpr int kMdnsMaxPacketSize = 9000;

// Forwards to the wrapped socket; reads skip datagrams from off-link
// senders.
class OnLinkMdnsSocket : public DatagramListenSocket {
 public:
  // Takes ownership of the socket. The prefixes are fixed from here on, so addresses the interface
  // gains later are not known to the filter.
  OnLinkMdnsSocket(std::unique_ptr<DatagramListenSocket> socket,
                   std::vector<MdnsOnLinkPrefix> prefixes)
      : socket_(std::move(socket)), prefixes_(std::move(prefixes)) {}

  // Keeps the caller's arguments, since one call may need several reads of the inner socket. There
  // is one set of them, so only one read may be outstanding at a time.
  int RecvFrom(NetBuffer* buf, int buf_len, IPEndPoint* address,
               NetCompletionCallback callback) override {
    read_buf_ = buf;
    read_buf_len_ = buf_len;
    read_address_ = address;
    const int rv = ReadOnLink();
    // The callback is kept only when the read is pending; with an immediate result the caller has
    // its answer and the callback must not run.
    if (rv == ERR_IO_PENDING) read_callback_ = std::move(callback);
    return rv;
  }

  // From here to LastReceivedTos the calls go through unchanged; the filter concerns reads alone.
  int Listen(const IPEndPoint& address) override {
    return socket_->Listen(address);
  }
  int SendTo(NetBuffer* buf, int buf_len, const IPEndPoint& address,
             NetCompletionCallback callback) override {
    return socket_->SendTo(buf, buf_len, address, std::move(callback));
  }
  int SetReceiveBufferSize(int32_t size) override {
    return socket_->SetReceiveBufferSize(size);
  }
  int SetSendBufferSize(int32_t size) override {
    return socket_->SetSendBufferSize(size);
  }
  void EnableAddressReuse() override { socket_->EnableAddressReuse(); }
  void EnableBroadcast() override { socket_->EnableBroadcast(); }
  void EnableMulticastSharing() override { socket_->EnableMulticastSharing(); }
  int JoinMulticastGroup(const IPAddress& group) override {
    return socket_->JoinMulticastGroup(group);
  }
  int LeaveMulticastGroup(const IPAddress& group) override {
    return socket_->LeaveMulticastGroup(group);
  }
  int SetMulticastInterfaceIndex(uint32_t index) override {
    return socket_->SetMulticastInterfaceIndex(index);
  }
  int SetMulticastTtl(int ttl) override { return socket_->SetMulticastTtl(ttl); }
  int SetMulticastLoopback(bool loopback) override {
    return socket_->SetMulticastLoopback(loopback);
  }
  int SetDscp(int dscp) override { return socket_->SetDscp(dscp); }
  void Close() override { socket_->Close(); }
  int GetPeerAddress(IPEndPoint* address) const override {
    return socket_->GetPeerAddress(address);
  }
  int GetLocalAddress(IPEndPoint* address) const override {
    return socket_->GetLocalAddress(address);
  }
  int SetDontFragment() override { return socket_->SetDontFragment(); }
  int EnableRecvTos() override { return socket_->EnableRecvTos(); }
  int SetTos(int dscp, int ecn) override { return socket_->SetTos(dscp, ecn); }
  void SetConfirmFlag(bool confirm) override { socket_->SetConfirmFlag(confirm); }
  const SourcedNetLog& GetNetLog() const override {
    return socket_->GetNetLog();
  }
  DscpAndEcn LastReceivedTos() const override {
    return socket_->LastReceivedTos();
  }

 private:
  // Reads until an on-link datagram, an error or a pending read.
  int ReadOnLink() {
    for (;;) {
      // The sender goes into a member and not into the caller's address, which may be null and
      // should not show the sender of a skipped datagram.
      const int rv = socket_->RecvFrom(
          read_buf_, read_buf_len_, &sender_,
          base::BindSingleUse(&OnLinkMdnsSocket::OnRead, this));
      // Negative values, ERR_IO_PENDING among them, carry no sender and are returned before the
      // filter is asked. An off-link datagram falls through, and the next read overwrites it in
      // the buffer.
      if (rv < 0 || IsMdnsSenderOnLink(sender_.address(), prefixes_)) {
        if (rv >= 0 && read_address_) *read_address_ = sender_;
        return rv;
      }
    }
  }

  // Finishes a read that was pending. An off-link datagram starts the loop again, and if that read
  // pends too, the stored callback simply waits on. When the loop ends with a datagram, ReadOnLink
  // has already filled in the address.
  void OnRead(int rv) {
    if (rv >= 0 && !IsMdnsSenderOnLink(sender_.address(), prefixes_)) {
      rv = ReadOnLink();
      if (rv == ERR_IO_PENDING) return;
    } else if (rv >= 0 && read_address_) {
      *read_address_ = sender_;
    }
    // Comes last because the handler's callback reads again at once, which replaces the stored
    // arguments and may store a new callback.
    std::move(read_callback_).Run(rv);
  }

  std::unique_ptr<DatagramListenSocket> socket_;
  const std::vector<MdnsOnLinkPrefix> prefixes_;
  NetBuffer* read_buf_ = nullptr;
  int read_buf_len_ = 0;
  IPEndPoint* read_address_ = nullptr;
  // A member and not a local, because a pending read fills it in after ReadOnLink has returned.
  IPEndPoint sender_;
  NetCompletionCallback read_callback_;
};

}  // namespace

bool IsMdnsSenderOnLink(const IPAddress& sender,
                        const std::vector<MdnsOnLinkPrefix>& prefixes) {
  if (!sender.IsValid()) return false;
  if (IsLinkLocalAddress(sender)) return true;
  for (const MdnsOnLinkPrefix& prefix : prefixes) {
    // Comparing sizes keeps IPv4 and IPv6 apart. A length beyond the address, more than 32 bits
    // for IPv4 or 128 for IPv6, makes the prefix count for nothing.
    if (prefix.address.size() == sender.size() &&
        prefix.prefix_length <= prefix.address.size() * 8 &&
        AddressMatchesPrefix(sender, prefix.address, prefix.prefix_length)) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<DatagramListenSocket> FilterMdnsSocketToLink(
    std::unique_ptr<DatagramListenSocket> socket,
    std::vector<MdnsOnLinkPrefix> prefixes) {
  return std::make_unique<OnLinkMdnsSocket>(std::move(socket),
                                            std::move(prefixes));
}

// One socket of the connection: its read loop and its send queue.
class MdnsConnection::MdnsSocketHandler {
 public:
  // The back pointer is not owned: the connection owns its handlers and so outlives them.
  MdnsSocketHandler(std::unique_ptr<DatagramListenSocket> socket,
                MdnsConnection* connection)
      : socket_(std::move(socket)),
        connection_(connection),
        response_(kMdnsMaxPacketSize) {}

  // Takes the group of the address family the socket is bound to, so the socket must be bound
  // already. Datagrams that are waiting are delivered from inside this call, so the delegate must
  // be ready for packets before Init returns.
  int Start() {
    IPEndPoint local;
    const int rv = socket_->GetLocalAddress(&local);
    if (rv != OK) return rv;
    multicast_endpoint_ = MdnsGroupAddress(local.GetFamily());
    // The 0 stands for "nothing read yet" and makes the first pass go straight to the read.
    return DoLoop(0);
  }

  // At most one send is in flight per socket; later ones wait in order, and the queue entry holds
  // a reference to the buffer. A send that completes at once leaves the flag unset, as no SendDone
  // follows it.
  void Send(const NetBufferRef<NetBuffer>& buffer, unsigned size) {
    if (send_in_progress_) {
      send_queue_.emplace_back(buffer, size);
      return;
    }
    const int rv = socket_->SendTo(
        buffer.get(), static_cast<int>(size), multicast_endpoint_,
        base::BindSingleUse(&MdnsSocketHandler::SendDone, this));
    if (rv == ERR_IO_PENDING) {
      send_in_progress_ = true;
    } else if (rv < OK) {
      connection_->PostOnError(this, rv);
    }
  }

 private:
  // Handles `rv` bytes already read, then keeps reading until a read
  // pends (OK) or fails (its error).
  int DoLoop(int rv) {
    // If a 300-byte datagram is waiting, Start's 0 skips the dispatch, the read returns 300, the
    // next pass dispatches it, and the following read pends, which ends the loop with OK.
    do {
      // A zero-byte datagram carries no message: read the next one.
      if (rv > 0) connection_->OnDatagramReceived(&response_, rv);
      rv = socket_->RecvFrom(
          response_.io_buffer().get(), kMdnsMaxPacketSize, &recv_addr_,
          base::BindSingleUse(&MdnsSocketHandler::OnDatagramReceived,
                              this));
    } while (rv >= 0);
    return rv == ERR_IO_PENDING ? OK : rv;
  }

  // An error goes straight to the report. After a datagram, OK from the loop means that the next
  // read is pending and nothing is left to do.
  void OnDatagramReceived(int rv) {
    if (rv >= 0) rv = DoLoop(rv);
    // After an error this socket keeps no read pending.
    if (rv != OK) connection_->PostOnError(this, rv);
  }

  void SendDone(int rv) {
    CHECK(send_in_progress_);
    send_in_progress_ = false;
    if (rv < OK) connection_->PostOnError(this, rv);
    // Send may complete or fail at once, and then no further SendDone would come to empty the
    // queue. The loop goes on until a send pends or the queue is empty; a failed send does not
    // stop the ones behind it.
    while (!send_in_progress_ && !send_queue_.empty()) {
      // Moved out before pop_front, which destroys the entry.
      auto [buffer, size] = std::move(send_queue_.front());
      send_queue_.pop_front();
      Send(buffer, size);
    }
  }

  std::unique_ptr<DatagramListenSocket> socket_;
  MdnsConnection* connection_;
  // The sender of the last datagram; nothing reads it.
  IPEndPoint recv_addr_;
  // Every datagram is read into this one buffer: each is handled completely
  // before the next read starts.
  DnsResponse response_;
  IPEndPoint multicast_endpoint_;
  bool send_in_progress_ = false;
  std::deque<std::pair<NetBufferRef<NetBuffer>, unsigned>> send_queue_;
};

std::vector<MdnsInterfacePair> ListMdnsInterfaces() {
  NetworkInterfaceList interfaces;
  if (!GetNetworkList(&interfaces, INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES)) {
    return {};
  }
  return MdnsInterfacesOf(interfaces);
}

// An interface is listed once per address, so duplicates are removed: index 2 with two IPv4
// addresses and one IPv6 address gives two pairs.
std::vector<MdnsInterfacePair> MdnsInterfacesOf(
    const NetworkInterfaceList& interfaces) {
  std::vector<MdnsInterfacePair> pairs;
  for (const NetworkInterface& interface : interfaces) {
    const AddressFamily family = AddressFamilyOf(interface.address);
    if (family == ADDRESS_FAMILY_IPV4 || family == ADDRESS_FAMILY_IPV6) {
      pairs.emplace_back(interface.interface_index, family);
    }
  }
  // std::unique drops only neighbouring duplicates and needs the sorted order.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

// Each step runs only if the one before succeeded. On failure the result is null, and the
// half-prepared socket is destroyed on return.
std::unique_ptr<DatagramListenSocket> OpenMdnsSocket(
    AddressFamily address_family, uint32_t interface_index, NetLog* net_log) {
  const IPEndPoint group = MdnsGroupAddress(address_family);
  // The IPv6 group has link scope and cannot be bound without naming an
  // interface, which the endpoint type does not carry for multicast
  // addresses: IPv6 sockets bind the any address on the mDNS port. The
  // group membership and the link filter keep them to their interface.
  const IPEndPoint bind_endpoint =
      address_family == ADDRESS_FAMILY_IPV6
          ? IPEndPoint(IPAddress::IPv6Any(), group.port())
          : group;
  auto socket = std::make_unique<UdpListenSocket>(net_log, NetLogSource());
  // Has to come before the bind, as other mDNS programs on the machine may hold the same port.
  socket->AllowMulticastAddressSharing();
  // The interface is chosen before the join, which itself names only the group address.
  int rv = socket->SetMulticastInterface(interface_index);
  if (rv == OK) rv = socket->Listen(bind_endpoint);
  if (rv == OK) rv = socket->JoinMulticastGroup(group.address());
  if (rv == OK) return socket;
  VLOG(1) << "MDNS bind failed, address_family=" << address_family
          << ", error=" << rv;
  return nullptr;
}

void DefaultMdnsSocketFactory::CreateSockets(
    std::vector<std::unique_ptr<DatagramListenSocket>>* sockets) {
  NetworkInterfaceList interfaces;
  GetNetworkList(&interfaces, INCLUDE_HOST_SCOPE_VIRTUAL_INTERFACES);
  for (const auto& [index, family] : ListMdnsInterfaces()) {
    std::unique_ptr<DatagramListenSocket> socket =
        OpenMdnsSocket(family, index, net_log_);
    // An interface that cannot be opened is left out and the others still serve. If none opens,
    // the list stays empty and Init fails.
    if (!socket) continue;
    std::vector<MdnsOnLinkPrefix> prefixes;
    // Gathers the prefixes of all addresses behind this pair, since the list of pairs has merged
    // them into one.
    for (const NetworkInterface& interface : interfaces) {
      if (interface.interface_index == index &&
          AddressFamilyOf(interface.address) == family) {
        prefixes.push_back({interface.address, interface.prefix_length});
      }
    }
    sockets->push_back(
        FilterMdnsSocketToLink(std::move(socket), std::move(prefixes)));
  }
}

MdnsConnection::MdnsConnection(MdnsConnectionDelegate* delegate)
    : delegate_(delegate) {}

MdnsConnection::~MdnsConnection() = default;

// Succeeds if at least one socket starts. Otherwise it returns the error of the last one that
// failed, or ERR_FAILED if the factory gave none.
int MdnsConnection::Init(MdnsSocketFactory* socket_factory) {
  std::vector<std::unique_ptr<DatagramListenSocket>> sockets;
  socket_factory->CreateSockets(&sockets);
  // Every socket is bound before any of them reads.
  for (std::unique_ptr<DatagramListenSocket>& socket : sockets) {
    socket_handlers_.push_back(
        std::make_unique<MdnsSocketHandler>(std::move(socket), this));
  }
  int last_failure = ERR_FAILED;
  // The index moves only on success. If the second of three handlers fails, erasing it shifts the
  // third to index 1, which is tried next.
  for (size_t i = 0; i < socket_handlers_.size();) {
    const int rv = socket_handlers_[i]->Start();
    if (rv != OK) {
      last_failure = rv;
      socket_handlers_.erase(socket_handlers_.begin() +
                             static_cast<ptrdiff_t>(i));
      VLOG(1) << "Start failed, socket=" << i << ", error=" << rv;
    } else {
      ++i;
    }
  }
  VLOG(1) << "Sockets ready:" << socket_handlers_.size();
  return socket_handlers_.empty() ? last_failure : OK;
}

// Returns no result: a failure on one socket reaches the delegate later through OnConnectionError,
// while the other sockets still send.
void MdnsConnection::Send(const NetBufferRef<NetBuffer>& buffer,
                          unsigned size) {
  for (std::unique_ptr<MdnsSocketHandler>& handler : socket_handlers_) {
    handler->Send(buffer, size);
  }
}

// The delegate must be done with the response when it returns, because the next read uses the same
// buffer.
void MdnsConnection::OnDatagramReceived(DnsResponse* response,
                                        int bytes_read) {
  delegate_->HandlePacket(response, bytes_read);
}

// The position serves the log line alone, and equals the number of handlers if the handler is not
// in the list. The delegate gets only the error code and cannot tell which socket failed.
void MdnsConnection::PostOnError(MdnsSocketHandler* handler, int rv) {
  size_t id = 0;
  while (id < socket_handlers_.size() && socket_handlers_[id].get() != handler)
    ++id;
  VLOG(1) << "Socket error. id=" << id << ", error=" << rv;
  // Later, so that the delegate never runs inside a socket call of its own.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&MdnsConnection::OnError,
                                     weak_factory_.GetWeakHandle(), rv));
}

void MdnsConnection::OnError(int rv) { delegate_->OnConnectionError(rv); }

}  // namespace net
