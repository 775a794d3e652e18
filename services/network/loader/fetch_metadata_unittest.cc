#include "services/network/loader/fetch_metadata.h"

#include <string>
#include <utility>
#include <vector>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/cookies/site_for_cookies.h"

namespace network {
namespace {

url::SecurityOrigin OriginOf(std::string_view text) {
  return url::SecurityOrigin(url::CanonicalURL(text));
}

std::shared_ptr<net::HttpResponseHeaders> HeadersOf(std::string_view text) {
  std::string raw(text);
  for (char& ch : raw) {
    if (ch == '\n') ch = '\0';
  }
  raw.push_back('\0');
  return net::HttpResponseHeaders::Create(raw);
}

// The fetch-metadata headers of one request.
struct Fetch {
  explicit Fetch(std::vector<std::string_view> urls) {
    for (std::string_view url : urls) chain.emplace_back(url);
    request.headers = &headers;
    request.url_chain = &chain;
    request.destination = 0;
    request.mode = cors::RequestMode::kCors;
    // As the loader does before the headers are applied.
    request.storage_access_status_computed = true;
  }
  std::optional<std::string> Header(std::string_view name) const {
    return headers.Lookup(name);
  }

  net::HttpRequestHeaders headers;
  std::vector<url::CanonicalURL> chain;
  FetchMetadataRequest request;
};

TEST(FetchMetadataTest, TrustworthyTargetsOnly) {
  struct Case {
    std::string_view url;
    bool trustworthy;
  } cases[] = {
      {"https://example.com/", true},   {"wss://example.com/", true},
      {"http://127.0.0.1:9222/", true}, {"http://localhost:9222/", true},
      {"http://[::1]/", true},          {"http://a.localhost/", true},
      {"http://example.com/", false},   {"ws://example.com/", false},
      {"data:,x", true},                {"about:blank", true},
      {"file:///tmp/x", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UrlIsTrustworthy(url::CanonicalURL(c.url)), c.trustworthy)
        << c.url;

  Fetch plain({"http://example.com/x"});
  plain.headers.Put("Sec-Fetch-Site", "client");
  ApplyFetchMetadataHeaders(plain.request, std::nullopt);
  EXPECT_EQ(plain.headers.headers().size(), 1u);
  EXPECT_EQ(plain.Header("Sec-Fetch-Site"), "client");
}

TEST(FetchMetadataTest, TheServerOwnFetchOfLoopbackGetsNoneNoCorsEmpty) {
  for (std::string_view url :
       {"http://127.0.0.1:9222/json/version", "http://localhost:9222/json/list"}) {
    Fetch fetch({url});
    fetch.request.mode = cors::RequestMode::kNoCors;
    ApplyFetchMetadataHeaders(fetch.request, std::nullopt);
    EXPECT_EQ(fetch.Header("Sec-Fetch-Site"), "none") << url;
    EXPECT_EQ(fetch.Header("Sec-Fetch-Mode"), "no-cors") << url;
    EXPECT_EQ(fetch.Header("Sec-Fetch-Dest"), "empty") << url;
    EXPECT_EQ(fetch.Header("Sec-Fetch-User"), std::nullopt) << url;
    EXPECT_EQ(fetch.Header("Sec-Fetch-Storage-Access"), std::nullopt) << url;
  }
}

TEST(FetchMetadataTest, SiteIsTheFarthestRelationOfTheChain) {
  struct Case {
    std::vector<std::string_view> chain;
    std::optional<std::string_view> redirect;
    std::string_view site;
  } cases[] = {
      {{"https://a.example/"}, std::nullopt, "same-origin"},
      {{"https://b.a.example/"}, std::nullopt, "same-site"},
      {{"http://a.example/", "https://a.example/"}, std::nullopt,
       "cross-site"},
      {{"https://a.example/", "https://other.test/", "https://a.example/"},
       std::nullopt, "cross-site"},
      {{"https://a.example/"}, "https://c.a.example/", "same-site"},
      {{"https://a.example/"}, "https://other.test/", "cross-site"},
  };
  for (const Case& c : cases) {
    Fetch fetch(c.chain);
    fetch.request.initiator = OriginOf("https://a.example");
    std::optional<url::CanonicalURL> redirect;
    if (c.redirect) redirect.emplace(*c.redirect);
    ApplyFetchMetadataHeaders(fetch.request, redirect);
    EXPECT_EQ(fetch.Header("Sec-Fetch-Site"), c.site) << c.chain.back();
  }
}

TEST(FetchMetadataTest, ClientValuesAreReplacedExceptTheMode) {
  Fetch fetch({"https://a.example/"});
  fetch.headers.Put("Sec-Fetch-Mode", "navigate");
  fetch.headers.Put("Sec-Fetch-Site", "same-origin");
  fetch.headers.Put("Sec-Fetch-Dest", "document");
  fetch.headers.Put("Sec-Fetch-User", "?1");
  fetch.headers.Put("Sec-Fetch-Storage-Access", "active");
  fetch.request.destination = 26;
  fetch.request.credentials_mode = cors::CredentialsMode::kOmit;
  fetch.request.storage_access_status = 2;
  ApplyFetchMetadataHeaders(fetch.request, std::nullopt);
  EXPECT_EQ(fetch.Header("Sec-Fetch-Mode"), "navigate");
  EXPECT_EQ(fetch.Header("Sec-Fetch-Site"), "none");
  EXPECT_EQ(fetch.Header("Sec-Fetch-Dest"), "json");
  EXPECT_EQ(fetch.Header("Sec-Fetch-User"), std::nullopt);
  EXPECT_EQ(fetch.Header("Sec-Fetch-Storage-Access"), std::nullopt);

  Fetch credentialed({"https://a.example/"});
  credentialed.request.has_user_activation = true;
  credentialed.request.credentials_mode = cors::CredentialsMode::kInclude;
  credentialed.request.storage_access_status = 1;
  credentialed.request.mode = cors::RequestMode::kCorsWithForcedPreflight;
  ApplyFetchMetadataHeaders(credentialed.request, std::nullopt);
  EXPECT_EQ(credentialed.Header("Sec-Fetch-User"), "?1");
  EXPECT_EQ(credentialed.Header("Sec-Fetch-Storage-Access"), "inactive");
  EXPECT_EQ(credentialed.Header("Sec-Fetch-Mode"), "cors");
}

// A credentialed request to a trustworthy URL must have asked for its
// storage-access status first; without credentials, or to a URL that gets
// no fetch metadata, nothing is asked.
TEST(FetchMetadataTest, ACredentialedRequestNeedsAComputedStatus) {
  Fetch missing({"https://a.example/"});
  missing.request.credentials_mode = cors::CredentialsMode::kInclude;
  missing.request.storage_access_status_computed = false;
  EXPECT_DEATH(ApplyFetchMetadataHeaders(missing.request, std::nullopt),
               "storage-access status is computed first");

  Fetch omitted({"https://a.example/"});
  omitted.request.credentials_mode = cors::CredentialsMode::kOmit;
  omitted.request.storage_access_status_computed = false;
  ApplyFetchMetadataHeaders(omitted.request, std::nullopt);
  EXPECT_EQ(omitted.Header("Sec-Fetch-Storage-Access"), std::nullopt);

  Fetch plain({"http://example.com/"});
  plain.request.credentials_mode = cors::CredentialsMode::kInclude;
  plain.request.storage_access_status_computed = false;
  ApplyFetchMetadataHeaders(plain.request, std::nullopt);
  EXPECT_TRUE(plain.headers.headers().empty());
}

class AllowAll : public cors::OriginAccessRules {
 public:
  cors::OriginAccessState CheckAccessState(
      const url::SecurityOrigin&, const url::CanonicalURL&) const override {
    return cors::OriginAccessState::kAllowed;
  }
};

TEST(FetchMetadataTest, TrustedInitiatorByAccessRules) {
  AllowAll allow;
  Fetch allowed({"https://b.example/"});
  allowed.request.initiator = OriginOf("https://a.example");
  allowed.request.trust_initiator_by_access_rules = true;
  allowed.request.access_rules = &allow;
  ApplyFetchMetadataHeaders(allowed.request, std::nullopt);
  EXPECT_EQ(allowed.Header("Sec-Fetch-Site"), "none");

  Fetch refused({"https://a.example/"});
  refused.request.initiator = OriginOf("https://a.example");
  refused.request.trust_initiator_by_access_rules = true;
  ApplyFetchMetadataHeaders(refused.request, std::nullopt);
  EXPECT_EQ(refused.Header("Sec-Fetch-Site"), "cross-site");
}

// Behind their features, a frame's requests say how they relate to the top
// frame ("Sec-Fetch-Frame-Top") and how far the frame's ancestors reach
// ("Sec-Fetch-Frame-Ancestors"); a main frame is its own top.
TEST(FetchMetadataTest, FrameHeadersFollowTheIsolationRecord) {
  using Type = net::IsolationInfo::RequestType;
  const url::SecurityOrigin top = OriginOf("https://top.example/");
  const net::SiteForCookies site =
      net::SiteForCookiesFromOrigin(top);
  struct Case {
    Type type;
    std::string_view frame;
    std::optional<net::FrameRelation> relation;
    std::string_view target;
    std::optional<std::string> frame_top;
    std::optional<std::string> ancestors;
  } const cases[] = {
      {Type::kMainFrame, "https://top.example/", std::nullopt,
       "https://top.example/page", std::nullopt, "same-origin"},
      {Type::kSubFrame, "https://a.top.example/", net::FrameRelation::kSameSite,
       "https://top.example/x", "same-origin", "same-site"},
      {Type::kSubFrame, "https://top.example/", net::FrameRelation::kSameOrigin,
       "https://b.top.example/x", "same-site", "same-site"},
      {Type::kSubFrame, "https://top.example/", net::FrameRelation::kCrossSite,
       "https://top.example/x", "same-origin", "cross-site"},
      {Type::kOther, "https://other.test/", net::FrameRelation::kSameOrigin,
       "https://other.test/x", "cross-site", "cross-site"},
      // Without a recorded relation the ancestors header is left alone.
      {Type::kOther, "https://top.example/", std::nullopt,
       "https://top.example/x", "same-origin", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + std::string(c.frame));
    const net::IsolationInfo info = net::IsolationInfo::Create(
        c.type, top, OriginOf(c.frame), site, std::nullopt,
        net::IsolationPartition::kGeneral, c.relation);
    {
      Fetch off({c.target});
      off.request.isolation_info = &info;
      ApplyFetchMetadataHeaders(off.request, std::nullopt);
      EXPECT_EQ(off.Header("Sec-Fetch-Frame-Top"), std::nullopt);
      EXPECT_EQ(off.Header("Sec-Fetch-Frame-Ancestors"), std::nullopt);
    }
    base::ScopedFeatureStateForTesting frame_top("FrameTopHeader", true);
    base::ScopedFeatureStateForTesting ancestors("FrameAncestorsHeader", true);
    Fetch fetch({c.target});
    fetch.request.isolation_info = &info;
    ApplyFetchMetadataHeaders(fetch.request, std::nullopt);
    EXPECT_EQ(fetch.Header("Sec-Fetch-Frame-Top"), c.frame_top);
    EXPECT_EQ(fetch.Header("Sec-Fetch-Frame-Ancestors"), c.ancestors);
  }
  // No top frame: neither header.
  base::ScopedFeatureStateForTesting frame_top("FrameTopHeader", true);
  base::ScopedFeatureStateForTesting ancestors("FrameAncestorsHeader", true);
  const net::IsolationInfo none;
  Fetch fetch({"https://top.example/x"});
  fetch.request.isolation_info = &none;
  ApplyFetchMetadataHeaders(fetch.request, std::nullopt);
  EXPECT_EQ(fetch.Header("Sec-Fetch-Frame-Top"), std::nullopt);
  EXPECT_EQ(fetch.Header("Sec-Fetch-Frame-Ancestors"), std::nullopt);
}

TEST(FetchMetadataTest, NamesOfModesAndDestinations) {
  EXPECT_EQ(FetchModeName(cors::RequestMode::kSameOrigin), "same-origin");
  EXPECT_EQ(FetchModeName(cors::RequestMode::kNavigate), "navigate");
  EXPECT_EQ(FetchDestinationName(0), "empty");
  EXPECT_EQ(FetchDestinationName(14), "serviceworker");
  EXPECT_EQ(FetchDestinationName(22), "fencedframe");
  EXPECT_EQ(FetchDestinationName(28), "emailverification");
  EXPECT_EQ(FetchDestinationName(29), "");
  EXPECT_EQ(FetchDestinationName(-1), "");
}

TEST(FetchMetadataTest, RedirectToUntrustworthyStripsSecureContextHeaders) {
  net::HttpRequestHeaders headers;
  headers.Put("SEC-FETCH-SITE", "none");
  headers.Put("sec-fetch-mode", "cors");
  headers.Put("Sec-CH-UA", "x");
  headers.Put("Sec-GPC", "1");
  headers.Put("Accept", "*/*");
  net::HttpRequestHeaders kept = headers;
  StripSecureContextHeaders(url::CanonicalURL("https://a.example/"),
                            url::CanonicalURL("https://b.example/"), &kept);
  EXPECT_EQ(kept.headers().size(), 5u);
  StripSecureContextHeaders(url::CanonicalURL("http://a.example/"),
                            url::CanonicalURL("http://b.example/"), &kept);
  EXPECT_EQ(kept.headers().size(), 5u);
  StripSecureContextHeaders(url::CanonicalURL("https://a.example/"),
                            url::CanonicalURL("http://a.example/"), &headers);
  ASSERT_EQ(headers.headers().size(), 2u);
  EXPECT_EQ(headers.Lookup("Sec-GPC"), "1");
  EXPECT_EQ(headers.Lookup("Accept"), "*/*");
}

class RecordingReporter : public CorpViolationReporter {
 public:
  void QueueCorpViolationReport(const url::CanonicalURL& blocked_url,
                                int32_t destination,
                                bool report_only) override {
    reports.push_back({blocked_url.spec(), destination, report_only});
  }
  struct Report {
    std::string url;
    int32_t destination;
    bool report_only;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
};

TEST(FetchMetadataTest, CorpParsing) {
  struct Case {
    std::string_view headers;
    CorpPolicy policy;
  } cases[] = {
      {"HTTP/1.1 200 OK\n", CorpPolicy::kNone},
      {"HTTP/1.1 200 OK\nCross-Origin-Resource-Policy: same-origin\n",
       CorpPolicy::kSameOrigin},
      {"HTTP/1.1 200 OK\nCross-Origin-Resource-Policy: same-site\n",
       CorpPolicy::kSameSite},
      {"HTTP/1.1 200 OK\nCross-Origin-Resource-Policy: cross-origin\n",
       CorpPolicy::kCrossOrigin},
      {"HTTP/1.1 200 OK\nCross-Origin-Resource-Policy: Same-Origin\n",
       CorpPolicy::kInvalid},
      {"HTTP/1.1 200 OK\nCross-Origin-Resource-Policy: same-origin\n"
       "Cross-Origin-Resource-Policy: same-origin\n",
       CorpPolicy::kInvalid},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseCorpPolicy(HeadersOf(c.headers).get()), c.policy)
        << c.headers;
}

TEST(FetchMetadataTest, ResourcePolicyDecisions) {
  using R = ResponseBlockReason;
  using Req = CorpRequirement;
  struct Case {
    std::string_view corp;  // "" for none
    std::string_view initiator;
    std::string_view target;
    Req embedder;
    Req isolation;
    cors::RequestMode mode;
    std::optional<R> result;
  } cases[] = {
      {"same-origin", "https://a.example", "https://b.example/",
       Req::kNone, Req::kNone, cors::RequestMode::kNoCors,
       R::CorpNotSameOrigin},
      {"same-origin", "https://a.example", "https://a.example/",
       Req::kNone, Req::kNone, cors::RequestMode::kNoCors, std::nullopt},
      {"same-origin", "https://a.example", "https://b.example/",
       Req::kNone, Req::kNone, cors::RequestMode::kCors, std::nullopt},
      {"same-origin", "https://a.example", "https://b.example/",
       Req::kNone, Req::kNone, cors::RequestMode::kNavigate, std::nullopt},
      {"Same-Origin", "https://a.example", "https://b.example/",
       Req::kNone, Req::kNone, cors::RequestMode::kNoCors, std::nullopt},
      {"Same-Origin", "https://a.example", "https://b.example/",
       Req::kRequireCorp, Req::kNone, cors::RequestMode::kNoCors,
       R::CorpNotSameOriginByEmbedderPolicy},
      {"", "https://a.example", "https://b.example/", Req::kNone,
       Req::kRequireCorp, cors::RequestMode::kNoCors,
       R::CorpNotSameOriginByIsolationPolicy},
      {"", "https://a.example", "https://b.example/", Req::kRequireCorp,
       Req::kRequireCorp, cors::RequestMode::kNoCors,
       R::CorpNotSameOriginByBothPolicies},
      // Credentialless requires CORP only for credentialed requests.
      {"", "https://a.example", "https://b.example/", Req::kCredentialless,
       Req::kNone, cors::RequestMode::kNoCors, std::nullopt},
      {"cross-origin", "https://a.example", "https://b.example/",
       Req::kRequireCorp, Req::kNone, cors::RequestMode::kNoCors,
       std::nullopt},
      {"same-site", "http://a.example", "https://b.a.example/", Req::kNone,
       Req::kNone, cors::RequestMode::kNoCors, R::CorpNotSameSite},
      {"same-site", "https://a.example", "http://b.a.example/", Req::kNone,
       Req::kNone, cors::RequestMode::kNoCors, std::nullopt},
      {"same-site", "https://a.example", "https://other.example/",
       Req::kNone, Req::kNone, cors::RequestMode::kNoCors,
       R::CorpNotSameSite},
      {"same-site", "https://127.0.0.1", "https://127.0.0.1:8443/",
       Req::kNone, Req::kNone, cors::RequestMode::kNoCors,
       R::CorpNotSameSite},
  };
  for (const Case& c : cases) {
    std::string text = "HTTP/1.1 200 OK\n";
    if (!c.corp.empty())
      text += "Cross-Origin-Resource-Policy: " + std::string(c.corp) + "\n";
    const auto headers = HeadersOf(text);
    const url::CanonicalURL target(c.target);
    ResourcePolicyInputs inputs;
    inputs.current_url = &target;
    inputs.original_url = &target;
    inputs.initiator = OriginOf(c.initiator);
    inputs.headers = headers.get();
    inputs.mode = c.mode;
    inputs.embedder_policy.value = c.embedder;
    inputs.isolation_policy.value = c.isolation;
    EXPECT_EQ(ResourcePolicyCheck(inputs), c.result)
        << c.corp << " " << c.initiator << " " << c.target;
  }
}

TEST(FetchMetadataTest, ResourcePolicyReportsBothPasses) {
  const auto headers = HeadersOf("HTTP/1.1 200 OK\n");
  const url::CanonicalURL original("https://b.example/first");
  const url::CanonicalURL current("https://b.example/second");
  RecordingReporter embedder;
  RecordingReporter isolation;
  ResourcePolicyInputs inputs;
  inputs.current_url = &current;
  inputs.original_url = &original;
  inputs.initiator = OriginOf("https://a.example");
  inputs.headers = headers.get();
  inputs.destination = 8;
  inputs.embedder_policy = {CorpRequirement::kNone,
                            CorpRequirement::kRequireCorp};
  inputs.embedder_policy_reporter = &embedder;
  inputs.isolation_policy = {CorpRequirement::kRequireCorp,
                             CorpRequirement::kNone};
  inputs.isolation_policy_reporter = &isolation;
  EXPECT_EQ(ResourcePolicyCheck(inputs),
            ResponseBlockReason::CorpNotSameOriginByIsolationPolicy);
  EXPECT_EQ(embedder.reports, (std::vector<RecordingReporter::Report>{
                                  {original.spec(), 8, true}}));
  EXPECT_EQ(isolation.reports, (std::vector<RecordingReporter::Report>{
                                   {original.spec(), 8, false}}));
  // No initiator: never blocked, nothing reported.
  inputs.initiator.reset();
  embedder.reports.clear();
  isolation.reports.clear();
  EXPECT_EQ(ResourcePolicyCheck(inputs), std::nullopt);
  EXPECT_TRUE(embedder.reports.empty());
  EXPECT_TRUE(isolation.reports.empty());
}

}  // namespace
}  // namespace network
