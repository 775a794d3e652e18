// ByteSocket: the root of every stream and datagram socket. The contract
// shared by every operation that takes a NetCompletionCallback:
//
// - The result is a NetError, or for reads and writes a non-negative byte
//   count. The callback runs only when ERR_IO_PENDING was returned, exactly
//   once, later, on the socket's thread; a synchronous result never runs it.
// - At most one read and one write are pending at a time; starting a second
//   one is a fatal check.
// - Read returns the bytes placed in the buffer, 0 at end of stream, or an
//   error. ReadWhenReady holds no buffer while pending: it completes with OK
//   when data may have arrived, and the caller calls it again to take it.
// - Write may write fewer bytes than asked; the caller writes the rest.
// - Destroying, disconnecting or closing a socket drops pending callbacks
//   without running them.
// - A buffer given to a pending operation is referenced until it completes.

#ifndef NET_SOCKET_SOCKET_H_
#define NET_SOCKET_SOCKET_H_

#include <cstdint>
#include <set>
#include <string>

#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/socket/traffic_annotation.h"

namespace net {

class ByteSocket {
 public:
  ByteSocket();
  ByteSocket(const ByteSocket&) = delete;
  ByteSocket& operator=(const ByteSocket&) = delete;
  virtual ~ByteSocket();

  [[nodiscard]] virtual int Read(NetBuffer* buf, int buf_len,
                                 NetCompletionCallback callback) = 0;
  // Not supported unless overridden: ERR_READ_IF_READY_NOT_IMPLEMENTED, and
  // the callback is dropped.
  [[nodiscard]] virtual int ReadWhenReady(NetBuffer* buf, int buf_len,
                                          NetCompletionCallback callback);
  // Withdraws a pending ReadWhenReady; OK. Not supported unless overridden.
  virtual int CancelReadWhenReady();
  [[nodiscard]] virtual int Write(
      NetBuffer* buf, int buf_len, NetCompletionCallback callback,
      const TrafficAnnotation& traffic_annotation) = 0;

  [[nodiscard]] virtual int SetReceiveBufferSize(int32_t size) = 0;
  [[nodiscard]] virtual int SetSendBufferSize(int32_t size) = 0;

  // The DNS alias names of the peer. A set holding only the empty string
  // clears them.
  virtual void SetAliasNames(std::set<std::string> aliases);
  virtual const std::set<std::string>& AliasNames() const;

 private:
  std::set<std::string> alias_names_;
};

// The name the rest of the network stack uses for the socket root.
using Socket = ByteSocket;

}  // namespace net

#endif  // NET_SOCKET_SOCKET_H_
