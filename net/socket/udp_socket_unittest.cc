/*
 * Exercises the UDP client, listen and POSIX socket classes over real loopback sockets, checking
 * results, delivered bytes, options read back from the kernel, histogram samples and net log
 * entries. Most tests share a fixture holding an IO executor and a NetLog: a listen socket takes a
 * kernel-chosen port, a client connects to the address it reports, and small helpers turn each
 * send into a plain result. Two tests use socat as an independent peer. Tests that need Open,
 * Close or socket options directly drive UDPSocketPosix itself. A log observer is a local of its
 * test, so it has to leave the fixture's NetLog before it goes out of scope.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/udp_client_socket.h"
#include "net/socket/udp_listen_socket.h"
#include "net/socket/udp_socket_posix.h"

namespace net {
namespace {

using test::Loopback;
using test::TestCompletionCallback;

// A UDP port on 127.0.0.1 that nothing is bound to (bound, then closed).
uint16_t UnusedUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // Zeroing the struct leaves sin_port at 0, which asks the kernel to pick a free port;
  // getsockname then reads back which one it picked.
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  // From here on nothing reserves the port: the caller gets a number, not a hold on it.
  close(fd);
  return ntohs(address.sin_port);
}

// A UDP socket bound to a kernel-chosen port of the any-address, holding
// that port until it is closed; its port goes to `*port`.
int HoldAnyAddressPort(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  // The random-port bind under test also binds the any-address, so holding the port there makes
  // that bind fail with "address in use".
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof(address);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), length));
  EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length));
  *port = ntohs(address.sin_port);
  // The descriptor stays open and belongs to the caller, who must close it to free the port.
  return fd;
}

// The shell exits with 0 only when it finds the command; the redirections keep the lookup out of
// the test output.
bool HaveSocat() { return system("command -v socat >/dev/null 2>&1") == 0; }

// Everything `stream` writes until it ends; closes it and returns the exit
// status in `*status`.
std::string ReadAllAndClose(FILE* stream, int* status) {
  std::string output;
  char chunk[256];
  size_t n;
  // fread returns 0 only at end of file or on an error, so a short last chunk is still appended.
  // The length n is needed because the chunk is not null-terminated. Reading to the end before
  // pclose matters, since pclose waits for the child, and a child blocked on a full pipe would not
  // exit.
  while ((n = fread(chunk, 1, sizeof(chunk), stream)) > 0) {
    output.append(chunk, n);
  }
  *status = pclose(stream);
  return output;
}

// Adds up how often each value was recorded, not the values, so a timing histogram gives the
// number of measurements however long each one took.
int64_t SampleCount(std::string_view histogram) {
  int64_t total = 0;
  for (const auto& [sample, count] :
       base::GetHistogramSamplesForTesting(histogram)) {
    total += count;
  }
  return total;
}

// Sockets are locals of the test bodies, so they are destroyed before the executor and the log
// they use.
class UdpSocketTest : public testing::Test {
 protected:
  // A listen socket bound to 127.0.0.1 on a kernel-chosen port.
  std::unique_ptr<UdpListenSocket> MakeServer(IPEndPoint* address) {
    // EXPECT is used because gtest's fatal ASSERT macros cannot appear in a function that returns
    // a value. After a failure the caller still gets the socket, and the test goes on.
    auto server = std::make_unique<UdpListenSocket>(&net_log_, NetLogSource());
    EXPECT_EQ(OK, server->Listen(Loopback(0)));
    EXPECT_EQ(OK, server->GetLocalAddress(address));
    return server;
  }

  // Connecting fixes the peer, so later reads and writes need no address and the kernel drops
  // datagrams from other senders.
  std::unique_ptr<UdpClientSocket> MakeClient(const IPEndPoint& peer) {
    auto client = std::make_unique<UdpClientSocket>(
        DatagramBindKind::DefaultBind, &net_log_, NetLogSource());
    EXPECT_EQ(OK, client->Connect(peer));
    return client;
  }

  int SendTo(UdpListenSocket* from, const std::string& data,
             const IPEndPoint& to) {
    auto buf = MakeNetBuffer<StringNetBuffer>(data);
    TestCompletionCallback callback;
    // GetResult waits if the send is pending, so the caller gets a byte count or a net error, and
    // the local buffer and callback stay alive until the send is over.
    return callback.GetResult(
        from->SendTo(buf.get(), buf->size(), to, callback.callback()));
  }

  int Write(DatagramClientSocket* from, const std::string& data) {
    auto buf = MakeNetBuffer<StringNetBuffer>(data);
    TestCompletionCallback callback;
    return callback.GetResult(from->Write(buf.get(), buf->size(),
                                          callback.callback(),
                                          TrafficAnnotation()));
  }

  // The sockets learn of readiness through watched descriptors, which needs a message pump of the
  // IO type. Being declared first, the executor is destroyed after the log.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
};

// socat echoes one datagram back to whoever sent it.
TEST_F(UdpSocketTest, ExchangeWithSocatEchoPeer) {
  // A missing socat fails the test instead of skipping it, so the check cannot silently drop out
  // of a run.
  if (!HaveSocat()) GTEST_FAIL() << "socat is missing: run tools/install-deps";
  const uint16_t port = UnusedUdpPort();
  // With exec the shell becomes socat, so pclose reports socat's own exit status. UDP4-RECVFROM
  // takes one datagram and replies to its sender, PIPE returns whatever is written to it, and -T 5
  // ends an exchange that stays idle for five seconds.
  const std::string command = "exec socat -T 5 UDP4-RECVFROM:" +
                              std::to_string(port) +
                              ",bind=127.0.0.1 PIPE 2>&1";
  FILE* socat = popen(command.c_str(), "r");
  ASSERT_TRUE(socat);

  std::unique_ptr<UdpClientSocket> client = MakeClient(Loopback(port));
  auto buf = SizedNetBuffer::Create(64);
  TestCompletionCallback read_callback;
  // The read is started before the first write so that it is already waiting when either the echo
  // or the refusal comes in.
  int rv = client->Read(buf.get(), buf->size(), read_callback.callback());
  // socat may not listen yet: until it does, the kernel refuses the
  // datagrams and the pending read learns of it.
  for (int attempt = 0; attempt < 100 && rv == ERR_IO_PENDING; ++attempt) {
    ASSERT_EQ(11, Write(client.get(), "ping socat!"));
    // A refusal is a pending socket error that the next call on the socket reports. Running the
    // loop here lets the waiting read take it; otherwise the next write could return the error
    // instead of 11. A hundred rounds of 50 ms give socat about five seconds to start.
    test::RunFor(base::TimeDelta::FromMilliseconds(50));
    if (!read_callback.have_result()) continue;
    rv = read_callback.WaitForResult();
    if (rv == ERR_CONNECTION_REFUSED) {
      // The refusal ended the read, so a new one must be started. If it finishes at once, rv is no
      // longer ERR_IO_PENDING and the loop ends.
      rv = client->Read(buf.get(), buf->size(), read_callback.callback());
    }
  }
  // A result obtained in the loop passes through unchanged; a read still pending after the last
  // round is waited for here.
  rv = read_callback.GetResult(rv);
  ASSERT_EQ(11, rv);
  EXPECT_EQ("ping socat!", std::string(buf->data(), rv));
  int status = 0;
  // The echo travelled over UDP, so the text read here is ignored; the call serves to reap socat
  // and get its status.
  ReadAllAndClose(socat, &status);
  EXPECT_EQ(0, status);
}

// socat sends from a fixed port; the listen socket sees that sender and
// answers it.
TEST_F(UdpSocketTest, ListenSocketAnswersSocatSender) {
  if (!HaveSocat()) GTEST_FAIL() << "socat is missing: run tools/install-deps";
  IPEndPoint server_address;
  std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
  const uint16_t socat_port = UnusedUdpPort();
  // The input ends right after the 16 bytes of the greeting. -t 1 keeps socat going for up to a
  // second after that, so the answer can still arrive and be printed. The bind option fixes the
  // source port, which lets the test predict the sender's address.
  const std::string command =
      "printf 'hello from socat' | exec socat -t 1 - UDP4-DATAGRAM:127.0.0.1:" +
      std::to_string(server_address.port()) +
      ",bind=127.0.0.1:" + std::to_string(socat_port);
  FILE* socat = popen(command.c_str(), "r");
  ASSERT_TRUE(socat);

  auto buf = SizedNetBuffer::Create(100);
  IPEndPoint sender;
  TestCompletionCallback callback;
  int rv = callback.GetResult(
      server->RecvFrom(buf.get(), buf->size(), &sender, callback.callback()));
  ASSERT_EQ(16, rv);
  EXPECT_EQ("hello from socat", std::string(buf->data(), rv));
  EXPECT_EQ(Loopback(socat_port), sender);

  EXPECT_EQ(15, SendTo(server.get(), "hello from net!", sender));
  int status = 0;
  // socat prints the datagram it receives, so the answer comes back through the popen stream,
  // which ends when socat exits.
  EXPECT_EQ("hello from net!", ReadAllAndClose(socat, &status));
  EXPECT_EQ(0, status);
}

// A datagram exactly as long as the buffer is delivered on both receive
// paths; one byte more is consumed and reported too big.
TEST_F(UdpSocketTest, DatagramFillingTheBufferIsDelivered) {
  for (bool optimized : {false, true}) {
    SCOPED_TRACE(optimized ? "read()" : "recvmsg()");
    IPEndPoint server_address;
    std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
    auto client = std::make_unique<UdpClientSocket>(
        DatagramBindKind::DefaultBind, &net_log_, NetLogSource());
    // MakeClient connects at once, so the client is built by hand here to choose the receive path
    // before connecting.
    if (optimized) client->EnableRecvOptimization();
    ASSERT_EQ(OK, client->Connect(server_address));
    IPEndPoint client_address;
    ASSERT_EQ(OK, client->GetLocalAddress(&client_address));

    const int kSize = 32;
    auto buf = SizedNetBuffer::Create(kSize);
    // Three datagrams of 32, 33 and 3 bytes are queued before the first read, and the reads meet
    // them in that order with a 32-byte buffer.
    ASSERT_EQ(kSize, SendTo(server.get(), std::string(kSize, 'e'),
                            client_address));
    ASSERT_EQ(kSize + 1, SendTo(server.get(), std::string(kSize + 1, 'b'),
                                client_address));
    ASSERT_EQ(3, SendTo(server.get(), "end", client_address));

    TestCompletionCallback callback;
    EXPECT_EQ(kSize, callback.GetResult(client->Read(buf.get(), kSize,
                                                     callback.callback())));
    EXPECT_EQ(std::string(kSize, 'e'), std::string(buf->data(), kSize));
    EXPECT_EQ(ERR_MSG_TOO_BIG, callback.GetResult(client->Read(
                                   buf.get(), kSize, callback.callback())));
    // Getting "end" shows that the 33-byte datagram was consumed whole: had it stayed queued, this
    // read would report ERR_MSG_TOO_BIG again.
    EXPECT_EQ(3, callback.GetResult(
                     client->Read(buf.get(), kSize, callback.callback())));
    EXPECT_EQ("end", std::string(buf->data(), 3));
  }
}

TEST_F(UdpSocketTest, TosIsReceivedEvenFromATruncatedDatagram) {
  IPEndPoint server_address;
  std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
  ASSERT_EQ(OK, server->EnableRecvTos());
  std::unique_ptr<UdpClientSocket> client = MakeClient(server_address);
  // DSCP fills the upper six bits of the TOS byte and ECN the lower two, so 10 and 1 travel as 10
  // * 4 + 1 = 41 and are split again on receipt.
  ASSERT_EQ(OK, client->SetTos(10, 1));

  // Four bytes hold "abcd" exactly, while the nine bytes of "too long!" do not fit.
  auto buf = SizedNetBuffer::Create(4);
  TestCompletionCallback callback;
  ASSERT_EQ(4, Write(client.get(), "abcd"));
  ASSERT_EQ(4, callback.GetResult(server->RecvFrom(buf.get(), 4, nullptr,
                                                   callback.callback())));
  EXPECT_EQ((DscpAndEcn{10, 1}), server->LastReceivedTos());

  ASSERT_EQ(OK, client->SetTos(-1, 2));  // DSCP stays 10.
  ASSERT_EQ(9, Write(client.get(), "too long!"));
  EXPECT_EQ(ERR_MSG_TOO_BIG, callback.GetResult(server->RecvFrom(
                                 buf.get(), 4, nullptr, callback.callback())));
  // The ECN changed from 1 to 2 between the datagrams, so a value left over from the first one
  // would not pass.
  EXPECT_EQ((DscpAndEcn{10, 2}), server->LastReceivedTos());
}

// A batching socket takes several datagrams in one receive, yet every read
// gets one datagram as an unbatched read would: in order, with its own
// length, traffic class and log entry, a too-long one reported too big, and
// a read that finds none pending until the next arrives.
TEST_F(UdpSocketTest, BatchedReceiveHandsOutOneDatagramPerRead) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  IPEndPoint server_address;
  std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
  std::unique_ptr<UdpClientSocket> client = MakeClient(server_address);
  // The reads below use buffers of exactly 8 bytes, because a read with a larger buffer goes
  // around the batch.
  client->EnableReceiveBatching(/*datagrams=*/4, /*max_datagram_bytes=*/8);
  ASSERT_EQ(OK, client->EnableRecvTos());
  IPEndPoint client_address;
  ASSERT_EQ(OK, client->GetLocalAddress(&client_address));

  struct Case {
    std::string bytes;
    int ecn;
    int expected;
  };
  // Six datagrams: more than one batch holds.
  const Case cases[] = {
      {"a", 1, 1},  {"ee", 2, 2},  {std::string(9, 'x'), 3, ERR_MSG_TOO_BIG},
      {"bb", 2, 2}, {"ccc", 1, 3}, {std::string(8, 'd'), 3, 8},
  };
  // All six are sent before the first read, so a receive finds several waiting. With four to a
  // batch, the first can hold "a", "ee", the nine x's and "bb", and the next "ccc" and the eight
  // d's.
  for (const Case& c : cases) {
    // The ECN changes with nearly every datagram, so a batch that kept a single traffic class for
    // all its entries would fail.
    ASSERT_EQ(OK, server->SetTos(0, c.ecn));
    ASSERT_EQ(static_cast<int>(c.bytes.size()),
              SendTo(server.get(), c.bytes, client_address));
  }
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const int rv = client->Read(buf.get(), 8, callback.callback());
    ASSERT_EQ(c.expected, callback.GetResult(rv));
    // A datagram that was too big delivers no bytes to compare, and its traffic class is not
    // checked here.
    if (c.expected < 0) continue;
    EXPECT_EQ(c.bytes, std::string(buf->data(), c.bytes.size()));
    EXPECT_EQ(c.ecn, client->LastReceivedTos().ecn);
  }
  // Six datagrams give five deliveries and one error. The counts are taken before the "late"
  // datagram, which would add another delivery.
  EXPECT_EQ(5u, observer.Find(NetLogEventType::UDP_BYTES_RECEIVED).size());
  EXPECT_EQ(1u, observer.Find(NetLogEventType::UDP_RECEIVE_ERROR).size());

  // Pending here means that both the batch and the kernel's queue are used up; the read must then
  // wait on the socket like an unbatched one.
  ASSERT_EQ(ERR_IO_PENDING, client->Read(buf.get(), 8, callback.callback()));
  ASSERT_EQ(4, SendTo(server.get(), "late", client_address));
  ASSERT_EQ(4, callback.WaitForResult());
  EXPECT_EQ("late", std::string(buf->data(), 4));
  // The log belongs to the fixture and outlives this local observer, so it must let go of it
  // first.
  net_log_.RemoveObserver(&observer);
}

// Datagrams taken off the socket but not yet read go with it when it
// closes: the next socket does not hand them out.
TEST_F(UdpSocketTest, CloseDropsTheDatagramsOfABatch) {
  IPEndPoint server_address;
  std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
  // The socket class is used directly because the test closes and reopens one and the same object.
  UDPSocketPosix client(DatagramBindKind::DefaultBind, &net_log_,
                        NetLogSource());
  client.EnableReceiveBatching(/*datagrams=*/4, /*max_datagram_bytes=*/8);
  ASSERT_EQ(OK, client.Open(ADDRESS_FAMILY_IPV4));
  ASSERT_EQ(OK, client.Connect(server_address));
  IPEndPoint client_address;
  ASSERT_EQ(OK, client.GetLocalAddress(&client_address));
  ASSERT_EQ(3, SendTo(server.get(), "one", client_address));
  ASSERT_EQ(3, SendTo(server.get(), "two", client_address));
  auto buf = SizedNetBuffer::Create(8);
  TestCompletionCallback callback;
  // Both datagrams are already queued, so this read can take both off the socket: it returns "one"
  // and leaves "two" in the batch.
  ASSERT_EQ(3, callback.GetResult(
                   client.Read(buf.get(), 8, callback.callback())));
  client.Close();
  ASSERT_EQ(OK, client.Open(ADDRESS_FAMILY_IPV4));
  ASSERT_EQ(OK, client.Connect(server_address));
  // The reopened socket has an empty kernel queue, so only a leftover batch entry could complete
  // this read at once.
  EXPECT_EQ(ERR_IO_PENDING, client.Read(buf.get(), 8, callback.callback()));
  // The callback is declared after the client and so destroyed before it; closing here drops the
  // pending read while the callback still exists.
  client.Close();
}

TEST_F(UdpSocketTest, SetTosKeepsThePartGivenAsMinusOne) {
  UDPSocketPosix socket(DatagramBindKind::DefaultBind, nullptr,
                        NetLogSource());
  ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
  // Reads the TOS byte back from the kernel, so the checks see what was really set and not a copy
  // kept by the class.
  auto tos = [&] {
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(socket.socket_fd(), IPPROTO_IP, IP_TOS, &value, &length);
    return value;
  };
  // A fresh socket has TOS 0, and -1 for both parts leaves it so. Then DSCP 10 with ECN 0 gives 10
  // * 4 = 40, and changing only the ECN to 1 gives 41.
  EXPECT_EQ(OK, socket.SetTos(-1, -1));
  EXPECT_EQ(0, tos());
  EXPECT_EQ(OK, socket.SetTos(10, 0));
  EXPECT_EQ(40, tos());
  EXPECT_EQ(OK, socket.SetTos(-1, 1));
  EXPECT_EQ(41, tos());
  // SetDscp keeps the ECN of 1 from the previous step: 12 * 4 + 1 = 49.
  EXPECT_EQ(OK, socket.SetDscp(12));
  EXPECT_EQ(49, tos());
}

TEST_F(UdpSocketTest, MulticastOptionsOnlyBeforeBinding) {
  UDPSocketPosix socket(DatagramBindKind::DefaultBind, nullptr,
                        NetLogSource());
  ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
  // A TTL is one byte, 0 to 255, so 256 and -1 are the nearest values outside the range on either
  // side.
  EXPECT_EQ(ERR_INVALID_ARGUMENT, socket.SetMulticastTtl(256));
  EXPECT_EQ(ERR_INVALID_ARGUMENT, socket.SetMulticastTtl(-1));
  EXPECT_EQ(OK, socket.SetMulticastTtl(4));
  EXPECT_EQ(OK, socket.SetMulticastLoopback(false));
  // Joining needs a socket that is bound or connected, whereas the options above are accepted only
  // before that.
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED,
            socket.JoinGroup(IPAddress(224, 0, 0, 251)));
  ASSERT_EQ(OK, socket.Bind(Loopback(0)));

  // The stored options were applied at Bind.
  uint8_t ttl = 0;
  socklen_t length = sizeof(ttl);
  ASSERT_EQ(0, getsockopt(socket.socket_fd(), IPPROTO_IP, IP_MULTICAST_TTL,
                          &ttl, &length));
  EXPECT_EQ(4, ttl);
  // Starts at 1, the opposite of the expected value, so the 0 must come from getsockopt.
  uint8_t loop = 1;
  // getsockopt writes the size it used back into length, so it is set afresh before the next call.
  length = sizeof(loop);
  ASSERT_EQ(0, getsockopt(socket.socket_fd(), IPPROTO_IP, IP_MULTICAST_LOOP,
                          &loop, &length));
  EXPECT_EQ(0, loop);

  // Despite the name of the error, being bound is enough to get it; this socket was never
  // connected.
  EXPECT_EQ(ERR_SOCKET_IS_CONNECTED, socket.SetMulticastTtl(5));
  EXPECT_EQ(ERR_SOCKET_IS_CONNECTED, socket.SetMulticastLoopback(true));
  EXPECT_EQ(ERR_SOCKET_IS_CONNECTED, socket.SetMulticastInterfaceIndex(1));
  IPAddress ipv6_group;
  ASSERT_TRUE(ParseIPAddressLiteral("ff02::fb", &ipv6_group));
  // An IPv6 group does not fit this IPv4 socket. In the two calls after it, a group and source of
  // different families give ERR_INVALID_ARGUMENT, while a matching IPv6 pair fails against the
  // socket's family with ERR_ADDRESS_INVALID.
  EXPECT_EQ(ERR_ADDRESS_INVALID, socket.JoinGroup(ipv6_group));
  EXPECT_EQ(ERR_INVALID_ARGUMENT,
            socket.JoinSourceGroup(IPAddress(232, 1, 1, 1), ipv6_group));
  EXPECT_EQ(ERR_ADDRESS_INVALID,
            socket.JoinSourceGroup(ipv6_group, ipv6_group));
}

TEST_F(UdpSocketTest, SendToAnInvalidEndpointIsLogged) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  IPEndPoint server_address;
  std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
  // A default-constructed endpoint has no valid address, so the send fails; the same error must be
  // returned and appear in exactly one log entry.
  EXPECT_EQ(ERR_ADDRESS_INVALID, SendTo(server.get(), "x", IPEndPoint()));
  auto errors = observer.Find(NetLogEventType::UDP_SEND_ERROR);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(ERR_ADDRESS_INVALID,
            base::DictFindInt(errors[0]->params, "net_error"));
  net_log_.RemoveObserver(&observer);
}

TEST_F(UdpSocketTest, DatagramBytesAreLoggedOnlyInEverythingMode) {
  for (NetLogCaptureMode mode :
       {NetLogCaptureMode::kDefault, NetLogCaptureMode::kEverything}) {
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, mode);
    IPEndPoint server_address;
    std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
    std::unique_ptr<UdpClientSocket> client = MakeClient(server_address);
    ASSERT_EQ(5, Write(client.get(), "bytes"));
    auto buf = SizedNetBuffer::Create(16);
    TestCompletionCallback callback;
    ASSERT_EQ(5, callback.GetResult(server->RecvFrom(buf.get(), 16, nullptr,
                                                     callback.callback())));
    auto received = observer.Find(NetLogEventType::UDP_BYTES_RECEIVED);
    ASSERT_EQ(1u, received.size());
    // The byte count and the address are logged in both modes; only the "bytes" entry depends on
    // the mode.
    EXPECT_EQ(5, base::DictFindInt(received[0]->params, "byte_count"));
    IPEndPoint client_address;
    ASSERT_EQ(OK, client->GetLocalAddress(&client_address));
    // The sender is logged even though RecvFrom was given no address to fill.
    EXPECT_EQ(client_address.ToString(),
              *base::DictFindString(received[0]->params, "address"));
    EXPECT_EQ(mode == NetLogCaptureMode::kEverything,
              base::DictFind(received[0]->params, "bytes") != nullptr);
    auto sent = observer.Find(NetLogEventType::UDP_BYTES_SENT);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(mode == NetLogCaptureMode::kEverything,
              base::DictFind(sent[0]->params, "bytes") != nullptr);
    net_log_.RemoveObserver(&observer);
  }
}

// The connect and the first local-address lookup log the address; a
// socket bound to no network names none.
TEST_F(UdpSocketTest, ConnectAndLocalAddressAreLogged) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  IPEndPoint server_address;
  std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
  std::unique_ptr<UdpClientSocket> client = MakeClient(server_address);
  IPEndPoint local;
  ASSERT_EQ(OK, client->GetLocalAddress(&local));
  // The second lookup must add no log entry, which the count of client entries at the end
  // confirms.
  ASSERT_EQ(OK, client->GetLocalAddress(&local));
  auto connects =
      observer.Find(NetLogEventType::UDP_CONNECT, NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, connects.size());
  EXPECT_EQ(server_address.ToString(),
            *base::DictFindString(connects[0]->params, "address"));
  EXPECT_FALSE(base::DictFind(connects[0]->params, "bound_to_network"));
  // The listen socket logs its own local address too; the client's is the
  // one with the client's address, logged once.
  int client_entries = 0;
  for (const auto* entry : observer.Find(NetLogEventType::UDP_LOCAL_ADDRESS)) {
    const std::string* logged = base::DictFindString(entry->params, "address");
    ASSERT_TRUE(logged);
    // Skips entries for other addresses, such as the listen socket's own.
    if (*logged != local.ToString()) continue;
    ++client_entries;
    EXPECT_FALSE(base::DictFind(entry->params, "bound_to_network"));
  }
  EXPECT_EQ(1, client_entries);
  net_log_.RemoveObserver(&observer);
}

TEST(UdpAddressNetLogParamsTest, NamesTheBoundNetworkOnlyWhenThereIsOne) {
  const IPEndPoint address = Loopback(443);
  // Handle 0 is a real network and must be logged as 0. The check for "no network" therefore has
  // to compare with kInvalidNetworkHandle, not test for zero.
  struct Case {
    NetworkHandle network;
    std::optional<int> logged;
  } cases[] = {{kInvalidNetworkHandle, std::nullopt}, {0, 0}, {7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    const base::DictValue params = UdpAddressNetLogParams(address, c.network);
    EXPECT_EQ("127.0.0.1:443", *base::DictFindString(params, "address"));
    EXPECT_EQ(c.logged, base::DictFindInt(params, "bound_to_network"));
  }
}

TEST_F(UdpSocketTest, CloseDropsAPendingReceive) {
  IPEndPoint server_address;
  std::unique_ptr<UdpListenSocket> server = MakeServer(&server_address);
  auto buf = SizedNetBuffer::Create(16);
  TestCompletionCallback callback;
  ASSERT_EQ(ERR_IO_PENDING,
            server->RecvFrom(buf.get(), 16, nullptr, callback.callback()));
  server->Close();
  std::unique_ptr<UdpClientSocket> client = MakeClient(server_address);
  // The result is ignored because nothing listens on that port any more; what matters is that this
  // datagram does not reach the dropped callback.
  Write(client.get(), "late");
  // Gives the loop 50 ms to deliver a wrongly kept completion, since an immediate check could pass
  // too early.
  test::RunFor(base::TimeDelta::FromMilliseconds(50));
  EXPECT_FALSE(callback.have_result());
}

TEST_F(UdpSocketTest, ClientConnectRules) {
  {
    // The list is otherwise read once per process.
    base::ScopedFeatureStateForTesting uncached("FeatureParamWithCache", false);
    base::ScopedFeatureParamsForTesting restrict(
        kRestrictAbusePortsOnLocalhost, {{"localhost_restrict_ports", "4444"}});
    UdpClientSocket client(DatagramBindKind::DefaultBind, nullptr,
                           NetLogSource());
    EXPECT_EQ(ERR_UNSAFE_PORT, client.Connect(Loopback(4444)));
    // A refused port leaves the client without a descriptor.
    EXPECT_EQ(-1, client.socket_for_testing()->socket_fd());
  }
  {
    UdpClientSocket client(DatagramBindKind::DefaultBind, nullptr,
                           NetLogSource());
    // The failed attempt still counts: calling Connect on the same client afterwards is fatal.
    // EXPECT_DEATH runs the statement in a child process, so this test carries on.
    EXPECT_EQ(ERR_NOT_IMPLEMENTED, client.ConnectOnNetwork(3, Loopback(53)));
    // The call dies before it answers.
    EXPECT_DEATH((void)client.Connect(Loopback(53)), "");
  }
  {
    // A random-port bind ends up on some port of the any-address; the bind
    // and the connect are timed, a connect without that bind only itself.
    const auto recorder = base::StatisticsRecorder::CreateTemporaryForTesting();
    UdpClientSocket client(DatagramBindKind::RandomPort, nullptr,
                           NetLogSource());
    // Connecting a UDP socket sends nothing, so it succeeds although nobody listens on the port.
    ASSERT_EQ(OK, client.Connect(Loopback(UnusedUdpPort())));
    IPEndPoint local;
    ASSERT_EQ(OK, client.GetLocalAddress(&local));
    EXPECT_NE(0, local.port());
    EXPECT_EQ(kInvalidNetworkHandle, client.BoundNetwork());
    EXPECT_EQ(1, SampleCount("Net.UDPSocketPosix.RandomBindTime"));
    EXPECT_EQ(1, SampleCount("Net.UDPSocketPosix.SyncConnectTime"));
    UdpClientSocket plain(DatagramBindKind::DefaultBind, nullptr,
                          NetLogSource());
    ASSERT_EQ(OK, plain.Connect(Loopback(UnusedUdpPort())));
    EXPECT_EQ(1, SampleCount("Net.UDPSocketPosix.RandomBindTime"));
    EXPECT_EQ(2, SampleCount("Net.UDPSocketPosix.SyncConnectTime"));
  }
}

// A random-port bind tries up to ten drawn ports and, after ten "address in
// use" answers, takes whatever port the kernel gives.
TEST_F(UdpSocketTest, RandomBindTakesAnyPortAfterTenPortsInUse) {
  // The draws are the held ports followed by a free one. With nine held, the tenth draw succeeds;
  // with three held, the fourth does. With ten held, the limit is reached before the free port,
  // the eleventh entry, is drawn.
  struct Case {
    const char* name;
    int ports_in_use;  // Drawn first; then a free port is drawn.
    int expected_draws;
    bool gets_the_free_port;
  };
  for (const Case& c :
       {Case{"ten in use", 10, 10, false}, Case{"nine in use", 9, 10, true},
        Case{"three in use", 3, 4, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<int> holders;
    std::vector<int> draws;
    for (int i = 0; i < c.ports_in_use; ++i) {
      uint16_t port = 0;
      holders.push_back(HoldAnyAddressPort(&port));
      draws.push_back(port);
    }
    uint16_t free_port = 0;
    // The port is taken and released while the holders keep theirs, so it differs from all of
    // them.
    close(HoldAnyAddressPort(&free_port));
    draws.push_back(free_port);

    size_t drawn = 0;
    UDPSocketPosix socket(DatagramBindKind::RandomPort, nullptr,
                          NetLogSource());
    // The lambda captures draws and drawn by reference, so both are declared before the socket
    // that keeps it.
    socket.SetRandomPortSourceForTesting(base::BindReusable([&] {
      EXPECT_LT(drawn, draws.size());
      // One draw too many is reported by the check above and then repeats the last port instead of
      // reading past the end of the vector.
      return draws[std::min(drawn++, draws.size() - 1)];
    }));
    ASSERT_EQ(OK, socket.Open(ADDRESS_FAMILY_IPV4));
    ASSERT_EQ(OK, socket.Connect(Loopback(UnusedUdpPort())));
    IPEndPoint local;
    ASSERT_EQ(OK, socket.GetLocalAddress(&local));
    EXPECT_EQ(static_cast<size_t>(c.expected_draws), drawn);
    if (c.gets_the_free_port) {
      EXPECT_EQ(free_port, local.port());
    } else {
      // The kernel may pick any free port, so the test can only require a real port that is none
      // of the held ones.
      EXPECT_NE(0, local.port());
      for (int i = 0; i < c.ports_in_use; ++i)
        EXPECT_NE(draws[i], local.port());
    }
    socket.Close();
    // The held ports are released only after the bind has been checked, and before the next case
    // takes its own.
    for (int fd : holders) close(fd);
  }
}

TEST_F(UdpSocketTest, OpenSocketLimit) {
  std::atomic<int32_t>& count = OpenUdpSocketCount();
  // The count covers the whole process and may not start at 0, so the test compares with this
  // value.
  const int32_t before = count.load();
  UDPSocketPosix first(DatagramBindKind::DefaultBind, nullptr, NetLogSource());
  ASSERT_EQ(OK, first.Open(ADDRESS_FAMILY_IPV4));
  EXPECT_EQ(before + 1, count.load());

  // Pretend the rest of the process holds the remaining units.
  const int32_t others = UDPSocketPosix::kMaxOpenUdpSockets - count.load();
  // Brings the count to exactly the limit: if it was 0 before the test, first holds 1 and this
  // adds 5999, making 6000.
  count.fetch_add(others);
  UDPSocketPosix second(DatagramBindKind::DefaultBind, nullptr,
                        NetLogSource());
  EXPECT_EQ(ERR_INSUFFICIENT_RESOURCES, second.Open(ADDRESS_FAMILY_IPV4));
  // A refused Open must leave the count as it was, or each failure would use up a unit for good.
  EXPECT_EQ(UDPSocketPosix::kMaxOpenUdpSockets, count.load());
  // Closing the first socket drops the count to one below the limit, just enough for the second
  // Open.
  first.Close();
  EXPECT_EQ(OK, second.Open(ADDRESS_FAMILY_IPV4));
  // Takes back the pretended units, so that after the last Close only the starting count remains.
  count.fetch_sub(others);
  second.Close();
  EXPECT_EQ(before, count.load());
}

TEST(SocketFactoryTest, DefaultIsOneObjectThatMakesPlainSockets) {
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  SocketFactory* factory = SocketFactory::GetDefault();
  EXPECT_EQ(factory, SocketFactory::GetDefault());
  auto udp = factory->CreateDatagramClientSocket(DatagramBindKind::DefaultBind,
                                                 nullptr, NetLogSource());
  // The factory returns an interface pointer; the cast checks which concrete class is behind it.
  EXPECT_NE(nullptr, dynamic_cast<UdpClientSocket*>(udp.get()));
  auto tcp = factory->CreateTransportStreamSocket(
      EndpointList(Loopback(1)), nullptr, nullptr, nullptr, NetLogSource());
  ASSERT_TRUE(tcp);
  // Creating the stream socket does not connect it, so the endpoint needs no listener.
  EXPECT_FALSE(tcp->IsConnected());
}

}  // namespace
}  // namespace net
