#include "services/network/sockets/tcp_connected_socket.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/run_loop.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace network {
namespace {

using net::test::Loopback;
using net::test::RunFor;

class RecordingObserver : public lumom::SocketObserver {
 public:
  void OnReadError(int32_t net_error) override {
    read_errors.push_back(net_error);
  }
  void OnWriteError(int32_t net_error) override {
    write_errors.push_back(net_error);
  }
  std::vector<int32_t> read_errors;
  std::vector<int32_t> write_errors;
};

struct ConnectResult {
  int32_t net_error = 1;
  std::optional<net::IPEndPoint> local;
  std::optional<net::IPEndPoint> peer;
  lumo::ScopedHandle receive_stream;
  lumo::ScopedHandle send_stream;
};

// Runs tasks until `done` holds or ten seconds passed.
template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return data;
}

class TCPConnectedSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A socket served over a real message pipe, with the client's observer on
  // another one.
  void MakeSocket() {
    lumo::ScopedHandle observer_service_end, observer_client_end;
    ASSERT_EQ(
        lumo::CreateMessagePipe(observer_service_end, observer_client_end),
        LUMO_RESULT_OK);
    observer_receiver_ = std::make_unique<lumom::SocketObserverReceiver>(
        &observer_, std::move(observer_client_end),
        base::GetCurrentSequencedTaskRunner());
    socket_ = std::make_unique<TCPConnectedSocket>(
        lumo::PendingRemoteHandle(std::move(observer_service_end), 0),
        &net_log_, nullptr, net::SocketFactory::GetDefault(), 0);
    lumo::ScopedHandle service_end, client_end;
    ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::TCPConnectedSocketReceiver>(
        socket_.get(), std::move(service_end),
        base::GetCurrentSequencedTaskRunner());
    remote_ = std::make_unique<lumom::TCPConnectedSocketRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
  }

  ConnectResult Connect(
      const std::optional<net::IPEndPoint>& local, uint16_t port,
      const std::optional<lumom::TcpConnectOptions>& options) {
    ConnectResult result;
    bool done = false;
    socket_->Connect(
        local, net::EndpointList(Loopback(port)), options,
        base::BindSingleUse(
            [](ConnectResult* out, bool* finished, int32_t net_error,
               const std::optional<net::IPEndPoint>& local_address,
               const std::optional<net::IPEndPoint>& peer_address,
               lumo::ScopedHandle receive, lumo::ScopedHandle send) {
              out->net_error = net_error;
              out->local = local_address;
              out->peer = peer_address;
              out->receive_stream = std::move(receive);
              out->send_stream = std::move(send);
              *finished = true;
            },
            &result, &done));
    RunUntil([&done] { return done; });
    EXPECT_TRUE(done);
    return result;
  }

  // Starts socat between `address` and a listener on a free loopback port
  // and connects a fresh socket to it until socat listens.
  ConnectResult ConnectToSocat(
      const std::vector<std::string>& leading, const std::string& address,
      const std::optional<lumom::TcpConnectOptions>& options, uint16_t* port) {
    *port = net::test::UnusedLoopbackPort();
    std::vector<std::string> argv = {"/usr/bin/timeout", "30", "/usr/bin/socat",
                                     "-T", "20"};
    argv.insert(argv.end(), leading.begin(), leading.end());
    argv.push_back(address);
    argv.push_back("TCP4-LISTEN:" + std::to_string(*port) + ",bind=127.0.0.1");
    EXPECT_TRUE(peer_.Start(argv));
    ConnectResult result;
    for (int attempt = 0; attempt < 200; ++attempt) {
      MakeSocket();
      result = Connect(std::nullopt, *port, options);
      if (result.net_error != net::ERR_CONNECTION_REFUSED) break;
      RunFor(base::TimeDelta::FromMilliseconds(20));
    }
    return result;
  }

  // Drains `consumer` until `size` bytes came or the pipe ended.
  static std::string Drain(const lumo::ScopedHandle& consumer, size_t size,
                           bool* ended) {
    std::string data;
    *ended = false;
    char chunk[70000];
    RunUntil([&] {
      while (data.size() < size) {
        uint32_t count = sizeof(chunk);
        const LumoResult result = lumo::SystemThunks::ReadData(
            consumer.get(), nullptr, chunk, &count);
        if (result == LUMO_RESULT_SHOULD_WAIT) return false;
        if (result != LUMO_RESULT_OK) {
          *ended = true;
          return true;
        }
        data.append(chunk, count);
      }
      return true;
    });
    return data;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  base::PeerProcessForTesting peer_;
  RecordingObserver observer_;
  std::unique_ptr<lumom::SocketObserverReceiver> observer_receiver_;
  std::unique_ptr<TCPConnectedSocket> socket_;
  std::unique_ptr<lumom::TCPConnectedSocketReceiver> receiver_;
  std::unique_ptr<lumom::TCPConnectedSocketRemote> remote_;
};

// 200,000 bytes from a socat peer reach the client's receive pipe whole; the
// peer's close reaches the observer over its pipe as OnReadError(0).
TEST_F(TCPConnectedSocketTest, SocatPeerDataArrivesAndItsCloseIsReadErrorZero) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string body = Pattern(200000);
  const base::FilePath file = dir.GetPath().Append("body");
  ASSERT_TRUE(base::WriteFile(file, body));
  uint16_t port = 0;
  ConnectResult connected =
      ConnectToSocat({"-u"}, "OPEN:" + file.value(), std::nullopt, &port);
  ASSERT_EQ(connected.net_error, net::OK);
  ASSERT_TRUE(connected.peer);
  EXPECT_EQ(*connected.peer, Loopback(port));
  ASSERT_TRUE(connected.local);
  EXPECT_EQ(connected.local->address(), Loopback(0).address());
  EXPECT_TRUE(connected.send_stream.is_valid());
  bool ended = false;
  const std::string received =
      Drain(connected.receive_stream, body.size() + 1, &ended);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(received == body) << received.size();
  RunUntil([this] { return !observer_.read_errors.empty(); });
  EXPECT_EQ(observer_.read_errors, std::vector<int32_t>{0});
  EXPECT_TRUE(observer_.write_errors.empty());
}

// Connect options are applied (sizes over the limit clamped) and the
// option messages answer over the pipe while bytes echo through socat.
TEST_F(TCPConnectedSocketTest, OptionsApplyAndTheEchoComesBack) {
  lumom::TcpConnectOptions options;
  options.send_buffer_size = 1 << 30;
  options.receive_buffer_size = 4096;
  options.no_delay = false;
  lumom::TcpKeepAliveOptions keep_alive;
  keep_alive.enable = true;
  keep_alive.delay_seconds = 30;
  options.keep_alive_options = keep_alive;
  uint16_t port = 0;
  ConnectResult connected = ConnectToSocat({}, "PIPE", options, &port);
  ASSERT_EQ(connected.net_error, net::OK);

  std::vector<int32_t> errors;
  std::vector<bool> successes;
  (*remote_)->SetSendBufferSize(
      1 << 20, base::BindSingleUse([](std::vector<int32_t>* out,
                                      int32_t e) { out->push_back(e); },
                                   &errors));
  (*remote_)->SetReceiveBufferSize(
      -5, base::BindSingleUse(
              [](std::vector<int32_t>* out, int32_t e) { out->push_back(e); },
              &errors));
  (*remote_)->SetNoDelay(
      true, base::BindSingleUse(
                [](std::vector<bool>* out, bool ok) { out->push_back(ok); },
                &successes));
  (*remote_)->SetKeepAlive(
      true, 10,
      base::BindSingleUse(
          [](std::vector<bool>* out, bool ok) { out->push_back(ok); },
          &successes));
  RunUntil([&] { return errors.size() == 2 && successes.size() == 2; });
  EXPECT_EQ(errors, (std::vector<int32_t>{net::OK, net::OK}));
  EXPECT_EQ(successes, (std::vector<bool>{true, true}));

  const std::string body = "through the pump and back";
  uint32_t size = static_cast<uint32_t>(body.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(connected.send_stream.get(),
                                          body.data(), &size, nullptr),
            LUMO_RESULT_OK);
  bool ended = false;
  EXPECT_EQ(Drain(connected.receive_stream, body.size(), &ended), body);
  EXPECT_FALSE(ended);
}

// A refused connection and a local address that cannot be bound both answer
// with their error and no pipes; after the failed bind the socket has
// nothing to set options on.
TEST_F(TCPConnectedSocketTest, FailedConnectsAnswerWithoutPipes) {
  MakeSocket();
  ConnectResult refused =
      Connect(std::nullopt, net::test::UnusedLoopbackPort(), std::nullopt);
  EXPECT_EQ(refused.net_error, net::ERR_CONNECTION_REFUSED);
  EXPECT_FALSE(refused.local);
  EXPECT_FALSE(refused.peer);
  EXPECT_FALSE(refused.receive_stream.is_valid());
  EXPECT_FALSE(refused.send_stream.is_valid());

  MakeSocket();
  // 192.0.2.1 is a documentation address that no interface here carries.
  net::IPAddress unbindable;
  ASSERT_TRUE(net::ParseIPAddressLiteral("192.0.2.1", &unbindable));
  ConnectResult unbound =
      Connect(net::IPEndPoint(unbindable, 0), net::test::UnusedLoopbackPort(),
              std::nullopt);
  EXPECT_EQ(unbound.net_error, net::ERR_ADDRESS_INVALID);
  EXPECT_FALSE(unbound.receive_stream.is_valid());
  int32_t error = 1;
  bool success = true;
  (*remote_)->SetSendBufferSize(
      1024,
      base::BindSingleUse([](int32_t* out, int32_t e) { *out = e; }, &error));
  (*remote_)->SetNoDelay(
      true,
      base::BindSingleUse([](bool* out, bool ok) { *out = ok; }, &success));
  RunUntil([&] { return error != 1 && !success; });
  EXPECT_EQ(error, net::ERR_UNEXPECTED);
  EXPECT_FALSE(success);
}

// A connect that fails leaves its socket closed: refused, or stopped by
// connect options the kernel refuses (a keep-alive delay above its
// 32,767-second limit). The setters still answer over the pipe, with
// errors, and the service goes on.
TEST_F(TCPConnectedSocketTest, SettersAfterAFailedConnectAnswerWithErrors) {
  lumom::TcpConnectOptions refused_by_kernel;
  refused_by_kernel.keep_alive_options =
      lumom::TcpKeepAliveOptions{true, 40000};
  const struct {
    std::optional<lumom::TcpConnectOptions> options;
    int32_t connect_error;
  } cases[] = {
      {std::nullopt, net::ERR_CONNECTION_REFUSED},
      {refused_by_kernel, net::ERR_FAILED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connect_error);
    MakeSocket();
    ConnectResult failed =
        Connect(std::nullopt, net::test::UnusedLoopbackPort(), c.options);
    EXPECT_EQ(failed.net_error, c.connect_error);
    std::vector<int32_t> errors;
    std::vector<bool> successes;
    auto error = [&errors] {
      return base::BindSingleUse(
          [](std::vector<int32_t>* out, int32_t e) { out->push_back(e); },
          &errors);
    };
    auto success = [&successes] {
      return base::BindSingleUse(
          [](std::vector<bool>* out, bool ok) { out->push_back(ok); },
          &successes);
    };
    (*remote_)->SetSendBufferSize(1000, error());
    (*remote_)->SetReceiveBufferSize(-5, error());
    (*remote_)->SetNoDelay(true, success());
    (*remote_)->SetKeepAlive(true, 10, success());
    RunUntil([&] { return errors.size() == 2 && successes.size() == 2; });
    EXPECT_EQ(errors, (std::vector<int32_t>{net::ERR_SOCKET_NOT_CONNECTED,
                                            net::ERR_SOCKET_NOT_CONNECTED}));
    EXPECT_EQ(successes, (std::vector<bool>{false, false}));
  }
}

// A scripted socket that records the settings it is given.
class SettingsRecordingSocket : public net::test::ScriptedSocket {
 public:
  SettingsRecordingSocket(net::test::ScriptedConnect connect,
                          std::vector<std::string>* calls, net::NetLog* net_log)
      : ScriptedSocket(net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 9),
                       connect, net_log),
        calls_(calls) {}
  int SetSendBufferSize(int32_t size) override {
    calls_->push_back("send " + std::to_string(size));
    return net::OK;
  }
  int SetReceiveBufferSize(int32_t size) override {
    calls_->push_back("receive " + std::to_string(size));
    return net::OK;
  }
  bool SetNoDelay(bool no_delay) override {
    calls_->push_back(std::string("no-delay ") + (no_delay ? "on" : "off"));
    return true;
  }
  bool SetKeepAlive(bool enable, int delay) override {
    calls_->push_back(std::string("keep-alive ") + (enable ? "on " : "off ") +
                      std::to_string(delay));
    return true;
  }

 private:
  std::vector<std::string>* const calls_;
};

class TCPConnectedSocketScriptedTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }
  std::unique_ptr<SettingsRecordingSocket> Socket(
      net::test::Mode mode = net::test::Mode::kSync) {
    return std::make_unique<SettingsRecordingSocket>(
        net::test::ScriptedConnect{mode, net::OK}, &calls_, &net_log_);
  }
  static TCPConnectedSocket::ConnectCallback Record(std::optional<int>* out) {
    return base::BindSingleUse(
        [](std::optional<int>* out, int32_t result,
           const std::optional<net::IPEndPoint>&,
           const std::optional<net::IPEndPoint>&, lumo::ScopedHandle,
           lumo::ScopedHandle) { *out = result; },
        out);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  std::vector<std::string> calls_;
};

// At connect time only positive sizes are applied, clamped to 131,072;
// no-delay is only ever switched off. The setters clamp to 0..131,072.
TEST_F(TCPConnectedSocketScriptedTest, BufferSizesAreClampedAndOnlyPositiveOnesApplyAtConnect) {
  struct Case {
    int32_t send, receive;
    bool no_delay;
    bool keep_alive;
    std::vector<std::string> calls;
  } cases[] = {
      {-5, 1'000'000, true, false, {"receive 131072"}},
      {0, 0, true, false, {}},
      {1'000'000, 4096, false, true,
       {"send 131072", "receive 4096", "no-delay off", "keep-alive on 30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.send);
    calls_.clear();
    TCPConnectedSocketOptions options;
    options.send_buffer_size = c.send;
    options.receive_buffer_size = c.receive;
    options.no_delay = c.no_delay;
    if (c.keep_alive) options.keep_alive_options = TCPKeepAliveOptions{true, 30};
    auto socket = Socket();
    EXPECT_EQ(TCPConnectedSocket::ConfigureSocket(socket.get(), options),
              net::OK);
    EXPECT_EQ(calls_, c.calls);
  }

  calls_.clear();
  TCPConnectedSocket connected(lumo::PendingRemoteHandle(), &net_log_, nullptr,
                               nullptr, 0);
  std::optional<int> result;
  connected.ConnectWithSocket(Socket(), std::nullopt, Record(&result));
  ASSERT_EQ(result, std::optional<int>(net::OK));
  std::vector<int32_t> replies;
  auto reply = [&replies] {
    return base::BindSingleUse(
        [](std::vector<int32_t>* out, int32_t e) { out->push_back(e); },
        &replies);
  };
  connected.SetSendBufferSize(-5, reply());
  connected.SetReceiveBufferSize(1'000'000, reply());
  connected.SetSendBufferSize(70'000, reply());
  EXPECT_EQ(replies, (std::vector<int32_t>{net::OK, net::OK, net::OK}));
  EXPECT_EQ(calls_, (std::vector<std::string>{"send 0", "receive 131072",
                                              "send 70000"}));
}

// A socket destroyed while it connects answers ERR_ABORTED; an accepted
// connection cannot be upgraded to TLS.
TEST_F(TCPConnectedSocketScriptedTest, AbortedConnectsAndAcceptedUpgrades) {
  std::optional<int> result;
  {
    TCPConnectedSocket connecting(lumo::PendingRemoteHandle(), &net_log_,
                                  nullptr, nullptr, 0);
    connecting.ConnectWithSocket(Socket(net::test::Mode::kHang), std::nullopt,
                                 Record(&result));
    EXPECT_FALSE(result);
  }
  EXPECT_EQ(result, std::optional<int>(net::ERR_ABORTED));

  lumo::ScopedHandle receive_producer, receive_consumer, send_producer,
      send_consumer;
  ASSERT_TRUE(TCPConnectedSocket::MakePipe(&receive_producer, &receive_consumer));
  ASSERT_TRUE(TCPConnectedSocket::MakePipe(&send_producer, &send_consumer));
  TCPConnectedSocket accepted(lumo::PendingRemoteHandle(), Socket(),
                              std::move(receive_producer),
                              std::move(send_consumer), 0);
  std::optional<int> upgrade;
  accepted.UpgradeToTLS(
      lumom::HostPortRecord{}, std::nullopt, lumom::TrafficAnnotation{},
      lumo::PendingReceiverHandle(), lumo::PendingRemoteHandle(),
      base::BindSingleUse(
          [](std::optional<int>* out, int32_t e, lumo::ScopedHandle receive,
             lumo::ScopedHandle send,
             const std::optional<lumom::SSLInfoRecord>& info) {
            *out = e;
            EXPECT_FALSE(receive.is_valid());
            EXPECT_FALSE(send.is_valid());
            EXPECT_FALSE(info);
          },
          &upgrade));
  EXPECT_EQ(upgrade, std::optional<int>(net::ERR_NOT_IMPLEMENTED));
}

}  // namespace
}  // namespace network
