/*
 * Feeds literal header text to the allowlist and integrity parsers and compares parsed values,
 * fallback settings and the problems in the order they were found. Two table-driven tests cover
 * single header values; the others build response headers to check presence, absence and the split
 * between enforced and report-only. Parsed allowlists also go on to
 * ReportConnectionAllowlistIssues, where a recording observer captures what is sent. Codes and
 * messages are compared exactly, so a change of wording, number or order fails here.
 */
#include "services/network/public/cpp/connection_allowlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/network/public/cpp/test/headers_for_testing.h"

namespace network {
namespace {

using Issue = ConnectionAllowlistIssue;
using Action = ConnectionAllowlistAction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const url::CanonicalURL kResponseUrl("https://site.example:8443/page?q");

TEST(ConnectionAllowlistTest, ParsesPatternsParametersAndIssues) {
  struct Case {
    const char* value;
    std::vector<std::string> patterns;
    std::vector<Issue> issues;
    std::optional<std::string> endpoint;
    Action webrtc;
    Action redirects;
  };
  // A bare "webrtc" and "redirects=1" leave the switch at kBlock and raise no issue. "(a), (b)"
  // expects kMoreThanOneList and then a single item issue, because just the first list is read. In
  // the row with 1 and ?1 the good pattern survives while the two bad items add one issue apiece.
  // "(" and "," still yield a list, which holds nothing but kInvalidHeader.
  const Case cases[] = {
      {"(response-origin);report-to=ep;webrtc=allow",
       {"https://site.example:8443"}, {}, "ep", Action::kAllow, Action::kBlock},
      {"(response-origin);webrtc", {"https://site.example:8443"}, {},
       std::nullopt, Action::kBlock, Action::kBlock},
      {"();redirects=allow;webrtc=block", {}, {}, std::nullopt, Action::kBlock,
       Action::kAllow},
      {"();redirects=1", {}, {}, std::nullopt, Action::kBlock, Action::kBlock},
      {"\"p\"", {}, {Issue::kItemNotInnerList}, std::nullopt, Action::kBlock,
       Action::kBlock},
      {"(a), (b)", {}, {Issue::kMoreThanOneList, Issue::kInvalidAllowlistItemType},
       std::nullopt, Action::kBlock, Action::kBlock},
      {"()", {}, {}, std::nullopt, Action::kBlock, Action::kBlock},
      {"(\"response-origin\")", {}, {Issue::kInvalidAllowlistItemType},
       std::nullopt, Action::kBlock, Action::kBlock},
      {"(x);report-to=\"e\"", {},
       {Issue::kInvalidAllowlistItemType, Issue::kReportingEndpointNotToken},
       std::nullopt, Action::kBlock, Action::kBlock},
      {"(\"https://*.a.example/*\" 1 ?1)", {"https://*.a.example/*"},
       {Issue::kInvalidAllowlistItemType, Issue::kInvalidAllowlistItemType},
       std::nullopt, Action::kBlock, Action::kBlock},
      {"(\"https://a.example/(\")", {}, {Issue::kInvalidUrlPattern},
       std::nullopt, Action::kBlock, Action::kBlock},
      {"(", {}, {Issue::kInvalidHeader}, std::nullopt, Action::kBlock,
       Action::kBlock},
      {",", {}, {Issue::kInvalidHeader}, std::nullopt, Action::kBlock,
       Action::kBlock},
  };
  for (const Case& c : cases) {
    std::optional<ConnectionAllowlist> list =
        ParseConnectionAllowlist(c.value, kResponseUrl);
    // An assertion, not an expectation, because the lines below dereference the optional. The
    // streamed value names the failing row.
    ASSERT_TRUE(list) << c.value;
    EXPECT_EQ(list->patterns, c.patterns) << c.value;
    EXPECT_EQ(list->issues, c.issues) << c.value;
    EXPECT_EQ(list->reporting_endpoint, c.endpoint) << c.value;
    EXPECT_EQ(list->webrtc, c.webrtc) << c.value;
    EXPECT_EQ(list->redirects, c.redirects) << c.value;
  }
  // An empty value gives no list at all, while "()" in the table gives a list without patterns;
  // the two must stay distinguishable.
  EXPECT_FALSE(ParseConnectionAllowlist("", kResponseUrl));
}

TEST(ConnectionAllowlistTest, ResponseUrlIsKeptWhenEitherHeaderIsPresent) {
  // Present but empty: neither list is made, yet the URL is recorded, so presence of the header
  // can be told from its absence.
  auto empty_value = HeadersForTesting({{"Connection-Allowlist", ""}});
  ConnectionAllowlists lists = ParseConnectionAllowlists(*empty_value, kResponseUrl);
  EXPECT_FALSE(lists.enforced);
  EXPECT_FALSE(lists.report_only);
  EXPECT_EQ(lists.url, kResponseUrl);

  // The assignment replaces the whole earlier result, so the invalid URL checked here comes from
  // this parse.
  auto none = HeadersForTesting({{"Other", "x"}});
  lists = ParseConnectionAllowlists(*none, kResponseUrl);
  EXPECT_FALSE(lists.url.is_valid());
  EXPECT_FALSE(lists.enforced);

  auto report_only =
      HeadersForTesting({{"Connection-Allowlist-Report-Only", "(response-origin)"}});
  lists = ParseConnectionAllowlists(*report_only, kResponseUrl);
  ASSERT_TRUE(lists.report_only);
  EXPECT_THAT(lists.report_only->patterns, ElementsAre("https://site.example:8443"));
  EXPECT_FALSE(lists.token);
}

// Flattens a call into one string of request id, URL and numeric code, so that a single
// ElementsAre checks arguments, number of calls and order together.
class RecordingObserver : public ConnectionAllowlistIssueObserver {
 public:
  void OnConnectionAllowlistIssue(std::string_view request_id,
                                  const url::CanonicalURL& url,
                                  ConnectionAllowlistIssue issue) override {
    calls.push_back(std::string(request_id) + " " + url.spec() + " " +
                    std::to_string(static_cast<int>(issue)));
  }
  std::vector<std::string> calls;
};

TEST(ConnectionAllowlistTest, ReportsEnforcedIssuesBeforeReportOnlyOnes) {
  // The report-only header is listed first, so the expected order cannot come from the header
  // order. The enforced value has two members and its first is a string: codes 1 and 2, with (b)
  // never examined. The report-only "(a)" then adds code 3.
  auto headers = HeadersForTesting({{"Connection-Allowlist-Report-Only", "(a)"},
                                    {"Connection-Allowlist", "\"p\", (b)"}});
  ConnectionAllowlists lists = ParseConnectionAllowlists(*headers, kResponseUrl);
  RecordingObserver observer;
  ReportConnectionAllowlistIssues(lists, &observer, "req-1", kResponseUrl);
  const std::string url = kResponseUrl.spec();
  EXPECT_THAT(observer.calls, ElementsAre("req-1 " + url + " 1", "req-1 " + url + " 2",
                                          "req-1 " + url + " 3"));

  // The same lists that produced three calls above must produce none with an empty request id, and
  // a null observer must be tolerated. The last call has an observer and an id but no lists to
  // report.
  RecordingObserver silent;
  ReportConnectionAllowlistIssues(lists, &silent, "", kResponseUrl);
  ReportConnectionAllowlistIssues(lists, nullptr, "req-1", kResponseUrl);
  auto absent = HeadersForTesting({});
  ReportConnectionAllowlistIssues(ParseConnectionAllowlists(*absent, kResponseUrl),
                                  &silent, "req-2", kResponseUrl);
  EXPECT_THAT(silent.calls, IsEmpty());
}

TEST(IntegrityPolicyTest, ParsesDictionaryWithExactMessages) {
  using D = IntegrityPolicyDestination;
  using S = IntegrityPolicySource;
  struct Case {
    const char* value;
    std::set<D> blocked;
    std::set<S> sources;
    std::vector<std::string> endpoints;
    std::vector<std::string> errors;
  };
  // kInline is the default when "sources" is missing from a valid dictionary; an explicit
  // "sources=()" switches it off, and a value that is not a dictionary gets no default. "foo=(a
  // b)" has two items and expects its message twice. Tokens are case-sensitive, so 'Script' is
  // refused, and accepted entries are kept beside the errors of their neighbours.
  const Case cases[] = {
      {"blocked-destinations=(script)", {D::kScript}, {S::kInline}, {}, {}},
      {"blocked-destinations=(script), sources=()", {D::kScript}, {}, {}, {}},
      {"blocked-destinations=script", {}, {S::kInline}, {},
       {"The Integrity-Policy value is not a list."}},
      {"foo=(a b)", {}, {S::kInline}, {},
       {"Unrecognized foo in Integrity-Policy header.",
        "Unrecognized foo in Integrity-Policy header."}},
      {"(", {}, {}, {},
       {"The Integrity-Policy value \"(\" is not a dictionary."}},
      {"endpoints=(a b), sources=(inline eval \"x\" 5)", {}, {S::kInline},
       {"a", "b"},
       {"The Integrity-Policy source 'eval' is not supported.",
        "The Integrity-Policy item 'x' is not a token. Did you accidentally add "
        "it as a string?",
        "The Integrity-Policy item '5' is not a token. Did you accidentally add "
        "it as a string?"}},
      {"blocked-destinations=(style Script)", {}, {S::kInline}, {},
       {"The Integrity-Policy destination 'style' is not supported.",
        "The Integrity-Policy destination 'Script' is not supported."}},
      // Header text that looks like a format must come out as written.
      {"%s%n%d", {}, {}, {},
       {"The Integrity-Policy value \"%s%n%d\" is not a dictionary."}},
  };
  for (const Case& c : cases) {
    auto headers = HeadersForTesting({{"Integrity-Policy", c.value}});
    IntegrityPolicy policy =
        ParseIntegrityPolicy(*headers, IntegrityPolicyHeaderType::kEnforce);
    EXPECT_EQ(policy.blocked_destinations, c.blocked) << c.value;
    EXPECT_EQ(policy.sources, c.sources) << c.value;
    EXPECT_EQ(policy.endpoints, c.endpoints) << c.value;
    EXPECT_EQ(policy.parsing_errors, c.errors) << c.value;
  }
}

TEST(IntegrityPolicyTest, ReportOnlyHeaderAndAbsence) {
  auto headers = HeadersForTesting(
      {{"Integrity-Policy-Report-Only", "blocked-destinations=(scripts)"}});
  IntegrityPolicy report_only =
      ParseIntegrityPolicy(*headers, IntegrityPolicyHeaderType::kReportOnly);
  // The message carries the name of the header that was read, so the same mistake reads
  // differently in the enforced header.
  EXPECT_THAT(report_only.parsing_errors,
              ElementsAre("The Integrity-Policy-Report-Only destination "
                          "'scripts' is not supported."));
  // The enforced header is absent: no default source either.
  EXPECT_EQ(ParseIntegrityPolicy(*headers, IntegrityPolicyHeaderType::kEnforce),
            IntegrityPolicy());
  // An empty header equals an absent one: no error, and no default kInline source either.
  auto empty = HeadersForTesting({{"Integrity-Policy", ""}});
  EXPECT_EQ(ParseIntegrityPolicy(*empty, IntegrityPolicyHeaderType::kEnforce),
            IntegrityPolicy());
}

}  // namespace
}  // namespace network
