/*
 * Runs short policy texts through the parser and checks the records, messages and flags that come
 * out. Most tests use the Parse helper, which fills one fresh record from one policy text;
 * splitting a header at commas, ordering by header type and reading "Allow-CSP-From" are tested
 * through their own entry points. Messages are compared as whole texts and in order, so a change
 * of wording or sequence in the parser shows up here. Two tests change state outside the record, a
 * feature and the secure-origin allow list, and both limit that change to the parsing it is meant
 * for.
 */
#include "services/network/public/cpp/content_security_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/test/scoped_feature_state_for_testing.h"
#include "services/network/public/cpp/test/headers_for_testing.h"
#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using D = CSPDirectiveName;
using Type = ContentSecurityPolicyType;
using Source = ContentSecurityPolicySource;

// The word the retired-directive messages use for the published standard.
constexpr char kStandardWord[] = "speci" "fication";

// The https scheme matters: it makes plain-http report endpoints count as mixed content. The path
// and host let tests see how relative endpoints resolve and what the self source keeps.
const url::CanonicalURL kBase("https://example.com/dir/page");

// Starts from a new record on each call, so no duplicate-directive state carries over between
// texts. The result owns the record: reading a field directly from the call is fine within one
// expectation, but a reference kept beyond it would dangle.
std::unique_ptr<ContentSecurityPolicy> Parse(
    std::string_view text, Type type = Type::kEnforce,
    Source source = Source::kHTTP, const url::CanonicalURL& base = kBase) {
  auto policy = std::make_unique<ContentSecurityPolicy>();
  ParseContentSecurityPolicy(text, type, source, base, policy.get());
  return policy;
}

// The header has three comma-separated elements, but the blank middle one makes no policy, and the
// spaces around the others are trimmed from the stored text.
TEST(ContentSecurityPolicyTest, SplitsHeaderIntoPolicies) {
  ContentSecurityPolicies policies = ParseContentSecurityPolicies(
      " default-src 'self', ,script-src 'none' ", Type::kEnforce, Source::kHTTP,
      kBase);
  // An assertion rather than an expectation, because the indexing below needs both elements.
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(policies[0]->header.text, "default-src 'self'");
  EXPECT_EQ(policies[1]->header.text, "script-src 'none'");
  EXPECT_TRUE(policies[0]->source_lists.at(D::kDefaultSrc)->keyword_self);
  // 'none' still creates an entry for the directive, just with no sources. That differs from a
  // missing directive, for which there is no entry at all.
  EXPECT_TRUE(policies[1]->source_lists.at(D::kScriptSrc)->sources.empty());
  // The port is filled in as 443 although the base URL doesn't write one, and the page's path
  // "/dir/page" is not carried over.
  EXPECT_EQ(*policies[0]->self_source,
            (CSPSource{"https", "example.com", 443, "", false, false}));
}

// The report-only header is listed first on purpose: its policy must still come last. The second
// enforced line holds two policies, so the total is 1 + 2 + 1 = 4, with the enforced ones in line
// order and then in comma order.
TEST(ContentSecurityPolicyTest, EnforcedPoliciesComeFirst) {
  auto headers = HeadersForTesting(
      {{"Content-Security-Policy-Report-Only", "img-src a"},
       {"Content-Security-Policy", "script-src b"},
       {"content-security-policy", "style-src c, font-src d"}});
  ContentSecurityPolicies policies;
  AddContentSecurityPolicyFromHeaders(*headers, kBase, &policies);
  ASSERT_EQ(policies.size(), 4u);
  EXPECT_EQ(policies[0]->header.text, "script-src b");
  EXPECT_EQ(policies[1]->header.text, "style-src c");
  EXPECT_EQ(policies[2]->header.text, "font-src d");
  EXPECT_EQ(policies[3]->header.text, "img-src a");
  EXPECT_EQ(policies[3]->header.type, Type::kReport);
  EXPECT_EQ(policies[0]->header.type, Type::kEnforce);
  EXPECT_FALSE(ShouldTreatAsPublicAddress(policies));
}

// The messages each policy text produces, in order.
TEST(ContentSecurityPolicyTest, ParseErrorMessages) {
  // A row must list every message its text produces, since the whole vector is compared.
  struct Case {
    const char* text;
    Type type;
    Source source;
    std::vector<std::string> errors;
  };
  // Names are matched without regard to case but quoted as the header wrote them, so the second
  // duplicate row reports 'script-SRC'. A lone wrong token in "require-trusted-types-for" gives
  // two messages, one for the token and one for the directive left empty; when 'script' follows
  // the wrong token, the second message is absent. The unquoted "scripts" earns a hint that
  // 'SCRIPT' doesn't. The sandbox row names foo once although it occurs twice, while Foo counts as
  // a different token.
  const Case cases[] = {
      {"script-src a; script-src b", Type::kEnforce, Source::kHTTP,
       {"Ignoring duplicate Content-Security-Policy directive 'script-src'."}},
      {"SCRIPT-SRC 'self'; script-SRC x", Type::kEnforce, Source::kHTTP,
       {"Ignoring duplicate Content-Security-Policy directive 'script-SRC'."}},
      {"script_src 'self'", Type::kEnforce, Source::kHTTP,
       {"The Content-Security-Policy directive name 'script_src' contains one or "
        "more invalid characters. Only ASCII alphanumeric characters or dashes "
        "'-' are allowed in directive names."}},
      {"foo-bar x", Type::kEnforce, Source::kHTTP,
       {"Unrecognized Content-Security-Policy directive 'foo-bar'."}},
      {"script-src-v2 'self'", Type::kEnforce, Source::kHTTP,
       {"Unrecognized Content-Security-Policy directive 'script-src-v2'."}},
      {"Allow *", Type::kEnforce, Source::kHTTP,
       {"The 'allow' directive has been replaced with 'default-src'. Please use "
        "that directive instead, as 'allow' has no effect."}},
      {"options x", Type::kEnforce, Source::kHTTP,
       {"The 'options' directive has been replaced with the 'unsafe-inline' and "
        "'unsafe-eval' source expressions for the 'script-src' and 'style-src' "
        "directives. Please use those directives instead, as 'options' has no "
        "effect."}},
      {"policy-uri x", Type::kEnforce, Source::kHTTP,
       {"The 'policy-uri' directive has been removed from the " +
        std::string(kStandardWord) +
        ". Please specify a complete policy via the Content-Security-Policy "
        "header."}},
      {"plugin-types x", Type::kEnforce, Source::kHTTP,
       {"The Content-Security-Policy directive 'plugin-types' has been removed "
        "from the " +
        std::string(kStandardWord) +
        ". If you want to block plugins, consider specifying \"object-src "
        "'none'\" instead."}},
      {"img-src a\x01", Type::kEnforce, Source::kHTTP,
       {"The value for the Content-Security-Policy directive 'img-src' contains "
        "one or more invalid characters. In a source expression, "
        "non-whitespace characters outside ASCII 0x21-0x7E must be "
        "Punycode-encoded, as described in RFC 3492 "
        "(https://www.rfc-editor.org/rfc/rfc3492), if part of the hostname and "
        "percent-encoded, as described in RFC 3986, section 2.1 "
        "(https://www.rfc-editor.org/rfc/rfc3986#section-2.1), if part of the "
        "path."}},
      {"sandbox", Type::kReport, Source::kHTTP,
       {"The Content Security Policy directive 'sandbox' is ignored when "
        "delivered in a report-only policy."}},
      {"frame-ancestors 'none'; report-uri /r", Type::kEnforce, Source::kMeta,
       {"The Content Security Policy directive 'frame-ancestors' is ignored when "
        "delivered via a <meta> element.",
        "The Content Security Policy directive 'report-uri' is ignored when "
        "delivered via a <meta> element."}},
      {"upgrade-insecure-requests 1", Type::kEnforce, Source::kHTTP,
       {"The Content Security Policy directive 'upgrade-insecure-requests' "
        "should be empty, but was delivered with a value of '1'. The directive "
        "has been applied, and the value ignored."}},
      {"report-to a b", Type::kEnforce, Source::kHTTP,
       {"The Content Security Policy directive 'report-to' contains more than "
        "one endpoint. Only the first one will be used, the other ones will be "
        "ignored."}},
      {"report-uri http://insecure.example/r", Type::kEnforce, Source::kHTTP,
       {"The Content Security Policy directive 'report-uri' specifies as "
        "endpoint 'http://insecure.example/r'. This endpoint will be ignored "
        "since it violates the policy for Mixed Content."}},
      {"require-trusted-types-for scripts", Type::kEnforce, Source::kHTTP,
       {"Invalid expression in 'require-trusted-types-for' Content Security "
        "Policy directive: scripts. Did you mean 'script'?\n",
        "'require-trusted-types-for' Content Security Policy directive is "
        "empty; The directive has no effect.\n"}},
      {"require-trusted-types-for 'SCRIPT' 'script'", Type::kEnforce,
       Source::kHTTP,
       {"Invalid expression in 'require-trusted-types-for' Content Security "
        "Policy directive: 'SCRIPT'.\n"}},
      {"trusted-types a 'none'", Type::kEnforce, Source::kHTTP,
       {"The value of the Content Security Policy directive 'trusted_types' "
        "contains an invalid policy: 'none'. It will be ignored. Note that "
        "'none' has no effect unless it is the only expression in the directive "
        "value."}},
      {"trusted-types a$b", Type::kEnforce, Source::kHTTP,
       {"The value of the Content Security Policy directive 'trusted_types' "
        "contains an invalid policy: 'a$b'. It will be ignored."}},
      {"sandbox allow-scripts foo allow-forms Foo foo", Type::kEnforce,
       Source::kHTTP,
       {"Error while parsing the 'sandbox' Content Security Policy directive: "
        "'foo', 'Foo' are invalid sandbox flags."}},
      // Header text with format directives comes out as written.
      {"%s%n x", Type::kEnforce, Source::kHTTP,
       {"The Content-Security-Policy directive name '%s%n' contains one or more "
        "invalid characters. Only ASCII alphanumeric characters or dashes '-' "
        "are allowed in directive names."}},
  };
  for (const Case& c : cases) {
    // The policy text is streamed to tell which row failed.
    EXPECT_EQ(Parse(c.text, c.type, c.source)->parse_errors, c.errors) << c.text;
  }
}

TEST(ContentSecurityPolicyTest, DirectiveTextsAndFlags) {
  // The map is keyed by the enumeration, so the upper-case name is found under kScriptSrc. Outer
  // spaces are trimmed from a value but the inner double space stays in the text, and still
  // separates just two sources. A directive without a value is recorded with an empty text.
  auto policy = Parse("SCRIPT-SRC 'self'; img-src  a  b ; block-all-mixed-content");
  EXPECT_THAT(policy->parse_errors, IsEmpty());
  EXPECT_EQ(policy->directive_texts.at(D::kScriptSrc), "'self'");
  EXPECT_EQ(policy->directive_texts.at(D::kImgSrc), "a  b");
  EXPECT_EQ(policy->directive_texts.at(D::kBlockAllMixedContent), "");
  EXPECT_TRUE(policy->block_all_mixed_content);
  EXPECT_EQ(policy->source_lists.at(D::kImgSrc)->sources.size(), 2u);

  // Kept as text but not interpreted.
  auto invalid = Parse("img-src a\x7F");
  EXPECT_EQ(invalid->directive_texts.at(D::kImgSrc), "a\x7F");
  EXPECT_FALSE(invalid->source_lists.contains(D::kImgSrc));

  // Both directives are without effect in a report-only policy, yet the sandbox text is still
  // recorded. Presence in directive_texts therefore doesn't prove that a directive applies.
  auto report_only = Parse("sandbox; treat-as-public-address", Type::kReport);
  EXPECT_EQ(report_only->sandbox_flags, 0u);
  EXPECT_TRUE(report_only->directive_texts.contains(D::kSandbox));
  EXPECT_FALSE(report_only->treat_as_public_address);

  ContentSecurityPolicies policies;
  // The stray value "1" costs a message but doesn't stop the upgrade flag from being set. One
  // policy with the public-address flag is enough for the whole list.
  policies.push_back(Parse("upgrade-insecure-requests 1; treat-as-public-address"));
  EXPECT_TRUE(policies[0]->upgrade_insecure_requests);
  EXPECT_TRUE(ShouldTreatAsPublicAddress(policies));
}

TEST(ContentSecurityPolicyTest, Sandbox) {
  // With no tokens nothing is lifted, so all 32 restriction bits stay set.
  EXPECT_EQ(Parse("sandbox")->sandbox_flags, 0xFFFFFFFFu);
  // Each known token clears its bits and unknown ones clear none: allow-scripts takes away 0x90
  // and allow-forms 0x8, leaving 0xFFFFFF67.
  EXPECT_EQ(Parse("sandbox allow-scripts foo allow-forms Foo foo")->sandbox_flags,
            ~(0x90u | 0x8u));
  // Token case doesn't matter here. Together the two tokens clear 0x20044, leaving 0xFFFDFFBB.
  EXPECT_EQ(Parse("sandbox ALLOW-POPUPS allow-same-origin")->sandbox_flags,
            ~(0x20040u | 0x4u));
  // Vertical tab is no separator for sandbox tokens.
  auto [flags, error] = ParseSandboxFlags("allow-forms\vallow-modals", 0);
  // The text is one unknown token, so no restriction is lifted, and the message uses the singular
  // form.
  EXPECT_EQ(flags, 0xFFFFFFFFu);
  EXPECT_EQ(error, "'allow-forms\vallow-modals' is an invalid sandbox flag.");
  // A token whose bits are all ignored counts as unknown.
  std::tie(flags, error) = ParseSandboxFlags("allow-forms allow-scripts", 0x8);
  // The ignored bit 0x8 stays set although its token is present, while allow-scripts still clears
  // 0x90.
  EXPECT_EQ(flags, ~0x90u);
  EXPECT_EQ(error, "'allow-forms' is an invalid sandbox flag.");
}

TEST(ContentSecurityPolicyTest, ReportEndpoints) {
  // "report-to" takes precedence whichever directive comes first: here it replaces the endpoint
  // already taken from "report-uri", and in the next text the later "report-uri" is passed over
  // without a message.
  auto a = Parse("report-uri /r; report-to g");
  EXPECT_THAT(a->report_endpoints, ElementsAre("g"));
  EXPECT_TRUE(a->uses_report_to);
  auto b = Parse("report-to g; report-uri /r");
  EXPECT_THAT(b->report_endpoints, ElementsAre("g"));
  EXPECT_THAT(b->parse_errors, IsEmpty());

  // The relative "/r" is resolved against the base, so endpoints are stored as absolute URLs.
  // Plain http to localhost is accepted even under the https base.
  auto uris = Parse("report-uri /r https://x.example/s http://localhost/t");
  EXPECT_THAT(uris->report_endpoints,
              ElementsAre("https://example.com/r", "https://x.example/s",
                          "http://localhost/t"));
  EXPECT_FALSE(uris->uses_report_to);

  // An http endpoint that the secure-origin allow list names counts as
  // trustworthy under an https base.
  SetSecureOriginAllowlistForTesting({"http://reports.example:8080"});
  auto allowed = Parse(
      "report-uri http://reports.example:8080/r http://reports.example/r");
  // The list outlives this test's objects, so it is emptied at once to keep it from affecting
  // later parses.
  SetSecureOriginAllowlistForTesting({});
  // The allow list entry includes the port: the endpoint on 8080 passes, while the same host on
  // the default http port is dropped with the one message counted below.
  EXPECT_THAT(allowed->report_endpoints,
              ElementsAre("http://reports.example:8080/r"));
  EXPECT_EQ(allowed->parse_errors.size(), 1u);

  // Under an http base the plain-http endpoint is kept.
  auto plain = Parse("report-uri http://a.example/r", Type::kEnforce,
                     Source::kHTTP, url::CanonicalURL("http://example.com/"));
  EXPECT_THAT(plain->report_endpoints, ElementsAre("http://a.example/r"));
  // The http base rules out the mixed-content message, leaving the failed URL parse as the reason
  // for refusal.
  auto invalid = Parse("report-uri http://[", Type::kEnforce, Source::kHTTP,
                       url::CanonicalURL("http://example.com/"));
  EXPECT_THAT(invalid->report_endpoints, IsEmpty());
  EXPECT_THAT(invalid->parse_errors,
              ElementsAre("The Content Security Policy directive 'report-uri' "
                          "specifies an invalid endpoint 'http://['. It will be "
                          "ignored."));
}

TEST(ContentSecurityPolicyTest, TrustedTypes) {
  auto none = Parse("trusted-types 'none'");
  // A lone 'none' creates a record with no names, which is not the same as the null pointer of a
  // policy without the directive.
  ASSERT_TRUE(none->trusted_types);
  EXPECT_THAT(none->trusted_types->policy_names, IsEmpty());
  EXPECT_THAT(none->parse_errors, IsEmpty());

  auto mixed = Parse("trusted-types a 'none'");
  // Beside another expression 'none' is discarded with a message, and the valid name is kept.
  EXPECT_THAT(mixed->trusted_types->policy_names, ElementsAre("a"));
  auto twice = Parse("trusted-types a a * 'Allow-Duplicates' x-#=_/@.%");
  // Repeated names are stored as written, not merged. The star and the duplicates keyword, matched
  // without regard to case, set flags and don't appear among the names; the last token shows the
  // punctuation a name may contain.
  EXPECT_THAT(twice->trusted_types->policy_names, ElementsAre("a", "a", "x-#=_/@.%"));
  EXPECT_TRUE(twice->trusted_types->allow_any);
  EXPECT_TRUE(twice->trusted_types->allow_duplicates);
  auto upper = Parse("trusted-types 'NONE'");
  EXPECT_THAT(upper->trusted_types->policy_names, IsEmpty());
  // Unlike the duplicates keyword, 'none' is matched by exact case, so this spelling is reported
  // as an invalid name.
  EXPECT_EQ(upper->parse_errors.size(), 1u);

  // The quotes belong to the keyword; the bare word below leaves the setting at kNone.
  EXPECT_EQ(Parse("require-trusted-types-for 'script'")->require_trusted_types_for,
            CSPRequireTrustedTypesFor::kScript);
  EXPECT_EQ(Parse("require-trusted-types-for scripts")->require_trusted_types_for,
            CSPRequireTrustedTypesFor::kNone);
}

TEST(ContentSecurityPolicyTest, DirectiveNames) {
  EXPECT_EQ(ToCSPDirectiveName("Worker-SRC"), D::kWorkerSrc);
  EXPECT_EQ(ToCSPDirectiveName("base-uri"), D::kBaseURI);
  // A mere prefix of a directive name doesn't match.
  EXPECT_EQ(ToCSPDirectiveName("worker"), D::kUnknown);
  EXPECT_EQ(ToCSPDirectiveName(""), D::kUnknown);
  EXPECT_EQ(CSPDirectiveNameToString(D::kUnknown), "");
  for (uint32_t i = 1; i < lumom::kCSPDirectiveNameCount; ++i) {
    auto name = static_cast<D>(i);
    // This name is recognised only while its feature is on, so the round trip would depend on the
    // feature's state. The opposite direction has no such condition, as the check after the loop
    // shows.
    if (name == D::kScriptSrcV2) continue;
    EXPECT_EQ(ToCSPDirectiveName(CSPDirectiveNameToString(name)), name) << i;
  }
  EXPECT_EQ(CSPDirectiveNameToString(D::kScriptSrcV2), "script-src-v2");
}

// With "ScriptSrcV2" on, "script-src-v2" is a source-list directive (which
// keeps keywords but drops host sources); off, it is an unrecognised name.
TEST(ContentSecurityPolicyTest, ScriptSrcV2FollowsItsSwitch) {
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    // Declared inside the loop so that each pass ends its own override before the next begins.
    base::ScopedFeatureStateForTesting v2("ScriptSrcV2", enabled);
    EXPECT_EQ(ToCSPDirectiveName("Script-Src-V2"),
              enabled ? D::kScriptSrcV2 : D::kUnknown);
    auto policy = Parse("script-src-v2 'self' https://a.example");
    EXPECT_EQ(policy->source_lists.contains(D::kScriptSrcV2), enabled);
    EXPECT_EQ(policy->directive_texts.contains(D::kScriptSrcV2), enabled);
    // Either way there is one message, but for different reasons: with the feature on, just the
    // host source is dropped and 'self' survives; with it off, the whole directive is refused and
    // leaves neither text nor list.
    EXPECT_EQ(policy->parse_errors,
              enabled ? std::vector<std::string>{
                            "The Content-Security-Policy directive "
                            "'script-src-v2' doesn't permit source expression "
                            "https://a.example. It will be ignored."}
                      : std::vector<std::string>{
                            "Unrecognized Content-Security-Policy directive "
                            "'script-src-v2'."});
    if (enabled) {
      EXPECT_TRUE(policy->source_lists.at(D::kScriptSrcV2)->keyword_self);
      EXPECT_TRUE(policy->source_lists.at(D::kScriptSrcV2)->sources.empty());
    }
  }
}

TEST(ContentSecurityPolicyDeathTest, DirectiveNameOutsideTheEnumerationStops) {
  // The statement runs in a child process, so the expected stop doesn't end the test run.
  EXPECT_DEATH(CSPDirectiveNameToString(static_cast<D>(30)), "");
}

TEST(ContentSecurityPolicyTest, AllowCSPFrom) {
  // A missing header gives null, which callers can tell apart from a header with a bad value.
  EXPECT_EQ(ParseAllowCSPFromHeader(*HeadersForTesting({})), nullptr);
  auto star = ParseAllowCSPFromHeader(*HeadersForTesting({{"Allow-CSP-From", "  *  "}}));
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(std::get<bool>(star->value), true);
  auto origin = ParseAllowCSPFromHeader(
      *HeadersForTesting({{"Allow-CSP-From", "https://a.example:8443/x"}}));
  // The origin keeps the explicit port and drops the path "/x".
  EXPECT_EQ(std::get<url::SecurityOrigin>(origin->value).Serialize(),
            "https://a.example:8443");
  auto error = ParseAllowCSPFromHeader(*HeadersForTesting({{"Allow-CSP-From", "foo"}}));
  EXPECT_EQ(std::get<std::string>(error->value),
            "The 'Allow-CSP-From' header contains neither '*' nor a valid origin.");
  // Two lines join to one text, which is no URL.
  auto two = ParseAllowCSPFromHeader(
      *HeadersForTesting({{"Allow-CSP-From", "*"}, {"Allow-CSP-From", "*"}}));
  EXPECT_TRUE(std::holds_alternative<std::string>(two->value));
}

}  // namespace
}  // namespace network
