// The request and response reports a WebSocket endpoint sends its handshake
// client, the filter for the client's extra request headers and the checks
// the factory runs on a connection request.

#ifndef SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_HANDSHAKE_REPORTS_H_
#define SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_HANDSHAKE_REPORTS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/ip_endpoint.h"
#include "net/http/http_request_headers.h"
#include "net/websockets/client/websocket_handshake_info.h"
#include "url/canonical_url.h"

namespace network {

using HeaderPair = std::pair<std::string, std::string>;

struct HandshakeRequestReport {
  url::CanonicalURL url;
  std::vector<HeaderPair> headers;
  std::string headers_text;
};

struct HandshakeResponseReport {
  url::CanonicalURL url;
  struct {
    uint16_t major = 0;
    uint16_t minor = 0;
  } http_version;
  int32_t status_code = 0;
  std::string status_text;
  net::IPEndPoint remote_endpoint;
  std::vector<HeaderPair> headers;
  std::string headers_text;
  std::string selected_protocol;
  std::string extensions;
};

// The client's extra headers that go on the opening handshake: valid names
// and values that scripts may set, plus "User-Agent", "Cookie" and
// "cookie2". A later header of one name replaces an earlier one; the rest
// are dropped.
net::HttpRequestHeaders FilterExtraRequestHeaders(
    const std::vector<HeaderPair>& extra_headers);

// Without raw-header access a "Cookie" request header is left out.
HandshakeRequestReport BuildHandshakeRequestReport(
    const net::WebSocketHandshakeRequestInfo& request,
    bool raw_headers_visible);

// Without raw-header access "Set-Cookie", "Set-Cookie2" and
// "Clear-Site-Data" are left out.
HandshakeResponseReport BuildHandshakeResponseReport(
    const net::WebSocketHandshakeResponseInfo& response,
    bool raw_headers_visible, std::string selected_protocol,
    std::string extensions);

// Each sub-protocol a non-empty token, none repeated (case matters).
bool IsValidSubProtocolList(const std::vector<std::string>& protocols);

}  // namespace network

#endif  // SERVICES_NETWORK_WEBSOCKET_WEBSOCKET_HANDSHAKE_REPORTS_H_
