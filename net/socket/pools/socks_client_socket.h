// SOCKSClientSocket: the SOCKS version 4 client. It resolves the
// destination to an IPv4 address itself (the protocol carries no names),
// sends the 9-byte CONNECT request, checks the 8-byte reply and then passes
// payload bytes through to the TCP socket beneath it.

#ifndef NET_SOCKET_POOLS_SOCKS_CLIENT_SOCKET_H_
#define NET_SOCKET_POOLS_SOCKS_CLIENT_SOCKET_H_

#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_buffer.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/request_priority.h"
#include "net/dns/host_resolver.h"
#include "net/socket/stream_socket.h"
#include "net/socket/traffic_annotation.h"

namespace net {

// Single owner of the transport socket, and a StreamSocket in its own right. The handshake and the
// payload share the transport, but payload calls bypass the state machine.
class SOCKSClientSocket : public StreamSocket {
 public:
  // The anonymization key, priority, resolver and DNS policy serve just the lookup of the
  // destination. `host_resolver` is dereferenced in Connect, so it must be valid then.
  SOCKSClientSocket(std::unique_ptr<StreamSocket> transport_socket,
                    const HostAndPort& destination,
                    const NetworkAnonymizationKey& network_anonymization_key,
                    NetRequestPriority priority, HostResolver* host_resolver,
                    SecureDnsPolicy secure_dns_policy,
                    const TrafficAnnotation& traffic_annotation);
  ~SOCKSClientSocket() override;

  // The 9-byte request for `address` (IPv4) and `port`.
  static std::vector<uint8_t> BuildRequest(const IPAddress& address,
                                           uint16_t port);

  [[nodiscard]] int Connect(NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  // Tells of payload alone: the handshake talks to the transport directly and leaves was_used_
  // false.
  bool WasUsed() const override { return was_used_; }
  int NegotiatedProtocol() const override;
  bool GetTlsInfo(SSLInfo* info) override;
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;

  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback) override;
  int CancelReadWhenReady() override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;

  // Holds its default until the lookup has completed. It is a copy, so the caller can keep it
  // after this socket is gone.
  ResolutionErrorInfo GetResolveErrorInfo() const {
    return resolve_error_info_;
  }

 private:
  // Normal order is top to bottom, with steps back from a write or read completion to its start
  // when bytes are left over. DoLoop must not be entered in kNone, which hits NOTREACHED.
  enum State : int32_t {
    kResolveHost = 0,
    kResolveHostComplete = 1,
    kHandshakeWrite = 2,
    kHandshakeWriteComplete = 3,
    kHandshakeRead = 4,
    kHandshakeReadComplete = 5,
    kNone = 6,
  };

  void OnIOComplete(int result);
  void OnPayloadComplete(NetCompletionCallback callback, int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoResolveHost();
  [[nodiscard]] int DoResolveHostComplete(int result);
  [[nodiscard]] int DoHandshakeWrite();
  [[nodiscard]] int DoHandshakeWriteComplete(int result);
  [[nodiscard]] int DoHandshakeRead();
  [[nodiscard]] int DoHandshakeReadComplete(int result);
  NetCompletionCallback IOCallback();

  // Must stay ahead of net_log_, which the constructor initializes from it.
  std::unique_ptr<StreamSocket> transport_socket_;
  State next_state_ = kNone;
  // Set only while Connect is pending; reads and writes carry their callbacks with them.
  NetCompletionCallback user_callback_;
  // Lives across partial writes and holds the unsent rest of the request; null makes
  // DoHandshakeWrite build a new one.
  NetBufferRef<ConsumableNetBuffer> write_buffer_;
  // Keeps the bytes of a partly received reply between reads, and is dropped once the reply is
  // complete.
  NetBufferRef<ResizableNetBuffer> read_buffer_;
  bool completed_handshake_ = false;
  bool was_used_ = false;
  // Not owned.
  HostResolver* const host_resolver_;
  const SecureDnsPolicy secure_dns_policy_;
  // Kept after the lookup completes, because DoHandshakeWrite takes the address from its results.
  std::unique_ptr<HostResolveRequest> resolve_request_;
  const HostAndPort destination_;
  const NetworkAnonymizationKey network_anonymization_key_;
  const NetRequestPriority priority_;
  ResolutionErrorInfo resolve_error_info_;
  SourcedNetLog net_log_;
  const TrafficAnnotation traffic_annotation_;
  // Declared last so that it is destroyed first, before the members that bound callbacks would
  // touch.
  base::WeakHandleFactory<SOCKSClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_SOCKS_CLIENT_SOCKET_H_
