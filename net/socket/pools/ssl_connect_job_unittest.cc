#include "net/socket/pools/ssl_connect_job.h"

#include <memory>
#include <string>
#include <vector>

#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/fake_cert_verifier_for_testing.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/socket_factory.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"
#include "net/ssl/in_process_tls_server_for_testing.h"
#include "net/ssl/ssl_client_context.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

using test::OpensslServer;
using test::TlsTestFile;

class WaitingDelegate : public ConnectJobDelegate {
 public:
  void OnConnectJobComplete(int result, ConnectJob*) override {
    results.push_back(result);
    if (quit_) std::move(quit_).Run();
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {
    ADD_FAILURE() << "no proxy here";
  }
  int WaitForResult() {
    if (results.empty()) {
      base::RunLoop loop;
      quit_ = loop.QuitClosure();
      loop.Run();
    }
    return results.back();
  }
  std::vector<int> results;

 private:
  base::SingleUseClosure quit_;
};

class SSLConnectJobTest : public testing::Test {
 protected:
  SSLConnectJobTest() {
    common_.client_socket_factory = SocketFactory::GetDefault();
    common_.host_resolver = &resolver_;
    common_.net_log = &net_log_;
    common_.ssl_client_context = &context_;
  }

  // `ech` is the configuration DNS gives for the endpoint.
  std::unique_ptr<SSLConnectJob> MakeJob(uint16_t port,
                                         std::vector<uint8_t> ech = {}) {
    resolver_.answer.groups = {
        test::Group({IPEndPoint(IPAddress::IPv4Localhost(), port)},
                    {"http/1.1"}, std::move(ech))};
    auto transport = std::make_shared<const TransportSocketParams>(
        HostAndPort("localhost", port), NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, HostResolutionCallback(),
        std::set<std::string>{"http/1.1"});
    auto params = std::make_shared<const SSLSocketParams>(
        transport, HostAndPort("localhost", port), SSLConfig(),
        NetworkAnonymizationKey());
    return std::make_unique<SSLConnectJob>(NetRequestPriority::MEDIUM,
                                           SocketTag(), &common_, params,
                                           &delegate_, nullptr);
  }

  int Run(SSLConnectJob* job) {
    int rv = job->Connect();
    return rv == ERR_IO_PENDING ? delegate_.WaitForResult() : rv;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  NetLog net_log_;
  test::ScriptedHostResolver resolver_;
  FakeCertVerifier verifier_{OK};
  FakeTransportSecurityState security_state_;
  SSLClientSessionCache session_cache_{SSLClientSessionCache::Config()};
  SSLClientContext context_{nullptr, &verifier_, &security_state_,
                            &session_cache_};
  ConnectJobCommonParams common_;
  WaitingDelegate delegate_;
};

TEST_F(SSLConnectJobTest, HandshakeOverTcp) {
  auto server = OpensslServer::Start(
      {"-cert", TlsTestFile("ec-leaf.pem"), "-key", TlsTestFile("ec-leaf.key"),
       "-www"});
  ASSERT_TRUE(server);
  auto job = MakeJob(server->port());
  EXPECT_EQ(OK, Run(job.get()));
  EXPECT_TRUE(job->IsTlsError());  // the TLS phase was reached
  EXPECT_FALSE(job->connect_timing().tls_start.IsNull());
  EXPECT_LE(job->connect_timing().tls_start, job->connect_timing().tls_end);
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->IsConnected());
  SSLInfo info;
  EXPECT_TRUE(socket->GetTlsInfo(&info));
  EXPECT_TRUE(job->GetConnectionAttempts().empty());
}

TEST_F(SSLConnectJobTest, LowerFailureIsNotATlsError) {
  auto job = MakeJob(test::UnusedLoopbackPort());
  EXPECT_EQ(ERR_CONNECTION_REFUSED, Run(job.get()));
  EXPECT_FALSE(job->IsTlsError());
  EXPECT_FALSE(job->TakeSocket());
  EXPECT_TRUE(job->connect_timing().tls_start.IsNull());
  EXPECT_EQ(1u, job->GetConnectionAttempts().size());
}

TEST_F(SSLConnectJobTest, CertificateErrorKeepsTheSocket) {
  auto server = OpensslServer::Start(
      {"-cert", TlsTestFile("ec-leaf.pem"), "-key", TlsTestFile("ec-leaf.key"),
       "-www"});
  ASSERT_TRUE(server);
  FakeCertVerifier rejecting(ERR_CERT_AUTHORITY_INVALID);
  SSLClientContext context(nullptr, &rejecting, &security_state_, nullptr);
  common_.ssl_client_context = &context;
  auto job = MakeJob(server->port());
  EXPECT_EQ(ERR_CERT_AUTHORITY_INVALID, Run(job.get()));
  EXPECT_TRUE(job->IsTlsError());
  std::unique_ptr<StreamSocket> socket = job->TakeSocket();
  ASSERT_TRUE(socket);
  SSLInfo info;
  EXPECT_TRUE(socket->GetTlsInfo(&info));
  EXPECT_TRUE(info.cert);
  // Only a handshake-level failure restarts: one attempt.
  EXPECT_EQ(1u, job->GetConnectionAttempts().size());
  job.reset();
  common_.ssl_client_context = &context_;
}

// Connection-level handshake failures restart the job once; the second
// failure is final, and both attempts are recorded against the server.
TEST_F(SSLConnectJobTest, HandshakeFailuresRestartOnce) {
  const struct {
    const char* name;
    std::vector<std::string> argv;
    std::string marker;
    int expected;
  } kCases[] = {
      {"no common cipher",
       {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
        TlsTestFile("rsa-leaf.pem"), "-key", TlsTestFile("rsa-leaf.key"),
        "-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256", "-www"},
       "ACCEPT 127.0.0.1:",
       ERR_SSL_VERSION_OR_CIPHER_MISMATCH},
      {"reset during the handshake",
       {ZV_PYTHON3, std::string(ZV_TLS_TESTDATA_DIR) + "/scripted_tls_peer.py",
        "reset", "2"},
       "PORT ",
       ERR_CONNECTION_RESET},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto server = OpensslServer::StartCommand(c.argv, c.marker);
    ASSERT_TRUE(server);
    delegate_.results.clear();
    auto job = MakeJob(server->port());
    EXPECT_EQ(c.expected, Run(job.get()));
    const IPEndPoint peer(IPAddress::IPv4Localhost(), server->port());
    EXPECT_EQ((ConnectionAttempts{{peer, c.expected}, {peer, c.expected}}),
              job->GetConnectionAttempts());
    EXPECT_FALSE(job->TakeSocket());
    EXPECT_EQ(1u, delegate_.results.size());
  }
}

// DNS gives a configuration the server no longer has; the server's
// rejection carries its current one. The job reconnects once with it: the
// second connection is accepted, or (when the server changed its key
// again) ends the job with the rejection.
TEST_F(SSLConnectJobTest, EchRetryOnce) {
  const test::EchKey stale = test::EchKey::Make(1, "public.test");
  const test::EchKey current = test::EchKey::Make(2, "public.test");
  const test::EchKey next = test::EchKey::Make(3, "public.test");
  const struct {
    const char* name;
    std::vector<const test::EchKey*> server_keys;  // per connection
    int expected;
  } kCases[] = {
      {"retry accepted", {&current, &current}, OK},
      {"retry rejected too", {&current, &next}, ERR_ECH_NOT_NEGOTIATED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::InProcessTlsServerOptions options;
    options.cert_chain_file = TlsTestFile("ec-leaf.pem");
    options.key_file = TlsTestFile("ec-leaf.key");
    options.ech_keys = c.server_keys;
    options.connections = 2;
    auto server = test::InProcessTlsServer::Start(options);
    ASSERT_TRUE(server);
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    delegate_.results.clear();
    resolver_.asked.clear();
    auto job = MakeJob(server->port(), stale.config_list);
    EXPECT_EQ(c.expected, Run(job.get()));
    // The restart reconnects to the same endpoint without resolving.
    EXPECT_EQ(1u, resolver_.asked.size());
    EXPECT_EQ(1u, observer
                      .Find(NetLogEventType::
                                SSL_CONNECT_JOB_RESTART_WITH_ECH_CONFIG_LIST)
                      .size());
    std::unique_ptr<StreamSocket> socket = job->TakeSocket();
    EXPECT_EQ(c.expected == OK, socket != nullptr);
    if (socket) {
      SSLInfo info;
      ASSERT_TRUE(socket->GetTlsInfo(&info));
      EXPECT_TRUE(info.encrypted_client_hello);
    }
    net_log_.RemoveObserver(&observer);
    socket.reset();
    job.reset();
    server.reset();
  }
}

// Under mock time, over a scripted TCP socket whose peer never answers:
// the TCP stage has no limit of this job, the handshake has 30 s.
TEST(SSLConnectJobTimeoutTest, HandshakeLimit) {
  base::MockTimeEnvironment env;
  NetLog net_log;
  test::ScriptedSocketFactory factory;
  test::ScriptedHostResolver resolver;
  resolver.answer.groups = {test::Group({test::V4(1, 443)})};
  FakeCertVerifier verifier(OK);
  FakeTransportSecurityState security_state;
  SSLClientContext context(nullptr, &verifier, &security_state, nullptr);
  ConnectJobCommonParams common;
  common.client_socket_factory = &factory;
  common.host_resolver = &resolver;
  common.net_log = &net_log;
  common.ssl_client_context = &context;
  common.tick_clock = env.GetMockTickClock();
  auto transport = std::make_shared<const TransportSocketParams>(
      HostAndPort("a.test", 443), NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, HostResolutionCallback(),
      std::set<std::string>());
  WaitingDelegate delegate;
  SSLConnectJob job(NetRequestPriority::MEDIUM, SocketTag(), &common,
                    std::make_shared<const SSLSocketParams>(
                        transport, HostAndPort("a.test", 443), SSLConfig(),
                        NetworkAnonymizationKey()),
                    &delegate, nullptr);
  ASSERT_EQ(ERR_IO_PENDING, job.Connect());
  EXPECT_EQ(LoadState::SSL_HANDSHAKE, job.GetLoadState());
  env.FastForwardBy(SSLConnectJob::kHandshakeTimeout -
                    base::TimeDelta::FromMicroseconds(1));
  EXPECT_TRUE(delegate.results.empty());
  env.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(std::vector<int>{ERR_TIMED_OUT}, delegate.results);
}

TEST(SSLConnectJobParamsDeathTest, TlsInsideTlsIsRefused) {
  auto transport = std::make_shared<const TransportSocketParams>(
      HostAndPort("a.test", 443), NetworkAnonymizationKey(),
      SecureDnsPolicy::kAllow, HostResolutionCallback(),
      std::set<std::string>());
  auto inner = std::make_shared<const SSLSocketParams>(
      transport, HostAndPort("a.test", 443), SSLConfig(),
      NetworkAnonymizationKey());
  EXPECT_DEATH(SSLSocketParams(inner, HostAndPort("a.test", 443), SSLConfig(),
                               NetworkAnonymizationKey()),
               "");
}

}  // namespace
}  // namespace net
