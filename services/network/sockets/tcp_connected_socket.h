// TCPConnectedSocket: one connected TCP stream handed to a client. Its bytes
// travel through two data pipes served by a SocketDataPump; the client may
// change the socket's options through "network.lumom.TCPConnectedSocket",
// and an optional "network.lumom.SocketObserver" of the client hears of read
// and write failures.

#ifndef SERVICES_NETWORK_SOCKETS_TCP_CONNECTED_SOCKET_H_
#define SERVICES_NETWORK_SOCKETS_TCP_CONNECTED_SOCKET_H_

#include <stdint.h>

#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/pending_handles.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/endpoint_list.h"
#include "net/base/ip_endpoint.h"
#include "net/log/net_log.h"
#include "net/socket/socket_factory.h"
#include "net/socket/transport_stream_socket.h"
#include "services/network/public/bindings/socket_observer.lumom.h"
#include "services/network/public/bindings/tcp_connected_socket.lumom.h"
#include "services/network/sockets/socket_data_pump.h"
#include "services/network/sockets/tls_socket_factory.h"

namespace network {

// The socket's names for the option records of its messages.
using TCPConnectedSocketOptions = lumom::TcpConnectOptions;
using TCPKeepAliveOptions = lumom::TcpKeepAliveOptions;

class TCPConnectedSocket : public lumom::TCPConnectedSocket,
                           public SocketDataPump::Delegate,
                           public TLSSocketProvider {
 public:
  // The largest send or receive buffer a client may set.
  static constexpr int32_t kMaxBufferSize = 131072;

  // Net error, local and peer address, the receive pipe's consumer and the
  // send pipe's producer (both invalid on failure).
  using ConnectCallback = base::SingleUseCallback<void(
      int32_t, const std::optional<net::IPEndPoint>&,
      const std::optional<net::IPEndPoint>&, lumo::ScopedHandle,
      lumo::ScopedHandle)>;

  // An outgoing connection made through `client_socket_factory`, which must
  // outlive this socket; `Connect` follows. `tls_socket_factory` (null:
  // the socket cannot be upgraded) must outlive it too.
  TCPConnectedSocket(lumo::PendingRemoteHandle observer, net::NetLog* net_log,
                     TLSSocketFactory* tls_socket_factory,
                     net::SocketFactory* client_socket_factory,
                     uint32_t traffic_annotation);
  // An accepted connection: it has no factory and its data pump starts at
  // once over the given pipe ends.
  TCPConnectedSocket(lumo::PendingRemoteHandle observer,
                     std::unique_ptr<net::TransportStreamSocket> socket,
                     lumo::ScopedHandle receive_pipe_producer,
                     lumo::ScopedHandle send_pipe_consumer,
                     uint32_t traffic_annotation);
  TCPConnectedSocket(const TCPConnectedSocket&) = delete;
  TCPConnectedSocket& operator=(const TCPConnectedSocket&) = delete;
  ~TCPConnectedSocket() override;

  // Connects to `remote_addresses`, first binding to `local_address` when
  // one is given. `callback` runs once, possibly before Connect returns;
  // an empty `remote_addresses` answers ERR_INVALID_ARGUMENT at once.
  void Connect(const std::optional<net::IPEndPoint>& local_address,
               const net::EndpointList& remote_addresses,
               const std::optional<lumom::TcpConnectOptions>& options,
               ConnectCallback callback);

  // Connects an already made (possibly bound) socket.
  void ConnectWithSocket(std::unique_ptr<net::TransportStreamSocket> socket,
                         const std::optional<lumom::TcpConnectOptions>& options,
                         ConnectCallback callback);

  // TLSSocketProvider:
  net::StreamSocket* BorrowSocket() override;
  std::unique_ptr<net::StreamSocket> TakeSocket() override;

  // A data pipe with the default options; false when none can be made.
  [[nodiscard]] static bool MakePipe(lumo::ScopedHandle* producer,
                                     lumo::ScopedHandle* consumer);

  // Applies the connect options to `socket`; the first failure.
  [[nodiscard]] static int ConfigureSocket(
      net::TransportStreamSocket* socket,
      const lumom::TcpConnectOptions& options);

  // lumom::TCPConnectedSocket:
  void UpgradeToTLS(const lumom::HostPortRecord& host_port,
                    const std::optional<lumom::TlsUpgradeOptions>& options,
                    const lumom::TrafficAnnotation& traffic_annotation,
                    lumo::PendingReceiverHandle receiver,
                    lumo::PendingRemoteHandle observer,
                    UpgradeToTLSCallback callback) override;
  void SetSendBufferSize(int32_t send_buffer_size,
                         SetSendBufferSizeCallback callback) override;
  void SetReceiveBufferSize(int32_t receive_buffer_size,
                            SetReceiveBufferSizeCallback callback) override;
  void SetNoDelay(bool no_delay, SetNoDelayCallback callback) override;
  void SetKeepAlive(bool enable, int32_t delay_seconds,
                    SetKeepAliveCallback callback) override;

 private:
  // SocketDataPump::Delegate:
  void OnNetworkReadError(int32_t net_error) override;
  void OnNetworkWriteError(int32_t net_error) override;
  void OnShutdown() override;

  void OnConnectCompleted(int result);
  // The upgrade itself, once no pump holds the socket.
  void RunUpgradeToTLS(const lumom::HostPortRecord& host_port,
                       const std::optional<lumom::TlsUpgradeOptions>& options,
                       uint32_t traffic_annotation,
                       lumo::PendingReceiverHandle receiver,
                       lumo::PendingRemoteHandle observer,
                       UpgradeToTLSCallback callback);

  std::unique_ptr<lumom::SocketObserverRemote> observer_;
  net::NetLog* const net_log_ = nullptr;
  TLSSocketFactory* const tls_socket_factory_ = nullptr;
  net::SocketFactory* const client_socket_factory_ = nullptr;
  std::unique_ptr<net::TransportStreamSocket> socket_;
  ConnectCallback connect_callback_;
  std::optional<lumom::TcpConnectOptions> socket_options_;
  std::unique_ptr<SocketDataPump> socket_data_pump_;
  // An upgrade asked for while the client still held the pipes; it runs
  // once both are closed.
  struct PendingUpgrade {
    lumom::HostPortRecord host_port;
    std::optional<lumom::TlsUpgradeOptions> options;
    uint32_t traffic_annotation = 0;
    lumo::PendingReceiverHandle receiver;
    lumo::PendingRemoteHandle observer;
    UpgradeToTLSCallback callback;
  };
  std::optional<PendingUpgrade> pending_upgrade_to_tls_;
  const uint32_t traffic_annotation_;
  base::WeakHandleFactory<TCPConnectedSocket> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_TCP_CONNECTED_SOCKET_H_
