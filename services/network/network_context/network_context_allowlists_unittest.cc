// Connection allowlists installed over a real "NetworkContext" pipe and
// the checks the context's loaders and resolvers make against them, with
// a Reporting service that records what the context queues.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/token.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/http/http_response_headers.h"
#include "net/reporting/reporting_manager.h"
#include "net/reporting/reporting_records.h"
#include "services/network/loader/parsed_headers_record.h"
#include "services/network/network_context/connection_allowlist_registry.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/public/cpp/connection_allowlist.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_factory.lumom.h"
#include "services/network/public/cpp/parsed_headers.h"

namespace network {
namespace {

// Checks that allowlists decide and report as expected, mostly through the fixture's context.
// Install puts one entry under Token(), Allowed and HostAllowed then question the context
// directly, and RecordingReporting appends what gets queued to reports_, which the tests read by
// index, so the order of reports matters. Messages sent over the remote are handled later, so
// tests that use it wait for the reply to a following call before they look at the outcome. One
// group of cases uses a bare registry to follow the redirect flag from the header text.
struct RecordedReport {
  std::string url;
  std::optional<base::OpaqueToken> source;
  std::string user_agent;
  std::string group;
  std::string type;
  std::string connection;
  std::string disposition;
  net::ReportTarget target;
  // The top-frame site of the report's network key; none for the empty
  // key.
  std::optional<std::string> top_frame_site;
};

// Stands in for the Reporting service and flattens each report into a RecordedReport. It does not
// own the vector it appends to, which must outlive any QueueReport call.
class RecordingReporting : public net::ReportingManager {
 public:
  explicit RecordingReporting(std::vector<RecordedReport>* reports)
      : reports_(reports) {}
  void QueueReport(const url::CanonicalURL& url,
                   const std::optional<base::OpaqueToken>& source,
                   const net::NetworkAnonymizationKey& key,
                   const std::string& user_agent, const std::string& group,
                   const std::string& type, base::DictValue body, int32_t depth,
                   net::ReportTarget target) override {
    EXPECT_EQ(depth, 0);
    const std::string* connection = base::DictFindString(body, "connection");
    const std::string* disposition = base::DictFindString(body, "disposition");
    std::optional<std::string> top_frame_site;
    if (key.GetTopFrameSite())
      top_frame_site = key.GetTopFrameSite()->SerializeTuple();
    reports_->push_back({url.spec(), source, user_agent, group, type,
                         connection ? *connection : "<none>",
                         disposition ? *disposition : "<none>", target,
                         std::move(top_frame_site)});
  }

 private:
  std::vector<RecordedReport>* reports_;
};

// The halves differ so that swapping them names another token, which the first test uses to show
// that entries do not affect each other.
constexpr uint64_t kHigh = 7, kLow = 9;

base::OpaqueToken Token() { return *base::OpaqueToken::FromHalves(kHigh, kLow); }

// block_redirects travels in policy_a: with 0 a redirect check passes, with 1 it is refused,
// whatever the patterns say.
lumom::ConnectionAllowlistRecord Policy(std::vector<std::string> patterns,
                                        std::optional<std::string> endpoint,
                                        int32_t block_redirects = 0) {
  lumom::ConnectionAllowlistRecord policy;
  policy.patterns = std::move(patterns);
  policy.reporting_endpoint = std::move(endpoint);
  policy.policy_a = block_redirects;
  return policy;
}

class NetworkContextAllowlistsTest : public NetworkContextOverServerStackTest {
 protected:
  // request_context() comes from the base fixture, so the base SetUp runs before the recorder is
  // put in place.
  void SetUp() override {
    NetworkContextOverServerStackTest::SetUp();
    request_context()->set_reporting_service(
        std::make_unique<RecordingReporting>(&reports_));
  }

  void Install(std::optional<lumom::ConnectionAllowlistRecord> enforced,
               std::optional<lumom::ConnectionAllowlistRecord> report_only) {
    lumom::ConnectionAllowlistEntryRecord entry;
    entry.token = {kHigh, kLow};
    // The fragment is there on purpose: reports keep it in the document URL, while the tested URL
    // loses its own.
    entry.allowlists.url = {"https://doc.test/page#frag"};
    entry.allowlists.enforced = std::move(enforced);
    entry.allowlists.report_only = std::move(report_only);
    // This token becomes the report's source. It differs from the entry's token, so a mix-up of
    // the two would show in the recorded source.
    entry.allowlists.token = lumom::TokenRecord{1, 2};
    SetOnlyAllowlistEntry(std::move(entry));
  }

  // The network key is empty, so reports caused through this helper have no top_frame_site.
  bool Allowed(const std::string& url, bool is_redirect = false) {
    return context_->IsURLAllowedByConnectionAllowlist(
        Token(), url::CanonicalURL(url), net::NetworkAnonymizationKey(),
        is_redirect);
  }
  bool HostAllowed(const std::string& host) {
    return context_->IsHostAllowedByConnectionAllowlist(
        Token(), lumom::HostPortRecord{host, 443},
        net::NetworkAnonymizationKey());
  }

  std::vector<RecordedReport> reports_;
};

TEST_F(NetworkContextAllowlistsTest, EnforcedPatternsRefuseOthersAndReport) {
  // No entry for the token: everything is allowed.
  EXPECT_TRUE(Allowed("https://anything.test/"));
  // An enforced policy alone: a.allowed.test matches the wildcard and passes silently, other.test
  // does not match and is refused with a report.
  Install(Policy({"https://*.allowed.test/*"}, "enforce-group"), std::nullopt);
  EXPECT_TRUE(Allowed("https://a.allowed.test/x"));
  EXPECT_TRUE(reports_.empty());
  // Carries credentials, a query and a fragment at once, so the recorded connection shows that
  // only the query survives.
  EXPECT_FALSE(Allowed("https://user:pw@other.test/x?q#frag"));
  // Local schemes are never refused.
  EXPECT_TRUE(Allowed("data:text/plain,hi"));
  EXPECT_TRUE(Allowed("about:blank"));
  // Another token is not affected.
  EXPECT_TRUE(context_->IsURLAllowedByConnectionAllowlist(
      *base::OpaqueToken::FromHalves(kLow, kHigh),
      url::CanonicalURL("https://other.test/"), net::NetworkAnonymizationKey(),
      false));
  // Only the refused URL may have queued a report; the local schemes and the foreign token add
  // none.
  ASSERT_EQ(reports_.size(), 1u);
  const RecordedReport& report = reports_[0];
  EXPECT_EQ(report.type, "connection-allowlist");
  EXPECT_EQ(report.group, "enforce-group");
  EXPECT_EQ(report.url, "https://doc.test/page#frag");
  EXPECT_EQ(report.connection, "https://other.test/x?q");
  EXPECT_EQ(report.disposition, "enforce");
  EXPECT_EQ(report.user_agent, "ziveziverovu");
  EXPECT_EQ(report.source, base::OpaqueToken::FromHalves(1, 2));
  EXPECT_EQ(report.target, net::ReportTarget::site);

  // Removed: allowed again.
  (*remote_)->RemoveConnectionAllowlists({{kHigh, kLow}});
  // The removal has no reply of its own. ClearBadProxies is sent after it on the same pipe, so
  // once its reply sets flushed the removal has been handled.
  bool flushed = false;
  (*remote_)->ClearBadProxies(
      base::BindSingleUse([](bool* flushed) { *flushed = true; }, &flushed));
  SettleUntil(flushed);
  EXPECT_TRUE(Allowed("https://other.test/x"));
}

// A document's parsed "Connection-Allowlist" header is what a client
// installs: the parsed record and the context's registry live side by side.
TEST_F(NetworkContextAllowlistsTest, AParsedResponseHeaderIsEnforcedOnceInstalled) {
  const url::CanonicalURL document("https://site.example:8443/page");
  std::optional<ConnectionAllowlist> parsed = ParseConnectionAllowlist(
      "(response-origin \"https://*.cdn.example/*\");report-to=ep", document);
  ASSERT_TRUE(parsed);
  ConnectionAllowlists headers;
  headers.enforced = std::move(parsed);
  ASSERT_TRUE(ConnectionAllowlistRegistry::FeatureEnabled());
  EXPECT_EQ(ConnectionAllowlistRegistry::FeatureEnabled(),
            base::IsFeatureEnabled(kConnectionAllowlists));
  // Only patterns and endpoint are carried over from the parsed header; block_redirects stays at
  // its default of 0, which these non-redirect checks do not depend on.
  Install(Policy(headers.enforced->patterns,
                 headers.enforced->reporting_endpoint),
          std::nullopt);
  EXPECT_TRUE(Allowed("https://site.example:8443/other"));
  EXPECT_TRUE(Allowed("https://img.cdn.example/a.png"));
  EXPECT_FALSE(Allowed("https://site.example/"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].group, "ep");
  EXPECT_EQ(context_->connection_allowlists().size(), 1u);
}

TEST_F(NetworkContextAllowlistsTest, EmptyPatternsRefuseEveryNonLocalURL) {
  // A policy with no patterns is not the same as no policy: it is present and matches nothing,
  // while a token without an entry allows everything.
  Install(Policy({}, std::nullopt), std::nullopt);
  EXPECT_FALSE(Allowed("https://a.test/"));
  EXPECT_FALSE(Allowed("wss://a.test/"));
  // The blob URL counts as local although the origin inside it is an https one that was refused
  // above.
  EXPECT_TRUE(Allowed("blob:https://a.test/uuid"));
  // Without an endpoint nothing is reported.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(NetworkContextAllowlistsTest, ReportOnlyReportsAndAllows) {
  // The policy sits in the report-only slot, so a mismatch is reported with disposition "report"
  // and the load still goes ahead. The matching URL adds no report.
  Install(std::nullopt, Policy({"https://allowed.test/*"}, "ro-group"));
  EXPECT_TRUE(Allowed("https://other.test/#x"));
  EXPECT_TRUE(Allowed("https://allowed.test/"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].disposition, "report");
  EXPECT_EQ(reports_[0].group, "ro-group");
  EXPECT_EQ(reports_[0].connection, "https://other.test/");
}

// The redirect flag a response's header sets is the one redirect checks
// read, through the records the loader builds from the header.
TEST(ConnectionAllowlistRegistryTest, RedirectsFollowTheHeadersRedirectsParameter) {
  struct Case {
    const char* header;
    // Expected answer for a redirect. Leaving the redirects parameter out gives the same refusal
    // as redirects=block, and the webrtc parameter has no effect on it.
    bool redirect_allowed;
  } cases[] = {
      {R"(("https://a.test/*");redirects=allow)", true},
      {R"(("https://a.test/*");redirects=allow;webrtc=block)", true},
      {R"(("https://a.test/*");redirects=block;webrtc=allow)", false},
      {R"(("https://a.test/*"))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const url::CanonicalURL url("https://doc.test/page");
    // The header goes in as raw response text so that parsing, record conversion and registry are
    // all exercised, not a policy built by hand.
    auto headers = net::HttpResponseHeaders::TryCreate(
        std::string("HTTP/1.1 200 OK\r\nConnection-Allowlist: ") + c.header +
        "\r\n\r\n");
    ASSERT_TRUE(headers);
    lumom::ParsedHeaderSet set =
        ToParsedHeaderSet(*BuildParsedHeaders(headers.get(), url));
    lumom::ConnectionAllowlistEntryRecord entry;
    entry.token = lumom::TokenRecord{1, 2};
    entry.allowlists = set.connection_allowlists;
    lumom::ConnectionAllowlistEntriesRecord entries;
    entries.entries.push_back(entry);
    // A new registry for each case, because Set merges into an existing entry for the same token
    // and could carry state from one case to the next.
    ConnectionAllowlistRegistry registry;
    registry.Set(entries);
    auto ignore = [](const ConnectionAllowlistEntry&, const url::CanonicalURL&,
                     const std::string&, bool) {};
    // The URL matches the pattern in each case, so a refusal can only come from the redirect flag.
    EXPECT_EQ(registry.IsURLAllowed(*base::OpaqueToken::FromHalves(1, 2),
                                    url::CanonicalURL("https://a.test/x"),
                                    /*is_redirect=*/true, ignore),
              c.redirect_allowed);
  }
}

TEST_F(NetworkContextAllowlistsTest, RedirectChecksIgnoreThePatterns) {
  // other.test is outside the patterns, yet passes as a redirect because the flag is 0.
  Install(Policy({"https://allowed.test/*"}, std::nullopt, 0), std::nullopt);
  EXPECT_TRUE(Allowed("https://other.test/", /*is_redirect=*/true));
  // This entry replaces the enforced policy and adds a report-only one, both with the flag set.
  // Now even a URL that matches the patterns is refused when it is a redirect.
  Install(Policy({"https://allowed.test/*"}, "g", 1),
          Policy({"https://allowed.test/*"}, "ro", 1));
  EXPECT_FALSE(Allowed("https://allowed.test/", /*is_redirect=*/true));
  ASSERT_EQ(reports_.size(), 2u);
  // The report-only policy is evaluated before the enforced one, so its report comes first.
  EXPECT_EQ(reports_[0].disposition, "report");
  EXPECT_EQ(reports_[1].disposition, "enforce");
}

TEST_F(NetworkContextAllowlistsTest, ALaterRecordKeepsPoliciesItDoesNotCarry) {
  // The second record has no enforced policy, and that absence leaves the first one in force:
  // other.test is still refused. The new report-only policy matches nothing but cannot refuse, so
  // allowed.test passes.
  Install(Policy({"https://allowed.test/*"}, std::nullopt), std::nullopt);
  Install(std::nullopt, Policy({}, "ro"));
  EXPECT_FALSE(Allowed("https://other.test/"));
  EXPECT_TRUE(Allowed("https://allowed.test/"));
  // Both records use the same token, so they share one entry.
  EXPECT_EQ(context_->connection_allowlists().size(), 1u);
}

TEST_F(NetworkContextAllowlistsTest, APatternThatDoesNotCompileMatchesNothing) {
  // The first pattern opens a group that is never closed. It is skipped without spoiling its
  // neighbour: good.test still matches, and the bad pattern does not match even its own literal
  // text.
  Install(Policy({"https://(bad/*", "https://good.test/*"}, std::nullopt),
          std::nullopt);
  EXPECT_TRUE(Allowed("https://good.test/"));
  EXPECT_FALSE(Allowed("https://(bad/"));
  EXPECT_FALSE(Allowed("https://other.test/"));
}

TEST_F(NetworkContextAllowlistsTest, HostChecksUseAnHttpsURLOfTheHost) {
  EXPECT_TRUE(HostAllowed("anything.test"));
  // The two policies differ so that one host can satisfy one and not the other: x.allowed.test
  // matches both, y.allowed.test only the enforced wildcard, other.test neither.
  Install(Policy({"https://*.allowed.test"}, "g"), Policy({"https://x.allowed.test"}, "ro"));
  EXPECT_TRUE(HostAllowed("x.allowed.test"));
  EXPECT_TRUE(reports_.empty());
  // Allowed by the enforced policy, but outside the report-only one, hence a single "report"
  // entry.
  EXPECT_TRUE(HostAllowed("y.allowed.test"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].disposition, "report");
  EXPECT_FALSE(HostAllowed("other.test"));
  // other.test fails both policies and adds two reports to the earlier one, report-only first, so
  // index 2 holds the enforced one.
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[2].disposition, "enforce");
  // The host was given with port 443, but the URL built for the check has the https scheme, a root
  // path and no port.
  EXPECT_EQ(reports_[2].connection, "https://other.test/");
  // A host that forms no valid URL is refused without a report.
  EXPECT_FALSE(HostAllowed("[bad"));
  EXPECT_EQ(reports_.size(), 3u);
}

// A load that a factory's allowlist refuses never starts, and its report
// is queued under the network key of the load's isolation record, as the
// loader's redirect checks queue theirs.
TEST_F(NetworkContextAllowlistsTest, AFactoryRefusesUnderTheLoadsNetworkKey) {
  Install(Policy({"https://*.allowed.test/*"}, "enforce-group"), std::nullopt);
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  // Ties the factory to the installed entry; its loads are then checked against that allowlist.
  params.connection_allowlist_key = lumom::TokenRecord{kHigh, kLow};
  const lumom::OriginRecord top{"https", "top.test", 443, std::nullopt};
  params.isolation_info.request_type = 2;
  // A real top-frame origin makes the load's network key differ from the empty key, so the
  // recorded site shows which key was used.
  params.isolation_info.top_frame_origin = top;
  params.isolation_info.frame_origin = top;
  Pipe factory_pipe;
  context_->OpenURLLoaderFactory(
      lumo::PendingReceiverHandle(std::move(factory_pipe.theirs)),
      std::move(params));
  lumom::URLLoaderFactoryRemote factory(std::move(factory_pipe.ours),
                                        executor_.GetTaskRunner());

  // Only the completion is of interest. error stays empty until OnComplete runs, which lets the
  // wait below tell "not finished" from any status code.
  struct Completion : lumom::URLLoaderClient {
    void OnEarlyHints(const lumom::EarlyHintsInfo&) override {}
    void OnResponse(const lumom::URLResponseInfo&, lumo::ScopedHandle,
                    const std::optional<std::vector<uint8_t>>&) override {}
    void OnRedirect(const lumom::RedirectDescriptor&,
                    const lumom::URLResponseInfo&) override {}
    void OnUploadProgress(int64_t, int64_t,
                          OnUploadProgressCallback callback) override {
      std::move(callback).Run();
    }
    void OnTransferSize(int32_t) override {}
    void OnComplete(const lumom::LoadCompletionStatus& status) override {
      error = status.error_code;
    }
    std::optional<int32_t> error;
  } client;
  Pipe loader_pipe, client_pipe;
  lumom::URLLoaderClientReceiver receiver(&client, std::move(client_pipe.ours),
                                          executor_.GetTaskRunner());
  lumom::URLRequestRecord request;
  request.url.url = "https://refused.test/x";
  factory->CreateLoaderAndStart(
      lumo::PendingReceiverHandle(std::move(loader_pipe.theirs)), 1, 0, request,
      lumo::PendingRemoteHandle(std::move(client_pipe.theirs), 0),
      lumom::TrafficAnnotation{});
  // The wait is bounded: if the load never completes, error stays empty and the next expectation
  // fails instead of the test hanging.
  for (int i = 0; i < 200 && !client.error; ++i) Settle();
  EXPECT_EQ(client.error, net::ERR_NETWORK_ACCESS_REVOKED);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].connection, "https://refused.test/x");
  // The site comes from the isolation record's top-frame origin; an empty key would have left this
  // field without a value.
  EXPECT_EQ(reports_[0].top_frame_site, "https://top.test");
}

TEST_F(NetworkContextAllowlistsTest, QueuedReportsReachTheReportingService) {
  base::DictValue body;
  // The body has no disposition, since these calls pass a client's body through as it is instead
  // of building one.
  body.SetString("connection", "c");
  (*remote_)->QueueReport("type-a", "group-a", {"https://a.test/"},
                          lumom::TokenRecord{3, 4}, lumom::EmptyKeyMarker{},
                          body);
  (*remote_)->QueueEnterpriseReport("type-b", "group-b", {"https://b.test/"},
                                    body);
  // The reply to ClearBadProxies follows both queued messages on the pipe, so reports_ is complete
  // once it arrives.
  bool flushed = false;
  (*remote_)->ClearBadProxies(
      base::BindSingleUse([](bool* flushed) { *flushed = true; }, &flushed));
  SettleUntil(flushed);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].type, "type-a");
  EXPECT_EQ(reports_[0].source, base::OpaqueToken::FromHalves(3, 4));
  // The two calls differ in their target: a client's report goes to site, an enterprise report to
  // configured, and the latter has no source.
  EXPECT_EQ(reports_[0].target, net::ReportTarget::site);
  EXPECT_EQ(reports_[1].type, "type-b");
  EXPECT_EQ(reports_[1].url, "https://b.test/");
  EXPECT_FALSE(reports_[1].source.has_value());
  EXPECT_EQ(reports_[1].target, net::ReportTarget::configured);
}

}  // namespace
}  // namespace network
