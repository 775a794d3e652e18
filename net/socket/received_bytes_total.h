// The process-wide count of bytes received by sockets, kept for the
// network-quality estimate. Thread-safe.

#ifndef NET_SOCKET_RECEIVED_BYTES_TOTAL_H_
#define NET_SOCKET_RECEIVED_BYTES_TOTAL_H_

#include <cstdint>

namespace net {

void IncrementBytesReceived(int64_t bytes);
int64_t TotalBytesReceived();

}  // namespace net

#endif  // NET_SOCKET_RECEIVED_BYTES_TOTAL_H_
