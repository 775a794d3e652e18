/*
 * Feeds header sets to BuildParsedHeaders and checks the fields of the record it returns. The
 * cases run from null headers, through a response with many header kinds, to one with an unrelated
 * header, and also cover rules that span several headers or depend on feature switches. Scoped
 * objects set the switches, so their order and lifetime decide what each call sees. The
 * blocked-site setting is read once per process, which is why the last test makes its checks in a
 * child process.
 */
#include "services/network/public/cpp/parsed_headers.h"

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/feature_list.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "services/network/public/cpp/test/headers_for_testing.h"

namespace network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The path matters: a relative reference such as a.css resolves against /d/ and not against the
// root. The origin, without the path, is what response-origin expands to and what the last test
// blocks.
const url::CanonicalURL kUrl("https://site.example/d/page");

TEST(ParsedHeadersTest, NullHeadersKeepEveryDefault) {
  std::unique_ptr<ParsedHeaders> parsed = BuildParsedHeaders(nullptr, kUrl);
  // Fatal, because the checks below dereference the pointer.
  ASSERT_NE(parsed, nullptr);
  EXPECT_TRUE(parsed->content_security_policy.empty());
  EXPECT_EQ(parsed->allow_csp_from, nullptr);
  EXPECT_FALSE(parsed->connection_allowlists.enforced);
  EXPECT_EQ(parsed->cross_origin_opener_policy, CrossOriginOpenerPolicy());
  EXPECT_TRUE(parsed->integrity_policy.sources.empty());
  EXPECT_FALSE(parsed->accept_ch);
  EXPECT_EQ(parsed->xfo, XFrameOptionsValue::kNone);
  EXPECT_EQ(parsed->timing_allow_origin, nullptr);
  // Null headers leave this pointer null, whereas headers without the field give a parse error of
  // 0; AbsentHeadersGiveAbsentFields checks that other case.
  EXPECT_EQ(parsed->no_vary_search_with_parse_error, nullptr);
  EXPECT_EQ(parsed->performance_observer, nullptr);
}

TEST(ParsedHeadersTest, EveryHeaderKindFillsItsField) {
  auto headers = HeadersForTesting({
      {"Content-Security-Policy", "script-src 'self'"},
      {"Content-Security-Policy-Report-Only", "img-src *"},
      {"Allow-CSP-From", "*"},
      {"Cross-Origin-Embedder-Policy", "require-corp"},
      {"Cross-Origin-Opener-Policy", "same-origin; report-to=\"coop\""},
      {"Document-Isolation-Policy", "isolate-and-credentialless"},
      {"Connection-Allowlist", "(response-origin)"},
      {"Integrity-Policy", "blocked-destinations=(script)"},
      {"Integrity-Policy-Report-Only", "endpoints=(e)"},
      {"Origin-Agent-Cluster", "?1"},
      {"Accept-CH", "sec-ch-ua-model, dpr"},
      {"Critical-CH", "sec-ch-ua-model"},
      {"X-Frame-Options", "DENY"},
      {"Link", "<a.css>; rel=preload; as=style"},
      {"Timing-Allow-Origin", "https://a.example"},
      {"Supports-Loading-Mode", "credentialed-prerender, fenced-frame"},
      {"Reporting-Endpoints", "default=\"https://r.example/\""},
      {"Cookie-Indices", "\"a\""},
      {"Avail-Language", "en"},
      {"Content-Language", "en"},
      {"No-Vary-Search", "key-order"},
      {"Observe-Browsing-Topics", "?1"},
      {"Allow-Cross-Origin-Event-Reporting", "?1"},
      {"Performance-Observer", "entry-types=(mark)"},
  });
  std::unique_ptr<ParsedHeaders> parsed = BuildParsedHeaders(headers.get(), kUrl);
  // Has to stop the test on failure, as the next check indexes element 1, which is the report-only
  // policy.
  ASSERT_EQ(parsed->content_security_policy.size(), 2u);
  EXPECT_EQ(parsed->content_security_policy[1]->header.type,
            ContentSecurityPolicyType::kReport);
  // The lone star selects the bool alternative; std::get throws if the variant holds an origin or
  // an error text instead.
  EXPECT_TRUE(std::get<bool>(parsed->allow_csp_from->value));
  EXPECT_EQ(parsed->cross_origin_embedder_policy.value,
            CrossOriginEmbedderPolicyValue::kRequireCorp);
  EXPECT_EQ(parsed->cross_origin_opener_policy.value,
            CrossOriginOpenerPolicyValue::kSameOrigin);
  EXPECT_EQ(parsed->cross_origin_opener_policy.reporting_endpoint, "coop");
  EXPECT_EQ(parsed->document_isolation_policy.value,
            DocumentIsolationPolicyValue::kIsolateAndCredentialless);
  ASSERT_TRUE(parsed->connection_allowlists.enforced);
  // response-origin is replaced by the origin of kUrl, so the path /d/page is gone from the
  // pattern.
  EXPECT_THAT(parsed->connection_allowlists.enforced->patterns,
              ElementsAre("https://site.example"));
  EXPECT_EQ(parsed->connection_allowlists.url, kUrl);
  EXPECT_THAT(parsed->integrity_policy.blocked_destinations,
              ElementsAre(IntegrityPolicyDestination::kScript));
  EXPECT_THAT(parsed->integrity_policy_report_only.endpoints, ElementsAre("e"));
  EXPECT_EQ(parsed->origin_agent_cluster, OriginAgentClusterValue::kTrue);
  EXPECT_EQ(parsed->accept_ch, (std::vector<ClientHintType>{
                                   ClientHintType::kUAModel,
                                   ClientHintType::kDprDeprecated}));
  EXPECT_EQ(parsed->critical_ch,
            std::vector<ClientHintType>{ClientHintType::kUAModel});
  EXPECT_FALSE(parsed->client_hints_ignored_due_to_clear_site_data_header);
  EXPECT_EQ(parsed->xfo, XFrameOptionsValue::kDeny);
  ASSERT_EQ(parsed->link_headers.size(), 1u);
  // a.css replaces the last segment of /d/page, which gives /d/a.css.
  EXPECT_EQ(parsed->link_headers[0]->href.spec(), "https://site.example/d/a.css");
  ASSERT_NE(parsed->timing_allow_origin, nullptr);
  EXPECT_THAT(std::get<std::vector<std::string>>(parsed->timing_allow_origin->value),
              ElementsAre("https://a.example"));
  EXPECT_THAT(parsed->supports_loading_mode,
              ElementsAre(LoadingMode::kCredentialedPrerender));
  ASSERT_TRUE(parsed->reporting_endpoints);
  EXPECT_EQ(parsed->reporting_endpoints->at("default"), "https://r.example/");
  // Governed by switches that are off by default.
  EXPECT_FALSE(parsed->cookie_indices);
  EXPECT_FALSE(parsed->avail_language);
  EXPECT_FALSE(parsed->content_language);
  EXPECT_EQ(parsed->performance_observer, nullptr);
  ASSERT_NE(parsed->no_vary_search_with_parse_error, nullptr);
  EXPECT_FALSE(std::get<NoVarySearch>(parsed->no_vary_search_with_parse_error->value)
                   .vary_on_key_order);
  EXPECT_TRUE(parsed->observe_browsing_topics);
  EXPECT_TRUE(parsed->allow_cross_origin_event_reporting);
}

// One listed type out of cookies, cache, clientHints or the star is enough to discard both hint
// headers: storage alone does not, storage with cache does. The type has to be a quoted string in
// the exact case, so a bare cookies token and a quoted Cookies leave the hints in place.
TEST(ParsedHeadersTest, ClearSiteDataSuppressesClientHints) {
  struct Case {
    const char* clear_site_data;
    bool ignored;
  };
  const Case cases[] = {
      {"\"cookies\"", true},      {"\"storage\", \"cache\"", true},
      {"\"clientHints\"", true},  {"\"*\"", true},
      {"cookies", false},         {"\"Cookies\"", false},
      {"\"storage\"", false},     {"", false},
  };
  for (const Case& c : cases) {
    auto headers = HeadersForTesting({{"Clear-Site-Data", c.clear_site_data},
                                      {"Accept-CH", "dpr"},
                                      {"Critical-CH", "dpr"}});
    auto parsed = BuildParsedHeaders(headers.get(), kUrl);
    EXPECT_EQ(parsed->client_hints_ignored_due_to_clear_site_data_header, c.ignored)
        << c.clear_site_data;
    // Discarded hints leave the optional unset, not set to an empty list, so has_value is the
    // opposite of the flag.
    EXPECT_EQ(parsed->accept_ch.has_value(), !c.ignored) << c.clear_site_data;
    EXPECT_EQ(parsed->critical_ch.has_value(), !c.ignored) << c.clear_site_data;
  }
}

// A known token is kept next to unknown ones, but a value that fails to parse gives nothing: the
// trailing comma in the last case loses even the valid mode before it. In parentheses the mode is
// part of an inner list and not a plain token, so it does not count either.
TEST(ParsedHeadersTest, OnlyTwoLoadingModesAreKept) {
  struct Case {
    const char* value;
    std::set<LoadingMode> kept;
  };
  const Case cases[] = {
      {"credentialed-prerender, fenced-frame", {LoadingMode::kCredentialedPrerender}},
      {"(credentialed-prerender)", {}},
      {"prerender-cross-origin-frames, credentialed-prerender, default",
       {LoadingMode::kCredentialedPrerender, LoadingMode::kPrerenderCrossOriginFrames}},
      {"credentialed-prerender,", {}},
  };
  for (const Case& c : cases) {
    auto headers = HeadersForTesting({{"Supports-Loading-Mode", c.value}});
    EXPECT_EQ(BuildParsedHeaders(headers.get(), kUrl)->supports_loading_mode, c.kept)
        << c.value;
  }
}

TEST(ParsedHeadersTest, AbsentHeadersGiveAbsentFields) {
  // An unrelated header makes the object real, so this covers absent fields and not the
  // null-headers path.
  auto headers = HeadersForTesting({{"Content-Type", "text/html"}});
  auto parsed = BuildParsedHeaders(headers.get(), kUrl);
  EXPECT_TRUE(parsed->content_security_policy.empty());
  EXPECT_EQ(parsed->allow_csp_from, nullptr);
  // The URL stays unset although kUrl was passed; with an allowlist header, as in
  // EveryHeaderKindFillsItsField, it equals kUrl.
  EXPECT_FALSE(parsed->connection_allowlists.url.is_valid());
  // Without an integrity header there is no default source either.
  EXPECT_TRUE(parsed->integrity_policy.sources.empty());
  EXPECT_FALSE(parsed->accept_ch);
  EXPECT_FALSE(parsed->critical_ch);
  EXPECT_THAT(parsed->link_headers, IsEmpty());
  EXPECT_EQ(parsed->timing_allow_origin, nullptr);
  EXPECT_FALSE(parsed->reporting_endpoints);
  ASSERT_NE(parsed->no_vary_search_with_parse_error, nullptr);
  EXPECT_EQ(std::get<int32_t>(parsed->no_vary_search_with_parse_error->value), 0);
  EXPECT_EQ(parsed->cross_origin_opener_policy.soap_by_default_value,
            CrossOriginOpenerPolicyValue::kSameOriginAllowPopups);
  // From this call on at the latest, the blocked-site answer is fixed for the process. That is why
  // the last test cannot make its checks in this same process.
  EXPECT_FALSE(IsAcceptClientHintsBlocked(url::SecurityOrigin(kUrl)));
}

// The switched fields follow their switches: the cookie indices, the two
// language lists (under either language switch) and the performance
// observer appear only with theirs on, and the connection allowlists only
// while theirs is not turned off.
TEST(ParsedHeadersTest, SwitchedFieldsFollowTheirSwitches) {
  auto headers = HeadersForTesting({
      {"Connection-Allowlist", "(response-origin)"},
      {"Cookie-Indices", "\"a\", \"b\""},
      {"Avail-Language", "en, de"},
      {"Content-Language", "de"},
      {"Performance-Observer", "entry-types=(mark)"},
  });
  {
    // The enclosing block ends this override before the second half, which expects the allowlists
    // to be back.
    base::ScopedFeatureStateForTesting allowlists("ConnectionAllowlists", false);
    auto parsed = BuildParsedHeaders(headers.get(), kUrl);
    EXPECT_FALSE(parsed->connection_allowlists.enforced);
    EXPECT_FALSE(parsed->connection_allowlists.url.is_valid());
    EXPECT_FALSE(parsed->cookie_indices);
    EXPECT_FALSE(parsed->avail_language);
    EXPECT_EQ(parsed->performance_observer, nullptr);
  }
  base::ScopedFeatureStateForTesting indices("CookieIndicesHeader", true);
  base::ScopedFeatureStateForTesting observer("DeclarativePerformanceObserver", true);
  // Each pass turns on one of the two, which shows that either is enough for both language lists.
  for (const char* language_switch : {"ReduceAcceptLanguage", "ReduceAcceptLanguageHTTP"}) {
    SCOPED_TRACE(language_switch);
    base::ScopedFeatureStateForTesting language(language_switch, true);
    auto parsed = BuildParsedHeaders(headers.get(), kUrl);
    EXPECT_TRUE(parsed->connection_allowlists.enforced);
    EXPECT_EQ(parsed->cookie_indices, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(parsed->avail_language, (std::vector<std::string>{"en", "de"}));
    EXPECT_EQ(parsed->content_language, std::vector<std::string>{"de"});
    EXPECT_NE(parsed->performance_observer, nullptr);
  }
}

// Both integrity-policy headers are read only while "IntegrityPolicyScript"
// is on.
TEST(ParsedHeadersTest, IntegrityPoliciesFollowTheirSwitch) {
  auto headers = HeadersForTesting({
      {"Integrity-Policy", "blocked-destinations=(script)"},
      {"Integrity-Policy-Report-Only", "blocked-destinations=(script)"},
  });
  // The expected size goes from 1 to 0 with the switch, for the enforced and the report-only
  // policy alike.
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    base::ScopedFeatureStateForTesting integrity("IntegrityPolicyScript",
                                                 enabled);
    auto parsed = BuildParsedHeaders(headers.get(), kUrl);
    EXPECT_EQ(parsed->integrity_policy.blocked_destinations.size(),
              enabled ? 1u : 0u);
    EXPECT_EQ(parsed->integrity_policy_report_only.blocked_destinations.size(),
              enabled ? 1u : 0u);
    // Holds in both passes: a header skipped because of its switch is not recorded as an error.
    EXPECT_TRUE(parsed->integrity_policy.parsing_errors.empty());
  }
}

// Whether client hints are blocked for a site is settled once per process,
// so the case runs in a child of its own: gtest's "threadsafe" death-test
// style starts this binary afresh and runs only the statement inside
// EXPECT_EXIT there. The child exits with 0 when every check held.
TEST(ParsedHeadersBlockedSiteTest, TheBlockedSiteGetsNoClientHints) {
  // The fast style would fork this process, and the child could inherit an answer already settled
  // by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both overrides are in place before the first BuildParsedHeaders call, because the child reads
  // the setting once. Failed EXPECT checks in the child would not reach the parent, so the results
  // are folded into held, which sets the exit code and the stderr text that EXPECT_EXIT matches.
  // The second URL shows that the block is limited to the one site. _Exit leaves without running
  // destructors or exit handlers.
  EXPECT_EXIT(
      {
        base::ScopedFeatureStateForTesting block("BlockAcceptClientHints", true);
        base::ScopedFeatureParamsForTesting site(
            kBlockAcceptClientHints, {{"BlockedSite", "https://site.example/"}});
        auto headers = HeadersForTesting({{"Accept-CH", "dpr"}, {"Critical-CH", "dpr"}});
        auto blocked = BuildParsedHeaders(headers.get(), kUrl);
        auto other = BuildParsedHeaders(headers.get(),
                                        url::CanonicalURL("https://other.example/"));
        const bool held = !blocked->accept_ch && !blocked->critical_ch &&
                          other->accept_ch && other->critical_ch &&
                          IsAcceptClientHintsBlocked(url::SecurityOrigin(kUrl));
        std::fprintf(stderr, "%s\n", held ? "held" : "failed");
        std::_Exit(held ? 0 : 1);
      },
      testing::ExitedWithCode(0), "held");
}

}  // namespace
}  // namespace network
