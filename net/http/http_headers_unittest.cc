// Request header order and replacement; the media type and body length that
// response readers rely on; connection protocol families.

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "net/http/http_connection_info.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace net {
namespace {

// A status line with no fields, so a test's headers are just those it appends.
std::string OkBlock() { return HttpText::JoinRawHeaderBlock("HTTP/1.1 200 OK"); }

// The second Put differs from the first only in case: it changes the value to "b" but keeps the
// earlier spelling "Accept" and its first position.
TEST(HttpRequestHeadersTest, PutReplacesFirstMatchAnyCaseAndKeepsOrder) {
  HttpRequestHeaders headers;
  headers.Put("Accept", "a");
  headers.Put("User-Agent", "u");
  headers.Put("accept", "b");
  headers.Put("X-New", "n");
  const HttpRequestHeaders::HeaderVector expected = {
      {"Accept", "b"}, {"User-Agent", "u"}, {"X-New", "n"}};
  EXPECT_EQ(headers.headers(), expected);
  EXPECT_EQ(headers.GetHeader("ACCEPT"), "b");
  EXPECT_EQ(headers.GetHeader("Missing"), std::nullopt);
}

TEST(HttpRequestHeadersTest, Validity) {
  EXPECT_TRUE(HttpRequestHeaders::IsValidHeaderName("Content-Type"));
  EXPECT_FALSE(HttpRequestHeaders::IsValidHeaderName(""));
  EXPECT_FALSE(HttpRequestHeaders::IsValidHeaderName("Bad Name"));
  EXPECT_FALSE(HttpRequestHeaders::IsValidHeaderName("a:b"));
  EXPECT_TRUE(HttpRequestHeaders::IsValidHeaderValue("*"));
  EXPECT_FALSE(HttpRequestHeaders::IsValidHeaderValue("a\r\nX: y"));
  // The length 3 is passed because a plain C string would end at the NUL and test only "a".
  EXPECT_FALSE(HttpRequestHeaders::IsValidHeaderValue(std::string("a\0b", 3)));
  HttpRequestHeaders headers;
  // The death test runs the call in a child process, so this process carries on after the failed
  // check.
  EXPECT_DEATH(headers.Put("a b", "x"), "bad header name");
}

TEST(HttpResponseHeadersTest, MediaType) {
  struct Case {
    // nullopt leaves the header out altogether, while "" appends it with an empty value; both must
    // give no media type.
    std::optional<std::string> content_type;
    std::optional<std::string> expected;
  } const kCases[] = {
      {"application/dns-message", "application/dns-message"},
      {"Application/DNS-Message; charset=utf-8", "application/dns-message"},
      {"  text/html ;q=1", "text/html"},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"/x", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : kCases) {
    HttpResponseHeaders headers(OkBlock());
    // An unrelated field comes first, so the lookup has to go by name rather than position.
    headers.Append("Server", "s");
    if (c.content_type) headers.Append("Content-Type", *c.content_type);
    std::string media_type;
    const bool found = headers.MediaType(&media_type);
    EXPECT_EQ(found, c.expected.has_value()) << c.content_type.value_or("none");
    if (found) {
      EXPECT_EQ(media_type, *c.expected);
    }
  }
}

// A length that can't be read as a plain non-negative number gives nullopt, not 0, so it stays
// distinct from a declared empty body. The 20-digit case exceeds int64_t and must not be clamped
// or wrapped.
TEST(HttpResponseHeadersTest, BodyLength) {
  struct Case {
    const char* content_length;
    std::optional<int64_t> expected;
  } const kCases[] = {
      {"0", 0},
      {"65535", 65535},
      {" 12 ", 12},
      {"+12", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : kCases) {
    HttpResponseHeaders headers(OkBlock());
    // The odd spelling checks that the field is found whatever its case.
    headers.Append("content-LENGTH", c.content_length);
    EXPECT_EQ(headers.BodyLength(), c.expected) << c.content_length;
  }
  EXPECT_EQ(HttpResponseHeaders(OkBlock()).BodyLength(), std::nullopt);
}

TEST(HttpConnectionInfoTest, Families) {
  using F = HttpConnectionFamily;
  // Only the first ten of the 43 elements are listed. The rest are zero-initialized, which is
  // kHttp1, so the loop must not read them and expects kQuic from 10 on.
  const F expected[kMaxConnectionProtocol + 1] = {
      F::kOther, F::kHttp1, F::kHttp2, F::kHttp2, F::kHttp2, F::kQuic,
      F::kHttp2, F::kHttp2, F::kHttp1, F::kHttp1};
  for (int32_t value = 0; value <= kMaxConnectionProtocol; ++value) {
    const F want = value < 10 ? expected[value] : F::kQuic;
    EXPECT_EQ(ConnectionProtocolFamily(value), want) << value;
  }
  // 43 is the first value past the range, where the function stops the process instead of
  // returning a family.
  EXPECT_DEATH(ConnectionProtocolFamily(kMaxConnectionProtocol + 1),
               "unknown connection protocol");
}

}  // namespace
}  // namespace net
