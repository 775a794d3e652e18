/*
 * Feeds source list texts to ParseSourceList and single expressions to ParseCSPSource, then checks
 * the stored fields together with the exact messages. The matching tests build their sources with
 * the same parser through a small helper and compare them with URLs or origins, so a parsing
 * change can show up there as well. Two lower-level tests call the port and scheme comparisons
 * directly, to separate results that CheckCSPSource folds into a plain yes or no. Message texts
 * are compared word for word and in order, so rewording one in the parser means changing it here
 * too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/test/scoped_feature_state_for_testing.h"
#include "services/network/public/cpp/content_security_policy.h"

namespace network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using D = CSPDirectiveName;

// Keeps the list and its messages together, so that a test can show both what was kept and what
// was reported.
struct Parsed {
  std::unique_ptr<CSPSourceList> list;
  std::vector<std::string> errors;
};

Parsed ParseList(std::string_view value, D directive = D::kScriptSrc) {
  Parsed parsed;
  parsed.list = ParseSourceList(directive, value, &parsed.errors);
  return parsed;
}

TEST(CSPSourceListTest, NoneKeyword) {
  // The surrounding spaces are trimmed and the keyword ignores letter case, so this takes the
  // early return for a lone 'none'.
  Parsed alone = ParseList(" 'NONE' ");
  EXPECT_TRUE(alone.list->sources.empty());
  EXPECT_THAT(alone.errors, IsEmpty());

  Parsed with_self = ParseList("'none' 'self'", D::kImgSrc);
  // The conflict is only reported; 'self' still takes effect.
  EXPECT_TRUE(with_self.list->keyword_self);
  EXPECT_THAT(with_self.errors,
              ElementsAre("The Content-Security-Policy directive 'img-src' "
                          "contains the keyword 'none' alongside with other "
                          "source expressions. The keyword 'none' must be the "
                          "only source expression in the directive value, "
                          "otherwise it is ignored."));

  Parsed with_sample = ParseList("'none' 'report-sample'");
  EXPECT_TRUE(with_sample.list->keyword_report_sample);
  EXPECT_THAT(with_sample.errors, IsEmpty());
}

// The directive name is well formed as a host, so the warning does not stop it from being stored,
// and it is the only message.
TEST(CSPSourceListTest, ForgottenSemicolonStillStoresHost) {
  Parsed parsed = ParseList("img-src", D::kScriptSrc);
  EXPECT_THAT(parsed.errors,
              ElementsAre("The Content-Security-Policy directive 'script-src' "
                          "contains 'img-src' as a source expression. Did you "
                          "want to add it as a directive and forget a semicolon?"));
  ASSERT_EQ(parsed.list->sources.size(), 1u);
  EXPECT_EQ(parsed.list->sources[0]->host, "img-src");
}

TEST(CSPSourceListTest, SourceExpressions) {
  struct Case {
    const char* expression;
    std::optional<CSPSource> expected;  // None: not a scheme or host source.
  };
  // The CSPSource values list scheme, host, port, path, host wildcard and port wildcard, with -1
  // for no port. Close pairs mark the boundaries: "ab.cd:" is a scheme but "ab.cd:/" is nothing,
  // "ab.cd." is a host but ".ab.cd" is not, and 2147483647 is the last port accepted. "%zz" stays
  // as written while "%41" becomes "A", and the lone byte FF is stored as the two-byte character
  // C3 BF.
  const Case cases[] = {
      {"https:", CSPSource{"https", "", -1, "", false, false}},
      {"HTTPS://Ab.CD:8080/a%20b?x", CSPSource{"https", "ab.cd", 8080, "/a b", false, false}},
      {"*.ab.cd", CSPSource{"", "ab.cd", -1, "", true, false}},
      {"*ab.cd", std::nullopt},
      {"*.", std::nullopt},
      {"*:*", CSPSource{"", "", -1, "", true, true}},
      {"https://*", CSPSource{"https", "", -1, "", true, false}},
      {"ab.cd.", CSPSource{"", "ab.cd.", -1, "", false, false}},
      {"ab..cd", std::nullopt},
      {".ab.cd", std::nullopt},
      {"ab.cd:", CSPSource{"ab.cd", "", -1, "", false, false}},
      {"ab.cd:99999999999", std::nullopt},
      {"ab.cd:2147483647", CSPSource{"", "ab.cd", 2147483647, "", false, false}},
      {"ab.cd:2147483648", std::nullopt},
      {"ab.cd:*/", CSPSource{"", "ab.cd", -1, "/", false, true}},
      {"ab.cd:/", std::nullopt},
      {"ab.cd:8a", std::nullopt},
      {"1ab:", std::nullopt},
      {"https:/a", std::nullopt},
      {"://a", std::nullopt},
      {"https://", std::nullopt},
      {"a_b.cd", std::nullopt},
      {"a.b/p%zz%41", CSPSource{"", "a.b", -1, "/p%zzA", false, false}},
      {"a.b/%FF", CSPSource{"", "a.b", -1, "/\xC3\xBF", false, false}},
  };
  for (const Case& c : cases) {
    // A new object for each row, because the parser fills fields without clearing them and a
    // failed row may leave some set.
    CSPSource source;
    std::vector<std::string> errors;
    bool ok = ParseCSPSource(D::kScriptSrc, c.expression, &source, &errors);
    EXPECT_EQ(ok, c.expected.has_value()) << c.expression;
    // Failed rows are not compared, since the content of source means nothing after a false
    // result.
    if (ok && c.expected) {
      EXPECT_EQ(source, *c.expected) << c.expression;
    }
  }
}

// Scheme and host are lower-cased and the path is decoded, yet the message shows the path as it
// was typed, "%20" included.
TEST(CSPSourceListTest, PathWithQueryOrFragmentIsCut) {
  Parsed query = ParseList("HTTPS://Ab.CD:8080/a%20b?x", D::kImgSrc);
  ASSERT_EQ(query.list->sources.size(), 1u);
  EXPECT_EQ(query.list->sources[0]->path, "/a b");
  EXPECT_THAT(query.errors,
              ElementsAre("The source list for Content Security Policy directive "
                          "'img-src' contains a source with an invalid path: "
                          "'/a%20b?x'. The query component, including the '?', "
                          "will be ignored."));
  // The first of "#" and "?" decides both the cut and the wording. Here "#" comes first, so "?r"
  // is just part of the fragment.
  Parsed fragment = ParseList("a.b/p#q?r");
  EXPECT_EQ(fragment.list->sources[0]->path, "/p");
  EXPECT_THAT(fragment.errors,
              ElementsAre("The source list for Content Security Policy directive "
                          "'script-src' contains a source with an invalid path: "
                          "'/p#q?r'. The fragment identifier, including the '#', "
                          "will be ignored."));
}

// One list holds a token of nearly every kind. The absence of messages proves that none of them
// fell through to the invalid source branch.
TEST(CSPSourceListTest, KeywordsNoncesAndHashes) {
  Parsed parsed = ParseList(
      "'self' * 'UNSAFE-INLINE' 'unsafe-eval' 'wasm-eval' 'wasm-unsafe-eval' "
      "'strict-dynamic' 'unsafe-hashes' 'report-sample' 'trusted-types-eval' "
      "'inline-speculation-rules' 'strict-dynamic-url' 'nonce-abc==' "
      "'sha256-AAAA' 'SHA-256-AA-_' 'sha384-+/8=' 'ed25519-AA' "
      "'url-sha256-AAAA' 'eval-sha512-AAAA' 'report-sha512' 'report-sha256'");
  EXPECT_THAT(parsed.errors, IsEmpty());
  const CSPSourceList& list = *parsed.list;
  EXPECT_TRUE(list.keyword_self && list.keyword_star && list.keyword_unsafe_inline &&
              list.keyword_unsafe_eval && list.keyword_wasm_eval &&
              list.keyword_wasm_unsafe_eval && list.keyword_strict_dynamic &&
              list.keyword_unsafe_hashes && list.keyword_report_sample &&
              list.keyword_trusted_types_eval &&
              list.keyword_inline_speculation_rules &&
              list.keyword_strict_dynamic_url);
  // The padding is part of the nonce and is kept; only the prefix and the closing quote are
  // removed.
  EXPECT_THAT(list.nonces, ElementsAre("abc=="));
  // The three SHA entries and the Ed25519 one, in the order given. The 'url-' and 'eval-' hashes
  // go to lists of their own and must not be counted here.
  ASSERT_EQ(list.hashes.size(), 4u);
  EXPECT_EQ(list.hashes[0],
            (CSPHashSource{CSPHashAlgorithm::kSha256, {0, 0, 0}}));
  EXPECT_EQ(list.hashes[1], (CSPHashSource{CSPHashAlgorithm::kSha256, {0, 15, 191}}));
  // "+/8=" holds the six-bit values 62, 63 and 60. Their first sixteen bits are FB FF, and the two
  // left over are dropped.
  EXPECT_EQ(list.hashes[2], (CSPHashSource{CSPHashAlgorithm::kSha384, {0xFB, 0xFF}}));
  EXPECT_EQ(list.hashes[3].algorithm, CSPHashAlgorithm::kEd25519);
  ASSERT_EQ(list.url_hashes.size(), 1u);
  ASSERT_EQ(list.eval_hashes.size(), 1u);
  EXPECT_EQ(list.eval_hashes[0].algorithm, CSPHashAlgorithm::kSha512);
  // The weaker 'report-sha256' comes last in the input, so this shows that the strongest wins and
  // not the latest.
  EXPECT_EQ(list.report_hash_algorithm, CSPHashAlgorithm::kSha512);
  // "*" must have become the star flag and not a wildcard host source.
  EXPECT_TRUE(list.sources.empty());

  // Hash sources are accepted in every directive.
  EXPECT_EQ(ParseList("'url-sha256-AAAA'", D::kImgSrc).list->url_hashes.size(), 1u);
}

// URL and eval hashes and 'strict-dynamic-url' follow "ScriptSrcHashesV1"
// (on by default) in any directive; with it off they are kept only in
// "script-src-v2", refused with a message while "ScriptSrcV2" is on and
// dropped silently while it is off.
TEST(CSPSourceListTest, UrlAndEvalHashesFollowTheirSwitches) {
  // One token for each of the three behaviours the switches control, in the order in which their
  // messages are expected.
  const std::string kValue =
      "'url-sha256-AAAA' 'eval-sha256-AAAA' 'strict-dynamic-url'";
  const std::string kOnlyV2 =
      "as a source expression that is permitted only for 'script-src-v2' "
      "directive. It will be ignored.";
  // The doubled quotes are intended: the format puts quotes around a token that already carries
  // its own.
  const std::string kInvalid =
      "The source list for the Content Security Policy directive 'img-src' "
      "contains an invalid source: ''strict-dynamic-url''. It will be ignored.";
  struct Case {
    const char* name;
    bool hashes_v1;
    bool v2;
    D directive;
    // The number expected in url_hashes and in eval_hashes alike, since both kinds follow the same
    // rule.
    size_t kept;
    bool strict_dynamic_url;
    std::vector<std::string> errors;
  } cases[] = {
      {"hashes on", true, false, D::kImgSrc, 1, true, {}},
      {"both off", false, false, D::kImgSrc, 0, false, {kInvalid}},
      {"v2 on, other directive", false, true, D::kImgSrc, 0, false,
       {"The Content-Security-Policy directive 'img-src' contains "
        "'url-sha256-AAAA' " + kOnlyV2,
        "The Content-Security-Policy directive 'img-src' contains "
        "'eval-sha256-AAAA' " + kOnlyV2,
        kInvalid}},
      {"v2 on, its own directive", false, true, D::kScriptSrcV2, 1, false,
       {"The source list for the Content Security Policy directive "
        "'script-src-v2' contains an invalid source: ''strict-dynamic-url''. "
        "It will be ignored."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both overrides must be in place before ParseList is called, because the parser reads the
    // features during the call.
    base::ScopedFeatureStateForTesting hashes("ScriptSrcHashesV1", c.hashes_v1);
    base::ScopedFeatureStateForTesting v2("ScriptSrcV2", c.v2);
    Parsed parsed = ParseList(kValue, c.directive);
    EXPECT_EQ(parsed.list->url_hashes.size(), c.kept);
    EXPECT_EQ(parsed.list->eval_hashes.size(), c.kept);
    EXPECT_EQ(parsed.list->keyword_strict_dynamic_url, c.strict_dynamic_url);
    // With both features off the two hashes vanish without a message, so the keyword's is the only
    // one left. With only v2 on, messages follow token order.
    EXPECT_EQ(parsed.errors, c.errors);
  }
}

TEST(CSPSourceListTest, InvalidSources) {
  // In turn: an empty nonce, three padding characters, padding in the middle, an unknown
  // algorithm, an empty digest, padding inside a digest, and an unknown keyword. Each is reported
  // once.
  for (const char* token : {"'nonce-'", "'nonce-abc==='", "'nonce-a=b'",
                            "'sha1-AAAA'", "'sha256-'", "'sha256-A=A'", "'foo'"}) {
    Parsed parsed = ParseList(token);
    EXPECT_THAT(parsed.errors,
                ElementsAre("The source list for the Content Security Policy "
                            "directive 'script-src' contains an invalid source: '" +
                            std::string(token) + "'. It will be ignored."))
        << token;
  }
  // Only the keyword is refused. 'self' and the host are handled before the check for this
  // directive, so both are kept.
  Parsed frame = ParseList("'unsafe-inline' 'self' a.b", D::kFrameAncestors);
  EXPECT_THAT(frame.errors,
              ElementsAre("The Content-Security-Policy directive "
                          "'frame-ancestors' does not support the source "
                          "expression ''unsafe-inline''"));
  EXPECT_FALSE(frame.list->keyword_unsafe_inline);
  EXPECT_TRUE(frame.list->keyword_self);
  EXPECT_EQ(frame.list->sources.size(), 1u);

  // A known keyword in the wrong directive gets its own message instead of the invalid source one.
  Parsed speculation = ParseList("'inline-speculation-rules'", D::kStyleSrc);
  EXPECT_THAT(speculation.errors,
              ElementsAre("The Content-Security-Policy directive 'style-src' "
                          "contains ''inline-speculation-rules'' as a source "
                          "expression that is permitted only for 'script-src' and "
                          "'script-src-elem' directives. It will be ignored."));
  EXPECT_TRUE(ParseList("'inline-speculation-rules'", D::kScriptSrcElem)
                  .list->keyword_inline_speculation_rules);
}

TEST(CSPSourceListTest, Base64Values) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Both alphabets may be mixed, as in "a+/-_", and "abc" passes without padding. Two "=" are the
  // limit, and they may stand only at the end after at least one other character.
  const Case cases[] = {{"abc", true},  {"a+/-_", true}, {"ab=", true},
                        {"ab==", true}, {"", false},     {"=", false},
                        {"ab===", false}, {"a=b", false}, {"a b", false}};
  for (const Case& c : cases) EXPECT_EQ(IsBase64Value(c.text), c.valid) << c.text;
}

TEST(CSPSourceListTest, SelfSource) {
  EXPECT_EQ(*ComputeSelfSource(url::CanonicalURL("file:///a/b")),
            (CSPSource{"file", "", -1, "", false, false}));
  // The path "/x" is not carried over, so a self source covers the whole origin.
  EXPECT_EQ(*ComputeSelfSource(url::CanonicalURL("http://a.example:81/x")),
            (CSPSource{"http", "a.example", 81, "", false, false}));
  // The URL names no port, so the default for its scheme is stored and not -1.
  EXPECT_EQ(*ComputeSelfSource(url::CanonicalURL("wss://a.example/x")),
            (CSPSource{"wss", "a.example", 443, "", false, false}));
  // An unknown scheme has no default port to fall back on.
  EXPECT_EQ(ComputeSelfSource(url::CanonicalURL("foo://a.example/x"))->port, -1);
}

// Expects the expression to parse, so a typo in a matching test is reported with its text and not
// mistaken for a failed match.
CSPSource SourceOf(std::string_view expression) {
  CSPSource source;
  std::vector<std::string> errors;
  EXPECT_TRUE(ParseCSPSource(D::kScriptSrc, expression, &source, &errors))
      << expression;
  return source;
}

TEST(CSPSourceMatchingTest, SchemePortHostAndPath) {
  // Its scheme is https, which is why the row "a.b" matches an https URL and fails for http. The
  // host and port given here play no part in the results.
  const CSPSource self{"https", "self.example", 443, "", false, false};
  struct Case {
    const char* source;
    const char* url;
    int context;
    bool matches;
  };
  const Case cases[] = {
      {"http://a.b", "https://a.b", 0, true},
      {"http://a.b", "https://a.b", 1, false},
      {"http://a.b:80", "https://a.b", 0, true},
      {"http://a.b:80", "https://a.b:8443", 0, false},
      {"https://a.b:443", "https://a.b", 1, true},
      {"http://a.b", "wss://a.b", 0, false},
      {"ws://a.b", "wss://a.b", 0, true},
      {"a.b", "https://a.b/x", 1, true},
      {"a.b", "http://a.b/x", 1, false},
      {"https:", "https://any.host:1234/p", 1, true},
      {"http:", "https://x.y", 1, true},
      {"https://*", "https://x.y/z", 1, true},
      {"https://*", "https://x.y:8443/z", 1, false},
      {"https://*:*", "https://x.y:8443/z", 1, true},
      {"https://*.a.b", "https://x.a.b", 1, true},
      {"https://*.a.b", "https://x.y.a.b", 1, true},
      {"https://*.a.b", "https://a.b", 1, false},
      {"https://a.b/x/", "https://a.b/x/y", 1, true},
      {"https://a.b/x/", "https://a.b/x/", 1, true},
      {"https://a.b/x/", "https://a.b/xy", 1, false},
      {"https://a.b/x", "https://a.b/x", 1, true},
      {"https://a.b/x", "https://a.b/x/y", 1, false},
      {"https://a.b/a%20b", "https://a.b/a%20b", 1, true},
      {"https://a.b:8443", "https://a.b:8443", 1, true},
      {"https://a.b:8443", "https://a.b", 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckCSPSource(SourceOf(c.source), url::CanonicalURL(c.url), self,
                             c.context, false, false),
              c.matches)
        << c.source << " vs " << c.url << " context " << c.context;
  }
  // A source path «/a b» matches the escaped URL path.
  CSPSource spaced{"https", "a.b", -1, "/a b", false, false};
  EXPECT_TRUE(CheckCSPSource(spaced, url::CanonicalURL("https://a.b/a%20b"), self, 1,
                             false, false));
  // After a redirect the path is not compared.
  EXPECT_TRUE(CheckCSPSource(SourceOf("https://a.b/x"),
                             url::CanonicalURL("https://a.b/other"), self, 1, true,
                             false));
  // An empty self scheme never matches a scheme-less source.
  EXPECT_FALSE(CheckCSPSource(SourceOf("a.b"), url::CanonicalURL("https://a.b"),
                              CSPSource(), 0, false, false));
}

TEST(CSPSourceMatchingTest, OpaqueFencedFrameMode) {
  // Left empty on purpose: this mode decides before self_source is used, and the result must not
  // depend on it.
  const CSPSource self;
  const url::CanonicalURL url("https://x.example/");
  EXPECT_TRUE(CheckCSPSource(SourceOf("https:"), url, self, 0, false, true));
  EXPECT_TRUE(CheckCSPSource(SourceOf("https://*:*"), url, self, 0, false, true));
  // A wildcard host alone is not enough, since the port must be a wildcard too.
  EXPECT_FALSE(CheckCSPSource(SourceOf("https://*"), url, self, 0, false, true));
  EXPECT_FALSE(CheckCSPSource(SourceOf("https://x.example"), url, self, 0, false, true));
  EXPECT_FALSE(CheckCSPSource(SourceOf("http:"), url, self, 0, false, true));
}

TEST(CSPSourceMatchingTest, PortRules) {
  CSPSource source;
  // The source starts with port -1 and no wildcard. Here both ports are missing, so they are equal
  // and count as left open, not as exact.
  EXPECT_EQ(SourceAllowPort(source, -1, "foo"), PortMatchingResult::kMatchingWildcard);
  EXPECT_EQ(SourceAllowPort(source, 443, "https"), PortMatchingResult::kMatchingWildcard);
  source.port = 443;
  EXPECT_EQ(SourceAllowPort(source, 443, "https"), PortMatchingResult::kMatchingExact);
  // The reverse of the earlier case: the source names 443 and the URL leaves its port out, which
  // is the same as the https default.
  EXPECT_EQ(SourceAllowPort(source, -1, "https"), PortMatchingResult::kMatchingWildcard);
  source.port = 80;
  // 80 against 443 is reported as an upgrade whatever the source's scheme; CheckCSPSource decides
  // whether the scheme allows it.
  EXPECT_EQ(SourceAllowPort(source, 443, "https"), PortMatchingResult::kMatchingUpgrade);
  EXPECT_EQ(SourceAllowPort(source, 8443, "https"), PortMatchingResult::kNotMatching);
  EXPECT_EQ(MatchScheme("http", "wss"), SchemeMatchingResult::kNotMatching);
  // Letter case is not folded here; the parser has already lower-cased source schemes by the time
  // they are compared.
  EXPECT_EQ(MatchScheme("HTTPS", "https"), SchemeMatchingResult::kNotMatching);
}

TEST(CSPSourceMatchingTest, MatchesOrigins) {
  CSPSource wildcard = SourceOf("https://*.a.b");
  EXPECT_TRUE(CSPSourceMatchesOrigin(
      wildcard, url::SecurityOrigin(url::CanonicalURL("https://x.a.b"))));
  EXPECT_FALSE(CSPSourceMatchesOrigin(
      wildcard, url::SecurityOrigin(url::CanonicalURL("https://a.b"))));
  // The scheme would be an upgrade, but origins are compared in context 1, where a host source may
  // not use one.
  EXPECT_FALSE(CSPSourceMatchesOrigin(
      SourceOf("http://*.a.b"),
      url::SecurityOrigin(url::CanonicalURL("https://x.a.b"))));
  // A default-constructed origin offers no https scheme to match.
  EXPECT_FALSE(CSPSourceMatchesOrigin(SourceOf("https:"), url::SecurityOrigin()));
  // Even the widest host and port do not help, because the source has no scheme and can borrow
  // none but its own empty one.
  EXPECT_FALSE(CSPSourceMatchesOrigin(SourceOf("*:*"), url::SecurityOrigin()));
}

}  // namespace
}  // namespace network
