// The network context's peer-to-peer row over a real "NetworkContext"
// pipe: each request makes a manager that serves real UDP sockets, the
// context's resolver and TCP kinds connecting through the context's
// proxy-resolving sockets, and the manager goes when either of its pipes
// closes.

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "net/socket/socket_test_support.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/p2p/p2p_test_util.h"

namespace network {
namespace {

using test::ManagerPipes;
using test::RunUntil;
using test::TcpListener;

class NetworkContextP2PTest : public NetworkContextOverServerStackTest {
 protected:
  void CreateManager(ManagerPipes* pipes) {
    (*remote_)->CreateP2PSocketManager(
        lumom::EmptyKeyMarker(), std::move(pipes->client_for_manager),
        std::move(pipes->trusted_for_manager),
        std::move(pipes->manager_for_manager));
  }
};

TEST_F(NetworkContextP2PTest, ManagersServeSocketsUntilEitherPipeCloses) {
  ManagerPipes first, second;
  CreateManager(&first);
  CreateManager(&second);
  ASSERT_TRUE(RunUntil(
      [&] { return context_->p2p_socket_manager_count_for_testing() == 2; }));

  // A real UDP socket on an ephemeral port.
  test::SocketPipes udp;
  first.CreateSocket(P2PSocketType::kUdp, net::test::Loopback(9), &udp);
  ASSERT_TRUE(RunUntil([&] { return udp.client.created; }));
  EXPECT_NE(udp.client.local_address.port(), 0);
  EXPECT_EQ(udp.client.remote_address, net::test::Loopback(9));

  // A STUN-framed TCP socket connects through the context's sockets.
  TcpListener listener;
  test::SocketPipes tcp;
  first.CreateSocket(P2PSocketType::kStunTcpClient,
                     net::test::Loopback(listener.port()), &tcp);
  ASSERT_TRUE(RunUntil([&] { return tcp.client.created || tcp.client_closed; }));
  ASSERT_TRUE(tcp.client.created);
  EXPECT_EQ(tcp.client.remote_address, net::test::Loopback(listener.port()));

  // A bad port range goes to the trusted client; no socket is made.
  test::SocketPipes refused;
  first.CreateSocket(P2PSocketType::kUdp, net::test::Loopback(9), &refused,
                     P2PPortRange{0, 100});
  ASSERT_TRUE(RunUntil([&] { return refused.client_closed; }));
  EXPECT_EQ(first.trusted_client.invalid_ranges, 1);

  // Host names go to the request context's resolver.
  std::optional<std::vector<lumom::IPAddressRecord>> addresses;
  (*first.manager)
      ->GetHostAddress("localhost", 1, false,
                       base::BindSingleUse(
                           [](std::optional<std::vector<lumom::IPAddressRecord>>*
                                  out,
                              const std::vector<lumom::IPAddressRecord>& got) {
                             *out = got;
                           },
                           &addresses));
  ASSERT_TRUE(RunUntil([&] { return addresses.has_value(); }));
  ASSERT_FALSE(addresses->empty());
  EXPECT_EQ(addresses->front().address_bytes,
            (std::vector<uint8_t>{127, 0, 0, 1}));

  // Closing the manager pipe ends that manager and its sockets only.
  first.manager.reset();
  ASSERT_TRUE(RunUntil(
      [&] { return context_->p2p_socket_manager_count_for_testing() == 1; }));
  EXPECT_TRUE(RunUntil([&] { return udp.client_closed && tcp.client_closed; }));

  // Closing the trusted pipe ends the other.
  test::SocketPipes last;
  second.CreateSocket(P2PSocketType::kUdp, net::test::Loopback(9), &last);
  ASSERT_TRUE(RunUntil([&] { return last.client.created; }));
  second.trusted.reset();
  ASSERT_TRUE(RunUntil(
      [&] { return context_->p2p_socket_manager_count_for_testing() == 0; }));
  EXPECT_TRUE(RunUntil([&] { return last.client_closed; }));
}

TEST_F(NetworkContextP2PTest, DestroyingTheContextClosesTheManagersPipes) {
  ManagerPipes pipes;
  bool closed = false;
  pipes.manager->client()->set_connection_error_handler(
      base::BindSingleUse([](bool* closed) { *closed = true; }, &closed));
  CreateManager(&pipes);
  ASSERT_TRUE(RunUntil(
      [&] { return context_->p2p_socket_manager_count_for_testing() == 1; }));
  test::SocketPipes udp;
  pipes.CreateSocket(P2PSocketType::kUdp, net::test::Loopback(9), &udp);
  ASSERT_TRUE(RunUntil([&] { return udp.client.created; }));
  context_.reset();
  EXPECT_TRUE(RunUntil([&] { return closed && udp.client_closed; }));
}

}  // namespace
}  // namespace network
