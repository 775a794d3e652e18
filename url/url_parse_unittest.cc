/*
 * Tests the parsers by turning each span back into the text it covers and comparing that with the
 * expected string, so a wrong begin or length shows up as wrong text. The table tests parse every
 * input into a fresh ParsedURL and compare eight components at once. Other tests reuse one object,
 * which also shows that a parser clears earlier results. The rest covers the helpers for scheme,
 * port, query and whitespace, the counting and copying of ParsedURL, and the checks that end the
 * process.
 */
#include "url/url_parse.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "url/canon_output.h"

namespace url {
namespace {

// The text a component covers, or "(absent)".
std::string Text(std::string_view spec, const URLComponent& c) {
  if (!c.is_valid())
    return "(absent)";
  return std::string(spec.substr(static_cast<size_t>(c.begin),
                                 static_cast<size_t>(c.len)));
}

// The tables fill this by position, so the order of the fields must not change. An empty string
// means present but empty, which differs from A.
struct Expected {
  const char* scheme;
  const char* username;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
  const char* ref;
};

// Does not look at `inner` or `has_opaque_path`; tests that care about them check them separately.
// The spec is added to every message because the callers loop over many inputs.
void ExpectComponents(std::string_view spec, const ParsedURL& parsed,
                      const Expected& e) {
  EXPECT_EQ(Text(spec, parsed.scheme), e.scheme) << spec;
  EXPECT_EQ(Text(spec, parsed.username), e.username) << spec;
  EXPECT_EQ(Text(spec, parsed.password), e.password) << spec;
  EXPECT_EQ(Text(spec, parsed.host), e.host) << spec;
  EXPECT_EQ(Text(spec, parsed.port), e.port) << spec;
  EXPECT_EQ(Text(spec, parsed.path), e.path) << spec;
  EXPECT_EQ(Text(spec, parsed.query), e.query) << spec;
  EXPECT_EQ(Text(spec, parsed.ref), e.ref) << spec;
}

// Has to equal what Text returns for an absent component, or every comparison with it fails.
constexpr const char* A = "(absent)";

TEST(URLParseTest, StandardURLs) {
  struct Case {
    const char* input;
    Expected expected;
  } cases[] = {
      {"  http://u:p@h:81/a?b#c  ", {"http", "u", "p", "h", "81", "/a", "b", "c"}},
      {"http:\\\\h/x", {"http", A, A, "h", A, "/x", A, A}},
      {"http:h/x", {"http", A, A, "h", A, "/x", A, A}},
      {"http:///x", {"http", A, A, "x", A, A, A, A}},
      {"http://h", {"http", A, A, "h", A, A, A, A}},
      {"http://h?", {"http", A, A, "h", A, A, "", A}},
      {"http://h#", {"http", A, A, "h", A, A, A, ""}},
      {"http://@h", {"http", "", A, "h", A, A, A, A}},
      {"http://a@b@c", {"http", "a@b", A, "c", A, A, A, A}},
      {"http://u:@h", {"http", "u", "", "h", A, A, A, A}},
      {"http://[::1]:", {"http", A, A, "[::1]", "", A, A, A}},
      {"http://[::1]:80/", {"http", A, A, "[::1]", "80", "/", A, A}},
      {"http://[::1", {"http", A, A, "[::1", A, A, A, A}},
      {"http://a:b:c/", {"http", A, A, "a:b", "c", "/", A, A}},
      {"http://:80/", {"http", A, A, A, "80", "/", A, A}},
      {"http://h/p?q?r#f#g", {"http", A, A, "h", A, "/p", "q?r", "f#g"}},
      {"http://h/p#f?q", {"http", A, A, "h", A, "/p", A, "f?q"}},
      {"//h/p", {A, A, A, "h", A, "/p", A, A}},
      {":foo", {"", A, A, "foo", A, A, A, A}},
      {"", {A, A, A, A, A, A, A, A}},
  };
  for (const auto& c : cases) {
    ParsedURL parsed;
    ParseStandardURL(c.input, static_cast<int32_t>(std::strlen(c.input)),
                     &parsed);
    ExpectComponents(c.input, parsed, c.expected);
  }
}

TEST(URLParseTest, NonSpecialURLs) {
  struct Case {
    const char* input;
    Expected expected;
    // True when no "/" follows the scheme's colon, so also for the bare "foo:" and for "foo:\\h".
    bool opaque;
  } cases[] = {
      {"foo://", {"foo", A, A, "", A, A, A, A}, false},
      {"foo:///p", {"foo", A, A, "", A, "/p", A, A}, false},
      {"foo://u@h:1/p?q#r", {"foo", "u", A, "h", "1", "/p", "q", "r"}, false},
      {"foo://h\\x/y", {"foo", A, A, "h\\x", A, "/y", A, A}, false},
      {"foo:/x", {"foo", A, A, A, A, "/x", A, A}, false},
      {"foo:x", {"foo", A, A, A, A, "x", A, A}, true},
      {"foo:", {"foo", A, A, A, A, A, A, A}, true},
      {"foo:\\\\h", {"foo", A, A, A, A, "\\\\h", A, A}, true},
      {"mailto:a@b?subject=x", {"mailto", A, A, A, A, "a@b", "subject=x", A}, true},
  };
  for (const auto& c : cases) {
    ParsedURL parsed;
    ParseNonSpecialURL(c.input, static_cast<int32_t>(std::strlen(c.input)),
                       true, &parsed);
    ExpectComponents(c.input, parsed, c.expected);
    EXPECT_EQ(parsed.has_opaque_path, c.opaque) << c.input;
  }
}

// The blank at the end belongs to the path "x " unless trimming is requested. The second parse
// writes into the same object and must replace the first result.
TEST(URLParseTest, NonSpecialTrimsPathEndOnlyWhenAsked) {
  const std::string input = "foo:x ";
  ParsedURL parsed;
  ParseNonSpecialURL(input.data(), static_cast<int32_t>(input.size()), false,
                     &parsed);
  EXPECT_EQ(Text(input, parsed.path), "x ");
  ParseNonSpecialURL(input.data(), static_cast<int32_t>(input.size()), true,
                     &parsed);
  EXPECT_EQ(Text(input, parsed.path), "x");
}

TEST(URLParseTest, PathURLs) {
  struct Case {
    const char* input;
    Expected expected;
  } cases[] = {
      {"pelorin:a b?c#d", {"pelorin", A, A, A, A, "a b", "c", "d"}},
      {"pelorin://h/x", {"pelorin", A, A, A, A, "//h/x", A, A}},
      {"pelorin:", {"pelorin", A, A, A, A, A, A, A}},
      {"   ", {A, A, A, A, A, A, A, A}},
  };
  for (const auto& c : cases) {
    ParsedURL parsed;
    ParsePathURL(c.input, static_cast<int32_t>(std::strlen(c.input)), true,
                 &parsed);
    ExpectComponents(c.input, parsed, c.expected);
    // ParsePathURL does not set this flag, so it keeps its default even where the path has no
    // leading slash.
    EXPECT_FALSE(parsed.has_opaque_path);
  }
}

// The number of slashes decides: two introduce a host, while any other number leaves it absent and
// the path begins at the last slash, if there is one. "/C:/x" and "//h/x" start with a slash and
// so have no scheme.
TEST(URLParseTest, FileURLs) {
  struct Case {
    const char* input;
    Expected expected;
  } cases[] = {
      {"file://server/share", {"file", A, A, "server", A, "/share", A, A}},
      {"file://server", {"file", A, A, "server", A, A, A, A}},
      {"file://", {"file", A, A, A, A, A, A, A}},
      {"file:", {"file", A, A, A, A, A, A, A}},
      {"file:c:/x", {"file", A, A, A, A, "c:/x", A, A}},
      {"file:///a?q#r", {"file", A, A, A, A, "/a", "q", "r"}},
      {"file:////a", {"file", A, A, A, A, "/a", A, A}},
      {"file:/a", {"file", A, A, A, A, "/a", A, A}},
      {"file:\\\\h\\x", {"file", A, A, "h", A, "\\x", A, A}},
      {"/C:/x", {A, A, A, A, A, "/C:/x", A, A}},
      {"//h/x", {A, A, A, "h", A, "/x", A, A}},
  };
  for (const auto& c : cases) {
    ParsedURL parsed;
    ParseFileURL(c.input, static_cast<int32_t>(std::strlen(c.input)), &parsed);
    ExpectComponents(c.input, parsed, c.expected);
  }
}

TEST(URLParseTest, FileSystemURLs) {
  const std::string input = "filesystem:http://h/temporary/dir/f.txt?q#r";
  ParsedURL parsed;
  ParseFileSystemURL(input.data(), static_cast<int32_t>(input.size()),
                     &parsed);
  ExpectComponents(input, parsed, {"filesystem", A, A, A, A, "/dir/f.txt", "q", "r"});
  ASSERT_TRUE(parsed.inner);
  // The inner components are compared with the same full input, which holds only if their
  // positions were shifted to index the whole text.
  ExpectComponents(input, *parsed.inner, {"http", A, A, "h", A, "/temporary", A, A});

  const std::string no_rest = "filesystem:file:///persistent";
  ParseFileSystemURL(no_rest.data(), static_cast<int32_t>(no_rest.size()),
                     &parsed);
  // "/persistent" has no second slash, so the outer path is empty but present.
  ExpectComponents(no_rest, parsed, {"filesystem", A, A, A, A, "", A, A});
  ASSERT_TRUE(parsed.inner);
  ExpectComponents(no_rest, *parsed.inner, {"file", A, A, A, A, "/persistent", A, A});

  // Only the outer scheme: nesting, non-standard inner schemes, no inner.
  for (const char* only_outer :
       {"filesystem:filesystem:http://a/", "filesystem:mailto:x",
        "filesystem:http:", "filesystem:", "filesystem:nothing"}) {
    ParseFileSystemURL(only_outer,
                       static_cast<int32_t>(std::strlen(only_outer)), &parsed);
    ExpectComponents(only_outer, parsed, {"filesystem", A, A, A, A, A, A, A});
    // `parsed` still held an inner URL from the case above, so this also shows that parsing drops
    // the old one.
    EXPECT_FALSE(parsed.inner) << only_outer;
  }
}

TEST(URLParseTest, ExtractScheme) {
  URLComponent scheme;
  EXPECT_TRUE(ExtractScheme("  http:x", 8, &scheme));
  // The two blanks are skipped but still counted: the scheme begins at 2.
  EXPECT_EQ(scheme, URLComponent(2, 4));
  EXPECT_TRUE(ExtractScheme(":foo", 4, &scheme));
  // An empty scheme is a success, unlike a text without any colon, which returns false.
  EXPECT_EQ(scheme, URLComponent(0, 0));
  EXPECT_FALSE(ExtractScheme("no scheme", 9, &scheme));
  EXPECT_FALSE(ExtractScheme("   ", 3, &scheme));
}

// "000065536" loses its zeros and then fails the range check, while "123456" is refused for its
// six digits before any value is computed. "8a" and "-1" fail on a character that is not a digit.
TEST(URLParseTest, ParsePort) {
  struct Case {
    const char* port;
    int expected;
  } cases[] = {
      {"", kPortUnspecified}, {"0", 0},           {"80", 80},
      {"0000000080", 80},    {"65535", 65535},    {"65536", kPortInvalid},
      {"99999", kPortInvalid}, {"000065536", kPortInvalid},
      {"8a", kPortInvalid},  {"123456", kPortInvalid}, {"-1", kPortInvalid},
  };
  for (const auto& c : cases) {
    const auto len = static_cast<int32_t>(std::strlen(c.port));
    EXPECT_EQ(ParsePort(c.port, len, URLComponent(0, len)), c.expected)
        << c.port;
  }
  EXPECT_EQ(ParsePort("80", 2, URLComponent()), kPortUnspecified);
}

TEST(URLParseTest, ExtractQueryKeyValue) {
  const std::string query = "a=1&b&c=&=d";
  // Each call moves the begin of this span past one pair: 0, 4, 6, 9 and finally 11, the length of
  // the query, where it is empty and the loop ends.
  URLComponent remaining(0, static_cast<int32_t>(query.size()));
  URLComponent key, value;
  std::vector<std::pair<std::string, std::string>> pairs;
  while (ExtractQueryKeyValue(query.data(),
                              static_cast<int32_t>(query.size()), &remaining,
                              &key, &value)) {
    pairs.emplace_back(Text(query, key), Text(query, value));
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}};
  EXPECT_EQ(pairs, expected);
}

TEST(URLParseTest, RemoveURLWhitespace) {
  InlineCanonOutput<64> buffer;
  bool dangling = false;
  const std::string plain = "http://h/a b";
  std::string_view out = RemoveURLWhitespace(
      plain.data(), static_cast<int32_t>(plain.size()), &buffer, &dangling);
  EXPECT_EQ(out.data(), plain.data());  // Unchanged, not copied.
  EXPECT_FALSE(dangling);

  // The first call wrote nothing to `buffer`, so it is still empty here and the result holds this
  // text alone.
  const std::string tabbed = "ht\ttp://h/\n<a\r";
  out = RemoveURLWhitespace(tabbed.data(),
                            static_cast<int32_t>(tabbed.size()), &buffer,
                            &dangling);
  EXPECT_EQ(out, "http://h/<a");
  EXPECT_TRUE(dangling);

  const std::string data = "data:text/plain,a\tb";
  // Has to be cleared by hand, because RemoveURLWhitespace only ever sets it to true.
  dangling = false;
  out = RemoveURLWhitespace(data.data(), static_cast<int32_t>(data.size()),
                            &buffer, &dangling);
  EXPECT_EQ(out, data);
  EXPECT_FALSE(dangling);

  // Long texts take the whole-text search.
  const std::string long_text = std::string(60, 'a') + "\n" + "<";
  // A new buffer is needed because the call appends and `buffer` still holds the earlier result.
  // The text has 62 bytes, above the limit of 50, and the null flag pointer must not be written
  // through when the "<" is copied.
  InlineCanonOutput<64> long_buffer;
  out = RemoveURLWhitespace(long_text.data(),
                            static_cast<int32_t>(long_text.size()),
                            &long_buffer, nullptr);
  EXPECT_EQ(out, std::string(60, 'a') + "<");
}

TEST(URLParseTest, IsAuthorityTerminator) {
  // The loop over the literal also visits its terminating zero, which is not a terminator and is
  // skipped.
  for (char16_t c : u"/?#") {
    if (c == 0)
      continue;
    EXPECT_TRUE(IsAuthorityTerminator(c, kSpecialURL));
    EXPECT_TRUE(IsAuthorityTerminator(c, kNonSpecialURL));
  }
  EXPECT_TRUE(IsAuthorityTerminator('\\', kSpecialURL));
  EXPECT_FALSE(IsAuthorityTerminator('\\', kNonSpecialURL));
  EXPECT_FALSE(IsAuthorityTerminator(':', kSpecialURL));
}

TEST(ParsedURLTest, LengthCountAndContent) {
  const std::string spec = "http://u:p@h:81/a?b#c";
  ParsedURL parsed;
  ParseStandardURL(spec.data(), static_cast<int32_t>(spec.size()), &parsed);
  EXPECT_EQ(parsed.Length(), static_cast<int32_t>(spec.size()));
  EXPECT_EQ(parsed.CountCharactersBefore(SCHEME, false), 0);
  EXPECT_EQ(parsed.CountCharactersBefore(USERNAME, false), 7);
  EXPECT_EQ(parsed.CountCharactersBefore(HOST, false), 11);
  // The flag tells whether the delimiter in front of the component is left out of the count: the
  // colon is at 12 and the port's first digit at 13. The same holds for "?" at 17 and "#" at 19.
  EXPECT_EQ(parsed.CountCharactersBefore(PORT, true), 12);
  EXPECT_EQ(parsed.CountCharactersBefore(PORT, false), 13);
  EXPECT_EQ(parsed.CountCharactersBefore(PATH, false), 15);
  EXPECT_EQ(parsed.CountCharactersBefore(QUERY, true), 17);
  EXPECT_EQ(parsed.CountCharactersBefore(QUERY, false), 18);
  EXPECT_EQ(parsed.CountCharactersBefore(REF, true), 19);
  EXPECT_EQ(parsed.CountCharactersBefore(REF, false), 20);
  EXPECT_EQ(Text(spec, parsed.ContentComponent()), "u:p@h:81/a?b#c");

  // Absent components: where they would start.
  const std::string short_spec = "http://h/p";
  ParseStandardURL(short_spec.data(), static_cast<int32_t>(short_spec.size()),
                   &parsed);
  // No username is present, so the count stops where the host begins. Query and ref would both
  // start at 10, the end of the text.
  EXPECT_EQ(parsed.CountCharactersBefore(USERNAME, false), 7);
  EXPECT_EQ(parsed.CountCharactersBefore(QUERY, false), 10);
  EXPECT_EQ(parsed.CountCharactersBefore(REF, false), 10);

  EXPECT_EQ(ParsedURL().Length(), 0);
  EXPECT_FALSE(ParsedURL().ContentComponent().is_valid());
}

TEST(ParsedURLTest, CopiesInnerChainDeeply) {
  const std::string spec = "filesystem:http://h/temporary/x";
  ParsedURL parsed;
  ParseFileSystemURL(spec.data(), static_cast<int32_t>(spec.size()), &parsed);
  ASSERT_TRUE(parsed.inner);
  ParsedURL copy = parsed;
  ASSERT_TRUE(copy.inner);
  // The copy must own an inner object of its own, equal in content, so that neither URL depends on
  // the other's lifetime.
  EXPECT_NE(copy.inner.get(), parsed.inner.get());
  EXPECT_EQ(copy.inner->host, parsed.inner->host);

  ParsedURL moved = std::move(copy);
  EXPECT_TRUE(moved.inner);
  EXPECT_FALSE(copy.inner);  // NOLINT(bugprone-use-after-move)

  ParsedURL plain;
  // Assigning a URL without an inner one must also remove the inner URL the target had.
  moved = plain;
  EXPECT_FALSE(moved.inner);
}

// A component's text is its bytes of the parsed URL text, clipped to the end.
TEST(URLComponentTest, TextOfAComponent) {
  const std::string spec = "http://host:81/p";
  ParsedURL parsed;
  ParseStandardURL(spec.data(), static_cast<int32_t>(spec.size()), &parsed);
  EXPECT_EQ("http", parsed.scheme.AsPiece(spec));
  EXPECT_EQ("host", parsed.host.ToString(spec));
  EXPECT_EQ("81", parsed.port.AsPiece(spec));
  // The spec has 16 bytes, so 16 is the last begin that is allowed and yields empty text. From 14
  // only two bytes remain, which clips the length 5 to "/p".
  struct Case {
    URLComponent component;
    const char* text;
  } cases[] = {
      {URLComponent(14, 5), "/p"},  // longer than the rest: clipped
      {URLComponent(16, 3), ""},    // begins at the end
      {URLComponent(3, 0), ""},
      {URLComponent(3, -1), ""},    // absent
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, c.component.AsPiece(spec)) << c.component;
    EXPECT_EQ(c.text, c.component.ToString(spec)) << c.component;
  }
}

TEST(URLComponentDeathTest, MakeRangeChecksOrder) {
  // Unchecked, the length would be 4 - 5 = -1, which is the mark of an absent component.
  EXPECT_DEATH(MakeRange(5, 4), "");
}

TEST(URLComponentDeathTest, TextBeginningPastTheEndIsFatal) {
  // The text has four bytes, so begin 4 would still give empty text and 5 is the first fatal one.
  EXPECT_DEATH(URLComponent(5, 1).AsPiece("abcd"), "");
}

}  // namespace
}  // namespace url
