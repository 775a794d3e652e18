/*
 * Tests the parsers on literal JSON and header text, without any network. One complete set of
 * instructions is checked field by field, while a table of small bodies pins the error for each
 * kind of fault and also the faults that are tolerated. Well-known documents, the site-label limit
 * and challenge headers follow, each mixing accepted input with input that must be refused or
 * skipped. The bodies differ from a valid one in as little as possible, so that an unexpected
 * result points at one check.
 */
#include "net/device_bound_sessions/session_instructions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace net::device_bound_sessions {
namespace {

using E = SessionErrorType;

const url::CanonicalURL kFetchUrl("https://example.com/reg");

// The first rule gives only its type, so it exercises the fallbacks for domain and path; the
// second gives all three members.
constexpr char kValid[] = R"({
  "session_identifier": "s1",
  "refresh_url": "/refresh",
  "scope": {"include_site": true, "origin": "https://example.com",
            "scope_specification": [{"type": "include"},
                                    {"type": "exclude", "domain": "a.example.com",
                                     "path": "/x"}]},
  "credentials": [{"type": "cookie", "name": "auth", "attributes": "Secure"}],
  "allowed_refresh_initiators": ["*.example.org"]
})";

// Reduces a result to its error, with kNoError for success, so tolerated input can sit in the same
// table as refused input. Without an expected identifier it parses as a registration does.
E ErrorOf(std::string_view body,
          std::optional<std::string> expected_id = std::nullopt) {
  auto result = ParseSessionInstructions(kFetchUrl, SigningKeyId(), expected_id,
                                         body);
  if (auto* error = std::get_if<SessionError>(&result)) return error->type;
  return E::kNoError;
}

TEST(SessionInstructionsTest, ValidInstructions) {
  SigningKeyId key = SigningKeyId::CreateRandom();
  // Passing the expected identifier takes the refresh path, which must accept an answer that names
  // the same session.
  auto result = ParseSessionInstructions(kFetchUrl, key, "s1", kValid);
  ASSERT_TRUE(std::holds_alternative<SessionParams>(result));
  const SessionParams& params = std::get<SessionParams>(result);
  EXPECT_EQ(params.session_id, "s1");
  EXPECT_EQ(params.fetch_url, kFetchUrl);
  // The refresh URL is handed on as the relative text the server sent; the parser does not resolve
  // it against the fetch URL.
  EXPECT_EQ(params.refresh_url, "/refresh");
  EXPECT_EQ(params.key_identifier, key);
  EXPECT_TRUE(params.scope.include_site);
  EXPECT_EQ(params.scope.origin, "https://example.com");
  ASSERT_EQ(params.scope.rules.size(), 2u);
  // The bare include rule comes out as "*" and "/", covering every host and path the scope allows.
  EXPECT_EQ(params.scope.rules[0],
            (ScopeSpecification{ScopeSpecification::Type::kInclude, "*", "/"}));
  EXPECT_EQ(params.scope.rules[1],
            (ScopeSpecification{ScopeSpecification::Type::kExclude,
                                "a.example.com", "/x"}));
  ASSERT_EQ(params.credentials.size(), 1u);
  EXPECT_EQ(params.credentials[0],
            (std::pair<std::string, std::string>("auth", "Secure")));
  EXPECT_EQ(params.allowed_refresh_initiators,
            std::vector<std::string>{"*.example.org"});
}

TEST(SessionInstructionsTest, Errors) {
  const std::string credentials =
      R"("credentials": [{"type": "cookie", "name": "a"}])";
  const std::string scope = R"("scope": {"include_site": false})";
  auto body = [&](const std::string& members) { return "{" + members + "}"; };
  // Starts from a body that parses without error and appends one member, so the outcome depends on
  // that member alone.
  auto with = [&](const std::string& extra) {
    return body(R"("session_identifier": "s1", )" + scope + ", " + credentials +
                (extra.empty() ? "" : ", " + extra));
  };
  // The second row nests five lists inside an object, six containers against a limit of five. The
  // third is shallow enough and fails for its trailing text. Among the tolerated rows are
  // "continue" as a string, a scope specification or initiator list that is not a list, and a
  // numeric refresh URL. The rows with "Include" and "Cookie" show that type names are
  // case-sensitive.
  struct Case {
    std::string body;
    E error;
  } cases[] = {
      {"[]", E::kInvalidResponseBody},
      {"{\"a\": [[[[[1]]]]]}", E::kInvalidResponseBody},
      {"{\"a\": [[[1]]]} trailing", E::kInvalidResponseBody},
      {"{/* comment */}", E::kInvalidResponseBody},
      {body(scope + ", " + credentials), E::kMissingSessionIdentifier},
      {body(R"("session_identifier": "", )" + scope + ", " + credentials),
       E::kMissingSessionIdentifier},
      {body(R"("session_identifier": 5, )" + scope + ", " + credentials),
       E::kMissingSessionIdentifier},
      {with(R"("continue": false)"), E::kServerEndedSession},
      {with(R"("continue": "false")"), E::kNoError},
      {body(R"("session_identifier": "s1", )" + credentials), E::kMissingScope},
      {body(R"("session_identifier": "s1", "scope": [], )" + credentials),
       E::kMissingScope},
      {body(R"("session_identifier": "s1", "scope": {"origin": "x"}, )" +
            credentials),
       E::kIncludeSiteMissing},
      {body(R"("session_identifier": "s1", "scope": {"include_site": false,
              "scope_specification": [5]}, )" + credentials),
       E::kScopeRuleNotObject},
      {body(R"("session_identifier": "s1", "scope": {"include_site": false,
              "scope_specification": [{"domain": "a"}]}, )" + credentials),
       E::kScopeRuleTypeMissing},
      {body(R"("session_identifier": "s1", "scope": {"include_site": false,
              "scope_specification": [{"type": "include", "domain": ""}]}, )" +
            credentials),
       E::kScopeRuleDomainEmpty},
      {body(R"("session_identifier": "s1", "scope": {"include_site": false,
              "scope_specification": [{"type": "include", "path": ""}]}, )" +
            credentials),
       E::kScopeRulePathEmpty},
      {body(R"("session_identifier": "s1", "scope": {"include_site": false,
              "scope_specification": [{"type": "Include"}]}, )" + credentials),
       E::kScopeRuleTypeInvalid},
      {body(R"("session_identifier": "s1", "scope": {"include_site": false,
              "scope_specification": "all"}, )" + credentials),
       E::kNoError},
      {body(R"("session_identifier": "s1", )" + scope), E::kMissingCredentials},
      {body(R"("session_identifier": "s1", "credentials": [], )" + scope),
       E::kMissingCredentials},
      {body(R"("session_identifier": "s1", "credentials": [1], )" + scope),
       E::kCredentialNotObject},
      {body(R"("session_identifier": "s1", "credentials": [{"type": "Cookie",
              "name": "a"}], )" + scope),
       E::kCredentialTypeNotCookie},
      {body(R"("session_identifier": "s1", "credentials": [{"type": "cookie",
              "name": ""}], )" + scope),
       E::kCredentialNameMissing},
      {with(R"("allowed_refresh_initiators": ["a", 1])"),
       E::kRefreshInitiatorNotString},
      {with(R"("allowed_refresh_initiators": "a")"), E::kNoError},
      {with(R"("refresh_url": 7)"), E::kNoError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf(c.body), c.error) << c.body;
  // The same body is refused or accepted by the expected identifier alone.
  EXPECT_EQ(ErrorOf(with(""), "s2"), E::kSessionIdMismatch);
  EXPECT_EQ(ErrorOf(with(""), "s1"), E::kNoError);
}

TEST(SessionInstructionsTest, WellKnownDocuments) {
  // The unknown member "other" must not cause a refusal.
  std::optional<WellKnownDocument> document = ParseWellKnownDocument(
      R"({"relying_origins": ["https://a.org"], "provider_origin": "https://p.org",
          "other": 1})");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->relying_origins, std::vector<std::string>{"https://a.org"});
  EXPECT_EQ(document->provider_origin, "https://p.org");
  // A list that was not sent stays unset instead of becoming an empty one.
  EXPECT_FALSE(document->registering_origins);
  // In order: a non-string element, a string where a list belongs, a list where a string belongs,
  // a body that is not an object, cut-off JSON, and nesting beyond the limit.
  for (const char* bad :
       {R"({"relying_origins": ["https://a.org", 1]})",
        R"({"registering_origins": "https://a.org"})",
        R"({"provider_origin": ["https://p.org"]})", "[]", "{",
        "{\"a\": [[[[[1]]]]]}"}) {
    EXPECT_FALSE(ParseWellKnownDocument(bad)) << bad;
  }
  // An empty object vouches for nobody but is still a document, unlike the unreadable bodies
  // above.
  EXPECT_TRUE(ParseWellKnownDocument("{}"));
}

TEST(SessionInstructionsTest, LabelLimit) {
  std::vector<std::string> seven = {
      "https://one.com",   "https://two.com", "https://three.com",
      "https://four.com",  "https://five.com", "https://six.com",
      "https://seven.com"};
  // The first five entries use up the limit, so "eight" in last place is passed over although its
  // text is equal.
  std::vector<std::string> late = seven;
  late.push_back("https://eight.com");
  EXPECT_FALSE(ListsOriginWithinLabelLimit(late, "https://eight.com"));
  std::vector<std::string> early = late;
  // In second place the same entry is among the first five labels and is found.
  early.insert(early.begin() + 1, "https://eight.com");
  EXPECT_TRUE(ListsOriginWithinLabelLimit(early, "https://eight.com"));
  // Labels already seen stay listable, whatever came between.
  std::vector<std::string> shared = seven;
  shared.push_back("https://www.one.co.uk");
  EXPECT_TRUE(ListsOriginWithinLabelLimit(shared, "https://www.one.co.uk"));
  // Entries without a label (IP literals, bad URLs) are skipped, not counted.
  std::vector<std::string> skipped = {"https://1.2.3.4", "not a url",
                                      "https://1.2.3.4"};
  // The list holds the very text that is looked for, so this fails only because an address has no
  // site label.
  EXPECT_FALSE(ListsOriginWithinLabelLimit(skipped, "https://1.2.3.4"));
  // The trailing slash alone makes the difference, since entries are compared as text and not as
  // parsed URLs.
  EXPECT_FALSE(ListsOriginWithinLabelLimit({"https://one.com/"}, "https://one.com"));
}

TEST(SessionInstructionsTest, ChallengeHeaders) {
  // Each value becomes a header line of its own, so the parser has to join them before reading the
  // list.
  auto parse = [](std::vector<std::string> values) {
    HttpResponseHeaders::Builder builder(MakeHttpVersion(1, 1), "200");
    for (const std::string& value : values)
      builder.AddHeader("Secure-Session-Challenge", value);
    auto headers = builder.Build();
    return ParseChallengeHeader(url::CanonicalURL("https://example.com/"),
                                headers.get());
  };
  // Six of these nine members would be wrong to return as they stand or are dropped outright, so
  // read the rows one by one: "c1" keeps its id, "c2" has none, the inner list with "c3" is
  // skipped, and "c4" is dropped because its id is a token. In the second header "c5" loses its
  // empty id, the empty challenge is skipped, and c6 is a token rather than a string.
  auto entries = parse({"\"c1\";id=\"s1\", \"c2\", (\"c3\"), \"c4\";id=tok",
                        "\"c5\";id=\"\", \"\", c6"});
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].challenge, "c1");
  EXPECT_EQ(entries[0].session_id, "s1");
  EXPECT_EQ(entries[1].challenge, "c2");
  EXPECT_FALSE(entries[1].session_id);
  EXPECT_EQ(entries[2].challenge, "c5");
  EXPECT_FALSE(entries[2].session_id);
  // A trailing comma is a syntax error in a structured list, so even the well-formed "c1" before
  // it is lost.
  EXPECT_TRUE(parse({"\"c1\","}).empty());
  EXPECT_TRUE(parse({}).empty());
  // Null headers are accepted and mean no challenges.
  EXPECT_TRUE(ParseChallengeHeader(url::CanonicalURL("https://example.com/"),
                                   nullptr)
                  .empty());
}

}  // namespace
}  // namespace net::device_bound_sessions
