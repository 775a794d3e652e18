/*
 * Holds the interface's out-of-line destructor; connecting is left to implementing classes.
 */
#include "net/socket/datagram_client_socket.h"

namespace net {

DatagramClientSocket::~DatagramClientSocket() = default;

}  // namespace net
