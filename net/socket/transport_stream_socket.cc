/*
 * Gives transport sockets that override neither option setter a plain refusal that ignores the
 * arguments and changes nothing.
 */
#include "net/socket/transport_stream_socket.h"

namespace net {

TransportStreamSocket::~TransportStreamSocket() = default;

bool TransportStreamSocket::SetNoDelay(bool /*no_delay*/) { return false; }

bool TransportStreamSocket::SetKeepAlive(bool /*enable*/,
                                         int /*delay_seconds*/) {
  return false;
}

}  // namespace net
