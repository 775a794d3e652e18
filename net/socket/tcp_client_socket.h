// TcpClientSocket: the TransportStreamSocket of every outgoing TCP
// connection, and the wrapper in which TcpServerSocket hands out accepted
// ones. Connect tries the endpoints of its list one after the other until
// one succeeds; the result is that of the last endpoint tried.
//
// A system suspend closes the socket: pending and later reads and writes
// fail with ERR_NETWORK_IO_SUSPENDED until Connect starts over. Single
// threaded, on the IO thread.

#ifndef NET_SOCKET_TCP_CLIENT_SOCKET_H_
#define NET_SOCKET_TCP_CLIENT_SOCKET_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/memory/weak_handle.h"
#include "base/power_monitor/power_observer.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/endpoint_list.h"
#include "net/base/network_handle.h"
#include "net/log/net_log.h"
#include "net/socket/tcp_socket_posix.h"
#include "net/socket/transport_stream_socket.h"

namespace net {

// Bounds each connect attempt by kTimeoutTcpConnectAttemptMax when on.
extern const base::Feature kTimeoutTcpConnectAttempt;
extern const base::FeatureParam<base::TimeDelta> kTimeoutTcpConnectAttemptMax;

class TcpClientSocket : public TransportStreamSocket,
                        public base::PowerSuspendObserver {
 public:
  // Connects to `addresses`, on no particular network when `network` is
  // kInvalidNetworkHandle (binding to a network is not supported here).
  TcpClientSocket(const EndpointList& addresses, NetLog* net_log,
                  const NetLogSource& source,
                  NetworkHandle network = kInvalidNetworkHandle);
  // Wraps an accepted, connected socket.
  TcpClientSocket(std::unique_ptr<TcpSocketPosix> connected_socket,
                  const IPEndPoint& peer_address);
  // Connects from an already bound socket.
  static std::unique_ptr<TcpClientSocket> CreateFromBoundSocket(
      std::unique_ptr<TcpSocketPosix> bound_socket,
      const EndpointList& addresses, const IPEndPoint& bound_address,
      NetworkHandle network);

  // Disconnects (no callback runs).
  ~TcpClientSocket() override;

  // TransportStreamSocket:
  [[nodiscard]] int Bind(const IPEndPoint& address) override;
  [[nodiscard]] bool SetKeepAlive(bool enable, int delay_seconds) override;
  [[nodiscard]] bool SetNoDelay(bool no_delay) override;

  // StreamSocket:
  // The hook runs before every attempt.
  void SetPreConnectHook(PreConnectHook hook) override;
  // OK at once while connecting or connected.
  [[nodiscard]] int Connect(NetCompletionCallback callback) override;
  void Disconnect() override;
  bool IsConnected() const override;
  bool IsConnectedAndNoData() const override;
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override;
  // The bind address while no socket is open.
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override;
  const SourcedNetLog& GetNetLog() const override;
  bool WasUsed() const override;
  int NegotiatedProtocol() const override;
  bool GetTlsInfo(SSLInfo* info) override;
  int64_t TotalReceivedBytes() const override;
  void ApplyTag(const SocketTag& tag) override;

  // ByteSocket:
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

  // base::PowerSuspendObserver:
  void OnSuspend() override;

  // Closes the socket: a connect in progress ends with
  // ERR_NETWORK_IO_SUSPENDED; a pending read, then (unless the read's
  // callback destroyed or disconnected the socket) a pending write, are
  // told the same.
  virtual void OnSystemSuspend();

 protected:
  // One attempt at `endpoint`; completes through DidCompleteConnect.
  [[nodiscard]] virtual int ConnectToAddress(const IPEndPoint& endpoint);

 private:
  enum class ConnectState : int32_t {
    Connect = 0,
    ConnectComplete = 1,
    None = 2,
  };

  TcpClientSocket(std::unique_ptr<TcpSocketPosix> socket,
                  const EndpointList& addresses, int current_address_index,
                  std::optional<IPEndPoint> bind_address,
                  NetworkHandle network);

  [[nodiscard]] int DoConnectLoop(int result);
  [[nodiscard]] int DoConnect();
  [[nodiscard]] int DoConnectComplete(int result);
  void OnConnectAttemptTimeout();
  void DidCompleteConnect(int result);
  // The completion handed to `socket_` for every read, made on first use.
  const base::ReusableCallback<void(int)>& ReadDone();
  void DidCompleteRead(int result);
  void DidCompleteWrite(int result);
  // Opens the socket for `family` with the client options.
  [[nodiscard]] int OpenSocket(AddressFamily family);
  void DisconnectInternal();
  // Records the attempt's latency and stops its timer.
  void EmitConnectAttemptHistograms(int result);

  std::unique_ptr<TcpSocketPosix> socket_;
  std::optional<IPEndPoint> bind_address_;
  EndpointList addresses_;
  // -1 before any connect.
  int current_address_index_;

  NetCompletionCallback connect_callback_;
  NetCompletionCallback read_callback_;
  NetCompletionCallback write_callback_;
  // Shared by every read and write, so that an operation allocates
  // nothing. They hold this socket unretained: `socket_` is this socket's
  // own and drops what it holds of them when it closes.
  base::ReusableCallback<void(int)> read_done_;
  base::ReusableCallback<void(int)> write_done_;

  ConnectState next_connect_state_ = ConnectState::None;
  bool previously_disconnected_ = false;
  int64_t total_received_bytes_ = 0;
  bool was_ever_used_ = false;
  bool was_disconnected_on_suspend_ = false;
  std::optional<base::MonotonicTime> start_connect_attempt_;
  NetworkHandle network_;
  std::optional<PreConnectHook> before_connect_hook_;
  base::OneShotTimer connect_attempt_timer_;

  base::WeakHandleFactory<TcpClientSocket> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_TCP_CLIENT_SOCKET_H_
