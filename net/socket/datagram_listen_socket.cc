/*
 * Holds the interface's out-of-line destructor; the other operations are pure virtual.
 */
#include "net/socket/datagram_listen_socket.h"

namespace net {

DatagramListenSocket::~DatagramListenSocket() = default;

}  // namespace net
