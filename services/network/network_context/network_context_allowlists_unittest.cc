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
#include "net/reporting/reporting_manager.h"
#include "net/reporting/reporting_records.h"
#include "services/network/network_context/network_context.h"
#include "services/network/network_context/network_context_test_fixture.h"
#include "services/network/public/cpp/connection_allowlist.h"
#include "services/network/public/cpp/parsed_headers.h"

namespace network {
namespace {

struct RecordedReport {
  std::string url;
  std::optional<base::OpaqueToken> source;
  std::string user_agent;
  std::string group;
  std::string type;
  std::string connection;
  std::string disposition;
  net::ReportTarget target;
};

class RecordingReporting : public net::ReportingManager {
 public:
  explicit RecordingReporting(std::vector<RecordedReport>* reports)
      : reports_(reports) {}
  void QueueReport(const url::CanonicalURL& url,
                   const std::optional<base::OpaqueToken>& source,
                   const net::NetworkAnonymizationKey&,
                   const std::string& user_agent, const std::string& group,
                   const std::string& type, base::DictValue body, int32_t depth,
                   net::ReportTarget target) override {
    EXPECT_EQ(depth, 0);
    const std::string* connection = base::DictFindString(body, "connection");
    const std::string* disposition = base::DictFindString(body, "disposition");
    reports_->push_back({url.spec(), source, user_agent, group, type,
                         connection ? *connection : "<none>",
                         disposition ? *disposition : "<none>", target});
  }

 private:
  std::vector<RecordedReport>* reports_;
};

constexpr uint64_t kHigh = 7, kLow = 9;

base::OpaqueToken Token() { return *base::OpaqueToken::FromHalves(kHigh, kLow); }

lumom::ConnectionAllowlistRecord Policy(std::vector<std::string> patterns,
                                        std::optional<std::string> endpoint,
                                        int32_t block_redirects = 0) {
  lumom::ConnectionAllowlistRecord policy;
  policy.patterns = std::move(patterns);
  policy.reporting_endpoint = std::move(endpoint);
  policy.policy_b = block_redirects;
  return policy;
}

class NetworkContextAllowlistsTest : public NetworkContextOverServerStackTest {
 protected:
  void SetUp() override {
    NetworkContextOverServerStackTest::SetUp();
    request_context()->set_reporting_service(
        std::make_unique<RecordingReporting>(&reports_));
  }

  void Install(std::optional<lumom::ConnectionAllowlistRecord> enforced,
               std::optional<lumom::ConnectionAllowlistRecord> report_only) {
    lumom::ConnectionAllowlistEntryRecord entry;
    entry.token = {kHigh, kLow};
    entry.allowlists.url = {"https://doc.test/page#frag"};
    entry.allowlists.enforced = std::move(enforced);
    entry.allowlists.report_only = std::move(report_only);
    entry.allowlists.token = lumom::TokenRecord{1, 2};
    SetOnlyAllowlistEntry(std::move(entry));
  }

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
  Install(Policy({"https://*.allowed.test/*"}, "enforce-group"), std::nullopt);
  EXPECT_TRUE(Allowed("https://a.allowed.test/x"));
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(Allowed("https://user:pw@other.test/x?q#frag"));
  // Local schemes are never refused.
  EXPECT_TRUE(Allowed("data:text/plain,hi"));
  EXPECT_TRUE(Allowed("about:blank"));
  // Another token is not affected.
  EXPECT_TRUE(context_->IsURLAllowedByConnectionAllowlist(
      *base::OpaqueToken::FromHalves(kLow, kHigh),
      url::CanonicalURL("https://other.test/"), net::NetworkAnonymizationKey(),
      false));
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
  Install(Policy({}, std::nullopt), std::nullopt);
  EXPECT_FALSE(Allowed("https://a.test/"));
  EXPECT_FALSE(Allowed("wss://a.test/"));
  EXPECT_TRUE(Allowed("blob:https://a.test/uuid"));
  // Without an endpoint nothing is reported.
  EXPECT_TRUE(reports_.empty());
}

TEST_F(NetworkContextAllowlistsTest, ReportOnlyReportsAndAllows) {
  Install(std::nullopt, Policy({"https://allowed.test/*"}, "ro-group"));
  EXPECT_TRUE(Allowed("https://other.test/#x"));
  EXPECT_TRUE(Allowed("https://allowed.test/"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].disposition, "report");
  EXPECT_EQ(reports_[0].group, "ro-group");
  EXPECT_EQ(reports_[0].connection, "https://other.test/");
}

TEST_F(NetworkContextAllowlistsTest, RedirectChecksIgnoreThePatterns) {
  Install(Policy({"https://allowed.test/*"}, std::nullopt, 0), std::nullopt);
  EXPECT_TRUE(Allowed("https://other.test/", /*is_redirect=*/true));
  Install(Policy({"https://allowed.test/*"}, "g", 1),
          Policy({"https://allowed.test/*"}, "ro", 1));
  EXPECT_FALSE(Allowed("https://allowed.test/", /*is_redirect=*/true));
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].disposition, "report");
  EXPECT_EQ(reports_[1].disposition, "enforce");
}

TEST_F(NetworkContextAllowlistsTest, ALaterRecordKeepsPoliciesItDoesNotCarry) {
  Install(Policy({"https://allowed.test/*"}, std::nullopt), std::nullopt);
  Install(std::nullopt, Policy({}, "ro"));
  EXPECT_FALSE(Allowed("https://other.test/"));
  EXPECT_TRUE(Allowed("https://allowed.test/"));
  EXPECT_EQ(context_->connection_allowlists().size(), 1u);
}

TEST_F(NetworkContextAllowlistsTest, APatternThatDoesNotCompileMatchesNothing) {
  Install(Policy({"https://(bad/*", "https://good.test/*"}, std::nullopt),
          std::nullopt);
  EXPECT_TRUE(Allowed("https://good.test/"));
  EXPECT_FALSE(Allowed("https://(bad/"));
  EXPECT_FALSE(Allowed("https://other.test/"));
}

TEST_F(NetworkContextAllowlistsTest, HostChecksUseAnHttpsURLOfTheHost) {
  EXPECT_TRUE(HostAllowed("anything.test"));
  Install(Policy({"https://*.allowed.test"}, "g"), Policy({"https://x.allowed.test"}, "ro"));
  EXPECT_TRUE(HostAllowed("x.allowed.test"));
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(HostAllowed("y.allowed.test"));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].disposition, "report");
  EXPECT_FALSE(HostAllowed("other.test"));
  ASSERT_EQ(reports_.size(), 3u);
  EXPECT_EQ(reports_[2].disposition, "enforce");
  EXPECT_EQ(reports_[2].connection, "https://other.test/");
  // A host that forms no valid URL is refused without a report.
  EXPECT_FALSE(HostAllowed("[bad"));
  EXPECT_EQ(reports_.size(), 3u);
}

TEST_F(NetworkContextAllowlistsTest, QueuedReportsReachTheReportingService) {
  base::DictValue body;
  body.SetString("connection", "c");
  (*remote_)->QueueReport("type-a", "group-a", {"https://a.test/"},
                          lumom::TokenRecord{3, 4}, lumom::EmptyKeyMarker{},
                          body);
  (*remote_)->QueueEnterpriseReport("type-b", "group-b", {"https://b.test/"},
                                    body);
  bool flushed = false;
  (*remote_)->ClearBadProxies(
      base::BindSingleUse([](bool* flushed) { *flushed = true; }, &flushed));
  SettleUntil(flushed);
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0].type, "type-a");
  EXPECT_EQ(reports_[0].source, base::OpaqueToken::FromHalves(3, 4));
  EXPECT_EQ(reports_[0].target, net::ReportTarget::site);
  EXPECT_EQ(reports_[1].type, "type-b");
  EXPECT_EQ(reports_[1].url, "https://b.test/");
  EXPECT_FALSE(reports_[1].source.has_value());
  EXPECT_EQ(reports_[1].target, net::ReportTarget::configured);
}

}  // namespace
}  // namespace network
