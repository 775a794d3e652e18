// UDPSocketPosix: the non-blocking POSIX datagram socket. Open, bind
// (optionally to a random port), connect, receive with the sender's
// address and TOS byte, send, multicast membership and the IP options of
// datagrams; every datagram is recorded in the event log.
//
// Truncated datagrams are never delivered: one that does not fit the buffer
// is consumed and reported as ERR_MSG_TOO_BIG. A datagram exactly as long
// as the buffer is delivered. At most one receive and one send are pending.
// Single-threaded on the IO thread, except the process-wide count of open
// sockets (at most kMaxOpenUdpSockets).

#ifndef NET_SOCKET_UDP_SOCKET_POSIX_H_
#define NET_SOCKET_UDP_SOCKET_POSIX_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/functional/callback.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/message_loop/message_pump_epoll.h"
#include "net/base/address_family.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/network_handle.h"
#include "net/log/net_log.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/datagram_socket.h"
#include "net/socket/socket_tag.h"
#include "net/socket/udp_receive_batch.h"

namespace net {

// The process-wide number of open UDP sockets.
std::atomic<int32_t>& OpenUdpSocketCount();

// The parameters of UDP_CONNECT and UDP_LOCAL_ADDRESS: the address, and
// "bound_to_network" only when the socket is bound to a network.
base::DictValue UdpAddressNetLogParams(const IPEndPoint& address,
                                       NetworkHandle bound_network);

class UDPSocketPosix {
 public:
  static constexpr int32_t kMaxOpenUdpSockets = 6000;

  UDPSocketPosix(DatagramBindKind bind_kind, NetLog* net_log,
                 const NetLogSource& source);
  UDPSocketPosix(const UDPSocketPosix&) = delete;
  UDPSocketPosix& operator=(const UDPSocketPosix&) = delete;
  // Closes the socket and ends SOCKET_ALIVE.
  ~UDPSocketPosix();

  // ERR_INSUFFICIENT_RESOURCES when kMaxOpenUdpSockets are open.
  [[nodiscard]] int Open(AddressFamily address_family);
  void Close();

  [[nodiscard]] int Connect(const IPEndPoint& address);
  [[nodiscard]] int Bind(const IPEndPoint& address);
  // Binding to a network is not supported here: ERR_NOT_IMPLEMENTED.
  [[nodiscard]] int BindToNetwork(NetworkHandle network);

  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback);
  // The sender goes to `*address` when it is given.
  [[nodiscard]] int RecvFrom(NetBuffer* buf, int buf_len, IPEndPoint* address,
                             NetCompletionCallback callback);
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback);
  [[nodiscard]] int SendTo(NetBuffer* buf, int buf_len,
                           const IPEndPoint& address,
                           NetCompletionCallback callback);

  // ERR_SOCKET_NOT_CONNECTED unless bound or connected.
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const;

  [[nodiscard]] int SetReceiveBufferSize(int32_t size);
  [[nodiscard]] int SetSendBufferSize(int32_t size);
  [[nodiscard]] int SetDontFragment();
  [[nodiscard]] int EnableRecvTos();
  [[nodiscard]] int SetTos(int dscp, int ecn);
  [[nodiscard]] int SetDscp(int dscp);
  void SetConfirmFlag(bool confirm);
  DscpAndEcn LastReceivedTos() const;
  void EnableRecvOptimization() { receive_optimization_ = true; }
  // Receives up to `datagrams` at a time, each of at most
  // `max_datagram_bytes`, and hands them to the reads that follow one by
  // one, as if each had been received on its own. Reads of a larger buffer
  // receive on their own.
  void EnableReceiveBatching(int datagrams, int max_datagram_bytes);

  [[nodiscard]] int AllowAddressReuse();
  [[nodiscard]] int SetBroadcast(bool broadcast);
  [[nodiscard]] int AllowAddressSharingForMulticast();

  [[nodiscard]] int JoinGroup(const IPAddress& group_address) const;
  [[nodiscard]] int LeaveGroup(const IPAddress& group_address) const;
  [[nodiscard]] int JoinSourceGroup(const IPAddress& group_address,
                                    const IPAddress& source_address) const;
  [[nodiscard]] int LeaveSourceGroup(const IPAddress& group_address,
                                     const IPAddress& source_address) const;
  // These four only before the socket is bound or connected.
  [[nodiscard]] int SetMulticastInterfaceIndex(uint32_t interface_index);
  [[nodiscard]] int SetMulticastTtl(int time_to_live);
  [[nodiscard]] int SetMulticastLoopback(bool loopback);
  [[nodiscard]] int SetIPv6Only(bool ipv6_only);

  void ApplyTag(const SocketTag& tag);

  // Where a random-port bind draws its candidate ports (each in 1024 to
  // 65535); a uniform random draw unless a test replaces it.
  using PortSource = base::ReusableCallback<int()>;
  void SetRandomPortSourceForTesting(PortSource source) {
    random_port_source_ = std::move(source);
  }

  bool is_connected() const { return is_connected_; }
  int socket_fd() const { return socket_; }
  NetworkHandle bound_network() const { return bound_network_; }
  const SourcedNetLog& net_log() const { return net_log_; }

 private:
  // Joins or leaves a multicast group: the shared body of JoinGroup and
  // LeaveGroup.
  [[nodiscard]] int ChangeGroupMembership(const IPAddress& group_address,
                                          bool join) const;

  // Bit of socket_options_.
  static constexpr int kSocketOptionMulticastLoop = 1 << 0;

  class ReadWatcher : public base::FdWatcher {
   public:
    explicit ReadWatcher(UDPSocketPosix* socket) : socket_(socket) {}
    void OnFileCanReadWithoutBlocking(int fd) override;
    void OnFileCanWriteWithoutBlocking(int /*fd*/) override {}

   private:
    UDPSocketPosix* const socket_;
  };

  class WriteWatcher : public base::FdWatcher {
   public:
    explicit WriteWatcher(UDPSocketPosix* socket) : socket_(socket) {}
    void OnFileCanReadWithoutBlocking(int /*fd*/) override {}
    void OnFileCanWriteWithoutBlocking(int fd) override;

   private:
    UDPSocketPosix* const socket_;
  };

  void DidCompleteRead();
  void DidCompleteWrite();

  [[nodiscard]] int InternalConnect(const IPEndPoint& address);
  [[nodiscard]] int DoBind(const IPEndPoint& address);
  [[nodiscard]] int RandomBind(const IPAddress& address);
  [[nodiscard]] int SetMulticastOptions();

  [[nodiscard]] int InternalRecvFrom(NetBuffer* buf, int buf_len,
                                     IPEndPoint* address);
  [[nodiscard]] int InternalRecvFromConnectedSocket(NetBuffer* buf, int buf_len,
                                                    IPEndPoint* address);
  [[nodiscard]] int InternalRecvFromNonConnectedSocket(NetBuffer* buf,
                                                       int buf_len,
                                                       IPEndPoint* address);
  // The next datagram of the receive batch, filling it when empty.
  [[nodiscard]] int InternalRecvFromBatch(NetBuffer* buf, int buf_len,
                                          IPEndPoint* address);
  [[nodiscard]] int InternalSendTo(NetBuffer* buf, int buf_len,
                                   const std::optional<IPEndPoint>& address);
  [[nodiscard]] int SendToOrWrite(NetBuffer* buf, int buf_len,
                                  const std::optional<IPEndPoint>& address,
                                  NetCompletionCallback callback);

  void LogRead(int result, const char* bytes, const IPEndPoint* address);
  void LogWrite(int result, const char* bytes,
                const std::optional<IPEndPoint>& address);
  [[nodiscard]] int SetSourceGroup(int option, const IPAddress& group_address,
                                   const IPAddress& source_address) const;
  void ReleaseSocketCount();

  int socket_ = -1;
  // socket_ ^ kSocketHashMask, checked before close.
  int socket_hash_ = 0;
  int addr_family_ = 0;
  bool is_connected_ = false;
  int socket_options_ = kSocketOptionMulticastLoop;
  int sendto_flags_ = 0;
  uint32_t multicast_interface_ = 0;
  int multicast_time_to_live_ = 1;
  DatagramBindKind bind_kind_;

  mutable std::optional<IPEndPoint> local_address_;
  mutable std::optional<IPEndPoint> remote_address_;

  base::FdWatchController read_socket_watcher_;
  base::FdWatchController write_socket_watcher_;
  ReadWatcher read_watcher_{this};
  WriteWatcher write_watcher_{this};

  NetBufferRef<NetBuffer> read_buf_;
  int read_buf_len_ = 0;
  IPEndPoint* recv_from_address_ = nullptr;

  NetBufferRef<NetBuffer> write_buf_;
  int write_buf_len_ = 0;
  std::optional<IPEndPoint> send_to_address_;

  NetCompletionCallback read_callback_;
  NetCompletionCallback write_callback_;

  mutable SourcedNetLog net_log_;
  NetworkHandle bound_network_ = kInvalidNetworkHandle;
  SocketTag tag_;
  bool receive_optimization_ = false;
  std::unique_ptr<UdpReceiveBatch> receive_batch_;
  bool holds_socket_count_ = false;
  uint8_t last_tos_ = 0;
  PortSource random_port_source_;  // Null: RandIntInRange.
};

}  // namespace net

#endif  // NET_SOCKET_UDP_SOCKET_POSIX_H_
