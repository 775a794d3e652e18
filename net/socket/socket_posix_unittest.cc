#include "net/socket/socket_posix.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::TestCompletionCallback;

// A SocketPosix over one end of a socket pair; the test holds the other.
class SocketPosixTest : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    SockaddrStorage peer;
    ASSERT_EQ(OK, socket_.AdoptConnectedSocket(fds[0], peer));
    peer_ = fds[1];
  }
  void TearDown() override {
    if (peer_ != -1) close(peer_);
  }

  void PeerSends(const std::string& data) {
    ASSERT_EQ(static_cast<ssize_t>(data.size()),
              send(peer_, data.data(), data.size(), MSG_NOSIGNAL));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  SocketPosix socket_;
  int peer_ = -1;
};

TEST_F(SocketPosixTest, ReadWhenReadyHoldsNoBufferAndCanBeCancelled) {
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING,
            socket_.ReadWhenReady(buf.get(), 8, callback.callback()));
  PeerSends("ab");
  EXPECT_EQ(OK, callback.WaitForResult());
  // The data is still there for the next call.
  EXPECT_EQ(2, socket_.ReadWhenReady(buf.get(), 8, callback.callback()));

  ASSERT_EQ(ERR_IO_PENDING,
            socket_.ReadWhenReady(buf.get(), 8, callback.callback()));
  EXPECT_EQ(OK, socket_.CancelReadWhenReady());
  PeerSends("c");
  test::RunFor(base::TimeDelta::FromMilliseconds(30));
  EXPECT_FALSE(callback.have_result());
}

// A read that came back short leaves the descriptor watched; bytes the
// peer sends after it are still taken by the next call at once.
TEST_F(SocketPosixTest, ReadsAfterAShortReadTakeWaitingBytesAtOnce) {
  auto buf = SizedNetBuffer::Create(100);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, socket_.Read(buf.get(), 100, callback.callback()));
  PeerSends("abc");
  EXPECT_EQ(3, callback.WaitForResult());
  PeerSends("de");
  EXPECT_EQ(2, socket_.Read(buf.get(), 100, callback.callback()));
  EXPECT_EQ("de", std::string(buf->data(), 2));

  ASSERT_EQ(ERR_IO_PENDING,
            socket_.ReadWhenReady(buf.get(), 100, callback.callback()));
  PeerSends("f");
  EXPECT_EQ(OK, callback.WaitForResult());
  EXPECT_EQ(1, socket_.ReadWhenReady(buf.get(), 100, callback.callback()));
  PeerSends("gh");
  EXPECT_EQ(2, socket_.ReadWhenReady(buf.get(), 100, callback.callback()));
  EXPECT_EQ("gh", std::string(buf->data(), 2));
  // Nothing waits now: the call waits for the pump again.
  EXPECT_EQ(ERR_IO_PENDING,
            socket_.ReadWhenReady(buf.get(), 100, callback.callback()));
  PeerSends("i");
  EXPECT_EQ(OK, callback.WaitForResult());
}

TEST_F(SocketPosixTest, CancelReadWhenReadyAlsoDropsAPendingRead) {
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, socket_.Read(buf.get(), 8, callback.callback()));
  EXPECT_EQ(OK, socket_.CancelReadWhenReady());
  PeerSends("late");
  test::RunFor(base::TimeDelta::FromMilliseconds(30));
  EXPECT_FALSE(callback.have_result());
  // Nothing is left pending: the next read takes the bytes at once.
  TestCompletionCallback next;
  EXPECT_EQ(4, socket_.Read(buf.get(), 8, next.callback()));
  EXPECT_EQ("late", std::string(buf->data(), 4));
}

// While a read waits, the socket counts as connected without asking the
// descriptor; the peer's close reaches the read, and after it the socket
// is asked again.
TEST_F(SocketPosixTest, PendingReadAnswersConnectedUntilItLearnsOfTheClose) {
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING,
            socket_.ReadWhenReady(buf.get(), 8, callback.callback()));
  close(peer_);
  peer_ = -1;
  EXPECT_TRUE(socket_.IsConnected());
  EXPECT_EQ(OK, callback.WaitForResult());
  EXPECT_FALSE(socket_.IsConnected());
  EXPECT_EQ(0, socket_.ReadWhenReady(buf.get(), 8, callback.callback()));
}

TEST_F(SocketPosixTest, ConnectedAndNoDataFollowsThePeer) {
  EXPECT_TRUE(socket_.IsConnected());
  EXPECT_TRUE(socket_.IsConnectedAndNoData());
  PeerSends("x");
  EXPECT_TRUE(socket_.IsConnected());
  EXPECT_FALSE(socket_.IsConnectedAndNoData());
  close(peer_);
  peer_ = -1;
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  EXPECT_EQ(1, socket_.Read(buf.get(), 8, callback.callback()));
  EXPECT_FALSE(socket_.IsConnected());
  EXPECT_EQ(0, socket_.Read(buf.get(), 8, callback.callback()));
}

TEST_F(SocketPosixTest, CloseDropsPendingReadAndPeerAddress) {
  SockaddrStorage address;
  EXPECT_EQ(OK, socket_.GetPeerAddress(&address));
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, socket_.Read(buf.get(), 8, callback.callback()));
  socket_.Close();
  send(peer_, "late", 4, MSG_NOSIGNAL);  // Fails: nobody is there.
  test::RunFor(base::TimeDelta::FromMilliseconds(30));
  EXPECT_FALSE(callback.have_result());
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, socket_.GetPeerAddress(&address));
  EXPECT_EQ(-1, socket_.socket_fd());
}

TEST_F(SocketPosixTest, PendingReadHoldsItsBuffer) {
  NetBufferRef<SizedNetBuffer> buf = SizedNetBuffer::Create(8);
  NetBuffer* raw = buf.get();
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, socket_.Read(raw, 8, callback.callback()));
  buf = nullptr;  // The socket's reference keeps the bytes alive.
  PeerSends("kept");
  EXPECT_EQ(4, callback.WaitForResult());
}

TEST_F(SocketPosixTest, MisuseIsFatal) {
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  // The call dies before it answers.
  EXPECT_DEATH((void)socket_.Write(buf.get(), 0, callback.callback(),
                                   TrafficAnnotation()),
               "");
  ASSERT_EQ(ERR_IO_PENDING, socket_.Read(buf.get(), 8, callback.callback()));
  TestCompletionCallback second;
  // The call dies before it answers.
  EXPECT_DEATH((void)socket_.Read(buf.get(), 8, second.callback()), "");
}

}  // namespace
}  // namespace net
