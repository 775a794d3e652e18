#include "components/webrtc/fake_ssl_client_socket.h"

#include <algorithm>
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

// A TCP socket whose writes accept at most `kWriteCap` bytes each, that
// notes whether a read was issued while a hello byte was still unsent, and
// counts the tags applied to it.
class CappedWriteSocket : public StreamSocket {
 public:
  static constexpr int kWriteCap = 10;

  explicit CappedWriteSocket(std::unique_ptr<StreamSocket> inner)
      : inner_(std::move(inner)) {}

  int Read(NetBuffer* buf, int len, NetCompletionCallback cb) override {
    if (bytes_written_ < 72) read_before_hello_sent_ = true;
    return inner_->Read(buf, len, std::move(cb));
  }
  int Write(NetBuffer* buf, int len, NetCompletionCallback cb,
            const TrafficAnnotation& annotation) override {
    ++writes_;
    const int capped = std::min(len, kWriteCap);
    const int rv = inner_->Write(buf, capped, std::move(cb), annotation);
    if (rv > 0) bytes_written_ += rv;
    return rv;
  }
  int SetReceiveBufferSize(int32_t size) override {
    return inner_->SetReceiveBufferSize(size);
  }
  int SetSendBufferSize(int32_t size) override {
    return inner_->SetSendBufferSize(size);
  }
  int Connect(NetCompletionCallback cb) override {
    return inner_->Connect(std::move(cb));
  }
  void Disconnect() override { inner_->Disconnect(); }
  bool IsConnected() const override { return inner_->IsConnected(); }
  bool IsConnectedAndNoData() const override {
    return inner_->IsConnectedAndNoData();
  }
  int GetPeerAddress(IPEndPoint* address) const override {
    return inner_->GetPeerAddress(address);
  }
  int GetLocalAddress(IPEndPoint* address) const override {
    return inner_->GetLocalAddress(address);
  }
  const SourcedNetLog& GetNetLog() const override {
    return inner_->GetNetLog();
  }
  bool WasUsed() const override { return inner_->WasUsed(); }
  int NegotiatedProtocol() const override {
    return inner_->NegotiatedProtocol();
  }
  bool GetTlsInfo(SSLInfo* info) override { return inner_->GetTlsInfo(info); }
  int64_t TotalReceivedBytes() const override {
    return inner_->TotalReceivedBytes();
  }
  void ApplyTag(const SocketTag& tag) override {
    ++tags_applied_;
    inner_->ApplyTag(tag);
  }

  int writes_ = 0;
  int bytes_written_ = 0;
  bool read_before_hello_sent_ = false;
  int tags_applied_ = 0;

 private:
  std::unique_ptr<StreamSocket> inner_;
};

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

// A transport that takes only part of the ClientHello per write gets the
// rest before any read is issued; afterwards the received-byte count and
// tags are the transport's own, disguise reply included.
TEST_F(FakeSSLClientSocketTest, PartialWritesCountsAndTagsGoToTheTransport) {
  auto capped = std::make_unique<CappedWriteSocket>(
      std::make_unique<TcpClientSocket>(EndpointList(address_), &net_log_,
                                        NetLogSource()));
  CappedWriteSocket* transport = capped.get();
  FakeSSLClientSocket socket(std::move(capped));
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING, StartConnect(&socket, &callback));
  const auto hello = FakeSSLClientSocket::FakeSSLClientHello();
  EXPECT_EQ(std::vector<uint8_t>(hello.begin(), hello.end()), PeerRead(72));
  PeerWrite(FakeSSLClientSocket::FakeSSLServerHello());
  ASSERT_EQ(OK, callback.WaitForResult());
  EXPECT_EQ(8, transport->writes_);  // 7 x 10 bytes, then 2
  EXPECT_FALSE(transport->read_before_hello_sent_);

  const uint8_t kPayload[] = {'p', 'o', 'n', 'g', '!'};
  PeerWrite(kPayload);
  auto buf = SizedNetBuffer::Create(16);
  TestCompletionCallback read_callback;
  ASSERT_EQ(5, read_callback.GetResult(
                   socket.Read(buf.get(), buf->size(), read_callback.callback())));
  EXPECT_EQ(79 + 5, socket.TotalReceivedBytes());
  socket.ApplyTag(SocketTag());
  EXPECT_EQ(1, transport->tags_applied_);
}

}  // namespace
}  // namespace net
