// The HTTP proxy connect job and its HTTP/1.1 tunnel socket: against a
// scripted python3 proxy with canned answers, against squid and tinyproxy
// started from temporary configurations on loopback (and squid behind
// haproxy terminating TLS, an HTTPS proxy), and over scripted
// sockets on mock time for the time limits and the paths no real proxy
// reaches.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/process/launch.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_chain.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/socket/pools/http_proxy_client_socket.h"
#include "net/socket/pools/http_proxy_connect_job.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/socket/pools/connect_job_factory.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_client_session_cache.h"

namespace net {
namespace {

using test::FindProgram;
using test::LoopbackPeer;
using test::ReadOrEmpty;

// The scripted proxy's "tunnel:secret".
constexpr char kCredentialsHeader[] =
    "Proxy-Authorization: Basic dHVubmVsOnNlY3JldA==\r\n";

class FixedUserAgent : public HttpUserAgentSettings {
 public:
  std::string GetUserAgent() const override { return user_agent; }
  std::string user_agent;
};

// Answers every challenge with `credentials` (when set) and restarts.
class AnsweringDelegate : public ConnectJobDelegate {
 public:
  void OnConnectJobComplete(int rv, ConnectJob*) override {
    result = rv;
    loop.Quit();
  }
  void OnNeedsProxyAuth(const HttpResponseInfo& response,
                        HttpAuthController* controller,
                        base::SingleUseClosure restart, ConnectJob*) override {
    challenges.push_back(response.headers);
    had_challenge_details = response.auth_challenge.has_value();
    if (!answer) {
      result = ERR_PROXY_AUTH_REQUESTED;
      loop.Quit();
      return;
    }
    controller->ResetAuth(credentials);
    std::move(restart).Run();
  }

  bool answer = true;
  AuthCredentials credentials{u"tunnel", u"secret"};
  int result = ERR_IO_PENDING;
  std::vector<std::shared_ptr<HttpResponseHeaders>> challenges;
  bool had_challenge_details = false;
  base::RunLoop loop;
};

// The header names of `headers`, lower-cased, in order.
std::vector<std::string> HeaderNames(const HttpResponseHeaders& headers) {
  std::vector<std::string> names;
  size_t position = 0;
  std::string_view name;
  std::string_view value;
  while (headers.NextLine(&position, &name, &value)) {
    names.push_back(base::LowercaseAscii(name));
  }
  return names;
}

int64_t SampleCount(std::string_view histogram) {
  int64_t count = 0;
  for (const auto& [bucket, n] : base::GetHistogramSamplesForTesting(histogram))
    count += n;
  return count;
}

struct LoggedRequest {
  int conn = -1;
  std::string text;
};

// The requests the scripted proxy logged: "conn=N\n" and a header block.
std::vector<LoggedRequest> ParseLog(const std::string& log) {
  std::vector<LoggedRequest> requests;
  size_t at = 0;
  while (at < log.size()) {
    size_t line_end = log.find('\n', at);
    size_t block_end = log.find("\r\n\r\n", line_end);
    if (log.compare(at, 5, "conn=") != 0 || line_end == std::string::npos ||
        block_end == std::string::npos) {
      ADD_FAILURE() << "bad log at " << at << ":\n" << log;
      break;
    }
    requests.push_back({std::stoi(log.substr(at + 5, line_end - at - 5)),
                        log.substr(line_end + 1, block_end + 4 - line_end - 1)});
    at = block_end + 4;
  }
  return requests;
}

using test::ExpectEcho;

// Real sockets on loopback: the job goes through the connect-job factory to
// a proxy at 127.0.0.1.
class HttpProxyLoopbackTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.CreateUniqueTempDir("http-proxy"));
    // Proxies started as root switch to their own user, which must reach
    // the configuration and write its logs.
    if (geteuid() == 0) chmod(dir_.GetPath().value().c_str(), 0777);
    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = resolver_.get();
    common_.net_log = &net_log_;
    common_.http_auth_cache = auth_cache_.get();
    common_.http_auth_handler_factory = registry_.get();
    common_.http_user_agent_settings = &user_agent_;
  }

  base::FilePath Path(const std::string& name) const {
    return dir_.GetPath().Append(name);
  }

  void StartScriptedProxy(const std::string& scenario) {
    const std::string log = Path("requests.log").value();
    proxy_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_PYTHON3, "-u", ZV_POOLS_TESTDATA_DIR "/http_proxy_peer.py",
              std::to_string(port), scenario, log};
        },
        Path("proxy.out"));
  }

  std::vector<LoggedRequest> Requests() const {
    return ParseLog(ReadOrEmpty(Path("requests.log")));
  }

  // Runs a tunnelled job to `endpoint` through the HTTP proxy on
  // `proxy_port`; the socket goes to `socket_` on success.
  int Connect(const HostAndPort& endpoint, uint16_t proxy_port,
              AnsweringDelegate& delegate,
              ProxyEndpointScheme scheme = ProxyEndpointScheme::Http) {
    ProxyChain chain(
        {ProxyEndpoint(scheme, HostAndPort("127.0.0.1", proxy_port))});
    auto job = factory_.CreateConnectJob(
        /*using_ssl=*/false, endpoint, chain, TrafficAnnotation(),
        /*force_tunnel=*/true, PrivacyMode::kDisabled,
        HostResolutionCallback(), NetRequestPriority::LOW, SocketTag(),
        NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, &common_,
        kInvalidNetworkHandle, &delegate);
    int rv = job->Connect();
    if (rv == ERR_IO_PENDING) {
      delegate.loop.Run();
      rv = delegate.result;
    }
    if (rv == OK) socket_ = job->TakeSocket();
    return rv;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  std::unique_ptr<HostResolver> resolver_ =
      HostResolver::CreateStandalone(nullptr, std::nullopt, "", false, false);
  std::unique_ptr<HttpAuthCache> auth_cache_ =
      std::make_unique<HttpAuthCache>(false);
  std::unique_ptr<HttpAuthSchemeRegistry> registry_ =
      HttpAuthHandlerFactory::CreateDefault();
  FixedUserAgent user_agent_;
  ConnectJobCommonParams common_;
  ConnectJobFactory factory_;
  base::ScopedTempDir dir_;
  LoopbackPeer proxy_;
  std::unique_ptr<StreamSocket> socket_;
};

TEST_F(HttpProxyLoopbackTest, OddProxyAnswersFailTheTunnel) {
  struct Case {
    const char* scenario;
    uint16_t endpoint_port;
    int result;
  };
  const Case cases[] = {
      // Payload in the same read as the 200 came before the tunnel opened.
      {"payload", 443, ERR_TUNNEL_CONNECTION_FAILED},
      {"redirect", 443, ERR_TUNNEL_CONNECTION_FAILED},
      {"old-version", 443, ERR_TUNNEL_CONNECTION_FAILED},
      // Taken as HTTP/0.9 only for the default https port, then refused
      // by the version check; for any other port the parser refuses it.
      {"no-status", 443, ERR_TUNNEL_CONNECTION_FAILED},
      {"no-status", 8443, ERR_INVALID_HTTP_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + " " +
                 std::to_string(c.endpoint_port));
    ASSERT_NO_FATAL_FAILURE(StartScriptedProxy(c.scenario));
    AnsweringDelegate delegate;
    EXPECT_EQ(c.result, Connect(HostAndPort("example.test", c.endpoint_port),
                                proxy_.port(), delegate));
    EXPECT_TRUE(delegate.challenges.empty());
    proxy_.Stop();
  }
}

TEST_F(HttpProxyLoopbackTest, TunnelCarriesBytesBothWays) {
  ASSERT_NO_FATAL_FAILURE(StartScriptedProxy("tunnel"));
  struct Case {
    HostAndPort endpoint;
    std::string user_agent;
    std::string request;
  };
  const Case cases[] = {
      {HostAndPort("::1", 443), "zv-test/1.0",
       "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n"
       "Proxy-Connection: keep-alive\r\nUser-Agent: zv-test/1.0\r\n\r\n"},
      {HostAndPort("example.test", 8443), "",
       "CONNECT example.test:8443 HTTP/1.1\r\nHost: example.test:8443\r\n"
       "Proxy-Connection: keep-alive\r\n\r\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].request);
    user_agent_.user_agent = cases[i].user_agent;
    AnsweringDelegate delegate;
    ASSERT_EQ(OK, Connect(cases[i].endpoint, proxy_.port(), delegate));
    EXPECT_TRUE(delegate.challenges.empty());
    std::vector<LoggedRequest> requests = Requests();
    ASSERT_EQ(i + 1, requests.size());
    EXPECT_EQ(cases[i].request, requests.back().text);
    EXPECT_TRUE(socket_->IsConnected());
    EXPECT_EQ(0, socket_->NegotiatedProtocol());
    ExpectEcho(socket_.get(), "bytes through the tunnel");
    // Connect on an open tunnel sends nothing more.
    EXPECT_EQ(OK, socket_->Connect(NetCompletionCallback()));
    socket_->Disconnect();
    EXPECT_FALSE(socket_->IsConnected());
  }
}

TEST_F(HttpProxyLoopbackTest, KeepAliveChallengeRestartsOnTheSameConnection) {
  ASSERT_NO_FATAL_FAILURE(StartScriptedProxy("auth-keepalive"));
  AnsweringDelegate delegate;
  ASSERT_EQ(OK, Connect(HostAndPort("example.test", 443), proxy_.port(),
                        delegate));
  ASSERT_EQ(1u, delegate.challenges.size());
  EXPECT_TRUE(delegate.had_challenge_details);
  // Only the framing headers and the challenge reach the caller.
  EXPECT_EQ((std::vector<std::string>{"proxy-authenticate", "connection",
                                      "content-length"}),
            HeaderNames(*delegate.challenges[0]));
  EXPECT_EQ(407, delegate.challenges[0]->response_code());
  std::vector<LoggedRequest> requests = Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(0, requests[0].conn);
  EXPECT_EQ(0, requests[1].conn);
  EXPECT_EQ(std::string::npos, requests[0].text.find("Proxy-Authorization"));
  EXPECT_NE(std::string::npos, requests[1].text.find(kCredentialsHeader));
  ExpectEcho(socket_.get(), "after the challenge");
}

TEST_F(HttpProxyLoopbackTest, ReconnectionsAfterChallenges) {
  struct Case {
    const char* scenario;
    int result;
    std::vector<int> request_connections;
    size_t challenges;
  };
  const Case cases[] = {
      // "Connection: close": a new connection that carries the credentials.
      {"auth-close", OK, {0, 1}, 1},
      // The restart's CONNECT is reset: one reconnection.
      {"reset-once", OK, {0, 0, 1}, 1},
      // Reset again after the reconnection: the error is returned.
      {"reset-restart", ERR_CONNECTION_RESET, {0, 0, 1, 1}, 2},
      // The closed-connection reconnection does not use up the one
      // reconnection after a reset.
      {"close-then-reset-once", OK, {0, 1, 1, 2}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ASSERT_NO_FATAL_FAILURE(StartScriptedProxy(c.scenario));
    // Each case starts without the credentials an earlier one cached.
    auth_cache_ = std::make_unique<HttpAuthCache>(false);
    common_.http_auth_cache = auth_cache_.get();
    AnsweringDelegate delegate;
    EXPECT_EQ(c.result, Connect(HostAndPort("example.test", 443),
                                proxy_.port(), delegate));
    EXPECT_EQ(c.challenges, delegate.challenges.size());
    std::vector<int> connections;
    for (const LoggedRequest& request : Requests()) {
      connections.push_back(request.conn);
    }
    EXPECT_EQ(c.request_connections, connections)
        << ReadOrEmpty(Path("requests.log"));
    if (c.result == OK) ExpectEcho(socket_.get(), c.scenario);
    socket_.reset();
    proxy_.Stop();
    ASSERT_EQ(0, unlink(Path("requests.log").value().c_str()));
  }
}

TEST_F(HttpProxyLoopbackTest, FirstHopRefusalIsAProxyFailure) {
  const char kHistogram[] = "Net.HttpProxy.ConnectLatency.Http1.Http.Error";
  const int64_t before = SampleCount(kHistogram);
  AnsweringDelegate delegate;
  EXPECT_EQ(ERR_PROXY_CONNECTION_FAILED,
            Connect(HostAndPort("example.test", 443),
                    test::UnusedLoopbackPort(), delegate));
  EXPECT_EQ(before + 1, SampleCount(kHistogram));
}

// squid with basic_ncsa_auth and tinyproxy with BasicAuth, each tunnelling
// to a python3 echo server.
class HttpProxyRealProxyTest : public HttpProxyLoopbackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HttpProxyLoopbackTest::SetUp());
    echo_.StartOnFreePort(
        [&](uint16_t port) {
          return std::vector<std::string>{
              ZV_PYTHON3, "-u", ZV_POOLS_TESTDATA_DIR "/http_proxy_peer.py",
              std::to_string(port), "echo", Path("echo.log").value()};
        },
        Path("echo.out"));
  }

  // squid asking for Basic (basic_ncsa_auth over a password file) or, with
  // `ntlm`, NTLM through its fake helper, which accepts any identity.
  void StartSquid(bool ntlm = false) {
    const std::string squid = FindProgram("squid");
    ASSERT_FALSE(squid.empty()) << "squid is not installed";
    const std::string helper = ntlm ? "/usr/lib/squid/ntlm_fake_auth"
                                    : "/usr/lib/squid/basic_ncsa_auth";
    ASSERT_EQ(0, access(helper.c_str(), X_OK)) << helper;
    // The password file, its hash made now by openssl.
    ASSERT_NO_FATAL_FAILURE(RunToFile({"openssl", "passwd", "-apr1", "secret"},
                                      Path("hash")));
    ASSERT_TRUE(base::WriteFile(Path("htpasswd"),
                                "tunnel:" + ReadOrEmpty(Path("hash"))));
    chmod(Path("htpasswd").value().c_str(), 0644);
    proxy_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string dir = dir_.GetPath().value();
          const std::string conf =
              "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
              "pid_filename " + dir + "/squid.pid\n" +
              "cache_log " + dir + "/cache.log\n" +
              // Client port and status: which connection carried what.
              "logformat tunnel %>p %>Hs %rm\n" +
              "access_log stdio:" + dir + "/access.log tunnel\n" +
              "coredump_dir " + dir + "\n" +
              "cache deny all\ncache_mem 8 MB\nnetdb_filename none\n"
              "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n" +
              (ntlm ? "auth_param ntlm program " + helper + "\n" +
                          "auth_param ntlm children 2\n"
                    : "auth_param basic program " + helper + " " + dir +
                          "/htpasswd\nauth_param basic realm tunnel-test\n") +
              "acl authed proxy_auth REQUIRED\n"
              "http_access allow authed\nhttp_access deny all\n";
          EXPECT_TRUE(base::WriteFile(Path("squid.conf"), conf));
          chmod(Path("squid.conf").value().c_str(), 0644);
          return std::vector<std::string>{squid, "-N", "-f",
                                          Path("squid.conf").value()};
        },
        Path("squid.out"));
  }

  // Runs `argv` to its end (30 s at most), its output into `output`.
  static void RunToFile(const std::vector<std::string>& argv,
                        const base::FilePath& output) {
    int out = open(output.value().c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    base::LaunchOptions options;
    options.descriptor_remaps = {{out, STDOUT_FILENO}};
    base::Process process = base::LaunchProcess(argv, options);
    close(out);
    ASSERT_TRUE(process.IsValid()) << argv[0];
    int exit_code = -1;
    ASSERT_TRUE(process.WaitForExitWithTimeout(
        base::TimeDelta::FromSeconds(30), &exit_code));
    ASSERT_EQ(0, exit_code) << argv[0];
  }

  void StartTinyproxy() {
    const std::string tinyproxy = FindProgram("tinyproxy");
    ASSERT_FALSE(tinyproxy.empty()) << "tinyproxy is not installed";
    proxy_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string conf = "Port " + std::to_string(port) +
                                   "\nListen 127.0.0.1\nTimeout 30\n"
                                   "MaxClients 8\nBasicAuth tunnel secret\n";
          EXPECT_TRUE(base::WriteFile(Path("tinyproxy.conf"), conf));
          chmod(Path("tinyproxy.conf").value().c_str(), 0644);
          return std::vector<std::string>{tinyproxy, "-d", "-c",
                                          Path("tinyproxy.conf").value()};
        },
        Path("tinyproxy.out"));
  }

  // The CONNECT lines of squid's access log once there are `count`,
  // waiting at most 20 s (squid logs a tunnel when it closes; the
  // readiness probe's connection logs a line without a method).
  std::vector<std::string> WaitForConnectLines(size_t count) const {
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    std::vector<std::string> lines;
    while (base::MonotonicNow() < deadline) {
      lines.clear();
      for (std::string& line : base::SplitText(
               ReadOrEmpty(Path("access.log")), "\n",
               base::WhitespaceHandling::kTrimWhitespace,
               base::SplitResultMode::kDropEmpty)) {
        if (line.find(" CONNECT") != std::string::npos) lines.push_back(line);
      }
      if (lines.size() >= count) break;
      usleep(10 * 1000);
    }
    return lines;
  }

  LoopbackPeer echo_;
};

TEST_F(HttpProxyRealProxyTest, SquidChallengesThenTunnels) {
  ASSERT_NO_FATAL_FAILURE(StartSquid());
  AnsweringDelegate delegate;
  ASSERT_EQ(OK, Connect(HostAndPort("127.0.0.1", echo_.port()), proxy_.port(),
                        delegate))
      << ReadOrEmpty(Path("cache.log"));
  ASSERT_EQ(1u, delegate.challenges.size());
  EXPECT_EQ(407, delegate.challenges[0]->response_code());
  // squid keeps the connection and sends an HTML body (longer than one
  // drain read) with its challenge.
  EXPECT_TRUE(delegate.challenges[0]->IsKeepAlive());
  EXPECT_GT(delegate.challenges[0]->BodyLength().value_or(0),
            HttpProxyClientSocket::kDrainBodyBufferSize);
  EXPECT_FALSE(delegate.challenges[0]->JoinedValue("X-Squid-Error"));
  ExpectEcho(socket_.get(), "through squid");
  socket_.reset();
  // squid logs a tunnel when it closes: "<client port> <status> CONNECT".
  const std::vector<std::string> lines = WaitForConnectLines(2);
  ASSERT_EQ(2u, lines.size()) << ReadOrEmpty(Path("access.log"));
  const std::string port = lines[0].substr(0, lines[0].find(' '));
  EXPECT_EQ(port + " 407 CONNECT", lines[0]);
  EXPECT_EQ(port + " 200 CONNECT", lines[1]);
}

TEST_F(HttpProxyRealProxyTest, SquidWithWrongCredentialsAsksAgain) {
  ASSERT_NO_FATAL_FAILURE(StartSquid());
  // Answers the first challenge only; the second is handed up unanswered.
  struct OnceDelegate : AnsweringDelegate {
    void OnNeedsProxyAuth(const HttpResponseInfo& response,
                          HttpAuthController* controller,
                          base::SingleUseClosure restart,
                          ConnectJob* job) override {
      answer = challenges.empty();
      AnsweringDelegate::OnNeedsProxyAuth(response, controller,
                                          std::move(restart), job);
    }
  } once;
  once.credentials = AuthCredentials{u"tunnel", u"wrong"};
  EXPECT_EQ(ERR_PROXY_AUTH_REQUESTED,
            Connect(HostAndPort("127.0.0.1", echo_.port()), proxy_.port(),
                    once));
  EXPECT_EQ(2u, once.challenges.size());
}

// squid's fake NTLM helper answers the negotiate message with a challenge
// whose target-name offset lies far outside the message; the NTLM client
// refuses such a challenge, so the exchange stops after two rounds on the
// one connection.
TEST_F(HttpProxyRealProxyTest, SquidNtlmFakeChallengeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(StartSquid(/*ntlm=*/true));
  // The user is asked once; later NTLM rounds go on by themselves.
  struct NtlmDelegate : AnsweringDelegate {
    void OnNeedsProxyAuth(const HttpResponseInfo& response,
                          HttpAuthController* controller,
                          base::SingleUseClosure restart,
                          ConnectJob*) override {
      challenges.push_back(response.headers);
      if (response.auth_challenge) {
        ++asked;
        controller->ResetAuth(credentials);
      }
      std::move(restart).Run();
    }
    int asked = 0;
  } delegate;
  delegate.credentials = AuthCredentials{u"EXAMPLE\\alice", u"secret"};
  EXPECT_EQ(ERR_UNEXPECTED,
            Connect(HostAndPort("127.0.0.1", echo_.port()), proxy_.port(),
                    delegate));
  ASSERT_EQ(2u, delegate.challenges.size());
  EXPECT_EQ(1, delegate.asked);
  EXPECT_EQ("NTLM", delegate.challenges[0]->JoinedValue("Proxy-Authenticate"));
  EXPECT_TRUE(base::HasPrefix(
      delegate.challenges[1]->JoinedValue("Proxy-Authenticate").value_or(""),
      "NTLM TlRMTVNTUAAC"));
  const std::vector<std::string> lines = WaitForConnectLines(2);
  ASSERT_EQ(2u, lines.size()) << ReadOrEmpty(Path("access.log"));
  const std::string port = lines[0].substr(0, lines[0].find(' '));
  EXPECT_EQ(port + " 407 CONNECT", lines[0]);
  EXPECT_EQ(port + " 407 CONNECT", lines[1]);
}

TEST_F(HttpProxyRealProxyTest, TinyproxyChallengeReconnects) {
  ASSERT_NO_FATAL_FAILURE(StartTinyproxy());
  AnsweringDelegate delegate;
  ASSERT_EQ(OK, Connect(HostAndPort("127.0.0.1", echo_.port()), proxy_.port(),
                        delegate))
      << ReadOrEmpty(Path("tinyproxy.out"));
  ASSERT_EQ(1u, delegate.challenges.size());
  // tinyproxy closes after its 407: the job opens a new connection.
  EXPECT_FALSE(delegate.challenges[0]->IsKeepAlive());
  ExpectEcho(socket_.get(), "through tinyproxy");
}

// The verifier chain opens the user's certificate database on first use:
// before main, HOME and XDG_DATA_HOME point into a scratch directory so
// that it finds an empty one there rather than the user's.
class ScratchCertificateHome {
 public:
  ScratchCertificateHome() {
    if (!dir_.CreateUniqueTempDir("http-proxy-home")) return;
    const base::FilePath xdg = dir_.GetPath().Append("xdg");
    mkdir(xdg.value().c_str(), 0700);
    setenv("HOME", dir_.GetPath().value().c_str(), 1);
    setenv("XDG_DATA_HOME", xdg.value().c_str(), 1);
  }

 private:
  base::ScopedTempDir dir_;
};
const ScratchCertificateHome kScratchCertificateHome;

// An HTTPS proxy: haproxy in TCP mode terminates TLS with certificates made
// now by openssl and hands the stream to squid. The nested TLS job verifies
// haproxy through the default verifier chain, the test CA added as a trust
// anchor.
class HttpsProxyRealProxyTest : public HttpProxyRealProxyTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HttpProxyRealProxyTest::SetUp());
    haproxy_program_ = FindProgram("haproxy");
    ASSERT_FALSE(haproxy_program_.empty()) << "haproxy is not installed";
    ASSERT_EQ(0, mkdir(Path("certs").value().c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(RunToFile(
        {"sh", ZV_POOLS_TESTDATA_DIR "/make_https_proxy_certs.sh",
         Path("certs").value()},
        Path("certs.out")));
    const std::string ca_der = ReadOrEmpty(Path("certs").Append("ca.der"));
    pki::CertErrors errors;
    auto ca = pki::ParsedCertificate::CreateFromBytes(pki::der::Input(ca_der),
                                                      {}, &errors);
    ASSERT_TRUE(ca) << "the test CA does not parse";
    // The multi-threaded verifier runs the procedure on pool workers.
    base::ThreadPool::CreateAndStartInstance("HttpsProxyRealProxyTest");
    CertVerifyProcInstanceParams instance;
    instance.additional_trust_anchors.push_back(ca);
    verifier_ = MakeVerifierChain(CertVerifyProcImplParams(), instance);
    ssl_context_ = std::make_unique<SSLClientContext>(
        nullptr, verifier_.get(), &security_state_, &session_cache_);
    common_.ssl_client_context = ssl_context_.get();
    ASSERT_NO_FATAL_FAILURE(StartSquid());
  }
  void TearDown() override {
    socket_.reset();
    haproxy_.Stop();
    common_.ssl_client_context = nullptr;
    ssl_context_.reset();
    verifier_.reset();
    if (base::ThreadPool::Get()) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
      base::ThreadPool::SetInstance(nullptr);
    }
  }

  // haproxy in the foreground serving `bundle` (certificate and key) on a
  // free port and passing the bytes to squid. The empty "default" resolvers
  // section stands in for the one haproxy would otherwise make from
  // /etc/resolv.conf, with sockets to the machine's name servers (it warns
  // that the section has none).
  void StartHaproxy(const std::string& bundle) {
    haproxy_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string conf =
              "resolvers default\n"
              "defaults\n  mode tcp\n  timeout connect 5s\n"
              "  timeout client 30s\n  timeout server 30s\n"
              "frontend tls\n  bind 127.0.0.1:" +
              std::to_string(port) + " ssl crt " +
              Path("certs").Append(bundle).value() +
              "\n  default_backend squid\n"
              "backend squid\n  server squid 127.0.0.1:" +
              std::to_string(proxy_.port()) + "\n";
          EXPECT_TRUE(base::WriteFile(Path("haproxy.conf"), conf));
          return std::vector<std::string>{haproxy_program_, "-db", "-f",
                                          Path("haproxy.conf").value()};
        },
        Path("haproxy.out"));
  }

  std::string haproxy_program_;
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  std::unique_ptr<CertVerifier> verifier_;
  std::unique_ptr<SSLClientContext> ssl_context_;
  LoopbackPeer haproxy_;
};

TEST_F(HttpsProxyRealProxyTest, TlsProxyIsVerifiedBeforeTheTunnel) {
  struct Case {
    const char* bundle;
    int result;
  };
  const Case cases[] = {
      {"valid.pem", OK},
      {"expired.pem", ERR_PROXY_CERTIFICATE_INVALID},
      // Not issued by the test anchor.
      {"self.pem", ERR_PROXY_CERTIFICATE_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    ASSERT_NO_FATAL_FAILURE(StartHaproxy(c.bundle));
    // A fresh cache each time: no resumption of an earlier case's session.
    session_cache_.Flush();
    auth_cache_ = std::make_unique<HttpAuthCache>(false);
    common_.http_auth_cache = auth_cache_.get();
    AnsweringDelegate delegate;
    EXPECT_EQ(c.result,
              Connect(HostAndPort("127.0.0.1", echo_.port()), haproxy_.port(),
                      delegate, ProxyEndpointScheme::Https))
        << ReadOrEmpty(Path("haproxy.out"));
    if (c.result == OK) {
      // squid's Basic challenge came back through the TLS connection.
      ASSERT_EQ(1u, delegate.challenges.size());
      EXPECT_EQ(407, delegate.challenges[0]->response_code());
      ExpectEcho(socket_.get(), "through haproxy and squid");
    } else {
      // The proxy was refused before any CONNECT was sent.
      EXPECT_TRUE(delegate.challenges.empty());
    }
    socket_.reset();
    haproxy_.Stop();
  }
}

// Over scripted sockets, on mock time.
class HttpProxyConnectJobScriptedTest : public testing::Test {
 protected:
  HttpProxyConnectJobScriptedTest() {
    resolver_.answer.groups = {test::Group({test::V4(7, 3128)})};
    common_.client_socket_factory = &sockets_;
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
    common_.http_auth_cache = &auth_cache_;
    common_.http_auth_handler_factory = registry_.get();
  }

  std::shared_ptr<const HttpProxySocketParams> HttpParams(bool tunnel) {
    auto transport = std::make_shared<const TransportSocketParams>(
        HostAndPort("proxy.test", 3128), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, HostResolutionCallback(),
        std::set<std::string>());
    return std::make_shared<const HttpProxySocketParams>(
        transport, HostAndPort("example.test", 443),
        ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Http,
                                  HostAndPort("proxy.test", 3128))}),
        0, tunnel, TrafficAnnotation(), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, kInvalidNetworkHandle);
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::ScriptedSocketFactory sockets_;
  test::ScriptedHostResolver resolver_;
  HttpAuthCache auth_cache_{false};
  std::unique_ptr<HttpAuthSchemeRegistry> registry_ =
      HttpAuthHandlerFactory::CreateDefault();
  ConnectJobCommonParams common_;
};

struct RecordingDelegate : ConnectJobDelegate {
  void OnConnectJobComplete(int rv, ConnectJob*) override {
    results.push_back(rv);
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    ++auth_requests;
  }
  std::vector<int> results;
  int auth_requests = 0;
};

TEST_F(HttpProxyConnectJobScriptedTest, WithoutTunnelTheProxyConnectionIsTheResult) {
  RecordingDelegate delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          HttpParams(/*tunnel=*/false), &delegate, nullptr);
  EXPECT_FALSE(job.auth_controller_for_testing());
  EXPECT_EQ(LoadState::IDLE, job.GetLoadState());
  ASSERT_EQ(OK, job.Connect());
  std::unique_ptr<StreamSocket> socket = job.TakeSocket();
  ASSERT_TRUE(socket);
  EXPECT_EQ(sockets_.last_socket, socket.get());
  EXPECT_EQ("", sockets_.last_socket->written());
}

TEST_F(HttpProxyConnectJobScriptedTest, StalledProxyTimesOutAfterThirtySeconds) {
  RecordingDelegate delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          HttpParams(/*tunnel=*/true), &delegate, nullptr);
  ASSERT_TRUE(job.auth_controller_for_testing());
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  EXPECT_EQ(LoadState::ESTABLISHING_PROXY_TUNNEL, job.GetLoadState());
  EXPECT_TRUE(job.HasEstablishedConnection());
  EXPECT_EQ(0u, sockets_.last_socket->written().find(
                    "CONNECT example.test:443 HTTP/1.1\r\n"));
  env_.FastForwardBy(HttpProxyConnectJob::kTunnelStepTimeout -
                     base::TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(delegate.results.empty());
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(std::vector<int>{ERR_TIMED_OUT}, delegate.results);
}

TEST_F(HttpProxyConnectJobScriptedTest, ProxyErrorsByHop) {
  struct Case {
    size_t index;
    int result;
    int64_t histogram_delta;
  };
  const Case cases[] = {{0, ERR_PROXY_CONNECTION_FAILED, 1},
                        {1, ERR_CONNECTION_REFUSED, 0}};
  const char kHistogram[] = "Net.HttpProxy.ConnectLatency.Http1.Https.Error";
  ProxyChain chain({ProxyEndpoint(ProxyEndpointScheme::Https,
                                  HostAndPort("a.test", 443)),
                    ProxyEndpoint(ProxyEndpointScheme::Https,
                                  HostAndPort("b.test", 443))},
                   /*ip_protection_chain_id=*/1);
  ASSERT_TRUE(chain.IsValid());
  sockets_.scripts[test::V4(7, 3128)] = {test::Mode::kSync,
                                         ERR_CONNECTION_REFUSED};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto transport = std::make_shared<const TransportSocketParams>(
        HostAndPort("hop.test", 443), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, HostResolutionCallback(),
        std::set<std::string>());
    auto tls = std::make_shared<const SSLSocketParams>(
        transport, HostAndPort("hop.test", 443), SSLConfig(),
        NetworkAnonymizationKey());
    auto params = std::make_shared<const HttpProxySocketParams>(
        tls, HostAndPort("example.test", 443), chain, c.index, true,
        TrafficAnnotation(), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, kInvalidNetworkHandle);
    const int64_t before = SampleCount(kHistogram);
    RecordingDelegate delegate;
    HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                            params, &delegate, nullptr);
    EXPECT_EQ(c.result, job.Connect());
    EXPECT_EQ(before + c.histogram_delta, SampleCount(kHistogram));
  }
}

TEST_F(HttpProxyConnectJobScriptedTest, NestedProxyAuthNoticeFailsTheJob) {
  sockets_.scripts[test::V4(7, 3128)] = {test::Mode::kHang, OK};
  RecordingDelegate delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          HttpParams(/*tunnel=*/true), &delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  HttpResponseInfo response;
  bool restarted = false;
  job.OnNeedsProxyAuth(response, nullptr,
                       base::BindSingleUse([](bool* r) { *r = true; },
                                           &restarted),
                       nullptr);
  EXPECT_TRUE(delegate.results.empty());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{ERR_PROXY_AUTH_UNSUPPORTED}, delegate.results);
  EXPECT_EQ(0, delegate.auth_requests);
  EXPECT_FALSE(restarted);
}

// A tunnel socket whose connect and restart answer what the test says.
class FakeTunnelSocket : public ProxyClientSocket {
 public:
  struct Script {
    int connect_result = OK;
    int restart_result = OK;
    int connects = 0;
    int restarts = 0;
    std::vector<NetRequestPriority> priorities;
  };
  FakeTunnelSocket(Script* script, HttpAuthControllerRef controller)
      : script_(script), controller_(std::move(controller)) {
    response_.headers = std::make_shared<HttpResponseHeaders>(
        "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n");
  }
  const HttpResponseInfo* ConnectResponseInfo() const override {
    return &response_;
  }
  const HttpAuthControllerRef& TunnelAuthController() const override {
    return controller_;
  }
  int RestartTunnelWithAuth(NetCompletionCallback) override {
    ++script_->restarts;
    connected_ = script_->restart_result == OK;
    return script_->restart_result;
  }
  void SetTunnelPriority(NetRequestPriority priority) override {
    script_->priorities.push_back(priority);
  }
  int Connect(NetCompletionCallback) override {
    ++script_->connects;
    connected_ = script_->connect_result == OK;
    return script_->connect_result;
  }
  void Disconnect() override { connected_ = false; }
  bool IsConnected() const override { return connected_; }
  bool IsConnectedAndNoData() const override { return connected_; }
  int GetPeerAddress(IPEndPoint*) const override { return ERR_FAILED; }
  int GetLocalAddress(IPEndPoint*) const override { return ERR_FAILED; }
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override { return false; }
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(SSLInfo*) override { return false; }
  int64_t TotalReceivedBytes() const override { return 0; }
  void ApplyTag(const SocketTag&) override {}
  int Read(NetBuffer*, int, NetCompletionCallback) override {
    return ERR_IO_PENDING;
  }
  int Write(NetBuffer*, int buf_len, NetCompletionCallback,
            const TrafficAnnotation&) override {
    return buf_len;
  }
  int SetReceiveBufferSize(int32_t) override { return OK; }
  int SetSendBufferSize(int32_t) override { return OK; }

 private:
  Script* const script_;
  HttpAuthControllerRef controller_;
  HttpResponseInfo response_;
  SourcedNetLog net_log_;
  bool connected_ = false;
};

class FakeTunnelRequest : public ProxyTunnelRequest {
 public:
  explicit FakeTunnelRequest(FakeTunnelSocket::Script* script)
      : script_(script) {}
  std::unique_ptr<ProxyClientSocket> CreateTunnelSocket(
      const ProxyChain&, size_t, const std::string& user_agent,
      const HostAndPort& endpoint, const SourcedNetLog&,
      HttpAuthControllerRef controller) override {
    last_endpoint = endpoint;
    last_user_agent = user_agent;
    return std::make_unique<FakeTunnelSocket>(script_, std::move(controller));
  }
  HostAndPort last_endpoint;
  std::string last_user_agent;

 private:
  FakeTunnelSocket::Script* const script_;
};

// The HTTP/2 session pool side: sessions exist for the keys in `sessions`.
class FakeHttp2Tunnels : public Http2ProxyTunnels {
 public:
  bool LookupAvailableSession(const SpdySessionKey& key) override {
    looked_up.push_back(key);
    return has_session;
  }
  int CreateAvailableSessionFromSocket(const SpdySessionKey&,
                                       std::unique_ptr<StreamSocket>,
                                       const ConnectTiming&,
                                       const SourcedNetLog&) override {
    ++sessions_created;
    return OK;
  }
  int RequestStream(const SpdySessionKey&, const url::CanonicalURL& url,
                    NetRequestPriority priority, const SocketTag&,
                    const TrafficAnnotation&, NetCompletionCallback,
                    std::unique_ptr<ProxyTunnelRequest>* request) override {
    stream_urls.push_back(url.spec());
    stream_priorities.push_back(priority);
    *request = std::make_unique<FakeTunnelRequest>(&script);
    return stream_result;
  }
  bool has_session = true;
  int stream_result = OK;
  int sessions_created = 0;
  std::vector<SpdySessionKey> looked_up;
  std::vector<std::string> stream_urls;
  std::vector<NetRequestPriority> stream_priorities;
  FakeTunnelSocket::Script script;
};

class FakeQuicTunnels : public QuicProxyTunnels {
 public:
  int RequestSession(const QuicProxySessionParams& params,
                     const SourcedNetLog&, NetCompletionCallback callback,
                     std::unique_ptr<ProxyTunnelRequest>* request) override {
    sessions.push_back(params);
    *request = std::make_unique<FakeTunnelRequest>(&script);
    // The session arrives later.
    test::PostResult(std::move(callback), session_result);
    return ERR_IO_PENDING;
  }
  int RequestStream(ProxyTunnelRequest*, const TrafficAnnotation&,
                    NetCompletionCallback) override {
    ++streams;
    return OK;
  }
  int session_result = OK;
  int streams = 0;
  std::vector<QuicProxySessionParams> sessions;
  FakeTunnelSocket::Script script;
};

std::shared_ptr<const HttpProxySocketParams> HttpsParams() {
  auto transport = std::make_shared<const TransportSocketParams>(
      HostAndPort("proxy.test", 443), NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, HostResolutionCallback(),
      std::set<std::string>());
  auto tls = std::make_shared<const SSLSocketParams>(
      transport, HostAndPort("proxy.test", 443), SSLConfig(),
      NetworkAnonymizationKey());
  return std::make_shared<const HttpProxySocketParams>(
      tls, HostAndPort("example.test", 443),
      ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Https,
                                HostAndPort("proxy.test", 443))}),
      0, true, TrafficAnnotation(), NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, kInvalidNetworkHandle);
}

TEST_F(HttpProxyConnectJobScriptedTest, ExistingHttp2SessionCarriesTheTunnel) {
  FakeHttp2Tunnels http2;
  common_.http2_proxy_tunnels = &http2;
  RecordingDelegate delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          HttpsParams(), &delegate, nullptr);
  ASSERT_EQ(OK, job.Connect());
  // No TLS connection was made: the session was there.
  EXPECT_TRUE(sockets_.attempts.empty());
  EXPECT_EQ(0, http2.sessions_created);
  ASSERT_EQ(2u, http2.looked_up.size());
  EXPECT_EQ(HostAndPort("proxy.test", 443),
            http2.looked_up[0].host_port_pair());
  EXPECT_EQ(SessionUsage::kProxy, http2.looked_up[0].session_usage());
  EXPECT_TRUE(http2.looked_up[0].proxy_chain().is_direct());
  EXPECT_EQ(std::vector<std::string>{"https://example.test/"},
            http2.stream_urls);
  EXPECT_EQ(std::vector<NetRequestPriority>{NetRequestPriority::LOWEST},
            http2.stream_priorities);
  EXPECT_EQ(1, http2.script.connects);
  EXPECT_TRUE(job.TakeSocket());
}

TEST_F(HttpProxyConnectJobScriptedTest, TunnelErrorsAreMapped) {
  struct Case {
    int stream_result;
    int connect_result;
    int result;
  };
  const Case cases[] = {
      {ERR_BAD_SSL_CLIENT_AUTH_CERT, OK, ERR_PROXY_CONNECTION_FAILED},
      {ERR_CONNECTION_CLOSED, OK, ERR_CONNECTION_CLOSED},
      {OK, ERR_HTTP_1_1_REQUIRED, ERR_PROXY_HTTP_1_1_REQUIRED},
      {OK, ERR_BAD_SSL_CLIENT_AUTH_CERT, ERR_PROXY_CONNECTION_FAILED},
      {OK, ERR_TUNNEL_CONNECTION_FAILED, ERR_TUNNEL_CONNECTION_FAILED},
      {OK, ERR_PROXY_AUTH_UNSUPPORTED, ERR_PROXY_AUTH_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    FakeHttp2Tunnels http2;
    http2.stream_result = c.stream_result;
    http2.script.connect_result = c.connect_result;
    common_.http2_proxy_tunnels = &http2;
    RecordingDelegate delegate;
    HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                            HttpsParams(), &delegate, nullptr);
    EXPECT_EQ(c.result, job.Connect());
  }
}

TEST_F(HttpProxyConnectJobScriptedTest, ChallengeThroughTheDelegateThenRestart) {
  FakeHttp2Tunnels http2;
  http2.script.connect_result = ERR_PROXY_AUTH_REQUESTED;
  common_.http2_proxy_tunnels = &http2;
  struct Delegate : RecordingDelegate {
    void OnNeedsProxyAuth(const HttpResponseInfo& response,
                          HttpAuthController* controller,
                          base::SingleUseClosure restart,
                          ConnectJob*) override {
      ++auth_requests;
      code = response.headers->response_code();
      this->controller = controller;
      this->restart = std::move(restart);
    }
    int code = 0;
    HttpAuthController* controller = nullptr;
    base::SingleUseClosure restart;
  } delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          HttpsParams(), &delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  // The challenge is posted, not delivered inside Connect.
  EXPECT_EQ(0, delegate.auth_requests);
  env_.RunUntilIdle();
  ASSERT_EQ(1, delegate.auth_requests);
  EXPECT_EQ(407, delegate.code);
  EXPECT_EQ(job.auth_controller_for_testing().get(), delegate.controller);
  // The clock is stopped while the user answers.
  env_.FastForwardBy(base::TimeDelta::FromMinutes(5));
  EXPECT_TRUE(delegate.results.empty());
  std::move(delegate.restart).Run();
  EXPECT_EQ(0, http2.script.restarts);
  env_.RunUntilIdle();
  EXPECT_EQ(1, http2.script.restarts);
  EXPECT_EQ(std::vector<int>{OK}, delegate.results);
}

TEST_F(HttpProxyConnectJobScriptedTest, RestartReconnectsOnceAfterAClosedConnection) {
  FakeHttp2Tunnels http2;
  http2.script.connect_result = ERR_PROXY_AUTH_REQUESTED;
  http2.script.restart_result = ERR_CONNECTION_RESET;
  common_.http2_proxy_tunnels = &http2;
  struct Delegate : RecordingDelegate {
    void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                          base::SingleUseClosure restart,
                          ConnectJob*) override {
      ++auth_requests;
      std::move(restart).Run();
    }
  } delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          HttpsParams(), &delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  env_.RunUntilIdle();
  // Reset, one reconnection with a new challenge, reset again: returned.
  EXPECT_EQ(2, delegate.auth_requests);
  EXPECT_EQ(2, http2.script.connects);
  EXPECT_EQ(2, http2.script.restarts);
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_RESET}, delegate.results);
}

TEST_F(HttpProxyConnectJobScriptedTest, QuicProxyTunnel) {
  FakeQuicTunnels quic;
  common_.quic_proxy_tunnels = &quic;
  SSLConfig quic_config;
  quic_config.privacy_mode = PrivacyMode::kEnabled;
  ProxyChain chain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                  HostAndPort("q.test", 443))},
                   /*ip_protection_chain_id=*/1);
  ASSERT_TRUE(chain.IsValid());
  auto params = std::make_shared<const HttpProxySocketParams>(
      quic_config, HostAndPort("example.test", 443), chain, 0, true,
      TrafficAnnotation(), NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
      kInvalidNetworkHandle);
  RecordingDelegate delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          params, &delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  EXPECT_TRUE(job.HasEstablishedConnection());
  EXPECT_EQ(LoadState::ESTABLISHING_PROXY_TUNNEL, job.GetLoadState());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{OK}, delegate.results);
  ASSERT_EQ(1u, quic.sessions.size());
  EXPECT_EQ("q.test", quic.sessions[0].destination.host());
  EXPECT_EQ(PrivacyMode::kEnabled, quic.sessions[0].privacy_mode);
  EXPECT_EQ(NetRequestPriority::LOWEST, quic.sessions[0].priority);
  EXPECT_EQ("https://q.test/", quic.sessions[0].url.spec());
  EXPECT_EQ(1, quic.streams);
  EXPECT_EQ(1, quic.script.connects);
  EXPECT_TRUE(sockets_.attempts.empty());
}

TEST_F(HttpProxyConnectJobScriptedTest, PriorityReachesTheTunnel) {
  FakeHttp2Tunnels http2;
  http2.script.connect_result = ERR_PROXY_AUTH_REQUESTED;
  common_.http2_proxy_tunnels = &http2;
  RecordingDelegate delegate;
  HttpProxyConnectJob job(NetRequestPriority::LOW, SocketTag(), &common_,
                          HttpsParams(), &delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  job.ChangePriority(NetRequestPriority::HIGHEST);
  EXPECT_EQ(std::vector<NetRequestPriority>{NetRequestPriority::HIGHEST},
            http2.script.priorities);
}

TEST(ProxyClientSocketHelpersTest, ComposeConnectRequestReplacesInPlace) {
  HttpRequestHeaders extra;
  extra.Put("Proxy-Connection", "close");
  extra.Put("Proxy-Authorization", "Basic e30=");
  std::string line;
  HttpRequestHeaders headers;
  ComposeConnectRequest(HostAndPort("example.test", 443), "ua", extra, &line,
                        &headers);
  EXPECT_EQ("CONNECT example.test:443 HTTP/1.1\r\n", line);
  EXPECT_EQ(
      "Host: example.test:443\r\nProxy-Connection: close\r\n"
      "User-Agent: ua\r\nProxy-Authorization: Basic e30=\r\n\r\n",
      headers.ToWireText());
}

}  // namespace
}  // namespace net
