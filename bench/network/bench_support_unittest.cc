#include "bench/network/bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gtest/gtest.h"

namespace bench {
namespace {

// A UDP socket bound to 127.0.0.1 on a port the kernel picks, connected to
// `peer_port` unless that is 0; its port, 0 when it could not be made.
uint16_t BindUdp(int* fd, uint16_t peer_port) {
  *fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (*fd < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(*fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(*fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  const uint16_t port = ntohs(address.sin_port);
  if (peer_port) {
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.sin_port = htons(peer_port);
    if (connect(*fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0)
      return 0;
  }
  return port;
}

// A peer waited for is a server: a client socket that happens to hold the
// port (connected to somebody else) would refuse every datagram sent to it.
TEST(BenchSupportTest, WaitForUdpPortCountsOnlyUnconnectedSockets) {
  int server_fd = -1;
  const uint16_t server_port = BindUdp(&server_fd, 0);
  ASSERT_NE(server_port, 0);
  int client_fd = -1;
  const uint16_t client_port = BindUdp(&client_fd, server_port);
  ASSERT_NE(client_port, 0);

  EXPECT_TRUE(WaitForUdpPort(server_port, 1));
  EXPECT_FALSE(WaitForUdpPort(client_port, 1));

  close(client_fd);
  close(server_fd);
}

}  // namespace
}  // namespace bench
