/*
 * Feeds hand-made headers, handshake records and protocol lists to the report helpers and compares
 * the results exactly. Both report tests build from one input twice, first without raw-header
 * access and then with it, so the flag alone accounts for the difference. Header names in unusual
 * case check that hiding ignores case while the reported spelling is kept.
 */
#include "services/network/websocket/websocket_handshake_reports.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http/http_response_headers.h"

namespace network {
namespace {

// Keeps order, spelling and repeats, so comparing the result checks all three.
std::vector<std::string> Names(const std::vector<HeaderPair>& headers) {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

// Nine pairs go in and four headers come out. "Proxy-Authorization" and "Host" are well formed but
// not settable by scripts, the last two pairs fail the name or value check, and the two "X-Custom"
// pairs become one.
TEST(WebSocketExtraHeadersTest, CookieAndUserAgentPassProxyAuthorizationIsDropped) {
  net::HttpRequestHeaders headers = FilterExtraRequestHeaders({
      {"Cookie", "a=1"},
      {"User-Agent", "agent"},
      {"cookie2", "b"},
      {"Proxy-Authorization", "Basic eDp5"},
      {"Host", "elsewhere"},
      {"X-Custom", "one"},
      {"X-Custom", "two"},
      {"Bad Name", "v"},
      {"X-Bad-Value", "a\r\nb"},
  });
  std::vector<std::string> names;
  std::vector<std::string> values;
  net::HttpRequestHeaders::Cursor cursor(headers);
  while (cursor.Advance()) {
    names.push_back(cursor.name());
    values.push_back(cursor.value());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Cookie", "User-Agent", "cookie2",
                                             "X-Custom"}));
  // "X-Custom" is the last header left, so the last value shows that the later pair won.
  EXPECT_EQ(values.back(), "two");
}

TEST(WebSocketHandshakeReportTest, RequestReportHidesCookieWithoutRawAccess) {
  net::WebSocketHandshakeRequestInfo request;
  request.url = url::CanonicalURL("ws://127.0.0.1:8080/chat?room=1");
  request.headers.Put("Host", "127.0.0.1:8080");
  // Capitals check that the cookie match folds case; "cookie2" below is a different name and must
  // stay visible.
  request.headers.Put("COOKIE", "secret=1");
  request.headers.Put("cookie2", "kept");

  HandshakeRequestReport hidden = BuildHandshakeRequestReport(request, false);
  EXPECT_EQ(Names(hidden.headers),
            (std::vector<std::string>{"Host", "cookie2"}));
  // The whole text is compared, so a leftover cookie line or a missing final blank line would
  // fail. The request line carries the full URL, not only the path.
  EXPECT_EQ(hidden.headers_text,
            "GET ws://127.0.0.1:8080/chat?room=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:8080\r\ncookie2: kept\r\n\r\n");

  HandshakeRequestReport raw = BuildHandshakeRequestReport(request, true);
  EXPECT_EQ(Names(raw.headers),
            (std::vector<std::string>{"Host", "COOKIE", "cookie2"}));
  EXPECT_NE(raw.headers_text.find("COOKIE: secret=1\r\n"), std::string::npos);
}

TEST(WebSocketHandshakeReportTest, ResponseReportHidesSetCookieWithoutRawAccess) {
  net::WebSocketHandshakeResponseInfo response;
  response.url = url::CanonicalURL("ws://127.0.0.1:8080/chat");
  response.remote_endpoint =
      net::IPEndPoint(net::IPAddress(127, 0, 0, 1), 8080);
  // Three of the five header lines are ones to hide, placed between the two that must remain, so
  // the loop has to carry on after a skipped line.
  response.headers = net::HttpResponseHeaders::TryCreate(
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "set-COOKIE: a=1\r\n"
      "Set-Cookie2: b=2\r\n"
      "Clear-Site-Data: \"cookies\"\r\n"
      "Connection: Upgrade\r\n\r\n");
  // Null headers would send the builder down its early return, and the checks below would then
  // fail for the wrong reason.
  ASSERT_TRUE(response.headers);

  HandshakeResponseReport hidden =
      BuildHandshakeResponseReport(response, false, "chat", "");
  EXPECT_EQ(hidden.status_code, 101);
  EXPECT_EQ(hidden.http_version.major, 1);
  EXPECT_EQ(hidden.http_version.minor, 1);
  EXPECT_EQ(hidden.status_text, "Switching Protocols");
  EXPECT_EQ(hidden.selected_protocol, "chat");
  EXPECT_EQ(Names(hidden.headers),
            (std::vector<std::string>{"Upgrade", "Connection"}));
  EXPECT_EQ(hidden.headers_text,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\n\r\n");

  HandshakeResponseReport raw =
      BuildHandshakeResponseReport(response, true, "", "");
  EXPECT_EQ(raw.headers.size(), 5u);
}

// The refused names cover an empty string, a space, separators, a byte above 0x7E and a control
// character. The last case holds the punctuation a token may contain. "b", "a", "b" has its repeat
// apart, so comparing neighbours in the given order would miss it.
TEST(WebSocketSubProtocolsTest, TokensWithoutRepeatsPass) {
  const struct {
    std::vector<std::string> protocols;
    bool valid;
  } kCases[] = {
      {{}, true},
      {{"chat", "Chat"}, true},
      {{"chat", "superchat"}, true},
      {{"chat", "chat"}, false},
      {{"b", "a", "b"}, false},
      {{""}, false},
      {{"two words"}, false},
      {{"a,b"}, false},
      {{"a/b"}, false},
      {{"caf\xC3\xA9"}, false},
      {{"tab\t"}, false},
      {{"!#$%&'*+-.^_`|~"}, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsValidSubProtocolList(c.protocols), c.valid)
        << testing::PrintToString(c.protocols);
  }
}

}  // namespace
}  // namespace network
