/*
 * Literal header text goes in, and the enum, list, rule or null that comes back is compared with
 * the expected one. Some parsers take the field's text directly. The others take a header block,
 * which HeadersForTesting builds from name and value pairs, so repeated and absent fields can be
 * written too. Many cases sit on the line between text that spoils the whole field and a
 * well-formed member that is merely skipped. The failure result differs by parser: kAbsent,
 * nullptr, nullopt, false or a numeric code.
 */
#include "services/network/public/cpp/small_header_parsers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/network/public/cpp/test/headers_for_testing.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace network {
namespace {

using ::testing::ElementsAre;

// A parameter after the boolean is tolerated, but the value must be one boolean item: "1" is an
// integer and "?1, ?1" is a list. Both give kAbsent, the same answer as empty text.
TEST(SmallHeaderParsersTest, OriginAgentCluster) {
  struct Case {
    const char* text;
    OriginAgentClusterValue expected;
  };
  const Case cases[] = {
      {"?0", OriginAgentClusterValue::kFalse},
      {"?1;x=1", OriginAgentClusterValue::kTrue},
      {"?1", OriginAgentClusterValue::kTrue},
      {"1", OriginAgentClusterValue::kAbsent},
      {"", OriginAgentClusterValue::kAbsent},
      {"?1, ?1", OriginAgentClusterValue::kAbsent},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseOriginAgentCluster(c.text), c.expected) << c.text;
}

TEST(SmallHeaderParsersTest, XFrameOptions) {
  using V = XFrameOptionsValue;
  // Names and values match whatever their letter case, and outer spaces are trimmed, so "DENY" and
  // " deny " count as one value and cause no conflict.
  EXPECT_EQ(ParseXFrameOptions(*HeadersForTesting(
                {{"X-Frame-Options", "DENY"}, {"x-frame-options", " deny "}})),
            V::kDeny);
  EXPECT_EQ(ParseXFrameOptions(*HeadersForTesting(
                {{"X-Frame-Options", "deny"}, {"X-Frame-Options", "sameorigin"}})),
            V::kConflict);
  // An unknown value still counts as a distinct one: {deny, foo} is a conflict even though "deny"
  // appears twice. kInvalid is the answer when the unknown value stands alone, as in the next
  // check.
  EXPECT_EQ(ParseXFrameOptions(*HeadersForTesting({{"X-Frame-Options", "deny"},
                                                   {"X-Frame-Options", "foo"},
                                                   {"X-Frame-Options", "deny"}})),
            V::kConflict);
  EXPECT_EQ(ParseXFrameOptions(*HeadersForTesting({{"X-Frame-Options", "allow-from x"}})),
            V::kInvalid);
  EXPECT_EQ(ParseXFrameOptions(*HeadersForTesting({{"X-Frame-Options", "SameOrigin"}})),
            V::kSameOrigin);
  EXPECT_EQ(ParseXFrameOptions(*HeadersForTesting({{"X-Frame-Options", "ALLOWALL"}})),
            V::kAllowAll);
  EXPECT_EQ(ParseXFrameOptions(*HeadersForTesting({})), V::kNone);
}

TEST(SmallHeaderParsersTest, TimingAllowOrigin) {
  // A star anywhere in the list wins over the names beside it; the All alternative has no place to
  // keep "a".
  auto star = ParseTimingAllowOrigin("a, *");
  EXPECT_TRUE(std::holds_alternative<TimingAllowOrigin::All>(star->value));
  auto empty = ParseTimingAllowOrigin("");
  EXPECT_EQ(std::get<std::vector<std::string>>(empty->value),
            std::vector<std::string>());
  // Empty pieces are dropped, and a comma inside double quotes does not split. The quotes stay
  // part of the stored piece.
  auto list = ParseTimingAllowOrigin(" https://a.example ,, null,\"x, y\"");
  EXPECT_THAT(std::get<std::vector<std::string>>(list->value),
              ElementsAre("https://a.example", "null", "\"x, y\""));

  url::SecurityOrigin a(url::CanonicalURL("https://a.example/p"));
  url::SecurityOrigin b(url::CanonicalURL("https://b.example/p"));
  EXPECT_TRUE(TimingAllowOriginAllows(list.get(), a));
  EXPECT_FALSE(TimingAllowOriginAllows(list.get(), b));
  // A default-constructed origin matches the listed "null". The next check, with an empty list,
  // shows that the entry is what grants it.
  EXPECT_TRUE(TimingAllowOriginAllows(list.get(), url::SecurityOrigin()));
  EXPECT_FALSE(TimingAllowOriginAllows(empty.get(), url::SecurityOrigin()));
  EXPECT_TRUE(TimingAllowOriginAllows(star.get(), b));
  // A null list is accepted as an argument and allows nothing.
  EXPECT_FALSE(TimingAllowOriginAllows(nullptr, a));
}

TEST(SmallHeaderParsersTest, LoadingModeList) {
  using M = LoadingMode;
  auto parse = [](std::string_view value) {
    return ParseLoadingModeList(*HeadersForTesting({{"Supports-Loading-Mode", value}}));
  };
  // The repeated mode collapses although one copy carries a parameter, and the result follows enum
  // order (0, 4), not header order.
  EXPECT_THAT(parse("fenced-frame, default, fenced-frame;x")->modes,
              ElementsAre(M::kDefault, M::kFencedFrame));
  // An inner list is valid syntax but names no mode, so it is skipped and kDefault remains.
  EXPECT_THAT(parse("(fenced-frame)")->modes, ElementsAre(M::kDefault));
  // Tokens are case-sensitive, so "Fenced-Frame" is skipped, as are the string and the integer.
  // The two that remain come back as 3 then 5, though the header has them the other way round.
  EXPECT_THAT(parse("prerender-cross-origin-frames, credentialed-prerender, "
                    "Fenced-Frame, \"default\", 5")->modes,
              ElementsAre(M::kDefault, M::kCredentialedPrerender,
                          M::kPrerenderCrossOriginFrames));
  // A trailing comma breaks the list syntax, which loses the whole field: the result is null, not
  // a list with kDefault.
  EXPECT_EQ(parse("fenced-frame,"), nullptr);
  EXPECT_EQ(ParseLoadingModeList(*HeadersForTesting({})), nullptr);
}

TEST(SmallHeaderParsersTest, CookieIndices) {
  auto parse = [](std::string_view value) {
    return ParseCookieIndices(*HeadersForTesting({{"Cookie-Indices", value}}));
  };
  // "b c" is a valid string, but its space rules it out as a cookie name. It is dropped by itself
  // and "a" survives.
  EXPECT_EQ(parse("\"a\", \"b c\""), std::vector<std::string>{"a"});
  // A member of the wrong type, here a token, fails the whole header, unlike a string with
  // unsuitable characters.
  EXPECT_EQ(parse("\"a\", b"), std::nullopt);
  EXPECT_EQ(parse("\"a\";x=1"), std::vector<std::string>{"a"});
  // Structured fields allow no space before a parameter's ";".
  EXPECT_EQ(parse("\"a\" ; x=1"), std::nullopt);
  EXPECT_EQ(parse("(\"a\")"), std::nullopt);
  EXPECT_EQ(parse("\"x=1\", \"y;\", \"ok_1\""), std::vector<std::string>{"ok_1"});
  EXPECT_EQ(parse("\"a\","), std::nullopt);
  EXPECT_EQ(ParseCookieIndices(*HeadersForTesting({})), std::nullopt);
}

TEST(SmallHeaderParsersTest, Languages) {
  EXPECT_EQ(ParseAvailLanguage("en, de;d"), (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(ParseAvailLanguage("\"en\""), std::nullopt);
  EXPECT_EQ(ParseAvailLanguage("EN"), std::vector<std::string>{"en"});
  // The member with a true "d" moves to the front and the rest keep header order. The "d" of "fr"
  // is false, and of "ja" and "de" the later one leads.
  EXPECT_EQ(ParseAvailLanguage("fr;d=?0, ja;d;x, en-gb, de;d"),
            (std::vector<std::string>{"de", "fr", "ja", "en-gb"}));
  EXPECT_EQ(ParseAvailLanguage("(en)"), std::nullopt);
  EXPECT_EQ(ParseContentLanguage("EN-US, fr"),
            (std::vector<std::string>{"en-us", "fr"}));
  EXPECT_EQ(ParseContentLanguage("en, 1"), std::nullopt);
  // Empty text is a valid empty list, while the stray commas in the next check are a failure.
  EXPECT_EQ(ParseContentLanguage(""), std::vector<std::string>{});
  EXPECT_EQ(ParseContentLanguage("en,,"), std::nullopt);
}

TEST(SmallHeaderParsersTest, NoVarySearch) {
  // An absent header still yields an object, so callers must look at the variant and not at the
  // pointer.
  auto absent = ParseNoVarySearchField(*HeadersForTesting({}));
  ASSERT_NE(absent, nullptr);
  EXPECT_EQ(std::get<int32_t>(absent->value), 0);

  // Names come back sorted. A bare "key-order" means true and turns vary_on_key_order off, so the
  // field has the opposite sense to the header's key.
  auto ignored = ParseNoVarySearchField(
      *HeadersForTesting({{"No-Vary-Search", "params=(\"b\" \"a\"), key-order"}}));
  const auto& rule = std::get<NoVarySearch>(ignored->value);
  EXPECT_EQ(std::get<NoVarySearch::NoVaryParams>(rule.search_variance).names,
            (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(rule.vary_on_key_order);

  // With "except" beside a bare "params", the names become the ones that count. Without
  // "key-order" the flag keeps its default of true.
  auto except = ParseNoVarySearchField(
      *HeadersForTesting({{"No-Vary-Search", "params, except=(\"x\")"}}));
  const auto& vary = std::get<NoVarySearch>(except->value);
  EXPECT_EQ(std::get<NoVarySearch::VaryParams>(vary.search_variance).names,
            std::vector<std::string>{"x"});
  EXPECT_TRUE(vary.vary_on_key_order);

  auto bad = ParseNoVarySearchField(*HeadersForTesting({{"No-Vary-Search", "("}}));
  EXPECT_EQ(std::get<int32_t>(bad->value), 2);
}

// These parsers are stricter than ParseOriginAgentCluster: "?1;a" is false here, while "?1;x=1" is
// accepted there.
TEST(SmallHeaderParsersTest, BooleanHeaders) {
  struct Case {
    const char* value;
    bool expected;
  };
  const Case cases[] = {{"?1", true}, {"?1;a", false}, {"?0", false},
                        {"1", false}, {"", false},     {"?1, ?1", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseObserveBrowsingTopics(
                  *HeadersForTesting({{"Observe-Browsing-Topics", c.value}})),
              c.expected)
        << c.value;
    EXPECT_EQ(ParseAllowCrossOriginEventReporting(*HeadersForTesting(
                  {{"Allow-Cross-Origin-Event-Reporting", c.value}})),
              c.expected)
        << c.value;
  }
  EXPECT_FALSE(ParseObserveBrowsingTopics(*HeadersForTesting({})));
}

TEST(SmallHeaderParsersTest, PerformanceObserver) {
  // Entry types may be tokens or strings, and the unknown "measure" is skipped. Timing names must
  // be strings, so the token y is dropped. The set iterates in enum order, which puts kNavigation
  // first.
  auto config = ParsePerformanceObserver(
      "entry-types=(mark \"navigation\" measure), include-user-timing=(\"x\" y)");
  ASSERT_NE(config, nullptr);
  EXPECT_THAT(config->entry_types, ElementsAre(PerformanceEntryType::kNavigation,
                                               PerformanceEntryType::kMark));
  EXPECT_EQ(config->user_timing_names, std::vector<std::string>{"x"});
  EXPECT_EQ(config->report_to, std::nullopt);
  EXPECT_FALSE(config->capture_early_failures);

  // A member of the wrong type leaves its own field unset, and the config is still returned.
  config = ParsePerformanceObserver("report-to=(\"a\")");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->report_to, std::nullopt);

  // "include-user-timing=()" gives an engaged but empty list, which differs from nullopt.
  // "entry-types" needs an inner list, so the bare token adds nothing, and the unknown key is
  // ignored.
  config = ParsePerformanceObserver(
      "report-to=\"g\", capture-early-failures, include-user-timing=(), "
      "entry-types=visibility-state, other=1");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->report_to, "g");
  EXPECT_TRUE(config->capture_early_failures);
  EXPECT_EQ(config->user_timing_names, std::vector<std::string>{});
  EXPECT_TRUE(config->entry_types.empty());

  EXPECT_EQ(ParsePerformanceObserver("("), nullptr);
}

}  // namespace
}  // namespace network
