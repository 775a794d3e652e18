/*
 * Tests the rules at three levels: host patterns alone, the errors of Create, and the decisions of
 * finished rule sets about request URLs and refresh initiators. A last test sends a rule set
 * through its stored record and then damages copies of that record one field at a time. The
 * helpers at the top turn short literals into origins, scopes and rules, and Build is for scopes
 * that must be accepted. Most checks run from tables whose failure messages print the inputs.
 */
#include "net/device_bound_sessions/session_inclusion_rules.h"

#include <gtest/gtest.h>

#include "storage.pb.h"

namespace net::device_bound_sessions {
namespace {

using Result = SessionInclusionRules::InclusionResult;
using E = SessionErrorType;

url::SecurityOrigin Origin(const char* text) {
  return url::SecurityOrigin(url::CanonicalURL(text));
}

SessionScope Scope(bool include_site,
                   std::vector<ScopeSpecification> rules = {}) {
  SessionScope scope;
  scope.include_site = include_site;
  scope.rules = std::move(rules);
  return scope;
}

ScopeSpecification Include(const char* domain, const char* path) {
  return {ScopeSpecification::Type::kInclude, domain, path};
}
ScopeSpecification Exclude(const char* domain, const char* path) {
  return {ScopeSpecification::Type::kExclude, domain, path};
}

// A refused scope fails the expectation, and std::get then throws because the variant holds the
// error instead. Tests that expect an error therefore call Create directly.
SessionInclusionRules Build(const char* origin, const SessionScope& scope,
                            const char* refresh_url = "") {
  auto result = SessionInclusionRules::Create(Origin(origin), scope,
                                              url::CanonicalURL(refresh_url));
  EXPECT_TRUE(std::holds_alternative<SessionInclusionRules>(result));
  return std::get<SessionInclusionRules>(std::move(result));
}

TEST(SessionInclusionRulesTest, HostPatterns) {
  struct Case {
    const char* pattern;
    bool valid;
    const char* host;
    bool matches;
  } cases[] = {
      {"*", true, "anything.example", true},
      {"example.com", true, "example.com", true},
      {"example.com", true, "a.example.com", false},
      {"example.com", true, "Example.com", false},
      {"*.example.com", true, "a.example.com", true},
      {"*.example.com", true, "a.b.example.com", true},
      {"*.example.com", true, "example.com", false},
      {"*.example.com", true, "aexample.com", false},
      {"*.0.1", true, "127.0.0.1", false},
      {"*.0.1", true, "a.0.1", true},
      {"a*.example.com", false, "a.example.com", false},
      {"**.example.com", false, "", false},
      {"*.*", false, "", false},
      {"x", true, "x", true},
      {"", false, "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidHostPattern(c.pattern), c.valid) << c.pattern;
    EXPECT_EQ(HostMatchesPattern(c.pattern, c.host), c.matches)
        << c.pattern << " " << c.host;
  }
}

TEST(SessionInclusionRulesTest, CreationErrors) {
  struct Case {
    const char* origin;
    bool include_site;
    ScopeSpecification rule;
    E error;
  } cases[] = {
      {"https://a.example.com", true, Include("*", "/"), E::kIncludeSiteNotAllowed},
      {"https://example.com", false, Include("*.example.com", "/"),
       E::kRuleHostOutsideOrigin},
      {"https://example.com", false, Include("example.com", "/"), E::kNoError},
      {"https://example.com", true, Include("*.other.org", "/"),
       E::kRuleHostOutsideSite},
      {"https://example.com", true, Include("*.a.example.com", "/"), E::kNoError},
      {"https://example.com", true, Include("other.example.com", "/"),
       E::kNoError},
      {"https://example.com", false, Include("example.com", "abc"),
       E::kRulePathInvalid},
      {"https://example.com", false, Include("example.com", ""),
       E::kRulePathInvalid},
      {"https://example.com", false, Include("a*example.com", "/"),
       E::kRuleHostPatternInvalid},
  };
  for (const Case& c : cases) {
    auto result = SessionInclusionRules::Create(
        Origin(c.origin), Scope(c.include_site, {c.rule}), url::CanonicalURL());
    // kNoError stays in place when Create succeeds, so accepted and refused rows share one
    // comparison.
    E error = E::kNoError;
    if (auto* failure = std::get_if<SessionError>(&result)) error = failure->type;
    EXPECT_EQ(static_cast<int>(error), static_cast<int>(c.error))
        << c.origin << " " << c.rule.domain << " " << c.rule.path;
  }
  // The flag depends on the origin alone; the second origin is legal as long as its scope does not
  // ask for the site.
  EXPECT_TRUE(Build("https://example.com", Scope(true)).may_include_site());
  EXPECT_FALSE(Build("https://a.example.com", Scope(false)).may_include_site());
}

TEST(SessionInclusionRulesTest, RequestUrls) {
  // The rules end up in the order include "/", exclude "/private", exclude "/refresh". For
  // "/private/x" the newest rule does not match, the middle one does, and the broad include is
  // never reached.
  SessionInclusionRules origin_rules =
      Build("https://example.com",
            Scope(false, {Include("*", "/"), Exclude("example.com", "/private")}),
            "https://example.com/refresh");
  // With no include rule at all, URLs of the site that escape the exclusion are included by
  // default.
  SessionInclusionRules site_rules = Build(
      "https://example.com", Scope(true, {Exclude("*.example.com", "/a")}));
  struct Case {
    const SessionInclusionRules* rules;
    const char* url;
    Result result;
  } cases[] = {
      {&origin_rules, "https://example.com/private/x", Result::kExclude},
      {&origin_rules, "https://example.com/private", Result::kExclude},
      {&origin_rules, "https://example.com/privateer", Result::kInclude},
      {&origin_rules, "https://example.com/public", Result::kInclude},
      {&origin_rules, "https://example.com/refresh", Result::kExclude},
      {&origin_rules, "https://example.com/refresh/more", Result::kExclude},
      {&origin_rules, "https://a.example.com/public", Result::kExclude},
      {&origin_rules, "http://example.com/public", Result::kExclude},
      {&origin_rules, "wss://example.com/public", Result::kExclude},
      {&site_rules, "https://a.example.com/a/b", Result::kExclude},
      {&site_rules, "https://a.example.com/ab", Result::kInclude},
      {&site_rules, "https://example.com/a", Result::kInclude},
      {&site_rules, "https://example.org/", Result::kExclude},
      {&site_rules, "http://a.example.com/", Result::kExclude},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rules->EvaluateRequestUrl(url::CanonicalURL(c.url)), c.result)
        << c.url;
  }
  // The text lists rules in the order they were added, the reverse of the order in which they are
  // tried.
  EXPECT_EQ(origin_rules.DebugString(),
            "Type=include; Domain=*; Path=/\n"
            "Type=exclude; Domain=example.com; Path=/private\n"
            "Type=exclude; Domain=example.com; Path=/refresh\n");
}

// Without the site, another host or another port is refused. With it, a subdomain is accepted, but
// "http" is not, since the scheme is part of the site. An opaque initiator belongs to no such
// site.
TEST(SessionInclusionRulesTest, RefreshInitiators) {
  SessionInclusionRules origin_rules = Build("https://example.com", Scope(false));
  SessionInclusionRules site_rules = Build("https://example.com", Scope(true));
  EXPECT_TRUE(origin_rules.AllowsRefreshForInitiator(Origin("https://example.com")));
  EXPECT_FALSE(
      origin_rules.AllowsRefreshForInitiator(Origin("https://a.example.com")));
  EXPECT_FALSE(
      origin_rules.AllowsRefreshForInitiator(Origin("https://example.com:8443")));
  EXPECT_TRUE(site_rules.AllowsRefreshForInitiator(Origin("https://a.example.com")));
  EXPECT_FALSE(site_rules.AllowsRefreshForInitiator(Origin("http://example.com")));
  EXPECT_FALSE(site_rules.AllowsRefreshForInitiator(url::SecurityOrigin()));
}

TEST(SessionInclusionRulesTest, StoredRecords) {
  SessionInclusionRules rules =
      Build("https://example.com",
            Scope(true, {Include("*.example.com", "/"), Exclude("example.com", "/x")}),
            "https://example.com/refresh");
  proto::SessionInclusionRules record = rules.ToStoredRecord();
  EXPECT_EQ(record.origin(), "https://example.com");
  // Two rules come from the scope and the third is the refresh exclusion, stored like the others.
  ASSERT_EQ(record.url_rules_size(), 3);
  EXPECT_EQ(record.url_rules(0).rule_type(), proto::INCLUDE);
  EXPECT_EQ(record.url_rules(1).rule_type(), proto::EXCLUDE);

  std::optional<SessionInclusionRules> restored =
      SessionInclusionRules::FromStoredRecord(record);
  ASSERT_TRUE(restored);
  // The refresh exclusion comes back as a stored rule, not a second time.
  EXPECT_EQ(restored->DebugString(), rules.DebugString());
  EXPECT_TRUE(restored->include_site().has_value());

  // Every damaged record starts as a copy of the good one, so each rejection has one cause.
  proto::SessionInclusionRules bad_type = record;
  bad_type.mutable_url_rules(1)->set_rule_type(proto::RULE_TYPE_UNSPECIFIED);
  EXPECT_FALSE(SessionInclusionRules::FromStoredRecord(bad_type));
  // Clearing the flag differs from storing false: an absent flag makes the record unusable.
  proto::SessionInclusionRules no_flag = record;
  no_flag.clear_include_site();
  EXPECT_FALSE(SessionInclusionRules::FromStoredRecord(no_flag));
  proto::SessionInclusionRules opaque = record;
  opaque.set_origin("not a url");
  EXPECT_FALSE(SessionInclusionRules::FromStoredRecord(opaque));
  // A stored rule is checked as a new one would be.
  proto::SessionInclusionRules foreign = record;
  // The record still includes the site, so this pattern fails on its registrable domain,
  // "other.org" against "example.com".
  foreign.mutable_url_rules(0)->set_host_pattern("*.other.org");
  EXPECT_FALSE(SessionInclusionRules::FromStoredRecord(foreign));
}

}  // namespace
}  // namespace net::device_bound_sessions
