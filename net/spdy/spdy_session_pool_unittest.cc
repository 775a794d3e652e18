/*
 * Runs a SpdySessionPool against made-up TLS sockets and self-signed certificates, and checks when
 * a session is shared between hosts, refused, retired or reported to waiting requests and
 * keep-alive observers. The fixture's Create turns a certificate and handshake facts into a
 * connected socket and passes it to the pool, while Resolve queues a request and then reports a
 * host resolution, which is what triggers IP pooling. The pool posts part of its work, so the
 * tests call RunUntilIdle before they look at results that arrive through a task. Histograms and
 * trace events live outside the fixture, so tests that read them compare against an earlier
 * reading or clear them first.
 */
#include "net/spdy/spdy_session_pool.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/cert/cert_verify_result.h"
#include "net/cert/x509_certificate.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/spdy/self_signed_certificate_test_util.h"
#include "net/spdy/spdy_proxy_tunnels.h"
#include "net/ssl/fake_transport_security_state_for_testing.h"

namespace net {
namespace {

// TLS_AES_128_GCM_SHA256 and TLS_RSA_WITH_AES_128_GCM_SHA256.
constexpr uint16_t kAeadSuite = 0x1301;
// The RSA key exchange gives no forward secrecy, which HTTP/2 demands of its cipher suites, so the
// pool's transport security check has something to refuse.
constexpr uint16_t kPlainRsaSuite = 0x009C;

// A connected TLS socket as the session sees it: its reads never
// complete, and its handshake facts are the test's.
class TlsFactsSocket : public test::ScriptedSocket {
 public:
  // Connects during construction, so the pool is handed a socket that is already connected. EXPECT
  // is used because gtest's ASSERT macros return from the function and cannot be used in a
  // constructor.
  TlsFactsSocket(IPEndPoint address, SSLInfo info)
      : ScriptedSocket(std::move(address), {}, nullptr), info_(std::move(info)) {
    EXPECT_EQ(OK, Connect(NetCompletionCallback()));
  }
  int NegotiatedProtocol() const override {
    return static_cast<int>(NextProto::kProtoHTTP2);
  }
  // Hands out a copy each time, so a caller that changes its SSLInfo leaves the socket's own facts
  // as the test set them.
  bool GetTlsInfo(SSLInfo* info) override {
    *info = info_;
    return true;
  }

 private:
  const SSLInfo info_;
};

// A handle that belongs to no socket pool: resetting it just lets go of the socket, and it never
// reports a stalled pool.
class TestSocketHandle : public StreamSocketHandle {
 public:
  void Reset() override { SetSocket(nullptr); }
  bool IsPoolStalled() const override { return false; }
};

// Writes down what it hears as "closed used", "closed unused" or "failed".
class RecordingKeepAliveObserver : public ConnectionKeepAliveObserver {
 public:
  // Each call becomes one string, so a test can check the number, order and kind of notifications
  // with a single vector comparison.
  void OnKeepAliveSessionClosed(bool session_initiated_streams) override {
    events.push_back(session_initiated_streams ? "closed used"
                                               : "closed unused");
  }
  void OnKeepAliveConnectionFailed() override { events.push_back("failed"); }
  base::WeakHandle<ConnectionKeepAliveObserver> handle() {
    return weak_factory_.GetWeakHandle();
  }
  std::vector<std::string> events;

 private:
  // Declared last and therefore destroyed first, so handles are already dead when `events` goes
  // away. A test can destroy an observer to leave a dead handle in the pool's list.
  base::WeakHandleFactory<ConnectionKeepAliveObserver> weak_factory_{this};
};

class RecordingDelegate : public SpdySessionRequest::Delegate {
 public:
  void OnSpdySessionAvailable(base::WeakHandle<SpdySession> session) override {
    // Keeps the bare pointer for comparison only. It does not keep the session alive and must not
    // be followed once the session may have closed.
    sessions.push_back(session.get());
  }
  std::vector<SpdySession*> sessions;
};

// `names` is a comma-separated list such as "DNS:a.test,DNS:b.test". Tests assert that the result
// is set before they build sessions from it.
X509CertificateRef MakeCertificate(const std::string& names) {
  return test::MakeSelfSignedCertificate(names);
}

// The defaults pass the pool's transport security check; version 4, or version 5 with
// kPlainRsaSuite, does not.
SSLInfo Facts(X509CertificateRef cert, int version = 6,
              uint16_t suite = kAeadSuite) {
  SSLInfo info;
  info.cert = std::move(cert);
  // The suite must be stored before the version: this assignment overwrites the whole status word,
  // and the next call then puts the version into the same word.
  info.connection_status = suite;
  SSLConnectionStatusSetVersion(version, &info.connection_status);
  return info;
}

// Everything except the host is fixed, so two keys made here differ in host alone and no privacy,
// proxy or network-isolation difference can be what keeps them apart.
SpdySessionKey Key(const std::string& host) {
  return SpdySessionKey(HostAndPort(host, 443), PrivacyMode::kDisabled,
                        ProxyChain::Direct(), SessionUsage::kDestination,
                        SocketTag(), NetworkAnonymizationKey(),
                        SecureDnsPolicy::kAllow, false);
}

class SpdySessionPoolTest : public testing::Test {
 protected:
  // There is no SSL client context to send notifications, so tests call the pool's SSL
  // configuration handlers directly. Both reactions to an IP address change are off.
  SpdySessionPoolTest() : pool_(Params(), nullptr, false, false) {}

  // Static because it runs while `pool_` is being initialised, before the fixture is fully built.
  static SpdySessionParams Params() {
    SpdySessionParams params;
    params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                               {SETTINGS_ENABLE_PUSH, 0},
                               {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                               {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
    return params;
  }

  // Returns the pool's own result, so refusals can be tested as well as successes. The default
  // address is the one Resolve reports; a test that wants a session out of reach of that
  // resolution passes another.
  int Create(const SpdySessionKey& key, SSLInfo info,
             base::WeakHandle<SpdySession>* session,
             IPEndPoint address = test::V4(1, 443),
             RecordingKeepAliveObserver* keep_alive = nullptr,
             SessionCreationInitiator initiator =
                 SessionCreationInitiator::kOther) {
    auto handle = std::make_unique<TestSocketHandle>();
    handle->SetSocket(
        std::make_unique<TlsFactsSocket>(std::move(address), std::move(info)));
    // Stays empty without an observer, which equals leaving the argument at its default.
    std::optional<ConnectionManagementConfig> config;
    if (keep_alive) {
      config.emplace();
      config->keep_alive_observer = keep_alive->handle();
    }
    return pool_.CreateAvailableSessionFromSocketHandle(
        key, std::move(handle), SourcedNetLog(), session, config, initiator);
  }

  // Whether a resolution of `key` to the first session's address with
  // `alpns` pools it onto that session.
  bool Resolve(const SpdySessionKey& key, std::vector<std::string> alpns) {
    // The request lives only as long as this call. Its destruction withdraws it from the pool, so
    // calling Resolve leaves no waiting request behind, whether or not the key was pooled.
    std::unique_ptr<SpdySessionRequest> request;
    bool is_blocking = false;
    pool_.RequestSession(key, true, false, SourcedNetLog(), {}, &delegate_,
                         &request, &is_blocking);
    EndpointMetadata metadata;
    metadata.supported_protocol_alpns = std::move(alpns);
    const bool pooled = pool_.OnHostResolutionCompleteShared(
        key, false, metadata, {test::V4(1, 443)}, {"alias.test"});
    // Must run before the return: the delegate is told through a task, and once `request` is
    // destroyed there would be nobody left to tell.
    env_.RunUntilIdle();
    return pooled;
  }

  // Declared before the pool so that it is destroyed after it; the pool's sessions can still reach
  // the task environment while they are torn down.
  base::MockTimeEnvironment env_;
  SpdySessionPool pool_;
  RecordingDelegate delegate_;
};

// Both conditions must hold. An empty ALPN list does not rule out HTTP/2, so the first row pools;
// a list with only "http/1.1" does, so the third row fails although the certificate names b.test.
// The last row fails on the certificate alone.
TEST_F(SpdySessionPoolTest, IpPoolingNeedsTheCertificateAndH2) {
  struct Case {
    const char* names;
    std::vector<std::string> alpns;
    bool pooled;
  } cases[] = {
      {"DNS:a.test,DNS:b.test", {}, true},
      {"DNS:a.test,DNS:b.test", {"h2", "http/1.1"}, true},
      {"DNS:a.test,DNS:b.test", {"http/1.1"}, false},
      {"DNS:a.test", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names);
    base::WeakHandle<SpdySession> a;
    X509CertificateRef cert = MakeCertificate(c.names);
    ASSERT_TRUE(cert);
    ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &a));
    ASSERT_TRUE(a);
    EXPECT_EQ(c.pooled, Resolve(Key("b.test"), c.alpns));
    EXPECT_EQ(c.pooled ? a.get() : nullptr,
              pool_.FindAvailableSession(Key("b.test"), true, false,
                                         SourcedNetLog())
                  .get());
    // A pooled key is served only to callers that allow IP pooling.
    EXPECT_FALSE(pool_.FindAvailableSession(Key("b.test"), false, false,
                                            SourcedNetLog()));
    // The waiting request is told exactly once when its key is pooled and not at all otherwise.
    EXPECT_EQ(c.pooled ? std::vector<SpdySession*>{a.get()}
                       : std::vector<SpdySession*>{},
              delegate_.sessions);
    if (c.pooled) {
      EXPECT_EQ(std::set<std::string>{"alias.test"},
                pool_.GetDnsAliasesForSessionKey(Key("b.test")));
    }
    // Pool and delegate are shared by all rows. Without clearing and closing here, the next row
    // would see the previous row's notification and find a session for a.test already in place.
    delegate_.sessions.clear();
    pool_.CloseAllSessions();
    env_.RunUntilIdle();
    EXPECT_EQ(0u, pool_.session_count());
  }
}

// The stream pool's lookup by service endpoint: IPv6 addresses first, the
// certificate must cover the host, and a match maps the key with the
// given aliases.
TEST_F(SpdySessionPoolTest, MatchingIpSessionForServiceEndpoint) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:b.test");
  ASSERT_TRUE(cert);
  const IPEndPoint v6(IPAddress::IPv6Localhost(), 443);
  base::WeakHandle<SpdySession> v4_session, v6_session;
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &v4_session));
  // The certificate does not name x.test, yet the session is created: the host is compared with
  // the certificate when another key wants to share, not when a session is made for its own key.
  ASSERT_EQ(OK, Create(Key("x.test"), Facts(cert), &v6_session, v6));
  ServiceEndpoint endpoint;
  endpoint.ipv4_endpoints = {test::V4(1, 443)};
  endpoint.ipv6_endpoints = {v6};

  // Both addresses match a live session here, so the certificate is the only possible reason for
  // the empty result.
  EXPECT_FALSE(pool_.FindMatchingIpSessionForServiceEndpoint(Key("c.test"),
                                                             endpoint, {}))
      << "the certificate does not cover c.test";
  // The reverse case: the certificate covers b.test but no session is connected to this address.
  // The failed lookup leaves b.test unmapped, as the next lookup requires.
  ServiceEndpoint elsewhere;
  elsewhere.ipv4_endpoints = {test::V4(9, 443)};
  EXPECT_FALSE(pool_.FindMatchingIpSessionForServiceEndpoint(Key("b.test"),
                                                             elsewhere, {}));

  // Either session could serve b.test, since they share one certificate, so the one returned
  // reveals the search order.
  base::WeakHandle<SpdySession> found =
      pool_.FindMatchingIpSessionForServiceEndpoint(Key("b.test"), endpoint,
                                                    {"alias.test"});
  EXPECT_EQ(v6_session.get(), found.get()) << "IPv6 is searched first";
  // An ordinary lookup now succeeds too, which shows that the match was recorded for the key and
  // not merely returned.
  EXPECT_EQ(v6_session.get(),
            pool_.FindAvailableSession(Key("b.test"), true, false,
                                       SourcedNetLog())
                .get());
  EXPECT_EQ(std::set<std::string>{"alias.test"},
            pool_.GetDnsAliasesForSessionKey(Key("b.test")));
  pool_.CloseAllSessions();
  env_.RunUntilIdle();
}

TEST_F(SpdySessionPoolTest, CertificateErrorsAndClientCertificatesRefuseSharing) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:b.test");
  ASSERT_TRUE(cert);
  SSLInfo info = Facts(cert);
  // MayShareWith is static and needs no pool. With a null transport security state the outcome
  // rests on the SSLInfo and the two hosts.
  EXPECT_TRUE(SpdySession::MayShareWith(nullptr, info, "a.test", "b.test"));
  EXPECT_FALSE(SpdySession::MayShareWith(nullptr, info, "a.test", "c.test"));
  info.cert_status = 0x00FF0000;  // informational bits only
  EXPECT_TRUE(SpdySession::MayShareWith(nullptr, info, "a.test", "b.test"));
  // A bit outside the informational range refuses sharing even though the certificate still covers
  // the new host.
  info.cert_status = 0x00000004;
  EXPECT_FALSE(SpdySession::MayShareWith(nullptr, info, "a.test", "b.test"));
  // Clears the status first so that the client certificate is the only ground for refusal. It
  // refuses even when old and new host are the same.
  info.cert_status = 0;
  info.client_cert_sent = true;
  EXPECT_FALSE(SpdySession::MayShareWith(nullptr, info, "a.test", "a.test"));
}

// The new host's pins and its certificate-transparency requirement decide
// too; every CT answer is counted, and only unmet requirements refuse.
TEST_F(SpdySessionPoolTest, PinsAndCertificateTransparencyDecideSharing) {
  // Pins are judged before certificate transparency. In the last row the violated pin ends the
  // decision, so the histogram must not grow; a bypassed pin lets the decision go on and the
  // answer is counted.
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:b.test");
  ASSERT_TRUE(cert);
  const SSLInfo info = Facts(cert);
  const struct {
    std::optional<PinValidity> pins;
    uint32_t ct;
    bool shared;
    bool ct_counted;
  } kCases[] = {
      {std::nullopt, CT_NOT_REQUIRED, true, true},
      {std::nullopt, CT_REQUIREMENTS_MET, true, true},
      {std::nullopt, CT_REQUIREMENT_OVERRIDDEN, true, true},
      {std::nullopt, CT_REQUIREMENTS_NOT_MET, false, true},
      {PinValidity::kBypassed, CT_NOT_REQUIRED, true, true},
      {PinValidity::kViolated, CT_NOT_REQUIRED, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "ct " << c.ct);
    // A new state for each row, so pins or CT answers set for one row cannot leak into the next.
    FakeTransportSecurityState tss;
    if (c.pins) tss.SetPinValidity("b.test", *c.pins);
    tss.SetCtStatus("b.test", c.ct);
    // An unmet requirement on the host the session was made for would refuse every row if it were
    // consulted, so the rows expected to share prove that only the new host is asked about.
    tss.SetCtStatus("a.test", CT_REQUIREMENTS_NOT_MET);  // not asked about
    const auto before =
        base::GetHistogramSamplesForTesting("Net.CanPool.CTRequirementStatus");
    EXPECT_EQ(c.shared, SpdySession::MayShareWith(&tss, info, "a.test",
                                                  "b.test"));
    auto after =
        base::GetHistogramSamplesForTesting("Net.CanPool.CTRequirementStatus");
    // A bucket without samples is missing from the map and counts as 0. Only the difference is
    // checked because rows repeat a status: CT_NOT_REQUIRED is already counted by the first row
    // when the fifth row counts it again.
    const int64_t was = before.count(c.ct) ? before.at(c.ct) : 0;
    EXPECT_EQ(was + (c.ct_counted ? 1 : 0), after[c.ct]);
  }
}

// A session keeps what made it; sessions of the maker's main hosts record
// it at their end, by whether they carried a stream.
TEST_F(SpdySessionPoolTest, SessionsOfMainHostsRecordTheirCreationInitiator) {
  X509CertificateRef cert = MakeCertificate(
      "DNS:zivezi.example,DNS:www.zivezi.example,DNS:a.test");
  ASSERT_TRUE(cert);
  const std::string unused =
      "Net.SpdySession.TalvioSearch.SessionCreationInitiator.Unused";
  const std::string used =
      "Net.SpdySession.TalvioSearch.SessionCreationInitiator.Used";
  const auto before = base::GetHistogramSamplesForTesting(unused);
  const auto used_before = base::GetHistogramSamplesForTesting(used);
  base::WeakHandle<SpdySession> main, www, other;
  // The three sessions separate host from initiator: a main host made by a preconnect, the www
  // host made otherwise, and an unrelated host made by a preconnect.
  ASSERT_EQ(OK, Create(Key("zivezi.example"), Facts(cert), &main,
                       test::V4(1, 443), nullptr,
                       SessionCreationInitiator::kPreconnect));
  // Upper case on purpose in the test data: the host must still be recognised as the www host, or
  // bucket 0 would not grow.
  ASSERT_EQ(OK, Create(Key("WWW.zivezi.example"), Facts(cert), &www,
                       test::V4(2, 443)));
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &other, test::V4(3, 443),
                       nullptr, SessionCreationInitiator::kPreconnect));
  // Read before the sessions are closed, because the weak handles are empty afterwards.
  EXPECT_EQ(SessionCreationInitiator::kPreconnect,
            main->session_creation_initiator());
  EXPECT_EQ(SessionCreationInitiator::kOther,
            www->session_creation_initiator());
  // The samples are recorded when the sessions end, so the histograms can be read only after
  // closing them and draining the tasks.
  pool_.CloseAllSessions();
  env_.RunUntilIdle();
  auto after = base::GetHistogramSamplesForTesting(unused);
  const auto was = [&](int64_t v) {
    return before.count(v) ? before.at(v) : 0;
  };
  EXPECT_EQ(was(0) + 1, after[0]) << "the www host, made by a request";
  // If a.test were recorded as well, this bucket would have grown by 2.
  EXPECT_EQ(was(1) + 1, after[1]) << "the main host only: a.test is no main host";
  EXPECT_EQ(used_before, base::GetHistogramSamplesForTesting(used));
}

// Making a session from a socket handle, or from a bare socket through the
// proxy tunnels, is one trace scope each.
TEST_F(SpdySessionPoolTest, SessionCreationIsTraced) {
  namespace te = base::trace_event;
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:b.test");
  ASSERT_TRUE(cert);
  // Drops events left by earlier code, which would otherwise appear in the exact comparison below.
  te::ClearTraceEventsForTesting();
  te::SetCategoryEnabledForTesting("net.stream", true);
  base::WeakHandle<SpdySession> a;
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &a));
  // Takes the second route to a session: the tunnels object receives a bare socket and goes
  // through the pool's CreateAvailableSessionFromSocket.
  SpdyProxyTunnels tunnels(&pool_);
  ASSERT_EQ(OK, tunnels.CreateAvailableSessionFromSocket(
                    Key("b.test"),
                    std::make_unique<TlsFactsSocket>(test::V4(2, 443),
                                                     Facts(cert)),
                    ConnectTiming(), SourcedNetLog()));
  // Recording stops before the events are read, so closing the sessions later adds nothing to
  // them.
  te::SetCategoryEnabledForTesting("net.stream", false);
  std::vector<std::string> begun;
  for (const te::TraceEvent& event : te::GetTraceEventsForTesting()) {
    // Counts a scope by its begin event alone. The comparison is exact, so a further scope opened
    // in this category during creation would fail the test.
    if (event.phase == te::TracePhase::kBegin) begun.push_back(event.name);
  }
  te::ClearTraceEventsForTesting();
  EXPECT_EQ(std::vector<std::string>(
                {"SpdySessionPool::CreateAvailableSessionFromSocketHandle",
                 "SpdySessionPool::CreateAvailableSessionFromSocket"}),
            begun);
  pool_.CloseAllSessions();
  env_.RunUntilIdle();
}

TEST_F(SpdySessionPoolTest, WaitingRequestsOneBlocks) {
  // Declared ahead of the requests so that it outlives them, as each request holds a plain pointer
  // to its delegate.
  RecordingDelegate second_delegate;
  std::unique_ptr<SpdySessionRequest> first, second;
  // Each flag starts with the opposite of the expected value, so the checks below prove that
  // RequestSession wrote both.
  bool first_blocking = false, second_blocking = true;
  int resumed = 0;
  EXPECT_FALSE(pool_.RequestSession(Key("a.test"), true, false, SourcedNetLog(),
                                    {}, &delegate_, &first, &first_blocking));
  EXPECT_FALSE(pool_.RequestSession(
      Key("a.test"), true, false, SourcedNetLog(),
      base::BindReusable([](int* n) { ++*n; }, &resumed), &second_delegate,
      &second, &second_blocking));
  EXPECT_TRUE(first_blocking);
  EXPECT_FALSE(second_blocking);
  // The blocking caller gives up: the other resumes to try for itself.
  first.reset();
  // Destroying the blocking request only schedules the callback; it does not run inside the
  // destructor. The count goes from 0 to 1 once the tasks are drained.
  EXPECT_EQ(0, resumed);
  env_.RunUntilIdle();
  EXPECT_EQ(1, resumed);
  // Running the callback does not withdraw the second request, which still waits for a session.
  EXPECT_TRUE(pool_.HasPendingRequestForSession(Key("a.test")));

  // A session for the key reaches the request still waiting.
  X509CertificateRef cert = MakeCertificate("DNS:a.test");
  ASSERT_TRUE(cert);
  base::WeakHandle<SpdySession> session;
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &session));
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<SpdySession*>{session.get()}, second_delegate.sessions);
  // The request object still exists here, but being served has taken it out of the pool's waiting
  // set.
  EXPECT_FALSE(pool_.HasPendingRequestForSession(Key("a.test")));
}

TEST_F(SpdySessionPoolTest, NewSessionTakesOverAPooledKey) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:b.test");
  ASSERT_TRUE(cert);
  base::WeakHandle<SpdySession> a, b;
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &a));
  ASSERT_TRUE(Resolve(Key("b.test"), {}));
  EXPECT_EQ(1u, a->pooled_aliases().size());
  // Uses another address and b.test's own key. The key has to leave session `a`, whose alias count
  // drops from 1 to 0, or two sessions would claim it.
  ASSERT_EQ(OK, Create(Key("b.test"), Facts(cert), &b, test::V4(2, 443)));
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->pooled_aliases().empty());
  // Pooling is not allowed in this lookup, so finding `b` shows that the key now has a session of
  // its own rather than an alias.
  EXPECT_EQ(b.get(), pool_.FindAvailableSession(Key("b.test"), false, false,
                                                SourcedNetLog())
                         .get());
  // Losing the alias does not disturb `a` for the key it was made for.
  EXPECT_EQ(a.get(), pool_.FindAvailableSession(Key("a.test"), false, false,
                                                SourcedNetLog())
                         .get());
}

// Version and suite are judged together: version 5 fails here with the RSA suite, while version 4
// fails even with the suite that version 6 is accepted with.
TEST_F(SpdySessionPoolTest, InadequateTransportSecurityIsRefused) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test");
  ASSERT_TRUE(cert);
  struct Case {
    int version;
    uint16_t suite;
    int result;
  } cases[] = {{6, kAeadSuite, OK},
               {5, kPlainRsaSuite, ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY},
               {4, kAeadSuite, ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    base::WeakHandle<SpdySession> session;
    EXPECT_EQ(c.result,
              Create(Key("a.test"), Facts(cert, c.version, c.suite), &session));
    EXPECT_EQ(c.result == OK, pool_.HasAvailableSession(Key("a.test"), false,
                                                        false));
    // The rows reuse the key a.test, so the session of one row has to be gone before the next one
    // is created.
    pool_.CloseAllSessions();
    env_.RunUntilIdle();
  }
}

TEST_F(SpdySessionPoolTest, ServerChangeRetiresOnlyItsSessions) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:c.test");
  ASSERT_TRUE(cert);
  base::WeakHandle<SpdySession> a, c;
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &a));
  ASSERT_EQ(OK, Create(Key("c.test"), Facts(cert), &c, test::V4(3, 443)));
  // Servers are matched by host and port. The two sessions share a certificate that names both
  // hosts, so retiring by certificate coverage would wrongly take a.test as well.
  pool_.OnSSLConfigForServersChanged({HostAndPort("c.test", 443)});
  env_.RunUntilIdle();
  EXPECT_TRUE(pool_.HasAvailableSession(Key("a.test"), false, false));
  EXPECT_FALSE(pool_.HasAvailableSession(Key("c.test"), false, false));
  // A certificate database change names no servers and retires the remaining session too.
  pool_.OnSSLConfigChanged(
      SSLClientContext::SSLConfigChangeType::kCertDatabaseChanged);
  env_.RunUntilIdle();
  EXPECT_FALSE(pool_.HasAvailableSession(Key("a.test"), false, false));
}

TEST_F(SpdySessionPoolTest, KeepAliveObserversAreKeptOnlyWhenSwitchedOn) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test");
  ASSERT_TRUE(cert);
  EXPECT_FALSE(pool_.connection_keep_alive_enabled());
  RecordingKeepAliveObserver observer;
  base::WeakHandle<SpdySession> session;
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &session, test::V4(1, 443),
                       &observer));
  // Tries the second way in as well: the observer was already offered through the configuration in
  // Create, and neither route may keep it while keep-alive is off.
  pool_.RegisterKeepAliveObserver(Key("a.test"), observer.handle());
  pool_.CloseAllSessions();
  env_.RunUntilIdle();
  EXPECT_TRUE(observer.events.empty());
}

// A closing step tells the key's observers at once; the removal of the
// session tells them again. Each observer is listed once per key, and a
// destroyed one is skipped.
TEST_F(SpdySessionPoolTest, KeepAliveObserversHearClosesOfTheirKeyOnly) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:b.test");
  ASSERT_TRUE(cert);
  pool_.set_connection_keep_alive_enabled_for_testing(true);
  RecordingKeepAliveObserver first, other_key;
  auto gone = std::make_unique<RecordingKeepAliveObserver>();
  base::WeakHandle<SpdySession> a, b;
  ASSERT_EQ(OK, Create(Key("a.test"), Facts(cert), &a, test::V4(1, 443),
                       &first));
  ASSERT_EQ(OK, Create(Key("b.test"), Facts(cert), &b, test::V4(2, 443)));
  // `first` already joined this list through Create. Were it listed twice, it would hear "closed
  // unused" twice when `a` closes.
  pool_.RegisterKeepAliveObserver(Key("a.test"), first.handle());
  pool_.RegisterKeepAliveObserver(Key("a.test"), gone->handle());
  pool_.RegisterKeepAliveObserver(Key("b.test"), other_key.handle());
  // Leaves a dead handle in the list of a.test, which the next notification has to pass over.
  gone.reset();

  // The session is closed directly, not by the pool, so only its removal is reported and `first`
  // hears one event.
  a->CloseSessionOnError(ERR_NETWORK_CHANGED, "");
  env_.RunUntilIdle();
  EXPECT_FALSE(a);
  EXPECT_EQ(std::vector<std::string>{"closed unused"}, first.events);
  EXPECT_TRUE(other_key.events.empty());

  // Closing through the pool reports twice: once from the closing step and once from the removal.
  // `a` is already gone, so `first` stays at one event.
  pool_.CloseCurrentSessions(ERR_NETWORK_CHANGED);
  env_.RunUntilIdle();
  EXPECT_FALSE(b);
  EXPECT_EQ((std::vector<std::string>{"closed unused", "closed unused"}),
            other_key.events);
  EXPECT_EQ(1u, first.events.size());
}

// A session on a proxy's bare socket is refused for inadequate transport
// security like one on a pooled handle, unless the additional checks for
// such sessions are switched off.
TEST_F(SpdySessionPoolTest, BareSocketSessionsAreCheckedWhileTheFeatureIsOn) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test,DNS:b.test");
  ASSERT_TRUE(cert);
  struct Case {
    bool checks;
    const char* host;
    int result;
  } cases[] = {{true, "a.test", ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY},
               {false, "b.test", OK}};
  // The rows use different hosts because the session accepted in the second row is not closed
  // inside the loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Lasts for one pass of the loop, so it covers the creation below and is undone before the
    // next row sets its own state.
    base::ScopedFeatureStateForTesting feature(
        "SpdySessionForProxyAdditionalChecks", c.checks);
    // Built by hand because the fixture's Create goes through the socket-handle route, where the
    // checks do not depend on this feature.
    auto handle = std::make_unique<TestSocketHandle>();
    handle->SetSocket(std::make_unique<TlsFactsSocket>(
        test::V4(1, 443), Facts(cert, 5, kPlainRsaSuite)));
    base::WeakHandle<SpdySession> session;
    EXPECT_EQ(c.result, pool_.CreateAvailableSessionFromSocket(
                            Key(c.host), std::move(handle), SourcedNetLog(),
                            &session));
    // On refusal the caller's handle must stay empty, so a refused session cannot be used by
    // mistake.
    EXPECT_EQ(c.result == OK, static_cast<bool>(session));
    env_.RunUntilIdle();
    EXPECT_EQ(c.result == OK,
              pool_.HasAvailableSession(Key(c.host), false, false));
  }
}

TEST_F(SpdySessionPoolTest, KeepAliveObserversHearRefusedSessions) {
  X509CertificateRef cert = MakeCertificate("DNS:a.test");
  ASSERT_TRUE(cert);
  pool_.set_connection_keep_alive_enabled_for_testing(true);
  RecordingKeepAliveObserver observer;
  base::WeakHandle<SpdySession> session;
  EXPECT_EQ(ERR_HTTP2_INADEQUATE_TRANSPORT_SECURITY,
            Create(Key("a.test"), Facts(cert, 5, kPlainRsaSuite), &session,
                   test::V4(1, 443), &observer));
  // Stops the test on an empty list, since indexing it below would be undefined. The failure is
  // expected before any task has run, so it is reported during the creation call itself.
  ASSERT_FALSE(observer.events.empty());
  EXPECT_EQ("failed", observer.events[0]);
  env_.RunUntilIdle();
  // The refused session closes afterwards like any other.
  EXPECT_EQ((std::vector<std::string>{"failed", "closed unused"}),
            observer.events);
}

}  // namespace
}  // namespace net
