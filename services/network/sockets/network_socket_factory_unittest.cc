/*
 * Runs a NetworkSocketFactory without a request context against real loopback sockets and checks
 * the error each request gets, how the receiver counts change and whether bytes arrive. A test
 * makes a message pipe, moves its service end into a request and holds the client end, because
 * closing that end makes the factory drop the socket. Direct listens and binds must answer within
 * the call, so their results are read at once. Replies that travel over a pipe, and the removal of
 * sockets, need the message loop, which the tests turn until a condition holds or a time limit
 * passes. Callbacks write through raw pointers into the test's locals, so those locals have to
 * outlive the wait.
 */
#include "services/network/sockets/network_socket_factory.h"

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

namespace network {
namespace {

using net::test::Loopback;
using net::test::RunFor;

// Turns the message loop in short slices until `done` returns true. It gives no sign of a timeout,
// so callers must check the condition again afterwards. `done` may have side effects, such as
// reading from a pipe: it runs once per pass and not again after it has returned true.
template <typename Done>
void RunUntil(Done done) {
  // A monotonic clock keeps the 10 second limit unaffected by changes to the system time.
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(10);
  // The condition is tested before the loop runs, so one that already holds returns without
  // handling any task.
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

// Both ends of one message pipe. The service end is moved out into a request, so a Pipe serves for
// one request only; the client end stays here unless a remote takes it over, and the socket
// depends on it.
struct Pipe {
  lumo::ScopedHandle service_end;
  lumo::ScopedHandle client_end;
};

Pipe MakeMessagePipe() {
  Pipe pipe;
  // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns void.
  // A failure is recorded and the test carries on.
  EXPECT_EQ(lumo::CreateMessagePipe(pipe.service_end, pipe.client_end),
            LUMO_RESULT_OK);
  return pipe;
}

// The answer to a listen or a bind. `net_error` starts at 1, which is neither net::OK nor one of
// the negative net errors, so a callback that never ran cannot pass for a result.
struct ListenResult {
  bool done = false;
  int32_t net_error = 1;
  std::optional<net::IPEndPoint> local;
};

class NetworkSocketFactoryTest : public testing::Test {
 protected:
  // Runs after the fixture's members are built but before the test body, so the thunks are in
  // place ahead of the first pipe a test makes.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // Listens through the factory directly, not over a pipe. It takes the service end out of `pipe`
  // and leaves the client end, which the caller must hold for as long as the listener is wanted.
  // Leaving `ipv6_only` out passes the option on as unset, which is not the same as false.
  ListenResult Listen(const net::IPEndPoint& address, int32_t backlog,
                      Pipe* pipe,
                      std::optional<bool> ipv6_only = std::nullopt) {
    ListenResult result;
    lumom::TcpServerSocketOptions options;
    options.backlog = backlog;
    options.ipv6_only = ipv6_only;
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
    // The callback holds a pointer to `result` in this stack frame, so it has to run before the
    // return; this checks that it did.
    EXPECT_TRUE(result.done);
    return result;
  }

  // The counterpart of Listen for a socket that is bound but not yet listening, with the same
  // rules: the service end is used up, the answer comes within the call, and the client end must
  // be held.
  ListenResult Bind(const net::IPEndPoint& address, Pipe* pipe) {
    ListenResult result;
    factory_.MakeTcpBoundSocket(
        address, 0, lumo::PendingReceiverHandle(std::move(pipe->service_end)),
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

  // Collects bytes until at least `size` have arrived, the pipe reports an error, or RunUntil
  // gives up. The result can be shorter than `size` after an error or a timeout, and longer if the
  // last chunk holds more, so callers compare the whole string.
  static std::string ReadAvailable(const lumo::ScopedHandle& consumer,
                                   size_t size) {
    std::string received;
    RunUntil([&] {
      char chunk[256];
      // `count` goes in as the room in `chunk` and comes out as the number of bytes read, so it is
      // set anew for each read.
      uint32_t count = sizeof(chunk);
      const LumoResult result =
          lumo::SystemThunks::ReadData(consumer.get(), nullptr, chunk, &count);
      if (result == LUMO_RESULT_OK) received.append(chunk, count);
      // LUMO_RESULT_SHOULD_WAIT only means that no bytes are there yet, so polling goes on. Other
      // failures end the wait at once instead of using up the full time limit.
      return received.size() >= size ||
             (result != LUMO_RESULT_OK && result != LUMO_RESULT_SHOULD_WAIT);
    });
    return received;
  }

  // Members are built in this order and destroyed in reverse: the factory takes the address of
  // `net_log_` and its sockets need the executor's IO loop, so both must come first and go last.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  NetworkSocketFactory factory_{&net_log_, nullptr};
};

// A listen that fails (a backlog of 0 or less, the IPv6-only flag with an
// IPv4 address, a port another listener holds) reports its error and no
// address, and keeps no receiver.
TEST_F(NetworkSocketFactoryTest, FailedListensLeaveNoReceiver) {
  Pipe first = MakeMessagePipe();
  // Port 0 lets the system choose a free port. This listener stays open through all the cases
  // below, because the last one needs its port to be taken.
  ListenResult listening = Listen(Loopback(0), 2, &first);
  ASSERT_EQ(listening.net_error, net::OK);
  ASSERT_TRUE(listening.local);
  EXPECT_EQ(factory_.tcp_server_socket_count(), 1u);

  // The first four rows use port 0, so the port cannot be what fails. Rows three and four differ
  // only in the flag's value and get the same error: for an IPv4 address, setting the flag at all
  // is refused, even to false.
  struct Case {
    uint16_t port;
    int32_t backlog;
    std::optional<bool> ipv6_only;
    int32_t error;
  } cases[] = {{0, 0, std::nullopt, net::ERR_INVALID_ARGUMENT},
               {0, -1, std::nullopt, net::ERR_INVALID_ARGUMENT},
               {0, 2, true, net::ERR_INVALID_ARGUMENT},
               {0, 2, false, net::ERR_INVALID_ARGUMENT},
               {listening.local->port(), 2, std::nullopt,
                net::ERR_ADDRESS_IN_USE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.backlog << " " << c.error);
    // Each case needs a new pipe, since Listen moves the service end away even when the listen
    // fails.
    Pipe pipe = MakeMessagePipe();
    ListenResult failed =
        Listen(Loopback(c.port), c.backlog, &pipe, c.ipv6_only);
    EXPECT_EQ(failed.net_error, c.error);
    EXPECT_FALSE(failed.local);
    // The 1 is the first listener; a failed case that left a receiver behind would make it 2.
    EXPECT_EQ(factory_.tcp_server_socket_count(), 1u);
  }

  // Closing the client's pipe destroys the listener.
  first.client_end.reset();
  // The factory learns of the closed pipe through the message loop, so the count does not drop
  // until the loop has run.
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
  // The remote takes over the client end, so the listener now lives as long as `server` does.
  lumom::TCPServerSocketRemote server(std::move(server_pipe.client_end),
                                      base::GetCurrentSequencedTaskRunner());
  bool accepted = false;
  lumo::ScopedHandle accepted_receive;
  // The accepted socket lives while its pipe is held.
  lumo::PendingRemoteHandle accepted_socket;
  // Accept is sent before any client connects. Its reply comes over the pipe once a connection is
  // there, so the three locals it writes to must stay in scope until the wait below ends.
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
  // The call goes straight to the factory. No local address is given, and the client end left in
  // `socket_pipe` keeps the new socket in its set.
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
  // The connect result and the accepted connection arrive separately and in no fixed order, so the
  // wait covers both.
  RunUntil([&] { return connected && accepted; });
  ASSERT_TRUE(connected && accepted);
  // One is the socket made by the request above; the other is the accepted one, which the factory
  // adds to the same set through OnAccept.
  EXPECT_EQ(factory_.tcp_connected_socket_count(), 2u);

  const std::string text = "across the factory";
  uint32_t size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(send_stream.get(), text.data(), &size,
                                          nullptr),
            LUMO_RESULT_OK);
  std::string received;
  // The bytes may come in several pieces, so they are appended until the length matches. A read
  // that fails for whatever reason is simply tried again until the time limit.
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
  // Assigning an empty handle gives up the held pipe end, which takes the count from 1 to 0.
  accepted_socket = lumo::PendingRemoteHandle();
  RunUntil([this] { return factory_.tcp_connected_socket_count() == 0; });
  EXPECT_EQ(factory_.tcp_connected_socket_count(), 0u);
}

// A bind to an address no interface carries reports its error and no
// address and keeps nothing.
TEST_F(NetworkSocketFactoryTest, FailedBindLeavesNoReceiver) {
  net::IPAddress unbindable;
  // The literal belongs to a block reserved for documentation, so no interface is expected to
  // carry it.
  ASSERT_TRUE(net::ParseIPAddressLiteral("192.0.2.1", &unbindable));
  Pipe pipe = MakeMessagePipe();
  // Port 0 rules out a port conflict, so the address alone is left to cause the error.
  ListenResult failed = Bind(net::IPEndPoint(unbindable, 0), &pipe);
  EXPECT_EQ(failed.net_error, net::ERR_ADDRESS_INVALID);
  EXPECT_FALSE(failed.local);
  EXPECT_EQ(factory_.tcp_bound_socket_count(), 0u);
}

// The empty address (what a 0-byte address record reads as) is refused
// before any socket is made.
TEST_F(NetworkSocketFactoryTest, EmptyAddressesAreRefused) {
  Pipe listen_pipe = MakeMessagePipe();
  // A backlog of 2 is valid, so the error can only come from the empty address.
  ListenResult listened = Listen(net::IPEndPoint(), 2, &listen_pipe);
  EXPECT_EQ(listened.net_error, net::ERR_ADDRESS_INVALID);
  EXPECT_FALSE(listened.local);
  EXPECT_EQ(factory_.tcp_server_socket_count(), 0u);
  Pipe bind_pipe = MakeMessagePipe();
  ListenResult bound = Bind(net::IPEndPoint(), &bind_pipe);
  EXPECT_EQ(bound.net_error, net::ERR_ADDRESS_INVALID);
  EXPECT_FALSE(bound.local);
  EXPECT_EQ(factory_.tcp_bound_socket_count(), 0u);
}

// A bound socket that listens with a backlog of 2 is replaced by a server
// socket on its address, which accepts a socat client.
TEST_F(NetworkSocketFactoryTest, BoundSocketListensAndAcceptsASocatClient) {
  Pipe bound_pipe = MakeMessagePipe();
  ListenResult bound = Bind(Loopback(0), &bound_pipe);
  ASSERT_EQ(bound.net_error, net::OK);
  ASSERT_TRUE(bound.local);
  EXPECT_EQ(factory_.tcp_bound_socket_count(), 1u);
  lumom::TCPBoundSocketRemote bound_socket(
      std::move(bound_pipe.client_end), base::GetCurrentSequencedTaskRunner());
  Pipe server_pipe = MakeMessagePipe();
  int32_t listen_error = 1;
  // This Listen travels over the bound socket's pipe, so the reply needs the message loop, unlike
  // the fixture's Listen.
  bound_socket->Listen(
      2, lumo::PendingReceiverHandle(std::move(server_pipe.service_end)),
      base::BindSingleUse([](int32_t* out, int32_t e) { *out = e; },
                          &listen_error));
  // The reply and the removal are separate events, as the factory lets a bound socket go in a task
  // of its own. Waiting for the reply alone could read the count too early. `bound_socket` still
  // holds its pipe end, so the removal comes from the listen and not from a closed pipe.
  RunUntil([&] {
    return listen_error != 1 && factory_.tcp_bound_socket_count() == 0;
  });
  EXPECT_EQ(listen_error, net::OK);
  EXPECT_EQ(factory_.tcp_bound_socket_count(), 0u);
  EXPECT_EQ(factory_.tcp_server_socket_count(), 1u);

  lumom::TCPServerSocketRemote server(std::move(server_pipe.client_end),
                                      base::GetCurrentSequencedTaskRunner());
  bool accepted = false;
  lumo::ScopedHandle receive;
  // Holds the accepted connection's pipe end, so that the socket is not dropped while its bytes
  // are still being read.
  lumo::PendingRemoteHandle accepted_socket;
  server->Accept(lumo::PendingRemoteHandle(),
                 base::BindSingleUse(
                     [](bool* done, lumo::ScopedHandle* receive_out,
                        lumo::PendingRemoteHandle* kept, int32_t net_error,
                        const std::optional<lumom::IPEndPointRecord>&,
                        lumo::PendingRemoteHandle socket,
                        lumo::ScopedHandle stream, lumo::ScopedHandle) {
                       EXPECT_EQ(net_error, net::OK);
                       *receive_out = std::move(stream);
                       *kept = std::move(socket);
                       *done = true;
                     },
                     &accepted, &receive, &accepted_socket));
  // The client starts after the Accept has been sent. With -u socat only copies its input to the
  // connection, and both time limits stop it from lingering if the test fails.
  base::PeerProcessForTesting client;
  ASSERT_TRUE(client.Start(
      {"/usr/bin/timeout", "30", "/bin/sh", "-c",
       "printf 'bound then listening' | exec /usr/bin/socat -T 20 -u - TCP4:" +
           bound.local->ToString()}));
  RunUntil([&] { return accepted; });
  ASSERT_TRUE(accepted);
  // The text is 20 bytes long, so the read ends with its last byte and does not wait for the
  // client to close.
  EXPECT_EQ(ReadAvailable(receive, 20), "bound then listening");
}

// A connect to an address of no family (the wire lets the empty address
// through) answers ERR_ADDRESS_INVALID, one to no address at all
// ERR_INVALID_ARGUMENT; both leave the socket bound, so it can still
// listen.
TEST_F(NetworkSocketFactoryTest, BoundSocketRefusesEmptyRemoteAddresses) {
  Pipe bound_pipe = MakeMessagePipe();
  ListenResult bound = Bind(Loopback(0), &bound_pipe);
  ASSERT_EQ(bound.net_error, net::OK);
  lumom::TCPBoundSocketRemote bound_socket(
      std::move(bound_pipe.client_end), base::GetCurrentSequencedTaskRunner());
  lumom::IPEndPointRecord loopback;
  loopback.address.address_bytes = {127, 0, 0, 1};
  loopback.port = 9;
  // In the first row a usable address is followed by an empty one, which shows that a single bad
  // entry has the whole list refused. The second row holds no entries at all.
  struct Case {
    std::vector<lumom::IPEndPointRecord> endpoints;
    int32_t error;
  } cases[] = {
      {{loopback, lumom::IPEndPointRecord{}}, net::ERR_ADDRESS_INVALID},
      {{}, net::ERR_INVALID_ARGUMENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    lumom::AddressListRecord destination;
    destination.endpoints = c.endpoints;
    Pipe socket_pipe = MakeMessagePipe();
    int32_t connect_error = 1;
    // Starts as true, so a false afterwards proves that the callback ran and got neither stream.
    bool streams = true;
    // Both cases use the same remote, so the second one also shows that the first refusal left the
    // bound socket answering.
    bound_socket->Connect(
        destination, std::nullopt,
        lumo::PendingReceiverHandle(std::move(socket_pipe.service_end)),
        lumo::PendingRemoteHandle(),
        base::BindSingleUse(
            [](int32_t* out, bool* streams, int32_t net_error,
               const std::optional<lumom::IPEndPointRecord>&,
               const std::optional<lumom::IPEndPointRecord>&,
               lumo::ScopedHandle receive, lumo::ScopedHandle send) {
              *out = net_error;
              *streams = receive.is_valid() || send.is_valid();
            },
            &connect_error, &streams));
    RunUntil([&] { return connect_error != 1; });
    EXPECT_EQ(connect_error, c.error);
    EXPECT_FALSE(streams);
    EXPECT_EQ(factory_.tcp_bound_socket_count(), 1u);
  }

  Pipe server_pipe = MakeMessagePipe();
  int32_t listen_error = 1;
  // A count of 1 shows only that the socket is still in its set; a listen that succeeds shows that
  // it still works after two refused connects.
  bound_socket->Listen(
      2, lumo::PendingReceiverHandle(std::move(server_pipe.service_end)),
      base::BindSingleUse([](int32_t* out, int32_t e) { *out = e; },
                          &listen_error));
  RunUntil([&] { return listen_error != 1; });
  EXPECT_EQ(listen_error, net::OK);
  EXPECT_EQ(factory_.tcp_server_socket_count(), 1u);
}

// A bound socket that listens with a negative backlog is refused and
// destroyed; with a backlog of 0 it becomes a server socket whose every
// Accept is answered ERR_INSUFFICIENT_RESOURCES.
TEST_F(NetworkSocketFactoryTest, BoundSocketListenBacklogsBelowOne) {
  // The refused row goes first because both rows share one factory: the row with a backlog of 0
  // leaves a server socket that could still be counted when the next row expects none. A backlog
  // of 0 is accepted here, while the same backlog given to MakeTcpServerSocket is
  // ERR_INVALID_ARGUMENT.
  struct Case {
    int32_t backlog;
    int32_t listen_error;
    size_t server_sockets;
  } cases[] = {{-1, net::ERR_INVALID_ARGUMENT, 0}, {0, net::OK, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.backlog);
    Pipe bound_pipe = MakeMessagePipe();
    ASSERT_EQ(Bind(Loopback(0), &bound_pipe).net_error, net::OK);
    lumom::TCPBoundSocketRemote bound_socket(
        std::move(bound_pipe.client_end),
        base::GetCurrentSequencedTaskRunner());
    Pipe server_pipe = MakeMessagePipe();
    int32_t listen_error = 1;
    bound_socket->Listen(
        c.backlog,
        lumo::PendingReceiverHandle(std::move(server_pipe.service_end)),
        base::BindSingleUse([](int32_t* out, int32_t e) { *out = e; },
                            &listen_error));
    RunUntil([&] {
      return listen_error != 1 && factory_.tcp_bound_socket_count() == 0;
    });
    EXPECT_EQ(listen_error, c.listen_error);
    EXPECT_EQ(factory_.tcp_bound_socket_count(), 0u);
    EXPECT_EQ(factory_.tcp_server_socket_count(), c.server_sockets);
    // After a refused listen there is no server socket behind the pipe, so there is nothing to
    // send an Accept to.
    if (c.server_sockets == 0) continue;

    lumom::TCPServerSocketRemote server(std::move(server_pipe.client_end),
                                        base::GetCurrentSequencedTaskRunner());
    int32_t accept_error = 1;
    // No client connects in this test, so the error comes without waiting for a connection.
    server->Accept(lumo::PendingRemoteHandle(),
                   base::BindSingleUse(
                       [](int32_t* out, int32_t net_error,
                          const std::optional<lumom::IPEndPointRecord>&,
                          lumo::PendingRemoteHandle, lumo::ScopedHandle,
                          lumo::ScopedHandle) { *out = net_error; },
                       &accept_error));
    RunUntil([&] { return accept_error != 1; });
    EXPECT_EQ(accept_error, net::ERR_INSUFFICIENT_RESOURCES);
  }
}

// A connected socket asked to connect to no address at all answers
// ERR_INVALID_ARGUMENT without pipes and stays in the receiver set.
TEST_F(NetworkSocketFactoryTest, ConnectedSocketRefusesAnEmptyDestinationList) {
  Pipe socket_pipe = MakeMessagePipe();
  bool done = false;
  int32_t connect_error = 1;
  bool streams = true;
  factory_.MakeTcpConnectedSocket(
      std::nullopt, net::EndpointList(), std::nullopt, 0,
      lumo::PendingReceiverHandle(std::move(socket_pipe.service_end)),
      lumo::PendingRemoteHandle(),
      base::BindSingleUse(
          [](bool* finished, int32_t* out, bool* streams, int32_t net_error,
             const std::optional<net::IPEndPoint>&,
             const std::optional<net::IPEndPoint>&, lumo::ScopedHandle receive,
             lumo::ScopedHandle send) {
            *finished = true;
            *out = net_error;
            *streams = receive.is_valid() || send.is_valid();
          },
          &done, &connect_error, &streams));
  RunUntil([&] { return done; });
  EXPECT_EQ(connect_error, net::ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(streams);
  // Unlike a failed listen or bind, a failed connect leaves the socket in its set, because it is
  // kept and bound to its pipe before the connect starts. `socket_pipe` still holds the client
  // end, so the count stays at 1.
  EXPECT_EQ(factory_.tcp_connected_socket_count(), 1u);
}

// A bound socket connects from its address to a socat echo and is replaced
// by the connected socket; a refused connect destroys the bound socket.
TEST_F(NetworkSocketFactoryTest, BoundSocketConnectsFromItsAddress) {
  const uint16_t port = net::test::UnusedLoopbackPort();
  base::PeerProcessForTesting echo;
  // PIPE makes socat send back what it receives. Without the fork option it serves one connection,
  // so the first connect that succeeds has to be the one the test goes on to use.
  ASSERT_TRUE(echo.Start(
      {"/usr/bin/timeout", "30", "/usr/bin/socat", "-T", "20", "PIPE",
       "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1"}));
  lumom::AddressListRecord destination;
  lumom::IPEndPointRecord endpoint;
  endpoint.address.address_bytes = {127, 0, 0, 1};
  endpoint.port = port;
  destination.endpoints.push_back(endpoint);

  // Gathers everything a connect reply carries, so the callback needs a single pointer and an
  // attempt can be cleared in one assignment.
  struct Connected {
    bool done = false;
    int32_t net_error = 1;
    std::optional<lumom::IPEndPointRecord> local;
    lumo::ScopedHandle receive;
    lumo::ScopedHandle send;
  };
  Connected connected;
  std::optional<net::IPEndPoint> bound_address;
  // Both remotes are declared outside the loop so that the last attempt's pipes stay open for the
  // checks after it. `socket` in particular keeps the connected socket alive.
  std::unique_ptr<lumom::TCPBoundSocketRemote> bound_socket;
  std::unique_ptr<lumom::TCPConnectedSocketRemote> socket;
  // socat may not listen yet: each refused attempt uses a new bound socket.
  for (int attempt = 0; attempt < 200; ++attempt) {
    Pipe bound_pipe = MakeMessagePipe();
    ListenResult bound = Bind(Loopback(0), &bound_pipe);
    ASSERT_EQ(bound.net_error, net::OK);
    // Only the last attempt's address matters, since each new bind may be given a different port.
    bound_address = bound.local;
    bound_socket = std::make_unique<lumom::TCPBoundSocketRemote>(
        std::move(bound_pipe.client_end),
        base::GetCurrentSequencedTaskRunner());
    Pipe socket_pipe = MakeMessagePipe();
    socket = std::make_unique<lumom::TCPConnectedSocketRemote>(
        std::move(socket_pipe.client_end),
        base::GetCurrentSequencedTaskRunner());
    // Clears the previous attempt's result; a `done` still true from it would not make the wait
    // below hold out for the new reply.
    connected = Connected();
    (*bound_socket)
        ->Connect(
            destination, std::nullopt,
            lumo::PendingReceiverHandle(std::move(socket_pipe.service_end)),
            lumo::PendingRemoteHandle(),
            base::BindSingleUse(
                [](Connected* out, int32_t net_error,
                   const std::optional<lumom::IPEndPointRecord>& local,
                   const std::optional<lumom::IPEndPointRecord>&,
                   lumo::ScopedHandle receive, lumo::ScopedHandle send) {
                  out->done = true;
                  out->net_error = net_error;
                  out->local = local;
                  out->receive = std::move(receive);
                  out->send = std::move(send);
                },
                &connected));
    RunUntil([&] {
      return connected.done && factory_.tcp_bound_socket_count() == 0;
    });
    ASSERT_TRUE(connected.done);
    // Refused or connected, the bound socket is gone.
    EXPECT_EQ(factory_.tcp_bound_socket_count(), 0u);
    // Only a refused connect is tried again. Success and other errors leave the loop, and the
    // assertion after it tells them apart.
    if (connected.net_error != net::ERR_CONNECTION_REFUSED) break;
    EXPECT_FALSE(connected.receive.is_valid());
    // 200 attempts with 20 ms between them give socat about 4 seconds to start, besides the time
    // the attempts themselves take.
    RunFor(base::TimeDelta::FromMilliseconds(20));
  }
  // Also fails when all attempts were refused, as the last refusal is then still stored here.
  ASSERT_EQ(connected.net_error, net::OK);
  ASSERT_TRUE(connected.local);
  // Shows that the connection leaves from the bound socket: if the bind to port 0 was given port
  // 40001, the connected socket must report 40001 too, not another port picked for the connect.
  EXPECT_EQ(connected.local->port, bound_address->port());
  // Refused attempts leave nothing in this set, so however many there were, only the successful
  // socket counts.
  EXPECT_EQ(factory_.tcp_connected_socket_count(), 1u);

  const std::string text = "from the bound address";
  uint32_t size = static_cast<uint32_t>(text.size());
  ASSERT_EQ(lumo::SystemThunks::WriteData(connected.send.get(), text.data(),
                                          &size, nullptr),
            LUMO_RESULT_OK);
  // The 22 bytes written to `send` pass through the connection to socat and come back on
  // `receive`, so this covers both directions.
  EXPECT_EQ(ReadAvailable(connected.receive, text.size()), text);
}

}  // namespace
}  // namespace network
