// HTTP/2 CONNECT tunnels through the proxy connect job: node's http2
// module serves as an HTTPS proxy on loopback (certificates made now by
// openssl, verified through a test anchor) and pipes granted tunnels to
// a TCP echo server.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/dns/host_resolver.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/spdy_proxy_tunnels.h"
#include "net/spdy/spdy_session_pool.h"
#include "net/spdy/tls_peer_test_util.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"

namespace net {
namespace {

using test::LoopbackPeer;
using test::ReadOrEmpty;

class RecordingDelegate : public ConnectJobDelegate {
 public:
  void OnConnectJobComplete(int rv, ConnectJob*) override {
    result = rv;
    loop.Quit();
  }
  void OnNeedsProxyAuth(const HttpResponseInfo& response,
                        HttpAuthController* controller,
                        base::SingleUseClosure restart, ConnectJob*) override {
    challenges.push_back(response.headers);
    if (!answer) {
      result = ERR_PROXY_AUTH_REQUESTED;
      loop.Quit();
      return;
    }
    controller->ResetAuth(AuthCredentials{u"tunnel", u"secret"});
    std::move(restart).Run();
  }

  bool answer = true;
  int result = ERR_IO_PENDING;
  std::vector<std::shared_ptr<HttpResponseHeaders>> challenges;
  base::RunLoop loop;
};

using test::ExpectEcho;

class Http2ProxyTunnelTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("h2-proxy"));
    base::ThreadPool::CreateAndStartInstance("Http2ProxyTunnelTest");
    ASSERT_NO_FATAL_FAILURE(
        test::MakeTestCertificatesAndVerifier(dir_.GetPath(), &verifier_));
    ssl_context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &security_state_, &session_cache_);

    SpdySessionParams params;
    params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                               {SETTINGS_ENABLE_PUSH, 0},
                               {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                               {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
    params.transport_security_state = &security_state_;
    params.net_log = &net_log_;
    pool_ = std::make_unique<SpdySessionPool>(std::move(params),
                                              ssl_context_.get(), false, false);
    tunnels_ = std::make_unique<SpdyProxyTunnels>(pool_.get());

    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = resolver_.get();
    common_.net_log = &net_log_;
    common_.http_auth_cache = &auth_cache_;
    common_.http_auth_handler_factory = registry_.get();
    common_.ssl_client_context = ssl_context_.get();
    common_.spdy_session_pool = pool_.get();
    common_.http2_proxy_tunnels = tunnels_.get();
    common_.alpn_protos = {NextProto::kProtoHTTP2, NextProto::kProtoHTTP11};

    echo_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_NODE_PROGRAM, ZV_SPDY_TESTDATA "/tcp_echo_server.js",
              std::to_string(port)};
        },
        Path("echo.out"));
  }

  void TearDown() override {
    sockets_.clear();
    tunnels_.reset();
    pool_.reset();
    proxy_.Stop();
    echo_.Stop();
    ssl_context_.reset();
    verifier_.reset();
    if (base::ThreadPool::Get()) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
      base::ThreadPool::SetInstance(nullptr);
    }
  }

  base::FilePath Path(const std::string& name) const {
    return dir_.GetPath().Append(name);
  }

  void StartProxy(const std::string& mode) {
    proxy_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_NODE_PROGRAM, ZV_SPDY_TESTDATA "/h2_connect_proxy.js",
              std::to_string(port), Path("certs").Append("valid.crt").value(),
              Path("certs").Append("leaf.key").value(),
              Path("connects.log").value(), mode};
        },
        Path("proxy.out"));
  }

  std::vector<std::string> Connects() const {
    std::vector<std::string> lines;
    const std::string log = ReadOrEmpty(Path("connects.log"));
    size_t at = 0;
    while (at < log.size()) {
      size_t end = log.find('\n', at);
      lines.push_back(log.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }

  // A tunnelled job to the echo server through the proxy; the socket joins
  // `sockets_` on success.
  int Connect(RecordingDelegate& delegate) {
    ProxyChain chain(std::vector<ProxyEndpoint>{
        ProxyEndpoint(ProxyEndpointScheme::Https,
                      HostAndPort("127.0.0.1", proxy_.port()))});
    auto job = factory_.CreateConnectJob(
        /*using_ssl=*/false, HostAndPort("127.0.0.1", echo_.port()), chain,
        TrafficAnnotation(), /*force_tunnel=*/true, PrivacyMode::kDisabled,
        HostResolutionCallback(), NetRequestPriority::LOW, SocketTag(),
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, &common_,
        kInvalidNetworkHandle, &delegate);
    int rv = job->Connect();
    if (rv == ERR_IO_PENDING) {
      delegate.loop.Run();
      rv = delegate.result;
    }
    if (rv == OK) sockets_.push_back(job->TakeSocket());
    return rv;
  }

  std::string Target() const {
    return "target=127.0.0.1:" + std::to_string(echo_.port());
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  base::ScopedTempDir dir_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  std::unique_ptr<CertVerifier> verifier_;
  std::unique_ptr<SSLClientContext> ssl_context_;
  std::unique_ptr<HostResolver> resolver_ =
      HostResolver::CreateStandalone(nullptr, std::nullopt, "", false, false);
  HttpAuthCache auth_cache_{false};
  std::unique_ptr<HttpAuthSchemeRegistry> registry_ =
      HttpAuthHandlerFactory::CreateDefault();
  std::unique_ptr<SpdySessionPool> pool_;
  std::unique_ptr<SpdyProxyTunnels> tunnels_;
  ConnectJobCommonParams common_;
  ConnectJobFactory factory_;
  LoopbackPeer echo_;
  LoopbackPeer proxy_;
  std::vector<std::unique_ptr<StreamSocket>> sockets_;
};

TEST_F(Http2ProxyTunnelTest, TunnelsShareOneSessionAndCarryBytesBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartProxy("open"));
  RecordingDelegate first;
  ASSERT_EQ(OK, Connect(first)) << ReadOrEmpty(Path("proxy.out"));
  RecordingDelegate second;
  ASSERT_EQ(OK, Connect(second)) << ReadOrEmpty(Path("proxy.out"));
  EXPECT_EQ(std::vector<std::string>({"session=1 " + Target() + " status=200",
                                      "session=1 " + Target() + " status=200"}),
            Connects());
  // Interleaved on the one connection, each tunnel gets its own bytes;
  // the large write crosses several DATA frames and window updates.
  ExpectEcho(sockets_[0].get(), "first tunnel");
  ExpectEcho(sockets_[1].get(), "second tunnel");
  ExpectEcho(sockets_[0].get(), std::string(200000, 'x'));
  EXPECT_TRUE(sockets_[0]->IsConnected());
  // Their session has carried bytes: both tunnels count as used.
  EXPECT_TRUE(sockets_[0]->WasUsed());
  EXPECT_TRUE(sockets_[1]->WasUsed());
}

TEST_F(Http2ProxyTunnelTest, ProxyChallengeComesBackAndTheRetryUsesTheSession) {
  ASSERT_NO_FATAL_FAILURE(StartProxy("basic"));
  {
    RecordingDelegate delegate;
    delegate.answer = false;
    EXPECT_EQ(ERR_PROXY_AUTH_REQUESTED, Connect(delegate));
    ASSERT_EQ(1u, delegate.challenges.size());
    EXPECT_EQ(407, delegate.challenges[0]->response_code());
    EXPECT_EQ("Basic realm=\"h2proxy\"",
              delegate.challenges[0]->GetNormalizedHeader("proxy-authenticate"));
    // Only what authentication needs is kept of the proxy's answer.
    EXPECT_FALSE(
        delegate.challenges[0]->GetNormalizedHeader("x-proxy-detail"));
  }
  RecordingDelegate delegate;
  ASSERT_EQ(OK, Connect(delegate));
  EXPECT_EQ(1u, delegate.challenges.size());
  // The answer needs a new stream, on the same session.
  EXPECT_EQ(std::vector<std::string>({"session=1 " + Target() + " status=407",
                                      "session=1 " + Target() + " status=407",
                                      "session=1 " + Target() + " status=200"}),
            Connects());
  ExpectEcho(sockets_[0].get(), "after the challenge");
}

// Answers that do not grant the tunnel fail Connect, and nothing of the
// proxy's page reaches the caller; a stream closed while the tunnel is
// being set up completes Connect with the stream's status.
struct RefusalCase {
  const char* mode;
  const char* logged;
  int expected;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.mode; }

class Http2ProxyRefusalTest
    : public Http2ProxyTunnelTest,
      public testing::WithParamInterface<RefusalCase> {};

TEST_P(Http2ProxyRefusalTest, ConnectFails) {
  const RefusalCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartProxy(c.mode));
  RecordingDelegate delegate;
  EXPECT_EQ(c.expected, Connect(delegate)) << ReadOrEmpty(Path("proxy.out"));
  EXPECT_TRUE(delegate.challenges.empty());
  EXPECT_EQ(std::vector<std::string>({"session=1 " + Target() + " " +
                                      c.logged}),
            Connects());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Http2ProxyRefusalTest,
    testing::Values(
        RefusalCase{"status-302", "status=302", ERR_TUNNEL_CONNECTION_FAILED},
        RefusalCase{"status-500", "status=500", ERR_TUNNEL_CONNECTION_FAILED},
        RefusalCase{"reset", "status=reset", ERR_HTTP2_PROTOCOL_ERROR}));

// A proxy that resets the CONNECT stream and drops the connection straight
// after, with a FIN or a TCP reset: the RST_STREAM arrives first, so
// Connect reports the stream's status, not the connection's end.
class Http2ProxyDropTest : public Http2ProxyTunnelTest,
                           public testing::WithParamInterface<const char*> {};

TEST_P(Http2ProxyDropTest, TheResetStreamIsReadBeforeTheConnectionsEnd) {
  proxy_.StartOnFreePort(
      [&](uint16_t port) {
        return std::vector<std::string>{
            ZV_H2_PYTHON3, ZV_SPDY_TESTDATA "/h2_reset_then_drop_peer.py",
            std::to_string(port), Path("certs").Append("valid.crt").value(),
            Path("certs").Append("leaf.key").value(), GetParam()};
      },
      Path("proxy.out"));
  RecordingDelegate delegate;
  EXPECT_EQ(ERR_HTTP2_PROTOCOL_ERROR, Connect(delegate))
      << ReadOrEmpty(Path("proxy.out"));
}

INSTANTIATE_TEST_SUITE_P(Endings, Http2ProxyDropTest,
                         testing::Values("fin", "rst"));

// A read waiting for data gets what fits in its buffer; the rest stays
// queued for the next read.
TEST_F(Http2ProxyTunnelTest, ShortReadLeavesTheRestQueued) {
  ASSERT_NO_FATAL_FAILURE(StartProxy("ten-bytes"));
  RecordingDelegate delegate;
  ASSERT_EQ(OK, Connect(delegate));
  StreamSocket* socket = sockets_[0].get();
  test::TestCompletionCallback read;
  auto small = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>(4));
  ASSERT_EQ(ERR_IO_PENDING,
            socket->Read(small.get(), small->size(), read.callback()));
  // The proxy sends its ten bytes only once it has heard from us.
  test::TestCompletionCallback write;
  auto go = MakeNetBuffer<StringNetBuffer>("go");
  EXPECT_EQ(2, write.GetResult(socket->Write(go.get(), go->size(),
                                             write.callback(),
                                             TrafficAnnotation())));
  ASSERT_EQ(4, read.WaitForResult());
  EXPECT_EQ("0123", std::string(small->data(), 4));
  auto rest = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>(4096));
  ASSERT_EQ(6, socket->Read(rest.get(), rest->size(), read.callback()));
  EXPECT_EQ("456789", std::string(rest->data(), 6));
}

// END_STREAM from the proxy while a write waits for window: the write
// still completes in full, the socket's own END_STREAM follows its last
// byte, reads give the remaining data and then the end.
TEST_F(Http2ProxyTunnelTest, ProxyEndStreamWhileAWriteIsPending) {
  ASSERT_NO_FATAL_FAILURE(StartProxy("half-close"));
  RecordingDelegate delegate;
  ASSERT_EQ(OK, Connect(delegate));
  StreamSocket* socket = sockets_[0].get();
  // More than the proxy's initial stream window, so it cannot go at once.
  constexpr int kSize = 200000;
  test::TestCompletionCallback write;
  auto out = MakeNetBuffer<StringNetBuffer>(std::string(kSize, 'w'));
  ASSERT_EQ(ERR_IO_PENDING, socket->Write(out.get(), out->size(),
                                          write.callback(),
                                          TrafficAnnotation()));
  test::TestCompletionCallback read;
  std::string received;
  auto in = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>(4096));
  for (;;) {
    int n = read.GetResult(socket->Read(in.get(), in->size(), read.callback()));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    received.append(in->data(), n);
  }
  EXPECT_EQ("bye", received);
  EXPECT_EQ(kSize, write.WaitForResult());
  base::RunLoop().RunUntilIdle();
  // END_STREAM is out (and the stream may have closed behind it): no more
  // writes.
  auto late = MakeNetBuffer<StringNetBuffer>("late");
  const int rv = socket->Write(late.get(), late->size(), write.callback(),
                               TrafficAnnotation());
  EXPECT_TRUE(rv == ERR_CONNECTION_CLOSED || rv == ERR_SOCKET_NOT_CONNECTED)
      << ErrorCodeToString(rv);
  // A second tunnel on the same connection: by the time it is granted the
  // proxy has seen the first one's END_STREAM, after every written byte.
  RecordingDelegate second;
  ASSERT_EQ(OK, Connect(second));
  EXPECT_EQ(std::vector<std::string>({"session=1 " + Target() + " status=200",
                                      "received=" + std::to_string(kSize),
                                      "session=1 " + Target() + " status=200"}),
            Connects());
  ExpectEcho(sockets_[1].get(), "still usable");
}

}  // namespace
}  // namespace net
