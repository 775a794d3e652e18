/*
 * Moves handshake data between the endpoint and its client: it filters the extra headers a client
 * supplies, copies the finished request and response into reports, and checks sub-protocol lists.
 * Each report holds its headers twice, as pairs and as text. One loop fills both forms, so a
 * cookie header left out of one is missing from the other too. The functions keep no state between
 * calls.
 */
#include "services/network/websocket/websocket_handshake_reports.h"

#include <algorithm>

#include "base/strings/string_util.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"

namespace network {

namespace {

// Only `name` is folded, so `lower` must already be lowercase or nothing matches.
bool NameIs(std::string_view name, std::string_view lower) {
  return base::LowercaseAscii(name) == lower;
}

bool IsSubProtocolToken(std::string_view protocol) {
  if (protocol.empty()) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  for (char c : protocol) {
    // As an unsigned value a byte such as 0xC3 reads as 195 and fails the upper bound. The range
    // leaves out space, control characters and DEL.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E) return false;
    if (kSeparators.find(c) != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

net::HttpRequestHeaders FilterExtraRequestHeaders(
    const std::vector<HeaderPair>& extra_headers) {
  net::HttpRequestHeaders headers;
  for (const auto& [name, value] : extra_headers) {
    // A bad pair is skipped and the rest still go on. A value with a line break could otherwise
    // start a header line of its own.
    if (!net::HttpRequestHeaders::IsValidHeaderName(name) ||
        !net::HttpRequestHeaders::IsValidHeaderValue(value)) {
      continue;
    }
    if (net::HttpText::IsScriptSettableHeader(name, value) ||
        NameIs(name, "user-agent") || NameIs(name, "cookie") ||
        NameIs(name, "cookie2")) {
      headers.Put(name, value);
    }
  }
  return headers;
}

HandshakeRequestReport BuildHandshakeRequestReport(
    const net::WebSocketHandshakeRequestInfo& request,
    bool raw_headers_visible) {
  HandshakeRequestReport report;
  report.url = request.url;
  report.headers_text = "GET " + request.url.spec() + " HTTP/1.1\r\n";
  net::HttpRequestHeaders::Cursor cursor(request.headers);
  while (cursor.Advance()) {
    if (!raw_headers_visible && NameIs(cursor.name(), "cookie")) continue;
    report.headers.emplace_back(cursor.name(), cursor.value());
    report.headers_text += cursor.name() + ": " + cursor.value() + "\r\n";
  }
  report.headers_text += "\r\n";
  return report;
}

HandshakeResponseReport BuildHandshakeResponseReport(
    const net::WebSocketHandshakeResponseInfo& response,
    bool raw_headers_visible, std::string selected_protocol,
    std::string extensions) {
  HandshakeResponseReport report;
  report.url = response.url;
  report.remote_endpoint = response.remote_endpoint;
  report.selected_protocol = std::move(selected_protocol);
  report.extensions = std::move(extensions);
  const net::HttpResponseHeaders* headers = response.headers.get();
  // With no parsed headers the version and status code stay 0 and the text is just the closing
  // blank line; the fields set above are still reported.
  if (!headers) {
    report.headers_text = "\r\n";
    return report;
  }
  // The major version sits in the upper 16 bits and the minor in the lower: 0x00010001 gives 1 and
  // 1.
  report.http_version.major = static_cast<uint16_t>(headers->version() >> 16);
  report.http_version.minor =
      static_cast<uint16_t>(headers->version() & 0xFFFF);
  report.status_code = headers->response_code();
  const std::string status_line = headers->StatusLine();
  // The reason phrase starts after the second space. In "HTTP/1.1 101 Switching Protocols" the
  // spaces are at 8 and 12, so the text is taken from 13; without a second space it stays empty.
  const size_t first_space = status_line.find(' ');
  const size_t second_space = first_space == std::string::npos
                                  ? std::string::npos
                                  : status_line.find(' ', first_space + 1);
  if (second_space != std::string::npos) {
    report.status_text = status_line.substr(second_space + 1);
  }
  report.headers_text = status_line + "\r\n";
  size_t position = 0;
  std::string_view name;
  std::string_view value;
  while (headers->NextLine(&position, &name, &value)) {
    if (!raw_headers_visible && net::IsCookieHeaderName(name)) continue;
    report.headers.emplace_back(std::string(name), std::string(value));
    report.headers_text.append(name).append(": ").append(value).append("\r\n");
  }
  report.headers_text += "\r\n";
  return report;
}

bool IsValidSubProtocolList(const std::vector<std::string>& protocols) {
  if (!std::all_of(protocols.begin(), protocols.end(), [](const auto& p) {
        return IsSubProtocolToken(p);
      })) {
    return false;
  }
  // Sorting a copy puts equal names side by side and leaves the caller's order alone: b, a, b
  // becomes a, b, b and is refused. An empty list passes both tests.
  std::vector<std::string> sorted = protocols;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace network
