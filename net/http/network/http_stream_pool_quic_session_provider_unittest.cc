// The stream pool's QUIC attempts served by the network session's QUIC
// session pool, over the scripted QUIC library, racing TLS attempts over
// real loopback TCP (openssl s_server, or a listener that never answers).

#include "net/http/network/http_stream_pool_quic_session_provider.h"

#include <memory>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_basic_stream.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_key.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_test_util.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/quic/host_certificate_for_testing.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_session_pool.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

IPEndPoint V4(uint8_t last, uint16_t port) {
  return IPEndPoint(IPAddress(127, 0, 0, last), port);
}

class QuicSessionPoolProviderTest : public testing::Test {
 protected:
  QuicSessionPoolProviderTest() {
    env_ = std::make_unique<test::PoolSessionEnvironment>(
        &sockets_, &resolver_, nullptr, HttpNetworkSessionParams(),
        [this](HttpNetworkSessionContext& context) {
          context.quic_connection_factory = &connections_;
          context.quic_crypto_client_stream_factory = &crypto_;
          context.quic_clock = &clock_;
        });
  }
  ~QuicSessionPoolProviderTest() override {
    requests_.clear();
    env_.reset();
  }

  QuicSessionPool* quic_pool() { return env_->session()->quic_session_pool(); }

  // Starts a request straight to the stream pool.
  test::RecordingStreamDelegate* Request(const std::string& origin) {
    auto delegate = std::make_unique<test::RecordingStreamDelegate>();
    auto request = std::make_unique<HttpStreamRequest>(
        &unserved_helper_,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST),
        StreamType::HTTP_STREAM);
    test::RecordingStreamDelegate* raw = delegate.get();
    env_->pool()->RequestStream(
        request.get(), raw,
        HttpStreamPoolRequestInfo(
            url::SchemeHostPortTuple(url::CanonicalURL(origin)),
            PrivacyMode::kDisabled, NetworkAnonymizationKey(),
            SecureDnsPolicy::kAllow, false, AlternativeServiceInfo(),
            /*advertised_alt_svc_state=*/0, kAllAlpnProtocols, 0,
            ProxyDecision::Direct(), kInvalidNetworkHandle,
            SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST)),
        NetRequestPriority::MEDIUM, {}, true, true);
    requests_.push_back({std::move(delegate), std::move(request)});
    return raw;
  }

  // Runs the IO loop until `done` holds; the suite's time limit ends a
  // test that never gets there.
  template <typename Condition>
  static void RunUntil(Condition done) {
    while (!done()) base::RunLoop().RunUntilIdle();
  }

  // The newest QUIC session, once the attempt has made it.
  QuicClientSession* WaitForQuicSession() {
    RunUntil([this] { return !crypto_.sessions.empty(); });
    return static_cast<QuicClientSession*>(crypto_.sessions.back());
  }

  bool QuicBroken(const std::string& host, uint16_t port) {
    return env_->server_properties()->IsAlternativeServiceBroken(
        AlternativeService(NextProto::kProtoQUIC, host, port),
        NetworkAnonymizationKey());
  }

  static std::unique_ptr<test::OpensslServer> StartTlsServer() {
    return test::OpensslServer::Start(
        {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
         test::TlsTestFile("ec-leaf.key"), "-www"});
  }

  struct PendingRequest {
    std::unique_ptr<test::RecordingStreamDelegate> delegate;
    std::unique_ptr<HttpStreamRequest> request;
  };

  // A QUIC attempt stays fast for the whole test.
  ScopedStreamPoolParamsForTesting params_{
      {{"consistency_check", "strict"}, {"connection_attempt_delay", "1h"}}};
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  test::FakeQuicClock clock_;
  test::FakeCryptoClientStreamFactory crypto_;
  test::FakeQuicConnectionFactory connections_;
  test::ScriptedUdpSocketFactory sockets_;
  test::FakeEndpointResolver resolver_;
  test::UnservedRequestHelper unserved_helper_;
  std::unique_ptr<test::PoolSessionEnvironment> env_;
  std::vector<PendingRequest> requests_;
};

TEST_F(QuicSessionPoolProviderTest, SessionWantsATransportBackend) {
  EXPECT_TRUE(quic_pool()->can_create_sessions());
  test::PoolSessionEnvironment plain(&sockets_, &resolver_, nullptr);
  EXPECT_FALSE(plain.session()->quic_session_pool()->can_create_sessions());
  // Without a backend an https request never tries QUIC.
  EXPECT_EQ(nullptr, plain.pool()->quic_session_provider());
  EXPECT_NE(nullptr, env_->pool()->quic_session_provider());
}

// The TLS attempt can never finish; the QUIC handshake completes and the
// request gets a stream over the pool's new session. A second request is
// served by the same session without another connection.
TEST_F(QuicSessionPoolProviderTest, QuicWinsWithAStreamOverThePoolSession) {
  // Connects complete in the kernel's queue; the TLS handshake waits for
  // ever.
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  const std::string origin = "https://a.test:" + std::to_string(listener.port());
  resolver_.endpoints = {
      test::Endpoints({}, {V4(1, listener.port())}, {"h3", "http/1.1"})};
  test::RecordingStreamDelegate* first = Request(origin);
  QuicClientSession* session = WaitForQuicSession();
  EXPECT_EQ(1, connections_.connections_made);
  test::CompleteHandshake(session);
  RunUntil([first] { return first->outcomes > 0; });
  ASSERT_TRUE(first->stream) << first->error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(first->stream.get()));
  EXPECT_EQ(NextProto::kProtoQUIC,
            requests_.back().request->negotiated_protocol());
  EXPECT_EQ(1u, quic_pool()->num_all_sessions());
  EXPECT_EQ(0u, quic_pool()->num_session_attempt_owners())
      << "the attempt's request was served and its owner is gone";
  EXPECT_TRUE(quic_pool()->is_quic_known_to_work_on_current_network());

  test::RecordingStreamDelegate* second = Request(origin);
  RunUntil([second] { return second->outcomes > 0; });
  ASSERT_TRUE(second->stream);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(second->stream.get()));
  EXPECT_EQ(1, connections_.connections_made);
  EXPECT_FALSE(QuicBroken("a.test", listener.port()));
}

// A second host that resolves to the address of an existing session, and
// that the session's certificate covers, is served by that session: no
// new connection.
TEST_F(QuicSessionPoolProviderTest, AHostOnTheSameAddressSharesTheSession) {
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  const std::string port = std::to_string(listener.port());
  resolver_.endpoints = {
      test::Endpoints({}, {V4(1, listener.port())}, {"h3", "http/1.1"})};
  test::RecordingStreamDelegate* first = Request("https://a.test:" + port);
  QuicClientSession* session = WaitForQuicSession();
  QuicClientSession::ProofVerifyDetails details;
  details.cert_verify_result.verified_cert =
      test::MakeHostCertificate("provider_pool_cert", "DNS:a.test,DNS:b.test");
  session->OnVerifyDetails(details);
  test::CompleteHandshake(session);
  RunUntil([first] { return first->outcomes > 0; });
  ASSERT_TRUE(first->stream) << first->error.value_or(1);

  test::RecordingStreamDelegate* second = Request("https://b.test:" + port);
  RunUntil([second] { return second->outcomes > 0; });
  ASSERT_TRUE(second->stream) << second->error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(second->stream.get()));
  EXPECT_EQ(1, connections_.connections_made);
  QuicSessionKey b_key;
  b_key.server_id = QuicServerId("b.test", listener.port());
  EXPECT_TRUE(quic_pool()->HasActiveSession(b_key))
      << "the session now serves the second host too";
}

// The QUIC handshake cannot start: the request falls back to TLS over TCP
// (s_server), and QUIC is marked broken once TCP has served.
TEST_F(QuicSessionPoolProviderTest, FailedQuicFallsBackToTcpAndIsBroken) {
  auto server = StartTlsServer();
  ASSERT_TRUE(server);
  crypto_.outcome.connect_ok = false;
  // QUIC worked here before: TCP waits for the QUIC attempt, whose failure
  // lets it go.
  quic_pool()->set_is_quic_known_to_work_on_current_network(true);
  resolver_.endpoints = {
      test::Endpoints({}, {V4(1, server->port())}, {"h3", "http/1.1"})};
  test::RecordingStreamDelegate* delegate =
      Request("https://a.test:" + std::to_string(server->port()));
  RunUntil([delegate] { return delegate->outcomes > 0; });
  ASSERT_TRUE(delegate->stream) << delegate->error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<HttpBasicStream*>(delegate->stream.get()));
  EXPECT_EQ(1, connections_.connections_made);
  requests_.clear();
  RunUntil([this] { return env_->pool()->job_controller_count() == 0; });
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(QuicBroken("a.test", server->port()));
  QuicSessionKey key;
  key.server_id = QuicServerId("a.test", server->port());
  EXPECT_EQ(0, quic_pool()->GetTimeDelayForWaitingJob(key).InMicroseconds())
      << "a broken destination holds no TCP attempt back";
}

// TCP wins while the pool's session is still in its handshake; how that
// session then closes decides whether QUIC is broken for the destination.
TEST_F(QuicSessionPoolProviderTest, SessionClosingAfterTcpWon) {
  const struct {
    int net_error;
    bool broken;
  } cases[] = {{ERR_QUIC_HANDSHAKE_FAILED, true}, {ERR_NETWORK_CHANGED, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.net_error);
    // s_server serves one connection at a time: one server per case.
    auto server = StartTlsServer();
    ASSERT_TRUE(server);
    const std::string host = c.broken ? "broken.test" : "kept.test";
    resolver_.endpoints = {
      test::Endpoints({}, {V4(1, server->port())}, {"h3", "http/1.1"})};
    test::RecordingStreamDelegate* delegate =
        Request("https://" + host + ":" + std::to_string(server->port()));
    QuicClientSession* session = WaitForQuicSession();
    RunUntil([delegate] { return delegate->outcomes > 0; });
    ASSERT_TRUE(delegate->stream) << delegate->error.value_or(1);
    EXPECT_NE(nullptr, dynamic_cast<HttpBasicStream*>(delegate->stream.get()));
    requests_.clear();
    session->CloseSessionOnError(c.net_error, QUIC_HANDSHAKE_TIMEOUT,
                                 ConnectionCloseBehavior::kSilentClose);
    RunUntil([this] { return env_->pool()->job_controller_count() == 0; });
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(c.broken, QuicBroken(host, server->port()));
    env_->pool()->CloseIdleStreams("next case");
    crypto_.sessions.clear();
  }
}

// The provider's view of keys QUIC cannot serve.
TEST_F(QuicSessionPoolProviderTest, KeysWithoutQuic) {
  QuicSessionPoolProvider provider(quic_pool());
  const HttpStreamKey plain(url::SchemeHostPortTuple(url::CanonicalURL("http://a.test")),
                            PrivacyMode::kDisabled, NetworkAnonymizationKey(),
                            SecureDnsPolicy::kAllow, false);
  EXPECT_FALSE(provider.HasReusableSession(plain));
  EXPECT_EQ(nullptr, provider.CreateStream(plain));
  EXPECT_EQ(0, provider.GetWaitingDelay(plain).InMicroseconds());
  EXPECT_FALSE(provider.FindMatchingIpSession(
      plain, test::Endpoints({}, {V4(1, 443)}), {}));
}

}  // namespace
}  // namespace net
