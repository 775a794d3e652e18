#include "net/socket/tcp_server_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/socket_posix.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"

namespace net {
namespace {

using test::Loopback;
using test::TestCompletionCallback;

// A plain blocking client socket connected to `address`; -1 on failure.
int ConnectRawClient(const IPEndPoint& address) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  SockaddrStorage storage;
  address.WriteSockAddr(storage.addr, &storage.addr_len);
  if (connect(fd, storage.addr, storage.addr_len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class TcpServerSocketTest : public testing::Test {
 protected:
  void Listen() {
    ASSERT_EQ(OK, server_.Listen(Loopback(0), 5, std::nullopt));
    ASSERT_EQ(OK, server_.GetLocalAddress(&address_));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  TcpServerSocket server_{nullptr, NetLogSource()};
  IPEndPoint address_;
};

TEST_F(TcpServerSocketTest, PortZeroListenerReportsTheChosenPort) {
  Listen();
  EXPECT_NE(0, address_.port());
  EXPECT_EQ(IPAddress::IPv4Localhost(), address_.address());
  // The port really is the listener's: a client gets through.
  int client = ConnectRawClient(address_);
  ASSERT_NE(-1, client);
  close(client);
}

TEST_F(TcpServerSocketTest, TextAddressMustBeALiteral) {
  EXPECT_EQ(ERR_ADDRESS_INVALID, server_.Listen("localhost", 0, 5));
  EXPECT_FALSE(server_.socket_for_testing()->IsValid());
  EXPECT_EQ(OK, server_.Listen("127.0.0.1", 0, 5));
}

TEST_F(TcpServerSocketTest, AddressInUseLeavesTheSocketClosed) {
  Listen();
  TcpServerSocket second(nullptr, NetLogSource());
  EXPECT_EQ(ERR_ADDRESS_IN_USE, second.Listen(address_, 5, std::nullopt));
  EXPECT_FALSE(second.socket_for_testing()->IsValid());
  // Ready for another try.
  EXPECT_EQ(OK, second.Listen(Loopback(0), 5, std::nullopt));
}

// The IPv6-only flag means something for the IPv6 any-address alone; with
// any other address the listen is refused before a socket is opened, and
// the listener can still listen afterwards.
TEST_F(TcpServerSocketTest, IPv6OnlyWithAnotherAddressIsRefused) {
  const IPEndPoint addresses[] = {Loopback(0),
                                  IPEndPoint(IPAddress::IPv6Localhost(), 0)};
  for (const IPEndPoint& address : addresses) {
    for (bool ipv6_only : {true, false}) {
      SCOPED_TRACE(address.ToString() + (ipv6_only ? " only" : " both"));
      EXPECT_EQ(ERR_INVALID_ARGUMENT, server_.Listen(address, 5, ipv6_only));
      EXPECT_FALSE(server_.socket_for_testing()->IsValid());
    }
  }
  Listen();
  EXPECT_NE(0, address_.port());
}

// An address of no family has no socket: listening on it, binding to it
// and connecting to it answer the system's refusal and leave nothing open.
TEST_F(TcpServerSocketTest, AnAddressOfNoFamilyIsRefused) {
  EXPECT_EQ(ERR_ADDRESS_UNREACHABLE, server_.Listen(IPEndPoint(), 5, std::nullopt));
  EXPECT_FALSE(server_.socket_for_testing()->IsValid());
  Listen();
  TcpClientSocket bound(EndpointList(address_), nullptr, NetLogSource());
  EXPECT_EQ(ERR_ADDRESS_UNREACHABLE, bound.Bind(IPEndPoint()));
  TcpClientSocket nowhere(EndpointList(IPEndPoint()), nullptr, NetLogSource());
  TestCompletionCallback callback;
  EXPECT_EQ(ERR_ADDRESS_UNREACHABLE,
            callback.GetResult(nowhere.Connect(callback.callback())));
  EXPECT_FALSE(nowhere.IsConnected());
}

TEST_F(TcpServerSocketTest, AcceptReportsThePeerBothWays) {
  Listen();
  std::unique_ptr<StreamSocket> accepted;
  IPEndPoint peer;
  TestCompletionCallback callback;
  int rv = server_.Accept(&accepted, callback.callback(), &peer);
  EXPECT_EQ(ERR_IO_PENDING, rv);

  int client = ConnectRawClient(address_);
  ASSERT_NE(-1, client);
  ASSERT_EQ(OK, callback.GetResult(rv));
  ASSERT_TRUE(accepted);

  sockaddr_in client_address = {};
  socklen_t length = sizeof(client_address);
  getsockname(client, reinterpret_cast<sockaddr*>(&client_address), &length);
  IPEndPoint expected;
  ASSERT_TRUE(expected.ReadSockAddr(reinterpret_cast<sockaddr*>(&client_address),
                                    length));
  EXPECT_EQ(expected, peer);
  IPEndPoint accepted_peer;
  ASSERT_EQ(OK, accepted->GetPeerAddress(&accepted_peer));
  EXPECT_EQ(expected, accepted_peer);

  // Connect on a handed-out socket is OK at once.
  TestCompletionCallback connect_callback;
  EXPECT_EQ(OK, accepted->Connect(connect_callback.callback()));

  IPEndPoint local;
  ASSERT_EQ(OK, accepted->GetLocalAddress(&local));
  EXPECT_EQ(address_, local);
  close(client);
}

TEST_F(TcpServerSocketTest, AcceptedSocketHasNoDelayAndKeepAlive) {
  Listen();
  int client = ConnectRawClient(address_);
  ASSERT_NE(-1, client);
  std::unique_ptr<TcpSocketPosix> accepted;
  IPEndPoint peer;
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(server_.socket_for_testing()->Accept(
                    &accepted, &peer, callback.callback())));
  const int fd = accepted->socket_for_testing()->socket_fd();
  // Wrapping it as the listener does sets the client options.
  TcpClientSocket wrapped(std::move(accepted), peer);
  int value = 0;
  socklen_t length = sizeof(value);
  ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length));
  EXPECT_NE(0, value);
  ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length));
  EXPECT_NE(0, value);
  ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &value, &length));
  EXPECT_EQ(45, value);
  ASSERT_EQ(0, getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &value, &length));
  EXPECT_EQ(45, value);
  close(client);
}

TEST_F(TcpServerSocketTest, SecondPendingAcceptIsFatal) {
  Listen();
  std::unique_ptr<StreamSocket> first;
  std::unique_ptr<StreamSocket> second;
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, server_.Accept(&first, callback.callback()));
  // The call dies before it answers.
  EXPECT_DEATH((void)server_.Accept(&second, callback.callback()), "");
}

// The sanitizer build checks dynamic types at run time, and those checks
// need free descriptors of their own: a descriptor shortage cannot be staged
// there.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_IF_SANITIZED() \
  GTEST_SKIP() << "sanitizer checks fail without free descriptors"
#else
#define SKIP_IF_SANITIZED() \
  do {                      \
  } while (false)
#endif

// Lowers the soft descriptor limit so that no new descriptor can be made,
// and restores it when destroyed.
class ScopedDescriptorShortage {
 public:
  ScopedDescriptorShortage() {
    EXPECT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved_));
    // Descriptors are allocated lowest first: with the limit at the lowest
    // free number, the next one fails with EMFILE.
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
  }
  ScopedDescriptorShortage(const ScopedDescriptorShortage&) = delete;
  ScopedDescriptorShortage& operator=(const ScopedDescriptorShortage&) = delete;
  ~ScopedDescriptorShortage() { End(); }

  void End() {
    if (ended_) return;
    ended_ = true;
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved_));
  }

 private:
  rlimit saved_ = {};
  bool ended_ = false;
};

// Running out of descriptors must not end accepting: the accept stays
// pending, waits out the shortage and then delivers the queued connection.
TEST_F(TcpServerSocketTest, AcceptSurvivesDescriptorShortage) {
  SKIP_IF_SANITIZED();
  Listen();
  int client = ConnectRawClient(address_);
  ASSERT_NE(-1, client);

  std::unique_ptr<StreamSocket> accepted;
  TestCompletionCallback callback;
  SocketPosix* core = server_.socket_for_testing()->socket_for_testing();
  {
    ScopedDescriptorShortage shortage;
    ASSERT_EQ(-1, dup(0)) << "the descriptor limit did not take effect";
    EXPECT_EQ(ERR_IO_PENDING, server_.Accept(&accepted, callback.callback()));
    test::RunFor(base::TimeDelta::FromMilliseconds(200));
    EXPECT_FALSE(callback.have_result());
    EXPECT_TRUE(core->accept_retry_pending_for_testing());
  }
  // The shortage is over: the queued connection arrives.
  ASSERT_EQ(OK, callback.WaitForResult());
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(core->accept_retry_pending_for_testing());

  auto data = MakeNetBuffer<StringNetBuffer>("hello");
  TestCompletionCallback write_callback;
  EXPECT_EQ(5, write_callback.GetResult(accepted->Write(
                   data.get(), data->size(), write_callback.callback(),
                   TrafficAnnotation())));
  char received[5];
  EXPECT_EQ(5, recv(client, received, sizeof(received), MSG_WAITALL));
  EXPECT_EQ("hello", std::string(received, 5));
  close(client);

  // Accepting goes on as usual afterwards.
  std::unique_ptr<StreamSocket> next;
  int rv = server_.Accept(&next, callback.callback());
  int second_client = ConnectRawClient(address_);
  ASSERT_NE(-1, second_client);
  EXPECT_EQ(OK, callback.GetResult(rv));
  close(second_client);
}

// A shortage that begins while the accept waits is waited out as well.
TEST_F(TcpServerSocketTest, PendingAcceptSurvivesDescriptorShortage) {
  SKIP_IF_SANITIZED();
  Listen();
  std::unique_ptr<StreamSocket> accepted;
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, server_.Accept(&accepted, callback.callback()));

  int client = ConnectRawClient(address_);
  ASSERT_NE(-1, client);
  {
    ScopedDescriptorShortage shortage;
    test::RunFor(base::TimeDelta::FromMilliseconds(100));
    EXPECT_FALSE(callback.have_result());
  }
  EXPECT_EQ(OK, callback.WaitForResult());
  EXPECT_TRUE(accepted);
  close(client);
}

TEST(ListenSocketDefaultsTest, PeerOutputOfTheBaseFormIsCleared) {
  class OnlyPlainAccept : public ListenSocket {
   public:
    using ListenSocket::Accept;
    using ListenSocket::Listen;
    int Listen(const IPEndPoint&, int, std::optional<bool>) override {
      ++listens;
      return OK;
    }
    int GetLocalAddress(IPEndPoint*) const override { return OK; }
    int Accept(std::unique_ptr<StreamSocket>*,
               NetCompletionCallback) override {
      ++accepts;
      return ERR_IO_PENDING;
    }
    int listens = 0;
    int accepts = 0;
  } socket;

  IPEndPoint peer = Loopback(80);
  std::unique_ptr<StreamSocket> accepted;
  EXPECT_EQ(ERR_IO_PENDING,
            socket.Accept(&accepted, base::BindSingleUse([](int) {}), &peer));
  EXPECT_EQ(IPEndPoint(), peer);
  EXPECT_EQ(1, socket.accepts);

  EXPECT_EQ(ERR_ADDRESS_INVALID, socket.Listen("not-an-address", 80, 5));
  EXPECT_EQ(0, socket.listens);
  EXPECT_EQ(OK, socket.Listen("::1", 80, 5));
  EXPECT_EQ(1, socket.listens);
}

}  // namespace
}  // namespace net
