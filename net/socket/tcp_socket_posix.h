// TcpSocketPosix: TCP over the descriptor core (SocketPosix). Opens the
// descriptor for an address family, sets the TCP options the stack relies
// on, connects to one endpoint, listens and accepts, and records each step
// in the network event log.
//
// A connect is logged alone (TCP_CONNECT around one TCP_CONNECT_ATTEMPT), or,
// between StartLoggingConnectAttempts and EndLoggingConnectAttempts, as one
// TCP_CONNECT around one attempt per endpoint tried. Single-threaded, on the
// IO thread.

#ifndef NET_SOCKET_TCP_SOCKET_POSIX_H_
#define NET_SOCKET_TCP_SOCKET_POSIX_H_

#include <cstdint>
#include <memory>

#include "net/base/address_family.h"
#include "net/base/endpoint_list.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/log/net_log.h"
#include "net/log/net_log_source.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/socket_tag.h"
#include "net/socket/traffic_annotation.h"

namespace net {

class SocketPosix;

// Sets SO_KEEPALIVE and, when enabling with a non-zero delay, both the idle
// time and the probe interval to `delay_seconds`. Failures are logged;
// false then.
[[nodiscard]] bool SetTcpKeepAlive(int fd, bool enable, int delay_seconds);

class TcpSocketPosix {
 public:
  // Idle time and probe interval of client keep-alive.
  static constexpr int kClientKeepAliveDelaySeconds = 45;

  // Logs with a fresh SOCKET source whose SOCKET_ALIVE event references
  // `source`.
  static std::unique_ptr<TcpSocketPosix> Create(NetLog* net_log,
                                                const NetLogSource& source);

  TcpSocketPosix(NetLog* net_log, const NetLogSource& source);
  TcpSocketPosix(const TcpSocketPosix&) = delete;
  TcpSocketPosix& operator=(const TcpSocketPosix&) = delete;
  // Closes the socket and ends SOCKET_ALIVE.
  ~TcpSocketPosix();

  [[nodiscard]] int Open(AddressFamily family);
  [[nodiscard]] int Bind(const IPEndPoint& address);
  [[nodiscard]] int Listen(int backlog);
  // Stores the accepted connection in `*socket` and its peer in `*address`.
  [[nodiscard]] int Accept(std::unique_ptr<TcpSocketPosix>* socket,
                           IPEndPoint* address, NetCompletionCallback callback);
  [[nodiscard]] int Connect(const IPEndPoint& address,
                            NetCompletionCallback callback);

  bool IsConnected() const;
  bool IsConnectedAndNoData() const;

  [[nodiscard]] int Read(NetBuffer* buf, int buf_len,
                         NetCompletionCallback callback);
  [[nodiscard]] int ReadWhenReady(NetBuffer* buf, int buf_len,
                                  NetCompletionCallback callback);
  int CancelReadWhenReady();
  [[nodiscard]] int Write(NetBuffer* buf, int buf_len,
                          NetCompletionCallback callback,
                          const TrafficAnnotation& traffic_annotation);

  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const;
  // ERR_SOCKET_NOT_CONNECTED also once the peer has closed.
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const;

  // The socket must be open.
  [[nodiscard]] int SetReceiveBufferSize(int32_t size);
  [[nodiscard]] int SetSendBufferSize(int32_t size);
  [[nodiscard]] int SetIPv6Only(bool ipv6_only);
  // False without a socket.
  [[nodiscard]] bool SetKeepAlive(bool enable, int delay_seconds);
  [[nodiscard]] bool SetNoDelay(bool no_delay);

  // No delay on, keep-alive every 45 seconds; results are not looked at.
  void SetDefaultOptionsForClient();
  // SO_REUSEADDR.
  [[nodiscard]] int SetDefaultOptionsForServer();

  void StartLoggingConnectAttempts(const EndpointList& addresses);
  void EndLoggingConnectAttempts(int net_error);

  void Close();
  void ApplyTag(const SocketTag& tag);

  // Holds an open descriptor.
  bool IsValid() const;
  const SourcedNetLog& net_log() const { return net_log_; }
  // The descriptor core; null when closed.
  SocketPosix* socket_for_testing() const { return socket_.get(); }

 private:
  void AcceptCompleted(std::unique_ptr<TcpSocketPosix>* socket,
                       IPEndPoint* address, NetCompletionCallback callback,
                       int rv);
  [[nodiscard]] int HandleAcceptCompleted(
      std::unique_ptr<TcpSocketPosix>* socket, IPEndPoint* address, int rv);
  [[nodiscard]] int BuildTcpSocketPosix(std::unique_ptr<TcpSocketPosix>* socket,
                                        IPEndPoint* address);

  void ConnectCompleted(NetCompletionCallback callback, int rv);
  [[nodiscard]] int HandleConnectCompleted(int rv);
  void LogConnectBegin(const EndpointList& addresses);
  void LogConnectEnd(int net_error);

  void ReadCompleted(int rv);
  void ReadIfReadyCompleted(int rv);
  [[nodiscard]] int HandleReadCompleted(NetBuffer* buf, int rv);
  void HandleReadCompletedHelper(int rv);

  void WriteCompleted(int rv);
  [[nodiscard]] int HandleWriteCompleted(NetBuffer* buf, int rv);

  std::unique_ptr<SocketPosix> socket_;
  // The completions handed to `socket_` for every read and write: made on
  // first use and shared by every operation after, so an operation
  // allocates nothing. They hold this socket unretained; `socket_` drops
  // what it holds of them when it closes, before this socket goes.
  base::ReusableCallback<void(int)> read_done_;
  base::ReusableCallback<void(int)> read_if_ready_done_;
  base::ReusableCallback<void(int)> write_done_;
  // The caller's buffer and callback of the pending read (either form)
  // and write.
  NetBufferRef<NetBuffer> read_buf_;
  NetCompletionCallback read_callback_;
  NetBufferRef<NetBuffer> write_buf_;
  NetCompletionCallback write_callback_;
  std::unique_ptr<SocketPosix> accept_socket_;
  bool logging_multiple_connect_attempts_ = false;
  SourcedNetLog net_log_;
  SocketTag tag_;
};

}  // namespace net

#endif  // NET_SOCKET_TCP_SOCKET_POSIX_H_
