#include "services/network/sockets/network_socket_factory.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"

namespace network {
namespace {

using net::test::Loopback;
using net::test::RunFor;

template <typename Done>
void RunUntil(Done done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

struct Pipe {
  lumo::ScopedHandle service_end;
  lumo::ScopedHandle client_end;
};

Pipe MakeMessagePipe() {
  Pipe pipe;
  EXPECT_EQ(lumo::CreateMessagePipe(pipe.service_end, pipe.client_end),
            LUMO_RESULT_OK);
  return pipe;
}

struct ListenResult {
  bool done = false;
  int32_t net_error = 1;
  std::optional<net::IPEndPoint> local;
};

class NetworkSocketFactoryTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  ListenResult Listen(const net::IPEndPoint& address, uint32_t backlog,
                      Pipe* pipe) {
    ListenResult result;
    lumom::TcpServerSocketOptions options;
    options.backlog = backlog;
    factory_.MakeTcpServerSocket(
        address, options, 0,
        lumo::PendingReceiverHandle(std::move(pipe->service_end)),
        base::BindSingleUse(
            [](ListenResult* out, int32_t net_error,
               const std::optional<net::IPEndPoint>& local) {
              out->done = true;
              out->net_error = net_error;
              out->local = local;
            },
            &result));
    EXPECT_TRUE(result.done);
    return result;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  NetworkSocketFactory factory_{&net_log_, nullptr};
};

// A listen that fails (a backlog of 0, a port another listener holds)
// reports its error and no address, and keeps no receiver.
TEST_F(NetworkSocketFactoryTest, FailedListensLeaveNoReceiver) {
  Pipe first = MakeMessagePipe();
  ListenResult listening = Listen(Loopback(0), 2, &first);
  ASSERT_EQ(listening.net_error, net::OK);
  ASSERT_TRUE(listening.local);
  EXPECT_EQ(factory_.tcp_server_socket_count(), 1u);

  struct Case {
    uint16_t port;
    uint32_t backlog;
    int32_t error;
  } cases[] = {{0, 0, net::ERR_INVALID_ARGUMENT},
               {listening.local->port(), 2, net::ERR_ADDRESS_IN_USE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Pipe pipe = MakeMessagePipe();
    ListenResult failed = Listen(Loopback(c.port), c.backlog, &pipe);
    EXPECT_EQ(failed.net_error, c.error);
    EXPECT_FALSE(failed.local);
    EXPECT_EQ(factory_.tcp_server_socket_count(), 1u);
  }

  // Closing the client's pipe destroys the listener.
  first.client_end.reset();
  RunUntil([this] { return factory_.tcp_server_socket_count() == 0; });
  EXPECT_EQ(factory_.tcp_server_socket_count(), 0u);
}

// A connected socket made by the factory reaches a listener of the same
// factory; the accepted connection joins the connected sockets and carries
// the bytes the connecting client sends.
TEST_F(NetworkSocketFactoryTest, ConnectedAndAcceptedSocketsAreKept) {
  Pipe server_pipe = MakeMessagePipe();
  ListenResult listening = Listen(Loopback(0), 1, &server_pipe);
  ASSERT_EQ(listening.net_error, net::OK);
  lumom::TCPServerSocketRemote server(std::move(server_pipe.client_end),
                                      base::GetCurrentSequencedTaskRunner());
  bool accepted = false;
  lumo::ScopedHandle accepted_receive;
  // The accepted socket lives while its pipe is held.
  lumo::PendingRemoteHandle accepted_socket;
  server->Accept(lumo::PendingRemoteHandle(),
                 base::BindSingleUse(
                     [](bool* done, lumo::ScopedHandle* receive,
                        lumo::PendingRemoteHandle* kept, int32_t net_error,
                        const std::optional<lumom::IPEndPointRecord>&,
                        lumo::PendingRemoteHandle socket,
                        lumo::ScopedHandle receive_stream, lumo::ScopedHandle) {
                       EXPECT_EQ(net_error, net::OK);
                       *receive = std::move(receive_stream);
                       *kept = std::move(socket);
                       *done = true;
                     },
                     &accepted, &accepted_receive, &accepted_socket));

  Pipe socket_pipe = MakeMessagePipe();
  bool connected = false;
  lumo::ScopedHandle send_stream;
  factory_.MakeTcpConnectedSocket(
      std::nullopt, net::EndpointList(*listening.local), std::nullopt, 0,
      lumo::PendingReceiverHandle(std::move(socket_pipe.service_end)),
      lumo::PendingRemoteHandle(),
      base::BindSingleUse(
          [](bool* done, lumo::ScopedHandle* send, int32_t net_error,
             const std::optional<net::IPEndPoint>&,
             const std::optional<net::IPEndPoint>&, lumo::ScopedHandle,
             lumo::ScopedHandle send_producer) {
            EXPECT_EQ(net_error, net::OK);
            *send = std::move(send_producer);
            *done = true;
          },
          &connected, &send_stream));
  RunUntil([&] { return connected && accepted; });
  ASSERT_TRUE(connected && accepted);
  EXPECT_EQ(factory_.tcp_connected_socket_count(), 2u);

  const std::string text = "across the factory";
  uint32_t size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(send_stream.get(), text.data(), &size,
                                          nullptr),
            LUMO_RESULT_OK);
  std::string received;
  RunUntil([&] {
    char chunk[64];
    uint32_t count = sizeof(chunk);
    if (lumo::SystemThunks::ReadData(accepted_receive.get(), nullptr, chunk,
                                     &count) == LUMO_RESULT_OK) {
      received.append(chunk, count);
    }
    return received.size() >= text.size();
  });
  EXPECT_EQ(received, text);

  // Each client pipe that closes takes its socket with it.
  socket_pipe.client_end.reset();
  RunUntil([this] { return factory_.tcp_connected_socket_count() == 1; });
  EXPECT_EQ(factory_.tcp_connected_socket_count(), 1u);
  accepted_socket = lumo::PendingRemoteHandle();
  RunUntil([this] { return factory_.tcp_connected_socket_count() == 0; });
  EXPECT_EQ(factory_.tcp_connected_socket_count(), 0u);
}

}  // namespace
}  // namespace network
