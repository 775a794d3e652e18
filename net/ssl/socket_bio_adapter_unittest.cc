#include "net/ssl/socket_bio_adapter.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/openssl_ssl_util.h"

namespace net {
namespace {

constexpr int kCapacity = 17408;

// A transport whose reads and writes stay pending until the test
// completes them; it has no readiness reads.
class PendingSocket : public StreamSocket {
 public:
  int Read(NetBuffer* buf, int buf_len,
           NetCompletionCallback callback) override {
    read_lengths.push_back(buf_len);
    read_buf = NetBufferRef<NetBuffer>(buf);
    read_callback = std::move(callback);
    return ERR_IO_PENDING;
  }
  int Write(NetBuffer*, int buf_len, NetCompletionCallback callback,
            const TrafficAnnotation&) override {
    write_lengths.push_back(buf_len);
    write_callback = std::move(callback);
    return ERR_IO_PENDING;
  }
  int SetReceiveBufferSize(int32_t) override { return OK; }
  int SetSendBufferSize(int32_t) override { return OK; }
  int Connect(NetCompletionCallback) override { return OK; }
  void Disconnect() override {}
  bool IsConnected() const override { return true; }
  bool IsConnectedAndNoData() const override { return true; }
  int GetPeerAddress(IPEndPoint*) const override { return ERR_FAILED; }
  int GetLocalAddress(IPEndPoint*) const override { return ERR_FAILED; }
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override { return false; }
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(SSLInfo*) override { return false; }
  int64_t TotalReceivedBytes() const override { return 0; }
  void ApplyTag(const SocketTag&) override {}

  std::vector<int> read_lengths;
  std::vector<int> write_lengths;
  NetBufferRef<NetBuffer> read_buf;
  NetCompletionCallback read_callback;
  NetCompletionCallback write_callback;

 private:
  SourcedNetLog net_log_;
};

class CountingDelegate : public SocketBIOAdapter::Delegate {
 public:
  void OnReadReady() override { ++read_ready; }
  void OnWriteReady() override { ++write_ready; }
  int read_ready = 0;
  int write_ready = 0;
};

class SocketBIOAdapterTest : public testing::Test {
 protected:
  ~SocketBIOAdapterTest() override { ERR_clear_error(); }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::DEFAULT};
  PendingSocket socket_;
  CountingDelegate delegate_;
  SocketBIOAdapter adapter_{&socket_, kCapacity, kCapacity, &delegate_};
};

TEST_F(SocketBIOAdapterTest, FullRingAsksTheLibraryToRetry) {
  const std::string data(kCapacity, 'x');
  EXPECT_EQ(kCapacity, BIO_write(adapter_.bio(), data.data(), kCapacity));
  EXPECT_EQ(std::vector<int>{kCapacity}, socket_.write_lengths);
  EXPECT_EQ(-1, BIO_write(adapter_.bio(), "y", 1));
  EXPECT_TRUE(BIO_should_write(adapter_.bio()));
  // A partial socket write makes room, and the library hears of it.
  std::move(socket_.write_callback).Run(100);
  EXPECT_EQ(1, delegate_.write_ready);
  EXPECT_EQ((std::vector<int>{kCapacity, kCapacity - 100}),
            socket_.write_lengths);
  // The freed room sits at the start of the ring.
  EXPECT_EQ(100, BIO_write(adapter_.bio(), data.data(), kCapacity));
}

TEST_F(SocketBIOAdapterTest, ReadsFallBackToWholeBufferReads) {
  char out[5];
  EXPECT_EQ(-1, BIO_read(adapter_.bio(), out, sizeof(out)));
  EXPECT_TRUE(BIO_should_read(adapter_.bio()));
  // The socket has no readiness reads: one read of the whole capacity.
  EXPECT_EQ(std::vector<int>{kCapacity}, socket_.read_lengths);
  std::memcpy(socket_.read_buf->data(), "abcdefgh", 8);
  std::move(socket_.read_callback).Run(8);
  EXPECT_EQ(1, delegate_.read_ready);
  EXPECT_TRUE(adapter_.HasPendingReadData());
  EXPECT_EQ(5, BIO_read(adapter_.bio(), out, sizeof(out)));
  EXPECT_EQ(3, BIO_read(adapter_.bio(), out, sizeof(out)));
  EXPECT_FALSE(adapter_.HasPendingReadData());
}

TEST_F(SocketBIOAdapterTest, TransportErrorsReachTheLibraryQueue) {
  char out[4];
  EXPECT_EQ(-1, BIO_read(adapter_.bio(), out, sizeof(out)));
  std::move(socket_.read_callback).Run(0);  // end of stream
  ERR_clear_error();
  EXPECT_EQ(-1, BIO_read(adapter_.bio(), out, sizeof(out)));
  EXPECT_EQ(ERR_CONNECTION_CLOSED, MapOpenSSLError(SSL_ERROR_SSL));

  // A failed write shows on the next write.
  EXPECT_EQ(3, BIO_write(adapter_.bio(), "abc", 3));
  std::move(socket_.write_callback).Run(ERR_CONNECTION_RESET);
  ERR_clear_error();
  EXPECT_EQ(-1, BIO_write(adapter_.bio(), "d", 1));
  EXPECT_EQ(ERR_CONNECTION_RESET, MapOpenSSLError(SSL_ERROR_SSL));
}

TEST_F(SocketBIOAdapterTest, WriteErrorWakesAPendingRead) {
  char out[4];
  EXPECT_EQ(-1, BIO_read(adapter_.bio(), out, sizeof(out)));
  EXPECT_EQ(3, BIO_write(adapter_.bio(), "abc", 3));
  std::move(socket_.write_callback).Run(ERR_CONNECTION_RESET);
  EXPECT_EQ(1, delegate_.read_ready);
  // The read still pending in the socket: the write error comes first.
  ERR_clear_error();
  EXPECT_EQ(-1, BIO_read(adapter_.bio(), out, sizeof(out)));
  EXPECT_EQ(ERR_CONNECTION_RESET, MapOpenSSLError(SSL_ERROR_SSL));
}

// A transport with readiness reads: a pending readiness read holds no
// buffer, and readiness (0) lets the next BIO read start a new one.
class ReadinessSocket : public PendingSocket {
 public:
  int ReadWhenReady(NetBuffer*, int buf_len,
                    NetCompletionCallback callback) override {
    ready_lengths.push_back(buf_len);
    ready_callback = std::move(callback);
    return ERR_IO_PENDING;
  }
  std::vector<int> ready_lengths;
  NetCompletionCallback ready_callback;
};

TEST_F(SocketBIOAdapterTest, ReadinessReadsHoldNoBuffer) {
  ReadinessSocket socket;
  CountingDelegate delegate;
  SocketBIOAdapter adapter(&socket, kCapacity, kCapacity, &delegate);
  char out[4];
  EXPECT_EQ(-1, BIO_read(adapter.bio(), out, sizeof(out)));
  EXPECT_TRUE(BIO_should_read(adapter.bio()));
  EXPECT_EQ(std::vector<int>{kCapacity}, socket.ready_lengths);
  EXPECT_TRUE(socket.read_lengths.empty());
  EXPECT_FALSE(adapter.HasPendingReadData());
  std::move(socket.ready_callback).Run(OK);  // ready, not end of stream
  EXPECT_EQ(1, delegate.read_ready);
  EXPECT_EQ(-1, BIO_read(adapter.bio(), out, sizeof(out)));
  EXPECT_EQ((std::vector<int>{kCapacity, kCapacity}), socket.ready_lengths);
  // A readiness error is the read's error.
  std::move(socket.ready_callback).Run(ERR_CONNECTION_RESET);
  ERR_clear_error();
  EXPECT_EQ(-1, BIO_read(adapter.bio(), out, sizeof(out)));
  EXPECT_EQ(ERR_CONNECTION_RESET, MapOpenSSLError(SSL_ERROR_SSL));
}

// The library may keep the BIO after the adapter is gone: its calls then
// fail with ERR_UNEXPECTED instead of reaching freed memory.
TEST(SocketBIOAdapterLifetimeTest, CallsAfterTheAdapterFail) {
  PendingSocket socket;
  CountingDelegate delegate;
  auto adapter = std::make_unique<SocketBIOAdapter>(&socket, kCapacity,
                                                    kCapacity, &delegate);
  BIO* bio = adapter->bio();
  BIO_up_ref(bio);
  adapter.reset();
  char out[4];
  ERR_clear_error();
  EXPECT_EQ(-1, BIO_read(bio, out, sizeof(out)));
  EXPECT_EQ(ERR_UNEXPECTED, MapOpenSSLError(SSL_ERROR_SSL));
  ERR_clear_error();
  EXPECT_EQ(-1, BIO_write(bio, "abc", 3));
  EXPECT_EQ(ERR_UNEXPECTED, MapOpenSSLError(SSL_ERROR_SSL));
  EXPECT_TRUE(socket.read_lengths.empty());
  EXPECT_TRUE(socket.write_lengths.empty());
  BIO_free(bio);
  ERR_clear_error();
}

}  // namespace
}  // namespace net
