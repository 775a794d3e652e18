/*
 * Checks the SOCKS4 and SOCKS5 client handshakes at three depths: the sockets alone on a scripted
 * transport, the connect job with scripted sockets under mock time, and the job against a python
 * proxy on loopback. The scripted tests queue the proxy's reads, run Connect, and then compare the
 * result, the bytes written and the net log events. The job fixture extends the socket fixture and
 * shares its log, resolver and clock. The loopback fixture stands apart, since it needs real
 * sockets and a child process.
 */
#include <signal.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/pools/socks5_client_socket.h"
#include "net/socket/pools/socks_client_socket.h"
#include "net/socket/pools/socks_connect_job.h"
#include "net/socket/pools/socks_loopback_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::Mode;
using test::ScriptedRead;

// Goes through the iterator pair so that zero bytes stay in the string: Bytes({0, 0x5A, 0, 0, 0,
// 0, 0, 0}) has length 8, where a C string would end at the first byte.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

class SOCKSSocketTest : public testing::Test {
 protected:
  SOCKSSocketTest() { net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault); }
  // The observer must leave the log here: observer_ is declared after net_log_ and so is destroyed
  // first, which would leave the log with a dangling pointer.
  ~SOCKSSocketTest() override { net_log_.RemoveObserver(&observer_); }

  // A connected scripted transport; the test keeps a view of it.
  std::unique_ptr<test::ScriptedSocket> Transport() {
    auto socket = std::make_unique<test::ScriptedSocket>(
        test::V4(9, 1080), test::ScriptedConnect(), &net_log_);
    EXPECT_EQ(OK, socket->Connect(NetCompletionCallback()));
    // The caller owns the socket, so this pointer is good only while the SOCKS socket built on it
    // lives, and the next call replaces it.
    transport_ = socket.get();
    return socket;
  }

  std::unique_ptr<SOCKSClientSocket> Socks4(uint16_t port = 443) {
    // The address ends up in the SOCKS4 request, but its port 0 does not: the request takes the
    // port from the HostAndPort below, so 443 goes out as 01 BB (1 * 256 + 187).
    resolver_.answer.groups = {test::Group({IPEndPoint(IPAddress(10, 1, 2, 3), 0)})};
    return std::make_unique<SOCKSClientSocket>(
        Transport(), HostAndPort("dest.test", port), NetworkAnonymizationKey(),
        NetRequestPriority::LOW, &resolver_, SecureDnsPolicy::kAllow,
        TrafficAnnotation());
  }

  // Connect's result, waiting when it is pending.
  int ConnectAndWait(StreamSocket* socket) {
    // Starts as pending, so a callback that never runs shows up as ERR_IO_PENDING in the caller's
    // comparison.
    int result = ERR_IO_PENDING;
    int rv = socket->Connect(base::BindSingleUse(
        [](int* out, int rv) { *out = rv; }, &result));
    if (rv != ERR_IO_PENDING) return rv;
    env_.RunUntilIdle();
    return result;
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  test::ScriptedHostResolver resolver_;
  test::ScriptedSocket* transport_ = nullptr;
};

TEST_F(SOCKSSocketTest, Socks4RequestAndReplies) {
  struct Case {
    const char* name;
    std::vector<ScriptedRead> reads;
    int result;
  };
  // The reply is eight bytes: a zero, the status, and six bytes of port and address that these
  // cases leave at zero. 0x5A is the status that grants.
  const std::string granted = Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0});
  const Case cases[] = {
      {"granted", {{Mode::kSync, granted}}, OK},
      {"granted one byte at a time",
       [&] {
         // Eight asynchronous reads of one byte make the socket go on reading until it holds the
         // whole reply, instead of judging a part of it.
         std::vector<ScriptedRead> reads;
         for (char c : granted) reads.push_back({Mode::kAsync, std::string(1, c)});
         return reads;
       }(),
       OK},
      {"first byte not zero", {{Mode::kSync, Bytes({4, 0x5A, 0, 0, 0, 0, 0, 0})}},
       ERR_SOCKS_CONNECTION_FAILED},
      {"rejected 0x5B", {{Mode::kSync, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})}},
       ERR_SOCKS_CONNECTION_FAILED},
      {"unreachable 0x5C", {{Mode::kSync, Bytes({0, 0x5C, 0, 0, 0, 0, 0, 0})}},
       ERR_SOCKS_CONNECTION_HOST_UNREACHABLE},
      {"identd 0x5D", {{Mode::kSync, Bytes({0, 0x5D, 0, 0, 0, 0, 0, 0})}},
       ERR_SOCKS_CONNECTION_FAILED},
      {"closed mid-reply", {{Mode::kSync, Bytes({0, 0x5A})}, {Mode::kAsync, "", 0}},
       ERR_CONNECTION_CLOSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto socket = Socks4();
    // Pieces of two bytes split the nine-byte request over five writes, so the socket has to carry
    // on from where the last write stopped.
    transport_->set_write_chunk(2);  // the request goes out in pieces
    for (const ScriptedRead& read : c.reads) transport_->AddRead(read);
    EXPECT_EQ(c.result, ConnectAndWait(socket.get()));
    EXPECT_EQ(Bytes({0x04, 0x01, 0x01, 0xBB, 0x0A, 0x01, 0x02, 0x03, 0x00}),
              transport_->written());
    EXPECT_EQ(c.result == OK, socket->IsConnected());
  }
  ASSERT_FALSE(resolver_.asked.empty());
  // A SOCKS4 request has room for four address bytes, so the socket must ask for IPv4 addresses.
  EXPECT_EQ(DnsQueryType::A, resolver_.asked.back().options->dns_query_type);
}

TEST_F(SOCKSSocketTest, Socks4ResolutionFailureIsReturned) {
  auto socket = Socks4();
  resolver_.answer.error = ERR_NAME_NOT_RESOLVED;
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, ConnectAndWait(socket.get()));
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, socket->GetResolveErrorInfo().error);
  // The name is resolved before anything is sent, so the proxy sees no part of a request.
  EXPECT_TRUE(transport_->written().empty());
}

TEST_F(SOCKSSocketTest, ConnectAfterHandshakeExchangesNothing) {
  auto socket = Socks4();
  transport_->AddRead({Mode::kSync, Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})});
  ASSERT_EQ(OK, ConnectAndWait(socket.get()));
  // Counted after the first handshake: the second Connect must add neither an event nor a byte,
  // and nine bytes is one request.
  size_t events = observer_.entries.size();
  EXPECT_EQ(OK, ConnectAndWait(socket.get()));
  EXPECT_EQ(9u, transport_->written().size());
  EXPECT_EQ(events, observer_.entries.size());
}

// Version 5, one method on offer, and that method is 0, no authentication.
std::string Greeting() { return Bytes({5, 1, 0}); }

// The host goes out as a name behind a one-byte length. "a.b" gives 03 and three characters, ten
// bytes in all; 255 characters give FF, the largest length that fits, and 5 + 255 + 2 = 262 bytes.
// The port comes last, high byte first.
TEST_F(SOCKSSocketTest, Socks5RequestBytes) {
  const std::string host255(255, 'h');
  struct Case {
    std::string host;
    uint16_t port;
    std::string request;
  };
  const Case cases[] = {
      {"a.b", 80, Bytes({5, 1, 0, 3, 3, 'a', '.', 'b', 0, 0x50})},
      {host255, 443,
       Bytes({5, 1, 0, 3, 0xFF}) + host255 + Bytes({0x01, 0xBB})},
  };
  for (const Case& c : cases) {
    SOCKS5ClientSocket socket(Transport(), HostAndPort(c.host, c.port),
                              TrafficAnnotation());
    transport_->set_write_chunk(4);
    transport_->AddRead({Mode::kSync, Bytes({5, 0})});
    transport_->AddRead({Mode::kAsync, Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80})});
    EXPECT_EQ(OK, ConnectAndWait(&socket));
    EXPECT_EQ(Greeting() + c.request, transport_->written());
  }
}

// A length of 256 does not fit in the request's single length byte. The check comes before the
// greeting, so not even those three bytes are written, and the log event tells this apart from a
// refusal by the proxy.
TEST_F(SOCKSSocketTest, Socks5HostOf256BytesFailsBeforeWriting) {
  SOCKS5ClientSocket socket(Transport(), HostAndPort(std::string(256, 'h'), 80),
                            TrafficAnnotation());
  EXPECT_EQ(ERR_SOCKS_CONNECTION_FAILED, ConnectAndWait(&socket));
  EXPECT_TRUE(transport_->written().empty());
  EXPECT_EQ(1u, observer_.Find(NetLogEventType::SOCKS_HOSTNAME_TOO_BIG).size());
}

TEST_F(SOCKSSocketTest, Socks5Replies) {
  struct Case {
    const char* name;
    std::vector<ScriptedRead> reads;
    int result;
    std::optional<NetLogEventType> event;
    const char* param = nullptr;
    int value = 0;
  };
  // Address type 4 means 16 address bytes, so the reply is 4 + 16 + 2 = 22 bytes, where an IPv4
  // reply has ten.
  const std::string ipv6_reply =
      Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 80});
  std::vector<ScriptedRead> one_by_one = {{Mode::kSync, Bytes({5, 0})}};
  for (char c : ipv6_reply) one_by_one.push_back({Mode::kAsync, std::string(1, c)});
  // The empty domain reply is 4 + 1 + 0 + 2 = 7 bytes. The malformed second replies stop at five
  // bytes and must be refused from those alone. A close by the proxy becomes
  // ERR_SOCKS_CONNECTION_FAILED, unlike SOCKS4's ERR_CONNECTION_CLOSED, but a transport error
  // passes through. A reserved byte that is not zero is logged as an unexpected version, even
  // though the version is 5.
  const Case cases[] = {
      {"IPv6 reply complete after 22 bytes",
       {{Mode::kSync, Bytes({5, 0})}, {Mode::kSync, ipv6_reply}}, OK, std::nullopt, nullptr, 0},
      {"one byte at a time", one_by_one, OK, std::nullopt, nullptr, 0},
      {"empty domain reply after 7 bytes",
       {{Mode::kSync, Bytes({5, 0})}, {Mode::kSync, Bytes({5, 0, 0, 3, 0, 0, 80})}},
       OK, std::nullopt, nullptr, 0},
      {"no acceptable method", {{Mode::kSync, Bytes({5, 0xFF})}},
       ERR_SOCKS_CONNECTION_FAILED, NetLogEventType::SOCKS_UNEXPECTED_AUTH,
       "method", 255},
      {"greeting of another version", {{Mode::kSync, Bytes({4, 0})}},
       ERR_SOCKS_CONNECTION_FAILED, NetLogEventType::SOCKS_UNEXPECTED_VERSION,
       "version", 4},
      {"reserved byte set",
       {{Mode::kSync, Bytes({5, 0})}, {Mode::kSync, Bytes({5, 0, 1, 1, 0})}},
       ERR_SOCKS_CONNECTION_FAILED, NetLogEventType::SOCKS_UNEXPECTED_VERSION,
       "version", 5},
      {"server error",
       {{Mode::kSync, Bytes({5, 0})}, {Mode::kSync, Bytes({5, 5, 0, 1, 0})}},
       ERR_SOCKS_CONNECTION_FAILED, NetLogEventType::SOCKS_SERVER_ERROR,
       "error_code", 5},
      {"unknown address type",
       {{Mode::kSync, Bytes({5, 0})}, {Mode::kSync, Bytes({5, 0, 0, 9, 0})}},
       ERR_SOCKS_CONNECTION_FAILED, NetLogEventType::SOCKS_UNKNOWN_ADDRESS_TYPE,
       "address_type", 9},
      {"closed during greeting", {{Mode::kAsync, "", 0}},
       ERR_SOCKS_CONNECTION_FAILED,
       NetLogEventType::SOCKS_UNEXPECTEDLY_CLOSED_DURING_GREETING, nullptr, 0},
      {"closed during handshake",
       {{Mode::kSync, Bytes({5, 0})}, {Mode::kSync, Bytes({5, 0})},
        {Mode::kSync, "", 0}},
       ERR_SOCKS_CONNECTION_FAILED,
       NetLogEventType::SOCKS_UNEXPECTEDLY_CLOSED_DURING_HANDSHAKE, nullptr, 0},
      {"transport error unchanged", {{Mode::kAsync, "", ERR_CONNECTION_RESET}},
       ERR_CONNECTION_RESET, std::nullopt, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the observer, and the count of one below holds only if it starts empty.
    observer_.entries.clear();
    SOCKS5ClientSocket socket(Transport(), HostAndPort("a.b", 80),
                              TrafficAnnotation());
    for (const ScriptedRead& read : c.reads) transport_->AddRead(read);
    EXPECT_EQ(c.result, ConnectAndWait(&socket));
    EXPECT_EQ(c.result == OK, socket.IsConnected());
    if (c.event) {
      auto found = observer_.Find(*c.event);
      ASSERT_EQ(1u, found.size());
      if (c.param) {
        EXPECT_EQ(c.value, base::DictFindInt(found[0]->params, c.param));
      }
    }
  }
}

TEST_F(SOCKSSocketTest, Socks5ReadWhenReadyIsNotOffered) {
  SOCKS5ClientSocket socket(Transport(), HostAndPort("a.b", 80),
                            TrafficAnnotation());
  auto buffer = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>(4));
  EXPECT_EQ(ERR_READ_IF_READY_NOT_IMPLEMENTED,
            socket.ReadWhenReady(buffer.get(), 4, NetCompletionCallback()));
}

// A synchronous failure ends "SOCKS5_CONNECT" with its error; an
// asynchronous one ends it bare, the failed phase event naming the error.
TEST_F(SOCKSSocketTest, Socks5EndEventCarriesTheErrorWhenSynchronous) {
  for (Mode mode : {Mode::kSync, Mode::kAsync}) {
    SCOPED_TRACE(mode == Mode::kSync ? "sync" : "async");
    observer_.entries.clear();
    SOCKS5ClientSocket socket(Transport(), HostAndPort("a.b", 80),
                              TrafficAnnotation());
    transport_->AddRead({mode, Bytes({5, 0xFF})});
    EXPECT_EQ(ERR_SOCKS_CONNECTION_FAILED, ConnectAndWait(&socket));
    auto ends = observer_.Find(NetLogEventType::SOCKS5_CONNECT,
                               NetLogEventPhase::END);
    ASSERT_EQ(1u, ends.size());
    const std::optional<int> error =
        base::DictFindInt(ends[0]->params, "net_error");
    if (mode == Mode::kSync) {
      EXPECT_EQ(ERR_SOCKS_CONNECTION_FAILED, error);
    } else {
      EXPECT_EQ(std::nullopt, error);
    }
    // The phase event names the error in both rounds, so the cause can be found even when the
    // outer event ends bare.
    auto greet = observer_.Find(NetLogEventType::SOCKS5_GREET_READ,
                                NetLogEventPhase::END);
    ASSERT_EQ(1u, greet.size());
    EXPECT_EQ(ERR_SOCKS_CONNECTION_FAILED,
              base::DictFindInt(greet[0]->params, "net_error"));
  }
}

// The job under mock time with scripted sockets.
class SOCKSConnectJobTest : public SOCKSSocketTest {
 protected:
  // The job's time comes from env_'s clock, so a timeout needs no real waiting. The resolver's
  // answer here is the proxy's address, not the destination's.
  SOCKSConnectJobTest() {
    common_.client_socket_factory = &factory_;
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
    resolver_.answer.groups = {test::Group({test::V4(9, 1080)})};
  }

  std::unique_ptr<SOCKSConnectJob> MakeJob(bool v5) {
    auto transport = std::make_shared<const TransportSocketParams>(
        HostAndPort("proxy.test", 1080), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, HostResolutionCallback(),
        std::set<std::string>());
    auto params = std::make_shared<const SOCKSSocketParams>(
        transport, v5, HostAndPort("dest.test", 80), NetworkAnonymizationKey(),
        TrafficAnnotation());
    return std::make_unique<SOCKSConnectJob>(NetRequestPriority::LOW,
                                             SocketTag(), &common_, params,
                                             &delegate_, nullptr);
  }

  struct Delegate : ConnectJobDelegate {
    void OnConnectJobComplete(int result, ConnectJob*) override {
      results.push_back(result);
    }
    void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                          base::SingleUseClosure, ConnectJob*) override {}
    std::vector<int> results;
  } delegate_;
  test::ScriptedSocketFactory factory_;
  ConnectJobCommonParams common_;
};

TEST_F(SOCKSConnectJobTest, ProxyOutOfReachIsProxyConnectionFailed) {
  // Both errors mean the proxy was not reached, and the job folds them into one, so a caller can
  // tell this from a proxy that refused the destination.
  for (int error : {ERR_CONNECTION_REFUSED, ERR_ADDRESS_UNREACHABLE}) {
    factory_.scripts = {{test::V4(9, 1080), {Mode::kSync, error}}};
    EXPECT_EQ(ERR_PROXY_CONNECTION_FAILED, MakeJob(true)->Connect());
  }
  // A proxy name that does not resolve is folded the same way; the resolver's own error remains
  // available from GetResolveErrorInfo().
  resolver_.answer.error = ERR_NAME_NOT_RESOLVED;
  auto job = MakeJob(false);
  EXPECT_EQ(ERR_PROXY_CONNECTION_FAILED, job->Connect());
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, job->GetResolveErrorInfo().error);
}

TEST_F(SOCKSConnectJobTest, HandshakeHas30Seconds) {
  // The proxy connects; its reply never comes.
  factory_.scripts = {{test::V4(9, 1080), {Mode::kAsync, OK}}};
  auto job = MakeJob(true);
  EXPECT_EQ(ERR_IO_PENDING, job->Connect());
  EXPECT_EQ(LoadState::CONNECTING, job->GetLoadState());
  env_.RunUntilIdle();
  EXPECT_TRUE(job->HasEstablishedConnection());
  // One microsecond short of 30 seconds nothing may be reported, and the last one brings the
  // timeout, so the limit is pinned from both sides.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(30) -
                     base::TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(delegate_.results.empty());
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(std::vector<int>{ERR_TIMED_OUT}, delegate_.results);
}

// Against the scripted python proxy on loopback, in front of its HTTP
// server.
class SOCKSLoopbackTest : public testing::Test {
 protected:
  void SetUp() override {
    // With exec, python replaces the shell that popen starts, so pclose in TearDown waits for
    // python itself.
    std::string command = "exec " + std::string(ZV_PYTHON3) + " " ZV_POOLS_TESTDATA_DIR
                                                     "/socks_peer.py";
    peer_ = popen(command.c_str(), "r");
    ASSERT_TRUE(peer_);
    // Reading the pid and the two ports also waits until the script has printed them. A script
    // that dies first yields fewer than three values and fails here.
    ASSERT_EQ(3, fscanf(peer_, "%d %hu %hu", &pid_, &http_port_, &socks_port_));
    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = resolver_.get();
    common_.net_log = &net_log_;
  }
  void TearDown() override {
    // The signal must come first, since pclose waits for the child to exit. TearDown runs even
    // when an assertion in SetUp failed, hence the checks: with pid_ still 0, kill would signal
    // the test's own process group.
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (peer_) pclose(peer_);
  }

  // The job's result, and with a socket the response to one GET.
  int Run(ProxyEndpointScheme scheme, uint16_t proxy_port,
          uint16_t destination_port, std::string* response) {
    return test::ConnectThroughSocksAndGet(&common_, scheme, proxy_port,
                                           "localhost", destination_port,
                                           response);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  // The real resolver answers "localhost" and literals itself.
  std::unique_ptr<HostResolver> resolver_ =
      HostResolver::CreateStandalone(nullptr, std::nullopt, "", false, false);
  ConnectJobCommonParams common_;
  FILE* peer_ = nullptr;
  int pid_ = 0;
  uint16_t http_port_ = 0;
  uint16_t socks_port_ = 0;
};

TEST_F(SOCKSLoopbackTest, GetThroughProxyAndFailures) {
  // Nothing listens on this port, so it serves both as a missing proxy and as a destination that
  // refuses.
  const uint16_t closed = test::UnusedLoopbackPort();
  struct Case {
    ProxyEndpointScheme scheme;
    bool proxy_listens;
    bool destination_listens;
    int result;
  };
  const Case cases[] = {
      {ProxyEndpointScheme::Socks4, true, true, OK},
      {ProxyEndpointScheme::Socks5, true, true, OK},
      {ProxyEndpointScheme::Socks4, true, false, ERR_SOCKS_CONNECTION_FAILED},
      {ProxyEndpointScheme::Socks5, true, false, ERR_SOCKS_CONNECTION_FAILED},
      {ProxyEndpointScheme::Socks5, false, true, ERR_PROXY_CONNECTION_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scheme));
    std::string response;
    EXPECT_EQ(c.result, Run(c.scheme, c.proxy_listens ? socks_port_ : closed,
                            c.destination_listens ? http_port_ : closed,
                            &response));
    if (c.result == OK) {
      // Position 0 means the response begins with the status line, so no byte of the SOCKS reply
      // was left in the stream.
      EXPECT_EQ(0u, response.find("HTTP/1.0 200 OK"));
      EXPECT_NE(std::string::npos, response.find("through the proxy"));
    }
  }
}

}  // namespace
}  // namespace net
