/*
 * Holds the out-of-line constructor and destructor of the abstract datagram base.
 */
#include "net/socket/datagram_socket.h"

namespace net {

DatagramSocketBase::DatagramSocketBase() = default;
DatagramSocketBase::~DatagramSocketBase() = default;

}  // namespace net
