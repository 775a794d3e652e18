/*
 * Runs TCPServerSocket against real loopback connections and through its message pipe interface.
 * The fixture puts a receiver in front of the server and calls it through a remote, both on the
 * test's own thread, so results show up only while RunUntil turns the message loop. Accept stores
 * each reply in an AcceptResult that the test polls. The delegate keeps the accepted sockets
 * alive, which lets the data pipes carry the bytes sent by child processes.
 */
#include "services/network/sockets/tcp_server_socket.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "services/network/public/bindings/socket_observer.lumom.h"

namespace network {
namespace {

using net::test::Loopback;
using net::test::RunFor;

// Checks `done` first, then runs the loop in steps of 5 ms for up to 10 seconds. Running out of
// time isn't reported, so callers check their condition again afterwards.
template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

// Keeps every accepted socket and serves it over its pipe, as the socket
// factory does.
class KeepingDelegate : public TCPServerSocket::Delegate {
 public:
  void OnAccept(std::unique_ptr<TCPConnectedSocket> socket,
                lumo::PendingReceiverHandle receiver) override {
    // The receiver takes a plain pointer, which stays valid when the owning pointer moves into
    // `sockets` below.
    receivers.push_back(std::make_unique<lumom::TCPConnectedSocketReceiver>(
        socket.get(), receiver.PassPipe(),
        base::GetCurrentSequencedTaskRunner()));
    sockets.push_back(std::move(socket));
  }
  std::vector<std::unique_ptr<TCPConnectedSocket>> sockets;
  // Declared after `sockets` and so destroyed before it: the receivers go while the sockets they
  // point to still exist.
  std::vector<std::unique_ptr<lumom::TCPConnectedSocketReceiver>> receivers;
};

class RecordingObserver : public lumom::SocketObserver {
 public:
  void OnReadError(int32_t net_error) override {
    read_errors.push_back(net_error);
  }
  void OnWriteError(int32_t) override {}
  std::vector<int32_t> read_errors;
};

struct AcceptResult {
  bool done = false;
  // Starts as something other than net::OK, so a reply that never came can't pass for success.
  int32_t net_error = 1;
  std::optional<lumom::IPEndPointRecord> peer;
  lumo::PendingRemoteHandle socket;
  lumo::ScopedHandle receive_stream;
  lumo::ScopedHandle send_stream;
};

class TCPServerSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Wires up both ends of one message pipe: `server` answers at the service end, and the test
  // calls through remote_ at the client end.
  void Serve(TCPServerSocket* server) {
    lumo::ScopedHandle service_end, client_end;
    ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    receiver_ = std::make_unique<lumom::TCPServerSocketReceiver>(
        server, std::move(service_end), base::GetCurrentSequencedTaskRunner());
    remote_ = std::make_unique<lumom::TCPServerSocketRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
  }

  // `out` is bound as a plain pointer and written when the reply arrives, so it has to live until
  // then.
  void Accept(AcceptResult* out, lumo::PendingRemoteHandle observer) {
    (*remote_)->Accept(
        std::move(observer),
        base::BindSingleUse(
            [](AcceptResult* result, int32_t net_error,
               const std::optional<lumom::IPEndPointRecord>& peer,
               lumo::PendingRemoteHandle socket, lumo::ScopedHandle receive,
               lumo::ScopedHandle send) {
              result->done = true;
              result->net_error = net_error;
              result->peer = peer;
              result->socket = std::move(socket);
              result->receive_stream = std::move(receive);
              result->send_stream = std::move(send);
            },
            out));
  }

  // Everything in `consumer` until the pipe ends.
  static std::string DrainToEnd(const lumo::ScopedHandle& consumer) {
    std::string data;
    char chunk[4096];
    RunUntil([&] {
      while (true) {
        // ReadData takes the room in `chunk` through `count` and returns the number of bytes read
        // in it, so it is reset to 4096 for every read.
        uint32_t count = sizeof(chunk);
        const LumoResult result = lumo::SystemThunks::ReadData(
            consumer.get(), nullptr, chunk, &count);
        // An open pipe with nothing in it: returning false lets RunUntil run the loop so that more
        // data can arrive. Any other result apart from OK ends the drain.
        if (result == LUMO_RESULT_SHOULD_WAIT) return false;
        if (result != LUMO_RESULT_OK) return true;
        data.append(chunk, count);
      }
    });
    return data;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  KeepingDelegate delegate_;
  std::unique_ptr<lumom::TCPServerSocketReceiver> receiver_;
  std::unique_ptr<lumom::TCPServerSocketRemote> remote_;
};

TEST_F(TCPServerSocketTest, BacklogsBelowOneAreRefused) {
  // Both values stop at the argument check in Listen, before the listen socket is used.
  for (int backlog : {0, -1}) {
    SCOPED_TRACE(backlog);
    TCPServerSocket server(&delegate_, &net_log_, 0);
    net::IPEndPoint bound;
    EXPECT_EQ(server.Listen(Loopback(0), backlog, std::nullopt, &bound),
              net::ERR_INVALID_ARGUMENT);
  }
}

// With a backlog of 2 a third waiting Accept is refused at once; the two
// queued ones are served in order by socat clients, each accepted stream
// carries its client's bytes, and the client's close reaches the observer
// given with the Accept as OnReadError(0).
TEST_F(TCPServerSocketTest, BacklogOfTwoQueuesTwoAcceptsServedBySocatClients) {
  TCPServerSocket server(&delegate_, &net_log_, 0);
  net::IPEndPoint bound;
  ASSERT_EQ(server.Listen(Loopback(0), 2, std::nullopt, &bound), net::OK);
  EXPECT_NE(bound.port(), 0);
  Serve(&server);

  lumo::ScopedHandle observer_service_end, observer_client_end;
  // One end travels with the first Accept, and the other is served here by `observer`.
  ASSERT_EQ(lumo::CreateMessagePipe(observer_service_end, observer_client_end),
            LUMO_RESULT_OK);
  RecordingObserver observer;
  lumom::SocketObserverReceiver observer_receiver(
      &observer, std::move(observer_client_end),
      base::GetCurrentSequencedTaskRunner());

  AcceptResult first, second, third;
  Accept(&first, lumo::PendingRemoteHandle(std::move(observer_service_end), 0));
  Accept(&second, lumo::PendingRemoteHandle());
  Accept(&third, lumo::PendingRemoteHandle());
  // No client has connected yet, so a reply to the third call can only be the refusal. The first
  // call, sent earlier, is still waiting for a connection.
  RunUntil([&] { return third.done; });
  ASSERT_TRUE(third.done);
  EXPECT_EQ(third.net_error, net::ERR_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(third.receive_stream.is_valid());
  EXPECT_FALSE(first.done);

  const std::vector<std::string> texts = {"first client", "second client"};
  AcceptResult* results[] = {&first, &second};
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    // Each round starts one client and waits for it to exit, so the connections arrive in the
    // order of `texts` and can be matched to `results` by index.
    base::PeerProcessForTesting client;
    // socat copies one way, from printf to the socket, and closes the connection at the end of its
    // input. `timeout` ends a client that hangs after 30 seconds.
    ASSERT_TRUE(client.Start(
        {"/usr/bin/timeout", "30", "/bin/sh", "-c",
         "printf '" + texts[i] +
             "' | exec /usr/bin/socat -T 20 -u - TCP4:" + bound.ToString()}));
    RunUntil([&] { return results[i]->done; });
    ASSERT_TRUE(results[i]->done);
    EXPECT_EQ(results[i]->net_error, net::OK);
    ASSERT_TRUE(results[i]->peer);
    // The client's port is picked by the system, so only the address is compared.
    EXPECT_EQ(results[i]->peer->address.address_bytes,
              (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_TRUE(results[i]->socket.is_valid());
    EXPECT_TRUE(results[i]->send_stream.is_valid());
    // The drain finishes when the client's close ends the pipe, so a match means that no byte is
    // missing or extra.
    EXPECT_EQ(DrainToEnd(results[i]->receive_stream), texts[i]);
    int exit_code = -1;
    EXPECT_TRUE(
        client.WaitForExit(base::TimeDelta::FromSeconds(10), &exit_code));
    EXPECT_EQ(exit_code, 0);
  }
  EXPECT_EQ(delegate_.sockets.size(), 2u);
  // The second Accept carried no observer, so exactly one report is expected although two clients
  // closed.
  RunUntil([&] { return !observer.read_errors.empty(); });
  EXPECT_EQ(observer.read_errors, std::vector<int32_t>{0});
}

}  // namespace
}  // namespace network
