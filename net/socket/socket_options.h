// Small socket-option setters shared by the TCP and UDP sockets. Each sets
// one 4-byte int option and returns OK or the NetError of the failure.

#ifndef NET_SOCKET_SOCKET_OPTIONS_H_
#define NET_SOCKET_SOCKET_OPTIONS_H_

#include <cstdint>

namespace net {

[[nodiscard]] int SetTcpNoDelay(int fd, bool no_delay);  // TCP_NODELAY
[[nodiscard]] int SetReuseAddr(int fd, bool reuse);      // SO_REUSEADDR
[[nodiscard]] int SetSocketReceiveBufferSize(int fd,
                                             int32_t size);       // SO_RCVBUF
[[nodiscard]] int SetSocketSendBufferSize(int fd, int32_t size);  // SO_SNDBUF
[[nodiscard]] int SetIPv6Only(int fd, bool ipv6_only);            // IPV6_V6ONLY

}  // namespace net

#endif  // NET_SOCKET_SOCKET_OPTIONS_H_
