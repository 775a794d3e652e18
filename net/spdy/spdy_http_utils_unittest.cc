#include "net/spdy/spdy_http_utils.h"

#include <string>
#include <vector>

#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"

namespace net {
namespace {

std::vector<Http2HeaderBlock::Entry> Entries(const Http2HeaderBlock& block) {
  return {block.begin(), block.end()};
}

HttpRequestInfo Request(std::string url, std::string method = "GET") {
  HttpRequestInfo info;
  info.url = url::CanonicalURL(url);
  info.method = std::move(method);
  return info;
}

TEST(SpdyHttpUtilsTest, RequestPseudoHeaders) {
  struct Case {
    const char* url;
    const char* method;
    std::vector<Http2HeaderBlock::Entry> expected;
  };
  const Case cases[] = {
      {"https://h.test/a?b#frag",
       "GET",
       {{":method", "GET"},
        {":authority", "h.test"},
        {":scheme", "https"},
        {":path", "/a?b"}}},
      {"https://h.test:8443/",
       "GET",
       {{":method", "GET"},
        {":authority", "h.test:8443"},
        {":scheme", "https"},
        {":path", "/"}}},
      {"https://h.test/x",
       "CONNECT",
       {{":method", "CONNECT"}, {":authority", "h.test:443"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Http2HeaderBlock block;
    RequestToHttp2Headers(Request(c.url, c.method), std::nullopt,
                          HttpRequestHeaders(), &block);
    EXPECT_EQ(c.expected, Entries(block));
  }
}

HttpRequestHeaders HopByHopAndOthers() {
  HttpRequestHeaders headers;
  for (const char* name : {"Host", "Connection", "Proxy-Connection",
                           "Transfer-Encoding", "Upgrade", "User-Agent"}) {
    headers.Put(name, "v");
  }
  return headers;
}

TEST(SpdyHttpUtilsTest, ConnectionSpecificHeadersAreDropped) {
  Http2HeaderBlock block;
  RequestToHttp2Headers(Request("https://h.test/"), std::nullopt,
                        HopByHopAndOthers(), &block);
  EXPECT_EQ((std::vector<Http2HeaderBlock::Entry>{{":method", "GET"},
                                                 {":authority", "h.test"},
                                                 {":scheme", "https"},
                                                 {":path", "/"},
                                                 {"upgrade", "v"},
                                                 {"user-agent", "v"}}),
            Entries(block));

  Http2HeaderBlock websocket;
  RequestToHttp2HeadersForWebSocket(url::CanonicalURL("wss://h.test:444/c?d"),
                                    HopByHopAndOthers(), &websocket);
  EXPECT_EQ((std::vector<Http2HeaderBlock::Entry>{{":method", "CONNECT"},
                                                 {":authority", "h.test:444"},
                                                 {":scheme", "https"},
                                                 {":path", "/c?d"},
                                                 {":protocol", "websocket"},
                                                 {"user-agent", "v"}}),
            Entries(websocket));
}

TEST(SpdyHttpUtilsTest, PriorityHeader) {
  struct Case {
    NetRequestPriority priority;
    bool incremental;
    const char* expected;  // null: no header
  };
  const Case cases[] = {
      {NetRequestPriority::HIGHEST, false, "u=0"},
      {NetRequestPriority::MEDIUM, false, "u=1"},
      {NetRequestPriority::MEDIUM, true, "u=1, i"},
      {NetRequestPriority::LOW, false, "u=2"},
      {NetRequestPriority::LOWEST, true, "i"},
      {NetRequestPriority::LOWEST, false, nullptr},
      {NetRequestPriority::THROTTLED, false, "u=5"},
  };
  for (const Case& c : cases) {
    HttpRequestInfo info = Request("https://h.test/");
    info.priority_incremental = c.incremental;
    Http2HeaderBlock block;
    RequestToHttp2Headers(info, c.priority, HttpRequestHeaders(), &block);
    const std::string* value = block.Find("priority");
    if (!c.expected) {
      EXPECT_EQ(nullptr, value);
    } else {
      ASSERT_NE(nullptr, value);
      EXPECT_EQ(c.expected, *value);
      EXPECT_EQ("priority", std::prev(block.end())->first);
    }
  }
  // The caller's own field wins.
  HttpRequestHeaders own;
  own.Put("Priority", "u=6");
  Http2HeaderBlock block;
  RequestToHttp2Headers(Request("https://h.test/"), NetRequestPriority::HIGHEST,
                        own, &block);
  EXPECT_EQ("u=6", *block.Find("priority"));
  EXPECT_EQ(5u, block.size());
}

TEST(SpdyHttpUtilsTest, ExtendedConnectOrder) {
  Http2HeaderBlock block;
  HttpRequestHeaders headers;
  headers.Put("Origin", "https://o.test");
  RequestToHttp2HeadersForExtendedConnect(
      Request("https://h.test/chat?x", "CONNECT"), NetRequestPriority::MEDIUM,
      "websocket", headers, &block);
  EXPECT_EQ((std::vector<Http2HeaderBlock::Entry>{
                {":scheme", "https"},
                {":path", "/chat?x"},
                {":protocol", "websocket"},
                {":method", "CONNECT"},
                {":authority", "h.test"},
                {"origin", "https://o.test"},
                {"priority", "u=1"}}),
            Entries(block));
}

Http2HeaderBlock Block(std::vector<Http2HeaderBlock::Entry> entries) {
  Http2HeaderBlock block;
  for (const auto& [name, value] : entries) block.Insert(name, value);
  return block;
}

// Both builders give the same response and refuse the same blocks.
TEST(SpdyHttpUtilsTest, ResponseConversion) {
  for (const bool use_builder : {false, true}) {
    SCOPED_TRACE(use_builder ? "builder" : "text");
    base::ScopedFeatureStateForTesting feature(
        "SpdyHeadersToHttpResponseUseBuilder", use_builder);
    HttpResponseInfo response;
    ASSERT_EQ(OK, Http2HeadersToResponse(
                      Block({{":status", "404"},
                             {"set-cookie", std::string("a\0b", 3)},
                             {"location", std::string("/x\0 /x", 6)}}),
                      &response));
    EXPECT_TRUE(response.was_fetched_via_spdy);
    ASSERT_TRUE(response.headers);
    EXPECT_EQ(404, response.headers->response_code());
    // Each NUL-separated piece is a header line of its own; the normalized
    // form joins the lines of one name.
    EXPECT_EQ("a, b", *response.headers->GetNormalizedHeader("set-cookie"));
    EXPECT_EQ("/x, /x", *response.headers->GetNormalizedHeader("location"));

    struct Failure {
      Http2HeaderBlock block;
      NetError error;
    };
    const Failure failures[] = {
        {Block({{"content-type", "text/html"}}), ERR_INCOMPLETE_HTTP2_HEADERS},
        {Block({{":status", "302"}, {"location", std::string("/x\0/y", 5)}}),
         ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION},
        // Every value is compared with the first, not only the second.
        {Block({{":status", "302"},
                {"location", std::string("/x\0 /x\0/y", 9)}}),
         ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION},
        // Each NUL-separated piece is a value of its own, even when a quote
        // is left open across the separator.
        {Block({{":status", "302"},
                {"location", std::string("\"/x\0/y\"", 7)}}),
         ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION},
        // The check holds whatever the status.
        {Block({{":status", "200"},
                {"location", std::string("/x\0/y", 5)}}),
         ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION},
    };
    for (const Failure& f : failures) {
      HttpResponseInfo untouched;
      EXPECT_EQ(f.error, Http2HeadersToResponse(f.block, &untouched));
      EXPECT_FALSE(untouched.headers);
      EXPECT_FALSE(untouched.was_fetched_via_spdy);
    }
  }
}

TEST(SpdyHttpUtilsTest, NetLogForms) {
  Http2HeaderBlock block = Block({{":status", "200"},
                                  {"cookie", "secret"},
                                  {"www-authenticate", "Bearer realm=\"x\""},
                                  {"proxy-authenticate", "Basic realm=\"y\""}});
  base::DictValue params =
      HttpHeaderBlockNetLogParams(block, NetLogCaptureMode::kDefault);
  const base::ListValue* list = base::DictFindList(params, "headers");
  ASSERT_NE(nullptr, list);
  std::vector<std::string> lines;
  for (const base::Value& line : *list) {
    lines.push_back(base::ValueGetString(line));
  }
  EXPECT_EQ((std::vector<std::string>{
                ":status: 200", "cookie: [6 bytes were stripped]",
                "www-authenticate: Bearer [9 bytes were stripped]",
                "proxy-authenticate: Basic realm=\"y\""}),
            lines);
  base::DictValue sensitive =
      HttpHeaderBlockNetLogParams(block, NetLogCaptureMode::kIncludeSensitive);
  auto line = base::DictFindList(sensitive, "headers")->begin();
  ++line;
  EXPECT_EQ("cookie: secret", base::ValueGetString(*line));

  EXPECT_EQ("[3 bytes were stripped]",
            ElideGoAwayDebugDataForNetLog(NetLogCaptureMode::kDefault, "abc"));
  EXPECT_EQ("abc", ElideGoAwayDebugDataForNetLog(
                       NetLogCaptureMode::kIncludeSensitive, "abc"));
}

}  // namespace
}  // namespace net
