/*
 * Checks header parsing from raw text to the resulting groups and endpoints, with tables of
 * accepted, dropped and removal cases. The Report-To group tests share a helper that runs both
 * parsing steps on one header and returns the changes. The Reporting-Endpoints tests treat text
 * parsing and endpoint building apart. Permissions come from the default delegate, or from a null
 * one where refusal is wanted.
 */
#include "net/reporting/reporting_header_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/url_request/network_delegate.h"

namespace net {
namespace {

const url::SecurityOrigin& Origin() {
  static const url::SecurityOrigin* origin =
      new url::SecurityOrigin(url::CanonicalURL("https://example.com/"));
  return *origin;
}

// The default delegate, which allows every origin and endpoint.
NetworkDelegate* Delegate() {
  static NetworkDelegateImpl* delegate = new NetworkDelegateImpl();
  return delegate;
}

// Runs both steps as one. With `allowed` false the permissions get a null delegate, which the
// tests expect to refuse the endpoints. A header that is not JSON is reported as a failure and
// gives empty changes, so the missing list is not dereferenced.
ReportToChanges ParseReportTo(std::string_view header,
                              const url::SecurityOrigin& origin = Origin(),
                              bool allowed = true) {
  std::optional<base::ListValue> list = ParseReportToHeaderValue(header);
  EXPECT_TRUE(list.has_value()) << header;
  if (!list.has_value()) return ReportToChanges();
  return ParseReportToGroups(NetworkAnonymizationKey(), origin, *list,
                             ReportingPermissions(allowed ? Delegate() : nullptr));
}

TEST(ReportToHeaderValueTest, WrapsInBracketsAndHonoursTheLengthLimit) {
  EXPECT_EQ(ParseReportToHeaderValue("{\"a\":1}")->size(), 1u);
  EXPECT_EQ(ParseReportToHeaderValue("{\"a\":1}, {\"b\":2}")->size(), 2u);
  EXPECT_FALSE(ParseReportToHeaderValue("{\"a\":").has_value());
  // Brackets in the value cannot break out of the wrapping list.
  EXPECT_FALSE(ParseReportToHeaderValue("], [").has_value());

  // A string of the exact limit is read; one byte more is not.
  std::string at_limit = "\"" + std::string(kMaxReportToHeaderLength - 2, 'x') +
                         "\"";
  // 16382 letters and two quotes give 16384 bytes. The limit counts the value alone, so the
  // brackets added later do not push it over; the next string has 16385 bytes.
  ASSERT_EQ(at_limit.size(), kMaxReportToHeaderLength);
  EXPECT_TRUE(ParseReportToHeaderValue(at_limit).has_value());
  std::string over = "\"" + std::string(kMaxReportToHeaderLength - 1, 'x') +
                     "\"";
  EXPECT_FALSE(ParseReportToHeaderValue(over).has_value());

  // Four levels with the wrapping list fit (a group, its endpoint list and
  // an endpoint); a fifth does not.
  EXPECT_TRUE(ParseReportToHeaderValue("[[[1]]]").has_value());
  EXPECT_FALSE(ParseReportToHeaderValue("[[[[1]]]]").has_value());
}

// The header gives just the lifetime and one URL, so the other values checked here are the
// parser's defaults or come from the origin passed in.
TEST(ReportToGroupsTest, OneGroupWithDefaults) {
  ReportToChanges changes = ParseReportTo(
      R"({"max_age": 86400, "endpoints": [{"url": "https://r.example/up"}]})");
  ASSERT_EQ(changes.groups.size(), 1u);
  EXPECT_FALSE(changes.remove_client);
  EXPECT_TRUE(changes.removed_groups.empty());
  const ParsedEndpointGroup& group = changes.groups[0];
  EXPECT_EQ(group.key.group_name, "default");
  EXPECT_FALSE(group.key.source.has_value());
  ASSERT_TRUE(group.key.origin.has_value());
  EXPECT_TRUE(group.key.origin->SameAs(Origin()));
  EXPECT_EQ(group.key.target, ReportTarget::site);
  EXPECT_EQ(group.include_subdomains, 0);
  EXPECT_EQ(group.ttl, base::TimeDelta::FromSeconds(86400));
  ASSERT_EQ(group.endpoints.size(), 1u);
  EXPECT_EQ(group.endpoints[0].url.spec(), "https://r.example/up");
  EXPECT_EQ(group.endpoints[0].priority, 1);
  EXPECT_EQ(group.endpoints[0].weight, 1);
}

// Each row puts one endpoint in an otherwise valid group. Dropping it empties the group, so the
// group's key is handed back for removal, and with no group left the client goes too.
TEST(ReportToGroupsTest, EndpointTable) {
  struct Case {
    const char* endpoint;
    const char* expected_url;  // nullptr: the endpoint is dropped
    // Priority 0 is valid; a fraction, a number in quotes or a negative number drops the endpoint
    // instead of falling back to 1.
    int priority;
    int weight;
  } cases[] = {
      {R"({"url": "https://r.example/a"})", "https://r.example/a", 1, 1},
      {R"({"url": "wss://r.example/a"})", "wss://r.example/a", 1, 1},
      {R"({"url": "/upload"})", "https://example.com/upload", 1, 1},
      {R"({"url": "/"})", "https://example.com/", 1, 1},
      {R"({"url": "//r.example/a"})", nullptr, 0, 0},
      {R"({"url": "http://r.example/a"})", nullptr, 0, 0},
      {R"({"url": "upload"})", nullptr, 0, 0},
      {R"({"url": 5})", nullptr, 0, 0},
      {R"({})", nullptr, 0, 0},
      {R"("https://r.example/a")", nullptr, 0, 0},
      {R"({"url": "https://r.example/a", "priority": 0, "weight": 7})",
       "https://r.example/a", 0, 7},
      {R"({"url": "https://r.example/a", "priority": -1})", nullptr, 0, 0},
      {R"({"url": "https://r.example/a", "weight": -1})", nullptr, 0, 0},
      {R"({"url": "https://r.example/a", "weight": "2"})", nullptr, 0, 0},
      {R"({"url": "https://r.example/a", "priority": 1.5})", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    ReportToChanges changes = ParseReportTo(
        std::string(R"({"group": "g", "max_age": 10, "endpoints": [)") +
        c.endpoint + "]}");
    if (c.expected_url == nullptr) {
      EXPECT_TRUE(changes.groups.empty());
      EXPECT_TRUE(changes.remove_client);
      ASSERT_EQ(changes.removed_groups.size(), 1u);
      EXPECT_EQ(changes.removed_groups[0].group_name, "g");
      continue;
    }
    ASSERT_EQ(changes.groups.size(), 1u);
    ASSERT_EQ(changes.groups[0].endpoints.size(), 1u);
    const EndpointSpec& spec = changes.groups[0].endpoints[0];
    EXPECT_EQ(spec.url.spec(), c.expected_url);
    EXPECT_EQ(spec.priority, c.priority);
    EXPECT_EQ(spec.weight, c.weight);
  }
}

// A group can end in three ways: kept, handed back for removal, or ignored with both flags false.
// Lifetime 0 and an empty endpoint list ask for removal; a bad lifetime, a missing or non-list
// "endpoints" and a non-string name are ignored.
TEST(ReportToGroupsTest, GroupTable) {
  // A bare member without braces, so that rows can join it to other members to make a whole
  // object.
  constexpr char kEndpoints[] = R"("endpoints": [{"url": "https://r.example/"}])";
  struct Case {
    std::string group;
    bool kept;
    bool removed;  // the key is handed back for removal
  } cases[] = {
      {std::string(R"({"max_age": 1, )") + kEndpoints + "}", true, false},
      {std::string(R"({"max_age": 0, )") + kEndpoints + "}", false, true},
      {std::string(R"({"max_age": -1, )") + kEndpoints + "}", false, false},
      {std::string(R"({"max_age": "10", )") + kEndpoints + "}", false, false},
      {std::string(R"({"max_age": 1.5, )") + kEndpoints + "}", false, false},
      {std::string("{") + kEndpoints + "}", false, false},
      {R"({"max_age": 1})", false, false},
      {R"({"max_age": 1, "endpoints": {}})", false, false},
      {R"({"max_age": 1, "endpoints": []})", false, true},
      {std::string(R"({"group": 3, "max_age": 1, )") + kEndpoints + "}", false,
       false},
      {"[]", false, false},
      {"7", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    ReportToChanges changes = ParseReportTo(c.group);
    EXPECT_EQ(changes.groups.size(), c.kept ? 1u : 0u);
    // There is one element per header, so losing it leaves no group and the client is removed,
    // whether or not the group's key is handed back.
    EXPECT_EQ(changes.remove_client, !c.kept);
    EXPECT_EQ(changes.removed_groups.size(), c.removed ? 1u : 0u);
  }
}

TEST(ReportToGroupsTest, BadGroupsDoNotStopTheOthers) {
  ReportToChanges changes = ParseReportTo(
      R"({"group": "a", "max_age": -1, "endpoints": []},)"
      R"({"group": "b", "max_age": 0},)"
      R"({"group": "c", "max_age": 5, "endpoints": [)"
      R"({"url": "http://x.example/"}, {"url": "https://y.example/", "priority": 2},)"
      R"({"url": "https://z.example/"}]},)"
      R"({"group": "c", "max_age": 6, "endpoints": [{"url": "/c"}]})");
  // Both entries named "c" survive: the first loses its "http" endpoint but keeps two, and the
  // second resolves "/c" against the origin.
  ASSERT_EQ(changes.groups.size(), 2u);
  EXPECT_FALSE(changes.remove_client);
  // Group "a" is not listed although its endpoint list is empty: its negative lifetime makes the
  // parser stop before it reads the endpoints.
  ASSERT_EQ(changes.removed_groups.size(), 1u);
  EXPECT_EQ(changes.removed_groups[0].group_name, "b");
  // Surviving endpoints keep their order; duplicate names pass through.
  ASSERT_EQ(changes.groups[0].endpoints.size(), 2u);
  EXPECT_EQ(changes.groups[0].endpoints[0].url.spec(), "https://y.example/");
  EXPECT_EQ(changes.groups[0].endpoints[0].priority, 2);
  EXPECT_EQ(changes.groups[0].endpoints[1].url.spec(), "https://z.example/");
  EXPECT_EQ(changes.groups[1].key.group_name, "c");
  EXPECT_EQ(changes.groups[1].ttl, base::TimeDelta::FromSeconds(6));
}

TEST(ReportToGroupsTest, IncludeSubdomainsNeedsARegistrableHost) {
  struct Case {
    const char* origin;
    const char* include;
    int expected;  // -1: group dropped
  } cases[] = {
      {"https://example.com/", "true", 1},
      {"https://sub.example.com/", "true", 1},
      {"https://example.com/", "false", 0},
      {"https://example.com/", "1", 0},
      {"https://127.0.0.1/", "true", -1},
      {"https://[::1]/", "true", -1},
      {"https://localhost/", "true", -1},
      {"https://127.0.0.1/", "false", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.include);
    url::SecurityOrigin origin{url::CanonicalURL(c.origin)};
    ReportToChanges changes = ParseReportTo(
        std::string(R"({"max_age": 9, "include_subdomains": )") + c.include +
            R"(, "endpoints": [{"url": "https://r.example/"}]})",
        origin);
    if (c.expected < 0) {
      EXPECT_TRUE(changes.groups.empty());
      EXPECT_TRUE(changes.remove_client);
      continue;
    }
    ASSERT_EQ(changes.groups.size(), 1u);
    EXPECT_EQ(changes.groups[0].include_subdomains, c.expected);
  }
}

TEST(ReportToGroupsTest, EmptyListOrNoPermissionRemovesTheClient) {
  // An empty value becomes "[]", which is valid JSON with no elements, so there is no group to
  // keep.
  ReportToChanges empty = ParseReportTo("");
  EXPECT_TRUE(empty.remove_client);
  EXPECT_TRUE(empty.groups.empty());

  // Refusal works on the endpoint: the group parses, loses its only endpoint and is therefore
  // handed back for removal.
  ReportToChanges refused = ParseReportTo(
      R"({"max_age": 9, "endpoints": [{"url": "https://r.example/"}]})",
      Origin(), /*allowed=*/false);
  EXPECT_TRUE(refused.groups.empty());
  EXPECT_TRUE(refused.remove_client);
  EXPECT_EQ(refused.removed_groups.size(), 1u);
}

// Expected pairs are in name order, since the parser returns a map: b before a in the header still
// gives a first. A repeated name keeps the later text, and an empty text is accepted at this
// stage. One member that is not a string rejects the whole value, valid members included.
TEST(ReportingEndpointsHeaderTest, Table) {
  struct Case {
    const char* value;
    std::vector<std::pair<std::string, std::string>> expected;
    bool valid;
  } cases[] = {
      {R"(main="https://r.example/a")", {{"main", "https://r.example/a"}}, true},
      {R"(b="/b", a="https://r.example/a";p=1)",
       {{"a", "https://r.example/a"}, {"b", "/b"}},
       true},
      {R"(a="x", a="y")", {{"a", "y"}}, true},
      {R"(a="", b="y")", {{"a", ""}, {"b", "y"}}, true},
      {R"(a="https://r.example/", b)", {}, false},
      {R"(a="https://r.example/", b=?0)", {}, false},
      {R"(a=token)", {}, false},
      {R"(a=5)", {}, false},
      {R"(a=("https://r.example/"))", {}, false},
      {R"(a="unterminated)", {}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::optional<std::map<std::string, std::string>> parsed =
        ParseReportingEndpointsHeader(c.value);
    // ASSERT leaves the test on a mismatch, so `parsed` is not dereferenced below while empty.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (!c.valid) continue;
    std::vector<std::pair<std::string, std::string>> got(parsed->begin(),
                                                         parsed->end());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(ReportingEndpointsHeaderTest, DocumentEndpoints) {
  base::OpaqueToken source = base::CreateOpaqueToken();
  std::map<std::string, std::string> map = {
      {"a", "https://r.example/a"}, {"b", ""},     {"c", "/c"},
      {"d", "http://r.example/d"},  {"e", "//r.example/e"}};
  std::vector<ReportEndpoint> endpoints = BuildDocumentEndpoints(
      source, NetworkAnonymizationKey(), Origin(), map,
      ReportingPermissions(Delegate()));
  // Of the five entries, "b" is empty, "d" is "http" and "e" has no scheme; "a" and "c" remain, in
  // map order.
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].key.group_name, "a");
  EXPECT_EQ(endpoints[0].url.spec(), "https://r.example/a");
  EXPECT_EQ(endpoints[1].key.group_name, "c");
  EXPECT_EQ(endpoints[1].url.spec(), "https://example.com/c");
  for (const ReportEndpoint& endpoint : endpoints) {
    EXPECT_EQ(endpoint.key.source, source);
    ASSERT_TRUE(endpoint.key.origin.has_value());
    EXPECT_TRUE(endpoint.key.origin->SameAs(Origin()));
    EXPECT_EQ(endpoint.priority, 1);
    EXPECT_EQ(endpoint.weight, 1);
  }
  EXPECT_TRUE(BuildDocumentEndpoints(source, NetworkAnonymizationKey(),
                                     Origin(), {{"b", ""}},
                                     ReportingPermissions(Delegate()))
                  .empty());
  // With a null delegate even "a" and "c", which passed above, are refused.
  EXPECT_TRUE(BuildDocumentEndpoints(source, NetworkAnonymizationKey(),
                                     Origin(), map, ReportingPermissions(nullptr))
                  .empty());
}

}  // namespace
}  // namespace net
