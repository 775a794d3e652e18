#include "components/webrtc/fake_ssl_client_socket.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/socket/tcp_server_socket.h"

namespace net {
namespace {

using test::TestCompletionCallback;

class FakeSSLClientSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TcpServerSocket>(nullptr, NetLogSource());
    ASSERT_EQ(OK, server_->Listen(test::Loopback(0), 5, std::nullopt));
    ASSERT_EQ(OK, server_->GetLocalAddress(&address_));
  }

  // Starts the client's Connect and accepts its TCP connection.
  int StartConnect(FakeSSLClientSocket* socket,
                   TestCompletionCallback* callback) {
    TestCompletionCallback accept_callback;
    int accept_rv = server_->Accept(&peer_, accept_callback.callback());
    int rv = socket->Connect(callback->callback());
    EXPECT_EQ(OK, accept_callback.GetResult(accept_rv));
    return rv;
  }

  std::unique_ptr<FakeSSLClientSocket> MakeSocket() {
    return std::make_unique<FakeSSLClientSocket>(
        std::make_unique<TcpClientSocket>(EndpointList(address_), &net_log_,
                                          NetLogSource()));
  }

  std::vector<uint8_t> PeerRead(size_t size) {
    std::vector<uint8_t> data;
    auto buf = SizedNetBuffer::Create(256);
    while (data.size() < size) {
      TestCompletionCallback callback;
      int rv = callback.GetResult(peer_->Read(
          buf.get(), static_cast<int>(size - data.size()), callback.callback()));
      if (rv <= 0) break;
      data.insert(data.end(), buf->bytes(), buf->bytes() + rv);
    }
    return data;
  }

  void PeerWrite(std::span<const uint8_t> bytes) {
    auto buf = MakeNetBuffer<VectorNetBuffer>(bytes);
    TestCompletionCallback callback;
    EXPECT_EQ(buf->size(), callback.GetResult(peer_->Write(
                               buf.get(), buf->size(), callback.callback(), {})));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  std::unique_ptr<TcpServerSocket> server_;
  IPEndPoint address_;
  std::unique_ptr<StreamSocket> peer_;
};

TEST_F(FakeSSLClientSocketTest, ReplyInPiecesAndItsFaults) {
  const std::vector<uint8_t> reply(
      FakeSSLClientSocket::FakeSSLServerHello().begin(),
      FakeSSLClientSocket::FakeSSLServerHello().end());
  const struct {
    const char* name;
    std::vector<size_t> pieces;  // sizes sent, one write each
    int flipped_byte;            // -1: none
    bool close_after_pieces;
    int expected;
  } kCases[] = {
      {"whole", {79}, -1, false, OK},
      {"pieces", {1, 10, 29, 39}, -1, false, OK},
      {"last byte differs", {40, 39}, 78, false, ERR_UNEXPECTED},
      {"first byte differs", {1}, 0, false, ERR_UNEXPECTED},
      {"closed after 40 bytes", {40}, -1, true, ERR_UNEXPECTED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto socket = MakeSocket();
    TestCompletionCallback callback;
    ASSERT_EQ(ERR_IO_PENDING, StartConnect(socket.get(), &callback));
    const auto hello = FakeSSLClientSocket::FakeSSLClientHello();
    EXPECT_EQ(std::vector<uint8_t>(hello.begin(), hello.end()),
              PeerRead(hello.size()));
    std::vector<uint8_t> sent = reply;
    if (c.flipped_byte >= 0) sent[c.flipped_byte] ^= 0x01;
    size_t offset = 0;
    for (size_t piece : c.pieces) {
      // The TCP connection is up, but the disguise is not complete.
      EXPECT_FALSE(socket->IsConnected());
      PeerWrite(std::span(sent).subspan(offset, piece));
      offset += piece;
      base::RunLoop().RunUntilIdle();
    }
    if (c.close_after_pieces) peer_.reset();
    EXPECT_EQ(c.expected, callback.WaitForResult());
    EXPECT_EQ(c.expected == OK, socket->IsConnected());
    if (c.expected != OK) continue;

    // Payload then passes through unchanged, both ways.
    const uint8_t kPayload[] = {'p', 'i', 'n', 'g'};
    PeerWrite(kPayload);
    auto buf = SizedNetBuffer::Create(16);
    TestCompletionCallback read_callback;
    ASSERT_EQ(4, read_callback.GetResult(socket->Read(
                     buf.get(), buf->size(), read_callback.callback())));
    EXPECT_EQ(0, std::memcmp(buf->data(), kPayload, 4));
  }
}

TEST_F(FakeSSLClientSocketTest, ReconnectSendsTheWholeHelloAgain) {
  auto socket = MakeSocket();
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, StartConnect(socket.get(), &callback));
  PeerRead(72);
  PeerWrite(FakeSSLClientSocket::FakeSSLServerHello().subspan(0, 30));
  base::RunLoop().RunUntilIdle();
  socket->Disconnect();
  EXPECT_FALSE(socket->IsConnected());

  TestCompletionCallback second;
  ASSERT_EQ(ERR_IO_PENDING, StartConnect(socket.get(), &second));
  const auto hello = FakeSSLClientSocket::FakeSSLClientHello();
  EXPECT_EQ(std::vector<uint8_t>(hello.begin(), hello.end()), PeerRead(72));
  PeerWrite(FakeSSLClientSocket::FakeSSLServerHello());
  EXPECT_EQ(OK, second.WaitForResult());
  EXPECT_FALSE(callback.have_result());
}

}  // namespace
}  // namespace net
