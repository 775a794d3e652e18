/*
 * Checks how a request record and the factory parameters become the settings of a URL request, an
 * upload stream or a histogram sample. The fixture-based tests take a request from a context, run
 * ConfigureURLRequest or one of its narrower helpers on it, and read the settings back without
 * starting it. The other tests call the free functions directly and compare their results. Most
 * rules are laid out as tables whose rows differ in few inputs, so a failing row points at the
 * rule that broke. Within a test the order of steps matters, because records, out-parameters and
 * process-wide histograms carry over from one check to the next.
 */
#include "services/network/loader/request_setup.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/task/thread_task_executor.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/stack/url_request_impl.h"
#include "gtest/gtest.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_test_files.h"
#include "net/cert/x509_certificate.h"
#include "net/http/http_connection_info.h"
#include "net/http/http_response_info.h"
#include "net/url_request/url_request_test_util.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/loader/chunked_data_pipe_upload_data_stream.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"

namespace network {
namespace {

// Builds a record with the remaining field left at its default, so that an expectation can compare
// a whole origin record in one step.
lumom::OriginRecord Origin(std::string scheme, std::string host,
                           uint16_t port) {
  lumom::OriginRecord record;
  record.scheme = std::move(scheme);
  record.host = std::move(host);
  record.port = port;
  return record;
}

// Walks up the order of precedence. Each step adds a stronger source and leaves the weaker ones in
// place, so each later expectation shows that the new source wins, not merely that it is used when
// alone.
TEST(RequestSetupTest, ChooseIsolationInfo) {
  lumom::URLRequestRecord request;
  request.url.url = "http://127.0.0.1:9222/json/version";
  const lumom::IsolationInfo empty;
  // The front end's fetch: no record from this rule.
  EXPECT_EQ(ChooseIsolationInfo(empty, false, request), std::nullopt);

  const std::optional<lumom::IsolationInfo> assigned =
      ChooseIsolationInfo(empty, true, request);
  ASSERT_TRUE(assigned);
  EXPECT_EQ(assigned->request_type, 2);
  EXPECT_EQ(assigned->top_frame_origin, Origin("http", "127.0.0.1", 9222));
  EXPECT_EQ(assigned->frame_origin, Origin("http", "127.0.0.1", 9222));
  EXPECT_FALSE(assigned->nonce);

  // Automatic assignment stays on here, so the trusted record has to beat the origin of the
  // request URL, which is still 127.0.0.1.
  request.trusted_params.emplace();
  request.trusted_params->isolation_info.top_frame_origin =
      Origin("https", "t.test", 443);
  EXPECT_EQ(ChooseIsolationInfo(empty, true, request)->top_frame_origin,
            Origin("https", "t.test", 443));

  // The request keeps its trusted record for t.test, so getting f.test back shows that the
  // factory's record outranks it.
  lumom::IsolationInfo factory;
  factory.top_frame_origin = Origin("https", "f.test", 443);
  EXPECT_EQ(ChooseIsolationInfo(factory, true, request)->top_frame_origin,
            Origin("https", "f.test", 443));
}

TEST(RequestSetupTest, CookieHeaderAndClientSecurityState) {
  lumom::HttpRequestHeadersRecord headers;
  lumom::HttpRequestHeadersRecord exempt;
  EXPECT_EQ(FindCookieHeader(headers, exempt), std::nullopt);
  // The lower-case name is deliberate input: the lookup must find the header whatever the case of
  // its name.
  headers.headers.push_back({"cookie", {"a=1"}});
  EXPECT_EQ(FindCookieHeader(headers, exempt), "a=1");
  // The request headers still hold a=1, so b=2 can only come from the CORS-exempt list being
  // searched first.
  exempt.headers.push_back({"Cookie", {"b=2"}});
  EXPECT_EQ(FindCookieHeader(headers, exempt), "b=2");

  // The expectations compare addresses. The result is one of the two arguments and not a copy, so
  // it is valid only as long as the record the caller passed in.
  lumom::ClientSecurityStateRecord request_state;
  lumom::ClientSecurityStateRecord factory_state;
  EXPECT_EQ(ChooseClientSecurityState(&request_state, &factory_state),
            &request_state);
  EXPECT_EQ(ChooseClientSecurityState(nullptr, &factory_state), &factory_state);
  EXPECT_EQ(ChooseClientSecurityState(nullptr, nullptr), nullptr);
}

// A request of the scripted context, never started.
class ConfigureTest : public testing::Test {
 protected:
  // The request is tied to the fixture's context and delegate. A test keeps it in a local
  // variable, which is destroyed before the fixture's members are.
  std::unique_ptr<net::URLRequest> NewRequest(const std::string& url) {
    return context_.CreateRequest(url::CanonicalURL(url),
                                  net::NetRequestPriority::LOWEST, &delegate_,
                                  net::TrafficAnnotation{}, false,
                                  net::NetLogSource());
  }
  // Configures `url_request` from `request` under the browser's factory
  // parameters.
  static void ConfigureFromBrowser(const lumom::URLRequestRecord& request,
                                   net::URLRequest* url_request) {
    // These parameters are gone when the function returns, so whatever a test reads afterwards
    // must be held by the URL request itself. Tests that need other factory settings build their
    // own parameters instead.
    lumom::URLLoaderFactoryParams params;
    params.process_id = lumom::BrowserProcessMarker{};
    ConfigureURLRequest(request, params, nullptr, url_request);
  }

  // Both callbacks are empty because the tests look only at settings; the delegate exists because
  // creating a request takes one.
  class NullDelegate : public net::URLRequestDelegate {
    void OnResponseStarted(net::URLRequest*, int) override {}
    void OnReadCompleted(net::URLRequest*, int) override {}
  };

  // Members are destroyed in reverse order, so the executor is there before the context is built
  // and is still there while the context goes away.
  base::ThreadTaskExecutor executor_;
  net::test::FakeURLRequestContext context_;
  NullDelegate delegate_;
};

// Sets the URL and nothing else. The tests lean on the record's defaults: the method is GET, the
// site for cookies is null, and there is neither an initiator nor a body.
lumom::URLRequestRecord FrontEndGet(const std::string& url) {
  lumom::URLRequestRecord request;
  request.url.url = url;
  return request;
}

// Pins what a record with almost nothing set turns into, then changes three inputs to show that
// each of them reaches the URL request.
TEST_F(ConfigureTest, TheFrontEndsGet) {
  auto url_request = NewRequest("http://127.0.0.1:9222/json/version");
  lumom::URLRequestRecord request =
      FrontEndGet("http://127.0.0.1:9222/json/version");
  request.headers.headers.push_back({"Accept", {"a/b"}});
  request.headers.headers.push_back({"X-Both", {"from-headers"}});
  // The same name stands in both lists with different values. The exempt list is applied last and
  // overwrites, so the request ends up with from-exempt.
  request.cors_exempt_headers.headers.push_back({"X-Both", {"from-exempt"}});
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  ConfigureURLRequest(request, params, nullptr, url_request.get());

  EXPECT_EQ(url_request->method(), "GET");
  // Neither the factory nor the request names a top-frame origin and automatic assignment is off,
  // so the load goes without an isolation record.
  EXPECT_FALSE(url_request->isolation_info().top_frame_origin());
  // Policy 0 is the value when nobody disables secure DNS; with disable_secure_dns set, the second
  // half of the test expects 1.
  EXPECT_EQ(url_request->secure_dns_policy(), 0);
  EXPECT_TRUE(url_request->allow_credentials());
  EXPECT_EQ(url_request->initiator(), std::nullopt);
  EXPECT_FALSE(url_request->is_ad_request());
  const net::HttpRequestHeaders& headers = url_request->extra_request_headers();
  EXPECT_EQ(headers.GetHeader("Accept"), "a/b");
  EXPECT_EQ(headers.GetHeader("X-Both"), "from-exempt");
  // A loopback URL is trustworthy: it gets the fetch-metadata headers of a
  // browser-initiated "no-cors" load with an empty destination.
  EXPECT_EQ(headers.GetHeader("Sec-Fetch-Site"), "none");
  EXPECT_EQ(headers.GetHeader("Sec-Fetch-Mode"), "no-cors");
  EXPECT_EQ(headers.GetHeader("Sec-Fetch-Dest"), "empty");
  EXPECT_EQ(headers.GetHeader("Origin"), std::nullopt);
  EXPECT_EQ(headers.GetHeader("accept-signature"), std::nullopt);

  // A new URL request is needed because the first already carries settings. The record and the
  // parameters are reused, so only the method, the ad flag and the secure DNS switch differ.
  auto second = NewRequest("http://127.0.0.1:9222/json/version");
  params.disable_secure_dns = true;
  request.method = "POST";
  request.is_ad_request = true;
  ConfigureURLRequest(request, params, nullptr, second.get());
  EXPECT_EQ(second->secure_dns_policy(), 1);
  EXPECT_EQ(second->method(), "POST");
  EXPECT_TRUE(second->is_ad_request());
}

// The order is request headers, then generated attribution headers, then exempt headers, each
// overwriting the one before. One header name is planted on each side of the generated step to pin
// both boundaries.
TEST_F(ConfigureTest, AttributionHeadersSitBetweenTheTwoHeaderLists) {
  auto url_request = NewRequest("https://a.test/");
  lumom::URLRequestRecord request = FrontEndGet("https://a.test/");
  request.attribution_eligibility = 4;  // Trigger.
  request.aux_value_4 = 0;              // Web support.
  // This value must lose: the generated header of the same name is written after the request's own
  // headers, so a client cannot choose its own eligibility through this list.
  request.headers.headers.push_back(
      {"Attribution-Reporting-Eligible", {"from-client"}});
  // This value must win, because the exempt list is applied after the generated headers.
  request.cors_exempt_headers.headers.push_back(
      {"Attribution-Reporting-Support", {"from-exempt"}});
  ConfigureFromBrowser(request, url_request.get());
  const net::HttpRequestHeaders& headers = url_request->extra_request_headers();
  std::optional<std::string> eligible =
      headers.GetHeader("Attribution-Reporting-Eligible");
  // The assertion has to be fatal, since the next check dereferences the optional.
  ASSERT_TRUE(eligible);
  // The greased value still names the trigger key.
  EXPECT_NE(eligible->find("trigger"), std::string::npos) << *eligible;
  EXPECT_EQ(headers.GetHeader("Attribution-Reporting-Support"), "from-exempt");

  // With the eligibility field at its default neither header is generated, so their presence above
  // comes from the fields set there.
  auto plain = NewRequest("https://a.test/");
  ConfigureFromBrowser(FrontEndGet("https://a.test/"), plain.get());
  EXPECT_FALSE(plain->extra_request_headers().GetHeader(
      "Attribution-Reporting-Eligible"));
  EXPECT_FALSE(plain->extra_request_headers().GetHeader(
      "Attribution-Reporting-Support"));
}

TEST_F(ConfigureTest, ExpectedKeysAskForSignedResponses) {
  auto url_request = NewRequest("http://127.0.0.1:9222/r");
  lumom::URLRequestRecord request = FrontEndGet("http://127.0.0.1:9222/r");
  // Header names are matched without regard to case, so this client value is replaced by the
  // generated one rather than sent beside it.
  request.headers.headers.push_back({"Accept-Signature", {"from the client"}});
  // Only the 32-byte key yields an entry; the 31-byte one is dropped without failing the load. The
  // whole header value is compared below, so a sig1 entry for the short key would fail the test. A
  // 32-byte key takes 44 base64 characters, 43 of them followed by one padding sign, which is how
  // the expected keyid is put together.
  request.accept_signature_keys = {std::vector<uint8_t>(32, 0),
                                   std::vector<uint8_t>(31, 1)};
  ConfigureFromBrowser(request, url_request.get());
  EXPECT_EQ(url_request->extra_request_headers().GetHeader("accept-signature"),
            "sig0=(\"unencoded-digest\";sf);keyid=\"" +
                std::string(43, 'A') + "=\";tag=\"ed25519-integrity\"");
}

TEST_F(ConfigureTest, FactoryIsolationAndTrustedSecureDns) {
  auto url_request = NewRequest("https://a.test/x");
  lumom::URLRequestRecord request = FrontEndGet("https://a.test/x");
  request.trusted_params.emplace();
  // The factory's own disable_secure_dns is left alone, so policy 1 below shows that the request's
  // trusted switch is enough by itself.
  request.trusted_params->secure_dns_disabled = true;
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  params.automatically_assign_isolation_info = true;
  ConfigureURLRequest(request, params, nullptr, url_request.get());
  EXPECT_EQ(url_request->secure_dns_policy(), 1);
  ASSERT_TRUE(url_request->isolation_info().top_frame_origin());
  EXPECT_EQ(url_request->isolation_info().top_frame_origin()->Serialize(),
            "https://a.test");
}

// A site for cookies that is not in site form does not refuse the request:
// the request and its isolation take the null site and so are cross-site.
TEST_F(ConfigureTest, ASiteNotInSiteFormMakesTheRequestCrossSite) {
  const url::CanonicalURL url("https://www.a.test/x");
  lumom::SiteForCookiesRecord site;
  site.site.site = Origin("https", "a.test", 443);
  site.schemefully_same = true;
  lumom::SiteForCookiesRecord below = site;
  below.site.site = Origin("https", "www.a.test", 443);

  const struct {
    const char* name;
    // A reference to one of the two records above, which therefore have to outlive the table.
    const lumom::SiteForCookiesRecord& site;
    bool first_party;
  } cases[] = {{"in site form", site, true}, {"below the site", below, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url_request = NewRequest(url.spec());
    lumom::URLRequestRecord request = FrontEndGet(url.spec());
    // The same record goes into the request and, a few lines down, into its isolation record,
    // because each of them is converted and checked separately.
    request.site_for_cookies = c.site;
    request.trusted_params.emplace();
    lumom::IsolationInfo& isolation = request.trusted_params->isolation_info;
    isolation.request_type = 0;
    // The frame's host lies within the site a.test, so the first row is consistent throughout and
    // the form of the site record is the only thing that differs in the second.
    isolation.top_frame_origin = Origin("https", "www.a.test", 443);
    isolation.frame_origin = isolation.top_frame_origin;
    isolation.site_for_cookies = c.site;
    ConfigureFromBrowser(request, url_request.get());

    EXPECT_EQ(url_request->site_for_cookies().IsNull(), !c.first_party);
    EXPECT_EQ(url_request->site_for_cookies().IsFirstParty(url),
              c.first_party);
    // The malformed site costs the load only its first-party status; the isolation record with its
    // top-frame origin must survive in both rows.
    ASSERT_TRUE(url_request->isolation_info().top_frame_origin());
    EXPECT_EQ(url_request->isolation_info().site_for_cookies().IsFirstParty(url),
              c.first_party);
  }
}

// A null site record leaves the request with the null site, also when it
// held another site before.
TEST_F(ConfigureTest, ANullSiteRecordLeavesTheNullSite) {
  const url::CanonicalURL url("https://a.test/x");
  auto url_request = NewRequest(url.spec());
  // Puts a first-party site on the request beforehand. If a null record were simply skipped, this
  // old site would stay and the load would wrongly count as first-party.
  url_request->set_site_for_cookies(
      net::SiteForCookies::FromOrigin(url::SecurityOrigin(url)));
  // Confirms the starting state; without it the null site seen after configuring could have been
  // there all along.
  ASSERT_TRUE(url_request->site_for_cookies().IsFirstParty(url));
  ConfigureFromBrowser(FrontEndGet(url.spec()), url_request.get());
  EXPECT_TRUE(url_request->site_for_cookies().IsNull());

  // The same record on a request that never had a site gives the same result, so the outcome does
  // not depend on what was there before.
  auto fresh = NewRequest(url.spec());
  ConfigureFromBrowser(FrontEndGet(url.spec()), fresh.get());
  EXPECT_TRUE(fresh->site_for_cookies().IsNull());
  EXPECT_FALSE(fresh->site_for_cookies().IsFirstParty(url));
}

// A load with an isolation record asks the tracker while it is configured:
// a listed script of a site that is active is marked for shared caching.
// A load without a record is not marked.
TEST_F(ConfigureTest, TheTrackerMarksAPervasiveResourceOfAnIsolatedLoad) {
  // The tracker receives a pointer to the settings, so they are declared first and destroyed last.
  CookieSettings settings{CookieSettingsFeatures()};
  PervasiveResourceChecker tracker(&settings);
  constexpr char kListed[] =
      "https://static01.shared-assets.example/scripts/core/1.4/core.min.js";
  const lumom::OriginRecord site = Origin("https", "site.test", 443);
  lumom::URLRequestRecord request = FrontEndGet(kListed);
  request.destination = 13;  // script
  request.site_for_cookies.site.site = site;
  // A request the site makes itself: the site counts as active.
  request.aux_flag_9 = true;

  // The factory supplies the isolation record here. Its top-frame origin, its frame origin and its
  // site all name site.test, the same site the request gives for its cookies.
  lumom::URLLoaderFactoryParams isolated;
  isolated.process_id = lumom::BrowserProcessMarker{};
  isolated.isolation_info.request_type = 2;
  isolated.isolation_info.top_frame_origin = site;
  isolated.isolation_info.frame_origin = site;
  isolated.isolation_info.site_for_cookies.site.site = site;
  auto marked = NewRequest(kListed);
  ConfigureURLRequest(request, isolated, nullptr, marked.get(), &tracker);
  EXPECT_TRUE(marked->is_shared_resource());

  // The request and the tracker are the ones just used, so the missing isolation record is the
  // only reason for the different result.
  lumom::URLLoaderFactoryParams bare;
  bare.process_id = lumom::BrowserProcessMarker{};
  auto unmarked = NewRequest(kListed);
  ConfigureURLRequest(request, bare, nullptr, unmarked.get(), &tracker);
  EXPECT_FALSE(unmarked->is_shared_resource());
}

// The request's isolation record keeps its partition and its relation to
// the frame's ancestors; a relation the origins contradict leaves the
// request without the record.
TEST_F(ConfigureTest, IsolationKeepsThePartitionAndTheFrameRelation) {
  // The frame b.test is cross-site to the top frame a.test in all rows. Relation 2 agrees with
  // that and is kept, an absent relation claims nothing and is kept, and relation 0 claims same
  // origin, so the record is dropped.
  const struct {
    const char* name;
    int32_t partition;
    std::optional<int32_t> relation;
    bool kept;
  } cases[] = {
      {"cross-site, in the DNS-over-HTTPS partition", 3, 2, true},
      {"no relation, seller worklet partition", 1, std::nullopt, true},
      {"same origin across sites", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url_request = NewRequest("https://b.test/x");
    lumom::URLRequestRecord request = FrontEndGet("https://b.test/x");
    request.trusted_params.emplace();
    lumom::IsolationInfo& isolation = request.trusted_params->isolation_info;
    isolation.request_type = 2;
    isolation.top_frame_origin = Origin("https", "a.test", 443);
    isolation.frame_origin = Origin("https", "b.test", 443);
    isolation.partition = c.partition;
    isolation.frame_ancestor_relation = c.relation;
    ConfigureFromBrowser(request, url_request.get());

    const net::IsolationInfo& info = url_request->isolation_info();
    ASSERT_EQ(info.top_frame_origin().has_value(), c.kept);
    // When the record was dropped there is no partition or relation to compare.
    if (!c.kept) continue;
    EXPECT_EQ(info.GetPartition(),
              static_cast<net::IsolationPartition>(c.partition));
    // An absent relation has to stay absent; it is not filled in from the two origins.
    EXPECT_EQ(info.frame_relation(),
              c.relation ? std::optional<net::FrameRelation>(
                               static_cast<net::FrameRelation>(*c.relation))
                         : std::nullopt);
  }
}

// The URL request gets every bit of the overrides, not only the low 32.
TEST_F(ConfigureTest, TheURLRequestGetsAllSixtyFourOverrideBits) {
  auto url_request = NewRequest("https://a.test/");
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  // Bit 40 lies above the low half and 0x4 within it. A conversion through 32 bits anywhere on the
  // way would leave just 0x4.
  params.cookie_setting_overrides.bits = (uint64_t{1} << 40) | 0x4;
  ConfigureURLRequest(FrontEndGet("https://a.test/"), params, nullptr,
                      url_request.get());
  EXPECT_EQ(url_request->cookie_setting_overrides(), (uint64_t{1} << 40) | 0x4);
}

TEST_F(ConfigureTest, CredentialsModes) {
  struct Case {
    cors::RequestMode mode;
    cors::CredentialsMode credentials;
    int32_t embedder_policy;  // -1: no client security state.
    // An absent initiator counts as cross-origin under embedder policy 2, as the second of the
    // policy rows shows: credentials are refused and the load flag is set.
    std::optional<std::string> initiator;
    bool credentials_allowed;
    bool bypass_flag;
  } cases[] = {
      {cors::RequestMode::kNoCors, cors::CredentialsMode::kInclude, -1,
       std::nullopt, true, false},
      {cors::RequestMode::kCors, cors::CredentialsMode::kSameOrigin, -1,
       std::nullopt, true, false},
      {cors::RequestMode::kCors, cors::CredentialsMode::kOmit, -1,
       std::nullopt, false, false},
      {cors::RequestMode::kCors, cors::CredentialsMode::kOmitAlternate, -1,
       std::nullopt, false, false},
      // "credentialless" forbids credentials to a cross-origin no-cors
      // target, and allows them same-origin.
      {cors::RequestMode::kNoCors, cors::CredentialsMode::kInclude, 2,
       "https://other.test", false, true},
      {cors::RequestMode::kNoCors, cors::CredentialsMode::kInclude, 2,
       std::nullopt, false, true},
      {cors::RequestMode::kNoCors, cors::CredentialsMode::kInclude, 2,
       "https://a.test", true, false},
      {cors::RequestMode::kCors, cors::CredentialsMode::kInclude, 2,
       "https://other.test", true, false},
      {cors::RequestMode::kNoCors, cors::CredentialsMode::kInclude, 1,
       "https://other.test", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " "
                                    << static_cast<int>(c.credentials) << " "
                                    << c.embedder_policy);
    // Each row gets a new request, because a load flag set for one row would otherwise still be
    // there in the next.
    auto url_request = NewRequest("https://a.test/x");
    lumom::ClientSecurityStateRecord state;
    state.cross_origin_embedder_policy.value = c.embedder_policy;
    std::optional<url::SecurityOrigin> initiator;
    if (c.initiator) initiator = url::SecurityOrigin(url::CanonicalURL(*c.initiator));
    ApplyCredentialsMode(url::CanonicalURL("https://a.test/x"),
                         c.embedder_policy < 0 ? nullptr : &state, c.mode,
                         c.credentials, initiator, url_request.get());
    EXPECT_EQ(url_request->allow_credentials(), c.credentials_allowed);
    // Masks the one flag of interest, so other load flags on the request do not affect the check.
    EXPECT_EQ((url_request->load_flags() & net::LOAD_BYPASS_CACHE) != 0,
              c.bypass_flag);
  }
}

// Client certificates follow the credentials rule, except that a load
// without credentials still presents one unless kOmitCorsClientCert is on.
TEST_F(ConfigureTest, ClientCertificatesByCredentialsMode) {
  struct Case {
    cors::CredentialsMode credentials;
    bool omit_feature;
    int32_t embedder_policy;  // -1: no client security state.
    bool send;
  } cases[] = {
      {cors::CredentialsMode::kOmit, false, -1, true},
      {cors::CredentialsMode::kOmit, true, -1, false},
      {cors::CredentialsMode::kInclude, true, -1, true},
      {cors::CredentialsMode::kSameOrigin, false, -1, true},
      {cors::CredentialsMode::kOmitAlternate, false, -1, false},
      // "credentialless" and a cross-origin no-cors target: neither.
      {cors::CredentialsMode::kInclude, false, 2, false},
      {cors::CredentialsMode::kOmit, false, 2, false},
  };
  // The context is declared before the loop so that it outlives the requests made from it, and it
  // is destroyed before the fixture's executor.
  net::RequestContextBuilder builder;
  builder.BuilderDisableHttpCache();
  std::unique_ptr<net::URLRequestContextImpl> real_context =
      builder.BuildRequestContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.credentials) << " "
                                    << c.omit_feature << " "
                                    << c.embedder_policy);
    // Forces the feature for this row only; the override ends with the iteration, so no row
    // depends on the default or on its neighbour.
    base::ScopedFeatureStateForTesting feature("OmitCorsClientCert",
                                               c.omit_feature);
    // Only the stack's own request carries the setting.
    auto url_request = real_context->CreateRequest(
        url::CanonicalURL("https://a.test/x"), net::NetRequestPriority::LOWEST,
        &delegate_, net::TrafficAnnotation{}, false, net::NetLogSource());
    lumom::ClientSecurityStateRecord state;
    state.cross_origin_embedder_policy.value = c.embedder_policy;
    ApplyCredentialsMode(url::CanonicalURL("https://a.test/x"),
                         c.embedder_policy < 0 ? nullptr : &state,
                         cors::RequestMode::kNoCors, c.credentials,
                         url::SecurityOrigin(url::CanonicalURL("https://other.test/")),
                         url_request.get());
    // The cast gives null for any other kind of request, hence the fatal check before the setting
    // is read.
    auto* impl = dynamic_cast<net::URLRequestImpl*>(url_request.get());
    ASSERT_TRUE(impl);
    EXPECT_EQ(impl->send_client_certificates(), c.send);
  }
}

// The request's own flags reach the URL request: a navigation to a
// document, incremental priority, sessions switched off, and the two rules
// that follow their switches.
TEST_F(ConfigureTest, RequestFlagsReachTheURLRequest) {
  // Rows come in pairs that differ where a rule turns. Mode 4 with original destination 3 is a
  // document navigation and with 5 it is not. Redirect mode 2 with its switch on frees the
  // redirect schemes for destination 0, but not for destination 5.
  const struct {
    const char* name;
    int32_t mode, destination, original_destination, redirect_mode,
        credentials_mode;
    bool incremental, sessions, fedcm_switch, redirect_switch;
    bool navigation_to_document, lax, every_redirect_safe;
    // Value 0 goes with sessions allowed and 2 with sessions switched off, as the second row
    // expects.
    int32_t session_mode;
  } cases[] = {
      {"document navigation", 4, 0, 3, 0, 2, true, true, false, false,
       true, false, false, 0},
      {"navigation to another kind", 4, 0, 5, 0, 2, false, false, false,
       false, false, false, false, 2},
      {"identity request, switch on", 1, 23, 0, 1, 2, true, true, true,
       false, false, true, false, 0},
      {"identity request, switch off", 1, 28, 0, 1, 2, true, true, false,
       false, false, false, false, 0},
      {"manual redirect, switch on", 1, 0, 0, 2, 2, true, true, false, true,
       false, false, true, 0},
      {"manual redirect with a destination", 1, 5, 0, 2, 2, true, true,
       false, true, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both switches are set in each row, also where they are off, so the expectations hold
    // whatever the features' defaults are.
    base::ScopedFeatureStateForTesting fedcm("SendSameSiteLaxForFedCM",
                                             c.fedcm_switch);
    base::ScopedFeatureStateForTesting redirects(
        "AllowUnsafeRedirectSchemesForManualMode", c.redirect_switch);
    auto url_request = NewRequest("https://a.test/x");
    lumom::URLRequestRecord request = FrontEndGet("https://a.test/x");
    request.mode = c.mode;
    request.destination = c.destination;
    request.original_destination = c.original_destination;
    request.redirect_mode = c.redirect_mode;
    request.credentials_mode = c.credentials_mode;
    request.priority_incremental = c.incremental;
    request.allow_device_bound_sessions = c.sessions;
    ApplyRequestFlags(request, url_request.get());
    EXPECT_EQ(c.navigation_to_document, url_request->is_navigation_to_document());
    EXPECT_EQ(c.incremental, url_request->priority_incremental());
    EXPECT_EQ(c.session_mode, url_request->device_bound_session_usage_mode());
    EXPECT_EQ(c.lax, url_request->force_main_frame_for_same_site_cookies());
    EXPECT_EQ(c.every_redirect_safe, url_request->every_redirect_is_safe());
  }
}

TEST(RequestSetupTest, CookieSettingOverrides) {
  lumom::URLRequestRecord request;
  // The two sets share no bit, so the result shows which of them went in: 0x5 without a request
  // id, and 0x5 | 0x40 = 0x45 once the id is set.
  lumom::FactoryFlagSetRecord factory{0x5};
  lumom::FactoryFlagSetRecord dizirire{0x40};
  EXPECT_EQ(ComputeCookieSettingOverrides(factory, dizirire, request), 0x5u);
  request.debug_request_id = "r1";
  EXPECT_EQ(ComputeCookieSettingOverrides(factory, dizirire, request), 0x45u);
  // 0x41 is the permitted 0x40 plus 0x1. The extra bit alone must stop the process, even though
  // 0x1 is legal in the factory's set. The death check runs in a child process, so the test
  // carries on.
  EXPECT_DEATH(ComputeCookieSettingOverrides(factory, {0x41}, request),
               "beyond 0x40");
  // The factory's set is checked as well, here with an empty second set, so the message can only
  // be about 0x80.
  EXPECT_DEATH(ComputeCookieSettingOverrides({0x80}, {}, request),
               "hold 0x80");
  // Bits past the low 32 are kept.
  EXPECT_EQ(ComputeCookieSettingOverrides({uint64_t{1} << 40}, {}, {}),
            uint64_t{1} << 40);
}

// 0x1 for a CORS request eligible for a top-level storage-access grant;
// 0x2 for a request whose document has storage access, to its own origin.
TEST(RequestSetupTest, StorageAccessOverridesFollowTheRequest) {
  // This origin matches the URL every row requests, so it stands for the same-origin initiator;
  // the other one differs in host only.
  const lumom::OriginRecord page{"https", "a.test", 443, std::nullopt};
  const lumom::OriginRecord other{"https", "b.test", 443, std::nullopt};
  struct Case {
    const char* name;
    bool eligible;
    int32_t mode;
    // In this table 1 means that the document has storage access and 0 that it has not.
    int32_t status;
    std::optional<lumom::OriginRecord> initiator;
    uint64_t overrides;
  } cases[] = {
      {"eligible, cors", true, 2, 0, page, 0x1},
      {"eligible, forced preflight", true, 3, 0, page, 0x1},
      {"eligible, no-cors", true, 1, 0, page, 0x0},
      {"eligible, navigate", true, 4, 0, page, 0x0},
      {"access, same origin", false, 1, 1, page, 0x2},
      {"access, other origin", false, 1, 1, other, 0x0},
      {"access, no initiator", false, 1, 1, std::nullopt, 0x0},
      {"both", true, 2, 1, page, 0x3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumom::URLRequestRecord request;
    request.url.url = "https://a.test/resource";
    request.aux_flag_13 = c.eligible;
    request.mode = c.mode;
    request.aux_mode = c.status;
    request.request_initiator = c.initiator;
    // The factory's 0x4 is present in every row and has to survive the additions. The last row
    // computes 0x4 | 0x1 | 0x2 = 0x7.
    EXPECT_EQ(ComputeCookieSettingOverrides({0x4}, {}, request),
              0x4 | c.overrides);
  }
}

TEST(RequestSetupTest, UploadStreamsOfBytesAndRefusedShapes) {
  auto body = std::make_shared<lumom::RequestBody>();
  body->elements.push_back(lumom::BytesElement{{'a', 'b'}});
  body->elements.push_back(lumom::BytesElement{{'c'}});
  body->body_value = 77;
  // Starts at a value that is neither OK nor the expected error, so the check below proves that
  // the function wrote the result on success too.
  int error = 1;
  std::unique_ptr<net::UploadDataStream> stream =
      CreateUploadDataStream(body, {}, nullptr, &error);
  ASSERT_TRUE(stream);
  EXPECT_EQ(error, net::OK);
  EXPECT_EQ(stream->identifier(), 77);
  ASSERT_EQ(stream->GetElementReaders()->size(), 2u);
  // The cast is valid because a bytes element gets a bytes reader, and readers follow the order of
  // the elements, so the first one covers "ab".
  const auto* first = static_cast<const net::UploadBytesElementReader*>(
      (*stream->GetElementReaders())[0].get());
  EXPECT_EQ(std::string(first->bytes(), first->length()), "ab");
  // The readers keep the body alive.
  std::weak_ptr<lumom::RequestBody> watched = body;
  // After this the stream's readers hold the only references. The body must live until the stream
  // is destroyed and no longer, which the two checks around the stream's reset establish.
  body.reset();
  EXPECT_FALSE(watched.expired());
  stream.reset();
  EXPECT_TRUE(watched.expired());

  // A file element without its opened file, and a chunked data pipe among
  // other elements, are refused.
  auto file_body = std::make_shared<lumom::RequestBody>();
  // A valid bytes element comes first, so a usable element does not rescue the body: one file
  // element against no opened files refuses it as a whole.
  file_body->elements.push_back(lumom::BytesElement{{'a'}});
  file_body->elements.push_back(lumom::FileElement{
      lumom::FilePathRecord{"/tmp/upload"}, 0, 1, lumom::TimeRecord{}});
  EXPECT_EQ(CreateUploadDataStream(file_body, {}, nullptr, &error), nullptr);
  EXPECT_EQ(error, net::ERR_INVALID_ARGUMENT);

  lumo::test::UseCoreThunks();
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  auto mixed_body = std::make_shared<lumom::RequestBody>();
  // The getter below is a real pipe end, so the refusal is due to the mix of elements and not to a
  // missing getter.
  mixed_body->elements.push_back(lumom::BytesElement{{'a'}});
  mixed_body->elements.push_back(lumom::ChunkedDataPipeElement{
      lumo::PendingRemoteHandle(std::move(theirs), 0), false});
  // The previous case left the expected error in this variable; without the reset this case would
  // pass even if nothing were written.
  error = 1;
  EXPECT_EQ(CreateUploadDataStream(mixed_body, {}, nullptr, &error), nullptr);
  EXPECT_EQ(error, net::ERR_INVALID_ARGUMENT);

  // Getters that are missing are refused, not read.
  for (bool chunked : {false, true}) {
    // Both kinds of pipe element are tried with a default, invalid getter. Each is the only
    // element of its body, so its shape is acceptable and the getter is the sole reason for
    // refusal.
    auto body_without_getter = std::make_shared<lumom::RequestBody>();
    if (chunked) {
      body_without_getter->elements.push_back(
          lumom::ChunkedDataPipeElement{lumo::PendingRemoteHandle(), false});
    } else {
      body_without_getter->elements.push_back(
          lumom::DataPipeElement{lumo::PendingRemoteHandle()});
    }
    error = 1;
    EXPECT_EQ(CreateUploadDataStream(body_without_getter, {}, nullptr, &error),
              nullptr);
    EXPECT_EQ(error, net::ERR_INVALID_ARGUMENT);
  }
}

// Runs the accepted chunked shape for both values of the read-once flag. The stream type and the
// identifier stay the same; only the null source and the replay cache follow the flag.
TEST(RequestSetupTest, AChunkedBodyBecomesAChunkedStream) {
  base::ThreadTaskExecutor executor;
  lumo::test::UseCoreThunks();
  for (const bool read_only_once : {false, true}) {
    SCOPED_TRACE(read_only_once);
    // A new pipe is made for each pass because its end moves into the body and from there into the
    // stream. The near end is declared before the stream and so outlives it.
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    auto body = std::make_shared<lumom::RequestBody>();
    body->body_value = 5;
    body->elements.push_back(lumom::ChunkedDataPipeElement{
        lumo::PendingRemoteHandle(std::move(theirs), 0), read_only_once});
    int error = 1;
    std::unique_ptr<net::UploadDataStream> stream =
        CreateUploadDataStream(body, {}, nullptr, &error);
    ASSERT_TRUE(stream);
    EXPECT_EQ(error, net::OK);
    EXPECT_TRUE(stream->is_chunked());
    EXPECT_EQ(stream->identifier(), 5);
    // A body read only once has no source to read again: it replays from
    // the stream's cache.
    EXPECT_EQ(stream->has_null_source(), read_only_once);
    // The cast relies on the rule that a body of exactly one chunked data pipe becomes this stream
    // type.
    EXPECT_EQ(
        static_cast<ChunkedDataPipeUploadDataStream*>(stream.get())
            ->replay_cache_state(),
        read_only_once
            ? ChunkedDataPipeUploadDataStream::ReplayCacheState::Active
            : ChunkedDataPipeUploadDataStream::ReplayCacheState::Disabled);
    // The stream took the getter.
    EXPECT_FALSE(std::get<lumom::ChunkedDataPipeElement>(body->elements[0])
                     .chunked_data_pipe_getter.is_valid());
  }
}

// Returns 0 for a histogram that does not exist yet, which is the normal state before its first
// sample. Counts add up over the whole process, so callers compare a count before with a count
// after.
int SampleCount(const std::string& name, int value) {
  base::HistogramBase* histogram =
      base::StatisticsRecorder::Find(base::Md5NameHash(name));
  return histogram ? histogram->SnapshotAll()->GetCount(value) : 0;
}

// The histograms of a response that used a dictionary name the class of
// the connection's certificate.
TEST(RequestSetupTest, SharedDictionaryMetricsNameTheCertificateClass) {
  const std::vector<uint8_t> leaf = net::test::ReadTestBytes("leaf.der");
  // An empty read means the certificate file is missing; stopping here keeps that apart from a
  // failure of the rule under test.
  ASSERT_FALSE(leaf.empty());
  // The class depends on two inputs: no certificate gives NoCert, and with one the known-root flag
  // chooses between the other two names.
  const struct {
    bool cert;
    bool known_root;
    const char* cert_class;
  } cases[] = {{false, false, "NoCert"},
               {true, true, "KnownRootCert"},
               {true, false, "UnknownRootCert"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert_class);
    net::HttpResponseInfo response;
    response.shared_dictionary_used = true;
    if (c.cert) {
      response.ssl_info.cert = net::X509Certificate::CreateFromDERCertChain(
          std::vector<std::span<const uint8_t>>{leaf});
      ASSERT_TRUE(response.ssl_info.cert);
    }
    response.ssl_info.is_issued_by_known_root = c.known_root;
    const std::string errors =
        std::string("Net.SharedDictionaryUsedResponseErrorCodes2.MainFrame.") +
        c.cert_class;
    // The family part is derived from the response's own connection info, left at its default, so
    // the test does not fix a protocol name of its own.
    const std::string used =
        "Net.SharedDictionaryUsedByResponseWhenAvailable2.MainFrame." +
        std::string(net::ProtocolFamilyName(
            net::ConnectionProtocolFamily(response.connection_info))) +
        "." + c.cert_class;
    // The net error -2 is recorded as the positive sample 2, and a dictionary that was used as
    // sample 1, so those are the values to count.
    const int errors_before = SampleCount(errors, 2);
    const int used_before = SampleCount(used, 1);
    // Destination 3 is what puts MainFrame into both names, and the second histogram also needs a
    // dictionary to have been available.
    RecordSharedDictionaryUsageMetrics(-2, /*destination=*/3, response,
                                       /*dictionary_available=*/true);
    EXPECT_EQ(SampleCount(errors, 2), errors_before + 1);
    EXPECT_EQ(SampleCount(used, 1), used_before + 1);
  }
}

// Changes one condition at a time on a single request: no body, one read-once element, the flag
// cleared, and finally a second element.
TEST(RequestSetupTest, ReadOnlyOnceChunkedBody) {
  lumom::URLRequestRecord request;
  EXPECT_FALSE(IsReadOnlyOnceChunkedBody(request));
  request.request_body.emplace();
  request.request_body->elements.push_back(
      lumom::ChunkedDataPipeElement{lumo::PendingRemoteHandle(), true});
  EXPECT_TRUE(IsReadOnlyOnceChunkedBody(request));
  std::get<lumom::ChunkedDataPipeElement>(request.request_body->elements[0])
      .chunked_flag = false;
  EXPECT_FALSE(IsReadOnlyOnceChunkedBody(request));
  // The flag is set again so that the extra bytes element is the only thing left that can make the
  // answer false.
  std::get<lumom::ChunkedDataPipeElement>(request.request_body->elements[0])
      .chunked_flag = true;
  request.request_body->elements.push_back(lumom::BytesElement{{'a'}});
  EXPECT_FALSE(IsReadOnlyOnceChunkedBody(request));
}

}  // namespace
}  // namespace network
