// The job controller's QUIC alternative: an h3 entry in the server
// properties makes an alternative job that asks the network session's QUIC
// session pool (over the scripted QUIC library) while the main job, over
// real loopback TCP, waits for it.

#include "net/http/network/http_stream_factory_job_controller.h"

#include <poll.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_basic_stream.h"
#include "net/http/network/http_network_test_support.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/http_request_info.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/network/http_stream_pool_test_util.h"
#include "net/http/loopback_listener_test_support.h"
#include "net/proxy_resolution/configured_proxy_resolution_service.h"
#include "net/proxy_resolution/fixed_chain_resolution_service_for_testing.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/quic/quic_fake_library_for_testing.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_context.h"
#include "net/quic/quic_session_pool.h"
#include "net/quic/quic_session_request.h"
#include "net/http/network/http_stream_factory_job.h"
#include "net/http/websocket_handshake_stream_create_helper.h"
#include "net/proxy_resolution/proxy_chain_list.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/ssl/ssl_config.h"
#include "net/ssl/ssl_test_support.h"
#include "net/spdy/spdy_http_stream.h"
#include "net/spdy/spdy_session_pool.h"
#include "net/socket/pools/stream_socket_handle.h"

namespace net {
namespace {

// Whether a connection waits in the listener's queue.
bool HasPendingConnection(const test::LoopbackListener& listener) {
  pollfd fd = {listener.fd(), POLLIN, 0};
  return poll(&fd, 1, 0) == 1;
}

class QuicAlternativeJobTest : public testing::Test {
 protected:
  // With `scripted_resolver`, names resolve to what `dns_` answers, so a
  // test can give DNS HTTPS ALPN hints; else to their addresses only.
  void MakeSession(HttpNetworkSessionParams params = {},
                   bool scripted_resolver = false) {
    env_ = std::make_unique<test::SessionEnvironment>(
        params, nullptr, /*with_resolver=*/true, nullptr, nullptr, nullptr,
        nullptr, [this, scripted_resolver](HttpNetworkSessionContext& context) {
          context.client_socket_factory = &sockets_;
          context.quic_connection_factory = &connections_;
          context.quic_crypto_client_stream_factory = &crypto_;
          context.quic_clock = &clock_;
          if (scripted_resolver) context.host_resolver = &dns_;
          if (proxy_service_) context.proxy_resolution_service = proxy_service_.get();
          if (quic_context_) context.quic_context = quic_context_.get();
          context.user_agent = user_agent_;
        });
  }
  // 127.0.0.1:`port` with the ALPN hints `alpns`.
  void AnswerDns(uint16_t port, std::vector<std::string> alpns) {
    ResolvedEndpointGroup group;
    group.endpoints = {IPEndPoint(IPAddress(127, 0, 0, 1), port)};
    group.metadata.supported_protocol_alpns = std::move(alpns);
    dns_.answer.groups = {group};
  }
  // The stream and the request go before the session they use.
  ~QuicAlternativeJobTest() override {
    delegate_.stream.reset();
    request_.reset();
    env_.reset();
  }

  // Advertises h3 on the origin's own host and port (unless told not to),
  // then asks the factory for a stream.
  void RequestStream(uint16_t port, bool advertise = true) {
    origin_ = url::SchemeHostPortTuple(
        "https", "127.0.0.1", port,
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
    alternative_ = AlternativeService(NextProto::kProtoQUIC, "127.0.0.1", port);
    if (advertise) {
      properties()->SetAlternativeServices(
          origin_, NetworkAnonymizationKey(),
          {AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
              alternative_, base::WallTime::Max(), {kQuicVersionRfcV1})});
    }
    HttpRequestInfo info;
    info.url = url::CanonicalURL(origin_.Serialize() + "/");
    info.method = "GET";
    request_ = env_->session()->http_stream_factory()->RequestStream(
        info, NetRequestPriority::MEDIUM, {}, &delegate_,
        /*enable_ip_based_pooling=*/true,
        /*enable_alternative_services=*/true,
        SourcedNetLog::Make(env_->net_log(), NetLogSourceType::URL_REQUEST));
  }

  // Runs tasks until `done`; a condition still false after 60 s fails the
  // test instead of hanging it.
  template <typename Condition>
  static void RunUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the awaited condition never came";
        return;
      }
      base::RunLoop().RunUntilIdle();
    }
  }

  HttpServerProperties* properties() {
    return env_->session()->http_server_properties();
  }
  void FinishRequestAndControllers() {
    request_.reset();
    HttpStreamFactory* factory = env_->session()->http_stream_factory();
    RunUntil([factory] { return factory->num_job_controllers() == 0; });
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  test::FakeQuicClock clock_;
  test::FakeCryptoClientStreamFactory crypto_;
  test::FakeQuicConnectionFactory connections_;
  test::ScriptedUdpSocketFactory sockets_;
  test::ScriptedHostResolver dns_;
  std::unique_ptr<ProxyResolutionService> proxy_service_;
  std::unique_ptr<QuicContext> quic_context_;
  std::string user_agent_;
  std::unique_ptr<test::SessionEnvironment> env_;
  url::SchemeHostPortTuple origin_;
  AlternativeService alternative_;
  test::RecordingStreamDelegate delegate_;
  std::unique_ptr<HttpStreamRequest> request_;
};

// Answers every resolution with `result`: an error leaves the decision
// without chains; OK gives `chain`.
class ScriptedResolutionService : public ProxyResolutionService {
 public:
  ScriptedResolutionService(int result, ProxyChain chain)
      : result_(result), chain_(std::move(chain)) {}

  int ResolveProxyForUrl(const url::CanonicalURL&, std::string_view,
                         const NetworkAnonymizationKey&, ProxyDecision* decision,
                         NetCompletionCallback,
                         std::unique_ptr<ProxyResolveRequest>*,
                         const SourcedNetLog&, NetRequestPriority) override {
    if (result_ != OK) return result_;
    ProxyChainList list;
    list.AddProxyChain(chain_);
    decision->UseProxyList(list);
    return OK;
  }
  void ReportSuccess(const ProxyDecision&) override {}
  void SetProxyDelegate(ProxyDecisionDelegate*) override {}
  void OnShutdown() override {}
  void ClearBadProxies() override {}
  const BadProxyTable& BadProxies() const override { return bad_; }
  base::DictValue ProxyNetLogValues() override { return base::DictValue(); }
  bool CastToConfiguredService(ConfiguredProxyResolutionService**) override {
    return false;
  }

 private:
  const int result_;
  const ProxyChain chain_;
  BadProxyTable bad_;
};

// A request left without a proxy to use fails: the log still shows how the
// resolution ended (an empty chain when it failed), and the failure counts
// as direct in the proxy-type histogram, since no proxy was used.
TEST_F(QuicAlternativeJobTest, RequestWithoutAUsableProxy) {
  const ProxyChain quic_proxy({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                             HostAndPort("proxy.test", 443))},
                              /*ip_protection_chain_id=*/0);
  const struct {
    const char* name;
    int resolution;
    int error;
    std::string logged_chain;
  } cases[] = {
      {"resolution failed", ERR_MANDATORY_PROXY_CONFIGURATION_FAILED,
       ERR_MANDATORY_PROXY_CONFIGURATION_FAILED, ""},
      {"only a QUIC proxy without QUIC", OK, ERR_NO_SUPPORTED_PROXIES,
       quic_proxy.ToDebugString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    delegate_.error.reset();
    delegate_.outcomes = 0;
    request_.reset();
    env_.reset();
    proxy_service_ =
        std::make_unique<ScriptedResolutionService>(c.resolution, quic_proxy);
    HttpNetworkSessionParams without_quic;
    without_quic.enable_quic = false;
    MakeSession(without_quic);
    test::RecordingNetLogObserver observer;
    env_->net_log()->AddObserver(&observer, NetLogCaptureMode::kDefault);
    RequestStream(4433, /*advertise=*/false);
    EXPECT_EQ(0, delegate_.outcomes) << "the failure comes one task later";
    RunUntil([this] { return delegate_.outcomes > 0; });
    env_->net_log()->RemoveObserver(&observer);
    EXPECT_EQ(c.error, delegate_.error.value_or(OK));
    const auto resolved = observer.Find(
        NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_PROXY_SERVER_RESOLVED);
    ASSERT_EQ(1u, resolved.size());
    EXPECT_EQ(c.logged_chain,
              *base::DictFindString(resolved[0]->params, "proxy_chain"));
    const std::map<int64_t, int64_t> direct = {{1, 1}};
    EXPECT_EQ(direct,
              base::GetHistogramSamplesForTesting("Net.HttpJob.ProxyTypeFailed"));
    FinishRequestAndControllers();
  }
}

// A preconnect whose proxy cannot be resolved is over: its closure runs
// and its controller leaves the factory.
TEST_F(QuicAlternativeJobTest, PreconnectWithoutAProxyEnds) {
  proxy_service_ = std::make_unique<ScriptedResolutionService>(
      ERR_MANDATORY_PROXY_CONFIGURATION_FAILED, ProxyChain::Direct());
  MakeSession();
  HttpRequestInfo info;
  info.url = url::CanonicalURL("https://127.0.0.1:4433/");
  info.method = "GET";
  bool ended = false;
  HttpStreamFactory* factory = env_->session()->http_stream_factory();
  factory->PreconnectStreams(
      1, info, base::BindSingleUse([](bool* ended) { *ended = true; }, &ended));
  EXPECT_FALSE(ended) << "the failure comes one task later";
  base::RunLoop().RunUntilIdle();
  EXPECT_TRUE(ended);
  EXPECT_EQ(0u, factory->num_job_controllers());
}

// Where QUIC has worked, the main job is held back for one and a half
// round trips of the server (an hour here), but never more than three
// seconds, while the QUIC session is made; the alternative wins with a
// stream over the pool's session, and the main job never connects.
TEST_F(QuicAlternativeJobTest, AlternativeWinsWhileTheMainJobWaits) {
  MakeSession();
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  env_->session()->quic_session_pool()->set_is_quic_known_to_work_on_current_network(
      true);
  ServerNetworkStats stats;
  stats.srtt = base::TimeDelta::FromMinutes(40);
  properties()->SetServerNetworkStats(
      url::SchemeHostPortTuple("https", "127.0.0.1", listener.port(),
                               url::SchemeHostPortTuple::kAlreadyCanonicalized),
      NetworkAnonymizationKey(), stats);
  RequestStream(listener.port());
  RunUntil([this] { return !crypto_.sessions.empty(); });
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(HasPendingConnection(listener)) << "the main job waits";
  test::CompleteHandshake(
      static_cast<QuicClientSession*>(crypto_.sessions.back()));
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
  EXPECT_EQ(NextProto::kProtoQUIC, request_->negotiated_protocol());
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                   "Net.AlternateProtocolUsage")[1])
      << "won by the alternative on a new session";
  int64_t waits = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(
           "Net.HttpJob.MainJobWaitTimeWithoutAvailableSpdySession")) {
    waits += count;
  }
  EXPECT_EQ(1, waits) << "the main job's wait is recorded once";
  EXPECT_EQ(3000, base::SnapshotHistogramForTesting(
                      "Net.HttpJob.MainJobWaitTimeWithoutAvailableSpdySession")
                      ->sum())
      << "the hour is cut to the longest wait";
  FinishRequestAndControllers();
  EXPECT_FALSE(HasPendingConnection(listener));
  EXPECT_FALSE(
      properties()->IsAlternativeServiceBroken(alternative_, NetworkAnonymizationKey()));
  EXPECT_EQ(1u, env_->session()->quic_session_pool()->num_all_sessions());

  // The next request's alternative job is served by that session at once.
  delegate_.stream.reset();
  RequestStream(listener.port());
  RunUntil([this] { return delegate_.outcomes > 1; });
  ASSERT_TRUE(delegate_.stream);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                   "Net.AlternateProtocolUsage")[0])
      << "won by the alternative on an existing session";
  EXPECT_EQ(1, connections_.connections_made);
  FinishRequestAndControllers();
  EXPECT_FALSE(HasPendingConnection(listener));
}

// The session's parameter that holds the main job back for QUIC even when
// it could go at once over an available HTTP/2 session: switched off, such
// a main job is not held at all and serves the request on that session;
// on (the default), it waits the same bounded time as without the session.
TEST_F(QuicAlternativeJobTest, MainJobWithAnHttp2SessionWaitsOnlyWhenAsked) {
  for (const bool delay_with_spdy : {false, true}) {
    SCOPED_TRACE(delay_with_spdy);
    delegate_ = test::RecordingStreamDelegate();
    request_.reset();
    env_.reset();
    quic_context_ = std::make_unique<QuicContext>();
    quic_context_->params()->delay_main_job_with_available_spdy_session =
        delay_with_spdy;
    MakeSession();
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    test::LoopbackListener listener;
    ASSERT_GE(listener.fd(), 0);
    env_->session()->quic_session_pool()
        ->set_is_quic_known_to_work_on_current_network(true);
    ServerNetworkStats stats;
    stats.srtt = base::TimeDelta::FromMinutes(40);
    const url::SchemeHostPortTuple origin(
        "https", "127.0.0.1", listener.port(),
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
    properties()->SetServerNetworkStats(origin, NetworkAnonymizationKey(),
                                        stats);
    // The main job's HTTP/2 session for the origin is already there.
    auto handle = std::make_unique<test::BareSocketHandle>();
    handle->SetSocket(std::make_unique<test::IdleH2Socket>(
        IPEndPoint(IPAddress(127, 0, 0, 1), listener.port())));
    base::WeakHandle<SpdySession> spdy_session;
    ASSERT_EQ(OK,
              env_->session()->spdy_session_pool()
                  ->CreateAvailableSessionFromSocketHandle(
                      SpdySessionKey(HostAndPort("127.0.0.1", listener.port()),
                                     PrivacyMode::kDisabled,
                                     ProxyChain::Direct(),
                                     SessionUsage::kDestination, SocketTag(),
                                     NetworkAnonymizationKey(),
                                     SecureDnsPolicy::kAllow, false),
                      std::move(handle), SourcedNetLog(), &spdy_session,
                      std::nullopt, SessionCreationInitiator::kOther));
    RequestStream(listener.port());
    RunUntil([this] { return !crypto_.sessions.empty(); });
    base::RunLoop().RunUntilIdle();
    const auto wait = base::SnapshotHistogramForTesting(
        "Net.HttpJob.MainJobWaitTimeWithAvailableSpdySession");
    ASSERT_TRUE(wait);
    EXPECT_EQ(1, wait->TotalCount());
    EXPECT_EQ(delay_with_spdy ? 3000 : 0, wait->sum());
    EXPECT_TRUE(base::GetHistogramSamplesForTesting(
                    "Net.HttpJob.MainJobWaitTimeWithoutAvailableSpdySession")
                    .empty());
    if (!delay_with_spdy) {
      // The main job went at once and won on the HTTP/2 session.
      RunUntil([this] { return delegate_.outcomes > 0; });
      ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
      EXPECT_NE(nullptr, dynamic_cast<SpdyHttpStream*>(delegate_.stream.get()));
      // The orphaned alternative ends once its handshake is done.
      test::CompleteHandshake(
          static_cast<QuicClientSession*>(crypto_.sessions.back()));
    } else {
      EXPECT_EQ(0, delegate_.outcomes) << "the main job still waits";
      test::CompleteHandshake(
          static_cast<QuicClientSession*>(crypto_.sessions.back()));
      RunUntil([this] { return delegate_.outcomes > 0; });
      ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
      EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
    }
    EXPECT_FALSE(HasPendingConnection(listener)) << "no new TCP connection";
    delegate_.stream.reset();
    FinishRequestAndControllers();
  }
}

// Where QUIC has not been seen to work the main job does not wait once the
// alternative's host is resolved: it connects while the QUIC handshake
// runs, and the QUIC session still wins the race.
TEST_F(QuicAlternativeJobTest, MainJobGoesOnWhereQuicIsNotKnownToWork) {
  MakeSession();
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  RequestStream(listener.port());
  RunUntil([this] { return !crypto_.sessions.empty(); });
  RunUntil([&listener] { return HasPendingConnection(listener); });
  test::CompleteHandshake(
      static_cast<QuicClientSession*>(crypto_.sessions.back()));
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
  FinishRequestAndControllers();
}

// The QUIC handshake cannot start: the main job goes on and serves the
// request over TLS (openssl s_server); once the request is over the QUIC
// alternative is broken with the handshake's error.
TEST_F(QuicAlternativeJobTest, FailedAlternativeLetsTheMainJobServe) {
  MakeSession();
  auto server = test::OpensslServer::Start(
      {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
       test::TlsTestFile("ec-leaf.key"), "-www"});
  ASSERT_TRUE(server);
  crypto_.outcome.connect_ok = false;
  RequestStream(server->port());
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<HttpBasicStream*>(delegate_.stream.get()));
  EXPECT_EQ(1, connections_.connections_made);
  FinishRequestAndControllers();
  EXPECT_TRUE(
      properties()->IsAlternativeServiceBroken(alternative_, NetworkAnonymizationKey()));
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                   "Net.AlternateServiceFailed")[-ERR_QUIC_HANDSHAKE_FAILED]);
}

HttpNetworkSessionParams WithDnsHttpsAlpn() {
  HttpNetworkSessionParams params;
  params.use_dns_https_svcb_alpn = true;
  return params;
}

// With DNS HTTPS ALPN in use and no alternative service stored, a job tries
// QUIC to the origin itself beside the main job; its new session wins.
TEST_F(QuicAlternativeJobTest, DnsAlpnH3JobWinsOnANewSession) {
  MakeSession(WithDnsHttpsAlpn(), /*scripted_resolver=*/true);
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  AnswerDns(listener.port(), {"h3", "h2"});
  // Answered later, so the job hears when the origin was resolved.
  dns_.answer.mode = test::Mode::kAsync;
  RequestStream(listener.port(), /*advertise=*/false);
  RunUntil([this] { return !crypto_.sessions.empty(); });
  test::CompleteHandshake(
      static_cast<QuicClientSession*>(crypto_.sessions.back()));
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                   "Net.AlternateProtocolUsage")[6])
      << "won by the DNS-ALPN-H3 job on a new session";
  EXPECT_FALSE(request_->dns_resolution_start_time_override().IsNull())
      << "the job's resolution of the origin is the request's DNS time";
  EXPECT_LE(request_->dns_resolution_start_time_override(),
            request_->dns_resolution_end_time_override());
  FinishRequestAndControllers();
}

// The DNS-ALPN-H3 job's handshake fails while the main job serves over TLS
// (openssl s_server): QUIC to the origin is then broken. Without DNS HTTPS
// ALPN no such job runs.
TEST_F(QuicAlternativeJobTest, FailedDnsAlpnH3JobMarksTheOriginBroken) {
  for (const bool dns_https_alpn : {true, false}) {
    SCOPED_TRACE(dns_https_alpn ? "DNS HTTPS ALPN" : "no DNS HTTPS ALPN");
    delegate_.stream.reset();
    request_.reset();
    env_.reset();
    MakeSession(dns_https_alpn ? WithDnsHttpsAlpn() : HttpNetworkSessionParams(),
                /*scripted_resolver=*/true);
    auto server = test::OpensslServer::Start(
        {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
         test::TlsTestFile("ec-leaf.key"), "-www"});
    ASSERT_TRUE(server);
    AnswerDns(server->port(), {"h3", "http/1.1"});
    crypto_.outcome.connect_ok = false;
    const int made_before = connections_.connections_made;
    const int failed_before = static_cast<int>(base::GetHistogramSamplesForTesting(
        "Net.AlternateServiceForDnsAlpnH3Failed")[-ERR_QUIC_HANDSHAKE_FAILED]);
    RequestStream(server->port(), /*advertise=*/false);
    RunUntil([this] { return delegate_.outcomes > 0; });
    ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
    EXPECT_NE(nullptr, dynamic_cast<HttpBasicStream*>(delegate_.stream.get()));
    FinishRequestAndControllers();
    EXPECT_EQ(dns_https_alpn ? 1 : 0, connections_.connections_made - made_before);
    EXPECT_EQ(dns_https_alpn, properties()->IsAlternativeServiceBroken(
                                  alternative_, NetworkAnonymizationKey()));
    EXPECT_EQ(dns_https_alpn ? failed_before + 1 : failed_before,
              base::GetHistogramSamplesForTesting(
                  "Net.AlternateServiceForDnsAlpnH3Failed")
                  [-ERR_QUIC_HANDSHAKE_FAILED]);
    delegate_.outcomes = 0;
  }
}

// A preconnect to an origin with a QUIC alternative warms the alternative:
// the QUIC session is made and then serves a request at once.
TEST_F(QuicAlternativeJobTest, PreconnectMakesTheQuicSession) {
  MakeSession();
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  origin_ = url::SchemeHostPortTuple(
      "https", "127.0.0.1", listener.port(),
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
  properties()->SetAlternativeServices(
      origin_, NetworkAnonymizationKey(),
      {AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
          AlternativeService(NextProto::kProtoQUIC, "127.0.0.1", listener.port()),
          base::WallTime::Max(), {kQuicVersionRfcV1})});
  const int made_before = connections_.connections_made;
  HttpRequestInfo info;
  info.url = url::CanonicalURL(origin_.Serialize() + "/");
  info.method = "GET";
  env_->session()->http_stream_factory()->PreconnectStreams(1, info, {});
  RunUntil([this, made_before] {
    return connections_.connections_made > made_before;
  });
  auto* session = static_cast<QuicClientSession*>(crypto_.sessions.back());
  test::CompleteHandshake(session);
  HttpStreamFactory* factory = env_->session()->http_stream_factory();
  RunUntil([factory] { return factory->num_job_controllers() == 0; });
  EXPECT_TRUE(env_->session()->quic_session_pool()->HasActiveSession(
      session->session_key()));
  EXPECT_FALSE(HasPendingConnection(listener))
      << "the preconnect went to the alternative only";
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                   "Net.SessionCreate.Quic.HasTrafficAnnotation")[0])
      << "a new QUIC session without an annotation";
  EXPECT_TRUE(base::GetHistogramSamplesForTesting(
                  "Net.SessionCreate.Spdy.HasTrafficAnnotation")
                  .empty());
}

// A preconnect with DNS HTTPS ALPN in use runs as a DNS-ALPN-H3 preconnect.
// An address record without hints gives the QUIC pool no version, so the
// QUIC preconnect ends with -811 and the plain backup preconnect connects
// over TCP instead; with an h3 hint the QUIC session is made and TCP is
// never tried.
TEST_F(QuicAlternativeJobTest, DnsAlpnH3PreconnectFallsBackOnNoMatchingAlpn) {
  for (const bool h3_hint : {false, true}) {
    SCOPED_TRACE(h3_hint ? "h3 hint" : "address record");
    env_.reset();
    MakeSession(WithDnsHttpsAlpn(), /*scripted_resolver=*/true);
    test::LoopbackListener listener;
    ASSERT_GE(listener.fd(), 0);
    AnswerDns(listener.port(),
              h3_hint ? std::vector<std::string>{"h3"} : std::vector<std::string>{});
    const int made_before = connections_.connections_made;
    HttpRequestInfo info;
    info.url = url::CanonicalURL("https://127.0.0.1:" +
                                 std::to_string(listener.port()) + "/");
    info.method = "GET";
    env_->session()->http_stream_factory()->PreconnectStreams(1, info, {});
    HttpStreamFactory* factory = env_->session()->http_stream_factory();
    if (h3_hint) {
      RunUntil([this, made_before] {
        return connections_.connections_made > made_before;
      });
      test::CompleteHandshake(
          static_cast<QuicClientSession*>(crypto_.sessions.back()));
    }
    // The backup's TLS handshake waits on the listener, which never
    // accepts: its connect is what shows.
    RunUntil([factory, &listener, h3_hint] {
      return h3_hint ? factory->num_job_controllers() == 0
                     : HasPendingConnection(listener);
    });
    EXPECT_EQ(h3_hint ? 1 : 0, connections_.connections_made - made_before);
    EXPECT_EQ(!h3_hint, HasPendingConnection(listener))
        << "the backup preconnect connects over TCP only after -811";
  }
}

// Without a transport backend an h3 entry makes no alternative job: the
// main job alone serves.
TEST_F(QuicAlternativeJobTest, NoAlternativeJobWithoutABackend) {
  env_ = std::make_unique<test::SessionEnvironment>();
  auto server = test::OpensslServer::Start(
      {"-cert", test::TlsTestFile("ec-leaf.pem"), "-key",
       test::TlsTestFile("ec-leaf.key"), "-www"});
  ASSERT_TRUE(server);
  RequestStream(server->port());
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  FinishRequestAndControllers();
  EXPECT_TRUE(crypto_.sessions.empty());
  EXPECT_FALSE(
      properties()->IsAlternativeServiceBroken(alternative_, NetworkAnonymizationKey()));
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                   "Net.AlternateProtocolUsage")[7]);
}

// A request whose only job fails is not completed: it gets no completion
// record and adds no alternate-protocol usage sample.
TEST_F(QuicAlternativeJobTest, FailedRequestIsNotCounted) {
  env_ = std::make_unique<test::SessionEnvironment>();
  RequestStream(test::UnusedLoopbackPort(), /*advertise=*/false);
  RunUntil([this] { return delegate_.outcomes > 0; });
  EXPECT_EQ(ERR_CONNECTION_REFUSED, delegate_.error.value_or(OK));
  EXPECT_FALSE(request_->completion_details());
  EXPECT_TRUE(
      base::GetHistogramSamplesForTesting("Net.AlternateProtocolUsage").empty());
  FinishRequestAndControllers();
}

// An origin forced onto QUIC behind a QUIC proxy: the main job asks the
// pool, whose proxy job makes a session to the proxy, tunnels through one
// of its streams (whose request carries the session's user agent) and
// hands back the destination's session. With QUIC off the QUIC proxy is
// dropped from the decision, and nothing is left.
TEST_F(QuicAlternativeJobTest, ForcedQuicThroughAQuicProxy) {
  const ProxyChain chain(
      {ProxyEndpoint(ProxyEndpointScheme::Quic, HostAndPort("proxy.test", 443))},
      /*ip_protection_chain_id=*/0);
  proxy_service_ = std::make_unique<test::FixedChainResolutionService>(chain);
  quic_context_ = std::make_unique<QuicContext>();
  quic_context_->params()->origins_to_force_quic_on.insert(
      HostAndPort("127.0.0.1", 4433));
  user_agent_ = "probe-agent/1.0";
  MakeSession(HttpNetworkSessionParams(), /*scripted_resolver=*/true);
  AnswerDns(443, {});
  RequestStream(4433, /*advertise=*/false);
  RunUntil([this] { return !crypto_.sessions.empty(); });
  // The forced QUIC main job is connecting through the QUIC pool.
  EXPECT_EQ(LoadState::CONNECTING, request_->GetLoadState());
  auto* proxy = static_cast<QuicClientSession*>(crypto_.sessions.back());
  EXPECT_EQ(QuicServerId("proxy.test", 443), proxy->session_key().server_id);
  EXPECT_EQ(QuicSessionUsage::kProxy, proxy->session_key().session_usage);
  proxy->OnHttp3DatagramsNegotiated(1350);
  test::CompleteHandshake(proxy);
  test::ConfirmHandshake(proxy);
  test::GrantStreams(proxy, 4);
  RunUntil([proxy] { return proxy->GetActiveStream(0) != nullptr; });
  EXPECT_EQ("connect-udp",
            *proxy->GetActiveStream(0)->written_headers()[0].Find(":protocol"));
  const std::string* user_agent =
      proxy->GetActiveStream(0)->written_headers()[0].Find("user-agent");
  ASSERT_TRUE(user_agent);
  EXPECT_EQ("probe-agent/1.0", *user_agent);
  test::DeliverHeaders(proxy->GetActiveStream(0), {{":status", "200"}});
  RunUntil([this] { return crypto_.sessions.size() == 2; });
  auto* destination = static_cast<QuicClientSession*>(crypto_.sessions.back());
  EXPECT_EQ(chain, destination->session_key().proxy_chain);
  EXPECT_EQ(QuicServerId("127.0.0.1", 4433), destination->session_key().server_id);
  test::CompleteHandshake(destination);
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
  FinishRequestAndControllers();

  delegate_.stream.reset();
  request_.reset();
  env_.reset();
  HttpNetworkSessionParams without_quic;
  without_quic.enable_quic = false;
  MakeSession(without_quic, /*scripted_resolver=*/true);
  RequestStream(4433, /*advertise=*/false);
  RunUntil([this] { return delegate_.outcomes > 1; });
  EXPECT_EQ(ERR_NO_SUPPORTED_PROXIES, delegate_.error.value_or(OK));
  EXPECT_EQ(2u, crypto_.sessions.size()) << "no QUIC session was tried";
}

// A QUIC session that already serves the origin is used for an alternative
// service even when the session's QUIC host allow-list leaves the
// alternative's host out: the session pool's own sessions are what the
// choice asks about.
TEST_F(QuicAlternativeJobTest,
       ExistingQuicSessionServesAnAlternativeOffTheAllowList) {
  HttpNetworkSessionParams params;
  params.quic_host_allowlist = {"other.test"};
  MakeSession(params, /*scripted_resolver=*/true);
  test::LoopbackListener listener;
  ASSERT_GE(listener.fd(), 0);
  AnswerDns(listener.port(), {});
  QuicSessionPool* pool = env_->session()->quic_session_pool();
  const url::SchemeHostPortTuple destination(
      "https", "127.0.0.1", listener.port(),
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
  const url::CanonicalURL url(destination.Serialize() + "/");
  QuicSessionRequest warm(pool);
  NetErrorDetails details;
  std::vector<int> warm_results;
  ASSERT_EQ(ERR_IO_PENDING,
            warm.Request(destination, kQuicVersionRfcV1, ProxyChain::Direct(),
                         std::nullopt, nullptr, QuicSessionUsage::kDestination,
                         PrivacyMode::kDisabled, NetRequestPriority::MEDIUM,
                         SocketTag(), NetworkAnonymizationKey(),
                         SecureDnsPolicy::kAllow, false, 0, url,
                         SourcedNetLog::Unbound(), &details,
                         SessionCreationInitiator::kOther, std::nullopt,
                         NetCompletionCallback(),
                         base::BindSingleUse(
                             [&](int rv) { warm_results.push_back(rv); })));
  auto* session = static_cast<QuicClientSession*>(crypto_.sessions.back());
  test::CompleteHandshake(session);
  test::GrantStreams(session, 4);
  RunUntil([&] { return !warm_results.empty(); });
  ASSERT_EQ(std::vector<int>{OK}, warm_results);

  RequestStream(listener.port());
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
  EXPECT_EQ(1, connections_.connections_made) << "no second QUIC connection";
  EXPECT_EQ(1, base::GetHistogramSamplesForTesting(
                   "Net.AlternateProtocolUsage")[0])
      << "won by the alternative on an existing session";
  FinishRequestAndControllers();
}

// The QUIC versions the session was configured with decide both whether an
// advertised alternative is usable and which version its job offers.
TEST_F(QuicAlternativeJobTest, ConfiguredQuicVersionsDecideTheAlternative) {
  constexpr QuicVersion kOtherVersion = 0xff00001d;
  for (const bool advertise_rfc_v1 : {true, false}) {
    SCOPED_TRACE(advertise_rfc_v1 ? "RFCv1 advertised"
                                  : "no versions advertised");
    delegate_ = test::RecordingStreamDelegate();
    request_.reset();
    env_.reset();
    quic_context_ = std::make_unique<QuicContext>();
    quic_context_->params()->supported_versions = {kOtherVersion};
    quic_context_->params()->allow_remote_alt_svc = false;
    MakeSession();
    const AltSvcChoiceSettings settings =
        AltSvcChoiceSettings::FromSession(env_->session());
    EXPECT_EQ(std::vector<QuicVersion>{kOtherVersion},
              settings.supported_quic_versions);
    EXPECT_FALSE(settings.allow_remote_quic_alt_svc);
    test::LoopbackListener listener;
    ASSERT_GE(listener.fd(), 0);
    origin_ = url::SchemeHostPortTuple(
        "https", "127.0.0.1", listener.port(),
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
    alternative_ = AlternativeService(NextProto::kProtoQUIC, "127.0.0.1",
                                      listener.port());
    properties()->SetAlternativeServices(
        origin_, NetworkAnonymizationKey(),
        {AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
            alternative_, base::WallTime::Max(),
            advertise_rfc_v1 ? std::vector<QuicVersion>{kQuicVersionRfcV1}
                             : std::vector<QuicVersion>{})});
    RequestStream(listener.port(), /*advertise=*/false);
    if (advertise_rfc_v1) {
      // No configured version matches: only the main job runs.
      RunUntil([&listener] { return HasPendingConnection(listener); });
      EXPECT_EQ(0, connections_.connections_made);
      EXPECT_TRUE(crypto_.sessions.empty());
    } else {
      RunUntil([this] { return !crypto_.sessions.empty(); });
      auto* session = static_cast<QuicClientSession*>(crypto_.sessions.back());
      EXPECT_EQ(std::vector<QuicVersion>{kOtherVersion},
                session->supported_versions());
    }
    request_.reset();
    crypto_.sessions.clear();
  }
}

// A QUIC proxy whose handshake fails gives way to the next QUIC proxy of
// the list: the request reaches its destination through the second proxy,
// and the first is kept as bad.
TEST_F(QuicAlternativeJobTest, FailedQuicProxyFallsOverToTheNextOne) {
  auto quic_proxy = [](const char* host) {
    return ProxyChain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                     HostAndPort(host, 443))},
                      /*ip_protection_chain_id=*/0);
  };
  ProxyConfig config;
  config.manual_rules.type = ProxyRulesType::kSingleList;
  config.manual_rules.single_list.AddProxyChain(quic_proxy("proxy1.test"));
  config.manual_rules.single_list.AddProxyChain(quic_proxy("proxy2.test"));
  config.manual_rules.bypass_list.ParseFromString("<-loopback>");
  NetLog service_log;
  auto service = ConfiguredProxyResolutionService::CreateWithoutPacResolver(
      std::make_unique<FixedProxyConfigService>(
          AnnotatedProxyConfig(config, kDirectProxyConfigAnnotation)),
      nullptr, &service_log);
  ConfiguredProxyResolutionService* proxies = service.get();
  proxy_service_ = std::move(service);
  quic_context_ = std::make_unique<QuicContext>();
  quic_context_->params()->origins_to_force_quic_on.insert(
      HostAndPort("127.0.0.1", 4433));
  MakeSession(HttpNetworkSessionParams(), /*scripted_resolver=*/true);
  AnswerDns(443, {});
  // The first proxy's handshake cannot start; later ones can.
  crypto_.outcome.connect_ok = false;
  RequestStream(4433, /*advertise=*/false);
  RunUntil([this] { return !crypto_.sessions.empty(); });
  crypto_.outcome.connect_ok = true;
  RunUntil([this] { return crypto_.sessions.size() == 2; });
  auto* proxy = static_cast<QuicClientSession*>(crypto_.sessions.back());
  EXPECT_EQ(QuicServerId("proxy2.test", 443), proxy->session_key().server_id);
  EXPECT_EQ(0, delegate_.outcomes) << "the first failure is not the request's";
  proxy->OnHttp3DatagramsNegotiated(1350);
  test::CompleteHandshake(proxy);
  test::ConfirmHandshake(proxy);
  test::GrantStreams(proxy, 4);
  RunUntil([proxy] { return proxy->GetActiveStream(0) != nullptr; });
  test::DeliverHeaders(proxy->GetActiveStream(0), {{":status", "200"}});
  RunUntil([this] { return crypto_.sessions.size() == 3; });
  auto* destination = static_cast<QuicClientSession*>(crypto_.sessions.back());
  EXPECT_EQ(quic_proxy("proxy2.test"), destination->session_key().proxy_chain);
  test::CompleteHandshake(destination);
  RunUntil([this] { return delegate_.outcomes > 0; });
  ASSERT_TRUE(delegate_.stream) << delegate_.error.value_or(1);
  EXPECT_NE(nullptr, dynamic_cast<QuicHttpStream*>(delegate_.stream.get()));
  ASSERT_EQ(1u, proxies->BadProxies().size());
  EXPECT_EQ(quic_proxy("proxy1.test"), proxies->BadProxies().begin()->first);
  FinishRequestAndControllers();
}

// Records what a lone job reports, and makes WebSocket streams: a
// scripted one for each HTTP/3 handshake asked of it.
class LoneJobDelegate : public HttpStreamFactory::Job::Delegate,
                        public WebSocketHandshakeStreamCreateHelper {
 public:
  void OnStreamReady(HttpStreamFactory::Job* job) override {
    stream = job->ReleaseStream();
    ++outcomes;
  }
  void OnBidirectionalStreamImplReady(HttpStreamFactory::Job*) override {
    ++outcomes;
  }
  void OnStreamFailed(HttpStreamFactory::Job*, int status) override {
    error = status;
    ++outcomes;
  }
  void OnCertificateError(HttpStreamFactory::Job*, int status,
                          const SSLInfo&) override {
    error = status;
    ++outcomes;
  }
  void OnNeedsClientAuth(HttpStreamFactory::Job*, SSLCertRequestInfo*) override {
    ++outcomes;
  }
  void OnNeedsProxyAuth(HttpStreamFactory::Job*, const HttpResponseInfo&,
                        const ProxyInfo&, HttpAuthController*) override {
    ++outcomes;
  }
  void OnPreconnectsComplete(HttpStreamFactory::Job*, int) override { ++outcomes; }
  void AddConnectionAttemptsToRequest(HttpStreamFactory::Job*,
                                      const ConnectionAttempts&) override {}
  void OnConnectionInitialized(HttpStreamFactory::Job*, int) override {}
  bool ShouldWait(HttpStreamFactory::Job*) override { return false; }
  void MaybeSetWaitTimeForMainJob(base::TimeDelta) override {}
  SourcedNetLog* GetNetLog() override { return nullptr; }
  WebSocketHandshakeStreamCreateHelper*
  websocket_handshake_stream_create_helper() override {
    return this;
  }

  // WebSocketHandshakeStreamCreateHelper:
  std::unique_ptr<HttpStream> CreateBasicStream(
      std::unique_ptr<ClientSocketHandle>, bool,
      WebSocketEndpointLockManager*) override {
    return nullptr;
  }
  std::unique_ptr<HttpStream> CreateHttp2HandshakeStream(
      base::WeakHandle<SpdySession>, std::set<std::string>) override {
    return nullptr;
  }
  std::unique_ptr<HttpStream> CreateHttp3HandshakeStream(
      std::unique_ptr<QuicSessionHandle> session,
      std::set<std::string>) override {
    http3_sessions.push_back(session ? session->server_id().ToHostPortString() : "");
    return std::make_unique<test::ScriptedHttpStream>(test::ScriptedExchange(),
                                                      &sent);
  }

  int outcomes = 0;
  std::optional<int> error;
  std::unique_ptr<HttpStream> stream;
  std::vector<std::string> http3_sessions;
  std::vector<std::string> sent;
};

// A WebSocket-over-HTTP/3 job takes the existing session whose server
// enabled extended CONNECT and has the create helper make the handshake
// stream on it; without such a session it fails with
// ERR_CONNECTION_CLOSED.
TEST_F(QuicAlternativeJobTest, WebSocketOverHttp3JobUsesTheCreateHelper) {
  MakeSession(HttpNetworkSessionParams(), /*scripted_resolver=*/true);
  AnswerDns(4433, {});
  QuicSessionPool* pool = env_->session()->quic_session_pool();
  const url::SchemeHostPortTuple destination(
      "https", "127.0.0.1", 4433, url::SchemeHostPortTuple::kAlreadyCanonicalized);
  QuicSessionRequest warm(pool);
  NetErrorDetails details;
  std::vector<int> warm_results;
  ASSERT_EQ(ERR_IO_PENDING,
            warm.Request(destination, kQuicVersionRfcV1, ProxyChain::Direct(),
                         std::nullopt, nullptr, QuicSessionUsage::kDestination,
                         PrivacyMode::kDisabled, NetRequestPriority::MEDIUM,
                         SocketTag(), NetworkAnonymizationKey(),
                         SecureDnsPolicy::kAllow, false, 0,
                         url::CanonicalURL("https://127.0.0.1:4433/"),
                         SourcedNetLog::Unbound(), &details,
                         SessionCreationInitiator::kOther, std::nullopt,
                         NetCompletionCallback(),
                         base::BindSingleUse([&](int rv) { warm_results.push_back(rv); })));
  auto* session = static_cast<QuicClientSession*>(crypto_.sessions.back());
  test::CompleteHandshake(session);
  test::GrantStreams(session, 4);
  RunUntil([&] { return !warm_results.empty(); });
  ASSERT_EQ(std::vector<int>{OK}, warm_results);

  for (const bool extended_connect : {true, false}) {
    SCOPED_TRACE(extended_connect);
    session->OnSettingsFrame({{8, extended_connect ? 1u : 0u}});
    HttpRequestInfo info;
    info.url = url::CanonicalURL("wss://127.0.0.1:4433/chat");
    info.method = "GET";
    LoneJobDelegate delegate;
    HttpStreamFactory::Job job(
        &delegate, JobType::WEBSOCKET_OVER_HTTP3, env_->session(),
        StreamRequestInfo(info), NetRequestPriority::MEDIUM, ProxyInfo::Direct(),
        {}, destination, NextProto::kProtoUnknown, /*is_websocket=*/true,
        /*enable_ip_based_pooling=*/true, env_->net_log());
    job.Start(StreamType::HTTP_STREAM);
    RunUntil([&] { return delegate.outcomes > 0; });
    if (extended_connect) {
      EXPECT_TRUE(delegate.stream);
      EXPECT_EQ(std::vector<std::string>{"127.0.0.1:4433"}, delegate.http3_sessions);
    } else {
      EXPECT_EQ(ERR_CONNECTION_CLOSED, delegate.error.value_or(OK));
      EXPECT_TRUE(delegate.http3_sessions.empty());
    }
  }
}

}  // namespace
}  // namespace net
