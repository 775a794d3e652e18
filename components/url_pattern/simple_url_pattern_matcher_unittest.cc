/*
 * Tests pattern compilation and URL matching on two levels: single components built by
 * CompileComponent and whole matchers built by Create. The component tests look at which patterns
 * end up with a regular expression, what they match and which message a failure carries. The
 * matcher tests go through MustCreate or CreateError, which turn an optional base string into a
 * CanonicalURL, and then mostly through ExpectMatches with lists of URLs. The last test calls
 * ParseConstructorString directly to see the protocol it compiles while it splits the pattern.
 */
#include "components/url_pattern/simple_url_pattern_matcher.h"

#include <memory>
#include <string>
#include <vector>

#include "components/url_pattern/url_pattern_util.h"
#include "gtest/gtest.h"
#include "re2/re2.h"
#include "url/canonical_url.h"

namespace url_pattern {
namespace {

using Component = SimpleUrlPatternMatcher::Component;

// Reduces the result to one string, so that success and failure can be compared by the same
// EXPECT_EQ. The marker "(compiled)" is needed because an OK status has an empty message.
std::string CompileError(std::optional<std::string_view> text,
                         urlpattern::PartEncoder encoder,
                         const urlpattern::PatternOptions& options) {
  absl::StatusOr<Component> component =
      SimpleUrlPatternMatcher::CompileComponent(text, encoder, options);
  return component.ok() ? "(compiled)"
                        : std::string(component.status().message());
}

// An absent pattern matches any text and a fixed one compares whole strings. Neither needs an RE2,
// so regex() is null for both and callers have to check it before use.
TEST(UrlPatternComponentTest, SimplePatternsNeedNoExpression) {
  absl::StatusOr<Component> any = SimpleUrlPatternMatcher::CompileComponent(
      std::nullopt, SearchEncodeCallback, kDefaultPatternOptions);
  ASSERT_TRUE(any.ok());
  EXPECT_EQ(any->regex(), nullptr);
  EXPECT_TRUE(any->Match(""));
  EXPECT_TRUE(any->Match("a=1&b"));

  absl::StatusOr<Component> fixed = SimpleUrlPatternMatcher::CompileComponent(
      "abc", SearchEncodeCallback, kDefaultPatternOptions);
  ASSERT_TRUE(fixed.ok());
  EXPECT_EQ(fixed->regex(), nullptr);
  EXPECT_TRUE(fixed->Match("abc"));
  EXPECT_FALSE(fixed->Match("abcd"));
  EXPECT_FALSE(fixed->Match(""));

  // Moving keeps the component usable.
  Component moved = *std::move(fixed);
  EXPECT_TRUE(moved.Match("abc"));
}

TEST(UrlPatternComponentTest, ExpressionMatching) {
  absl::StatusOr<Component> path = SimpleUrlPatternMatcher::CompileComponent(
      "/books/:id", StandardURLPathnameEncodeCallback, kPathnamePatternOptions);
  ASSERT_TRUE(path.ok());
  ASSERT_NE(path->regex(), nullptr);
  // The "/" before the name belongs to the group as its prefix, and the segment wildcard needs at
  // least one character that is not a slash. So "/books/12" leaves "12" for the group, "/books/"
  // leaves nothing, and "/books/12/x" has a slash that the class cannot take.
  EXPECT_EQ(path->regex()->pattern(), "^\\/books(?:\\/([^\\/]+?))$");
  EXPECT_TRUE(path->Match("/books/12"));
  EXPECT_FALSE(path->Match("/books/"));
  EXPECT_FALSE(path->Match("/books/12/x"));
  EXPECT_FALSE(path->Match("/Books/12"));

  absl::StatusOr<Component> segments =
      SimpleUrlPatternMatcher::CompileComponent(
          "/a/:rest*", StandardURLPathnameEncodeCallback,
          kPathnamePatternOptions);
  ASSERT_TRUE(segments.ok());
  // The "*" modifier repeats the slash and the segment as one unit: "/a" is zero rounds and
  // "/a/x/y/z" is three. "/a/" fails because a round needs a segment after its slash, "/ab"
  // because a round has to begin with the slash.
  EXPECT_TRUE(segments->Match("/a"));
  EXPECT_TRUE(segments->Match("/a/x"));
  EXPECT_TRUE(segments->Match("/a/x/y/z"));
  EXPECT_FALSE(segments->Match("/a/"));
  EXPECT_FALSE(segments->Match("/ab"));

  absl::StatusOr<Component> host = SimpleUrlPatternMatcher::CompileComponent(
      "{*.}?h.test", HostnameEncodeCallback, kHostnamePatternOptions);
  ASSERT_TRUE(host.ok());
  // The wildcard and the dot are optional only together. "a.b.h.test" gives "a.b" to the wildcard,
  // while "ah.test" has no dot before "h.test" and so fails both with and without the group.
  EXPECT_TRUE(host->Match("h.test"));
  EXPECT_TRUE(host->Match("a.b.h.test"));
  EXPECT_FALSE(host->Match("ah.test"));

  // Encoders bring the fixed text into canonical form; the text matched is
  // canonical already, so matching stays case-sensitive.
  absl::StatusOr<Component> protocol =
      SimpleUrlPatternMatcher::CompileComponent("WSS", ProtocolEncodeCallback,
                                                kDefaultPatternOptions);
  ASSERT_TRUE(protocol.ok());
  EXPECT_TRUE(protocol->Match("wss"));
  EXPECT_FALSE(protocol->Match("WSS"));
}

TEST(UrlPatternComponentTest, Errors) {
  // A group with its own expression is refused with a separate message, unlike the malformed
  // patterns below.
  EXPECT_EQ(CompileError(":id(\\d+)", StandardURLPathnameEncodeCallback,
                         kPathnamePatternOptions),
            "Regexp groups are not supported");
  // In order: a name used twice, a closing brace without an opening one, a backslash with nothing
  // to escape, and a group whose expression starts with "?".
  for (const char* bad : {":id:id", "}", "a\\", "(?x)"}) {
    EXPECT_EQ(CompileError(bad, StandardURLPathnameEncodeCallback,
                           kPathnamePatternOptions),
              "Failed to parse pattern")
        << bad;
  }
  // Encoder failures are parse failures too.
  EXPECT_EQ(CompileError("a b", ProtocolEncodeCallback, kDefaultPatternOptions),
            "Failed to parse pattern");
  // Without delimiters the segment wildcard's class never closes for RE2.
  EXPECT_EQ(CompileError(":id", SearchEncodeCallback, kDefaultPatternOptions),
            "Failed to compile pattern ^([^]+?)$");
  // The full wildcard does not depend on the delimiters, so it compiles under the same options
  // that make ":id" fail.
  EXPECT_EQ(CompileError("*", SearchEncodeCallback, kDefaultPatternOptions),
            "(compiled)");
}

// A failed creation is recorded as a non-fatal failure and gives null, so callers assert the
// pointer before they dereference it. The base URL is a local that ends with this call; the
// matcher handed back must not depend on it.
std::unique_ptr<SimpleUrlPatternMatcher> MustCreate(
    std::string_view pattern, const char* base = nullptr) {
  std::optional<url::CanonicalURL> base_url;
  // Only a null `base` means "no base URL" and reaches Create as a null pointer. An empty string
  // would still be passed on as a base.
  if (base)
    base_url.emplace(base);
  absl::StatusOr<std::unique_ptr<SimpleUrlPatternMatcher>> matcher =
      SimpleUrlPatternMatcher::Create(pattern, base_url ? &*base_url : nullptr);
  EXPECT_TRUE(matcher.ok()) << pattern << ": " << matcher.status();
  return matcher.ok() ? *std::move(matcher) : nullptr;
}

// The counterpart of MustCreate for failures. An unexpected success gives "(created)", which shows
// up as a readable mismatch instead of a crash.
std::string CreateError(std::string_view pattern, const char* base = nullptr) {
  std::optional<url::CanonicalURL> base_url;
  if (base)
    base_url.emplace(base);
  absl::StatusOr<std::unique_ptr<SimpleUrlPatternMatcher>> matcher =
      SimpleUrlPatternMatcher::Create(pattern, base_url ? &*base_url : nullptr);
  return matcher.ok() ? "(created)" : std::string(matcher.status().message());
}

void ExpectMatches(const SimpleUrlPatternMatcher& matcher,
                   const std::vector<std::string>& matching,
                   const std::vector<std::string>& not_matching) {
  for (const std::string& url : matching)
    EXPECT_TRUE(matcher.Match(url::CanonicalURL(url))) << url;
  for (const std::string& url : not_matching)
    EXPECT_FALSE(matcher.Match(url::CanonicalURL(url))) << url;
}

TEST(SimpleUrlPatternMatcherTest, AbsolutePattern) {
  std::unique_ptr<SimpleUrlPatternMatcher> matcher =
      MustCreate("wss://h.test/*");
  ASSERT_TRUE(matcher);
  // Credentials, query and fragment are not in the pattern and stay open. A port left out is
  // different: it stands for the default port, so ":8443" does not match.
  ExpectMatches(*matcher,
                {"wss://h.test/", "wss://h.test/a/b?q=1#f",
                 "wss://user:pw@h.test/x", "WSS://H.TEST/x"},
                {"ws://h.test/", "wss://g.test/", "wss://h.test:8443/",
                 "https://h.test/"});
  // Only the host is compared here, so the https scheme that made Match fail above does not
  // matter.
  EXPECT_TRUE(matcher->MatchHostname(url::CanonicalURL("https://h.test/")));
  EXPECT_FALSE(matcher->MatchHostname(url::CanonicalURL("https://g.test/")));
}

TEST(SimpleUrlPatternMatcherTest, RelativeToBaseURL) {
  std::unique_ptr<SimpleUrlPatternMatcher> absolute_path =
      MustCreate("/books/*", "wss://h.test/shop");
  ASSERT_TRUE(absolute_path);
  // Scheme, host and port are inherited, and a URL that differs in one of them fails. The path
  // comes from the pattern alone, so the base's own "/shop" is no match.
  ExpectMatches(*absolute_path,
                {"wss://h.test/books/1", "wss://h.test/books/1?q#f"},
                {"wss://h.test/shop", "wss://h.test:8443/books/1",
                 "ws://h.test/books/1"});

  // The base path is cut after its last slash.
  std::unique_ptr<SimpleUrlPatternMatcher> relative_path =
      MustCreate("books/*", "wss://h.test/shop/old");
  ASSERT_TRUE(relative_path);
  ExpectMatches(*relative_path, {"wss://h.test/shop/books/1"},
                {"wss://h.test/books/1"});

  // Everything after the first given component comes from the pattern.
  std::unique_ptr<SimpleUrlPatternMatcher> search_only =
      MustCreate("?q=1", "wss://h.test/p?old#f");
  ASSERT_TRUE(search_only);
  // The path "/p" stands before the query and is still inherited. The fragment stands after it, so
  // the base's "f" is dropped and "#g" matches as well.
  ExpectMatches(*search_only, {"wss://h.test/p?q=1", "wss://h.test/p?q=1#g"},
                {"wss://h.test/p?old", "wss://h.test/other?q=1"});

  // Credentials never come from the base URL.
  std::unique_ptr<SimpleUrlPatternMatcher> no_credentials =
      MustCreate("#f", "wss://u:p@h.test/p?q#old");
  ASSERT_TRUE(no_credentials);
  // With only the hash given, the path and the query are inherited and both count: "/p#f" fails
  // for want of "?q". The user "x:y" matches although the base names "u:p".
  ExpectMatches(*no_credentials,
                {"wss://h.test/p?q#f", "wss://x:y@h.test/p?q#f"},
                {"wss://h.test/p?q#old", "wss://h.test/p#f"});

  // The base URL's port is taken as it is.
  std::unique_ptr<SimpleUrlPatternMatcher> with_port =
      MustCreate("/x", "wss://h.test:8443/");
  ASSERT_TRUE(with_port);
  ExpectMatches(*with_port, {"wss://h.test:8443/x"}, {"wss://h.test/x"});
}

TEST(SimpleUrlPatternMatcherTest, DefaultPortIsEmpty) {
  std::unique_ptr<SimpleUrlPatternMatcher> default_port =
      MustCreate("wss://h.test:443/");
  ASSERT_TRUE(default_port);
  // 443 is the default port of wss and canonical URLs leave it out, so both spellings become the
  // same URL. The pattern's port has to become empty too, or it would match neither.
  ExpectMatches(*default_port, {"wss://h.test/", "wss://h.test:443/"},
                {"wss://h.test:8443/"});

  std::unique_ptr<SimpleUrlPatternMatcher> other_port =
      MustCreate("wss://h.test:8443/");
  ASSERT_TRUE(other_port);
  ExpectMatches(*other_port, {"wss://h.test:8443/"}, {"wss://h.test/"});
}

TEST(SimpleUrlPatternMatcherTest, NonSpecialProtocols) {
  std::unique_ptr<SimpleUrlPatternMatcher> tel = MustCreate("tel:123");
  ASSERT_TRUE(tel);
  // An opaque path is compared as a whole, leading slash included.
  ExpectMatches(*tel, {"tel:123"}, {"tel:1234", "tel:/123"});
  // The opaque pathname encoder and default options apply: "/" is no
  // delimiter there.
  std::unique_ptr<SimpleUrlPatternMatcher> any_path = MustCreate("sms:*");
  ASSERT_TRUE(any_path);
  // The wildcard takes "+1/2" across the slash and also accepts the empty path of "sms:".
  ExpectMatches(*any_path, {"sms:+1/2", "sms:"}, {"tel:+1"});
}

TEST(SimpleUrlPatternMatcherTest, IPv6Hostnames) {
  // The backslashes keep the pattern parser from reading ":" and the text after it as a named
  // group. The capitals show that the address is lowered before it is compared with the canonical
  // "[::abcd]".
  std::unique_ptr<SimpleUrlPatternMatcher> matcher =
      MustCreate("wss://[\\:\\:ABCD]/");
  ASSERT_TRUE(matcher);
  ExpectMatches(*matcher, {"wss://[::abcd]/"}, {"wss://[::abce]/"});
  // 'g' is no hexadecimal digit, so the encoder's failure surfaces as a parse failure of the
  // hostname.
  EXPECT_EQ(CreateError("wss://[\\:\\:1g]/"),
            "Failed to parse pattern for hostname");
}

TEST(SimpleUrlPatternMatcherTest, Errors) {
  EXPECT_EQ(CreateError("wss://h.test/", "not a url"), "Invalid base URL");
  // The pattern is malformed as well, which shows that the base URL is checked first.
  EXPECT_EQ(CreateError("(", "not a url"), "Invalid base URL");
  EXPECT_EQ(CreateError("books/*"), "Protocol may not be omitted");
  EXPECT_EQ(CreateError("/books/*"), "Protocol may not be omitted");
  // The first colon ends the host, so the port text is "1:2", which does not parse.
  EXPECT_EQ(CreateError("wss://h.test:1:2/"),
            "Failed to parse pattern for port");
  EXPECT_EQ(CreateError("wss://:id(a)/"),
            "Regexp groups are not supported for hostname");
  EXPECT_EQ(CreateError("(wss):"),
            "Regexp groups are not supported for protocol");
  EXPECT_EQ(CreateError("w s://h/"), "Failed to parse pattern for protocol");
  EXPECT_EQ(CreateError("wss://h.test/{a"),
            "Failed to parse pattern for pathname");
  // Search and hash have no delimiters, so named segments fail here as they do in the component
  // test.
  EXPECT_EQ(CreateError("wss://h.test/?:q"),
            "Failed to compile pattern ^([^]+?)$ for search");
  EXPECT_EQ(CreateError("wss://h.test/#:f"),
            "Failed to compile pattern ^([^]+?)$ for hash");
  // A base URL for a pattern that gives its own protocol changes nothing.
  EXPECT_EQ(CreateError("wss://h.test/x/*", "tel:1"), "(created)");
}

TEST(SimpleUrlPatternMatcherTest, ParseConstructorStringCompilesProtocol) {
  std::optional<Component> protocol;
  bool special = false;
  absl::StatusOr<PatternComponents> split =
      ParseConstructorString("{ws}s://h", &protocol, &special);
  ASSERT_TRUE(split.ok()) << split.status();
  ASSERT_TRUE(protocol.has_value());
  EXPECT_TRUE(special);
  EXPECT_TRUE(protocol->Match("wss"));
  // The parts are pattern text as written: the braces stay, although the compiled protocol matches
  // plain "wss".
  EXPECT_EQ(split->protocol, "{ws}s");
  EXPECT_EQ(split->hostname, "h");
  // An empty port and an absent pathname are different results: the hostname was given without a
  // port, so the port is fixed as empty, while nothing was said about the path.
  EXPECT_EQ(split->port, "");
  EXPECT_FALSE(split->pathname.has_value());

  split = ParseConstructorString("ws*://x", &protocol, &special);
  ASSERT_TRUE(split.ok());
  EXPECT_TRUE(special);  // "ws*" matches "ws" and "wss".

  split = ParseConstructorString("(a)://x", &protocol, &special);
  EXPECT_EQ(split.status().message(),
            "Regexp groups are not supported for protocol");
}

}  // namespace
}  // namespace url_pattern
