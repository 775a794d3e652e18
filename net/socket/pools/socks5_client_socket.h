// SOCKS5ClientSocket: the SOCKS version 5 client over a connected TCP
// socket to the proxy. It offers only the no-authentication method, asks
// the proxy to CONNECT to the destination by host name (the proxy
// resolves it), checks the reply and then passes payload bytes through.

#ifndef NET_SOCKET_POOLS_SOCKS5_CLIENT_SOCKET_H_
#define NET_SOCKET_POOLS_SOCKS5_CLIENT_SOCKET_H_

#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "net/base/host_port_pair.h"
#include "net/base/net_buffer.h"
#include "net/socket/stream_socket.h"
#include "net/socket/traffic_annotation.h"

namespace net {

// Wraps the transport it owns and is itself a StreamSocket, so SOCKSConnectJob can hold it in the
// same pointer as the SOCKS4 client. No HostResolver is passed in, because the destination's name
// goes to the proxy unresolved.
class SOCKS5ClientSocket : public StreamSocket {
 public:
  SOCKS5ClientSocket(std::unique_ptr<StreamSocket> transport_socket,
                     const HostAndPort& destination,
                     const TrafficAnnotation& traffic_annotation);
  ~SOCKS5ClientSocket() override;

  // The CONNECT request for a host of at most 255 bytes.
  static std::vector<uint8_t> BuildRequest(const HostAndPort& destination);

  [[nodiscard]] int Connect(NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override { return was_used_; }
  int NegotiatedProtocol() const override;
  bool GetTlsInfo(SSLInfo* info) override;
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;

  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback) override;
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation) override;
  [[nodiscard]] int SetReceiveBufferSize(int32_t size) override;
  [[nodiscard]] int SetSendBufferSize(int32_t size) override;

 private:
  // Steps come in pairs: one starts an operation, its Complete partner takes the result. The
  // greeting pair must finish before the handshake pair, since a SOCKS5 proxy picks an
  // authentication method before it accepts a request. kNone means that no step is due.
  enum State : int32_t {
    kGreetWrite = 0,
    kGreetWriteComplete = 1,
    kGreetRead = 2,
    kGreetReadComplete = 3,
    kHandshakeWrite = 4,
    kHandshakeWriteComplete = 5,
    kHandshakeRead = 6,
    kHandshakeReadComplete = 7,
    kNone = 8,
  };

  void OnIOComplete(int result);
  // Takes the caller's callback as an argument, so a pending read and a pending write each carry
  // their own and neither needs user_callback_.
  void OnPayloadComplete(NetCompletionCallback callback, int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoGreetWrite();
  // Shared by the greeting and the CONNECT request: `again` is the state for a write that left
  // bytes over, `next` the state once the buffer is empty.
  [[nodiscard]] int DoWriteComplete(int result, NetLogEventType event,
                                    State again, State next);
  [[nodiscard]] int DoGreetRead();
  [[nodiscard]] int DoGreetReadComplete(int result);
  [[nodiscard]] int DoHandshakeWrite();
  [[nodiscard]] int DoHandshakeRead();
  [[nodiscard]] int DoHandshakeReadComplete(int result);
  // A SOCKS5 reply varies in length with the type of address it carries: 4 + 4 + 2 = 10 bytes for
  // IPv4, 4 + 16 + 2 = 22 for IPv6. The header therefore has to be looked at before the full
  // length is known.
  [[nodiscard]] int CheckReplyHeader();
  NetCompletionCallback IOCallback();

  std::unique_ptr<StreamSocket> transport_socket_;
  State next_state_ = kNone;
  NetCompletionCallback user_callback_;
  NetBufferRef<ConsumableNetBuffer> write_buffer_;
  // Resizable because the length of the CONNECT reply depends on its own first bytes.
  NetBufferRef<ResizableNetBuffer> read_buffer_;
  bool completed_handshake_ = false;
  bool was_used_ = false;
  const HostAndPort destination_;
  SourcedNetLog net_log_;
  const TrafficAnnotation traffic_annotation_;
  // Stays the last member: members are destroyed in reverse order, so the weak handles die before
  // the state their callbacks would use.
  base::WeakHandleFactory<SOCKS5ClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_SOCKS5_CLIENT_SOCKET_H_
