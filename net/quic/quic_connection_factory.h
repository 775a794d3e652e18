// Where the pool gets the library's half of a new session: the connection
// over a connected UDP socket and the packet writer on that socket. The
// transport backend provides it; the tests give the scripted library's.

#ifndef NET_QUIC_QUIC_CONNECTION_FACTORY_H_
#define NET_QUIC_QUIC_CONNECTION_FACTORY_H_

#include <memory>

#include "net/quic/quic_connection.h"
#include "net/quic/quic_version.h"

namespace net {

class DatagramClientSocket;

class QuicConnectionFactory {
 public:
  virtual ~QuicConnectionFactory() = default;
  // A client connection of `version` writing to `socket`.
  virtual std::unique_ptr<QuicConnection> CreateConnection(
      DatagramClientSocket* socket, QuicVersion version) = 0;
  virtual std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) = 0;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_CONNECTION_FACTORY_H_
