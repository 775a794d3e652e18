/*
 * Exercises TcpClientSocket against real loopback sockets: a listening TcpServerSocket, ports
 * nobody listens on, and a listener that leaves connects hanging. The fixture's ConnectPair gives
 * the I/O tests a connected client and its accepted peer. Calls that may end at once or later go
 * through GetResult of a TestCompletionCallback, which yields the final result either way, and
 * waiting runs the message loop on the test's own thread. Suspends are simulated by calling
 * OnSystemSuspend directly. The last test needs none of this and checks the defaults of the Socket
 * base class.
 */
#include "net/socket/tcp_client_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/socket/restricted_port_settings.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_server_socket.h"

namespace net {
namespace {

using test::Loopback;
using test::TestCompletionCallback;

int64_t SampleCount(std::string_view histogram) {
  // Latencies vary from run to run, so the bucket a sample lands in is unknown; only the total
  // over all buckets can be compared.
  int64_t total = 0;
  for (const auto& [sample, count] :
       base::GetHistogramSamplesForTesting(histogram)) {
    total += count;
  }
  return total;
}

NetBufferRef<NetBuffer> BufferOf(const std::string& text) {
  return MakeNetBuffer<StringNetBuffer>(text);
}

class TcpClientSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<TcpServerSocket>(nullptr, NetLogSource());
    // Port 0 lets the kernel pick a free port, which GetLocalAddress then reports. A test need not
    // call Accept for its client to connect, as the kernel completes connects into the backlog on
    // its own.
    ASSERT_EQ(OK, server_->Listen(Loopback(0), 5, std::nullopt));
    IPEndPoint local;
    ASSERT_EQ(OK, server_->GetLocalAddress(&local));
    server_address_ = local;
  }

  // Connects a client to the listener and accepts it.
  void ConnectPair(std::unique_ptr<TcpClientSocket>* client,
                   std::unique_ptr<StreamSocket>* accepted) {
    *client = std::make_unique<TcpClientSocket>(
        EndpointList(server_address_), &net_log_, NetLogSource());
    TestCompletionCallback connect_callback;
    TestCompletionCallback accept_callback;
    // The accept starts first and both results are collected afterwards, because waiting for one
    // may also finish the other. An ASSERT in here leaves only this helper, not the calling test.
    int accept_rv = server_->Accept(accepted, accept_callback.callback());
    int connect_rv = (*client)->Connect(connect_callback.callback());
    ASSERT_EQ(OK, connect_callback.GetResult(connect_rv));
    ASSERT_EQ(OK, accept_callback.GetResult(accept_rv));
  }

  // Reads exactly `size` bytes from `socket`.
  std::string ReadExactly(StreamSocket* socket, size_t size) {
    std::string data;
    auto buf = SizedNetBuffer::Create(64 * 1024);
    while (data.size() < size) {
      TestCompletionCallback callback;
      int rv = callback.GetResult(
          socket->Read(buf.get(), buf->size(), callback.callback()));
      // Zero means the peer closed. Without the break, a closed or failed socket would keep the
      // loop running forever; the caller gets the shorter data instead.
      if (rv <= 0) {
        ADD_FAILURE() << "read ended with " << rv;
        break;
      }
      data.append(buf->data(), rv);
    }
    return data;
  }

  // Members are destroyed in reverse order, so the message loop that the sockets wait on goes
  // last, after the server and the log.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  // First, so that it outlives every socket of the test.
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  NetLog net_log_;
  std::unique_ptr<TcpServerSocket> server_;
  IPEndPoint server_address_;
};

TEST_F(TcpClientSocketTest, RefusedEndpointThenSuccessfulOne) {
  EndpointList addresses;
  // Nobody listens on this port, so the first attempt is refused and the client has to move on to
  // the second endpoint.
  addresses.push_back(Loopback(test::UnusedLoopbackPort()));
  addresses.push_back(server_address_);

  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);

  TcpClientSocket client(addresses, &net_log_, NetLogSource());
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(client.Connect(callback.callback())));

  IPEndPoint peer;
  ASSERT_EQ(OK, client.GetPeerAddress(&peer));
  EXPECT_EQ(server_address_, peer);
  EXPECT_TRUE(client.IsConnected());
  EXPECT_EQ(1, SampleCount("Net.TcpConnectAttempt.Latency.Error"));
  EXPECT_EQ(1, SampleCount("Net.TcpConnectAttempt.Latency.Success"));

  // One TCP_CONNECT around two attempts; the first ended with an OS error.
  EXPECT_EQ(1u, observer.Find(NetLogEventType::TCP_CONNECT,
                              NetLogEventPhase::BEGIN).size());
  auto attempts = observer.Find(NetLogEventType::TCP_CONNECT_ATTEMPT,
                                NetLogEventPhase::END);
  ASSERT_EQ(2u, attempts.size());
  EXPECT_EQ(ECONNREFUSED, base::DictFindInt(attempts[0]->params, "os_error"));
  // The successful attempt ends without parameters, so in particular without an os_error.
  EXPECT_EQ(0u, base::DictSize(attempts[1]->params));
  auto end = observer.Find(NetLogEventType::TCP_CONNECT, NetLogEventPhase::END);
  ASSERT_EQ(1u, end.size());
  EXPECT_EQ(server_address_.ToString(),
            *base::DictFindString(end[0]->params, "remote_address"));
  // Removed before the observer goes out of scope, since net_log_ outlives it.
  net_log_.RemoveObserver(&observer);

  // Connecting again while connected changes nothing.
  EXPECT_EQ(OK, client.Connect(callback.callback()));
  // The socket is open and the index is 1, so Connect returned early and neither kept nor ran the
  // callback.
  EXPECT_FALSE(callback.have_result());
}

TEST_F(TcpClientSocketTest, EveryEndpointRefusedGivesTheLastResult) {
  EndpointList addresses;
  addresses.push_back(Loopback(test::UnusedLoopbackPort()));
  addresses.push_back(Loopback(test::UnusedLoopbackPort()));
  TcpClientSocket client(addresses, nullptr, NetLogSource());
  TestCompletionCallback callback;
  // Both endpoints fail with the same error, so it is the two histogram samples below that show
  // that both were tried.
  EXPECT_EQ(ERR_CONNECTION_REFUSED,
            callback.GetResult(client.Connect(callback.callback())));
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(2, SampleCount("Net.TcpConnectAttempt.Latency.Error"));
  IPEndPoint peer;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, client.GetPeerAddress(&peer));
}

TEST_F(TcpClientSocketTest, RestrictedPortIsRefusedBeforeOpening) {
  // The list is otherwise read once per process.
  base::ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
  // Both overrides last to the end of the test, so the block below and the second client run under
  // the same list. The extra entry 1 makes the parameter a list of two ports, separated by a comma
  // and a space.
  base::ScopedFeatureParamsForTesting restrict(
      kRestrictAbusePortsOnLocalhost,
      {{"localhost_restrict_ports",
        "1, " + std::to_string(server_address_.port())}});
  {
    TcpClientSocket client(EndpointList(server_address_), nullptr,
                           NetLogSource());
    TestCompletionCallback callback;
    // The port is checked before a socket is opened, so the result comes back synchronously and no
    // GetResult is needed.
    EXPECT_EQ(ERR_UNSAFE_PORT, client.Connect(callback.callback()));
  }
  // With a second endpoint it is tried (and refused by the kernel here).
  EndpointList addresses;
  addresses.push_back(server_address_);
  addresses.push_back(Loopback(test::UnusedLoopbackPort()));
  TcpClientSocket client(addresses, nullptr, NetLogSource());
  TestCompletionCallback callback;
  // The ERR_UNSAFE_PORT of index 0 gives way to the result of index 1.
  EXPECT_EQ(ERR_CONNECTION_REFUSED,
            callback.GetResult(client.Connect(callback.callback())));
}

TEST_F(TcpClientSocketTest, PeerCloseGivesZeroRead) {
  std::unique_ptr<TcpClientSocket> client;
  std::unique_ptr<StreamSocket> accepted;
  ConnectPair(&client, &accepted);

  // A pending read completes with 0 when the peer closes.
  auto buf = SizedNetBuffer::Create(16);
  TestCompletionCallback callback;
  // The read must be pending before the peer closes, or this would be the synchronous case that is
  // checked at the end.
  ASSERT_EQ(ERR_IO_PENDING,
            client->Read(buf.get(), buf->size(), callback.callback()));
  accepted.reset();
  EXPECT_EQ(0, callback.WaitForResult());
  EXPECT_FALSE(client->IsConnected());
  EXPECT_FALSE(client->IsConnectedAndNoData());
  IPEndPoint peer;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, client->GetPeerAddress(&peer));
  // And so does a synchronous one.
  EXPECT_EQ(0, client->Read(buf.get(), buf->size(), callback.callback()));
}

TEST_F(TcpClientSocketTest, UnreadByteEndsConnectedAndNoData) {
  std::unique_ptr<TcpClientSocket> client;
  std::unique_ptr<StreamSocket> accepted;
  ConnectPair(&client, &accepted);
  EXPECT_TRUE(client->IsConnectedAndNoData());
  // Connecting alone does not count as use.
  EXPECT_FALSE(client->WasUsed());

  TestCompletionCallback write_callback;
  auto byte = BufferOf("x");
  EXPECT_EQ(1, write_callback.GetResult(accepted->Write(
                   byte.get(), 1, write_callback.callback(),
                   TrafficAnnotation())));
  // Wait until the byte is there.
  auto buf = SizedNetBuffer::Create(1);
  TestCompletionCallback ready;
  // If the byte has arrived already, it is read here at once with result 1. Otherwise the pending
  // call ends with OK as a mere signal, the byte stays in the kernel, and a second call fetches
  // it.
  int rv = client->ReadWhenReady(buf.get(), 1, ready.callback());
  if (rv == ERR_IO_PENDING) {
    EXPECT_EQ(OK, ready.WaitForResult());
    EXPECT_TRUE(client->IsConnected());
    EXPECT_FALSE(client->IsConnectedAndNoData());
    rv = client->ReadWhenReady(buf.get(), 1, ready.callback());
  }
  EXPECT_EQ(1, rv);
  EXPECT_EQ('x', buf->data()[0]);
  // The readiness signal is 0 and adds nothing, so the count is 1 on both paths.
  EXPECT_EQ(1, client->TotalReceivedBytes());
  EXPECT_TRUE(client->WasUsed());
}

TEST_F(TcpClientSocketTest, LargeWriteIsPartialAndDataArrivesWhole) {
  std::unique_ptr<TcpClientSocket> client;
  std::unique_ptr<StreamSocket> accepted;
  ConnectPair(&client, &accepted);
  // Small buffers on both ends keep the kernel from taking the whole 4 MiB payload in one write.
  ASSERT_EQ(OK, client->SetSendBufferSize(16 * 1024));
  ASSERT_EQ(OK, accepted->SetReceiveBufferSize(16 * 1024));

  const size_t kSize = 4 * 1024 * 1024;
  std::string payload(kSize, '\0');
  // The pattern repeats every 256 bytes: index 1 gives 7, 36 gives 252, and 37 gives 259, which
  // wraps to 3. Chunks out of place by a distance that is not a multiple of 256 show up in the
  // final comparison.
  for (size_t i = 0; i < kSize; ++i) payload[i] = static_cast<char>(i * 7);
  auto buf = MakeNetBuffer<StringNetBuffer>(payload);

  // The kernel takes only part of it, and Write says so without waiting.
  TestCompletionCallback write_callback;
  int first = client->Write(buf.get(), buf->size(), write_callback.callback(),
                            TrafficAnnotation());
  ASSERT_GT(first, 0);
  EXPECT_LT(static_cast<size_t>(first), kSize);

  // Write the rest from a moving window while the peer reads.
  std::string received = ReadExactly(accepted.get(), first);
  size_t sent = first;
  while (sent < kSize) {
    // The window lies over the payload buffer and skips the first `sent` bytes, so each pass
    // offers everything that is left.
    auto rest = ConsumableNetBuffer::Create(buf, buf->size());
    rest->SetConsumed(static_cast<int>(sent));
    int rv = client->Write(rest.get(), rest->size(), write_callback.callback(),
                           TrafficAnnotation());
    if (rv == ERR_IO_PENDING) {
      // Drain what is queued so the pending write can finish.
      auto read_buf = SizedNetBuffer::Create(256 * 1024);
      TestCompletionCallback read_callback;
      // Reading makes room for the pending write, and that write in turn supplies data to a read
      // that found none, so neither side waits forever.
      while (!write_callback.have_result()) {
        int n = read_callback.GetResult(accepted->Read(
            read_buf.get(), read_buf->size(), read_callback.callback()));
        ASSERT_GT(n, 0);
        received.append(read_buf->data(), n);
      }
      rv = write_callback.WaitForResult();
    }
    ASSERT_GT(rv, 0);
    sent += rv;
  }
  // The drain stops as soon as the pending write is done, so the last bytes may still be queued.
  // If all have been read, the missing size is 0 and nothing more is read.
  received += ReadExactly(accepted.get(), kSize - received.size());
  EXPECT_TRUE(received == payload);
}

TEST_F(TcpClientSocketTest, SuspendWhileConnectedFailsIoUntilReconnect) {
  std::unique_ptr<TcpClientSocket> client;
  std::unique_ptr<StreamSocket> accepted;
  ConnectPair(&client, &accepted);

  client->OnSystemSuspend();
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  // These results are synchronous, so the callback is not stored and can serve the later connect.
  EXPECT_EQ(ERR_NETWORK_IO_SUSPENDED,
            client->Read(buf.get(), buf->size(), callback.callback()));
  EXPECT_EQ(ERR_NETWORK_IO_SUSPENDED,
            client->Write(buf.get(), buf->size(), callback.callback(),
                          TrafficAnnotation()));
  EXPECT_FALSE(client->IsConnected());

  // A new connect starts over from the first endpoint.
  std::unique_ptr<StreamSocket> accepted_again;
  TestCompletionCallback accept_callback;
  int accept_rv = server_->Accept(&accepted_again, accept_callback.callback());
  // The flag set by the suspend makes Connect disconnect first, which clears it; from then on
  // reads and writes are no longer refused.
  EXPECT_EQ(OK, callback.GetResult(client->Connect(callback.callback())));
  EXPECT_EQ(OK, accept_callback.GetResult(accept_rv));
  EXPECT_TRUE(client->IsConnected());
}

TEST_F(TcpClientSocketTest, SuspendRunsReadThenWriteUnlessReadDestroys) {
  std::unique_ptr<TcpClientSocket> client;
  std::unique_ptr<StreamSocket> accepted;
  ConnectPair(&client, &accepted);
  ASSERT_EQ(OK, client->SetSendBufferSize(4096));

  // A write that cannot finish: the peer never reads.
  auto big = MakeNetBuffer<StringNetBuffer>(std::string(4 << 20, 'w'));
  std::string order;
  int rv;
  // A write that completes at once drops its callback without running it, so only the last,
  // pending one can add to `order`.
  do {
    rv = client->Write(big.get(), big->size(),
                       base::BindSingleUse([&order](int result) {
                         order += "write:" + std::to_string(result) + ";";
                       }),
                       TrafficAnnotation());
  } while (rv > 0);
  ASSERT_EQ(ERR_IO_PENDING, rv);

  auto buf = SizedNetBuffer::Create(8);
  ASSERT_EQ(ERR_IO_PENDING,
            client->Read(buf.get(), buf->size(),
                         base::BindSingleUse([&order](int result) {
                           order += "read:" + std::to_string(result) + ";";
                         })));
  client->OnSystemSuspend();
  // The number -331 is ERR_NETWORK_IO_SUSPENDED. Both callbacks run inside OnSystemSuspend, so no
  // waiting is needed.
  EXPECT_EQ("read:-331;write:-331;", order);

  // The same, with a read callback that destroys the socket.
  ConnectPair(&client, &accepted);
  ASSERT_EQ(OK, client->SetSendBufferSize(4096));
  order.clear();
  do {
    rv = client->Write(big.get(), big->size(),
                       base::BindSingleUse([&order](int result) {
                         order += "write:" + std::to_string(result) + ";";
                       }),
                       TrafficAnnotation());
  } while (rv > 0);
  ASSERT_EQ(ERR_IO_PENDING, rv);
  ASSERT_EQ(ERR_IO_PENDING,
            client->Read(buf.get(), buf->size(),
                         base::BindSingleUse([&order, &client](int result) {
                           order += "read:" + std::to_string(result) + ";";
                           // Destroys the client while OnSystemSuspend is still running on it. The
                           // weak handle there becomes void, so the pending write's callback is
                           // dropped and nothing follows the read entry.
                           client.reset();
                         })));
  client->OnSystemSuspend();
  EXPECT_EQ("read:-331;", order);
  EXPECT_EQ(nullptr, client);
}

TEST_F(TcpClientSocketTest, SuspendDuringConnectEndsIt) {
  test::BackloggedListener listener;
  TcpClientSocket client(EndpointList(listener.address()), nullptr,
                         NetLogSource());
  TestCompletionCallback callback;
  int rv = client.Connect(callback.callback());
  // Where the connect ends at once, there is nothing to suspend, and the test is skipped.
  if (rv != ERR_IO_PENDING) GTEST_SKIP() << "no pending connect here: " << rv;
  client.OnSystemSuspend();
  // The suspend runs the callback synchronously. Stopping here if it did not keeps WaitForResult
  // from waiting for a completion that never comes.
  ASSERT_TRUE(callback.have_result());
  EXPECT_EQ(ERR_NETWORK_IO_SUSPENDED, callback.WaitForResult());
}

TEST_F(TcpClientSocketTest, ASuspendAfterADisconnectedConnectDoesNothing) {
  test::BackloggedListener listener;
  TcpClientSocket client(EndpointList(listener.address()), nullptr,
                         NetLogSource());
  TestCompletionCallback callback;
  int rv = client.Connect(callback.callback());
  if (rv != ERR_IO_PENDING) GTEST_SKIP() << "no pending connect here: " << rv;
  // Disconnect has to set the connect state back to None. Had it stayed at ConnectComplete, the
  // suspend would enter DidCompleteConnect and die at the CHECK for a stored callback.
  client.Disconnect();
  client.OnSystemSuspend();
  EXPECT_FALSE(callback.have_result());
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(TcpClientSocketTest, LaterCompletionsRepeatAndMayDestroyTheSocket) {
  std::unique_ptr<TcpClientSocket> client;
  std::unique_ptr<StreamSocket> accepted;
  ConnectPair(&client, &accepted);
  auto buf = SizedNetBuffer::Create(8);

  // Reads that wait, one after the other, each get their own bytes.
  for (const std::string text : {"ab", "cde"}) {
    TestCompletionCallback callback;
    // The read goes first so that it has to wait. Both rounds then complete through the one
    // callback object that the client keeps for its reads.
    ASSERT_EQ(ERR_IO_PENDING,
              client->Read(buf.get(), buf->size(), callback.callback()));
    auto data = BufferOf(text);
    TestCompletionCallback write_callback;
    ASSERT_EQ(static_cast<int>(text.size()),
              write_callback.GetResult(accepted->Write(
                  data.get(), data->size(), write_callback.callback(),
                  TrafficAnnotation())));
    ASSERT_EQ(static_cast<int>(text.size()), callback.WaitForResult());
    EXPECT_EQ(text, std::string(buf->data(), text.size()));
  }
  EXPECT_EQ(5, client->TotalReceivedBytes());
  EXPECT_TRUE(client->WasUsed());

  // A read callback that destroys the socket.
  bool read_ran = false;
  ASSERT_EQ(ERR_IO_PENDING,
            client->Read(buf.get(), buf->size(),
                         base::BindSingleUse([&](int result) {
                           EXPECT_EQ(1, result);
                           read_ran = true;
                           // Runs inside DidCompleteRead, so that method may not touch a member
                           // after running the callback.
                           client.reset();
                         })));
  auto one = BufferOf("x");
  TestCompletionCallback write_callback;
  ASSERT_EQ(1, accepted->Write(one.get(), one->size(),
                               write_callback.callback(), TrafficAnnotation()));
  while (!read_ran) test::RunFor(base::TimeDelta::FromMilliseconds(5));
  EXPECT_EQ(nullptr, client);

  // A write callback that destroys the socket, once the peer drains.
  ConnectPair(&client, &accepted);
  ASSERT_EQ(OK, client->SetSendBufferSize(4096));
  auto big = MakeNetBuffer<StringNetBuffer>(std::string(4 << 20, 'w'));
  bool write_ran = false;
  int rv;
  // Writes until the kernel's buffers are full and a write has to wait; only that last write keeps
  // its callback.
  do {
    rv = client->Write(big.get(), big->size(),
                       base::BindSingleUse([&](int result) {
                         EXPECT_GT(result, 0);
                         write_ran = true;
                         client.reset();
                       }),
                       TrafficAnnotation());
  } while (rv > 0);
  ASSERT_EQ(ERR_IO_PENDING, rv);
  auto drain = SizedNetBuffer::Create(256 * 1024);
  // Each read frees room in the kernel until the pending write can go on, and its callback then
  // ends the loop.
  while (!write_ran) {
    TestCompletionCallback read_callback;
    ASSERT_GT(read_callback.GetResult(accepted->Read(
                  drain.get(), drain->size(), read_callback.callback())),
              0);
  }
  EXPECT_EQ(nullptr, client);
}

TEST_F(TcpClientSocketTest, CloseDuringPendingReadRunsNoCallback) {
  std::unique_ptr<TcpClientSocket> client;
  std::unique_ptr<StreamSocket> accepted;
  ConnectPair(&client, &accepted);
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING,
            client->Read(buf.get(), buf->size(), callback.callback()));
  // Closes the socket and drops the stored callback while the read is still outstanding.
  client->Disconnect();
  auto data = BufferOf("late");
  TestCompletionCallback write_callback;
  // The peer's kernel still takes all four bytes, although nobody will read them.
  ASSERT_EQ(4, accepted->Write(data.get(), data->size(),
                               write_callback.callback(), TrafficAnnotation()));
  // Leaves time for a stray completion to show up; a check right away would prove nothing.
  test::RunFor(base::TimeDelta::FromMilliseconds(50));
  EXPECT_FALSE(callback.have_result());
  IPEndPoint peer;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, client->GetPeerAddress(&peer));
}

TEST_F(TcpClientSocketTest, BindSetsLocalAddressAndIsFatalAfterConnect) {
  TcpClientSocket client(EndpointList(server_address_), nullptr,
                         NetLogSource());
  const IPEndPoint bind_address = Loopback(test::UnusedLoopbackPort());
  ASSERT_EQ(OK, client.Bind(bind_address));
  IPEndPoint local;
  // Bind opened the socket, so this address comes from the socket itself, not from the stored bind
  // address.
  ASSERT_EQ(OK, client.GetLocalAddress(&local));
  EXPECT_EQ(bind_address, local);

  std::unique_ptr<StreamSocket> accepted;
  TestCompletionCallback accept_callback;
  IPEndPoint peer_of_accepted;
  int accept_rv = server_->Accept(&accepted, accept_callback.callback(),
                                  &peer_of_accepted);
  TestCompletionCallback callback;
  ASSERT_EQ(OK, callback.GetResult(client.Connect(callback.callback())));
  ASSERT_EQ(OK, accept_callback.GetResult(accept_rv));
  // Seen from the server, the connection comes from the bound port: DoConnect found the socket
  // open and did not replace it.
  EXPECT_EQ(bind_address, peer_of_accepted);
  // The call dies before it answers.
  EXPECT_DEATH((void)client.Bind(bind_address), "");
}

TEST_F(TcpClientSocketTest, PreConnectHookRunsPerAttempt) {
  EndpointList addresses;
  addresses.push_back(Loopback(test::UnusedLoopbackPort()));
  addresses.push_back(server_address_);
  int calls = 0;
  TcpClientSocket client(addresses, nullptr, NetLogSource());
  client.SetPreConnectHook(base::BindReusable([&calls] {
    ++calls;
    // The first call fails its attempt before the kernel is asked, and the second lets the attempt
    // at the listener go on. An error from the hook thus costs one endpoint, not the whole
    // connect.
    return calls == 1 ? static_cast<int>(ERR_ACCESS_DENIED) : OK;
  }));
  TestCompletionCallback callback;
  EXPECT_EQ(OK, callback.GetResult(client.Connect(callback.callback())));
  EXPECT_EQ(2, calls);
}

// Every road that leaves the socket closed answers the buffer-size setters
// with ERR_SOCKET_NOT_CONNECTED; a connected socket applies them.
TEST_F(TcpClientSocketTest, BufferSizesNeedAnOpenSocket) {
  // kFresh never opened a socket, kRefused and kHookFailed had theirs closed by DoConnectComplete,
  // and kSuspended lost it in OnSystemSuspend.
  enum class Road { kFresh, kRefused, kHookFailed, kSuspended, kConnected };
  const struct {
    Road road;
    int expected;
  } cases[] = {
      {Road::kFresh, ERR_SOCKET_NOT_CONNECTED},
      {Road::kRefused, ERR_SOCKET_NOT_CONNECTED},
      {Road::kHookFailed, ERR_SOCKET_NOT_CONNECTED},
      {Road::kSuspended, ERR_SOCKET_NOT_CONNECTED},
      {Road::kConnected, OK},
  };
  for (const auto& c : cases) {
    // Identifies the failing case by its number, from 0 for kFresh to 4 for kConnected.
    SCOPED_TRACE(static_cast<int>(c.road));
    std::unique_ptr<TcpClientSocket> client;
    std::unique_ptr<StreamSocket> accepted;
    TestCompletionCallback callback;
    switch (c.road) {
      case Road::kFresh:
        client = std::make_unique<TcpClientSocket>(
            EndpointList(server_address_), nullptr, NetLogSource());
        break;
      case Road::kRefused:
        client = std::make_unique<TcpClientSocket>(
            EndpointList(Loopback(test::UnusedLoopbackPort())), nullptr,
            NetLogSource());
        ASSERT_EQ(ERR_CONNECTION_REFUSED,
                  callback.GetResult(client->Connect(callback.callback())));
        break;
      case Road::kHookFailed:
        client = std::make_unique<TcpClientSocket>(
            EndpointList(server_address_), nullptr, NetLogSource());
        // The socket is already open when the hook runs, so this case depends on the close that
        // follows the hook's error.
        client->SetPreConnectHook(base::BindReusable(
            [] { return static_cast<int>(ERR_ACCESS_DENIED); }));
        ASSERT_EQ(ERR_ACCESS_DENIED,
                  callback.GetResult(client->Connect(callback.callback())));
        break;
      case Road::kSuspended:
        ConnectPair(&client, &accepted);
        client->OnSystemSuspend();
        break;
      case Road::kConnected:
        ConnectPair(&client, &accepted);
        break;
    }
    EXPECT_EQ(c.expected, client->SetReceiveBufferSize(4096));
    EXPECT_EQ(c.expected, client->SetSendBufferSize(4096));
  }
}

TEST_F(TcpClientSocketTest, ConnectOnANetworkIsNotImplemented) {
  TcpClientSocket client(EndpointList(server_address_), nullptr,
                         NetLogSource(), /*network=*/7);
  TestCompletionCallback callback;
  // OpenSocket opens the socket, sees a network other than kInvalidNetworkHandle, closes it again
  // and fails. With one endpoint that is the final result, returned synchronously.
  EXPECT_EQ(ERR_NOT_IMPLEMENTED, client.Connect(callback.callback()));
}

TEST_F(TcpClientSocketTest, AttemptTimerIsOffByDefault) {
  EXPECT_FALSE(base::IsFeatureEnabled(kTimeoutTcpConnectAttempt));
  test::BackloggedListener listener;
  TcpClientSocket client(EndpointList(listener.address()), nullptr,
                         NetLogSource());
  // Declared after the client and so destroyed before it, which is why the client's destructor
  // must not run the callback.
  TestCompletionCallback callback;
  int rv = client.Connect(callback.callback());
  if (rv != ERR_IO_PENDING) GTEST_SKIP() << "no pending connect here: " << rv;
  test::RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_FALSE(callback.have_result());
  // Destruction drops the pending connect without running it.
}

// With the feature on, an attempt that hangs ends with ERR_TIMED_OUT once
// its bound (30 s unless the feature's parameter says otherwise) has passed.
TEST_F(TcpClientSocketTest, AttemptTimerEndsAHangingConnectWhenOn) {
  // Read before the override below, to check the built-in default.
  EXPECT_EQ(base::GetFeatureParamTimeDelta(kTimeoutTcpConnectAttemptMax),
            base::TimeDelta::FromSeconds(30));
  base::ScopedFeatureStateForTesting on("TimeoutTcpConnectAttempt", true);
  // 50 ms keeps the test short. DoConnect reads the bound when an attempt starts, so the override
  // has to be in place before Connect.
  base::ScopedFeatureParamsForTesting bound(
      kTimeoutTcpConnectAttempt, {{"TimeoutTcpConnectAttemptMax", "50ms"}});
  test::BackloggedListener listener;
  TcpClientSocket client(EndpointList(listener.address()), nullptr,
                         NetLogSource());
  TestCompletionCallback callback;
  int rv = client.Connect(callback.callback());
  if (rv != ERR_IO_PENDING) GTEST_SKIP() << "no pending connect here: " << rv;
  // The timer ends the only attempt, so its error becomes the result of the connect, and the
  // socket is closed on the way.
  EXPECT_EQ(ERR_TIMED_OUT, callback.WaitForResult());
  EXPECT_FALSE(client.IsConnected());
}

TEST(ByteSocketDefaultsTest, AliasesAndReadWhenReady) {
  // Overrides only reads, writes and the buffer sizes, so the calls below on alias names and
  // ReadWhenReady reach the implementations in Socket itself.
  class MinimalSocket : public Socket {
   public:
    int Read(NetBuffer*, int, NetCompletionCallback) override { return 0; }
    int Write(NetBuffer*, int, NetCompletionCallback,
              const TrafficAnnotation&) override {
      return 0;
    }
    int SetReceiveBufferSize(int32_t) override { return OK; }
    int SetSendBufferSize(int32_t) override { return OK; }
  } socket;
  socket.SetAliasNames({"a.example", "b.example"});
  EXPECT_EQ(2u, socket.AliasNames().size());
  socket.SetAliasNames({""});
  EXPECT_TRUE(socket.AliasNames().empty());
  socket.SetAliasNames({"", "c.example"});
  EXPECT_EQ(2u, socket.AliasNames().size());

  bool ran = false;
  auto buf = SizedNetBuffer::Create(4);
  // The base class refuses instead of falling back on Read, which would have given 0 here, and the
  // callback is dropped without running.
  EXPECT_EQ(ERR_READ_IF_READY_NOT_IMPLEMENTED,
            socket.ReadWhenReady(buf.get(), 4,
                                 base::BindSingleUse([&ran](int) { ran = true; })));
  EXPECT_EQ(ERR_READ_IF_READY_NOT_IMPLEMENTED, socket.CancelReadWhenReady());
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace net
