#include "services/network/sockets/socket_data_pump.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"

namespace network {
namespace {

using net::test::Loopback;
using net::test::RunFor;

// Forwards to a real socket and records every read the pump asks for.
class RecordingSocket : public net::StreamSocket {
 public:
  explicit RecordingSocket(std::unique_ptr<net::StreamSocket> socket)
      : socket_(std::move(socket)) {}

  int Read(net::NetBuffer* buf, int buf_len,
           net::NetCompletionCallback callback) override {
    read_lengths.push_back(buf_len);
    return socket_->Read(buf, buf_len, std::move(callback));
  }
  int ReadWhenReady(net::NetBuffer* buf, int buf_len,
                    net::NetCompletionCallback callback) override {
    if (!read_when_ready) return net::ERR_READ_IF_READY_NOT_IMPLEMENTED;
    read_lengths.push_back(buf_len);
    return socket_->ReadWhenReady(buf, buf_len, std::move(callback));
  }
  int CancelReadWhenReady() override { return socket_->CancelReadWhenReady(); }
  int Write(net::NetBuffer* buf, int buf_len,
            net::NetCompletionCallback callback,
            const net::TrafficAnnotation& annotation) override {
    ++writes;
    return socket_->Write(buf, std::min(buf_len, max_write_length),
                          std::move(callback), annotation);
  }
  int SetReceiveBufferSize(int32_t size) override {
    return socket_->SetReceiveBufferSize(size);
  }
  int SetSendBufferSize(int32_t size) override {
    return socket_->SetSendBufferSize(size);
  }
  int Connect(net::NetCompletionCallback callback) override {
    return socket_->Connect(std::move(callback));
  }
  void Disconnect() override { socket_->Disconnect(); }
  bool IsConnected() const override { return socket_->IsConnected(); }
  bool IsConnectedAndNoData() const override {
    return socket_->IsConnectedAndNoData();
  }
  int GetPeerAddress(net::IPEndPoint* address) const override {
    return socket_->GetPeerAddress(address);
  }
  int GetLocalAddress(net::IPEndPoint* address) const override {
    return socket_->GetLocalAddress(address);
  }
  const net::SourcedNetLog& GetNetLog() const override {
    return socket_->GetNetLog();
  }
  bool WasUsed() const override { return socket_->WasUsed(); }
  int NegotiatedProtocol() const override {
    return socket_->NegotiatedProtocol();
  }
  bool GetTlsInfo(net::SSLInfo* info) override {
    return socket_->GetTlsInfo(info);
  }
  int64_t TotalReceivedBytes() const override {
    return socket_->TotalReceivedBytes();
  }
  void ApplyTag(const net::SocketTag& tag) override { socket_->ApplyTag(tag); }

  bool read_when_ready = true;
  std::vector<int> read_lengths;
  // Writes pass on at most this many bytes, like a socket that takes only
  // part of what it is offered.
  int max_write_length = std::numeric_limits<int>::max();
  int writes = 0;

 private:
  std::unique_ptr<net::StreamSocket> socket_;
};

class RecordingDelegate : public SocketDataPump::Delegate {
 public:
  void OnNetworkReadError(int32_t net_error) override {
    read_errors.push_back(net_error);
  }
  void OnNetworkWriteError(int32_t net_error) override {
    write_errors.push_back(net_error);
  }
  void OnShutdown() override {
    ++shutdowns;
    if (on_shutdown) on_shutdown();
  }

  std::vector<int32_t> read_errors;
  std::vector<int32_t> write_errors;
  int shutdowns = 0;
  std::function<void()> on_shutdown;
};

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return data;
}

class SocketDataPumpTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  static void MakePipe(lumo::ScopedHandle* producer,
                       lumo::ScopedHandle* consumer) {
    const uint32_t options[4] = {16, 0, 1, 1 << 20};
    LumoHandle p = 0, c = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &p, &c), LUMO_RESULT_OK);
    *producer = lumo::ScopedHandle(p);
    *consumer = lumo::ScopedHandle(c);
  }

  // Starts socat between `address` and a listener on a free loopback port
  // (data flows from `address` to the listener under -u), and connects to
  // it; socat may need a moment before it listens.
  std::unique_ptr<RecordingSocket> StartSocat(
      const std::vector<std::string>& leading, const std::string& address) {
    const uint16_t port = net::test::UnusedLoopbackPort();
    // A time limit bounds the peer even if the test stops early.
    std::vector<std::string> argv = {"/usr/bin/timeout", "30", "/usr/bin/socat",
                                     "-T", "20"};
    argv.insert(argv.end(), leading.begin(), leading.end());
    argv.push_back(address);
    argv.push_back("TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1");
    if (!peer_.Start(argv)) {
      ADD_FAILURE() << "cannot start socat";
      return nullptr;
    }
    const base::MonotonicTime end =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
    while (base::MonotonicNow() < end) {
      auto socket = std::make_unique<net::TcpClientSocket>(
          net::EndpointList(Loopback(port)), &net_log_, net::NetLogSource());
      net::test::TestCompletionCallback callback;
      if (callback.GetResult(socket->Connect(callback.callback())) == net::OK)
        return std::make_unique<RecordingSocket>(std::move(socket));
      RunFor(base::TimeDelta::FromMilliseconds(20));
    }
    ADD_FAILURE() << "socat did not listen";
    return nullptr;
  }

  // Runs tasks and drains `consumer` until `size` bytes arrived, the pipe
  // ended, or ten seconds passed. Sets `*ended` when the producer closed.
  static std::string Drain(const lumo::ScopedHandle& consumer, size_t size,
                           bool* ended) {
    std::string data;
    *ended = false;
    const base::MonotonicTime end =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
    char chunk[70000];
    while (data.size() < size && base::MonotonicNow() < end) {
      uint32_t count = sizeof(chunk);
      const LumoResult result =
          lumo::SystemThunks::ReadData(consumer.get(), nullptr, chunk, &count);
      if (result == LUMO_RESULT_OK) {
        data.append(chunk, count);
        continue;
      }
      if (result != LUMO_RESULT_SHOULD_WAIT) {
        *ended = true;
        break;
      }
      RunFor(base::TimeDelta::FromMilliseconds(5));
    }
    return data;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  base::PeerProcessForTesting peer_;
};

// A peer that sends 200,000 bytes and closes: they reach the client whole,
// no socket read is offered more than 65,536 bytes, and the end of the
// stream is reported as a read error of 0 that closes the receive pipe. Both
// the wait-for-readable mode and plain reads are run.
TEST_F(SocketDataPumpTest,
       SocatSenderReachesTheClientAndItsCloseEndsTheReceivePipe) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string body = Pattern(200000);
  const base::FilePath file = dir.GetPath().Append("body");
  ASSERT_TRUE(base::WriteFile(file, body));
  for (bool read_when_ready : {true, false}) {
    SCOPED_TRACE(read_when_ready ? "ReadWhenReady" : "Read");
    std::unique_ptr<RecordingSocket> socket =
        StartSocat({"-u"}, "OPEN:" + file.value());
    ASSERT_TRUE(socket);
    socket->read_when_ready = read_when_ready;
    lumo::ScopedHandle receive_producer, receive_consumer, send_producer,
        send_consumer;
    MakePipe(&receive_producer, &receive_consumer);
    MakePipe(&send_producer, &send_consumer);
    RecordingDelegate delegate;
    SocketDataPump pump(socket.get(), &delegate, std::move(receive_producer),
                        std::move(send_consumer), 0);
    bool ended = false;
    const std::string received =
        Drain(receive_consumer, body.size() + 1, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
    ASSERT_FALSE(socket->read_lengths.empty());
    for (int length : socket->read_lengths) {
      EXPECT_GT(length, 0);
      EXPECT_LE(length, 65536);
    }
    EXPECT_EQ(delegate.read_errors, std::vector<int32_t>{0});
    EXPECT_TRUE(delegate.write_errors.empty());
    // The send direction is still open.
    EXPECT_EQ(delegate.shutdowns, 0);
    int exit_code = -1;
    EXPECT_TRUE(
        peer_.WaitForExit(base::TimeDelta::FromSeconds(10), &exit_code));
    EXPECT_EQ(exit_code, 0);
  }
}

// What the client sends reaches an echoing peer and comes back whole; when
// the client then closes both of its ends the pump shuts down exactly once,
// and the owner may destroy it there.
TEST_F(SocketDataPumpTest,
       SocatEchoReturnsTheSentBytesAndClosingBothEndsShutsDownOnce) {
  std::unique_ptr<RecordingSocket> socket = StartSocat({}, "PIPE");
  ASSERT_TRUE(socket);
  lumo::ScopedHandle receive_producer, receive_consumer, send_producer,
      send_consumer;
  MakePipe(&receive_producer, &receive_consumer);
  MakePipe(&send_producer, &send_consumer);
  RecordingDelegate delegate;
  auto pump = std::make_unique<SocketDataPump>(socket.get(), &delegate,
                                               std::move(receive_producer),
                                               std::move(send_consumer), 0);
  delegate.on_shutdown = [&pump] { pump.reset(); };
  const std::string body = Pattern(200000);
  uint32_t size = static_cast<uint32_t>(body.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(send_producer.get(), body.data(),
                                          &size, nullptr),
            LUMO_RESULT_OK);
  ASSERT_EQ(size, body.size());
  bool ended = false;
  const std::string echoed = Drain(receive_consumer, body.size(), &ended);
  EXPECT_FALSE(ended);
  EXPECT_EQ(echoed.size(), body.size());
  EXPECT_TRUE(echoed == body);

  send_producer.reset();
  RunFor(base::TimeDelta::FromMilliseconds(50));
  EXPECT_EQ(delegate.shutdowns, 0);
  EXPECT_TRUE(pump);
  receive_consumer.reset();
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (pump && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
  EXPECT_EQ(delegate.shutdowns, 1);
  EXPECT_FALSE(pump);
  EXPECT_TRUE(delegate.read_errors.empty());
  EXPECT_TRUE(delegate.write_errors.empty());
}

// A socket that takes 3 bytes of each offer: the rest stays in the send pipe
// and is offered again ahead of later data, so the echo comes back whole and
// in order, and the many writes that complete at once do not exhaust the
// stack.
TEST_F(SocketDataPumpTest, PartialWritesLeaveTheRestInTheSendPipe) {
  std::unique_ptr<RecordingSocket> socket = StartSocat({}, "PIPE");
  ASSERT_TRUE(socket);
  socket->max_write_length = 3;
  lumo::ScopedHandle receive_producer, receive_consumer, send_producer,
      send_consumer;
  MakePipe(&receive_producer, &receive_consumer);
  MakePipe(&send_producer, &send_consumer);
  RecordingDelegate delegate;
  SocketDataPump pump(socket.get(), &delegate, std::move(receive_producer),
                      std::move(send_consumer), 0);
  const std::string body = Pattern(200000);
  uint32_t size = static_cast<uint32_t>(body.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(send_producer.get(), body.data(),
                                          &size, nullptr),
            LUMO_RESULT_OK);
  bool ended = false;
  const std::string echoed = Drain(receive_consumer, body.size(), &ended);
  EXPECT_EQ(echoed.size(), body.size());
  EXPECT_TRUE(echoed == body);
  EXPECT_GE(socket->writes, 66667);
  EXPECT_TRUE(delegate.write_errors.empty());
}

// A socket read with plain reads: while a read is outstanding the close
// watcher sees the client close its receive end, the receive direction ends
// without a delegate call, the data that read then brings is dropped, and
// the send direction carries on until the client closes it too.
TEST_F(SocketDataPumpTest, AClosedReceiveEndDuringAPlainReadDropsItsData) {
  std::unique_ptr<RecordingSocket> socket = StartSocat({}, "PIPE");
  ASSERT_TRUE(socket);
  socket->read_when_ready = false;
  lumo::ScopedHandle receive_producer, receive_consumer, send_producer,
      send_consumer;
  MakePipe(&receive_producer, &receive_consumer);
  MakePipe(&send_producer, &send_consumer);
  RecordingDelegate delegate;
  SocketDataPump pump(socket.get(), &delegate, std::move(receive_producer),
                      std::move(send_consumer), 0);
  RunFor(base::TimeDelta::FromMilliseconds(20));
  ASSERT_EQ(socket->read_lengths.size(), 1u) << "one plain read outstanding";

  receive_consumer.reset();
  RunFor(base::TimeDelta::FromMilliseconds(20));
  // The echo of these bytes completes the outstanding read after the
  // receive direction closed; nothing reads again.
  const std::string late = "arrives after the client left";
  uint32_t size = static_cast<uint32_t>(late.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(send_producer.get(), late.data(),
                                          &size, nullptr),
            LUMO_RESULT_OK);
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (socket->writes == 0 && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
  ASSERT_EQ(socket->writes, 1);
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(socket->read_lengths.size(), 1u);
  EXPECT_TRUE(delegate.read_errors.empty());
  EXPECT_EQ(delegate.shutdowns, 0);

  send_producer.reset();
  const base::MonotonicTime shut =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (delegate.shutdowns == 0 && base::MonotonicNow() < shut)
    RunFor(base::TimeDelta::FromMilliseconds(5));
  EXPECT_EQ(delegate.shutdowns, 1);
  EXPECT_TRUE(delegate.write_errors.empty());
}

}  // namespace
}  // namespace network
