// The pool's jobs on the scripted library: the proxy job's way through the
// last QUIC proxy of a chain (a session to the proxy, a stream on it, a
// CONNECT-UDP tunnel, the destination's session inside), the jobs' log,
// and what a request's optional record asks of the pool.

#include "net/quic/quic_session_pool_job.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_crypto_client_config.h"
#include "net/quic/quic_session_pool_test_util.h"
#include "net/quic/quic_tag.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::DeliverHeaders;
using test::FakeQuicConnection;
using test::KeyFor;
using test::LoopbackAddress;
using test::Origin;
using test::RecordingNetLogObserver;
using test::RequestWithKey;
using test::Results;

// One QUIC proxy, c.test:443, which the test certificate covers.
ProxyChain QuicProxyChain() {
  return ProxyChain(
      {ProxyEndpoint(ProxyEndpointScheme::Quic, HostAndPort("c.test", 443))}, 0);
}

QuicSessionKey ProxiedKeyFor(const char* host) {
  QuicSessionKey key = KeyFor(host);
  key.proxy_chain = QuicProxyChain();
  return key;
}

class QuicSessionPoolJobTest : public test::QuicSessionPoolTestBase {
 protected:
  void TearDown() override {
    if (observer_.net_log()) net_log_.RemoveObserver(&observer_);
  }

  std::unique_ptr<QuicSessionRequest> RequestKey(
      const QuicSessionKey& key, Results& results, int* rv,
      std::optional<HttpRequestInfoOptionalRecord> record = std::nullopt) {
    auto request = std::make_unique<QuicSessionRequest>(pool_.get());
    request_log_ = SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE);
    *rv = RequestWithKey(*request,
                         Origin(key.server_id.host().c_str()),
                         kQuicVersionRfcV1, key, NetRequestPriority::MEDIUM,
                         request_log_, &details_, results.Callback(),
                         std::move(record));
    return request;
  }

  // The session to the proxy finishes its handshake, may carry HTTP/3
  // datagrams of up to `datagram_payload` bytes and has stream credit.
  QuicClientSession* ConnectProxy(size_t datagram_payload = 1350) {
    QuicClientSession* proxy = LastSession();
    proxy->OnHttp3DatagramsNegotiated(datagram_payload);
    FinishHandshake();
    test::ConfirmHandshake(proxy);
    test::GrantStreams(proxy, 10);
    env_.RunUntilIdle();
    return proxy;
  }

  RecordingNetLogObserver observer_;
  SourcedNetLog request_log_;
};

// A key through a QUIC proxy: the proxy job asks for a session to the
// proxy (a key of its own, session usage proxy, no certificate fetches),
// opens a confirmed stream on it, sends CONNECT-UDP for the destination
// and creates the destination's session inside the tunnel, its packets
// small enough for the proxy's datagrams.
TEST_F(QuicSessionPoolJobTest, ProxyJobReachesTheDestinationThroughTheProxy) {
  net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  MakePool();
  Results results;
  int rv = 0;
  const QuicSessionKey key = ProxiedKeyFor("a.test");
  auto request = RequestKey(key, results, &rv);
  ASSERT_EQ(ERR_IO_PENDING, rv);
  ASSERT_EQ(2u, pool_->num_active_jobs());
  const QuicSessionKey* proxy_key = nullptr;
  for (const auto& [job_key, job] : pool_->active_jobs())
    if (job_key.session_usage == QuicSessionUsage::kProxy) proxy_key = &job_key;
  ASSERT_TRUE(proxy_key);
  EXPECT_EQ(QuicServerId("c.test", 443), proxy_key->server_id);
  EXPECT_TRUE(proxy_key->proxy_chain.is_direct());
  EXPECT_TRUE(proxy_key->disable_cert_verification_network_fetches);
  ASSERT_EQ(1, connections_.connections_made);
  EXPECT_EQ(1350u, connections_.last_params.max_packet_length)
      << "a session to a proxy may send 100 bytes more";

  QuicClientSession* proxy = ConnectProxy(/*datagram_payload=*/1200);
  EXPECT_TRUE(results.values.empty());
  QuicSpdyStream* tunnel = proxy->GetActiveStream(0);
  ASSERT_TRUE(tunnel) << "the proxy job opened a stream";
  ASSERT_EQ(1u, tunnel->written_headers().size());
  const Http2HeaderBlock& connect = tunnel->written_headers()[0];
  EXPECT_EQ("CONNECT", *connect.Find(":method"));
  EXPECT_EQ("connect-udp", *connect.Find(":protocol"));
  EXPECT_EQ("/.well-known/masque/udp/a.test/443/", *connect.Find(":path"));
  EXPECT_EQ(1, connections_.connections_made) << "no session before the 200";

  DeliverHeaders(tunnel, {{":status", "200"}});
  env_.RunUntilIdle();
  ASSERT_EQ(2, connections_.connections_made);
  // 1200 less the datagram's stream id (0 / 4, one byte) and context id.
  EXPECT_EQ(1198u, connections_.last_params.max_packet_length);
  QuicClientSession* destination = LastSession();
  ASSERT_NE(proxy, destination);
  EXPECT_EQ(key, destination->session_key());

  FinishHandshake();
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{OK}, results.values);
  EXPECT_EQ(0u, pool_->num_active_jobs());
  EXPECT_TRUE(pool_->HasActiveSession(key));
  std::unique_ptr<QuicClientSession::Handle> handle =
      request->ReleaseSessionHandle();
  ASSERT_TRUE(handle);
  IPEndPoint peer;
  EXPECT_EQ(OK, handle->GetPeerAddress(&peer));
  EXPECT_EQ(LoopbackAddress(1), peer) << "the tunnel ends at the proxy";

  // The job's log: its parameters, its proxy steps begun and ended, and
  // the request bound to it.
  const auto jobs = observer_.Find(NetLogEventType::QUIC_SESSION_POOL_JOB,
                                   NetLogEventPhase::BEGIN);
  ASSERT_EQ(2u, jobs.size());
  EXPECT_EQ("a.test", *base::DictFindString(jobs[0]->params, "host"));
  EXPECT_EQ("[QUIC c.test:443] (IP Protection)",
            *base::DictFindString(jobs[0]->params, "proxy_chain"));
  EXPECT_EQ("c.test", *base::DictFindString(jobs[1]->params, "host"));
  // The proxy's own key keeps the chain's IP-protection id.
  EXPECT_EQ("[direct://] (IP Protection)",
            *base::DictFindString(jobs[1]->params, "proxy_chain"));
  EXPECT_EQ(2u, observer_.Find(NetLogEventType::QUIC_SESSION_POOL_JOB,
                               NetLogEventPhase::END)
                    .size());
  for (NetLogEventType type :
       {NetLogEventType::QUIC_SESSION_POOL_PROXY_JOB_CONNECT,
        NetLogEventType::QUIC_SESSION_POOL_PROXY_JOB_CREATE_PROXY_SESSION}) {
    EXPECT_EQ(1u, observer_.Find(type, NetLogEventPhase::BEGIN).size());
    EXPECT_EQ(1u, observer_.Find(type, NetLogEventPhase::END).size());
  }
  const auto created = observer_.Find(
      NetLogEventType::QUIC_SESSION_POOL_PROXY_JOB_CREATE_PROXY_SESSION,
      NetLogEventPhase::BEGIN);
  EXPECT_EQ("https://c.test", *base::DictFindString(created[0]->params, "destination"));
  const auto bound = observer_.Find(NetLogEventType::BOUND_TO_QUIC_SESSION_POOL_JOB,
                                    NetLogEventPhase::NONE);
  ASSERT_FALSE(bound.empty());
  EXPECT_EQ(request_log_.source().id, bound[0]->source_id);
  EXPECT_EQ(static_cast<int32_t>(jobs[0]->source_id),
            base::DictFindIntByPath(bound[0]->params, "source_dependency.id"));
}

// A proxied session cannot move: a new port or network would carry its
// packets around the proxy.
TEST_F(QuicSessionPoolJobTest, ProxiedSessionsDoNotMigrate) {
  QuicSessionPool::Options options;
  options.params.allow_port_migration = true;
  options.params.migrate_idle_sessions = true;
  MakePool(options);
  Results proxied_results, direct_results;
  int rv = 0;
  auto proxied = RequestKey(ProxiedKeyFor("a.test"), proxied_results, &rv);
  DeliverHeaders(ConnectProxy()->GetActiveStream(0), {{":status", "200"}});
  env_.RunUntilIdle();
  EXPECT_FALSE(LastSession()->config().allow_port_migration);
  EXPECT_FALSE(LastSession()->config().migrate_idle_sessions);
  resolver_.answer.groups = {test::Group({LoopbackAddress(2)})};
  auto direct = RequestKey(KeyFor("b.test"), direct_results, &rv);
  EXPECT_TRUE(LastSession()->config().allow_port_migration);
}

// Where a proxied request fails: resolving the proxy, the proxy refusing
// the tunnel, the proxy's session closing before its stream.
TEST_F(QuicSessionPoolJobTest, ProxyJobFailures) {
  enum class Step { kResolveProxy, kRefuseTunnel, kCloseProxy };
  const struct {
    const char* name;
    Step step;
    int expected;
  } kCases[] = {
      {"proxy not resolved", Step::kResolveProxy, ERR_NAME_NOT_RESOLVED},
      {"tunnel refused", Step::kRefuseTunnel, ERR_TUNNEL_CONNECTION_FAILED},
      {"proxy closed", Step::kCloseProxy, ERR_CONNECTION_CLOSED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    resolver_.answer.error = c.step == Step::kResolveProxy ? ERR_NAME_NOT_RESOLVED : OK;
    MakePool();
    Results results;
    int rv = 0;
    auto request = RequestKey(ProxiedKeyFor("a.test"), results, &rv);
    if (c.step == Step::kResolveProxy) {
      EXPECT_EQ(c.expected, rv);
      EXPECT_EQ(0u, pool_->num_active_jobs());
      continue;
    }
    ASSERT_EQ(ERR_IO_PENDING, rv);
    if (c.step == Step::kRefuseTunnel) {
      DeliverHeaders(ConnectProxy()->GetActiveStream(0), {{":status", "500"}});
    } else {
      // Confirmed but without stream credit: the stream waits, then the
      // session goes.
      FinishHandshake();
      test::ConfirmHandshake(LastSession());
      env_.RunUntilIdle();
      ConnectionOf(LastSession())->CloseFromPeer(QUIC_PEER_GOING_AWAY, "bye");
    }
    env_.RunUntilIdle();
    EXPECT_EQ(std::vector<int>{c.expected}, results.values);
    EXPECT_EQ(0u, pool_->num_active_jobs());
    EXPECT_FALSE(pool_->HasActiveSession(ProxiedKeyFor("a.test")));
  }
}

// The pool may go at any step of a proxied request: the request hears
// ERR_ABORTED once and no longer refers to the pool.
TEST_F(QuicSessionPoolJobTest, PoolDestroyedDuringAProxiedRequest) {
  enum class Step { kProxyHandshake, kTunnel, kDestinationHandshake };
  for (Step step : {Step::kProxyHandshake, Step::kTunnel,
                    Step::kDestinationHandshake}) {
    SCOPED_TRACE(static_cast<int>(step));
    MakePool();
    const int made_before = connections_.connections_made;
    Results results;
    int rv = 0;
    auto request = RequestKey(ProxiedKeyFor("a.test"), results, &rv);
    ASSERT_EQ(ERR_IO_PENDING, rv);
    if (step != Step::kProxyHandshake) {
      QuicClientSession* proxy = ConnectProxy();
      if (step == Step::kDestinationHandshake) {
        DeliverHeaders(proxy->GetActiveStream(0), {{":status", "200"}});
        env_.RunUntilIdle();
        ASSERT_EQ(2, connections_.connections_made - made_before);
      }
    }
    pool_.reset();
    env_.RunUntilIdle();
    EXPECT_EQ(std::vector<int>{ERR_ABORTED}, results.values);
    EXPECT_EQ(0, request->GetTimeDelayForWaitingJob().InMicroseconds());
    request.reset();
  }
}

// A key through a proxy must carry the proxy's traffic annotation.
TEST_F(QuicSessionPoolJobTest, ProxiedKeyWithoutAnnotationIsFatal) {
  MakePool();
  QuicSessionRequest request(pool_.get());
  const QuicSessionKey key = ProxiedKeyFor("a.test");
  // The call dies before it answers.
  EXPECT_DEATH(
      (void)request.Request(
          Origin("a.test"), kQuicVersionRfcV1, key.proxy_chain,
          /*proxy_annotation_tag=*/std::nullopt, nullptr,
          QuicSessionUsage::kDestination, PrivacyMode::kDisabled,
          NetRequestPriority::MEDIUM, SocketTag(), NetworkAnonymizationKey(),
          SecureDnsPolicy::kAllow, false, 0,
          url::CanonicalURL("https://a.test/"), SourcedNetLog::Unbound(),
          &details_, SessionCreationInitiator::kOther, std::nullopt,
          NetCompletionCallback(), NetCompletionCallback()),
      "traffic annotation");
}

// What a connection-change observer of a key hears.
class RecordingObserver : public ConnectionKeepAliveObserver {
 public:
  void OnKeepAliveSessionClosed(bool confirmed) override {
    heard.push_back(confirmed ? "closed confirmed" : "closed unconfirmed");
  }
  void OnKeepAliveConnectionFailed() override { heard.push_back("failed"); }
  void OnKeepAliveNetworkEvent(int32_t event) override {
    heard.push_back("event " + std::to_string(event));
  }
  std::vector<std::string> heard;
  base::WeakHandleFactory<ConnectionKeepAliveObserver> weak_factory{this};
};

HttpRequestInfoOptionalRecord RecordFor(RecordingObserver& observer) {
  HttpRequestInfoOptionalRecord record;
  record.keep_alive_observer = observer.weak_factory.GetWeakHandle();
  return record;
}

// The observers a request brings hear of failed connections, network
// events and closed sessions of its key, until everything is closed.
TEST_F(QuicSessionPoolJobTest, ConnectionChangeObserversOfAKey) {
  MakePool();
  RecordingObserver observer;
  Results failing, working;
  int rv = 0;
  // A failure reported later, and one at once.
  resolver_.answer.error = ERR_NAME_NOT_RESOLVED;
  resolver_.answer.mode = test::Mode::kAsync;
  auto failed = RequestKey(KeyFor("a.test"), failing, &rv, RecordFor(observer));
  ASSERT_EQ(ERR_IO_PENDING, rv);
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{ERR_NAME_NOT_RESOLVED}, failing.values);
  EXPECT_EQ(std::vector<std::string>{"failed"}, observer.heard);
  resolver_.answer.mode = test::Mode::kSync;
  failed = RequestKey(KeyFor("a.test"), failing, &rv, RecordFor(observer));
  EXPECT_EQ(ERR_NAME_NOT_RESOLVED, rv);
  EXPECT_EQ((std::vector<std::string>{"failed", "failed"}), observer.heard);
  ASSERT_EQ(1u, pool_->connection_change_notifiers().size());

  resolver_.answer.error = OK;
  auto working_request =
      RequestKey(KeyFor("a.test"), working, &rv, RecordFor(observer));
  ASSERT_EQ(ERR_IO_PENDING, rv);
  EXPECT_EQ(1u, pool_->connection_change_notifiers().begin()->second->num_observers())
      << "one observer is kept once";
  FinishHandshake();
  test::ConfirmHandshake(LastSession());
  pool_->OnNetworkConnected(7);
  pool_->OnNetworkSoonToDisconnect(7);
  ConnectionOf(LastSession())->CloseFromPeer(QUIC_PEER_GOING_AWAY, "bye");
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"failed", "failed", "event 2", "event 0",
                                      "closed confirmed"}),
            observer.heard);

  pool_->CloseAllSessions(ERR_ABORTED, QUIC_CONNECTION_CANCELLED);
  EXPECT_TRUE(pool_->connection_change_notifiers().empty());
  // An observer that is already gone makes no notifier.
  auto gone = std::make_unique<RecordingObserver>();
  HttpRequestInfoOptionalRecord dangling = RecordFor(*gone);
  gone.reset();
  auto later = RequestKey(KeyFor("b.test"), working, &rv, dangling);
  EXPECT_TRUE(pool_->connection_change_notifiers().empty());
}

// A request's QUIC overrides shape its new session; its ping flag pings
// an existing session at once and a new one after its handshake.
TEST_F(QuicSessionPoolJobTest, QuicOverridesOfTheOptionalRecord) {
  MakePool();
  Results results;
  int rv = 0;
  auto plain = RequestKey(KeyFor("a.test"), results, &rv);
  EXPECT_EQ(15000, connections_.last_params.ping_timeout.ToMicroseconds() / 1000)
      << "the pool's ping timeout";
  const QuicConfig defaults = connections_.last_params.config;
  FinishHandshake();

  HttpRequestInfoOptionalRecord record;
  record.quic_overrides = QuicSessionOverrides{
      /*idle_timeout_seconds=*/90, /*ping_interval_seconds=*/4, /*ping=*/true,
      "NOIP, AB"};
  auto reuse = RequestKey(KeyFor("a.test"), results, &rv, record);
  EXPECT_EQ(OK, rv);
  EXPECT_EQ(1, ConnectionOf(LastSession())->pings())
      << "the existing session pings for the request";

  resolver_.answer.groups = {test::Group({LoopbackAddress(2)})};
  auto fresh = RequestKey(KeyFor("b.test"), results, &rv, record);
  ASSERT_EQ(ERR_IO_PENDING, rv);
  const QuicConnectionParams& params = connections_.last_params;
  EXPECT_EQ(90000, params.config.idle_network_timeout.ToMicroseconds() / 1000);
  EXPECT_EQ(4000, params.ping_timeout.ToMicroseconds() / 1000);
  ASSERT_EQ(defaults.connection_options.size() + 2,
            params.config.connection_options.size());
  EXPECT_EQ("NOIP", QuicTagToString(params.config.connection_options.end()[-2]));
  EXPECT_EQ("AB", QuicTagToString(params.config.connection_options.back()));
  EXPECT_EQ(8u, params.connection_id.size());
  EXPECT_EQ(0, ConnectionOf(LastSession())->pings());
  FinishHandshake();
  EXPECT_EQ(1, ConnectionOf(LastSession())->pings())
      << "the new session pings once its handshake is done";
}

// Platform notifications are counted by name; the network events reach
// the sessions and the observers.
TEST_F(QuicSessionPoolJobTest, PlatformNotificationsAreCounted) {
  MakePool();
  const char kName[] = "Net.QuicSession.PlatformNotification";
  int64_t before[5];
  for (int i = 0; i < 5; ++i) before[i] = test::HistogramCount(kName, i);
  pool_->OnNetworkConnected(3);
  pool_->OnNetworkMadeDefault(3);
  pool_->OnNetworkDisconnected(4);
  pool_->OnNetworkSoonToDisconnect(4);
  pool_->OnIPAddressChanged();
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(before[i] + 1, test::HistogramCount(kName, i)) << i;
  EXPECT_EQ(3, pool_->default_network());
}

// The crypto configurations offer the TLS settings' key-exchange groups.
class GroupsService : public SSLConfigService {
 public:
  SSLContextConfig GetSSLContextConfig() override {
    SSLContextConfig config;
    config.supported_named_groups = {{0x11ec, true}, {0x001d, true}, {0x0017, false}};
    return config;
  }
};

TEST_F(QuicSessionPoolJobTest, CryptoConfigurationsTakeTheKeyExchangeGroups) {
  GroupsService groups;
  QuicSessionPool::Options options;
  options.ssl_config_service = &groups;
  MakePool(options);
  auto handle = pool_->CreateCryptoConfigHandle(QuicCryptoClientConfigKey());
  EXPECT_EQ((std::vector<uint16_t>{0x11ec, 0x001d, 0x0017}),
            handle->GetConfig()->preferred_groups());
  EXPECT_EQ((std::vector<uint16_t>{0x11ec, 0x001d}),
            handle->GetConfig()->key_share_groups());
}

}  // namespace
}  // namespace net
