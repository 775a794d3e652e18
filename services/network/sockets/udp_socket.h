// UDPSocket: a datagram socket handed to a client as
// "network.lumom.UDPSocket". The client binds or connects it, configures it,
// joins multicast groups, asks for datagrams with read credits (each
// arrives through its "network.lumom.UDPSocketListener") and sends; at most
// one send runs and 32 more wait in a queue.

#ifndef SERVICES_NETWORK_SOCKETS_UDP_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_UDP_SOCKET_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/log/net_log.h"
#include "net/socket/udp_socket_posix.h"
#include "services/network/public/bindings/udp_socket.lumom.h"
#include "services/network/public/bindings/udp_socket_listener.lumom.h"
#include "services/network/public/bindings/udp_socket_records.lumom.h"

namespace network {

using UDPSocketOptions = lumom::UdpSocketOptions;

// The largest socket buffer a client may set.
inline constexpr int32_t kMaxUdpSocketBufferSize = 131072;

// Applies `options` to an open socket that is neither bound nor connected,
// in a fixed order; the first failure stops and is returned. Absent options
// are success.
[[nodiscard]] int ConfigureOptions(net::UDPSocketPosix* socket,
                                   std::optional<UDPSocketOptions> options);
// Leaves `group` (source-specific when `source` is given).
[[nodiscard]] int LeaveGroup(net::UDPSocketPosix* socket,
                             const net::IPAddress& group,
                             const std::optional<net::IPAddress>& source);

// One datagram socket; the seam tests replace.
class UDPSocketWrapper {
 public:
  UDPSocketWrapper();
  UDPSocketWrapper(const UDPSocketWrapper&) = delete;
  UDPSocketWrapper& operator=(const UDPSocketWrapper&) = delete;
  virtual ~UDPSocketWrapper();

  // Open for the endpoint's family, apply the options, connect or bind and
  // read back the local address; on failure the socket is closed.
  [[nodiscard]] virtual int Connect(const net::IPEndPoint& remote,
                                    std::optional<UDPSocketOptions> options,
                                    net::IPEndPoint* local);
  [[nodiscard]] virtual int Bind(const net::IPEndPoint& local_address,
                                 std::optional<UDPSocketOptions> options,
                                 net::IPEndPoint* local);
  [[nodiscard]] virtual int SendTo(net::NetBuffer* buf, int buf_len,
                                   const net::IPEndPoint& destination,
                                   net::NetCompletionCallback callback);
  [[nodiscard]] virtual int Write(net::NetBuffer* buf, int buf_len,
                                  net::NetCompletionCallback callback);
  [[nodiscard]] virtual int SetBroadcast(bool broadcast);
  [[nodiscard]] virtual int SetSendBufferSize(int32_t size);
  [[nodiscard]] virtual int SetReceiveBufferSize(int32_t size);
  [[nodiscard]] virtual int JoinGroup(
      const net::IPAddress& group, const std::optional<net::IPAddress>& source);
  [[nodiscard]] virtual int LeaveGroup(
      const net::IPAddress& group, const std::optional<net::IPAddress>& source);
  [[nodiscard]] virtual int RecvFrom(net::NetBuffer* buf, int buf_len,
                                     net::IPEndPoint* address,
                                     net::NetCompletionCallback callback);

 private:
  [[nodiscard]] int Open(const net::IPEndPoint& endpoint,
                         std::optional<UDPSocketOptions> options);

  net::UDPSocketPosix socket_;
};

class UDPSocket : public lumom::UDPSocket {
 public:
  // Sends waiting behind the one in progress.
  static constexpr size_t kMaxPendingSendRequests = 32;
  // The largest datagram and the read buffer.
  static constexpr size_t kMaxPacketSize = 65535;
  static constexpr uint32_t kMaxReadSize = 65536;

  using WrapperFactory =
      base::ReusableCallback<std::unique_ptr<UDPSocketWrapper>()>;

  // `listener` may be invalid: then nothing is read.
  UDPSocket(lumo::PendingRemoteHandle listener, net::NetLog* net_log);
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;
  ~UDPSocket() override;

  // Tests make the wrappers themselves.
  void set_wrapper_factory_for_testing(WrapperFactory factory) {
    wrapper_factory_ = std::move(factory);
  }

  // lumom::UDPSocket:
  void Bind(const lumom::IPEndPointRecord& local_address,
            const std::optional<UDPSocketOptions>& options,
            BindCallback callback) override;
  void Connect(const lumom::IPEndPointRecord& remote_address,
               const std::optional<UDPSocketOptions>& options,
               ConnectCallback callback) override;
  void SetBroadcast(bool broadcast, SetBroadcastCallback callback) override;
  void SetSendBufferSize(int32_t send_buffer_size,
                         SetSendBufferSizeCallback callback) override;
  void SetReceiveBufferSize(int32_t receive_buffer_size,
                            SetReceiveBufferSizeCallback callback) override;
  void JoinGroup(const lumom::IPAddressRecord& group_address,
                 const std::optional<lumom::IPAddressRecord>& source_address,
                 JoinGroupCallback callback) override;
  void LeaveGroup(const lumom::IPAddressRecord& group_address,
                  const std::optional<lumom::IPAddressRecord>& source_address,
                  LeaveGroupCallback callback) override;
  void ReceiveMore(uint32_t num_additional_datagrams) override;
  void ReceiveMoreWithBufferSize(uint32_t num_additional_datagrams,
                                 uint32_t buffer_size) override;
  void SendTo(const lumom::IPEndPointRecord& dest_addr,
              const std::vector<uint8_t>& data,
              const lumom::TrafficAnnotation& traffic_annotation,
              SendToCallback callback) override;
  void Send(const std::vector<uint8_t>& data,
            const lumom::TrafficAnnotation& traffic_annotation,
            SendCallback callback) override;
  void Close() override;

  // The forms the restricted socket calls with plain addresses.
  void SendToEndpoint(const net::IPEndPoint& destination,
                      const std::vector<uint8_t>& data,
                      int32_t traffic_annotation, SendToCallback callback);
  void SendData(const std::vector<uint8_t>& data, int32_t traffic_annotation,
                SendCallback callback);
  void BindEndpoint(const net::IPEndPoint& local_address,
                    const std::optional<UDPSocketOptions>& options,
                    BindCallback callback);
  void ConnectEndpoint(const net::IPEndPoint& remote_address,
                       const std::optional<UDPSocketOptions>& options,
                       ConnectCallback callback);
  void JoinGroupAddress(const net::IPAddress& group,
                        const std::optional<net::IPAddress>& source,
                        JoinGroupCallback callback);
  void LeaveGroupAddress(const net::IPAddress& group,
                         const std::optional<net::IPAddress>& source,
                         LeaveGroupCallback callback);

  bool is_bound() const { return is_bound_; }
  bool is_connected() const { return is_connected_; }
  uint32_t remaining_recv_slots() const { return remaining_recv_slots_; }
  size_t pending_send_count() const { return pending_send_requests_.size(); }

 private:
  using SendCompletion = base::SingleUseCallback<void(int32_t)>;

  struct PendingSend {
    PendingSend();
    ~PendingSend();
    // None for a connected send.
    std::unique_ptr<net::IPEndPoint> addr;
    int32_t traffic_annotation = -1;
    net::NetBufferRef<net::NetBuffer> data;
    SendCompletion callback;
  };

  std::unique_ptr<UDPSocketWrapper> MakeWrapper();
  // Starts reads while credits last and reads end at once.
  void DoRecvFrom(uint32_t buffer_size);
  // One finished read; true when another may start.
  [[nodiscard]] bool HandleRecvFromResult(int result);
  void OnRecvFromCompleted(uint32_t buffer_size, int result);
  void DoSendToOrWrite(std::unique_ptr<PendingSend> send);
  void QueueSend(const net::IPEndPoint* destination,
                 const std::vector<uint8_t>& data, int32_t traffic_annotation,
                 SendCompletion callback);
  void OnSendToCompleted(int result);
  // Replies `result` to the send in progress.
  void FinishSend(int result);

  net::NetLog* const net_log_;
  bool is_bound_ = false;
  bool is_connected_ = false;
  std::unique_ptr<lumom::UDPSocketListenerRemote> listener_;
  std::unique_ptr<UDPSocketWrapper> wrapper_;
  net::NetBufferRef<net::NetBuffer> recvfrom_buffer_;
  net::NetBufferRef<net::NetBuffer> send_buffer_;
  SendCompletion send_callback_;
  net::IPEndPoint recvfrom_address_;
  uint32_t remaining_recv_slots_ = 0;
  std::deque<std::unique_ptr<PendingSend>> pending_send_requests_;
  WrapperFactory wrapper_factory_;
  base::WeakHandleFactory<UDPSocket> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_UDP_SOCKET_H_
