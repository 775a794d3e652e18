/*
 * Advertises alternatives for an origin in an in-memory HttpServerProperties, asks
 * ChooseAltSvcForRequest for a choice, and checks the returned service, the histogram samples, the
 * net log events and the calls to the delegate. The fixture ties these together: properties and
 * expiry times share one mock clock, and the log source passed to the choice feeds the recording
 * observer. Advertising and marking as broken must come before the choice, under the same
 * anonymization key that a default request carries. Two plain tests at the end cover the event
 * parameters and the table of errors that mark an alternative broken.
 */
#include "net/http/network/http_stream_factory_alt_svc_choice.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_factory.h"
#include "net/http/network/http_stream_request.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/ssl/ssl_test_support.h"

namespace net {
namespace {

// Counts OnQuicBroken calls and ignores every other stream event, since choosing an alternative
// creates no stream here.
class QuicBrokenDelegate : public HttpStreamRequestDelegate {
 public:
  void OnStreamReady(const ProxyDecision&, std::unique_ptr<HttpStream>) override {}
  void OnWebSocketStreamReady(const ProxyDecision&,
                              std::unique_ptr<HttpStream>) override {}
  void OnStreamFailed(int, const NetErrorDetails&, const ProxyDecision&,
                      const ResolutionErrorInfo&) override {}
  void OnCertificateError(int, const SSLInfo&) override {}
  void OnNeedsProxyAuth(const HttpResponseInfo&, const ProxyDecision&,
                        HttpAuthController*) override {}
  void OnNeedsClientAuth(SSLCertRequestInfo*) override {}
  void OnQuicBroken() override { ++quic_broken; }
  // Adds up over all choices made with this delegate, so a test that chooses repeatedly has to
  // reset it to read the calls of a single choice.
  int quic_broken = 0;
};

// An existing QUIC session for one key and destination only.
ExistingQuicSessionCheck OneQuicSession(QuicSessionKey key,
                                        url::SchemeHostPortTuple destination) {
  // Bound arguments come before those given at call time, so the first two lambda parameters are
  // the existing session and the last two are what the choice asks about. The callback owns its
  // key and destination and can be run for several alternatives.
  return base::BindReusable(
      [](const QuicSessionKey& session_key,
         const url::SchemeHostPortTuple& session_destination,
         const QuicSessionKey& asked_key,
         const url::SchemeHostPortTuple& asked_destination) {
        // Both parts must match: the key names the origin and the route, the destination names the
        // alternative's host. A session for the same origin to another destination does not count.
        return asked_key == session_key &&
               asked_destination == session_destination;
      },
      std::move(key), std::move(destination));
}

// Each test gets a fresh fixture, so stored alternatives, broken marks, log entries and histogram
// counts start empty and exact counts can be expected.
class AltSvcChoiceTest : public testing::Test {
 protected:
  AltSvcChoiceTest() {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  // The observer is unregistered in the destructor body, before members are destroyed; otherwise
  // the log would still refer to an observer that is already gone.
  ~AltSvcChoiceTest() override { net_log_.RemoveObserver(&observer_); }

  // An empty host stands for the origin's own host: Quic("", 443) advertised by a.test is chosen
  // as a.test:443. The expiry lies one day ahead on the mock clock, which no test advances, so
  // entries do not expire.
  AlternativeServiceInfo Quic(const std::string& host, uint16_t port,
                              std::vector<QuicVersion> versions = {
                                  kQuicVersionRfcV1}) {
    return AlternativeServiceInfo::CreateQuicAlternativeServiceInfo(
        AlternativeService(NextProto::kProtoQUIC, host, port),
        env_.GetMockClock()->Now() + base::TimeDelta::FromDays(1), versions);
  }
  AlternativeServiceInfo H2(const std::string& host, uint16_t port) {
    return AlternativeServiceInfo::CreateHttp2AlternativeServiceInfo(
        AlternativeService(NextProto::kProtoHTTP2, host, port),
        env_.GetMockClock()->Now() + base::TimeDelta::FromDays(1));
  }
  void Advertise(const std::string& origin,
                 const AlternativeServiceInfoVector& infos) {
    properties_.SetAlternativeServices(
        url::SchemeHostPortTuple(url::CanonicalURL(origin)), key_, infos);
  }
  // The request sets nothing but its URL. Its privacy mode and anonymization key keep their
  // defaults, which is why alternatives stored under key_ are found and why a session key built by
  // a test must use the same defaults.
  AltSvcChoice Choose(const std::string& url,
                      const AltSvcChoiceSettings& settings) {
    StreamRequestInfo request;
    request.url = url::CanonicalURL(url);
    return ChooseAltSvcForRequest(request, settings, &properties_, &delegate_,
                                  &source_log_);
  }
  // A value that was never recorded counts as 0, so callers can compare counts before and after
  // without a special case.
  static int64_t Samples(const std::string& name, int64_t value) {
    auto samples = base::GetHistogramSamplesForTesting(name);
    auto it = samples.find(value);
    return it == samples.end() ? 0 : it->second;
  }

  base::MockTimeEnvironment env_;
  // Keeps histogram samples local to the test; without it, samples from earlier tests would break
  // the expectations of exactly one sample or none.
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  // Declared ahead of the log source, which is built from its address; members are initialized in
  // declaration order.
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  SourcedNetLog source_log_ =
      SourcedNetLog::Make(&net_log_, NetLogSourceType::HTTP_STREAM_JOB_CONTROLLER);
  const NetworkAnonymizationKey key_;
  // Takes its clocks from env_, which therefore has to be declared earlier and outlives it.
  HttpServerProperties properties_{nullptr, nullptr, env_.GetMockTickClock(),
                                   env_.GetMockClock()};
  QuicBrokenDelegate delegate_;
};

TEST_F(AltSvcChoiceTest, ChoiceTable) {
  struct Case {
    const char* name;
    const char* url;
    AlternativeServiceInfoVector advertised;
    bool allow_unprivileged_ports;
    bool enable_http2_alternatives;
    std::set<std::string> allowlist;
    // Expected: protocol (unknown: none), host, port, state, type sample.
    NextProto protocol;
    std::string host;
    uint16_t port;
    // Describes the advertised QUIC services, not the outcome. A host refused by the allow-list
    // leaves the state usable although nothing is chosen, while a refused port yields all broken
    // and one delegate call.
    int32_t state;
    // The histogram value expected to gain one sample: 0 when nothing is chosen, 1 for QUIC on the
    // origin's host, 2 for QUIC on another host, 4 for the HTTP/2 alternative on another host.
    int type;
  };
  // An empty allow-list admits any host, as the q.test row shows. With a list, case is ignored in
  // the match but kept in the result: Q.test passes the entry q.test and comes back as Q.test.
  // Ports below 1024 are privileged, so an origin on 443 refuses 8443 by default, while an origin
  // on 8443 accepts 9443.
  const Case cases[] = {
      {"http never", "http://a.test/", {Quic("", 443)}, false, false, {},
       NextProto::kProtoUnknown, "", 0, kNoQuicAdvertised, 0},
      {"nothing stored", "https://b.test/", {}, false, false, {},
       NextProto::kProtoUnknown, "", 0, kNoQuicAdvertised, 0},
      {"quic same host", "https://a.test/", {Quic("", 443)}, false, false, {},
       NextProto::kProtoQUIC, "a.test", 443, kQuicAdvertisedUsable, 1},
      {"quic other host", "https://a.test/", {Quic("q.test", 443)}, false,
       false, {}, NextProto::kProtoQUIC, "q.test", 443,
       kQuicAdvertisedUsable, 2},
      // A QUIC alternative refused for its port counts as unusable.
      {"privileged origin, unprivileged alternative", "https://a.test/",
       {Quic("", 8443)}, false, false, {}, NextProto::kProtoUnknown, "", 0,
       kQuicAdvertisedAllBroken, 0},
      {"unprivileged ports allowed", "https://a.test/", {Quic("", 8443)}, true,
       false, {}, NextProto::kProtoQUIC, "a.test", 8443, kQuicAdvertisedUsable, 1},
      {"unprivileged origin", "https://a.test:8443/", {Quic("", 9443)}, false,
       false, {}, NextProto::kProtoQUIC, "a.test", 9443, kQuicAdvertisedUsable, 1},
      {"h2 ignored unless enabled", "https://a.test/", {H2("h.test", 443)},
       false, false, {}, NextProto::kProtoUnknown, "", 0, kNoQuicAdvertised, 0},
      {"h2 enabled", "https://a.test/", {H2("h.test", 443)}, false, true, {},
       NextProto::kProtoHTTP2, "h.test", 443, kNoQuicAdvertised, 4},
      {"unsupported quic version skipped", "https://a.test/",
       {Quic("", 443, {7}), Quic("v.test", 443)}, false, false, {},
       NextProto::kProtoQUIC, "v.test", 443, kQuicAdvertisedUsable, 2},
      {"host outside the allow-list", "https://a.test/",
       {Quic("q.test", 443)}, false, false, {"other.test"},
       NextProto::kProtoUnknown, "", 0, kQuicAdvertisedUsable, 0},
      {"host in the allow-list", "https://a.test/", {Quic("Q.test", 443)},
       false, false, {"q.test"}, NextProto::kProtoQUIC, "Q.test", 443,
       kQuicAdvertisedUsable, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string origin =
        std::string(c.url).substr(0, std::string(c.url).size() - 1);
    if (!c.advertised.empty()) Advertise(origin, c.advertised);
    AltSvcChoiceSettings settings;
    settings.enable_user_alternate_protocol_ports = c.allow_unprivileged_ports;
    settings.enable_http2_alternative_service = c.enable_http2_alternatives;
    settings.quic_host_allowlist = c.allowlist;
    // Rows share one recorder and several expect the same value, so each row checks for an
    // increase of one instead of a total.
    const int64_t before = Samples("Net.AlternativeServiceTypeForRequest", c.type);
    AltSvcChoice choice = Choose(c.url, settings);
    EXPECT_EQ(c.protocol, choice.info.protocol());
    EXPECT_EQ(c.host, choice.info.alternative_service().host);
    EXPECT_EQ(c.port, choice.info.alternative_service().port);
    EXPECT_EQ(c.state, choice.advertised_quic_state);
    EXPECT_EQ(before + 1, Samples("Net.AlternativeServiceTypeForRequest", c.type));
    EXPECT_EQ(c.state == kQuicAdvertisedAllBroken ? 1 : 0,
              delegate_.quic_broken);
    delegate_.quic_broken = 0;
    // Most rows use the same origin, so its entry is cleared to keep one row's alternatives out of
    // the next.
    if (!c.advertised.empty()) Advertise(origin, {});
  }
}

TEST_F(AltSvcChoiceTest, BrokenFirstAlternativeIsSkippedAndCountedOnce) {
  Advertise("https://a.test",
            {Quic("", 443), Quic("b.test", 443), Quic("c.test", 443)});
  properties_.MarkAlternativeServiceBroken(
      AlternativeService(NextProto::kProtoQUIC, "a.test", 443), key_);
  properties_.MarkAlternativeServiceBroken(
      AlternativeService(NextProto::kProtoQUIC, "b.test", 443), key_);
  AltSvcChoice choice = Choose("https://a.test/", AltSvcChoiceSettings());
  EXPECT_EQ("c.test", choice.info.alternative_service().host);
  EXPECT_EQ(kQuicAdvertisedUsable, choice.advertised_quic_state);
  // Two alternatives are broken, yet the value is recorded once for the whole request.
  EXPECT_EQ(1, Samples("Net.AlternateProtocolUsage", 4));
  auto found =
      observer_.Find(NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_ALT_SVC_FOUND);
  // One event for each alternative looked at, in advertised order: a.test and b.test are broken,
  // and c.test is the one chosen.
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ(true, base::DictFindBool(found[0]->params, "is_broken"));
  EXPECT_EQ(true, base::DictFindBool(found[1]->params, "is_broken"));
  EXPECT_EQ(false, base::DictFindBool(found[2]->params, "is_broken"));
  // One working QUIC alternative is enough to keep the delegate from being told.
  EXPECT_EQ(0, delegate_.quic_broken);
}

TEST_F(AltSvcChoiceTest, AllQuicBrokenTellsTheDelegate) {
  Advertise("https://a.test", {Quic("", 443), Quic("b.test", 443)});
  for (const char* host : {"a.test", "b.test"}) {
    properties_.MarkAlternativeServiceBroken(
        AlternativeService(NextProto::kProtoQUIC, host, 443), key_);
  }
  AltSvcChoice choice = Choose("https://a.test/", AltSvcChoiceSettings());
  EXPECT_EQ(NextProto::kProtoUnknown, choice.info.protocol());
  EXPECT_EQ(kQuicAdvertisedAllBroken, choice.advertised_quic_state);
  // One call for the request, not one for each of the two broken services.
  EXPECT_EQ(1, delegate_.quic_broken);
}

TEST_F(AltSvcChoiceTest, ExistingQuicSessionWinsOverTheAllowList) {
  Advertise("https://a.test", {Quic("q.test", 443)});
  // The session is keyed by the origin and the request's route.
  const ProxyChain chain({ProxyEndpoint(ProxyEndpointScheme::Quic,
                                        HostAndPort("proxy.test", 443))},
                         /*ip_protection_chain_id=*/0);
  // Named after the origin a.test, not the alternative q.test, and carrying the proxy chain. The
  // check compares whole keys, so every other field has to equal what a default request produces.
  const QuicSessionKey key(HostAndPort("a.test", 443), PrivacyMode::kDisabled,
                           chain, QuicSessionUsage::kDestination, SocketTag(),
                           NetworkAnonymizationKey(), SecureDnsPolicy::kAllow,
                           /*require_dns_https_alpn=*/false, false);
  AltSvcChoiceSettings settings;
  // Leaves q.test outside the list, so nothing but the existing session can get it chosen.
  settings.quic_host_allowlist = {"other.test"};
  settings.quic_sessions = OneQuicSession(
      key, url::SchemeHostPortTuple(
               "https", "q.test", 443,
               url::SchemeHostPortTuple::kAlreadyCanonicalized));
  AltSvcChoice choice = Choose("https://a.test/", settings);
  EXPECT_EQ(NextProto::kProtoUnknown, choice.info.protocol())
      << "a direct request has another key";
  // The chain is the sole change between the two choices; it makes the request's key equal to the
  // session's.
  settings.proxy_chain = chain;
  choice = Choose("https://a.test/", settings);
  EXPECT_EQ("q.test", choice.info.alternative_service().host);
  EXPECT_EQ(kQuicAdvertisedUsable, choice.advertised_quic_state);
}

TEST_F(AltSvcChoiceTest, DisabledAlternativesRecordNothing) {
  Advertise("https://a.test", {Quic("", 443)});
  AltSvcChoiceSettings settings;
  settings.enable_alternative_services = false;
  AltSvcChoice choice = Choose("https://a.test/", settings);
  EXPECT_EQ(NextProto::kProtoUnknown, choice.info.protocol());
  // Stricter than the rows without a choice, which still record a 0: here not even that sample may
  // appear.
  EXPECT_TRUE(
      base::GetHistogramSamplesForTesting("Net.AlternativeServiceTypeForRequest")
          .empty());
  EXPECT_TRUE(
      observer_.Find(NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_ALT_SVC_FOUND)
          .empty());
}

TEST(StreamRequestNetLogParamsTest, BeginEventAndProxyChain) {
  std::vector<AllowedBadCert> allowed = {
      {test::TlsTestCertificate("client.der"), 0}};
  base::DictValue params = StreamRequestNetLogParams(
      url::CanonicalURL("https://a.test/x"), true,
      PrivacyMode::kEnabledWithoutClientCerts, allowed);
  EXPECT_EQ("https://a.test/x", *base::DictFindString(params, "url"));
  EXPECT_EQ(true, base::DictFindBool(params, "is_preconnect"));
  EXPECT_EQ("enabled without client certs",
            *base::DictFindString(params, "privacy_mode"));
  const base::ListValue* certs = base::DictFindList(params, "allowed_bad_certs");
  ASSERT_TRUE(certs);
  ASSERT_EQ(1u, certs->size());
  EXPECT_EQ("TLS Test Client", *base::ValueGetIfString(*certs->begin()));
  // The returned text belongs to a temporary dictionary that lives until the comparison ends, so
  // the pointer must not be kept for a later statement.
  EXPECT_EQ("[direct://]", *base::DictFindString(ProxyChainNetLogParams(nullptr),
                                                 "proxy_chain"));
}

TEST(ErrorMarksAlternativeBrokenTest, Table) {
  // Success, cancellation, local network trouble and an ALPN mismatch found through DNS leave the
  // alternative unmarked; a refused connection, a failed handshake and a timeout mark it.
  const std::pair<int, bool> cases[] = {
      {OK, false},
      {ERR_ABORTED, false},
      {ERR_NETWORK_CHANGED, false},
      {ERR_INTERNET_DISCONNECTED, false},
      {ERR_DNS_NO_MATCHING_SUPPORTED_ALPN, false},
      {ERR_CONNECTION_REFUSED, true},
      {ERR_QUIC_HANDSHAKE_FAILED, true},
      {ERR_TIMED_OUT, true},
  };
  for (const auto& [error, marks] : cases) {
    EXPECT_EQ(marks, ErrorMarksAlternativeBroken(error)) << error;
  }
}

}  // namespace
}  // namespace net
