/*
 * Checks how a response header block is parsed, normalised, queried, edited, merged, filtered,
 * built and logged. Cases build headers from line-based text through a helper, from raw
 * NUL-separated strings, or with the builder, and then compare query results or the exact raw
 * block. In that block a NUL ends each line and one more NUL ends the block, so expected strings
 * with embedded NULs need the s suffix to keep their full length.
 */
#include "net/http/http_response_headers.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/http/http_util.h"

namespace net {
namespace {

using namespace std::string_literals;

// Headers from CRLF-free text with "\n" between lines.
HttpResponseHeaders Parse(std::string_view text) {
  return HttpResponseHeaders(HttpText::JoinRawHeaderBlock(text));
}

// Gathers the values of one header by calling NextValue until it returns nothing. The position
// lives here and moves on with each call, so it has to start at zero for a full walk. The values
// are copied into strings, so the result does not depend on the headers staying alive.
std::vector<std::string> Values(const HttpResponseHeaders& headers,
                                std::string_view name) {
  std::vector<std::string> values;
  size_t position = 0;
  while (auto value = headers.NextValue(&position, name))
    values.emplace_back(*value);
  return values;
}

TEST(HttpResponseHeadersTest, StatusLineNormalisation) {
  // The status line is rewritten to a version the class supports. 1.5, 2.1 and 9.9 become 1.1,
  // while 2.0 stays. 0.9 stays only without headers; with a header line it becomes 1.0. A version
  // without a minor digit, or another protocol word, also gives 1.0. A missing code becomes 200,
  // and text standing where the code should be is dropped. An oversized code keeps its digits in
  // the line, but its number is clamped to 2147483647.
  struct Case {
    std::string input;  // Raw, NUL-separated.
    std::string status_line;
    HttpVersion version;
    int32_t code;
  } cases[] = {
      {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", MakeHttpVersion(1, 1), 200},
      {"HTTP/0.9 200 OK", "HTTP/0.9 200 OK", MakeHttpVersion(0, 9), 200},
      {"HTTP/0.9 200 OK\0Foo: bar\0"s, "HTTP/1.0 200 OK", MakeHttpVersion(1, 0), 200},
      {"HTTP/1.5 200 OK", "HTTP/1.1 200 OK", MakeHttpVersion(1, 1), 200},
      {"HTTP/2.1 200 OK", "HTTP/1.1 200 OK", MakeHttpVersion(1, 1), 200},
      {"HTTP/9.9 200 OK", "HTTP/1.1 200 OK", MakeHttpVersion(1, 1), 200},
      {"HTTP/2.0 200 OK", "HTTP/2.0 200 OK", MakeHttpVersion(2, 0), 200},
      {"http/1.1 200 OK", "HTTP/1.1 200 OK", MakeHttpVersion(1, 1), 200},
      {"HTTP/1.15 404", "HTTP/1.1 404", MakeHttpVersion(1, 1), 404},
      {"HTTP/2 200", "HTTP/1.0 200", MakeHttpVersion(1, 0), 200},
      {"ICY 200 OK", "HTTP/1.0 200 OK", MakeHttpVersion(1, 0), 200},
      {"HTTP/1.1", "HTTP/1.1 200 OK", MakeHttpVersion(1, 1), 200},
      {"HTTP/1.1 ", "HTTP/1.1 200", MakeHttpVersion(1, 1), 200},
      {"HTTP/1.1 OK", "HTTP/1.1 200", MakeHttpVersion(1, 1), 200},
      {"HTTP/1.1   404   Not Found  ", "HTTP/1.1 404 Not Found",
       MakeHttpVersion(1, 1), 404},
      {"HTTP/1.1 200abc", "HTTP/1.1 200 abc", MakeHttpVersion(1, 1), 200},
      {"HTTP/1.1 0099 x", "HTTP/1.1 0099 x", MakeHttpVersion(1, 1), 99},
      {"HTTP/1.1 99999999999 x", "HTTP/1.1 99999999999 x",
       MakeHttpVersion(1, 1), 2147483647},
  };
  for (const Case& c : cases) {
    HttpResponseHeaders headers(c.input);
    EXPECT_EQ(headers.StatusLine(), c.status_line) << c.input;
    EXPECT_EQ(headers.version(), c.version) << c.input;
    EXPECT_EQ(headers.response_code(), c.code) << c.input;
  }
  // Even a block without header lines ends in two NULs: one for the status line, one for the
  // block.
  EXPECT_EQ(HttpResponseHeaders("HTTP/1.1 200 OK").raw_headers(),
            "HTTP/1.1 200 OK\0\0"s);
  EXPECT_EQ(HttpResponseHeaders("HTTP/1.1 404 Not Found").StatusText(),
            "Not Found");
  EXPECT_EQ(HttpResponseHeaders("HTTP/1.1 404").StatusText(), "");
}

TEST(HttpResponseHeadersTest, ListValuesAndLines) {
  // Covers a list split at commas, a cookie that must stay whole, empty members, a line without a
  // colon, and a comma inside quotes. The two x lines differ in case but count as one header.
  const HttpResponseHeaders headers = Parse(
      "HTTP/1.1 200 OK\nCache-Control: no-cache, max-age=5\n"
      "Set-Cookie: a=1, b=2\nX: a, , b\nbad line\nx: \"q,r\", s\n");
  EXPECT_EQ(Values(headers, "cache-control"),
            (std::vector<std::string>{"no-cache", "max-age=5"}));
  EXPECT_EQ(Values(headers, "SET-COOKIE"), std::vector<std::string>{"a=1, b=2"});
  EXPECT_EQ(Values(headers, "x"),
            (std::vector<std::string>{"a", "", "b", "\"q,r\"", "s"}));
  // Joining puts ", " between the lines and leaves the text of each line as it was, empty member
  // included.
  EXPECT_EQ(headers.JoinedValue("x"), "a, , b, \"q,r\", s");
  EXPECT_EQ(headers.JoinedValue("absent"), std::nullopt);
  EXPECT_TRUE(headers.ContainsValue("cache-control", "MAX-AGE=5"));
  // A member has to match as a whole, so the bare directive name does not match max-age=5.
  EXPECT_FALSE(headers.ContainsValue("cache-control", "max-age"));

  std::vector<std::string> lines;
  // Walking by line needs its own position, starting at zero. Unlike the walk by value, it returns
  // a comma list in one piece, and it skips the line that has no colon.
  size_t position = 0;
  std::string_view name, value;
  while (headers.NextLine(&position, &name, &value))
    lines.push_back(std::string(name) + "|" + std::string(value));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Cache-Control|no-cache, max-age=5", "Set-Cookie|a=1, b=2",
                       "X|a, , b", "x|\"q,r\", s"}));
  // The malformed line stays in the block.
  EXPECT_NE(headers.raw_headers().find("bad line"s + '\0'), std::string::npos);
}

TEST(HttpResponseHeadersTest, BodyLengthKeepAliveAndRedirects) {
  // A plus sign, a negative number or trailing letters make the length unknown. In a list the
  // first member counts, so "5, 6" gives 5, and "-0" is accepted as zero.
  struct Length {
    const char* value;
    std::optional<int64_t> length;
  } lengths[] = {{"+5", std::nullopt}, {"-1", std::nullopt}, {"5x", std::nullopt},
                 {"5, 6", 5},          {"-0", 0}};
  for (const Length& c : lengths) {
    EXPECT_EQ(Parse("HTTP/1.1 200 OK\nContent-Length: "s + c.value).BodyLength(),
              c.length)
        << c.value;
  }

  // The default depends on the version: 1.1 stays open unless told to close, 1.0 closes unless
  // told to stay open. Proxy-Connection is heeded as well, and close is found as a later member of
  // a list.
  struct KeepAlive {
    const char* text;
    bool keep_alive;
  } keep_alives[] = {
      {"HTTP/1.0 200 OK\nConnection: Keep-Alive", true},
      {"HTTP/1.0 200 OK", false},
      {"HTTP/1.1 200 OK", true},
      {"HTTP/1.1 200 OK\nconnection: foo, close", false},
      {"HTTP/1.1 200 OK\nProxy-Connection: close", false},
      {"HTTP/0.9 200 OK", false},
  };
  for (const KeepAlive& c : keep_alives)
    EXPECT_EQ(Parse(c.text).IsKeepAlive(), c.keep_alive) << c.text;

  std::string location;
  // An empty Location is passed over, and the next one supplies the target.
  EXPECT_TRUE(Parse("HTTP/1.1 302 Found\nLocation:\nLocation: /b")
                  .RedirectTarget(&location));
  EXPECT_EQ(location, "/b");
  // Bytes outside ASCII come back percent-escaped, here the two UTF-8 bytes C3 A9.
  EXPECT_TRUE(Parse("HTTP/1.1 301 M\nLocation: /\xc3\xa9").RedirectTarget(&location));
  EXPECT_EQ(location, "/%C3%A9");
  // The status decides first: a 200 is not a redirect even when it has a Location.
  EXPECT_FALSE(Parse("HTTP/1.1 200 OK\nLocation: /b").RedirectTarget(nullptr));

  EXPECT_TRUE(Parse("HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked").IsChunked());
  // The chunked coding is ignored under HTTP/1.0.
  EXPECT_FALSE(Parse("HTTP/1.0 200 OK\nTransfer-Encoding: chunked").IsChunked());
}

TEST(HttpResponseHeadersTest, Editing) {
  // The edits build on one another, so every expectation below depends on the steps before it.
  // Moving one changes the later results.
  HttpResponseHeaders headers = Parse(
      "HTTP/1.1 200 OK\nContent-Length: 1000\nCache-Control: max-age=1\nX: y");
  headers.SetStatusLine("HTTP/1.1 206 Partial Content");
  EXPECT_EQ(headers.response_code(), 206);
  EXPECT_EQ(headers.JoinedValue("x"), "y");

  // Both ends of the range count, so 0 to 99 is 99 - 0 + 1 = 100 bytes. The old Content-Length of
  // 1000 is removed and the new lines go to the end; the total survives only in Content-Range.
  headers.ApplyByteRange(0, 99, 1000, /*replace_status=*/true);
  EXPECT_EQ(headers.raw_headers(),
            "HTTP/1.1 206 Partial Content\0Cache-Control: max-age=1\0X: y\0"
            "Content-Range: bytes 0-99/1000\0Content-Length: 100\0\0"s);
  int64_t first, last, length;
  EXPECT_TRUE(headers.PartialContentRange(&first, &last, &length));
  EXPECT_EQ(std::tuple(first, last, length), std::tuple(0, 99, 1000));

  // Put replaces the existing line whatever the case of its name, so one value is left, not two.
  headers.Put("x", "z");
  EXPECT_EQ(Values(headers, "X"), std::vector<std::string>{"z"});
  headers.EraseAll({"CACHE-CONTROL", "x"});
  EXPECT_FALSE(headers.Contains("cache-control"));
  EXPECT_FALSE(headers.Contains("x"));
}

TEST(HttpResponseHeadersTest, RemoveHeaderDropsEveryLineOfThatName) {
  HttpResponseHeaders headers = Parse(
      "HTTP/1.1 200 OK\nSec-Private-State-Token: a\nX: 1\n"
      "sec-private-state-token: b\nSec-Private-State-Token-Lifetime: 60");
  headers.RemoveHeader("SEC-PRIVATE-STATE-TOKEN");
  EXPECT_FALSE(headers.Contains("sec-private-state-token"));
  // A longer name that starts with the removed one stays.
  EXPECT_EQ(headers.JoinedValue("Sec-Private-State-Token-Lifetime"), "60");
  // Lines before, between and after the removed ones keep their order, and the block keeps its
  // closing NUL.
  EXPECT_EQ(headers.raw_headers(),
            "HTTP/1.1 200 OK\0X: 1\0Sec-Private-State-Token-Lifetime: 60\0\0"s);
  // A name that is absent changes nothing.
  headers.RemoveHeader("absent");
  EXPECT_EQ(Values(headers, "x"), std::vector<std::string>{"1"});
}

TEST(HttpResponseHeadersTest, MergeRevalidation) {
  // Content-Length differs on both sides to show that the cached one wins: 10 describes the stored
  // body, 0 the empty 304. The cached status line stays too. X-Content-Type-Options from the
  // answer is not taken over, while B is new and is added.
  HttpResponseHeaders cached = Parse(
      "HTTP/1.1 200 OK\nContent-Length: 10\nCache-Control: max-age=0\nA: 1");
  const HttpResponseHeaders answer = Parse(
      "HTTP/1.1 304 Not Modified\nContent-Length: 0\n"
      "Cache-Control: max-age=60\nX-Content-Type-Options: nosniff\nB: 2");
  cached.MergeRevalidation(answer);
  // The lines taken from the answer come first, followed by the cached lines that were not
  // replaced.
  EXPECT_EQ(cached.raw_headers(),
            "HTTP/1.1 200 OK\0Cache-Control: max-age=60\0B: 2\0"
            "Content-Length: 10\0A: 1\0\0"s);
}

TEST(HttpResponseHeadersTest, FilteredText) {
  const HttpResponseHeaders headers = Parse(
      "HTTP/1.1 200 OK\nSet-Cookie: a=1\nWWW-Authenticate: Basic\n"
      "Connection: close\nTransfer-Encoding: chunked\nContent-Range: bytes 0-1/2\n"
      "Strict-Transport-Security: max-age=1\n"
      "Cache-Control: no-cache=\"Foo, Bar\"\nfoo: 1\nBAR: 2\nKept: yes");
  // 63 sets the six lowest bits, so several filters run at once. The names quoted in
  // no-cache="Foo, Bar" remove the foo and BAR lines in spite of the different case, but the
  // Cache-Control line itself stays.
  EXPECT_EQ(headers.FilteredText(63),
            "HTTP/1.1 200 OK\0Cache-Control: no-cache=\"Foo, Bar\"\0Kept: yes\0\0"s);
  EXPECT_EQ(headers.TextWithoutCookies().find("Set-Cookie"), std::string::npos);
  // Asking for filtered text without a filter is a caller's error and ends the process. The death
  // test runs the call in a child process and matches the message.
  EXPECT_DEATH(headers.FilteredText(kPersistRaw), "no filtering");
}

TEST(HttpResponseHeadersTest, BuilderMatchesParsing) {
  // The builder keeps the version it is given, whereas parsing lowers an unsupported one such as
  // 9.9 to 1.1. The status is tidied to "404 Gone". Header values are stored as passed, with no
  // space added after the colon and the trailing space kept.
  const std::shared_ptr<HttpResponseHeaders> built =
      HttpResponseHeaders::Builder(MakeHttpVersion(3, 0), "  404  Gone ")
          .AddHeader("Cache-Control", " no-cache, max-age=5 ")
          .AddHeader("Set-Cookie", "a=1, b=2")
          .Build();
  EXPECT_EQ(built->raw_headers(),
            "HTTP/3.0 404 Gone\0Cache-Control: no-cache, max-age=5 \0"
            "Set-Cookie:a=1, b=2\0\0"s);
  EXPECT_EQ(built->response_code(), 404);
  EXPECT_EQ(built->version(), MakeHttpVersion(3, 0));
  // The padding kept in the raw block is trimmed when values are read.
  EXPECT_EQ(Values(*built, "cache-control"),
            (std::vector<std::string>{"no-cache", "max-age=5"}));
  EXPECT_EQ(Values(*built, "set-cookie"), std::vector<std::string>{"a=1, b=2"});
}

// Values without a comma: one member each, trimmed, quotes or not.
TEST(HttpResponseHeadersTest, SingleMemberValues) {
  // The builder stores padding untouched, so the trimming seen here happens in NextValue.
  const std::shared_ptr<HttpResponseHeaders> built =
      HttpResponseHeaders::Builder(MakeHttpVersion(1, 1), "200")
          .AddHeader("X", " padded value\t")
          .AddHeader("Set-Cookie", " c=3 ")
          .AddHeader("Y", "  ")
          .AddHeader("Q", "\"open quote")
          .AddHeader("Empty", "")
          .Build();
  // A blank or empty value still yields one empty member, not zero members. A quote that is never
  // closed stays part of the value.
  struct Case {
    const char* name;
    std::vector<std::string> values;
  } cases[] = {
      {"x", {"padded value"}}, {"set-cookie", {"c=3"}}, {"y", {""}},
      {"q", {"\"open quote"}}, {"empty", {""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Values(*built, c.name), c.values) << c.name;
  EXPECT_EQ(Values(Parse("HTTP/1.1 200 OK\nX: \"a b\"\n"), "x"),
            std::vector<std::string>{"\"a b\""});
}

TEST(HttpResponseHeadersTest, TryCreateRefusesNul) {
  // The s suffix carries the inner NUL into the string; without it the literal would stop after
  // "A: b". As NUL separates lines in the raw block, accepting it would split one value into two
  // lines.
  EXPECT_EQ(HttpResponseHeaders::TryCreate("HTTP/1.1 200 OK\r\nA: b\0c\r\n"s),
            nullptr);
  auto headers = HttpResponseHeaders::TryCreate("HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
  ASSERT_NE(headers, nullptr);
  EXPECT_EQ(headers->JoinedValue("a"), "b");
}

TEST(HttpResponseHeadersTest, MediaTypeCharsetAndValidators) {
  std::string mime, charset;
  // The later Content-Type wins, and the charset of the earlier one does not carry over to the new
  // media type.
  Parse("HTTP/1.1 200 OK\nContent-Type: text/html; charset=UTF-8\n"
        "Content-Type: text/plain")
      .MediaTypeAndCharset(&mime, &charset);
  EXPECT_EQ(mime, "text/plain");
  EXPECT_EQ(charset, "");
  EXPECT_TRUE(Parse("HTTP/1.1 200 OK\nETag: \"x\"").HasStrongEntityValidators());
  // The same ETag does not count as strong under HTTP/1.0.
  EXPECT_FALSE(Parse("HTTP/1.0 200 OK\nETag: \"x\"").HasStrongEntityValidators());
}

TEST(HttpResponseHeadersTest, NetLogRedacts) {
  // One line for each treatment: a cookie reduced to its byte count, a plain line logged as it is,
  // and a line with a byte that is not valid UTF-8, which is percent-escaped and marked with a
  // prefix.
  const HttpResponseHeaders headers =
      Parse("HTTP/1.1 200 OK\nSet-Cookie: abc\nA: b, c\nB: caf\xE9");
  const base::DictValue params = headers.NetLogParams(NetLogCaptureMode::kDefault);
  const base::ListValue* lines = base::DictFindList(params, "headers");
  // Stops the test here, because the loop below dereferences the list.
  ASSERT_NE(lines, nullptr);
  std::vector<std::string> texts;
  for (const base::Value& line : *lines) texts.push_back(*base::ValueGetIfString(line));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "HTTP/1.1 200 OK", "Set-Cookie: [3 bytes were stripped]",
                       "A: b, c", "%ESCAPED:\xE2\x80\x8B B: caf%E9"}));
}

}  // namespace
}  // namespace net
