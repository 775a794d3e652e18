// SocketDataPump: moves the bytes of one connected stream socket to and
// from its client through two data pipes. The client holds the consumer of
// the receive pipe (bytes read from the socket) and the producer of the
// send pipe (bytes to write to the socket); the pump holds the other ends.
// Socket reads go straight into the receive pipe's write region and socket
// writes come straight from the send pipe's read region, so no byte is
// copied. The two directions run and close independently.

#ifndef SERVICES_NETWORK_SOCKETS_SOCKET_DATA_PUMP_H_
#define SERVICES_NETWORK_SOCKETS_SOCKET_DATA_PUMP_H_

#include <stdint.h>

#include <memory>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "net/socket/stream_socket.h"
#include "services/network/loader/pipe_regions.h"

namespace network {

// The pump's names for the pipe regions and the buffers over them.
using PendingPipeWrite = PipeWriteRegion;
using PendingPipeRead = PipeReadRegion;
using PipeWriteNetBuffer = PipeRegionNetBuffer;
using PipeReadNetBuffer = PipeRegionNetBuffer;

class SocketDataPump {
 public:
  // Told of the first read error (0 when the peer ended the stream), the
  // first write error, and of the moment both directions are closed. The
  // owner may destroy the pump inside OnShutdown.
  class Delegate {
   public:
    virtual void OnNetworkReadError(int32_t net_error) = 0;
    virtual void OnNetworkWriteError(int32_t net_error) = 0;
    virtual void OnShutdown() = 0;

   protected:
    ~Delegate() = default;
  };

  // `socket` must outlive the pump; `delegate` may be null.
  SocketDataPump(net::StreamSocket* socket, Delegate* delegate,
                 lumo::ScopedHandle receive_pipe_producer,
                 lumo::ScopedHandle send_pipe_consumer,
                 uint32_t traffic_annotation);
  SocketDataPump(const SocketDataPump&) = delete;
  SocketDataPump& operator=(const SocketDataPump&) = delete;
  ~SocketDataPump();

 private:
  // Receive direction: socket to receive pipe.
  void ReceiveMore();
  // One read; true when the next one should follow at once.
  [[nodiscard]] bool ReceiveOnce();
  void OnNetworkReadCompleted(std::shared_ptr<PendingPipeWrite> pending_write,
                              int result);
  // True when reading goes on; false once it waits or the direction closed.
  [[nodiscard]] bool HandleReadResult(
      std::shared_ptr<PendingPipeWrite> pending_write, int result);
  void OnReceiveStreamWritable(LumoResult result);
  void OnReceiveStreamClosed(LumoResult result);
  void ShutdownReceive();

  // Send direction: send pipe to socket.
  void SendMore();
  // One write; true when the next one should follow at once.
  [[nodiscard]] bool SendOnce();
  void OnNetworkWriteCompleted(int result);
  // True when sending goes on; false once the direction closed.
  [[nodiscard]] bool HandleWriteResult(int result);
  void OnSendStreamReadable(LumoResult result);
  void ShutdownSend();

  net::StreamSocket* const socket_;
  Delegate* const delegate_;
  lumo::ScopedHandle receive_pipe_;
  lumo::SimpleWatcher receive_watcher_;
  lumo::SimpleWatcher close_watcher_;
  bool wait_pending_ = false;
  bool receive_closed_ = false;
  // The send direction has ended (the handle is also invalid while a
  // write holds it in its region).
  bool send_closed_ = false;
  lumo::ScopedHandle send_pipe_;
  std::shared_ptr<PendingPipeRead> pending_send_;
  lumo::SimpleWatcher send_watcher_;
  const uint32_t traffic_annotation_;
  base::WeakHandleFactory<SocketDataPump> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SOCKETS_SOCKET_DATA_PUMP_H_
