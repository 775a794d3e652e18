/*
 * Drives HttpRequestParser directly with request heads held in memory, without a socket or a
 * server. A table of single inputs checks the result each one gives; the other tests look at the
 * request that is filled in, at parsing resumed as a head grows, and at the size limit. A parser
 * holds on to a final result until Reset, so unrelated inputs need a new parser or a Reset between
 * them.
 */
#include "net/server/http_request_parser.h"

#include <string>

#include "gtest/gtest.h"

namespace net {
namespace {

using Result = HttpRequestParser::Result;

struct ParseCase {
  const char* name;
  // A std::string rather than a C string, so that the cases with a NUL byte can give their length
  // and keep what follows it.
  std::string input;
  Result result;
};

// Which failure is expected depends on how far the parse got: the line feed that ends the request
// line switches it from kBadRequestLine to kBadHeader. In "xyz\r\n\r\n" the carriage return comes
// while the method is still being read, hence kBadRequestLine.
TEST(HttpRequestParserTest, AcceptsAndRejectsRequestHeads) {
  const ParseCase cases[] = {
      {"minimal", "GET / HTTP/1.1\r\n\r\n", Result::kComplete},
      // One rule for every line: it ends with a carriage return and a line
      // feed, and a bare line feed is refused wherever it comes.
      {"bare line feed after the request line",
       "GET / HTTP/1.1\nHost: a\r\n\r\n", Result::kBadRequestLine},
      {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\r\n",
       Result::kBadRequestLine},
      {"bare line feed after a header", "GET / HTTP/1.1\r\nHost: a\n\r\n",
       Result::kBadHeader},
      {"bare line feed hiding a header",
       "GET / HTTP/1.1\r\nX-A: a\nContent-Length: 5\r\n\r\n",
       Result::kBadHeader},
      {"empty line of a bare line feed", "GET / HTTP/1.1\r\nHost: a\r\n\n",
       Result::kBadHeader},
      {"empty request line", "\r\n\r\n", Result::kBadRequestLine},
      {"garbage", "xyz\r\n\r\n", Result::kBadRequestLine},
      {"two spaces after the method", "GET  / HTTP/1.1\r\n\r\n",
       Result::kBadRequestLine},
      {"older protocol", "GET / HTTP/1.0\r\n\r\n", Result::kError},
      {"lower-case protocol", "GET / http/1.1\r\n\r\n", Result::kError},
      {"nul byte", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19),
       Result::kBadRequestLine},
      {"space inside a name", "GET / HTTP/1.1\r\nA b: c\r\n\r\n",
       Result::kBadHeader},
      // A line without its colon is refused, not taken for the empty line
      // that ends the headers.
      {"header line without a colon", "GET / HTTP/1.1\r\nHost\r\n\r\n",
       Result::kBadHeader},
      {"colonless line after a header",
       "GET / HTTP/1.1\r\nHost: a\r\nX-Smuggled\r\n\r\n", Result::kBadHeader},
      {"colonless line ended by a line feed", "GET / HTTP/1.1\r\nHost\n\r\n",
       Result::kBadHeader},
      {"name and blanks without a colon", "GET / HTTP/1.1\r\nHost \r\n\r\n",
       Result::kBadHeader},
      {"nul byte in a header",
       std::string("GET / HTTP/1.1\r\nA: \0\r\n\r\n", 24), Result::kBadHeader},
      {"carriage return twice", "GET / HTTP/1.1\r\nA: b\r\n\r\r\n",
       Result::kBadHeader},
      // Forms a proxy in front may read differently, and so smuggle a
      // request past it: refused, never taken for another header.
      {"space before the colon", "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n",
       Result::kBadHeader},
      {"tab before the colon", "GET / HTTP/1.1\r\nHost\t: a\r\n\r\n",
       Result::kBadHeader},
      {"empty name", "GET / HTTP/1.1\r\n: a\r\n\r\n", Result::kBadHeader},
      {"blanks and no name", "GET / HTTP/1.1\r\n : a\r\n\r\n",
       Result::kBadHeader},
      {"continuation line", "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n",
       Result::kBadHeader},
      {"continuation line after a tab",
       "GET / HTTP/1.1\r\nX-A: a\r\n\tb: c\r\n\r\n", Result::kBadHeader},
      {"control character in a name",
       "GET / HTTP/1.1\r\nContent-Length\x0b: 5\r\n\r\n", Result::kBadHeader},
      {"delete in a name", "GET / HTTP/1.1\r\nX\x7f: a\r\n\r\n",
       Result::kBadHeader},
      {"delimiter in a name", "GET / HTTP/1.1\r\nX(y): a\r\n\r\n",
       Result::kBadHeader},
      {"8-bit byte in a name", "GET / HTTP/1.1\r\nX\xe9: a\r\n\r\n",
       Result::kBadHeader},
      {"every token character in a name",
       "GET / HTTP/1.1\r\n!#$%&'*+-.^_`|~09azAZ: a\r\n\r\n", Result::kComplete},
      {"headers not finished", "GET / HTTP/1.1\r\nHost: a\r\n",
       Result::kIncomplete},
      {"request line not finished", "GET /sta", Result::kIncomplete},
  };
  for (const ParseCase& c : cases) {
    HttpRequestParser parser;
    EXPECT_EQ(c.result, parser.ParseHeaders(c.input)) << c.name;
  }
}

TEST(HttpRequestParserTest, FillsTheRequest) {
  const std::string head =
      "POST /session/1/url?x=y HTTP/1.1\r\n"
      "Host: localhost:9515\r\n"
      "X-Value:  padded \r\n"
      "Accept: a\r\n"
      "accept: b\r\n"
      "Colon: c:d\r\n"
      "\r\n";
  HttpRequestParser parser;
  // The four bytes of "body" are offered too, but the parse stops at the line feed of the empty
  // line, so header_size() is the head's length and request.data stays empty.
  ASSERT_EQ(Result::kComplete, parser.ParseHeaders(head + "body"));
  EXPECT_EQ(head.size(), parser.header_size());
  const ServerRequest& request = parser.request();
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/session/1/url?x=y", request.path);
  // The parser lower-cases names before storing them, so "Host" is found as "host", and "Accept"
  // and "accept" join into one value below.
  EXPECT_EQ("localhost:9515", request.GetHeaderValue("host"));
  // Leading blanks go, trailing ones stay.
  EXPECT_EQ("padded ", request.GetHeaderValue("x-value"));
  EXPECT_EQ("a,b", request.GetHeaderValue("accept"));
  EXPECT_EQ("c:d", request.GetHeaderValue("colon"));
  EXPECT_EQ("", request.data);
}

TEST(HttpRequestParserTest, TrimsEveryAsciiBlankBeforeAValueOnly) {
  HttpRequestParser parser;
  ASSERT_EQ(Result::kComplete,
            parser.ParseHeaders(
                "GET / HTTP/1.1\r\nX-A:\v\f \tv\v w \r\n\r\n"));
  // Four blanks go from the front: \v, \f, space and tab. Trimming stops at the first "v", so the
  // vertical tab and the spaces after it stay.
  EXPECT_EQ("v\v w ", parser.request().GetHeaderValue("x-a"));
}

TEST(HttpRequestParserTest, ResumesAcrossReadsWithTheSameResult) {
  const std::string head =
      "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nA: 1\r\nA: 2\r\n\r\n";
  HttpRequestParser whole;
  ASSERT_EQ(Result::kComplete, whole.ParseHeaders(head));
  HttpRequestParser trickled;
  // Each call sees the same bytes plus one more, up to all but the last line feed, without which
  // the head is incomplete.
  for (size_t size = 1; size < head.size(); ++size) {
    ASSERT_EQ(Result::kIncomplete,
              trickled.ParseHeaders(std::string_view(head).substr(0, size)))
        << size;
  }
  ASSERT_EQ(Result::kComplete, trickled.ParseHeaders(head));
  EXPECT_EQ(whole.header_size(), trickled.header_size());
  EXPECT_EQ(whole.request().path, trickled.request().path);
  EXPECT_EQ(whole.request().headers, trickled.request().headers);
  // Had a resumed call taken an earlier header again, its value would be repeated here.
  EXPECT_EQ("1,2", trickled.request().GetHeaderValue("a"));

  trickled.Reset();
  // Without the Reset this would return the kept kComplete and never look at "PUT".
  EXPECT_EQ(Result::kIncomplete, trickled.ParseHeaders("PUT"));
  EXPECT_TRUE(trickled.request().headers.empty());
}

TEST(HttpRequestParserTest, BoundsTheHeaderSection) {
  std::string head = "GET / HTTP/1.1\r\nX: ";
  // The prefix is 19 bytes, so the value runs past the limit and the parse fails at offset 65536,
  // although no byte is malformed.
  head.append(HttpRequestParser::kMaxHeaderSize, 'a');
  HttpRequestParser parser;
  EXPECT_EQ(Result::kError, parser.ParseHeaders(head));

  // Just inside the bound is fine.
  std::string fits = "GET / HTTP/1.1\r\nX: ";
  // 19 bytes of prefix, 65513 of value and 4 of line ends make exactly 65536; the last line feed,
  // at offset 65535, is still accepted.
  fits.append(HttpRequestParser::kMaxHeaderSize - fits.size() - 4, 'a');
  fits += "\r\n\r\n";
  HttpRequestParser second;
  EXPECT_EQ(Result::kComplete, second.ParseHeaders(fits));
}

}  // namespace
}  // namespace net
