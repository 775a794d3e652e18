/*
 * Tests TCP sockets against real loopback connections and the kernel's own option values. Option
 * tests set a value through the socket and read it back from the raw descriptor. Connect tests
 * attach a recording observer to the fixture's log, connect, and then check which events appeared
 * and with what parameters. Calls that may complete later go through a TestCompletionCallback,
 * whose GetResult turns the returned code into the final one.
 */
#include "net/socket/tcp_socket_posix.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>
#include <string>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/socket/socket_posix.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_server_socket.h"

namespace net {
namespace {

using test::Loopback;
using test::TestCompletionCallback;

// Asks the kernel through the raw descriptor, so a test sees what was really set and not what the
// socket reported. The socket must be open, since socket_for_testing() is null otherwise. EXPECT
// is used because a fatal ASSERT cannot return from a function with a result.
int IntOption(const TcpSocketPosix& socket, int level, int option) {
  int value = -1;
  socklen_t length = sizeof(value);
  EXPECT_EQ(0, getsockopt(socket.socket_for_testing()->socket_fd(), level,
                          option, &value, &length));
  return value;
}

class TcpSocketPosixTest : public testing::Test {
 protected:
  // The sockets under test wait on descriptors, which needs an IO message pump on this thread.
  // Declared first, it outlives the log.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
};

TEST_F(TcpSocketPosixTest, KeepAliveOptions) {
  TcpSocketPosix socket(nullptr, NetLogSource());
  EXPECT_FALSE(socket.SetKeepAlive(true, 10));  // No socket yet.
  EXPECT_FALSE(socket.SetNoDelay(true));
  ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
  // Read from the system rather than written as a number, because the default idle time is
  // configurable per machine.
  const int default_idle = IntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE);

  // A zero delay sets SO_KEEPALIVE only.
  EXPECT_TRUE(socket.SetKeepAlive(true, 0));
  EXPECT_EQ(1, IntOption(socket, SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_EQ(default_idle, IntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE));

  EXPECT_TRUE(socket.SetKeepAlive(true, 30));
  // The one delay of 30 must arrive in both the idle time and the probe interval.
  EXPECT_EQ(30, IntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE));
  EXPECT_EQ(30, IntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL));

  // Disabling leaves the timing alone.
  EXPECT_TRUE(socket.SetKeepAlive(false, 50));
  // The 50 passed along with the disable is ignored: the idle time checked next is still 30.
  EXPECT_EQ(0, IntOption(socket, SOL_SOCKET, SO_KEEPALIVE));
  EXPECT_EQ(30, IntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE));

  EXPECT_TRUE(socket.SetNoDelay(true));
  EXPECT_EQ(1, IntOption(socket, IPPROTO_TCP, TCP_NODELAY));
}

TEST_F(TcpSocketPosixTest, SingleConnectIsLoggedAroundOneAttempt) {
  TcpServerSocket server(nullptr, NetLogSource());
  // Port 0 lets the kernel pick a free port, so the real one has to be read back before
  // connecting.
  ASSERT_EQ(OK, server.Listen(Loopback(0), 5, std::nullopt));
  IPEndPoint server_address;
  ASSERT_EQ(OK, server.GetLocalAddress(&server_address));

  // The server logs to no NetLog, so the event counts below come from the client alone.
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  TcpSocketPosix socket(&net_log_, NetLogSource());
  ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(
                    socket.Connect(server_address, callback.callback())));

  auto begin = observer.Find(NetLogEventType::TCP_CONNECT,
                             NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, begin.size());
  EXPECT_NE(nullptr, base::DictFindList(begin[0]->params, "address_list"));
  auto attempt = observer.Find(NetLogEventType::TCP_CONNECT_ATTEMPT,
                               NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, attempt.size());
  EXPECT_EQ(server_address.ToString(),
            *base::DictFindString(attempt[0]->params, "address"));
  auto end = observer.Find(NetLogEventType::TCP_CONNECT, NetLogEventPhase::END);
  ASSERT_EQ(1u, end.size());
  IPEndPoint local;
  // The socket was never bound, so the kernel chose this address during the connect; the END event
  // must carry the same one.
  ASSERT_EQ(OK, socket.GetLocalAddress(&local));
  EXPECT_EQ(local.ToString(),
            *base::DictFindString(end[0]->params, "local_address"));
  // The observer is a local while net_log_ belongs to the fixture and lives longer, so it must be
  // detached before it goes out of scope.
  net_log_.RemoveObserver(&observer);
}

TEST_F(TcpSocketPosixTest, RefusedConnectIsLoggedWithTheError) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  TcpSocketPosix socket(&net_log_, NetLogSource());
  ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_CONNECTION_REFUSED,
            callback.GetResult(socket.Connect(
                Loopback(test::UnusedLoopbackPort()), callback.callback())));
  auto end = observer.Find(NetLogEventType::TCP_CONNECT, NetLogEventPhase::END);
  // A failed connect still closes its TCP_CONNECT event exactly once, here with the error in place
  // of success.
  ASSERT_EQ(1u, end.size());
  EXPECT_EQ(ERR_CONNECTION_REFUSED,
            base::DictFindInt(end[0]->params, "net_error"));
  net_log_.RemoveObserver(&observer);
}

TEST_F(TcpSocketPosixTest, IPv6LoopbackListenAndAccept) {
  TcpServerSocket server(&net_log_, NetLogSource());
  ASSERT_EQ(OK, server.Listen("::1", 0, 5));
  IPEndPoint address;
  ASSERT_EQ(OK, server.GetLocalAddress(&address));
  EXPECT_EQ(IPAddress::IPv6Localhost(), address.address());

  std::unique_ptr<StreamSocket> accepted;
  TestCompletionCallback accept_callback;
  // The accept starts before any client exists, so its result is only kept here. Waiting for it at
  // this point would never finish; it is resolved after the client has connected.
  int accept_rv = server.Accept(&accepted, accept_callback.callback());
  TcpSocketPosix client(nullptr, NetLogSource());
  ASSERT_EQ(OK, client.Open(ADDRESS_FAMILY_IPV6));
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(client.Connect(address, callback.callback())));
  EXPECT_EQ(OK, accept_callback.GetResult(accept_rv));
  IPEndPoint peer;
  ASSERT_EQ(OK, accepted->GetPeerAddress(&peer));
  EXPECT_EQ(IPAddress::IPv6Localhost(), peer.address());

  // IPv6-only may only be chosen for the any-address; otherwise the listen
  // is refused.
  TcpServerSocket other(nullptr, NetLogSource());
  EXPECT_EQ(ERR_INVALID_ARGUMENT, other.Listen(Loopback(0), 5, true));
}

}  // namespace
}  // namespace net
