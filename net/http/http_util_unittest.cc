/*
 * Checks the HttpText helpers against literal inputs, mostly through tables of cases whose loop
 * prints the input that failed. The tests go from single characters, trimming and quoting, through
 * the value, pair and line cursors, to whole header blocks and the parsers of single header
 * fields. Values and Pairs drain a cursor into a vector, so one comparison covers the whole
 * sequence read. Several tests preload an output with a marker to see what a failed call does to
 * it.
 */
#include "net/http/http_util.h"

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace net {
namespace {

using namespace std::string_literals;

TEST(HttpTextTest, CharacterClasses) {
  std::string tokens;
  // The counter is an int because a char cannot reach 256 and the loop would not end. Where char
  // is signed, bytes from 128 up arrive as negative values.
  for (int c = 0; c < 256; ++c) {
    if (HttpText::IsTokenChar(static_cast<char>(c)))
      tokens.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(tokens,
            "!#$%&'*+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`"
            "abcdefghijklmnopqrstuvwxyz|~");

  EXPECT_TRUE(HttpText::IsHeaderName("X-Foo"));
  EXPECT_FALSE(HttpText::IsHeaderName(""));
  EXPECT_FALSE(HttpText::IsHeaderName("X Foo"));
  EXPECT_FALSE(HttpText::IsHeaderName("\xc3\xa9"));
  EXPECT_TRUE(HttpText::IsHeaderValue(""));
  EXPECT_TRUE(HttpText::IsHeaderValue("a\tb \x80"));
  EXPECT_FALSE(HttpText::IsHeaderValue("a\rb"));
  // The s suffix keeps all three bytes. Without it the text would end at the NUL and be a plain,
  // valid "a".
  EXPECT_FALSE(HttpText::IsHeaderValue("a\0b"s));
  EXPECT_TRUE(HttpText::IsParamName("realm"));
  // Both * and % are token characters, so a parameter name is held to a narrower set than a token.
  EXPECT_FALSE(HttpText::IsParamName("title*"));
  EXPECT_FALSE(HttpText::IsParamName("a%b"));
  EXPECT_TRUE(HttpText::IsSafeMethod("OPTIONS"));
  EXPECT_FALSE(HttpText::IsSafeMethod("get"));
  EXPECT_FALSE(HttpText::IsSafeMethod("POST"));
  EXPECT_TRUE(HttpText::IsNonListHeader("WWW-Authenticate"));
  EXPECT_FALSE(HttpText::IsNonListHeader("Cache-Control"));
}

// Names match in any letter case, as PROXY-Authorization shows. For the method override names the
// value decides: "GET, TrAcK" is refused for its second element, while "GET, ,PUT" passes because
// neither method is forbidden and the empty element does no harm.
TEST(HttpTextTest, ScriptSettableHeaders) {
  struct Case {
    const char* name;
    const char* value;
    bool settable;
  } cases[] = {
      {"X-Custom", "trace", true},
      {"Sec-Fetch-Mode", "cors", false},
      {"PROXY-Authorization", "x", false},
      {"Cookie", "a=b", false},
      {"Access-Control-Request-Private-Network", "true", false},
      {"X-HTTP-Method-Override", "GET, TrAcK", false},
      {"x-method-override", "connect", false},
      {"X-Http-Method", "GET, ,PUT", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpText::IsScriptSettableHeader(c.name, c.value), c.settable)
        << c.name << ": " << c.value;
  }
}

// The byte scans at the ends of a text: the first and the last byte count.
TEST(HttpTextTest, ScansSeeEveryByte) {
  struct Case {
    std::string text;
    std::string trimmed;
    bool header_value;
    bool header_name;
  };
  // Trimming strips spaces and tabs only, so a CR, LF or NUL at an end stays in the result and
  // also makes the value invalid. Empty text is a valid value but not a valid name.
  const Case cases[] = {
      {"", "", true, false},
      {" ", "", true, false},
      {"a", "a", true, true},
      {"\ta", "a", true, false},
      {"a\t", "a", true, false},
      {"\ta b\t", "a b", true, false},
      {"\rab", "\rab", false, false},
      {"ab\n", "ab\n", false, false},
      {"ab\0"s, "ab\0"s, false, false},
      {"\0"s, "\0"s, false, false},
      {"a:b", "a:b", true, false},
      {"a-b_c.d~e!f", "a-b_c.d~e!f", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HttpText::TrimSpaceAndTabs(c.text), c.trimmed) << c.text;
    EXPECT_EQ(HttpText::IsHeaderValue(c.text), c.header_value) << c.text;
    EXPECT_EQ(HttpText::IsHeaderName(c.text), c.header_name) << c.text;
  }
}

// Checking a list alone gives the verdict that parsing it gives.
TEST(HttpTextTest, AcceptEncodingCheckedWithoutSet) {
  const char* const texts[] = {"gzip, deflate, br",  "",         "*",
                               "gzip;q=0.5, br;q=0", "\"gzip\"", "g zip",
                               "gzip;q=2",           "gzip;x=1", ",,"};
  for (const char* text : texts) {
    std::set<std::string> codings;
    // A null set asks for the verdict alone. Only agreement is checked here; the
    // ParseAcceptEncoding test says which verdict is right.
    EXPECT_EQ(HttpText::ParseAcceptEncoding(text, nullptr),
              HttpText::ParseAcceptEncoding(text, &codings))
        << text;
  }
}

TEST(HttpTextTest, Trimming) {
  EXPECT_EQ(HttpText::TrimSpaceAndTabs(" \t a b\t "), "a b");
  EXPECT_EQ(HttpText::TrimSpaceAndTabs("\r a\n"), "\r a\n");
  const std::string blanks = " \t ";
  std::string_view all_lws = HttpText::TrimSpaceAndTabs(blanks);
  EXPECT_TRUE(all_lws.empty());
  // Even an empty result points into the input, at its end, so the named string above has to
  // outlive the view.
  EXPECT_EQ(all_lws.data(), blanks.data() + blanks.size());

  const std::string text = "  x y \t";
  size_t begin = 0, end = text.size();
  // The index form narrows the range in place, here from 0 and 7 to 2 and 5; the inner space
  // stays.
  HttpText::TrimSpaceAndTabsInPlace(text, &begin, &end);
  EXPECT_EQ(text.substr(begin, end - begin), "x y");
  const char* b = text.data();
  const char* e = text.data() + text.size();
  HttpText::TrimSpaceAndTabsInPlace(&b, &e);
  EXPECT_EQ(std::string(b, e), "x y");
}

TEST(HttpTextTest, QuoteAndUnquote) {
  EXPECT_EQ(HttpText::Quote(R"(a"b\c)"), R"("a\"b\\c")");
  EXPECT_EQ(HttpText::Unquote(HttpText::Quote(R"(a"b\c)")), R"(a"b\c)");

  // Strict mode refuses a bare quote inside the text and a final quote that is itself escaped.
  // Lenient mode keeps the inner quote and, for "ab\", drops the dangling backslash to give ab. A
  // lone quote cannot both open and close, so it fails even in lenient mode.
  struct Case {
    const char* text;
    bool strict;
    bool ok;
    const char* out;
  } cases[] = {
      {R"("abc")", true, true, "abc"},
      {R"("a\"b")", true, true, R"(a"b)"},
      {R"("a"b")", true, false, ""},
      {R"("a"b")", false, true, R"(a"b)"},
      {R"("ab\")", true, false, ""},
      {R"("ab\")", false, true, "ab"},
      {R"(")", false, false, ""},
      {R"('a')", false, false, ""},
      {R"("")", true, true, ""},
  };
  for (const Case& c : cases) {
    // The marker shows that a failed call leaves the output unwritten, and tells an empty result
    // from no result.
    std::string out = "untouched";
    EXPECT_EQ(HttpText::TryUnquote(c.text, c.strict, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.out : "untouched") << c.text;
  }
  EXPECT_EQ(HttpText::Unquote("plain"), "plain");
}

std::vector<std::string> Values(std::string_view text, bool skip_empty) {
  std::vector<std::string> values;
  HttpText::ValuesCursor cursor(text, ',', skip_empty);
  while (cursor.GetNext()) values.emplace_back(cursor.value());
  return values;
}

TEST(HttpTextTest, ValuesCursor) {
  using V = std::vector<std::string>;
  // A comma inside quotes does not split, and the quotes stay in the value. Elements of blanks
  // alone are skipped like empty ones.
  EXPECT_EQ(Values(" a , \"b,c\" ,, \t ,d", true), (V{"a", "\"b,c\"", "d"}));
  // Without skipping, four commas give five values, the last one empty.
  EXPECT_EQ(Values("a,, \t ,d,", false), (V{"a", "", "", "d", ""}));
  EXPECT_EQ(Values("", true), V{});

  const std::string_view text = "x,  yz ";
  HttpText::ValuesCursor cursor(text, ',');
  ASSERT_TRUE(cursor.GetNext());
  ASSERT_TRUE(cursor.GetNext());
  // Offsets count from the start of the whole text and leave out the blanks: y is at 4, and 6 is
  // one past z.
  EXPECT_EQ(cursor.value_start(), 4u);
  EXPECT_EQ(cursor.value_end(), 6u);
  EXPECT_FALSE(cursor.GetNext());
}

struct Pair {
  std::string name;
  std::string value;
  bool quoted;
  friend bool operator==(const Pair&, const Pair&) = default;
};

// The pairs read and whether the cursor ended valid.
std::pair<std::vector<Pair>, bool> Pairs(std::string_view text, bool optional,
                                         bool strict) {
  std::vector<Pair> pairs;
  HttpText::PairCursor cursor(text, ',', optional, strict);
  while (cursor.GetNext()) {
    pairs.push_back({std::string(cursor.name()), std::string(cursor.value()),
                     cursor.value_is_quoted()});
  }
  // After the last GetNext no stale pair may remain, whether the list ended or a bad pair stopped
  // it.
  EXPECT_TRUE(cursor.name().empty());
  EXPECT_TRUE(cursor.value().empty());
  // GetNext returns false both at the end and at a bad pair, so valid() is read after the loop to
  // tell them apart.
  return {pairs, cursor.valid()};
}

TEST(HttpTextTest, PairCursor) {
  using P = std::vector<Pair>;
  // Pairs read before an error are kept: "a=1, flag" with required values gives a=1 and then an
  // invalid cursor, while optional values make flag a pair with an empty value. Strict quoting
  // stops at b="x"y", so c=2 is not reached. An unclosed quote is tolerated in lenient mode, but
  // its value does not count as quoted.
  struct Case {
    const char* text;
    bool optional;
    bool strict;
    P pairs;
    bool valid;
  } cases[] = {
      {R"(realm="a, b", nonce=xyz , qop = "auth")", false, false,
       {{"realm", "a, b", true}, {"nonce", "xyz", false},
        {"qop", "auth", true}},
       true},
      {R"(a="x\"y")", false, true, {{"a", R"(x"y)", true}}, true},
      {R"(a=1, b="x"y", c=2)", false, true, {{"a", "1", false}}, false},
      // An unclosed quote runs to the end of the list.
      {R"(b=2, a="open, c=3)", false, false,
       {{"b", "2", false}, {"a", "open, c=3", false}}, true},
      {R"(a=")", false, false, {{"a", "", false}}, true},
      {"a=1, flag, b=", true, false,
       {{"a", "1", false}, {"flag", "", false}, {"b", "", false}}, true},
      {"a=1, flag", false, false, {{"a", "1", false}}, false},
      {"=1", false, false, {}, false},
      {R"(a"b=1)", false, false, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pairs(c.text, c.optional, c.strict), std::pair(c.pairs, c.valid))
        << c.text;
  }
}

TEST(HttpTextTest, PairCursorTellsANameAloneFromAnEmptyValue) {
  HttpText::NameValueCursor cursor("a=1; flag; b=; c=\"\"", ';',
                                   /*values_optional=*/true,
                                   /*strict_quotes=*/true);
  std::vector<std::pair<std::string, bool>> seen;
  while (cursor.GetNext()) seen.emplace_back(cursor.name(), cursor.has_value());
  EXPECT_TRUE(cursor.valid());
  // The flag falls back to false at the end, although the last pair read had a value.
  EXPECT_FALSE(cursor.has_value());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                      {"a", true}, {"flag", false}, {"b", true}, {"c", true}}));
}

TEST(HttpTextTest, HeaderLineCursor) {
  // Lines without a usable name are passed over: the status line has no colon, " cont" starts with
  // a blank, ":empty" has no name and "bad name" holds a space. A blank before the colon is
  // tolerated, and an empty value still counts as a line.
  const std::string block =
      "HTTP/1.1 200 OK\0Content-Type : text/html \0 cont: x\0:empty\0"
      "bad name: v\0X-Empty:\0Set-Cookie: a=b; c\0\0"s;
  // The length is given because a view made from the pointer alone would stop at the NUL and be
  // empty.
  HttpText::HeaderLineCursor cursor(block, std::string_view("\0", 1));
  std::vector<std::pair<std::string, std::string>> lines;
  while (cursor.GetNext())
    lines.emplace_back(cursor.name(), cursor.value());
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                       {"Content-Type", "text/html"},
                       {"X-Empty", ""},
                       {"Set-Cookie", "a=b; c"}}));

  // Leading delimiters, a set of delimiters, and a last line without one.
  const struct {
    std::string block;
    std::string_view delimiters;
  } more[] = {
      {"\0\0A: 1\0\0B:2"s, std::string_view("\0", 1)},
      {"\r\nA: 1\r\n\r\nB:2"s, "\r\n"},
  };
  for (const auto& c : more) {
    HttpText::HeaderLineCursor more_cursor(c.block, c.delimiters);
    lines.clear();
    while (more_cursor.GetNext())
      lines.emplace_back(more_cursor.name(), more_cursor.value());
    EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                         {"A", "1"}, {"B", "2"}}));
  }
}

TEST(HttpTextTest, FindStatusLineStart) {
  EXPECT_EQ(HttpText::FindStatusLineStart("HTTP/1.1 200"), 0u);
  EXPECT_EQ(HttpText::FindStatusLineStart("\r\n\r\nhttp/1.0 200"), 4u);
  // Four bytes in front are still accepted above, five are not. They need not be line ends, as
  // xHTTP shows.
  EXPECT_EQ(HttpText::FindStatusLineStart("12345HTTP/1.1 200"), std::nullopt);
  EXPECT_EQ(HttpText::FindStatusLineStart("HTT"), std::nullopt);
  EXPECT_EQ(HttpText::FindStatusLineStart("xHTTP"), 1u);
}

TEST(HttpTextTest, FindHeaderBlockEnd) {
  // The end is one past the blank line, where the body starts: 12 characters and two LFs give 14.
  // One CR may stand between the LFs, but two break the match.
  struct Case {
    const char* buffer;
    std::optional<size_t> end;
  } cases[] = {
      {"HTTP/1.1 200\n\nbody", 14},
      {"HTTP/1.1 200\n\r\nbody", 15},
      {"HTTP/1.1 200\r\nA: b\r\n\r\nbody", 22},
      {"HTTP/1.1 200\n\r\r\nbody", std::nullopt},
      {"HTTP/1.1 200\r\nA: b\r\n", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HttpText::FindHeaderBlockEnd(c.buffer, 0), c.end) << c.buffer;
  // The scan starts where it is told to.
  EXPECT_EQ(HttpText::FindHeaderBlockEnd("\n\nab\n\n", 2), 6u);
}

TEST(HttpTextTest, JoinRawHeaderBlock) {
  // Line ends become NULs and one more NUL closes the block, even for text without a line end. A
  // continuation line joins the header before it with one space in place of its own blanks. After
  // the status line or a line without a colon there is no header to continue, so the line stays
  // separate with its blanks. A NUL in the input is dropped, since it would read as a line end:
  // "a\0b" gives "ab".
  struct Case {
    std::string text;
    std::string block;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: 1\r\n  more\r\n\tand\r\nB: 2\r\n\r\n",
       "HTTP/1.1 200 OK\0A: 1 more and\0B: 2\0\0"s},
      {"\n\nHTTP/1.0 404 Nope\nX: a\0b\n"s, "HTTP/1.0 404 Nope\0X: ab\0\0"s},
      {"HTTP/1.1 200 OK\n  lead: x\nA: 1\n", "HTTP/1.1 200 OK\0  lead: x\0A: 1\0\0"s},
      {"HTTP/1.1 200 OK\nnocolon\n more\n", "HTTP/1.1 200 OK\0nocolon\0 more\0\0"s},
      {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK\0\0"s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HttpText::JoinRawHeaderBlock(c.text), c.block) << c.text;

  EXPECT_EQ(HttpText::RawHeadersToText("HTTP/1.1 200 OK\0A: 1\0\0"s),
            "HTTP/1.1 200 OK\r\nA: 1\r\n\r\n");
}

TEST(HttpTextTest, RequestLine) {
  // The user, password and fragment are there to be left out: neither form of the request line may
  // send them.
  const url::CanonicalURL url("http://user:pw@example.test:8080/p/a?q=1#frag");
  ASSERT_TRUE(url.is_valid());
  EXPECT_EQ(HttpText::BuildRequestLine("GET", url, false),
            "GET /p/a?q=1 HTTP/1.1\r\n");
  EXPECT_EQ(HttpText::BuildRequestLine("GET", url, true),
            "GET http://example.test:8080/p/a?q=1 HTTP/1.1\r\n");
  const url::CanonicalURL plain("http://example.test/");
  EXPECT_EQ(HttpText::SpecForRequest(plain), "http://example.test/");
}

TEST(HttpTextTest, ParseContentType) {
  // These outputs carry over from call to call. The parser merges each header into what earlier
  // calls left, so the order of the calls matters.
  std::string mime, charset, boundary;
  bool had_charset = false;
  HttpText::ParseContentType("Text/HTML; charset=\"UTF-8\"; boundary= xyz",
                             &mime, &charset, &had_charset, &boundary);
  EXPECT_EQ(mime, "text/html");
  EXPECT_EQ(charset, "utf-8");
  EXPECT_TRUE(had_charset);
  EXPECT_EQ(boundary, "xyz");

  // The same type in other letters changes nothing without a charset.
  HttpText::ParseContentType("TEXT/html", &mime, &charset, &had_charset,
                             nullptr);
  EXPECT_EQ(charset, "utf-8");
  // A wildcard and an unparsable value are ignored.
  HttpText::ParseContentType("*/*", &mime, &charset, &had_charset, nullptr);
  HttpText::ParseContentType("nonsense", &mime, &charset, &had_charset,
                             nullptr);
  HttpText::ParseContentType("/x", &mime, &charset, &had_charset, nullptr);
  HttpText::ParseContentType("text/", &mime, &charset, &had_charset, nullptr);
  // This covers the four calls since the charset was checked: a wildcard, no slash, an empty type
  // and an empty subtype.
  EXPECT_EQ(mime, "text/html");
  // Another type without a charset clears the earlier one.
  HttpText::ParseContentType("text/plain", &mime, &charset, &had_charset,
                             nullptr);
  EXPECT_EQ(mime, "text/plain");
  EXPECT_EQ(charset, "");
  // The flag stays true from the first call although the charset itself has been cleared.
  EXPECT_TRUE(had_charset);
  // The first charset parameter wins.
  HttpText::ParseContentType("text/plain; charset=A; charset=B", &mime,
                             &charset, &had_charset, nullptr);
  EXPECT_EQ(charset, "a");
}

TEST(HttpTextTest, ParsePartialContentRange) {
  // Both positions are inclusive, so the last must be below the length: 0-99/100 is the whole body
  // and 0-100/100 is refused. An unknown range or length fails too, and a first of -1 marks a row
  // that must fail.
  struct Case {
    const char* value;
    int64_t first, last, length;
  } cases[] = {
      {" Bytes 0-99/100 ", 0, 99, 100},
      {"bytes  5 - 9 / 20", 5, 9, 20},
      {"bytes 0-99/*", -1, -1, -1},
      {"bytes */100", -1, -1, -1},
      {"bytes 10-9/100", -1, -1, -1},
      {"bytes 0-100/100", -1, -1, -1},
      {"items 0-1/2", -1, -1, -1},
      {"bytes -1-2/3", -1, -1, -1},
      {"bytes 0-1", -1, -1, -1},
  };
  for (const Case& c : cases) {
    // No row expects 7, so a failed call must be seen to overwrite all three with -1.
    int64_t first = 7, last = 7, length = 7;
    EXPECT_EQ(HttpText::ParsePartialContentRange(c.value, &first, &last,
                                                 &length),
              c.first != -1)
        << c.value;
    EXPECT_EQ(std::tuple(first, last, length),
              std::tuple(c.first, c.last, c.length))
        << c.value;
  }
}

TEST(HttpTextTest, HasStrongValidators) {
  const uint32_t v11 = HttpText::Version(1, 1);
  const char* date = "Mon, 01 Jan 2024 00:01:00 GMT";
  EXPECT_FALSE(HttpText::HasStrongValidators(HttpText::Version(1, 0),
                                             "\"strong\"", std::nullopt,
                                             std::nullopt));
  EXPECT_TRUE(HttpText::HasStrongValidators(v11, "\"strong\"", std::nullopt,
                                            std::nullopt));
  // A slash inside the tag must not be taken for the weak prefix W/.
  EXPECT_TRUE(HttpText::HasStrongValidators(v11, "\"a/b\"", std::nullopt,
                                            std::nullopt));
  EXPECT_FALSE(HttpText::HasStrongValidators(v11, " W/\"weak\"", std::nullopt,
                                             std::nullopt));
  // The two times can make up for a weak tag: 60 seconds between them are enough, the 59 of the
  // next check are not.
  EXPECT_TRUE(HttpText::HasStrongValidators(
      v11, "W/\"weak\"", "Mon, 01 Jan 2024 00:00:00 GMT", date));
  EXPECT_FALSE(HttpText::HasStrongValidators(
      v11, "W/\"weak\"", "Mon, 01 Jan 2024 00:00:01 GMT", date));
  EXPECT_FALSE(HttpText::HasStrongValidators(v11, std::nullopt, "garbage",
                                             date));
}

TEST(HttpTextTest, ParseAcceptEncoding) {
  using S = std::set<std::string>;
  // The gzip and compress codings bring in their x- twins, and identity is added. A quality of 0
  // drops a coding, and when none is left the set holds just "*". Qualities above 1 or with four
  // decimals fail the whole header.
  struct Case {
    const char* value;
    bool ok;
    S set;
  } cases[] = {
      {"gzip", true, {"gzip", "x-gzip", "identity"}},
      {"GZIP, br;q=0.5, x-compress;q=1.0", true,
       {"gzip", "x-gzip", "br", "compress", "x-compress", "identity"}},
      {"br;q=0, deflate;q=0.001", true, {"deflate", "identity"}},
      {"", true, {"*"}},
      {"br;q=0, gzip;q=0.000", true, {"*"}},
      {"br;q=1.5", false, {}},
      {"br;q=0.0001", false, {}},
      {"br;x=1", false, {}},
      {"br;q=", false, {}},
      {"b r", false, {}},
      {"\"gzip\"", false, {"untouched"}},
  };
  for (const Case& c : cases) {
    S set = {"untouched"};
    EXPECT_EQ(HttpText::ParseAcceptEncoding(c.value, &set), c.ok) << c.value;
    // Only the quoted coding must leave the set untouched; after the other failures its content is
    // left open.
    if (c.ok || c.set == S{"untouched"}) {
      EXPECT_EQ(set, c.set) << c.value;
    }
  }
}

TEST(HttpTextTest, ParseContentEncoding) {
  std::set<std::string> set = {"untouched"};
  // The parsed names replace the set's old content instead of adding to it.
  EXPECT_TRUE(HttpText::ParseContentEncoding(" GZip , br,,", &set));
  EXPECT_EQ(set, (std::set<std::string>{"br", "gzip"}));
  for (const char* bad : {"gzip;q=1", "*", "\"gzip\"", "a=b"}) {
    set = {"untouched"};
    EXPECT_FALSE(HttpText::ParseContentEncoding(bad, &set)) << bad;
    EXPECT_EQ(set, std::set<std::string>{"untouched"}) << bad;
  }
  EXPECT_FALSE(HttpText::ParseContentEncoding("x y", &set));
}

}  // namespace
}  // namespace net
