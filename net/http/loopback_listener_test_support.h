// LoopbackListener: a listening socket on 127.0.0.1 for a peer program
// started by a test. Kept apart from the HTTP road's other test helpers so
// tests above the road can start peers without their declarations.

#ifndef NET_HTTP_LOOPBACK_LISTENER_TEST_SUPPORT_H_
#define NET_HTTP_LOOPBACK_LISTENER_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace net::test {

// A listening socket on 127.0.0.1 that a child program inherits as fd 3.
class LoopbackListener {
 public:
  LoopbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, 64) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd_ >= 0) close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(addr.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace net::test

#endif  // NET_HTTP_LOOPBACK_LISTENER_TEST_SUPPORT_H_
