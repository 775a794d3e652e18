/*
 * Passes every setter through one setsockopt call, so they share one error path: errno is
 * translated straight after the failure, before another call can overwrite it.
 */
#include "net/socket/socket_options.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/base/net_errors.h"

namespace net {

namespace {

int SetIntOption(int fd, int level, int option, int value) {
  if (setsockopt(fd, level, option, &value, sizeof(value)) == -1) {
    return ErrnoToNetError(errno);
  }
  return OK;
}

}  // namespace

int SetTcpNoDelay(int fd, bool no_delay) {
  return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, no_delay ? 1 : 0);
}

int SetReuseAddr(int fd, bool reuse) {
  return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, reuse ? 1 : 0);
}

// Linux doubles the size after capping it at a system limit: 65536, if allowed, reads back as
// 131072.
int SetSocketReceiveBufferSize(int fd, int32_t size) {
  return SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, size);
}

int SetSocketSendBufferSize(int fd, int32_t size) {
  return SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, size);
}

// Must come before bind(): Linux refuses to change this option on a bound socket.
int SetIPv6Only(int fd, bool ipv6_only) {
  return SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, ipv6_only ? 1 : 0);
}

}  // namespace net
