/*
 * Builds response headers in memory, runs one of the three policy parsers on them and compares the
 * resulting struct with the expected values and endpoints. The embedder and opener value tests are
 * tables in which one row is one header text, while the remaining tests combine enforced and
 * report-only headers to show that the two are read independently. The opener tests also override
 * features by name, and such an override has to be alive while the parser runs, because that is
 * when the feature takes effect.
 */
#include "services/network/public/cpp/cross_origin_policies.h"

#include <gtest/gtest.h>

#include "base/test/scoped_feature_state_for_testing.h"
#include "services/network/public/cpp/test/headers_for_testing.h"

namespace network {
namespace {

using Coep = CrossOriginEmbedderPolicyValue;
using Coop = CrossOriginOpenerPolicyValue;
using Dip = DocumentIsolationPolicyValue;

// A header counts only as one structured-field item whose value is a token. Each row also expects
// the report-only value to stay kNone, since the enforced header must not leak into its twin.
TEST(CrossOriginEmbedderPolicyTest, ValuesAndEndpoints) {
  struct Case {
    const char* value;
    Coep expected;
    std::optional<std::string> endpoint;
  };
  // The first row repeats a parameter and the later "b" wins. Next, "unsafe-none" drops its
  // endpoint, and an unquoted a is a token, not a string, so the value holds but the endpoint does
  // not. The quoted "require-corp" is a string item, tokens are case-sensitive, and a comma turns
  // the item into a list, so those three rows fall back to kNone.
  const Case cases[] = {
      {"require-corp; report-to=\"a\"; report-to=\"b\"", Coep::kRequireCorp, "b"},
      {"unsafe-none; report-to=\"a\"", Coep::kNone, std::nullopt},
      {"require-corp; report-to=a", Coep::kRequireCorp, std::nullopt},
      {"\"require-corp\"", Coep::kNone, std::nullopt},
      {"credentialless;report-to=\"c\"", Coep::kCredentialless, "c"},
      {"Require-Corp", Coep::kNone, std::nullopt},
      {"require-corp, credentialless", Coep::kNone, std::nullopt},
  };
  for (const Case& c : cases) {
    auto headers = HeadersForTesting({{"Cross-Origin-Embedder-Policy", c.value}});
    CrossOriginEmbedderPolicy policy = ParseCrossOriginEmbedderPolicy(*headers);
    EXPECT_EQ(policy.value, c.expected) << c.value;
    EXPECT_EQ(policy.reporting_endpoint, c.endpoint) << c.value;
    EXPECT_EQ(policy.report_only_value, Coep::kNone);
  }
}

// Repeated header lines combine into "require-corp, require-corp", which is a list and not an
// item, so even two identical values give kNone. The report-only header appears once and still
// parses in full.
TEST(CrossOriginEmbedderPolicyTest, TwoLinesFailAsOneItem) {
  auto headers = HeadersForTesting({{"Cross-Origin-Embedder-Policy", "require-corp"},
                                    {"Cross-Origin-Embedder-Policy", "require-corp"},
                                    {"Cross-Origin-Embedder-Policy-Report-Only",
                                     "credentialless; report-to=\"r\""}});
  CrossOriginEmbedderPolicy policy = ParseCrossOriginEmbedderPolicy(*headers);
  EXPECT_EQ(policy.value, Coep::kNone);
  EXPECT_EQ(policy.report_only_value, Coep::kCredentialless);
  EXPECT_EQ(policy.report_only_reporting_endpoint, "r");
}

TEST(DocumentIsolationPolicyTest, Values) {
  auto headers = HeadersForTesting(
      {{"Document-Isolation-Policy", "isolate-and-require-corp;report-to=\"e\""},
       {"Document-Isolation-Policy-Report-Only", "isolate-and-credentialless"}});
  DocumentIsolationPolicy policy = ParseDocumentIsolationPolicy(*headers);
  EXPECT_EQ(policy.value, Dip::kIsolateAndRequireCorp);
  EXPECT_EQ(policy.reporting_endpoint, "e");
  EXPECT_EQ(policy.report_only_value, Dip::kIsolateAndCredentialless);
  EXPECT_EQ(policy.report_only_reporting_endpoint, std::nullopt);

  // A token of the embedder policy is unknown to this parser. Comparing the whole struct also
  // proves that no endpoint or report-only value was set.
  auto other = HeadersForTesting({{"Document-Isolation-Policy", "require-corp"}});
  EXPECT_EQ(ParseDocumentIsolationPolicy(*other), DocumentIsolationPolicy());
}

TEST(CrossOriginOpenerPolicyTest, ValuesEndpointsAndDefault) {
  struct Case {
    const char* value;
    Coop expected;
    // The expected soap_by_default_value. It differs from the plain value only in the rows whose
    // header has no recognised token; an explicit "unsafe-none" is a valid choice and stays
    // kUnsafeNone in both.
    Coop defaulted;
    std::optional<std::string> endpoint;
  };
  // "foo" and the quoted "same-origin" are treated like an absent header for the default, yet
  // "foo" keeps its endpoint "e".
  const Case cases[] = {
      {"same-origin-allow-popups; report-to=\"e\"", Coop::kSameOriginAllowPopups,
       Coop::kSameOriginAllowPopups, "e"},
      {"foo; report-to=\"e\"", Coop::kUnsafeNone, Coop::kSameOriginAllowPopups,
       "e"},
      {"same-origin", Coop::kSameOrigin, Coop::kSameOrigin, std::nullopt},
      {"unsafe-none", Coop::kUnsafeNone, Coop::kUnsafeNone, std::nullopt},
      // The feature is on by default.
      {"noopener-allow-popups", Coop::kNoopenerAllowPopups,
       Coop::kNoopenerAllowPopups, std::nullopt},
      {"same-origin; report-to=x", Coop::kSameOrigin, Coop::kSameOrigin,
       std::nullopt},
      // A repeated parameter keeps the later value in the earlier place, so
      // the first "report-to" is the string.
      {"same-origin; report-to=x; report-to=\"e\"", Coop::kSameOrigin,
       Coop::kSameOrigin, "e"},
      {"\"same-origin\"", Coop::kUnsafeNone, Coop::kSameOriginAllowPopups,
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto headers = HeadersForTesting({{"Cross-Origin-Opener-Policy", c.value}});
    CrossOriginOpenerPolicy policy = ParseCrossOriginOpenerPolicy(*headers);
    EXPECT_EQ(policy.value, c.expected) << c.value;
    EXPECT_EQ(policy.soap_by_default_value, c.defaulted) << c.value;
    EXPECT_EQ(policy.reporting_endpoint, c.endpoint) << c.value;
  }
}

// A report-only header alone does not count as the enforced header being present, so the default
// still applies, and the report-only value lands in its own fields.
TEST(CrossOriginOpenerPolicyTest, AbsentHeaderDefaultsToAllowPopups) {
  auto headers = HeadersForTesting(
      {{"Cross-Origin-Opener-Policy-Report-Only", "same-origin; report-to=\"r\""}});
  CrossOriginOpenerPolicy policy = ParseCrossOriginOpenerPolicy(*headers);
  EXPECT_EQ(policy.value, Coop::kUnsafeNone);
  EXPECT_EQ(policy.soap_by_default_value, Coop::kSameOriginAllowPopups);
  EXPECT_EQ(policy.report_only_value, Coop::kSameOrigin);
  EXPECT_EQ(policy.report_only_reporting_endpoint, "r");
}

// With "CrossOriginOpenerPolicyByDefault" on, the value becomes the
// defaulted one; with "CrossOriginOpenerPolicy" off, no header counts and
// the policy keeps every default.
TEST(CrossOriginOpenerPolicyTest, ItsSwitchesDecideTheValue) {
  auto absent = HeadersForTesting({{"Content-Type", "text/html"}});
  auto present = HeadersForTesting({{"Cross-Origin-Opener-Policy", "same-origin"},
                                    {"Cross-Origin-Opener-Policy-Report-Only",
                                     "same-origin"}});
  {
    // The inner block ends this override before the next one is created, so the last check runs
    // with the by-default feature back in its usual state.
    base::ScopedFeatureStateForTesting by_default("CrossOriginOpenerPolicyByDefault", true);
    EXPECT_EQ(ParseCrossOriginOpenerPolicy(*absent).value, Coop::kSameOriginAllowPopups);
    // An explicit header beats the default: its defaulted value is already kSameOrigin, so the
    // replacement changes nothing.
    EXPECT_EQ(ParseCrossOriginOpenerPolicy(*present).value, Coop::kSameOrigin);
  }
  base::ScopedFeatureStateForTesting off("CrossOriginOpenerPolicy", false);
  // Both headers are present here, so equality with a default policy shows that the switch
  // silences the report-only header as well.
  EXPECT_EQ(ParseCrossOriginOpenerPolicy(*present), CrossOriginOpenerPolicy());
}

// "noopener-allow-popups" is a value only while "CoopNoopenerAllowPopups" is
// on; off, it is an unknown token that changes nothing but its endpoint.
TEST(CrossOriginOpenerPolicyTest, NoopenerAllowPopupsFollowsItsSwitch) {
  auto headers = HeadersForTesting(
      {{"Cross-Origin-Opener-Policy", "noopener-allow-popups; report-to=\"n\""},
       {"Cross-Origin-Opener-Policy-Report-Only", "noopener-allow-popups"}});
  // The same headers are parsed in both states, so a difference in the result can come only from
  // the switch.
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    base::ScopedFeatureStateForTesting noopener("CoopNoopenerAllowPopups",
                                                enabled);
    const CrossOriginOpenerPolicy policy = ParseCrossOriginOpenerPolicy(*headers);
    const Coop expected =
        enabled ? Coop::kNoopenerAllowPopups : Coop::kUnsafeNone;
    EXPECT_EQ(policy.value, expected);
    // With the switch off the token is unknown, and an unknown token takes the default for a
    // missing header. The endpoint "n" is expected in both states.
    EXPECT_EQ(policy.soap_by_default_value,
              enabled ? Coop::kNoopenerAllowPopups : Coop::kSameOriginAllowPopups);
    EXPECT_EQ(policy.report_only_value, expected);
    EXPECT_EQ(policy.reporting_endpoint, "n");
  }
}

}  // namespace
}  // namespace network
